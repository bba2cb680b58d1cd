// A model read from its files (main file and a table body in a .twc file)
// creates its schema, which then checks clean, and a repair brings back what
// drifted, the counters the file declares included.
#include <gtest/gtest.h>

#include <fstream>

#include "modellang/compiler/Compilers.h"
#include "modellang/schema/SchemaControl.h"
#include "schema_test.h"

using namespace korva;
using namespace korva::modellang;

TEST(ModelFile, CreateCheckDriftRepair) {
    KORVA_REQUIRE_FIREBIRD();
    korva::test::ScopedTempDir dir("korva_model_file");
    // The main file declares a generator, an enum type, table pazienti and, through tabledef,
    // table esami, whose body it leaves to a separate file.
    std::ofstream(dir.path() / "clinica.wcp") << "program clinica {\n"
                                                 "  type sesso = enum(1 = \"Maschio\" \"M\", 2 = \"Femmina\" \"F\");\n"
                                                 "  generator num_referto;\n"
                                                 "  table pazienti {\n"
                                                 "    field nome * : string(60) index;\n"
                                                 "    field sesso : sesso;\n"
                                                 "    field peso : decimal(3);\n"
                                                 "  }\n"
                                                 "  tabledef esami;\n"
                                                 "}\n";
    // Body of the esami table that the main file only names; the relation adds column ID_PAZIENTE,
    // and the trailing ! makes index data unique, as the extract checked below shows.
    std::ofstream(dir.path() / "ESAMI.twc") << "table esami {\n"
                                               "  field descr : string(80);\n"
                                               "  relation paziente >>> * pazienti;\n"
                                               "  index data (descr, paziente) !;\n"
                                               "}\n";
    TwcProgram p;
    TCompiler::Scan_program_fromfile(dir.path() / "clinica.wcp", p);

    const auto& env = korva::test::EmbeddedFirebird();
    // The ModelDb is a temporary that creates the database from the model; only its path is kept
    // for the later checks.
    const std::string path = korva::test::ModelDb("model_file", p).path;
    TLinee lines;
    ControlDB("", path, env.user, env.password, p, TControlOptions{}, &lines);
    // No lines means the new schema matches the model.
    EXPECT_EQ(lines, TLinee{});
    const std::string x = korva::test::IsqlExtract(path);
    // Generator num_referto appears in the DDL as CON_NUM_REFERTO.
    EXPECT_TRUE(korva::test::Contains(x, "CREATE GENERATOR CON_NUM_REFERTO;")) << x;
    EXPECT_TRUE(korva::test::Contains(x, "CREATE UNIQUE INDEX IDX_ESAMI_DATA ON ESAMI (DESCR, ID_PAZIENTE);")) << x;

    // Drops the counter and the esami-to-pazienti foreign key, so the next check has two drifts to
    // report.
    korva::test::Isql(path, "drop generator CON_NUM_REFERTO; alter table ESAMI drop constraint ESAMI_PAZIENTE; commit;");
    ControlDB("", path, env.user, env.password, p, TControlOptions{}, &lines);
    EXPECT_EQ(lines, (TLinee{"ERRORE: Tabella ESAMI non ha la foreign key \"ESAMI_PAZIENTE\" --> PAZIENTI", "CREATE Contatore \"CON_NUM_REFERTO"}));
    // Options {true, false} run the repair; no lines are collected here.
    ControlDB("", path, env.user, env.password, p, TControlOptions{true, false}, nullptr);
    // Cleared so the last check is judged only on what it reports, not on the drift lines left
    // from before.
    lines.clear();
    ControlDB("", path, env.user, env.password, p, TControlOptions{}, &lines);
    EXPECT_EQ(lines, TLinee{});
}
