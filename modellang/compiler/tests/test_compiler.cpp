// Model compiler: the fixture model (a main file and a table body in its own
// .twc file) against its golden dump, the error table, counters, nesting
// limits and property blocks.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "modellang/compiler/Compilers.h"
#include "modellang/model/wcDump.h"
#include "platform/error.h"
#include "testsupport/korva_test.h"

using namespace korva;
using namespace korva::modellang;

namespace {

const std::filesystem::path DataDir = std::filesystem::path(KORVA_SOURCE_DIR) / "modellang/compiler/tests/data";

std::string ReadFile(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Compiles a model text; the error message, or "" when it compiles.
std::string CompileError(std::string_view text, TwcProgram& prog) {
    return test::ErrorMessage<EKorva>(
        [&] {
            TCompiler c;
            c.Init(text);
            c.Scan_program(prog);
        },
        "");
}

std::string CompileError(std::string_view text) {
    TwcProgram prog;
    return CompileError(text, prog);
}

TEST(ModelCompiler, FixtureMatchesGoldenDump) {
    TwcProgram prog;
    TCompiler::Scan_program_fromfile(DataDir / "shop.wcp", prog);
    const std::string dump = DumpProgram(prog);
    if (const char* out = std::getenv("KORVA_WRITE_GOLDEN")) std::ofstream(out, std::ios::binary) << dump;
    EXPECT_EQ(dump, ReadFile(DataDir / "shop.golden"));

    // What the dump shows and the tests rely on most.
    EXPECT_EQ(prog.VersionStr(), "2.7.31");
    TwcTable* ordini = prog.FindTable("ORDINI");
    ASSERT_NE(ordini, nullptr);
    EXPECT_EQ(ordini->Etichetta(), "Ordini");  // from the .twc file
    EXPECT_EQ(prog.GetTable(1), ordini);       // in declaration order
    EXPECT_EQ(ordini->FindRelation("CLIENTE")->RelType(), reVincolante);
    EXPECT_EQ(prog.FindContatore("NUM_FATTURA")->Etichetta(), "Numero fattura");
}

TEST(ModelCompiler, SmallestProgramAndVersion) {
    TwcProgram p;
    EXPECT_EQ(CompileError("program p { }", p), "");
    EXPECT_EQ(p.Nome(), "P");
    EXPECT_EQ(p.Etichetta(), "P");
    EXPECT_EQ(p.CountTables(), 0);
    TwcProgram q;
    EXPECT_EQ(CompileError("PROGRAM q { VERSION 1 SUBVERSION 2 RELEASE 3; }", q), "");
    EXPECT_EQ(q.VersionStr(), "1.2.3");
    TwcProgram r;
    EXPECT_EQ(CompileError("PROGRAM q { VERSION 65535; }", r), "");
    EXPECT_EQ(r.VersionStr(), "65535.0.0");
}

TEST(ModelCompiler, ErrorTable) {
    struct Case {
        const char* text;
        const char* error;
    };
    const Case cases[] = {
        {"program p { type s = string(0); }", "Occorre un intero tra 1 e 4096"},
        {"program p { type d = decimal(14); }", "Occorre un intero tra 1 e 13"},
        {"program p { table abcdefghijklmnopqrstu { } }", "Lunghezza di nameObject oltre il limite di 20"},
        {"program p { table a { relation r > b; } table b { } }", "Tabella \"B\" non esistente"},
        {"program p { table a { field date : integer; } }", "Atteso identificatore ma non trovato"},
        {"program p { menu { x : table nope; } }", "Table NOPE non trovata"},
        {"program p { menu { x : 5; } }", "Item menù non valido"},
        {"program p { type t = integer; type T = float; }", "Tipo T già esistente"},
        {"program p { type t = ; }", "Dichiarazione tipo non trovata"},
        {"program p { type t = nope; }", "Tipo NOPE non trovato"},
        {"program p { type t = t; }", "Tipo T non trovato"},
        {"program p { table a { field f : nope; } }", "Tipo NOPE non trovato"},
        {"program p { table a { } table A { } }", "Table A già esistente"},
        {"program p { table a { field f : integer; field F : float; } }", "Field F già esistente"},
        {"program p { table a { field id : integer; } }", "Field ID già esistente"},
        {"program p { table a { parag x; parag x; } }", "Paragrafo X già esistente"},
        {"program p { table a { field f : integer index; index f (f); } }", "Index F già esistente"},
        {"program p { table a { relation r > a; relation r >> a; } }", "Relazione R già esistente"},
        {"program p { table a { relation r a; } }", "Manca tipo relazione"},
        {"program p { table a { index i (nope); } }", "Field o Rel \"NOPE\" non esistente"},
        {"program p { table a { type t = integer; index i (t); } }", "\"T\" non è un field o relazione"},
        {"program p { table a { } table m multirel (a, b) { } }", "Tabella \"B\" inesistente per multirelazione M"},
        {"program p { type e = enum(32 = \"x\"); }", "Valore dell'id fuori range"},
        {"program p { type e = enum(1 = \"x\", 1 = \"y\"); }", "Valore dell'id duplicato"},
        {"program p { property { 5 = 1 } }", "Manca nome proprietà"},
        {"program p { generator g; generator G; }", "Contatore G già esistente"},
        // Mended: version numbers do not wrap; a link table needs two tables;
        // relation columns and database names are checked at load.
        {"program p { version 65536; }", "Numero di versione 65536 fuori range (0..65535)"},
        {"program p { version 1 subversion 4294967297; }", "Numero di versione 4294967297 fuori range (0..65535)"},
        {"program p { table a { } table m multirel (a, a) { } }", "Multirelazione tra la tabella A e se stessa"},
        {"program p { table a { field id_x : integer; } }", "Field ID_X: il prefisso ID_ è riservato alle relazioni"},
        {"program p { table tabella_clienti_abc { field codice_cliente_abc : integer index; } }",
         "Nome IDX_TABELLA_CLIENTI_ABC_CODICE_CLIENTE_ABC oltre il limite di 31 caratteri"},
        {"program p { table u { } table a_b { relation c > u; } table a { relation b_c > u; } }",
         "Nome A_B_C generato due volte nel database"},
        // The database cannot index binary values: refused at load, not at creation.
        {"program p { table a { field f : binary index; } }", "Field \"F\" di tipo BINARY non indicizzabile"},
        {"program p { type b = binary; table a { field n : integer; field f : b; index i (n, f) !; } }",
         "Field \"F\" di tipo BINARY non indicizzabile"},
    };
    for (const Case& c : cases) EXPECT_EQ(CompileError(c.text), c.error) << c.text;
}

TEST(ModelCompiler, CountersAreDeclaredByContext) {
    // "generator" is not a keyword: it still serves as a name elsewhere.
    TwcProgram p;
    ASSERT_EQ(CompileError("program p { GENERATOR cnt \"Contatore\"; table generator { field generator : integer; }"
                           " generator altro; }",
                           p),
              "");
    ASSERT_EQ(p.CountContatori(), 2);
    EXPECT_EQ(p.GetContatore(0)->Nome(), "CNT");
    EXPECT_EQ(p.GetContatore(0)->Etichetta(), "Contatore");
    EXPECT_EQ(p.GetContatore(1)->Nome(), "ALTRO");
    ASSERT_NE(p.FindTable("GENERATOR"), nullptr);
    EXPECT_NE(p.FindTable("GENERATOR")->FindField("GENERATOR"), nullptr);
}

TEST(ModelCompiler, TypesAndTablesOfOneName) {
    // A relation names a table even when a type of that name came first.
    TwcProgram p;
    ASSERT_EQ(CompileError("program p { type cliente = integer; table cliente { } table t { relation c > cliente; }"
                           " table u { type cliente = cliente; field f : cliente; } }",
                           p),
              "");
    EXPECT_EQ(p.FindTable("T")->FindRelation("C")->FkTable(), p.FindTable("CLIENTE"));
    // A table's type may copy the program's type of the same name.
    EXPECT_EQ(p.FindTable("U")->FindField("F")->wcType().Tipo(), tpInteger);
}

// An enumeration value is id = text [code]: two strings standing apart give
// the text and the code; pieces that touch stay one text.
TEST(ModelCompiler, EnumerationValuesTakeTheirCode) {
    TwcProgram p;
    ASSERT_EQ(CompileError("program p { type sesso = enum(0 = \"Maschio\" \"M\", 1 = \"Femmina\" /* code */ 'F',"
                           " 2 = \"Altro\", 3 = \"it\"#39's'#65, 4 = \"a\"#66 \"c\"#68); }",
                           p),
              "");
    const TwcType* t = p.FindType("SESSO");
    ASSERT_NE(t, nullptr);
    const struct {
        int32_t id;
        const char* valore;
        const char* sigla;
    } cases[] = {{0, "Maschio", "M"}, {1, "Femmina", "F"}, {2, "Altro", "Altro"}, {3, "it'sA", "it'sA"}, {4, "aB", "cD"}};
    for (const auto& k : cases) {
        EXPECT_EQ(t->GetValoreById(k.id), k.valore) << k.id;
        EXPECT_EQ(t->GetSiglaById(k.id), k.sigla) << k.id;
    }
}

TEST(ModelCompiler, PropertyBlocks) {
    TwcProgram p;
    ASSERT_EQ(CompileError("program p { type t = integer property { A = 1, B = { x = \"s\" } };"
                           " table a { field f : t property { B = 2, C, Mixed_Case = 1.5 }; } }",
                           p),
              "");
    const TwcField& f = *p.FindTable("A")->FindField("F");
    // The field starts from its type's properties; its block replaces and adds.
    EXPECT_EQ(f.Propers().ToStringSource(), "array(\"A\"=1,\"B\"=2,\"C\"=NULL,\"Mixed_Case\"=1.5)");
    EXPECT_EQ(f.wcType().Propers().ToStringSource(), "array(\"A\"=1,\"B\"=array(\"x\"=\"s\"))");

    // Text read by the compiler and the value tree's source form agree on
    // every character: the source form reads back to the same value.
    TwcTable u(nullptr);
    CompileProperty(u, "{ s = \"a\\t\\\"\\\\ \\0x7F caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\" #0x41 'it''s' }");
    EXPECT_EQ(u.Propers().GetElement("s")->AsString(), "a\t\"\\ \x7F caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80" "Ait's");
    TVariable back;
    back.Compile(u.Propers().ToStringSource());
    EXPECT_EQ(back.ToStringSource(), u.Propers().ToStringSource());
    EXPECT_EQ(back.GetElement("s")->AsString(), u.Propers().GetElement("s")->AsString());

    TwcTable t(nullptr);
    CompileProperty(t, "{ view = { width = 10, visible = false }, caption = \"x\" }");
    EXPECT_EQ(t.ProperValue("view/width", 0), TVariable::Variant(int32_t{10}));
    EXPECT_EQ(test::ErrorMessage<EKorva>([&] { CompileProperty(t, "{ a = array(1) }"); }),
              "Attesa costante scalare ma non trovata");
}

TEST(ModelCompiler, NestingIsCapped) {
    // Hostile depth gets a message, not a stack overflow.
    const int deep = 100000;
    std::string props = "program p { property { a = ";
    for (int i = 0; i < deep; ++i) props += "{ a = ";
    EXPECT_EQ(CompileError(props), "Annidamento oltre il limite di 256");
    std::string menus = "program p { menu { ";
    for (int i = 0; i < deep; ++i) menus += "m : menu { ";
    EXPECT_EQ(CompileError(menus), "Annidamento oltre il limite di 256");
    // Within the limit all is read.
    std::string ok = "program p { property { a = ";
    for (int i = 0; i < 200; ++i) ok += "{ a = ";
    ok += "1" + std::string(200, '}') + "} }";
    EXPECT_EQ(CompileError(ok), "");
}

class ModelFiles : public ::testing::Test {
protected:
    test::ScopedTempDir dir{"modellang_compiler"};

    std::string CompileFile(const std::string& text) {
        const auto path = dir.Write("m.wcp", text);
        return test::ErrorMessage<EKorva>(
            [&] {
                TwcProgram prog;
                TCompiler::Scan_program_fromfile(path, prog);
            },
            "");
    }
    std::string Path(const std::string& name) const { return std::filesystem::absolute(dir.path() / name).string(); }
};

TEST_F(ModelFiles, ErrorsCarryFileLineAndPosition) {
    // LF line ends count lines, so the line is the real one; a name that is
    // looked up after it was read is reported at its first character, the
    // position counted in characters, not bytes.
    EXPECT_EQ(CompileFile("program p {\n  table a {\n    field f : nope;\n  }\n}\n"),
              "Errore in file " + Path("m.wcp") + ", linea 3 pos 15: Tipo NOPE non trovato");
    EXPECT_EQ(CompileFile("program p {\n  table a \"Città è\" { field f : nope; }\n}\n"),
              "Errore in file " + Path("m.wcp") + ", linea 2 pos 33: Tipo NOPE non trovato");
    EXPECT_EQ(CompileFile("program p {\n  table a { field f : integer; field f : integer; } }"),
              "Errore in file " + Path("m.wcp") + ", linea 2 pos 38: Field F già esistente");
    EXPECT_EQ(CompileFile("program p {\r\n  table a // comment\r\n  { field\r\n date : integer; }\r\n}\r\n"),
              "Errore in file " + Path("m.wcp") + ", linea 4 pos 2: Atteso identificatore ma non trovato");
    // An unknown relation target is placed at its name, not at the ";" after
    // it; a name with a letter outside ASCII says which letter it cannot hold.
    const std::string head = "program p {\n  table studio { }\n  table serie { relation studio >>> ";
    EXPECT_EQ(CompileFile(head + "studix; }\n}\n"),
              "Errore in file " + Path("m.wcp") + ", linea 3 pos 37: Tabella \"STUDIX\" non esistente");
    EXPECT_EQ(CompileFile(head + "st\xC3\xB9" "dix; }\n}\n"),
              "Errore in file " + Path("m.wcp") + ", linea 3 pos 37: Nome \"st\xC3\xB9" "dix\" non valido: il carattere \"\xC3\xB9\" non "
              "può stare in un nome (solo lettere A-Z, cifre e _)");
    EXPECT_EQ(CompileFile("program p {\n  table a\xF9 { }\n}\n"),
              "Errore in file " + Path("m.wcp") + ", linea 2 pos 9: Nome \"a\xF9\" non valido: il carattere \"\\xF9\" non può stare in "
              "un nome (solo lettere A-Z, cifre e _)");
}

// A byte-order mark is skipped; lexical errors are placed on their own line
// at a position from 1, never before the line's start.
TEST_F(ModelFiles, ByteOrderMarkAndPlaceOfLexicalErrors) {
    EXPECT_EQ(CompileFile("\xEF\xBB\xBFprogram p { table a { field f : integer; } }"), "");
    EXPECT_EQ(CompileFile("\xEF\xBB\xBFprogram p { x }"), "Errore in file " + Path("m.wcp") + ", linea 1 pos 13: " +
                                                           "Simbolo \"}\" non presente");
    const struct {
        const char* text;
        const char* where;
    } cases[] = {
        {"program p {\r\n  table a /* open\r\n  { field f : integer; }\r\n", "linea 2 pos 11: Fine file inatteso: manca fine commento"},
        {"program p /*\n*/ { /* a\n b\n", "linea 2 pos 6: Fine file inatteso: manca fine commento"},
        {"program p \"ab\"\n    \"cd", "linea 2 pos 8: Stringa non terminante incontrato fine file"},
    };
    for (const auto& c : cases) EXPECT_EQ(CompileFile(c.text), "Errore in file " + Path("m.wcp") + ", " + c.where) << c.text;
}

TEST_F(ModelFiles, TableFilesAreCheckedAndWrappedTwice) {
    dir.Write("B.twc", "table other { }");
    EXPECT_EQ(CompileFile("program p { tabledef b; }"),
              "Errore in file " + Path("m.wcp") + ", linea 1 pos 22: " + "Errore in file " + Path("B.twc") +
                  ", linea 1 pos 7: " + "Nome tabella OTHER in file esterno non coincidente con B");

    dir.Write("M.twc", "table m (b, x) { }");
    dir.Write("B.twc", "table b { }");
    EXPECT_EQ(CompileFile("program p { table x { } tabledef b; tabledef m multirel (x, b); }"),
              "Errore in file " + Path("m.wcp") + ", linea 1 pos 46: " + "Errore in file " + Path("M.twc") +
                  ", linea 1 pos 10: " + "Non tabella relazionata B non coincide con X");

    // A missing body file is an error of its own, and a body file found in
    // another case is read.
    std::filesystem::remove(dir.path() / "M.twc");
    EXPECT_NE(CompileFile("program p { table x { } tabledef b; tabledef m multirel (x, b); }").find(Path("M.twc")),
              std::string::npos);
    dir.Write("lower.twc", "table LOWER \"Da file\" { field f : integer; }");
    TwcProgram prog;
    TCompiler::Scan_program_fromfile(dir.Write("n.wcp", "program p { tabledef lower; }"), prog);
    EXPECT_EQ(prog.FindTable("LOWER")->Etichetta(), "Da file");
    EXPECT_EQ(prog.FindTable("LOWER")->CountFields(), 2);
}

TEST(ModelCompiler, ValueTreeConstants) {
    TVariable v;
    TCompiler c;
    c.Init("a = 1, 2, \"7\" = 3, 4");
    c.Scan_listElem(v);
    EXPECT_EQ(v.ToStringSource(), "array(\"a\"=1,\"0\"=2,\"7\"=3,\"8\"=4)");
    TCompiler d;
    d.Init("array(10, 20, 5 = 30, 40)");
    d.Scan_const(v);
    EXPECT_EQ(v.ToStringSource(), "array(\"0\"=10,\"1\"=20,\"5\"=30,\"6\"=40)");
}

} // namespace
