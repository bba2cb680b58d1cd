// Statement texts of the schema engine, and the live database read back into
// plain structures beside isql-fb's own extract of it.
#include <gtest/gtest.h>

#include "archive/db/dbLibrary.h"
#include "modellang/schema/DbMetadata.h"
#include "modellang/schema/SchemaDDL.h"
#include "schema_test.h"

using namespace korva;
using namespace korva::modellang;

// Each builder's output is compared with its exact statement text, so a change in spacing, quoting
// or word order fails here.
TEST(SchemaDDL, NamesAreQuotedAndChecked) {
    struct Case {
        std::string got, want;
    } cases[] = {
        {ddl::CreateTable("PAZ"), R"(CREATE TABLE "PAZ" ("ID" INTEGER NOT NULL))"},
        {ddl::AddColumn("PAZ", "NOME", "VARCHAR(40)", true), R"(ALTER TABLE "PAZ" ADD "NOME" VARCHAR(40) NOT NULL)"},
        {ddl::AddForeignKey("ESA", "ESA_PAZ", "ID_PAZ", "PAZ", "CASCADE"),
         R"(ALTER TABLE "ESA" ADD CONSTRAINT "ESA_PAZ" FOREIGN KEY ("ID_PAZ") REFERENCES "PAZ" ("ID") ON DELETE CASCADE ON UPDATE CASCADE)"},
        {ddl::CreateIndex("IDX_PAZ_N", "PAZ", {"NOME", "ID_X"}, true, true),
         R"(CREATE UNIQUE DESCENDING INDEX "IDX_PAZ_N" ON "PAZ" ("NOME","ID_X"))"},
        // A name read from a database can hold anything: quoted, it stays one name.
        {ddl::DropTable("x\"; DROP TABLE PAZ; --"), R"(DROP TABLE "x""; DROP TABLE PAZ; --")"},
        {ddl::SetNotNull("PAZ", "NOME", false), R"(ALTER TABLE "PAZ" ALTER COLUMN "NOME" DROP NOT NULL)"},
        {ddl::IdTriggerSource("PAZ"), "AS BEGIN IF (NEW.ID IS NULL) THEN NEW.ID = GEN_ID(GEN_PAZ,1); END"},
    };
    // The statement text follows in the failure message via EXPECT_EQ's own output, so no extra
    // context is streamed.
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
    // Name rejects an empty name and one of 32 characters but accepts 31, so the length limit lies
    // between those two counts.
    EXPECT_THROW(ddl::Name(""), EDatabaseError);
    EXPECT_THROW(ddl::Name(std::string(32, 'A')), EDatabaseError);
    EXPECT_NO_THROW(ddl::Name(std::string(31, 'A')));
    // A delete rule that is not one of the accepted rule words is rejected rather than pasted into
    // the statement.
    EXPECT_THROW(ddl::AddForeignKey("A", "K", "C", "B", "SET DEFAULT; --"), EDatabaseError);
    // The trigger body names the generator unquoted, so only a regular name may stand there.
    EXPECT_THROW(ddl::IdTriggerSource("a b"), EDatabaseError);
}

// Needs a running Firebird; the schema is built by script, then checked twice: in isql-fb's
// extract and through ReadDbSchema.
TEST(DbMetadata, ReadsWhatIsqlExtracts) {
    KORVA_REQUIRE_FIREBIRD();
    korva::test::FirebirdDb t("metadata");
    t.db.ExecScript(R"(
create table PAZ (ID integer not null, NOME varchar(40) not null, PESO decimal(18,3), NOTE blob sub_type 0, NATO date,
  ORA time, ALTEZZA double precision, FLAG smallint default 0);
alter table PAZ add constraint PK_PAZ primary key (ID);
create table "Esa" (ID integer not null, ID_PAZ integer);
alter table "Esa" add constraint "PK_Esa" primary key (ID);
alter table "Esa" add constraint "Esa_PAZ" foreign key (ID_PAZ) references PAZ(ID) on delete set null on update cascade;
create unique descending index IDX_PAZ_NOME on PAZ (NOME, PESO);
create generator GEN_PAZ;
set generator GEN_PAZ to 41;
set term ^;
create trigger TG_PAZ for PAZ active before insert position 0 AS BEGIN IF (NEW.ID IS NULL) THEN NEW.ID = GEN_ID(GEN_PAZ,1); END^
set term ;^
)");
    // The extract is printed on failure so the whole isql output can be inspected.
    const std::string extract = korva::test::IsqlExtract(t.path);
    ASSERT_TRUE(korva::test::Contains(extract, "CREATE UNIQUE DESCENDING INDEX IDX_PAZ_NOME ON PAZ (NOME, PESO)")) << extract;

    t.db.StartTransaction();
    // ReadDbSchema reads inside a transaction the caller has started, and the caller commits it
    // afterwards.
    const TDbSchema s = ReadDbSchema(t.db.Transaction());
    t.db.Commit();
    ASSERT_EQ(s.Tables.size(), 2u);
    // "Esa" was created quoted, so its mixed case is kept, and it sorts before "PAZ" because 'E'
    // precedes 'P'.
    EXPECT_EQ(s.Tables[0].Name, "Esa");  // exact case, sorted
    const TDbTable* paz = s.FindTable("PAZ");
    ASSERT_NE(paz, nullptr);
    // The eight columns of the create table statement, including the blob, date, time and double
    // ones.
    ASSERT_EQ(paz->Columns.size(), 8u);
    const TDbColumn* nome = paz->FindColumn("NOME");
    ASSERT_NE(nome, nullptr);
    EXPECT_EQ(nome->FieldType, kFbVarchar);
    EXPECT_EQ(nome->CharLength, 40);
    EXPECT_TRUE(nome->NotNull);
    const TDbColumn* peso = paz->FindColumn("PESO");
    // decimal(18,3) is stored as a 64-bit integer with the scale held as -3, so three digits
    // follow the point.
    EXPECT_EQ(peso->FieldType, kFbInt64);
    EXPECT_EQ(peso->Precision, 18);
    EXPECT_EQ(peso->Scale, -3);
    EXPECT_FALSE(peso->NotNull);
    EXPECT_EQ(paz->FindColumn("NOTE")->FieldType, kFbBlob);
    EXPECT_EQ(paz->FindColumn("NATO")->FieldType, kFbDate);
    EXPECT_EQ(paz->FindColumn("ORA")->FieldType, kFbTime);
    EXPECT_EQ(paz->FindColumn("ALTEZZA")->FieldType, kFbDouble);
    EXPECT_TRUE(paz->FindColumn("FLAG")->HasDefault);
    ASSERT_TRUE(paz->PrimaryKey);
    EXPECT_EQ(paz->PrimaryKey->Name, "PK_PAZ");
    EXPECT_EQ(paz->PrimaryKey->Columns, std::vector<std::string>{"ID"});
    const TDbIndex* ix = paz->FindIndex("IDX_PAZ_NOME");
    ASSERT_NE(ix, nullptr);
    EXPECT_TRUE(ix->Unique);
    EXPECT_TRUE(ix->Descending);
    EXPECT_EQ(ix->Segments, (std::vector<std::string>{"NOME", "PESO"}));
    const TDbTrigger* tg = paz->FindTrigger("TG_PAZ");
    ASSERT_NE(tg, nullptr);
    // The script's trigger body is written to match IdTriggerSource("PAZ"), so the builder's text
    // and the stored source agree.
    EXPECT_EQ(tg->Source, ddl::IdTriggerSource("PAZ"));
    // These values are the ones expected for a trigger declared active before insert.
    EXPECT_EQ(tg->Flags, 1);
    EXPECT_EQ(tg->Type, 1);
    const TDbTable* esa = s.FindTable("Esa");
    ASSERT_EQ(esa->ForeignKeys.size(), 1u);
    const TDbForeignKey& fk = esa->ForeignKeys[0];
    EXPECT_EQ(fk.Name, "Esa_PAZ");
    EXPECT_EQ(fk.Columns, std::vector<std::string>{"ID_PAZ"});
    EXPECT_EQ(fk.RefTable, "PAZ");
    // RefConstraint holds the referenced table's primary key name, not the table name.
    EXPECT_EQ(fk.RefConstraint, "PK_PAZ");
    EXPECT_EQ(fk.UpdateRule, "CASCADE");
    EXPECT_EQ(fk.DeleteRule, "SET NULL");
    ASSERT_NE(s.FindGenerator("GEN_PAZ"), nullptr);
    // The generator's value reads back as the 41 set in the script.
    EXPECT_EQ(s.FindGenerator("GEN_PAZ")->Value, 41);
}
