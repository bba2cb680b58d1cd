// Create, check and repair on a real embedded Firebird 3 database, with
// isql-fb's extract as the independent view of what the database holds.
#include <gtest/gtest.h>

#include "archive/db/dbLibrary.h"
#include "modellang/schema/SchemaControl.h"
#include "schema_test.h"

using namespace korva;
using namespace korva::modellang;
using korva::test::Contains;
using korva::test::IsqlExtract;

namespace {

// PAZ: name, weight, notes, birth date, flag, unique index on the name;
// ESA: owned by PAZ (NOT NULL, cascade), a description; the counter NUM.
TSchemaModel Fixture() {
    TSchemaModel m;
    TSchemaTable paz{"PAZ", {}, {}, {}};
    paz.Fields = {{"NOME", "Nome", tpString, 40, true},
                  {"PESO", "Peso", tpDecimal, 3, false},
                  {"NOTE", "Note", tpBinary, 0, false},
                  {"NATO", "Nato", tpDate, 0, false},
                  {"FLAG", "Flag", tpBoolean, 0, false}};
    paz.Indexes = {{"NOME", {"NOME"}, true, true}};
    TSchemaTable esa{"ESA", {}, {}, {}};
    esa.Fields = {{"DESCR", "Descr", tpString, 80, false}};
    esa.Relations = {{"PAZ", "Paz", "PAZ", reOwnerChild, true}};
    esa.Indexes = {{"DESCR", {"DESCR", "ID_PAZ"}, false, true}};
    m.Tables = {paz, esa};
    m.Counters = {"NUM"};
    return m;
}

struct Db : korva::test::ModelDb {
    explicit Db(const std::string& name, const TSchemaModel& model = Fixture(), bool onServer = false) : ModelDb(name, model, onServer) {}
    TLinee Check(const TSchemaModel& model = Fixture(), bool update = false, bool dropUnknown = false) {
        TLinee lines;
        ControlDB(fb, model, TControlOptions{update, dropUnknown}, &lines);
        return lines;
    }
};

std::string Joined(const TLinee& l) {
    std::string s;
    for (const auto& x : l) s += x + "\n";
    return s;
}

} // namespace

TEST(SchemaControl, CreateThenCheckReportsNothing) {
    KORVA_REQUIRE_FIREBIRD();
    Db d("create");
    EXPECT_EQ(Joined(d.Check()), "");
    const std::string x = IsqlExtract(d.path);
    for (const char* part : {"CREATE GENERATOR CON_NUM;", "CREATE GENERATOR GEN_ESA;", "NOME VARCHAR(40) CHARACTER SET UTF8 NOT NULL",
                             "PESO DECIMAL(18, 3)", "NOTE BLOB SUB_TYPE 0", "CONSTRAINT PK_PAZ PRIMARY KEY (ID)",
                             "CREATE UNIQUE INDEX IDX_PAZ_NOME ON PAZ (NOME);", "CREATE INDEX IDX_ESA_DESCR ON ESA (DESCR, ID_PAZ);",
                             "ALTER TABLE ESA ADD CONSTRAINT ESA_PAZ FOREIGN KEY (ID_PAZ) REFERENCES PAZ (ID) ON UPDATE CASCADE ON DELETE CASCADE;",
                             "AS BEGIN IF (NEW.ID IS NULL) THEN NEW.ID = GEN_ID(GEN_ESA,1); END"})
        EXPECT_TRUE(Contains(x, part)) << part << "\n" << x;
}

// Each drift: what the check reports, and then that a default repair leaves a
// database the check finds in order (or, for what the model does not know,
// still reports).
TEST(SchemaControl, DriftScenarios) {
    KORVA_REQUIRE_FIREBIRD();
    struct Case {
        const char* name;
        const char* drift;
        std::vector<std::string> lines;
        std::vector<std::string> afterRepair;
    } cases[] = {
        {"fk_dropped", "alter table ESA drop constraint ESA_PAZ;",
         {"ERRORE: Tabella ESA non ha la foreign key \"ESA_PAZ\" --> PAZ"}, {}},
        {"delete_rule", "alter table ESA drop constraint ESA_PAZ;\n"
                        "alter table ESA add constraint ESA_PAZ foreign key (ID_PAZ) references PAZ(ID) on delete set null on update cascade;",
         {"RICREARE FIELD RELATION: Foreign key \"ESA_PAZ\" sul campo \"ESA.ID_PAZ\" non ha la role delete in CASCADE"}, {}},
        {"column_missing", "drop index IDX_ESA_DESCR; alter table ESA drop DESCR;", {"CREATE campo \"DESCR\" della tabella ESA", "CREATE indice ESA_DESCR nella tabella ESA"}, {}},
        {"varchar_longer", "alter table PAZ alter NOME type varchar(60);",
         {"Campo stringa PAZ.NOME - con lunghezza diversa: da 60 a 40"},
         {"Campo stringa PAZ.NOME - con lunghezza diversa: da 60 a 40"}},
        {"varchar_shorter", "drop index IDX_PAZ_NOME; alter table PAZ drop NOME; alter table PAZ add NOME varchar(30) not null;"
                            "create unique index IDX_PAZ_NOME on PAZ (NOME);",
         {"Campo stringa PAZ.NOME - set di caratteri NONE, nel modello UTF8", "Campo stringa PAZ.NOME - con lunghezza diversa: da 30 a 40"}, {}},
        {"not_null_lost", "alter table PAZ alter NOME drop not null;",
         {"ERRORE FIELD: Field PAZ.NOME - Flag NOT NULL DB non corrispondente"}, {}},
        {"relation_nullable", "alter table ESA alter ID_PAZ drop not null;",
         {"SET FIELD RELATION: Field della relazione ESA.ID_PAZ - Flag NOT NULL DB non corrispondente"}, {}},
        {"type_changed", "alter table PAZ drop FLAG; alter table PAZ add FLAG integer;",
         {"ERRORE: Field PAZ.FLAG - Tipo nel DB non è SMALLINT"}, {"ERRORE: Field PAZ.FLAG - Tipo nel DB non è SMALLINT"}},
        {"index_direction", "drop index IDX_PAZ_NOME; create unique descending index IDX_PAZ_NOME on PAZ (NOME);",
         {"ERRORE: Index NOME della tabella PAZ non corrisponde l'ordinamento"}, {}},
        {"index_segments", "drop index IDX_ESA_DESCR; create index IDX_ESA_DESCR on ESA (DESCR);",
         {"ERRORE: Index DESCR della tabella ESA non corrispondono i campi"}, {}},
        {"index_unique", "drop index IDX_PAZ_NOME; create index IDX_PAZ_NOME on PAZ (NOME);",
         {"ERRORE: Index NOME della tabella PAZ non corrisponde l'unicità"}, {}},
        {"unknown_objects", "create table X (ID integer); create generator GEN_X; create generator CON_OLD; drop generator CON_NUM;"
                            "alter table PAZ add EXTRA integer; alter table PAZ add ID_GONE integer; create index IDX_PAZ_EXTRA on PAZ (EXTRA);",
         {"extra: kept unless DropUnknown: indice IDX_PAZ_EXTRA nella tabella PAZ", "extra: kept unless DropUnknown: relazione GONE nella tabella PAZ",
          "extra: kept unless DropUnknown: campo PAZ.EXTRA", "extra: kept unless DropUnknown: tabella X",
          "extra: kept unless DropUnknown: contatore \"CON_OLD\"", "CREATE Contatore \"CON_NUM"},
         {"extra: kept unless DropUnknown: indice IDX_PAZ_EXTRA nella tabella PAZ", "extra: kept unless DropUnknown: relazione GONE nella tabella PAZ",
          "extra: kept unless DropUnknown: campo PAZ.EXTRA", "extra: kept unless DropUnknown: tabella X",
          "extra: kept unless DropUnknown: contatore \"CON_OLD\""}},
        {"key_objects", "drop trigger TG_ESA; drop generator GEN_ESA;",
         {"ERROR: Manca il generatore GEN_ESA", "ERROR: Manca il Trigger TG_ESA sul generatore della tabella"},
         {"ERROR: Manca il generatore GEN_ESA", "ERROR: Manca il Trigger TG_ESA sul generatore della tabella"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Db d(std::string("drift_") + c.name);
        d.Sql(c.drift);
        const std::string before = IsqlExtract(d.path);
        EXPECT_EQ(d.Check(), c.lines);
        EXPECT_EQ(IsqlExtract(d.path), before) << "a check without repair changed the database";
        d.Check(Fixture(), true);
        EXPECT_EQ(d.Check(), c.afterRepair);
    }
}

TEST(SchemaControl, DropUnknownOnlyWhenAsked) {
    KORVA_REQUIRE_FIREBIRD();
    Db d("drop_unknown");
    d.Sql("create table X (ID integer); create generator GEN_X; create generator CON_OLD; alter table PAZ add EXTRA integer;"
          "alter table PAZ add ID_GONE integer; create index IDX_PAZ_EXTRA on PAZ (EXTRA);");
    d.Sql("insert into PAZ (NOME, EXTRA) values ('a', 7);");
    // A repair that keeps them says so rather than naming a drop it did not do.
    const std::string before = IsqlExtract(d.path);
    EXPECT_EQ(d.Check(Fixture(), true), (TLinee{"kept: indice IDX_PAZ_EXTRA nella tabella PAZ", "kept: relazione GONE nella tabella PAZ",
                                                "kept: campo PAZ.EXTRA", "kept: tabella X", "kept: contatore \"CON_OLD\""}));
    EXPECT_EQ(IsqlExtract(d.path), before);
    // A check with the same options proposes the drops the repair then makes.
    EXPECT_EQ(d.Check(Fixture(), false, true),
              (TLinee{"DROP indice IDX_PAZ_EXTRA nella tabella PAZ", "DROP relazione GONE nella tabella PAZ", "DROP campo PAZ.EXTRA",
                      "Tabella X da eliminare", "Contatore \"CON_OLD\" da eliminare"}));
    d.Check(Fixture(), true, true);
    EXPECT_EQ(d.Check(), TLinee{});
    const std::string x = IsqlExtract(d.path);
    for (const char* gone : {"TABLE X ", "GEN_X", "CON_OLD", "EXTRA", "ID_GONE"}) EXPECT_FALSE(Contains(x, gone)) << gone;
}

// A column type the repair does not change says so, naming the field: a
// string field the engine cannot convert (with the engine's reason), and a
// field of another kind, which the repair leaves alone.
TEST(SchemaControl, TypeNotRepairedNamesTheField) {
    KORVA_REQUIRE_FIREBIRD();
    TSchemaModel m = Fixture();
    m.Tables[0].Fields.push_back({"ALIAS", "Alias", tpString, 20, false});
    Db d("type_not_repaired", m);
    d.Sql("alter table PAZ drop ALIAS; alter table PAZ add ALIAS blob sub_type 0;"
          "alter table PAZ drop FLAG; alter table PAZ add FLAG integer;");
    const std::string repair = Joined(d.Check(m, true));
    for (const char* line : {"\n Change type Field fallito: PAZ.ALIAS non convertibile in VARCHAR(20) (",
                             "\nCampo PAZ.FLAG non riparato: la riparazione cambia il tipo solo ai campi stringa\n"})
        EXPECT_TRUE(Contains(repair, line)) << line << "\n" << repair;
    EXPECT_TRUE(Contains(repair, "BLOB")) << "the engine's reason is missing\n" << repair;
}

// An index over a field whose type the repair left as it was is not made
// over that type (a BLOB cannot be indexed, and the failure would take the
// whole repair with it): it is reported, and the rest of the repair commits.
// ALIAS (string) lost its index; NUMERO (integer) has one over another column.
namespace {
void IndexOverUnrepairedField(bool onServer) {
    TSchemaModel m = Fixture();
    m.Tables[0].Fields.push_back({"ALIAS", "Alias", tpString, 20, false});
    m.Tables[0].Fields.push_back({"NUMERO", "Numero", tpInteger, 0, false});
    m.Tables[0].Indexes.push_back({"ALIAS", {"ALIAS"}, false, true});
    m.Tables[0].Indexes.push_back({"NUMERO", {"NUMERO"}, false, true});
    Db d(onServer ? "index_unrepaired_srv" : "index_unrepaired_emb", m, onServer);
    d.Sql("drop index IDX_PAZ_ALIAS; alter table PAZ drop ALIAS; alter table PAZ add ALIAS blob sub_type 0;"
          "drop index IDX_PAZ_NUMERO; alter table PAZ drop NUMERO; alter table PAZ add NUMERO blob sub_type 0;"
          "create index IDX_PAZ_NUMERO on PAZ (NOME); alter table PAZ alter NOME drop not null;");
    TLinee repair;
    ASSERT_NO_THROW(repair = d.Check(m, true));
    for (const char* line : {"\nCREATE indice PAZ_ALIAS nella tabella PAZ\nIndex ALIAS della tabella PAZ non riparato: il campo PAZ.ALIAS "
                             "non ha il tipo del modello\n",
                             "\nERRORE: Index NUMERO della tabella PAZ non corrispondono i campi\nIndex NUMERO della tabella PAZ non "
                             "riparato: il campo PAZ.NUMERO non ha il tipo del modello\n"})
        EXPECT_TRUE(Contains(Joined(repair), line)) << line << "\n" << Joined(repair);
    // The other repair went in, and the index left over another column stays as it was.
    const std::string x = IsqlExtract(d.path);
    EXPECT_TRUE(Contains(x, "NOME VARCHAR(40) CHARACTER SET UTF8 NOT NULL")) << x;
    EXPECT_TRUE(Contains(x, "CREATE INDEX IDX_PAZ_NUMERO ON PAZ (NOME);")) << x;
    EXPECT_FALSE(Contains(x, "IDX_PAZ_ALIAS")) << x;
}
} // namespace

TEST(SchemaControl, IndexOverUnrepairedFieldIsLeftOut) {
    KORVA_REQUIRE_FIREBIRD();
    IndexOverUnrepairedField(false);
}

TEST(SchemaControl, IndexOverUnrepairedFieldIsLeftOutOnServer) {
    KORVA_REQUIRE_FIREBIRD_SERVER();
    IndexOverUnrepairedField(true);
}

TEST(SchemaControl, GeneratorBehindIsMovedAheadIsLeftAlone) {
    KORVA_REQUIRE_FIREBIRD();
    Db d("generators");
    d.Sql("insert into PAZ (ID, NOME) values (5, 'a'); insert into PAZ (ID, NOME) values (9, 'b'); set generator GEN_ESA to 100;");
    EXPECT_EQ(d.Check(), TLinee{"Valore del generatore GEN_PAZ non compatibile con i dati"});
    UpdateGeneratori(d.fb, Fixture());
    EXPECT_EQ(d.Check(), TLinee{});
    EXPECT_EQ(korva::test::IsqlNumber(d.path, "select gen_id(GEN_PAZ, 0) from RDB$DATABASE;"), 9);
    EXPECT_EQ(korva::test::IsqlNumber(d.path, "select gen_id(GEN_ESA, 0) from RDB$DATABASE;"), 100);
    // The repair run says what it moved, and from what to what.
    d.Sql("set generator GEN_PAZ to 2;");
    EXPECT_EQ(d.Check(Fixture(), true), (TLinee{"Valore del generatore GEN_PAZ non compatibile con i dati", "Ricalcolo del generatore GEN_PAZ",
                                                "Generatore GEN_PAZ portato da 2 a 9"}));
    d.Sql("set generator GEN_PAZ to 3;");
    TLinee lines;
    UpdateGeneratori(d.fb, Fixture(), &lines);
    EXPECT_EQ(lines, (TLinee{"Valore del generatore GEN_PAZ non compatibile con i dati", "Ricalcolo del generatore GEN_PAZ",
                             "Generatore GEN_PAZ portato da 3 a 9"}));
}

// A repair's report says each change it made, after the difference it mends.
TEST(SchemaControl, RepairSaysWhatItChanged) {
    KORVA_REQUIRE_FIREBIRD();
    struct Case {
        const char* name;
        const char* drift;
        TLinee repair;
    } cases[] = {
        {"fk_dropped", "alter table ESA drop constraint ESA_PAZ;",
         {"ERRORE: Tabella ESA non ha la foreign key \"ESA_PAZ\" --> PAZ",
          "Eseguito: ALTER TABLE \"ESA\" ADD CONSTRAINT \"ESA_PAZ\" FOREIGN KEY (\"ID_PAZ\") REFERENCES \"PAZ\" (\"ID\") ON DELETE "
          "CASCADE ON UPDATE CASCADE"}},
        {"column_missing", "drop index IDX_ESA_DESCR; alter table ESA drop DESCR;",
         {"CREATE campo \"DESCR\" della tabella ESA", "Eseguito: ALTER TABLE \"ESA\" ADD \"DESCR\" VARCHAR(80) CHARACTER SET UTF8",
          "CREATE indice ESA_DESCR nella tabella ESA", "Eseguito: CREATE INDEX \"IDX_ESA_DESCR\" ON \"ESA\" (\"DESCR\",\"ID_PAZ\")"}},
        {"relation_nullable", "alter table ESA alter ID_PAZ drop not null;",
         {"SET FIELD RELATION: Field della relazione ESA.ID_PAZ - Flag NOT NULL DB non corrispondente",
          "Eseguito: ALTER TABLE \"ESA\" ALTER COLUMN \"ID_PAZ\" SET NOT NULL"}},
        {"charset", "drop index IDX_ESA_DESCR; alter table ESA drop DESCR; alter table ESA add DESCR varchar(80) character set none;"
                    "create index IDX_ESA_DESCR on ESA (DESCR, ID_PAZ);",
         {"Campo stringa ESA.DESCR - set di caratteri NONE, nel modello UTF8", "Campo stringa ESA.DESCR - set di caratteri portato a UTF8"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Db d(std::string("repair_says_") + c.name);
        d.Sql(c.drift);
        EXPECT_EQ(d.Check(Fixture(), true), c.repair);
        EXPECT_EQ(d.Check(), TLinee{});
    }
}

// NOT NULL over NULLs and a foreign key over orphans would fail at commit and
// take the whole repair with them: they are reported and the rest is repaired.
TEST(SchemaControl, ChangesThatWouldFailAtCommitAreReported) {
    KORVA_REQUIRE_FIREBIRD();
    Db d("commit_failures");
    d.Sql("alter table ESA drop constraint ESA_PAZ; alter table ESA alter ID_PAZ drop not null; alter table PAZ alter NOME drop not null;"
          "drop index IDX_ESA_DESCR; alter table ESA drop DESCR;");
    d.Sql("insert into PAZ (ID, NOME) values (1, null); insert into ESA (ID, ID_PAZ) values (1, 77); insert into ESA (ID, ID_PAZ) values (2, null);");
    TLinee repair = d.Check(Fixture(), true);
    for (const char* line : {"NOT NULL non impostato su PAZ.NOME: la tabella contiene valori nulli",
                             "NOT NULL non impostato su ESA.ID_PAZ: la tabella contiene valori nulli",
                             "Foreign key \"ESA_PAZ\" non ricreata: ESA.ID_PAZ contiene valori senza riga in PAZ"})
        EXPECT_TRUE(Contains(Joined(repair), line)) << line << "\n" << Joined(repair);
    // The column the model adds went in all the same.
    EXPECT_TRUE(Contains(IsqlExtract(d.path), "DESCR VARCHAR(80) CHARACTER SET UTF8"));
}

// A relation column of another type: SMALLINT is made INTEGER and gets its
// key; VARCHAR holding text cannot be, and is reported while the rest of the
// repair goes through.
TEST(SchemaControl, RelationColumnOfAnotherType) {
    KORVA_REQUIRE_FIREBIRD();
    const std::string drift = "drop index IDX_ESA_DESCR; alter table ESA drop constraint ESA_PAZ; alter table ESA drop ID_PAZ;"
                              "alter table ESA drop DESCR; alter table ESA add ID_PAZ ";
    {
        Db d("relation_smallint");
        d.Sql(drift + "smallint not null;");
        d.Sql("insert into PAZ (ID, NOME) values (3, 'a'); insert into ESA (ID, ID_PAZ) values (1, 3);");
        d.Check(Fixture(), true);
        EXPECT_EQ(d.Check(), TLinee{});
        EXPECT_TRUE(Contains(IsqlExtract(d.path), "ID_PAZ INTEGER NOT NULL"));
    }
    Db d("relation_varchar");
    d.Sql(drift + "varchar(10);");
    d.Sql("insert into ESA (ID, ID_PAZ) values (1, 'x');");
    TLinee repair;
    ASSERT_NO_THROW(repair = d.Check(Fixture(), true));
    EXPECT_TRUE(Contains(Joined(repair), "Relazione PAZ della tabella ESA non riparata: ESA.ID_PAZ non convertibile in INTEGER (")) << Joined(repair);
    const std::string x = IsqlExtract(d.path);
    EXPECT_TRUE(Contains(x, "DESCR VARCHAR(80) CHARACTER SET UTF8")) << x;
    EXPECT_TRUE(Contains(x, "CREATE INDEX IDX_ESA_DESCR ON ESA (DESCR, ID_PAZ);")) << x;
    EXPECT_FALSE(Contains(x, "ESA_PAZ")) << x;
}

TEST(SchemaControl, FailedRepairLeavesTheDatabaseUnchanged) {
    KORVA_REQUIRE_FIREBIRD();
    Db d("failed_repair");
    // B refers to A, and A comes first: dropping the unknown tables fails.
    d.Sql("create table A (ID integer not null primary key); create table B (ID integer, ID_A integer references A(ID));"
          "drop index IDX_ESA_DESCR; alter table ESA drop DESCR;");
    const std::string before = IsqlExtract(d.path);
    TLinee lines;
    EXPECT_THROW(ControlDB(d.fb, Fixture(), TControlOptions{true, true}, &lines), EDatabaseError);
    EXPECT_TRUE(Contains(Joined(lines), "Tabella A da eliminare"));
    EXPECT_EQ(IsqlExtract(d.path), before);
}

TEST(SchemaControl, MissingKeyColumnIsReportedNotFatal) {
    KORVA_REQUIRE_FIREBIRD();
    TSchemaModel m;
    m.Tables = {TSchemaTable{"NOID", {{"X", "X", tpInteger, 0, false}}, {}, {}}};
    Db d("noid", TSchemaModel{});
    d.Sql("create table NOID (X integer); insert into NOID values (1);");
    EXPECT_EQ(d.Check(m), (TLinee{"ERROR: Manca la primary key \"ID\" della tabella NOID", "ERROR: Manca il generatore GEN_NOID",
                                  "ERROR: Manca il Trigger TG_NOID sul generatore della tabella"}));
}

TEST(SchemaControl, ModelProgramCreatesAndChecksClean) {
    KORVA_REQUIRE_FIREBIRD();
    TwcProgram p;
    p.SetNome("P");
    TwcTable* paz = p.AddTable("PAZ");
    paz->AddField("NOME", tpString, 40, true);
    paz->AddField("PESO", tpDecimal, 3, false);
    paz->AddIndiceOnField("NOME", false, true);
    TwcTable* esa = p.AddTable("ESA");
    esa->AddField("DESCR", tpString, 80, false);
    esa->AddRelation("PAZ", "PAZ", reOwnerChild, true);
    TwcIndex* ix = esa->AddIndice("DP");
    ix->AddFieldOrRelaz("DESCR");
    ix->AddFieldOrRelaz("PAZ");
    p.AddTableMultiRel("PAZESA", "PAZ", "ESA");
    p.AddContatore("NUM");

    const TSchemaModel m = SchemaFromProgram(p);
    ASSERT_EQ(m.Tables.size(), 3u);
    EXPECT_EQ(m.Tables[1].Indexes[0].Columns, (std::vector<std::string>{"DESCR", "ID_PAZ"}));

    const auto& env = korva::test::EmbeddedFirebird();
    const std::string path = korva::test::ModelDb("program", p).path;
    TLinee lines;
    ControlDB("", path, env.user, env.password, p, TControlOptions{}, &lines);
    EXPECT_EQ(lines, TLinee{});
    const std::string x = IsqlExtract(path);
    EXPECT_TRUE(Contains(x, "CREATE UNIQUE DESCENDING INDEX IDX_PAZ_NOME ON PAZ (NOME);")) << x;
    EXPECT_TRUE(Contains(x, "CREATE UNIQUE INDEX IDX_PAZESA_IDX_PK ON PAZESA (ID_PAZ, ID_ESA);")) << x;
    EXPECT_TRUE(Contains(x, "ADD CONSTRAINT PAZESA_ESA FOREIGN KEY (ID_ESA) REFERENCES ESA (ID) ON UPDATE CASCADE ON DELETE CASCADE")) << x;

    // The counters of the model survive a repair; what drifted comes back.
    korva::test::Isql(path, "drop generator CON_NUM; alter table ESA drop constraint ESA_PAZ; commit;");
    ControlDB("", path, env.user, env.password, p, TControlOptions{}, &lines);
    EXPECT_EQ(lines, (TLinee{"ERRORE: Tabella ESA non ha la foreign key \"ESA_PAZ\" --> PAZ", "CREATE Contatore \"CON_NUM"}));
    ControlDB("", path, env.user, env.password, p, TControlOptions{true, false}, nullptr);
    lines.clear();
    ControlDB("", path, env.user, env.password, p, TControlOptions{}, &lines);
    EXPECT_EQ(lines, TLinee{});
}

// A creation that the engine refuses half-way (here an index key longer than
// a page allows) leaves no database file behind, so a later attempt starts
// afresh and nothing looks like a database that was made.
TEST(SchemaControl, FailedCreationLeavesNoFile) {
    KORVA_REQUIRE_FIREBIRD();
    TwcProgram p;
    p.SetNome("P");
    TwcTable* t = p.AddTable("T");
    t->AddField("LUNGO", tpString, 4096, false);
    t->AddIndiceOnField("LUNGO", true, false);
    const auto& env = korva::test::EmbeddedFirebird();
    const std::string path = (env.dir / "halfmade.fdb").string();
    std::filesystem::remove(path);
    EXPECT_THROW(CreaDB("", path, env.user, env.password, p), EDatabaseError);
    EXPECT_FALSE(std::filesystem::exists(path));
}

// A numeric column the model makes a string: the engine's type change from
// an integer keeps no character set, so the repair must give the column the
// model's, or a code of 19 accented letters would not fit its 20 bytes. A
// check names a string column in another character set, and a repair mends it.
namespace {
void NumberToString(bool onServer) {
    TSchemaModel m = Fixture();
    m.Tables[0].Fields.push_back({"CODICE", "Codice", tpString, 20, false});
    Db d(onServer ? "number_to_string_srv" : "number_to_string_emb", m, onServer);
    d.Sql("alter table PAZ drop CODICE; alter table PAZ add CODICE integer;"
          "drop index IDX_ESA_DESCR; alter table ESA drop DESCR; alter table ESA add DESCR varchar(80) character set none;"
          "create index IDX_ESA_DESCR on ESA (DESCR, ID_PAZ);");
    d.Sql("insert into PAZ (ID, NOME, CODICE) values (1, 'a', 12345);");
    EXPECT_TRUE(Contains(Joined(d.Check(m)), "Campo stringa ESA.DESCR - set di caratteri NONE, nel modello UTF8\n")) << Joined(d.Check(m));
    const std::string repair = Joined(d.Check(m, true));
    EXPECT_EQ(Joined(d.Check(m)), "") << repair;
    const std::string code = "\xC3\xA0\xC3\xA8\xC3\xAC\xC3\xB2\xC3\xB9\xC3\x80\xC3\x88\xC3\x8C\xC3\x92\xC3\x99"
                             "\xC3\xA0\xC3\xA8\xC3\xAC\xC3\xB2\xC3\xB9\xC3\x80\xC3\x88\xC3\x8C\xC3\x92";  // 19 letters
    EXPECT_NO_THROW(d.Sql("insert into PAZ (ID, NOME, CODICE) values (2, 'b', '" + code + "');"
                          "insert into ESA (ID, ID_PAZ, DESCR) values (1, 2, '" + code + "');"));
    const std::string x = IsqlExtract(d.path);
    EXPECT_TRUE(Contains(x, "CODICE VARCHAR(20) CHARACTER SET UTF8")) << x;
    EXPECT_TRUE(Contains(x, "DESCR VARCHAR(80) CHARACTER SET UTF8")) << x;
    EXPECT_TRUE(Contains(x, "CREATE INDEX IDX_ESA_DESCR ON ESA (DESCR, ID_PAZ);")) << x;
    EXPECT_FALSE(Contains(x, "DOMAIN")) << x;
    EXPECT_FALSE(Contains(repair, "non portato")) << repair;
    EXPECT_EQ(korva::test::IsqlNumber(d.path, "select count(*) from PAZ where CODICE = '12345';"), 1);
    EXPECT_EQ(korva::test::IsqlNumber(d.path, "select char_length(CODICE) from PAZ where ID = 2;"), 19);
}
} // namespace

TEST(SchemaControl, NumberMadeStringTakesTheModelsCharacterSet) {
    KORVA_REQUIRE_FIREBIRD();
    NumberToString(false);
}

TEST(SchemaControl, NumberMadeStringTakesTheModelsCharacterSetOnServer) {
    KORVA_REQUIRE_FIREBIRD_SERVER();
    NumberToString(true);
}
