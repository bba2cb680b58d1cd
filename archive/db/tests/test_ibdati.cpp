// TDBDati on a real embedded Firebird 3 database, cross-checked with isql-fb.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "archive/db/IBDati.h"
#include "archive/db/dbLibrary.h"
#include "lock_wait.h"
#include "platform/convert.h"
#include "platform/datetime.h"
#include "testsupport/firebird_test.h"

using namespace korva;
using korva::test::EmbeddedFirebird;
using korva::test::ErrorMessage;

namespace {

using Db = korva::test::FirebirdDb;

} // namespace

TEST(TDBDatiLiterals, Table) {
    // d is 7 March 2024 at 09:05:04; the cases below show it as '03/07/2024', month first.
    const TDateTime d = EncodeDate(2024, 3, 7) + EncodeTime(9, 5, 4, 0);
    struct Case {
        std::string got, want;
    } cases[] = {
        {TDBDati::ValueQuery("O'Brien", false), "'O''Brien', "},
        {TDBDati::ValueQuery("x", true), "'x'"},
        {TDBDati::ValueQuery(int64_t{-42}, true), "-42"},
        {TDBDati::ValueQuery(true, false), "1, "},
        {TDBDati::ValueQuery(1234.5, true), "1234.5"},
        {TDBDati::ValueQuery(0.1, true), "0.1"},
        {TDBDati::ValueQueryData(true, 0), "NULL"},
        {TDBDati::ValueQueryData(true, d), "'03/07/2024'"},
        {TDBDati::ValueQueryTime(true, false, 0), "'00:00:00'"},
        {TDBDati::ValueQueryTime(true, true, 0), "NULL"},
        {TDBDati::ValueQueryDataTime(false, d), "'03/07/2024 09:05:04', "},
        {TDBDati::ValueQueryInteger(-1, -1, true), "NULL"},
        {TDBDati::ValueQueryInteger(7, -1, false), "7, "},
        {TDBDati::StrValueLike("a*b?c_d%e@f'g"), "'a%b_c@_d@%e@@f''g' ESCAPE '@'"},
        {TDBDati::ValueSetQuery("NOME", std::string("a'b"), true), "NOME='a''b'"},
        {TDBDati::ValueSetQueryTime("ORA", 0, true), "ORA=NULL"},
        {TDBDati::SetFieldNull("NOTE"), "NOTE=NULL"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want);

    // The process-wide separators of the system do not reach SQL text.
    SetProcessSeparators(',', '.');
    EXPECT_EQ(TDBDati::ValueQuery(1234.5, true), "1234.5");
    SetProcessSeparators('.', ',');

    // No literal for NaN or infinities; a field name is an identifier, never SQL.
    for (double bad : {std::nan(""), std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()})
        EXPECT_THROW(TDBDati::ValueQuery(bad, true), EDatabaseError);
    // A field name containing '=', ';' or a comment marker is refused before any SQL text is
    // built.
    EXPECT_THROW(TDBDati::ValueSetQuery("A=1; --", 1, true), EDatabaseError);
    EXPECT_TRUE(IsSqlIdentifier("RDB$DATABASE"));
    EXPECT_FALSE(IsSqlIdentifier("1ABC"));
    // 32 characters is already too long for an identifier; '$' is accepted, as RDB$DATABASE shows.
    EXPECT_FALSE(IsSqlIdentifier(std::string(32, 'A')));
}

TEST(TDBDati, LiteralsRoundTripThroughTheEngine) {
    KORVA_REQUIRE_FIREBIRD();
    Db t("literals");
    t.db.ExecScript(
        "create table T (ID integer, S varchar(40), F double precision, D date, TM time, TS timestamp, B smallint, N integer);");
    SetProcessSeparators(',', '.');  // must not leak into the statements
    const TDateTime day = EncodeDate(2023, 12, 31);
    const TDateTime at = EncodeTime(23, 59, 58, 0);
    // Insert statements have no rows: OpenQuery executes them and reports false.
    t.db.StartTransaction();
    // The quote in "O'Brien; --" is doubled, so ';' and '--' stay inside the string. -1 with -1
    // gives NULL for N, and true is written as 1 for B.
    EXPECT_FALSE(t.db.OpenQuery("insert into T values (" + TDBDati::ValueQuery(1, false) + TDBDati::ValueQuery("O'Brien; --", false) +
                                TDBDati::ValueQuery(1234.5, false) + TDBDati::ValueQueryData(false, day) +
                                TDBDati::ValueQueryTime(false, false, at) + TDBDati::ValueQueryDataTime(false, day + at) +
                                TDBDati::ValueQuery(true, false) + TDBDati::ValueQueryInteger(-1, -1, true) + ")"));
    EXPECT_FALSE(t.db.OpenQuery("insert into T values (2, " + TDBDati::ValueQuery("50%_off*", false) + "-0.000125, " +
                                TDBDati::ValueQueryData(false, 0) + TDBDati::ValueQueryTime(false, true, 0) +
                                TDBDati::ValueQueryDataTime(false, 0) + "0, 5)"));
    t.db.Commit();
    SetProcessSeparators('.', ',');
    t.db.Disconnect();

    EXPECT_EQ(t.Count("select count(*) from T where S = 'O''Brien; --' and F = 1234.5 and D = date '2023-12-31' and "
                      "TM = time '23:59:58' and TS = timestamp '2023-12-31 23:59:58' and B = 1 and N is null;"),
              1);
    EXPECT_EQ(t.Count("select count(*) from T where ID = 2 and F = -0.000125 and D is null and TM is null and TS is null;"), 1);

    // LIKE patterns: the user's * and ? are wildcards, SQL's own match themselves.
    t.Reconnect();
    // Each pattern is traced through StrValueLike. "?0%*" becomes '_0@%%': any character, then
    // '0', then a literal '%', so it matches '50%_off*'. "50@%_off*" becomes '50@@@%@_off%', which
    // needs a literal '@', so it matches no row. "*_" needs a trailing underscore, which neither
    // row has.
    for (auto [pattern, rows] : {std::pair{"50@%_off*", 0}, {"50%_off*", 1}, {"*%*", 1}, {"O'B*", 1}, {"?0%*", 1}, {"*_", 0}}) {
        auto q = t.db.CreateAndOpenQuery("select count(*) from T where S like " + TDBDati::StrValueLike(pattern));
        // size_t{0} picks the column-index overload; a bare 0 is also a null pointer constant and
        // could match the by-name one.
        EXPECT_EQ(q->AsInteger(size_t{0}), rows) << pattern;
    }
    t.db.Commit();
}

TEST(TDBDati, ConnectNamesAndCredentials) {
    KORVA_REQUIRE_FIREBIRD();
    const auto& env = EmbeddedFirebird();
    Db t("connect");
    // With no host, the database name is the local path unchanged.
    EXPECT_EQ(t.db.DataBase().DatabaseName, t.path);
    EXPECT_EQ(t.db.Host(), "");
    EXPECT_EQ(t.db.User(), env.user);
    const auto names = t.db.DataBase().ParamNames();
    // Connecting without a role passes only these three parameters, in this order.
    EXPECT_EQ(names, (std::vector<std::string>{"user_name", "password", "lc_ctype"}));

    // A failing connect leaves the previous credentials in place.
    const std::string missing = (env.dir / "missing.fdb").string();
    // The failed connect had a different user and a role, yet the earlier user name is kept and
    // nothing stays connected.
    EXPECT_THROW(t.db.Connect("", missing, "OTHER", "pw", "RL_X"), EDatabaseError);
    EXPECT_EQ(t.db.User(), env.user);
    EXPECT_FALSE(t.db.DataBase().Connected());

    t.db.Connect("", t.path, env.user, env.password, "RL_USER");
    // A non-empty role is passed as sql_role_name.
    EXPECT_EQ(t.db.DataBase().Param("sql_role_name"), "RL_USER");
    t.db.Disconnect();
    // Disconnecting clears the user and every connection parameter.
    EXPECT_EQ(t.db.User(), "");
    EXPECT_TRUE(t.db.DataBase().ParamNames().empty());

    TFbDatabase named;
    // A host is joined to the path with ':'.
    dbSetDatabaseName(named, "archive.example", "/data/pacs.fdb");
    EXPECT_EQ(named.DatabaseName, "archive.example:/data/pacs.fdb");
    // With the last two arguments empty, only user_name and password are set.
    dbSetParams(named, "U", "P", "", "");
    EXPECT_EQ(named.ParamNames(), (std::vector<std::string>{"user_name", "password"}));
}

TEST(TDBDati, Generators) {
    KORVA_REQUIRE_FIREBIRD();
    Db t("generators");
    t.db.ExecScript("create sequence GEN_ID_STUDY;");
    // NewIdGeneration steps the generator by one and returns the new value: 1, then 2.
    EXPECT_EQ(t.db.NewIdGeneration("GEN_ID_STUDY"), 1);
    EXPECT_EQ(t.db.NewIdGeneration("GEN_ID_STUDY"), 2);
    EXPECT_EQ(t.db.ReadId("GEN_ID_STUDY"), 2);
    // Setting the current value leaves it as it is; setting 1000 makes the next draw 1001.
    t.db.SetIdGenerator("GEN_ID_STUDY", 2);  // the current value: unchanged
    EXPECT_EQ(t.db.ReadId("GEN_ID_STUDY"), 2);
    t.db.SetIdGenerator("GEN_ID_STUDY", 1000);
    EXPECT_EQ(t.db.ReadId("GEN_ID_STUDY"), 1000);
    EXPECT_EQ(t.db.NewIdGeneration("GEN_ID_STUDY"), 1001);
    // After the commit, the value 1001 is seen from outside this connection.
    t.db.Commit();
    t.db.Disconnect();
    EXPECT_EQ(t.Count("select gen_id(GEN_ID_STUDY, 0) from RDB$DATABASE;"), 1001);

    t.Reconnect();
    // A generator name with SQL in it is refused before any statement runs.
    EXPECT_THROW(t.db.NewIdGeneration("G, 1) from RDB$DATABASE; --"), EDatabaseError);
    EXPECT_THROW(t.db.ReadId("NO_SUCH_GENERATOR"), EDatabaseError);
}

// An account holding only USAGE on a generator can move it, by any distance
// (a restart would need ALTER); the move is outside transaction control, so a
// rollback keeps it.
TEST(TDBDati, GeneratorMovedWithUsageRightOnly) {
    KORVA_REQUIRE_FIREBIRD();
    Db t("genusage");
    // KORVA_GUEST receives only USAGE on G, no ALTER.
    t.db.ExecScript("create sequence G; grant usage on sequence G to KORVA_GUEST;");
    t.db.Disconnect();
    TDBDati guest;
    guest.Connect("", t.path, "KORVA_GUEST", "guest", "");
    // The targets jump across the whole range. Going from INT64_MIN + 3 to INT64_MAX is a distance
    // larger than int64 can hold, yet each value must read back exactly.
    for (const int64_t target : {int64_t{500}, int64_t{-7}, INT64_MIN + 3, INT64_MAX, int64_t{0}}) {
        guest.StartTransaction();
        guest.SetIdGenerator("G", target);
        EXPECT_EQ(guest.ReadId("G"), target);
        guest.Rollback();
    }
    guest.StartTransaction();
    guest.SetIdGenerator("G", 42);
    // The rollback does not undo the move: the value read outside afterwards is 42.
    guest.Rollback();
    guest.Disconnect();
    EXPECT_EQ(t.Count("select gen_id(G, 0) from RDB$DATABASE;"), 42);
}

TEST(TDBDati, ScriptsWithSetTermAndProcedures) {
    KORVA_REQUIRE_FIREBIRD();
    Db t("script");
    // The script mixes a comment line, an explicit commit, a SET TERM block whose procedure body
    // contains ';', and a string holding ';' and a doubled quote. All of it must split correctly.
    t.db.ExecScript(R"(
        -- the archive's tables
        create table PAZ (ID integer not null primary key, NOME varchar(60));
        create sequence GEN_PAZ;
        commit;
        set term ^ ;
        create procedure ADD_PAZ (NOME varchar(60)) returns (NEWID integer) as
        begin
          NEWID = gen_id(GEN_PAZ, 1);
          insert into PAZ values (:NEWID, :NOME); /* a ; inside the body */
          suspend;
        end^
        set term ; ^
        insert into PAZ values (100, 'x;y''z');
    )");
    // A script run with no caller transaction opens and ends its own.
    EXPECT_FALSE(t.db.InTransaction());
    EXPECT_EQ(t.Count("select count(*) from PAZ where NOME = 'x;y''z';"), 1);

    // Stored procedure by name with named parameters.
    t.db.OpenProc("ADD_PAZ");
    EXPECT_EQ(t.db.Proc(0).InputNames(), std::vector<std::string>{"NOME"});
    t.db.Proc(0).SetParam("NOME", std::string("Rossi"));
    t.db.Proc(0).ExecProc();
    // NEWID is the first value of GEN_PAZ, because row 100 was inserted directly, not through the
    // generator.
    EXPECT_EQ(t.db.Proc(0).AsInteger("NEWID"), 1);
    t.db.Commit();

    // Tables by name with and without a filter.
    EXPECT_TRUE(t.db.OpenTable("PAZ", ""));
    int rows = 0;
    for (; !t.db.Table(0).Eof(); t.db.Table(0).Next()) ++rows;
    EXPECT_EQ(rows, 2);
    // The filter matches no row, so OpenTable returns false.
    EXPECT_FALSE(t.db.OpenTable("PAZ", "ID > 1000"));
    EXPECT_THROW(t.db.OpenTable("PAZ; delete from PAZ", ""), EDatabaseError);
    t.db.Commit();

    // A failing script it started is rolled back whole; the error names the
    // statement by its number and beginning, then gives the engine's text.
    const std::string failed =
        ErrorMessage<EDatabaseError>([&] { t.db.ExecScript("insert into PAZ values (200, 'a');\n insert into NOWHERE values (1);"); });
    EXPECT_EQ(failed.rfind("Script statement 2 \"insert into NOWHERE values (1)\": ", 0), 0u) << failed;
    EXPECT_NE(failed.find("Table unknown"), std::string::npos) << failed;
    EXPECT_FALSE(t.db.InTransaction());
    // Run inside the caller's transaction, a failure leaves that transaction to the caller.
    t.db.StartTransaction();
    // Inside the caller's transaction the error is thrown, but the transaction stays open, and the
    // row 300 from the first statement is kept by the commit.
    EXPECT_THROW(t.db.ExecScript("insert into PAZ values (300, 'b'); insert into NOWHERE values (1);"), EDatabaseError);
    EXPECT_TRUE(t.db.InTransaction());
    t.db.Commit();
    t.db.Disconnect();
    EXPECT_EQ(t.Count("select count(*) from PAZ where ID = 200;"), 0);
    EXPECT_EQ(t.Count("select count(*) from PAZ where ID = 300;"), 1);

    // SET TERM switches the terminator to "!!", and back to ';'. The SET TERM lines themselves are
    // dropped and the terminators stripped, leaving two statements.
    EXPECT_EQ(TFbScript::Split("set term !! ;\nselect 1 from a!!\nset term ; !!\nx;"),
              (std::vector<std::string>{"select 1 from a", "x"}));
}

// Definitions run in the caller's transaction commit nothing of it ("SET
// AUTODDL ON" included): the caller's rollback undoes its rows and the new
// tables, its commit keeps both.
TEST(TDBDati, ScriptDefinitionsInTheCallersTransaction) {
    KORVA_REQUIRE_FIREBIRD();
    Db t("scriptddl");
    t.db.ExecScript("create table A (ID integer);");
    for (const bool keep : {false, true}) {
        t.db.StartTransaction();
        t.db.ExecScript("insert into A values (1);");
        t.db.ExecScript("create table B (ID integer); set autoddl on; create sequence C;");
        EXPECT_TRUE(t.db.InTransaction());
        if (keep) t.db.Commit();
        else t.db.Rollback();
        t.db.Disconnect();
        const long long expected = keep ? 1 : 0;
        EXPECT_EQ(t.Count("select count(*) from A;"), expected) << keep;
        // The system tables show whether table B and sequence C survived: kept by the commit,
        // removed by the rollback.
        EXPECT_EQ(t.Count("select count(*) from RDB$RELATIONS where RDB$RELATION_NAME = 'B';"), expected) << keep;
        EXPECT_EQ(t.Count("select count(*) from RDB$GENERATORS where RDB$GENERATOR_NAME = 'C';"), expected) << keep;
        t.Reconnect();
    }
    // A script that owns its transaction still uses its own new tables.
    t.db.ExecScript("create table D (ID integer); insert into D values (7);");
    t.db.Disconnect();
    EXPECT_EQ(t.Count("select sum(ID) from D;"), 7);
}

// A script that would end the caller's transaction is refused before any of
// it runs: the caller's earlier row stays the caller's to commit or undo.
TEST(TDBDati, ScriptInTheCallersTransactionNeverEndsIt) {
    KORVA_REQUIRE_FIREBIRD();
    Db t("scriptcommit");
    t.db.ExecScript("create table A (ID integer);");
    // The variants cover upper case, COMMIT RETAIN on a new line, ROLLBACK, SET TRANSACTION, and a
    // comment inside COMMIT WORK. Each must be recognised before the first statement runs.
    for (const char* script : {"insert into A values (2); commit;", "insert into A values (2); COMMIT WORK;",
                               "insert into A values (2);\ncommit retain;", "insert into A values (2); rollback;",
                               "set transaction read committed; insert into A values (2);",
                               "insert into A values (2); commit /* now */ work;"}) {
        SCOPED_TRACE(script);
        t.db.StartTransaction();
        t.db.OpenQuery("insert into A values (1)");
        const std::string msg = ErrorMessage<EDatabaseError>([&] { t.db.ExecScript(script); });
        EXPECT_NE(msg.find("would end the caller's transaction"), std::string::npos) << msg;
        EXPECT_TRUE(t.db.InTransaction());
        // The count sees no row at all, not even the caller's uncommitted row 1; so no part of the
        // script committed anything.
        EXPECT_EQ(t.Count("select count(*) from A;"), 0);  // nothing committed behind the caller's back
        t.db.Rollback();
        t.db.Disconnect();
        EXPECT_EQ(t.Count("select count(*) from A;"), 0);
        t.Reconnect();
    }
    // A savepoint's rollback stays inside the transaction; the caller's commit keeps both rows.
    t.db.StartTransaction();
    t.db.OpenQuery("insert into A values (1)");
    // The rollback to savepoint undoes only row 2, so the caller's commit keeps rows 1 and 3,
    // whose sum is 4.
    t.db.ExecScript("savepoint S1; insert into A values (2); rollback to savepoint S1; insert into A values (3);");
    t.db.Commit();
    t.db.Disconnect();
    EXPECT_EQ(t.Count("select sum(ID) from A;"), 4);
}

TEST(TDBDati, LockTimeOutNamesTheTable) {
    KORVA_REQUIRE_FIREBIRD();
    Db t("lockwait");
    TDBDati other;
    // A second connection to the same file takes the role of the waiting side; t.db is the one
    // holding the row.
    other.Connect("", t.path, EmbeddedFirebird().user, EmbeddedFirebird().password, "");
    korva::test::ExpectLockTimeOutNamesTable(t.db, other);
    other.Disconnect();
}

TEST(TDBDati, QueriesBindValues) {
    KORVA_REQUIRE_FIREBIRD();
    Db t("params");
    t.db.ExecScript("create table P (ID integer, S varchar(40), F double precision, B boolean, BL blob sub_type text);");
    auto q = t.db.CreateQuery();
    // Named markers are matched without regard to case and with or without the leading colon, as
    // the "S" and ":f" calls show.
    q->SetSQL("insert into P values (:id, :s, :f, :b, :bl)");
    const std::string longText(100000, 'q');
    q->SetParam("id", 1);
    q->SetParam("S", std::string("a'); drop table P; --"));
    q->SetParam(":f", 2.5);
    q->SetParam("b", true);
    q->SetParam("bl", longText);
    q->ExecSQL();
    EXPECT_EQ(q->RowsAffected(), 1);
    // NaN cannot be bound, so ExecSQL throws; an unknown parameter name throws already in
    // SetParam.
    q->SetParam("f", std::numeric_limits<double>::quiet_NaN());
    EXPECT_THROW(q->ExecSQL(), EDatabaseError);
    EXPECT_THROW(q->SetParam("nope", 1), EDatabaseError);

    // Positional values, with nullptr giving NULL for S in row 2.
    std::vector<TFbValue> params{int64_t{2}, nullptr};
    dbExecSQLParams(t.db.Transaction(), "insert into P (ID, S) values (?, ?)", params);
    t.db.Commit();

    auto r = t.db.CreateAndOpenQuery("select ID, S, F, B, BL from P order by ID");
    EXPECT_EQ(r->AsString("S"), "a'); drop table P; --");
    // Read as strings, the double gives "2.5" and the boolean gives "TRUE".
    EXPECT_EQ(r->AsString(size_t{2}), "2.5");
    EXPECT_EQ(r->AsString(size_t{3}), "TRUE");
    EXPECT_EQ(r->AsString(size_t{4}), longText);
    r->Next();
    EXPECT_TRUE(r->IsNull(1));
    r->Next();
    EXPECT_TRUE(r->Eof());
    t.db.Commit();

    // Strings bound by position, as many as the statement has markers.
    TFbQuery byText(&t.db.Transaction());
    // Strings fill the markers by position; the third value has no marker and is ignored. A row is
    // found, so the result is true.
    EXPECT_TRUE(dbOpenQueryParams(byText, "select ID from P where S = ? and ID = ?", {"a'); drop table P; --", "1", "extra"}));
    // No row matches, so the call returns false.
    EXPECT_FALSE(dbOpenQueryParams(byText, "select ID from P where S = ?", {"nothing"}));
    t.db.Commit();

    // A prepared query survives reconnection: it is prepared again.
    t.Reconnect();
    // r was prepared before the reconnect; Open prepares it again on the new connection and reads
    // row 1.
    r->Open();
    EXPECT_EQ(r->AsInteger("ID"), 1);
    t.db.Commit();
}

TEST(TDBDati, ServerUsers) {
    KORVA_REQUIRE_FIREBIRD();
    Db t("users");
    // The embedded engine runs the security service too; no server is needed.
    EXPECT_TRUE(t.db.NewUser("KORVATEST_1", "pw1"));
    EXPECT_FALSE(t.db.NewUser("KORVATEST_1", "other"));  // exists: unchanged
    t.db.Disconnect();
    EXPECT_EQ(t.Count("select count(*) from sec$users where sec$user_name = 'KORVATEST_1';"), 1);
    t.Reconnect();
    // The account is removed; the later count through the security table shows it gone.
    t.db.DeleteUser("KORVATEST_1");
    t.db.Disconnect();
    EXPECT_EQ(t.Count("select count(*) from sec$users where sec$user_name = 'KORVATEST_1';"), 0);
}
