// The wrapper against a Firebird 3 server on 127.0.0.1 (wire protocol, Srp
// authentication, the security service, two clients on one database), started
// and stopped by this program; skipped where no server program is installed.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

#include "archive/db/IBDati.h"
#include "lock_wait.h"
#include "testsupport/firebird_server_test.h"

using namespace korva;
using korva::test::ErrorMessage;
using korva::test::ServerFirebird;

namespace {

void Connect(TDBDati& db, const std::string& path) {
    const auto& s = ServerFirebird();
    db.Connect(s.host, path, s.user, s.password, "");
}

// A fresh database on the server, made by the run's user; its path.
std::string NewDb(TDBDati& db, const std::string& name) {
    const auto& s = ServerFirebird();
    const std::string path = (s.dir / (name + ".fdb")).string();
    std::filesystem::remove(path);
    db.CreaDatabase(s.host, path, s.user, s.password);
    return path;
}

int64_t CountRows(TDBDati& db, const std::string& select) {
    db.StartTransaction();
    db.OpenQuery(select);
    const int64_t n = db.Query(0).AsInteger(0);
    db.Commit();
    return n;
}

} // namespace

// Two clients of one database: a committed row is seen by the other, and a
// row that the other holds is reported as a lock conflict at once, not waited for.
TEST(FirebirdServer, TwoConnections) {
    KORVA_REQUIRE_FIREBIRD_SERVER();
    TDBDati a, b;
    const std::string path = NewDb(a, "two");
    Connect(a, path);
    a.ExecScript("create table T (ID integer not null primary key, S varchar(20));");
    Connect(b, path);

    a.StartTransaction();
    a.OpenQuery("insert into T values (1, 'uno')");
    EXPECT_EQ(CountRows(b, "select count(*) from T"), 0);  // not committed yet
    a.Commit();
    EXPECT_EQ(CountRows(b, "select count(*) from T where S = 'uno'"), 1);

    a.StartTransaction();
    a.OpenQuery("update T set S = 'a' where ID = 1");
    b.SetTransSnapshot();  // concurrency, nowait
    b.StartTransaction();
    const auto start = std::chrono::steady_clock::now();
    const std::string msg = ErrorMessage<EDatabaseError>([&] { b.OpenQuery("update T set S = 'b' where ID = 1"); });
    EXPECT_NE(msg.find("update conflicts with concurrent update"), std::string::npos) << msg;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));  // reported, not hung
    b.Rollback();
    a.Commit();
    EXPECT_EQ(CountRows(b, "select count(*) from T where S = 'a'"), 1);
    a.Disconnect();
    b.Disconnect();
}

// Two workstations on one row: the second gives up after its lock time-out
// with the table named, rather than waiting for the first without limit.
TEST(FirebirdServer, LockTimeOutNamesTheTable) {
    KORVA_REQUIRE_FIREBIRD_SERVER();
    TDBDati a, b;
    const std::string path = NewDb(a, "lockwait");
    Connect(a, path);
    Connect(b, path);
    korva::test::ExpectLockTimeOutNamesTable(a, b);
    a.Disconnect();
    b.Disconnect();
}

// A script holding COMMIT inside the caller's transaction is refused: the
// other workstation never sees the caller's row until the caller commits.
TEST(FirebirdServer, ScriptNeverCommitsTheCallersWork) {
    KORVA_REQUIRE_FIREBIRD_SERVER();
    TDBDati a, b;
    const std::string path = NewDb(a, "scriptcommit");
    Connect(a, path);
    a.ExecScript("create table T (ID integer not null);");
    Connect(b, path);
    a.StartTransaction();
    a.OpenQuery("insert into T values (1)");
    EXPECT_THROW(a.ExecScript("insert into T values (2); commit;"), EDatabaseError);
    EXPECT_EQ(CountRows(b, "select count(*) from T"), 0);
    a.Rollback();
    EXPECT_EQ(CountRows(b, "select count(*) from T"), 0);
    a.Disconnect();
    b.Disconnect();
}

// A select left open when its transaction ends (by commit or rollback) and
// the connection closes: destroying it afterwards must not touch the dead
// connection, and the next connection works. A retaining commit keeps the
// cursor; the end of the transaction keeps the row read but no further rows.
TEST(FirebirdServer, SelectLeftOpenPastItsTransactionAndConnection) {
    KORVA_REQUIRE_FIREBIRD_SERVER();
    std::string path;
    {
        TDBDati db;
        path = NewDb(db, "cursor");
        Connect(db, path);
        db.ExecScript("create table T (ID integer not null); insert into T values (1); insert into T values (2);"
                      "insert into T values (3);");
        db.Disconnect();
    }
    for (const bool commit : {true, false}) {
        SCOPED_TRACE(commit ? "commit" : "rollback");
        {
            TDBDati db;
            Connect(db, path);
            db.StartTransaction();
            db.OpenQuery("select ID from T order by ID");
            db.CommitRetaining();
            db.Query(0).Next();
            EXPECT_EQ(db.Query(0).AsInteger(0), 2);
            if (commit)
                db.Commit();
            else
                db.Rollback();
            EXPECT_TRUE(db.Query(0).Active());
            EXPECT_EQ(db.Query(0).AsInteger(0), 2);
            EXPECT_THROW(db.Query(0).Next(), EDatabaseError);
            db.Disconnect();
        }
        TDBDati next;
        Connect(next, path);
        EXPECT_EQ(CountRows(next, "select count(*) from T"), 3);
        next.Disconnect();
    }
}

// Users of the server through its security service, with the credentials of
// the administrator's connection; a wrong password is refused by the server.
TEST(FirebirdServer, UsersAndAuthentication) {
    KORVA_REQUIRE_FIREBIRD_SERVER();
    const auto& s = ServerFirebird();
    TDBDati db;
    const std::string path = NewDb(db, "users");
    db.Connect(s.host, path, s.admin, s.adminPassword, "");
    EXPECT_TRUE(db.NewUser("KORVA_SRV_U", "pw1"));
    EXPECT_FALSE(db.NewUser("KORVA_SRV_U", "other"));  // exists: unchanged
    TDBDati other;
    EXPECT_NO_THROW(other.Connect(s.host, path, "KORVA_SRV_U", "pw1", ""));
    other.Disconnect();
    EXPECT_THROW(other.Connect(s.host, path, "KORVA_SRV_U", "wrong", ""), EDatabaseError);
    db.DeleteUser("KORVA_SRV_U");
    EXPECT_THROW(other.Connect(s.host, path, "KORVA_SRV_U", "pw1", ""), EDatabaseError);
    db.Disconnect();
}

// The delimited text and the generator move go over the wire as they do
// embedded: the exported table imports into a fresh table of the server.
TEST(FirebirdServer, DelimitedTextAndGenerators) {
    KORVA_REQUIRE_FIREBIRD_SERVER();
    TDBDati db;
    const std::string path = NewDb(db, "text");
    Connect(db, path);
    db.ExecScript("create table P (ID integer not null, S varchar(20) character set utf8 not null, N varchar(5));"
                  "create table Q (ID integer not null, S varchar(20) character set utf8 not null, N varchar(5));"
                  "create sequence G;"
                  "insert into P values (1, '', null); insert into P values (2, 'x;y\\z', '');");
    const std::string file = (ServerFirebird().dir / "p.txt").string();
    db.ExportTable(file, "P", ';', '\\');
    db.ImportTable(file, "Q", 0, ';', '\\');
    EXPECT_EQ(CountRows(db, "select count(*) from P join Q on P.ID = Q.ID and P.S = Q.S and P.N is not distinct from Q.N"), 2);
    db.SetIdGenerator("G", 500);
    EXPECT_EQ(db.ReadId("G"), 500);
    db.Disconnect();
}
