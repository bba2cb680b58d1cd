// Rows of model tables on a real embedded Firebird 3 database: statements,
// lists, link rows, and the XML export and import between two databases.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "archive/db/IBDati.h"
#include "archive/db/dbLibrary.h"
#include "modellang/schema/Dataset.h"
#include "modellang/schema/RecordXml.h"
#include "modellang/schema/SchemaControl.h"
#include "platform/convert.h"
#include "exchange_model.h"
#include "schema_test.h"

using namespace korva;
using namespace korva::modellang;
using korva::test::ErrorMessage;
using korva::test::Model;

namespace {

std::string Hex(const std::string& bytes) {
    static const char* digits = "0123456789ABCDEF";
    std::string h;
    for (unsigned char c : bytes) h += std::string{digits[c >> 4], digits[c & 15]};
    return h;
}

// What xmllint says of an XML text ("" when it is well formed), the
// independent reader of every export.
std::string XmlLint(const std::string& xml) {
    static int n = 0;
    namespace fs = std::filesystem;
    const fs::path root = korva::test::EmbeddedFirebird().root;
    const fs::path in = root / ("xmllint_in_" + std::to_string(++n) + ".xml");
    const fs::path out = root / ("xmllint_out_" + std::to_string(n) + ".txt");
    std::ofstream(in, std::ios::binary) << xml;
    int status = 0;
    if (!korva::test::Spawn({"xmllint", "--noout", in.string()}, out, status, true)) return "(xmllint did not start)";
    std::stringstream ss;
    ss << std::ifstream(out).rdbuf();
    return status == 0 ? ss.str() : "status " + std::to_string(status) + ": " + ss.str();
}

std::string XmlText(const pugi::xml_document& doc) {
    std::ostringstream text;
    doc.save(text);
    return text.str();
}

// The same export as one that carries nothing beside a relation's ID.
std::string WithoutCarriedKeys(const std::string& text) {
    pugi::xml_document bare;
    ParseRecordXml(bare, text);
    const auto isRef = [](pugi::xml_node n) { return std::string_view(n.name()) == "_REF_"; };
    for (pugi::xml_node r = bare.find_node(isRef); r; r = bare.find_node(isRef)) r.parent().remove_child(r);
    return XmlText(bare);
}

struct Db : korva::test::ModelDb {
    TFbTransaction tr{&fb};
    Db(const std::string& name, const TwcProgram& p, bool onServer = false) : ModelDb(name, p, onServer) {}
    // Every column of every row of a table, in ID order, with the IDs left out.
    std::string Rows(const std::string& table, const std::vector<std::string>& columns) {
        TFbTransaction t(&fb);
        t.StartTransaction();
        TFbQuery q(&t);
        std::string cols;
        for (const auto& c : columns) cols += (cols.empty() ? "" : ", ") + c;
        std::ostringstream os;
        for (dbOpenQuery(q, "select " + cols + " from " + table + " order by ID"); !q.Eof(); q.Next()) {
            for (size_t i = 0; i < columns.size(); ++i) os << (q.IsNull(i) ? "<null>" : Hex(q.RawBytes(i))) << "|";
            os << "\n";
        }
        q.Close();
        t.Commit();
        return os.str();
    }
};

} // namespace

TEST(RecordExchange, StatementTexts) {
    Model m;
    struct Case {
        std::string got, want;
    } cases[] = {
        {SqlInsert(*m.solo, {}, true), "insert into SOLO(ID) values (:ID)"},
        {SqlInsert(*m.esa, {}, true), "insert into ESA(DESCR, ID_PAZ, ID) values (:DESCR, :ID_PAZ, :ID)"},
        {SqlInsert(*m.esa, {"ID_PAZ", "descr"}, false), "insert into ESA(ID_PAZ, DESCR) values (:ID_PAZ, :DESCR)"},
        // Names that are not columns of the model never reach the text.
        {SqlUpdate(*m.esa, {"DESCR", "X=1; --", "PAZ", "ID_NOPE", "ID"}), "update ESA set DESCR=:DESCR where ID=:ID"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
    EXPECT_EQ(ErrorMessage([&] { SqlUpdate(*m.esa, {"NOPE"}); }), "Nessuna colonna da aggiornare nella tabella ESA");
    EXPECT_EQ(ErrorMessage([&] { SqlUpdate(*m.solo, {}); }), "Nessuna colonna da aggiornare nella tabella SOLO");
}

TEST(RecordExchange, RowsListsAndParameters) {
    KORVA_REQUIRE_FIREBIRD();
    Model m;
    Db d("rows", m.p);
    d.tr.StartTransaction();
    TwcQuery q(&d.tr);
    for (const char* nome : {"Rossi", "Bianchi", "Verdi"}) {
        PrepareSaveDB(*m.paz, q, {"NOME"}, 0);
        SetParamsFromTexts(*m.paz, q, {{"nome", nome}});
        ExecSaveDB(*m.paz, q);
    }
    TIdList list;
    LoadList(*m.paz, q, list, "NOME");
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0], (std::pair<std::string, int64_t>{"Bianchi", 2}));
    LoadList(*m.paz, q, list, "NOME", "ID > ?", {TFbValue(1)});
    EXPECT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].first, "Bianchi");  // ordered by the field all the same
    EXPECT_EQ(FindRecord(*m.paz, q, "NOME", "Verdi"), 3);
    EXPECT_EQ(FindID(*m.paz, q, "NOME", "Nessuno"), -1);
    // A field name from outside is a column of the model or nothing.
    EXPECT_EQ(ErrorMessage([&] { FindRecord(*m.paz, q, "NOME=NOME or 1", "x"); }), "NOME=NOME or 1 non è un campo della tabella PAZ");
    EXPECT_THROW(LoadList(*m.paz, q, list, "ID_PAZ"), EKorva);

    LoadQuery(*m.paz, q, 2, 0);
    EXPECT_EQ(q.SQL(), "select * from PAZ rows 2");
    int n = 0;
    for (; !q.Eof(); q.Next()) ++n;
    EXPECT_EQ(n, 2);
    LoadQuery(*m.paz, q, "NOME <> ?", {TFbValue("Rossi")}, 3, 2);
    EXPECT_EQ(q.SQL(), "select * from PAZ where NOME <> ? rows 2 to 3");
    EXPECT_EQ(q.AsString("NOME"), "Verdi");

    // An update of an ID with no row is never reported as stored.
    PrepareSaveDB(*m.paz, q, {"NOME"}, 99);
    q.SetParam("NOME", "X");
    EXPECT_EQ(ErrorMessage([&] { ExecSaveDB(*m.paz, q); }), "Record 99 non trovato nella tabella PAZ");

    // Required values: a NOT NULL relation is checked even as the first one.
    PrepareSaveDB(*m.esa, q, 0);
    SetParamsFromTexts(*m.esa, q, {{"DESCR", "x"}, {"PAZ", "0"}});
    EXPECT_EQ(ErrorMessage([&] { ControlsParamsNotNull(*m.esa, q); }), "Manca il valore a Paziente");
    SetParamsFromTexts(*m.esa, q, {{"PAZ", "2"}});
    EXPECT_NO_THROW(ControlsParamsNotNull(*m.esa, q));
    PrepareSaveDB(*m.paz, q, 0);
    EXPECT_EQ(ErrorMessage([&] { SetParamsFromTexts(*m.paz, q, {{"NOME", "a"}, {"PESO", "1,2,3"}}); }),
              "Numero \"1,2,3\" non valido per 2 decimali");
    SetParamsFromTexts(*m.paz, q, {{"PESO", "1,5"}});
    EXPECT_EQ(ErrorMessage([&] { ControlsParamsNotNull(*m.paz, q); }), "Manca il valore a Nome paziente");
    q.Close();
    d.tr.Commit();

    // The decimal reaches the database exact and a bound dataset shows it.
    d.tr.StartTransaction();
    PrepareSaveDB(*m.paz, q, {"NOME", "PESO"}, 1);
    SetParamsFromTexts(*m.paz, q, {{"NOME", "Rossi"}, {"PESO", "1.234.567.890.123.456,78"}});
    ExecSaveDB(*m.paz, q);
    d.tr.Commit();
    EXPECT_EQ(korva::test::Isql(d.path, "set list on; select PESO from PAZ where ID = 1;").find("1234567890123456.78") != std::string::npos,
              true);
    d.tr.StartTransaction();
    TDataSet ds;
    AddTableToDataset(*m.paz, ds);
    ASSERT_TRUE(OpenLoadDB(*m.paz, q, 1));
    ds.LoadRow(q);
    EXPECT_EQ(ds.FindField("PESO")->Text(), "1234567890123456,78");
    q.Close();
    d.tr.Commit();
}

TEST(RecordExchange, LinkRows) {
    KORVA_REQUIRE_FIREBIRD();
    Model m;
    Db d("links", m.p);
    d.Sql("insert into PAZ (ID, NOME) values (1, 'a'); insert into MED (ID, NOME) values (4, 'quattro');"
          "insert into MED (ID, NOME) values (5, 'cinque'); insert into MED (ID, NOME) values (6, 'sei');");
    d.tr.StartTransaction();
    TFbQuery q(&d.tr);
    NewRecord(*m.link, q, 1, 4);
    // Wanted 4, 4 and one link to 4 already: exactly one more.
    SaveList2(*m.link, q, {{"", 4}, {"", 4}}, 1);
    EXPECT_EQ(LoadList(*m.link, q, false, 1), (std::vector<int64_t>{4, 4}));
    SaveList2(*m.link, q, {{"", 6}, {"", 5}}, 1);
    TIdList list;
    LoadList2(*m.link, q, list, "NOME", 1);
    EXPECT_EQ(list, (TIdList{{"cinque", 5}, {"sei", 6}}));
    m.link->SetWithDuplicate(false);
    SaveList(*m.link, q, false, 1, {6, 6, 4});
    EXPECT_EQ(LoadList(*m.link, q, false, 1), (std::vector<int64_t>{4, 6}));
    EXPECT_EQ(LoadList(*m.link, q, true, 6), (std::vector<int64_t>{1}));
    q.Close();
    d.tr.Commit();
}

TEST(RecordXml, ExportImportBetweenDatabases) {
    KORVA_REQUIRE_FIREBIRD();
    Model m;
    Db src("xml_src", m.p);
    Db dst("xml_dst", m.p);
    src.Sql("insert into PAZ (ID, NOME, PESO, NOTE, NATO, ORA, ALTEZZA, ATTIVO) values "
            "(3, 'Nicolò Çelik ''ß''', 9999999999999999.99, x'00FF3C263E', '2001-02-03', '04:05:06.0700', 1.0E-7, 1);"
            "insert into PAZ (ID, NOME) values (4, '');"
            "insert into ESA (ID, ID_PAZ, DESCR) values (10, 3, 'prima <visita> & \"dopo\"');"
            "insert into ESA (ID, ID_PAZ, DESCR) values (11, 3, null);"
            "insert into ESA (ID, ID_PAZ, DESCR) values (12, 4, 'altro');");
    dst.Sql("set generator GEN_PAZ to 100; set generator GEN_ESA to 200;");

    SetProcessSeparators(',', '.');  // must not shape the texts
    pugi::xml_document out;
    pugi::xml_node list = out.append_child("LIST");
    SaveToXml(*m.paz, src.tr, 3, list, true);
    SaveToXml(*m.paz, src.tr, 4, list, true);
    SaveToXml(*m.paz, src.tr, 77, list, true);  // no such row: nothing
    SetProcessSeparators('.', ',');
    std::ostringstream text;
    out.save(text);
    EXPECT_EQ(XmlLint(text.str()), "");
    EXPECT_NE(text.str().find("<PESO>9999999999999999.99</PESO>"), std::string::npos) << text.str();
    EXPECT_NE(text.str().find("<CHILDS relname=\"PAZ\">"), std::string::npos);

    pugi::xml_document in;
    ParseRecordXml(in, text.str());
    LoadFromXml(*m.paz, dst.tr, in.child("LIST"));

    const std::vector<std::string> pazCols{"NOME", "PESO", "NOTE", "NATO", "ORA", "ALTEZZA", "ATTIVO"};
    EXPECT_EQ(dst.Rows("PAZ", pazCols), src.Rows("PAZ", pazCols));
    EXPECT_EQ(dst.Rows("ESA", {"DESCR"}), src.Rows("ESA", {"DESCR"}));
    // Old IDs map to the new ones, children follow their new parent.
    const int64_t new3 = FindIdNewFromXMLRecord(*m.paz, in.child("LIST"), 3);
    EXPECT_EQ(new3, 101);
    EXPECT_EQ(FindIdNewFromXMLRecord(*m.paz, in.child("LIST"), 4), 102);
    EXPECT_EQ(FindIdNewFromXMLRecord(*m.paz, in.child("LIST"), 5), -1);
    EXPECT_EQ(korva::test::IsqlNumber(dst.path, "select count(*) from ESA where ID_PAZ = 101;"), 2);
    EXPECT_EQ(korva::test::IsqlNumber(dst.path, "select count(*) from PAZ where NOTE is null;"), 1);
    EXPECT_EQ(korva::test::IsqlNumber(dst.path, "select count(*) from PAZ where NOME = '';"), 1);
}

TEST(RecordXml, ImportByIdUpdatesOrInserts) {
    KORVA_REQUIRE_FIREBIRD();
    Model m;
    Db d("xml_ids", m.p);
    d.Sql("insert into PAZ (ID, NOME) values (7, 'stesso'); insert into PAZ (ID, NOME) values (6, 'vecchio');"
          "set generator GEN_PAZ to 7;");
    // PAZ has no owner and no unique index: only a row holding the record's
    // values is its copy, so a row of here is never overwritten.
    pugi::xml_document doc;
    ParseRecordXml(doc, "<L><RECORD tablename='paz' id='7'><FIELDS ID='7'><ID>7</ID><NOME>stesso</NOME></FIELDS></RECORD>"
                        "<RECORD tablename='PAZ' id='6'><FIELDS ID='6'><ID>6</ID><NOME>nuovo</NOME></FIELDS></RECORD>"
                        "<RECORD tablename='PAZ' id='0'><FIELDS ID='0'><ID>0</ID><NOME>secondo</NOME></FIELDS></RECORD>"
                        "<RECORD tablename='PAZ' id='55'><FIELDS><ID>55</ID><NOME>assente</NOME></FIELDS></RECORD></L>");
    LoadFromXml(*m.paz, d.tr, doc.child("L"));
    pugi::xml_node l = doc.child("L");
    EXPECT_EQ(FindIdNewFromXMLRecord(*m.paz, l, 7), 7);
    EXPECT_EQ(FindIdNewFromXMLRecord(*m.paz, l, 6), 8);
    EXPECT_EQ(FindIdNewFromXMLRecord(*m.paz, l, 0), 9);
    EXPECT_EQ(FindIdNewFromXMLRecord(*m.paz, l, 55), 10);  // no row 55: inserted, not lost
    EXPECT_EQ(d.Rows("PAZ", {"NOME"}), Hex("vecchio") + "|\n" + Hex("stesso") + "|\n" + Hex("nuovo") + "|\n" + Hex("secondo") +
                                           "|\n" + Hex("assente") + "|\n");

    // A caller's lookup chooses the row.
    pugi::xml_document again;
    ParseRecordXml(again, "<RECORD tablename='PAZ' id='1'><FIELDS><ID>1</ID><NOME>trovato</NOME></FIELDS></RECORD>");
    const int64_t used = LoadRecordFromXml(*m.paz, d.tr, again.child("RECORD"),
                                           [](const TwcTable&, pugi::xml_node f, TFbQuery& tmp) {
                                               EXPECT_EQ(std::string(f.child("NOME").text().as_string()), "trovato");
                                               tmp.SetSQL("select ID from PAZ where NOME = 'secondo'");
                                               tmp.Open();
                                               return tmp.AsInteger(0);
                                           });
    EXPECT_EQ(used, 9);
}

TEST(RecordXml, BadTreesFailCleanly) {
    KORVA_REQUIRE_FIREBIRD();
    Model m;
    Db d("xml_bad", m.p);
    const auto load = [&](const std::string& xml) {
        return ErrorMessage([&] {
            pugi::xml_document doc;
            ParseRecordXml(doc, xml);
            LoadRecordFromXml(*m.paz, d.tr, doc.first_child());
        });
    };
    EXPECT_EQ(load("<RECORD tablename='ESA'><FIELDS/></RECORD>"), "Tablename non corrispondente");
    EXPECT_EQ(load("<RECORDS tablename='PAZ'><FIELDS/></RECORDS>"), "Tablename non corrispondente");
    EXPECT_EQ(load("<RECORD tablename='PAZ'/>"), "Node fields non trovato");
    EXPECT_EQ(load("<RECORD tablename='PAZ'><FIELDS><NOME>x</NOME><NOTE>zz</NOTE></FIELDS></RECORD>"), "'$zz' is not a valid integer value");
    EXPECT_EQ(load("<RECORD tablename='PAZ'><FIELDS>"), "XML non valido: Start-end tags mismatch");
    // Nesting past the limit is refused before the stack is at risk; nothing stays.
    std::string deep;
    for (int i = 0; i <= kMaxRecordDepth + 1; ++i) deep += "<RECORD tablename='NODO'><FIELDS><NOME>n</NOME></FIELDS><CHILDS relname='PADRE'>";
    for (int i = 0; i <= kMaxRecordDepth + 1; ++i) deep += "</CHILDS></RECORD>";
    pugi::xml_document doc;
    ParseRecordXml(doc, deep);
    EXPECT_EQ(ErrorMessage([&] { LoadRecordFromXml(*m.nodo, d.tr, doc.first_child()); }),
              "Annidamento dei record oltre il limite di " + std::to_string(kMaxRecordDepth));
    EXPECT_EQ(korva::test::IsqlNumber(d.path, "select count(*) from NODO;"), 0);
    EXPECT_EQ(korva::test::IsqlNumber(d.path, "select count(*) from PAZ;"), 0);
    // A document type declaration is skipped: its entities expand to nothing.
    EXPECT_EQ(load("<!DOCTYPE r [<!ENTITY e 'x'>]><RECORD tablename='PAZ'><FIELDS><NOME>&e;</NOME></FIELDS></RECORD>"), "(no exception)");
    EXPECT_EQ(korva::test::IsqlNumber(d.path, "select count(*) from PAZ where NOME = '&e;';"), 1);
}

TEST(RecordXml, CyclicDataExportsEachRowOnce) {
    KORVA_REQUIRE_FIREBIRD();
    Model m;
    Db d("xml_cycle", m.p);
    d.Sql("insert into NODO (ID, NOME) values (1, 'a'); insert into NODO (ID, NOME, ID_PADRE) values (2, 'b', 1);"
          "update NODO set ID_PADRE = 2 where ID = 1;");
    pugi::xml_document doc;
    SaveToXml(*m.nodo, d.tr, 1, doc, true);
    std::ostringstream text;
    doc.save(text, "", pugi::format_raw);
    EXPECT_EQ(XmlLint(text.str()), "");
    EXPECT_EQ(text.str().find("<RECORD tablename=\"NODO\" id=\"1\">"), text.str().rfind("<RECORD tablename=\"NODO\" id=\"1\">"));
    EXPECT_NE(text.str().find("<RECORD tablename=\"NODO\" id=\"2\">"), std::string::npos) << text.str();
}

// ESA and the link table PAZMED both own PAZ's rows through a relation named
// PAZ: each CHILDS goes back to its own table.
TEST(RecordXml, ChildTablesSharingARelationName) {
    KORVA_REQUIRE_FIREBIRD();
    Model m;
    Db src("xml_samerel_src", m.p);
    Db dst("xml_samerel_dst", m.p);
    const char* meds = "insert into MED (ID, NOME) values (4, 'quattro'); insert into MED (ID, NOME) values (5, 'cinque');";
    src.Sql(std::string(meds) + "insert into PAZ (ID, NOME) values (1, 'a');"
                                "insert into ESA (ID, ID_PAZ, DESCR) values (10, 1, 'visita');"
                                "insert into PAZMED (ID, ID_PAZ, ID_MED) values (20, 1, 4);"
                                "insert into PAZMED (ID, ID_PAZ, ID_MED) values (21, 1, 5);");
    dst.Sql(std::string(meds) + "set generator GEN_PAZ to 100;");
    pugi::xml_document out;
    SaveToXml(*m.paz, src.tr, 1, out.append_child("LIST"), true);
    EXPECT_EQ(XmlLint(XmlText(out)), "");
    LoadFromXml(*m.paz, dst.tr, out.child("LIST"));
    EXPECT_EQ(dst.Rows("ESA", {"ID_PAZ", "DESCR"}), Hex("101") + "|" + Hex("visita") + "|\n");
    EXPECT_EQ(dst.Rows("PAZMED", {"ID_PAZ", "ID_MED"}), Hex("101") + "|" + Hex("4") + "|\n" + Hex("101") + "|" + Hex("5") + "|\n");
}

// Texts holding characters that XML 1.0 cannot carry (control characters, a
// CR that readers turn into LF, a text of blanks only that readers drop, bytes
// that are no UTF-8) still export as a document XML readers take, and come back.
TEST(RecordXml, EveryTextSurvivesAsWellFormedXml) {
    KORVA_REQUIRE_FIREBIRD();
    Model m;
    Db src("xml_ctl_src", m.p);
    Db dst("xml_ctl_dst", m.p);
    const std::vector<std::string> texts = {"a\x01" "b", std::string("nul\0in", 6), "x\r\ny", "\x1F", "   ", "tab\tand\nline",
                                            "plain <&>"};
    {
        TFbTransaction tr(&src.fb);
        TFbQuery q(&tr);
        q.SetSQL("insert into PAZ (ID, NOME) values (?, ?)");
        for (size_t i = 0; i < texts.size(); ++i) {
            q.SetParam(0, static_cast<int>(i + 1));
            q.SetParam(1, texts[i]);
            q.ExecSQL();
        }
        tr.Commit();
    }
    pugi::xml_document out;
    pugi::xml_node list = out.append_child("LIST");
    for (size_t i = 1; i <= texts.size(); ++i) SaveToXml(*m.paz, src.tr, static_cast<int64_t>(i), list, true);
    const std::string text = XmlText(out);
    EXPECT_EQ(XmlLint(text), "") << text;

    pugi::xml_document in;
    ParseRecordXml(in, text);
    LoadFromXml(*m.paz, dst.tr, in.child("LIST"));
    EXPECT_EQ(dst.Rows("PAZ", {"NOME"}), src.Rows("PAZ", {"NOME"}));
    EXPECT_EQ(korva::test::IsqlNumber(dst.path, "select count(*) from PAZ where NOME = 'plain <&>';"), 1);
}

// A failed import leaves the caller's document as it was: no "_ID_NEW_" of a
// row that was rolled back, the children's owner IDs as exported, and an
// "_ID_NEW_" of an earlier import kept.
TEST(RecordXml, FailedImportRestoresTheDocument) {
    KORVA_REQUIRE_FIREBIRD();
    Model m;
    Db d("xml_undo", m.p);
    d.Sql("set generator GEN_PAZ to 100;");
    const std::string xml =
        "<L><RECORD tablename='PAZ' id='3'><FIELDS ID='3'><ID>3</ID><NOME>a</NOME><_ID_NEW_>42</_ID_NEW_></FIELDS>"
        "<CHILDS relname='PAZ'><RECORD tablename='ESA' id='9'><FIELDS><ID>9</ID><ID_PAZ null='1'/></FIELDS></RECORD></CHILDS></RECORD>"
        "<RECORD tablename='PAZ' id='4'><FIELDS ID='4'><ID>4</ID><NOME>b</NOME></FIELDS></RECORD>"
        "<RECORD tablename='PAZ' id='5'><FIELDS ID='5'><ID>5</ID><NOME>c</NOME><NOTE>zz</NOTE></FIELDS></RECORD></L>";
    pugi::xml_document doc;
    ParseRecordXml(doc, xml);
    const auto text = [](const pugi::xml_document& x) {
        std::ostringstream os;
        x.save(os, "", pugi::format_raw);
        return os.str();
    };
    const std::string before = text(doc);
    EXPECT_EQ(ErrorMessage([&] { LoadFromXml(*m.paz, d.tr, doc.child("L")); }), "'$zz' is not a valid integer value");
    EXPECT_EQ(text(doc), before);
    EXPECT_EQ(FindIdNewFromXMLRecord(*m.paz, doc.child("L"), 3), 42);
    EXPECT_EQ(FindIdNewFromXMLRecord(*m.paz, doc.child("L"), 4), -1);
    EXPECT_EQ(korva::test::IsqlNumber(d.path, "select count(*) from PAZ;"), 0);

    // Inside the caller's transaction the same holds; the caller rolls back.
    d.tr.StartTransaction();
    EXPECT_NE(ErrorMessage([&] { LoadFromXml(*m.paz, d.tr, doc.child("L")); }), "(no exception)");
    d.tr.Rollback();
    EXPECT_EQ(text(doc), before);
}

// An import by ID updates the row of a copy of the source (when the file's
// values may win over the copy's); a row under that ID
// whose key fields (those of the table's unique indexes) differ is another
// record: it stays as it was and the record is stored under a new ID.
TEST(RecordXml, ImportNeverOverwritesAnotherRecord) {
    KORVA_REQUIRE_FIREBIRD();
    TwcProgram p;
    p.SetNome("K");
    TwcTable* cli = p.AddTable("CLI");
    cli->AddField("CODICE", tpString, 10, true);
    cli->AddField("NOME", tpString, 20, false);
    cli->AddIndiceOnField("CODICE", true, true);
    Db src("xml_key_src", p);
    src.Sql("insert into CLI (ID, CODICE, NOME) values (1, 'C1', 'Rossi');");
    pugi::xml_document doc;
    SaveToXml(*cli, src.tr, 1, doc.append_child("L"), false);

    Db copy("xml_key_copy", p);
    copy.Sql("insert into CLI (ID, CODICE, NOME) values (1, 'C1', 'Rossi prima'); set generator GEN_CLI to 1;");
    LoadFromXml(*cli, copy.tr, doc.child("L"), {}, {TXmlConflict::FileWins});
    EXPECT_EQ(copy.Rows("CLI", {"CODICE", "NOME"}), Hex("C1") + "|" + Hex("Rossi") + "|\n");
    EXPECT_EQ(FindIdNewFromXMLRecord(*cli, doc.child("L"), 1), 1);

    Db other("xml_key_other", p);
    other.Sql("insert into CLI (ID, CODICE, NOME) values (1, 'X9', 'Bianchi'); set generator GEN_CLI to 1;");
    LoadFromXml(*cli, other.tr, doc.child("L"));
    EXPECT_EQ(other.Rows("CLI", {"CODICE", "NOME"}), Hex("X9") + "|" + Hex("Bianchi") + "|\n" + Hex("C1") + "|" + Hex("Rossi") + "|\n");
    EXPECT_EQ(FindIdNewFromXMLRecord(*cli, doc.child("L"), 1), 2);
}

namespace {

// Studies owning series, as an archive holds them: SERIE with or without a
// unique index on its UID.
struct StudyModel {
    TwcProgram p;
    TwcTable *studio, *serie;
    explicit StudyModel(bool uniqueUid) {
        p.SetNome("S");
        studio = p.AddTable("STUDIO");
        studio->AddField("DESCR", tpString, 20, false);
        serie = p.AddTable("SERIE");
        serie->AddRelation("STUDIO", "STUDIO", reOwnerChild, true);
        serie->AddField("UID", tpString, 20, true);
        serie->AddField("DESCR", tpString, 20, false);
        if (uniqueUid) serie->AddIndiceOnField("UID", true, true);
    }
};

// Three series under two studies, with IDs that a fresh database's series
// generator hands out again.
const char* const kStudies = "insert into STUDIO (ID, DESCR) values (1, 'S1'); insert into STUDIO (ID, DESCR) values (2, 'S2');"
                             "insert into SERIE (ID, ID_STUDIO, UID, DESCR) values (5, 1, 'u5', 'a');"
                             "insert into SERIE (ID, ID_STUDIO, UID, DESCR) values (101, 1, 'u101', 'b');"
                             "insert into SERIE (ID, ID_STUDIO, UID, DESCR) values (102, 2, 'u102', 'c');";

// The series of a database as isql-fb reads them: study, UID and text of
// each, in UID order (bytewise: "u-" before "u1" before "u5").
std::string SeriesByIsql(const std::string& path) {
    std::istringstream is(korva::test::Isql(path, "set list on; select t.DESCR as STUDY, s.UID, s.DESCR from SERIE s "
                                                  "join STUDIO t on t.ID = s.ID_STUDIO order by s.UID;"));
    std::string out, name, value;
    while (is >> name >> value) out += name + "=" + value + " ";
    return out;
}

void ImportStudies(bool onServer) {
    for (const bool uniqueUid : {false, true}) {
        SCOPED_TRACE(uniqueUid ? "unique UID" : "no unique index");
        StudyModel m(uniqueUid);
        const std::string tag = std::string(onServer ? "srv" : "emb") + (uniqueUid ? "_u" : "");
        Db src("xml_studies_src_" + tag, m.p, onServer);
        src.Sql(kStudies);
        pugi::xml_document doc;
        pugi::xml_node list = doc.append_child("LIST");
        SaveToXml(*m.studio, src.tr, 1, list, true);
        SaveToXml(*m.studio, src.tr, 2, list, true);
        const std::string text = XmlText(doc);
        const std::string want = "STUDY=S1 UID=u101 DESCR=b STUDY=S2 UID=u102 DESCR=c STUDY=S1 UID=u5 DESCR=a ";

        // A fresh database whose series generator has moved on: the series
        // stored under new IDs never take the place of another of the file.
        Db fresh("xml_studies_fresh_" + tag, m.p, onServer);
        fresh.Sql("set generator GEN_SERIE to 100;");
        pugi::xml_document in;
        ParseRecordXml(in, text);
        EXPECT_EQ(ErrorMessage([&] { LoadFromXml(*m.studio, fresh.tr, in.child("LIST")); }), "(no exception)");
        EXPECT_EQ(SeriesByIsql(fresh.path), want);
        EXPECT_EQ(FindIdNewFromXMLRecord(*m.serie, in.child("LIST").child("RECORD").child("CHILDS"), 101), 102);

        // A database of another site whose study and series share IDs with the
        // file: its rows stay as they were, the file's come in beside them.
        Db local("xml_studies_local_" + tag, m.p, onServer);
        local.Sql("insert into STUDIO (ID, DESCR) values (1, 'mio'); insert into SERIE (ID, ID_STUDIO, UID, DESCR) "
                  "values (5, 1, 'u-mia', 'locale'); set generator GEN_STUDIO to 1; set generator GEN_SERIE to 5;");
        pugi::xml_document in2;
        ParseRecordXml(in2, text);
        EXPECT_EQ(ErrorMessage([&] { LoadFromXml(*m.studio, local.tr, in2.child("LIST")); }), "(no exception)");
        EXPECT_EQ(korva::test::IsqlNumber(local.path, "select count(*) from SERIE where ID = 5 and ID_STUDIO = 1 and "
                                                      "UID = 'u-mia' and DESCR = 'locale';"), 1);
        EXPECT_EQ(korva::test::IsqlNumber(local.path, "select count(*) from STUDIO where ID = 1 and DESCR = 'mio';"), 1);
        EXPECT_EQ(SeriesByIsql(local.path), "STUDY=mio UID=u-mia DESCR=locale " + want);
    }
}

} // namespace

TEST(RecordXml, ImportKeepsItsOwnRowsAndLocalOnes) {
    KORVA_REQUIRE_FIREBIRD();
    ImportStudies(false);
}

TEST(RecordXml, ImportKeepsItsOwnRowsAndLocalOnesOnServer) {
    KORVA_REQUIRE_FIREBIRD_SERVER();
    ImportStudies(true);
}

// Records of one file exported without depth: a reference to a record of the
// file goes to the row that record was stored under, not to the row of here
// that happens to have the exported ID.
TEST(RecordXml, ReferencesFollowTheirRecord) {
    KORVA_REQUIRE_FIREBIRD();
    Model m;
    Db src("xml_ref_src", m.p);
    Db dst("xml_ref_dst", m.p);
    src.Sql("insert into NODO (ID, NOME) values (1, 'radice'); insert into NODO (ID, NOME, ID_PADRE) values (2, 'figlio', 1);");
    dst.Sql("insert into NODO (ID, NOME) values (1, 'mio'); set generator GEN_NODO to 50;");
    pugi::xml_document doc;
    pugi::xml_node list = doc.append_child("L");
    SaveToXml(*m.nodo, src.tr, 1, list, false);
    SaveToXml(*m.nodo, src.tr, 2, list, false);
    LoadFromXml(*m.nodo, dst.tr, list);
    EXPECT_EQ(korva::test::IsqlNumber(dst.path, "select ID_PADRE from NODO where NOME = 'figlio';"), 51);
    EXPECT_EQ(korva::test::IsqlNumber(dst.path, "select count(*) from NODO where ID = 1 and NOME = 'mio' and ID_PADRE is null;"), 1);
}

// An owner-child chain as deep as the nesting cap allows exports, reads with
// xmllint (whose own cap is 256 element levels) and imports; one row deeper is
// refused with the cap's message and leaves the caller's node as it was.
TEST(RecordXml, DeepOwnerChildChains) {
    KORVA_REQUIRE_FIREBIRD();
    Model m;
    Db src("xml_deep_src", m.p);
    Db dst("xml_deep_dst", m.p);
    const auto chain = [&](int n) {
        std::string sql = "delete from NODO; insert into NODO (ID, NOME) values (1, 'n1');";
        for (int i = 2; i <= n; ++i)
            sql += "insert into NODO (ID, NOME, ID_PADRE) values (" + std::to_string(i) + ", 'n" + std::to_string(i) + "', " +
                   std::to_string(i - 1) + ");";
        src.Sql(sql);
    };
    const int deepest = kMaxRecordDepth + 1;  // the root and kMaxRecordDepth levels below it
    ASSERT_GT(deepest, 100);
    chain(deepest);
    pugi::xml_document doc;
    pugi::xml_node list = doc.append_child("L");
    SaveToXml(*m.nodo, src.tr, 1, list, true);
    const std::string text = XmlText(doc);
    EXPECT_EQ(XmlLint(text), "");
    pugi::xml_document in;
    ParseRecordXml(in, text);
    LoadFromXml(*m.nodo, dst.tr, in.child("L"));
    EXPECT_EQ(korva::test::IsqlNumber(dst.path, "select count(*) from NODO;"), deepest);
    EXPECT_EQ(dst.Rows("NODO", {"NOME"}), src.Rows("NODO", {"NOME"}));

    chain(deepest + 1);
    pugi::xml_document deeper;
    pugi::xml_node l2 = deeper.append_child("L");
    EXPECT_EQ(ErrorMessage([&] { SaveToXml(*m.nodo, src.tr, 1, l2, true); }),
              "Annidamento dei record oltre il limite di " + std::to_string(kMaxRecordDepth));
    EXPECT_FALSE(l2.first_child());
    EXPECT_FALSE(src.tr.InTransaction());
}

namespace {

// Patients, their studies and the studies' series as an archive holds them:
// the patient code and the study UID are keys, series have none.
// withNotes false: the model of a site that has not taken ANNO and NOTE yet.
struct ArchiveModel {
    TwcProgram p;
    TwcTable *paz, *studi, *serie;
    explicit ArchiveModel(bool withNotes = true) {
        p.SetNome("A");
        paz = p.AddTable("PAZIENTI");
        paz->AddField("CODICE", tpString, 16, true);
        paz->AddField("NOME", tpString, 40, false);
        if (withNotes) {
            paz->AddField("ANNO", tpInteger, 0, false);
            paz->AddField("NOTE", tpString, 80, false);
        }
        paz->AddIndiceOnField("CODICE", true, true);
        studi = p.AddTable("STUDI");
        studi->AddRelation("PAZIENTI", "PAZIENTI", reOwnerChild, true);
        studi->AddField("UID", tpString, 64, true);
        studi->AddField("DESCR", tpString, 40, false);
        studi->AddIndiceOnField("UID", true, true);
        serie = p.AddTable("SERIE");
        serie->AddRelation("STUDI", "STUDI", reOwnerChild, true);
        serie->AddField("MODALITA", tpString, 8, false);
    }
};

// Every patient, study and series of a database as isql-fb reads them, IDs
// included, so that an unchanged database reads the same.
std::string ArchiveByIsql(const std::string& path) {
    std::istringstream is(korva::test::Isql(
        path, "set list on; select p.ID as PID, p.CODICE, p.NOME, s.ID as SID, s.UID, s.DESCR, r.ID as RID, r.MODALITA "
              "from PAZIENTI p left join STUDI s on s.ID_PAZIENTI = p.ID left join SERIE r on r.ID_STUDI = s.ID "
              "order by p.ID, s.ID, r.ID;"));
    std::string out, name, value;
    while (is >> name >> value) out += name + "=" + value + " ";
    return out;
}

std::string ExportPatient(const ArchiveModel& m, Db& src, int64_t id) {
    pugi::xml_document doc;
    SaveToXml(*m.paz, src.tr, id, doc.append_child("LIST"), true);
    return XmlText(doc);
}

std::string Import(const ArchiveModel& m, Db& dst, const std::string& text) {
    pugi::xml_document doc;
    ParseRecordXml(doc, text);
    return ErrorMessage([&] { LoadFromXml(*m.paz, dst.tr, doc.child("LIST")); });
}

void ImportByKey(bool onServer) {
    ArchiveModel m;
    const std::string tag = onServer ? "srv" : "emb";
    Db src("xml_bykey_src_" + tag, m.p, onServer);
    src.Sql("insert into PAZIENTI (ID, CODICE, NOME) values (1, 'P1', 'Rossi');"
            "insert into STUDI (ID, ID_PAZIENTI, UID, DESCR) values (10, 1, 'U1', 'torace');"
            "insert into SERIE (ID, ID_STUDI, MODALITA) values (100, 10, 'CT');"
            "insert into SERIE (ID, ID_STUDI, MODALITA) values (101, 10, 'SR');");
    const std::string first = ExportPatient(m, src, 1);

    // This site holds the patient under ID 7 and another patient under ID 1.
    Db dst("xml_bykey_dst_" + tag, m.p, onServer);
    dst.Sql("insert into PAZIENTI (ID, CODICE, NOME) values (1, 'P9', 'Bianchi');"
            "insert into PAZIENTI (ID, CODICE, NOME) values (7, 'P1', 'Rossi');"
            "set generator GEN_PAZIENTI to 7; set generator GEN_STUDI to 20; set generator GEN_SERIE to 200;");
    EXPECT_EQ(Import(m, dst, first), "(no exception)");
    const std::string once = ArchiveByIsql(dst.path);
    EXPECT_EQ(once, "PID=1 CODICE=P9 NOME=Bianchi SID=<null> UID=<null> DESCR=<null> RID=<null> MODALITA=<null> "
                    "PID=7 CODICE=P1 NOME=Rossi SID=21 UID=U1 DESCR=torace RID=201 MODALITA=CT "
                    "PID=7 CODICE=P1 NOME=Rossi SID=21 UID=U1 DESCR=torace RID=202 MODALITA=SR ");

    // The same file again changes nothing.
    EXPECT_EQ(Import(m, dst, first), "(no exception)");
    EXPECT_EQ(ArchiveByIsql(dst.path), once);

    // An updated export of the patient adds only its new study.
    src.Sql("insert into STUDI (ID, ID_PAZIENTI, UID, DESCR) values (11, 1, 'U2', 'addome');"
            "insert into SERIE (ID, ID_STUDI, MODALITA) values (102, 11, 'MR');");
    EXPECT_EQ(Import(m, dst, ExportPatient(m, src, 1)), "(no exception)");
    EXPECT_EQ(ArchiveByIsql(dst.path), once + "PID=7 CODICE=P1 NOME=Rossi SID=22 UID=U2 DESCR=addome RID=203 MODALITA=MR ");
}

// Two sites hold one study under one ID, each with series of its own that
// share IDs: an import adds the file's series beside the site's own.
void ImportSharedStudy(bool onServer) {
    StudyModel m(false);
    const std::string tag = onServer ? "srv" : "emb";
    Db src("xml_shared_src_" + tag, m.p, onServer);
    src.Sql("insert into STUDIO (ID, DESCR) values (1, 'S1');"
            "insert into SERIE (ID, ID_STUDIO, UID, DESCR) values (5, 1, 'u5', 'CT');"
            "insert into SERIE (ID, ID_STUDIO, UID, DESCR) values (7, 1, 'u7', 'CT2');");
    pugi::xml_document doc;
    SaveToXml(*m.studio, src.tr, 1, doc.append_child("LIST"), true);
    const std::string text = XmlText(doc);
    Db local("xml_shared_local_" + tag, m.p, onServer);
    local.Sql("insert into STUDIO (ID, DESCR) values (1, 'S1');"
              "insert into SERIE (ID, ID_STUDIO, UID, DESCR) values (5, 1, 'u-l5', 'SR');"
              "insert into SERIE (ID, ID_STUDIO, UID, DESCR) values (6, 1, 'u-l6', 'MR');"
              "set generator GEN_STUDIO to 1; set generator GEN_SERIE to 6;");
    const std::string want = "STUDY=S1 UID=u-l5 DESCR=SR STUDY=S1 UID=u-l6 DESCR=MR STUDY=S1 UID=u5 DESCR=CT STUDY=S1 UID=u7 DESCR=CT2 ";
    for (int round = 0; round < 2; ++round) {  // the second import finds the series it stored
        pugi::xml_document in;
        ParseRecordXml(in, text);
        EXPECT_EQ(ErrorMessage([&] { LoadFromXml(*m.studio, local.tr, in.child("LIST")); }), "(no exception)");
        EXPECT_EQ(SeriesByIsql(local.path), want) << "round " << round;
        EXPECT_EQ(korva::test::IsqlNumber(local.path, "select count(*) from SERIE where ID = 5 and UID = 'u-l5' and DESCR = 'SR';"), 1);
        EXPECT_EQ(korva::test::IsqlNumber(local.path, "select count(*) from STUDIO;"), 1);
    }
}

// A patient linked to a doctor the file does not hold: the link goes to this
// site's copy of that doctor (found by the key the file carries, or by the
// caller), never to whatever doctor has the exported ID here; with no copy
// the import is refused and writes nothing.
void ImportForeignReference(bool onServer) {
    Model m;
    const std::string tag = onServer ? "srv" : "emb";
    Db src("xml_ref_out_src_" + tag, m.p, onServer);
    src.Sql("insert into MED (ID, NOME) values (5, 'Dr Verdi'); insert into PAZ (ID, NOME) values (1, 'Rossi');"
            "insert into PAZMED (ID, ID_PAZ, ID_MED) values (20, 1, 5);");
    pugi::xml_document out;
    SaveToXml(*m.paz, src.tr, 1, out.append_child("LIST"), true);
    const std::string text = XmlText(out);
    EXPECT_EQ(XmlLint(text), "");
    // The same file as one written before relations carried their keys.
    const std::string old = WithoutCarriedKeys(text);
    EXPECT_NE(old, text);

    const auto import = [&](Db& dst, const std::string& xml, const TCbk_FindRecord& find = {}) {
        pugi::xml_document doc;
        ParseRecordXml(doc, xml);
        return ErrorMessage([&] { LoadFromXml(*m.paz, dst.tr, doc.child("LIST"), find); });
    };
    const std::string refused =
        "Tabella PAZMED, relazione MED: il record 5 a cui punta non è nel file né si trova in questo archivio; importazione annullata";
    const char* linked = "select m.NOME from PAZMED l join MED m on m.ID = l.ID_MED join PAZ p on p.ID = l.ID_PAZ where p.NOME = 'Rossi';";

    Db other("xml_ref_out_other_" + tag, m.p, onServer);
    other.Sql("insert into MED (ID, NOME) values (5, 'Dr Neri'); insert into MED (ID, NOME) values (8, 'Dr Verdi');");
    EXPECT_EQ(import(other, text), "(no exception)");
    EXPECT_EQ(korva::test::Isql(other.path, std::string("set list on; ") + linked).find("Dr Verdi") != std::string::npos, true);
    EXPECT_EQ(korva::test::IsqlNumber(other.path, "select count(*) from PAZMED where ID_MED = 5;"), 0);

    Db neri("xml_ref_out_neri_" + tag, m.p, onServer);
    neri.Sql("insert into MED (ID, NOME) values (5, 'Dr Neri');");
    Db none("xml_ref_out_none_" + tag, m.p, onServer);
    // Without the carried key the file does not tell which doctor it is.
    const std::string untold =
        "Tabella PAZMED, relazione MED: il record 5 a cui punta non è nel file e il file non dice quale record sia; importazione annullata";
    for (Db* dst : {&neri, &none}) {
        EXPECT_EQ(import(*dst, text), refused);
        EXPECT_EQ(import(*dst, old), untold);
        EXPECT_EQ(korva::test::IsqlNumber(dst->path, "select count(*) from PAZ;"), 0);
        EXPECT_EQ(korva::test::IsqlNumber(dst->path, "select count(*) from PAZMED;"), 0);
    }
    // A file without the carried key: the caller's lookup is asked for the doctor.
    const auto byCaller = [](const TwcTable& tb, pugi::xml_node fields, TFbQuery& tmp) -> int64_t {
        if (tb.Nome() != "MED") return 0;
        EXPECT_EQ(std::string(fields.child("ID").text().as_string()), "5");
        tmp.SetSQL("select ID from MED where NOME = 'Dr Neri'");
        tmp.Open();
        return tmp.AsInteger(0);
    };
    EXPECT_EQ(import(neri, old, byCaller), "(no exception)");
    EXPECT_EQ(korva::test::Isql(neri.path, std::string("set list on; ") + linked).find("Dr Neri") != std::string::npos, true);
}

// Decimal texts typed with either separator reach the database only as what
// they read: a value below 1 is never taken for a grouped integer.
void DecimalTexts(bool onServer) {
    Model m;
    Db d(std::string("dec_texts_") + (onServer ? "srv" : "emb"), m.p, onServer);
    TwcType& peso = m.paz->FindField("PESO")->wcType();
    struct Case {
        char sep;
        const char* text;
        std::string want;  // the stored value, or the message
    } cases[] = {
        {',', "0.125", "Numero \"0.125\" non valido per 2 decimali"},
        {'.', "-0,001", "Numero \"-0,001\" non valido per 2 decimali"},
        {',', "0,005", "0.00"},
        {'.', "0.125", "0.12"},
        {',', "1.234,5", "1234.50"},
    };
    int64_t id = 0;
    for (const Case& c : cases) {
        peso.SetDecimalSep(c.sep);
        d.tr.StartTransaction();
        TwcQuery q(&d.tr);
        const std::string error = ErrorMessage([&] {
            id = PrepareSaveDB(*m.paz, q, {"NOME", "PESO"}, 0);
            SetParamsFromTexts(*m.paz, q, {{"NOME", c.text}, {"PESO", c.text}});
            ExecSaveDB(*m.paz, q);
        });
        q.Close();
        d.tr.Commit();
        if (error != "(no exception)") {
            EXPECT_EQ(error, c.want) << c.text;
            continue;
        }
        std::istringstream is(korva::test::Isql(d.path, "set list on; select PESO from PAZ where ID = " + std::to_string(id) + ";"));
        std::string name, value;
        is >> name >> value;
        EXPECT_EQ(value, c.want) << c.sep << " " << c.text;
    }
    EXPECT_EQ(korva::test::IsqlNumber(d.path, "select count(*) from PAZ;"), 3);
}

} // namespace

TEST(RecordXml, ImportFindsCopiesByKey) {
    KORVA_REQUIRE_FIREBIRD();
    ImportByKey(false);
}

TEST(RecordXml, ImportFindsCopiesByKeyOnServer) {
    KORVA_REQUIRE_FIREBIRD_SERVER();
    ImportByKey(true);
}

TEST(RecordXml, ImportKeepsASiteSeriesInASharedStudy) {
    KORVA_REQUIRE_FIREBIRD();
    ImportSharedStudy(false);
}

TEST(RecordXml, ImportKeepsASiteSeriesInASharedStudyOnServer) {
    KORVA_REQUIRE_FIREBIRD_SERVER();
    ImportSharedStudy(true);
}

TEST(RecordXml, RelatedRecordOutsideTheFile) {
    KORVA_REQUIRE_FIREBIRD();
    ImportForeignReference(false);
}

TEST(RecordXml, RelatedRecordOutsideTheFileOnServer) {
    KORVA_REQUIRE_FIREBIRD_SERVER();
    ImportForeignReference(true);
}

TEST(RecordExchange, DecimalTextsBelowOne) {
    KORVA_REQUIRE_FIREBIRD();
    DecimalTexts(false);
}

TEST(RecordExchange, DecimalTextsBelowOneOnServer) {
    KORVA_REQUIRE_FIREBIRD_SERVER();
    DecimalTexts(true);
}

namespace {

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream is(text);
    for (std::string line; std::getline(is, line);) out.push_back(line);
    return out;
}

// A centre holds patient P1 with its own note; sites send P1 again. A row
// found by its key whose values differ is never changed silently: the
// import is refused naming each value and writes nothing (also inside the
// caller's transaction), unless the file's values are asked to win; either
// way the account names what happened to each row.
void KeyConflicts(bool onServer) {
    ArchiveModel m;
    const std::string tag = onServer ? "srv" : "emb";
    Db centre("xml_conflict_centre_" + tag, m.p, onServer);
    centre.Sql("insert into PAZIENTI (ID, CODICE, NOME, ANNO, NOTE) values (7, 'P1', 'Rossi Anna', 1950, 'allergia al mezzo di contrasto');"
               "insert into STUDI (ID, ID_PAZIENTI, UID, DESCR) values (70, 7, 'U1', 'torace');"
               "insert into SERIE (ID, ID_STUDI, MODALITA) values (700, 70, 'CT');"
               "set generator GEN_PAZIENTI to 7; set generator GEN_STUDI to 70; set generator GEN_SERIE to 700;");
    const std::string before = ArchiveByIsql(centre.path);
    const char* note = "select count(*) from PAZIENTI where NOTE = 'allergia al mezzo di contrasto';";

    // The site re-sends the patient without the note; another site has
    // another patient under the same code, with a study of her own.
    Db resend("xml_conflict_resend_" + tag, m.p, onServer);
    resend.Sql("insert into PAZIENTI (ID, CODICE, NOME, ANNO) values (1, 'P1', 'Rossi Anna', 1950);"
               "insert into STUDI (ID, ID_PAZIENTI, UID, DESCR) values (10, 1, 'U1', 'torace');"
               "insert into SERIE (ID, ID_STUDI, MODALITA) values (100, 10, 'CT');");
    Db other("xml_conflict_other_" + tag, m.p, onServer);
    other.Sql("insert into PAZIENTI (ID, CODICE, NOME, ANNO) values (1, 'P1', 'Rossi Maria', 1988);"
              "insert into STUDI (ID, ID_PAZIENTI, UID, DESCR) values (10, 1, 'U9', 'mano');");
    const std::string head = "Importazione annullata, nulla è stato scritto: ";
    const std::string tail = " valori del file differiscono da quelli dei record di questo archivio trovati per chiave";
    const std::string line = "Tabella PAZIENTI, chiave CODICE='P1', campo ";
    struct Case {
        Db* src;
        std::vector<std::string> want;
    } cases[] = {
        {&resend, {head + "1 valore del file differisce da quello del record di questo archivio trovato per chiave", line + "NOTE: qui 'allergia al mezzo di contrasto', nel file NULL"}},
        {&other,
         {head + "3" + tail, line + "NOME: qui 'Rossi Anna', nel file 'Rossi Maria'", line + "ANNO: qui '1950', nel file '1988'",
          line + "NOTE: qui 'allergia al mezzo di contrasto', nel file NULL"}},
    };
    for (const Case& c : cases) {
        const std::string text = ExportPatient(m, *c.src, 1);
        EXPECT_EQ(Lines(Import(m, centre, text)), c.want);
        EXPECT_EQ(ArchiveByIsql(centre.path), before);
        // In the caller's transaction, which the caller then commits.
        centre.tr.StartTransaction();
        pugi::xml_document doc;
        ParseRecordXml(doc, text);
        EXPECT_EQ(Lines(ErrorMessage([&] { LoadFromXml(*m.paz, centre.tr, doc.child("LIST")); })), c.want);
        centre.tr.Commit();
        EXPECT_EQ(ArchiveByIsql(centre.path), before);
    }
    EXPECT_EQ(korva::test::IsqlNumber(centre.path, note), 1);

    // The file's values win when asked: the note goes, and the account says so.
    pugi::xml_document doc;
    ParseRecordXml(doc, ExportPatient(m, resend, 1));
    TXmlImportReport report;
    LoadFromXml(*m.paz, centre.tr, doc.child("LIST"), {}, {TXmlConflict::FileWins, &report});
    EXPECT_EQ(report.Lines(), (std::vector<std::string>{
                                  "Totale tabella PAZIENTI: aggiornati 1", "Totale tabella STUDI: invariati 1",
                                  "Totale tabella SERIE: invariati 1",
                                  "Aggiornato: tabella PAZIENTI, ID 7: NOTE 'allergia al mezzo di contrasto' -> NULL",
                                  "Invariato: tabella STUDI, ID 70", "Invariato: tabella SERIE, ID 700"}));
    EXPECT_EQ(korva::test::IsqlNumber(centre.path, note), 0);
    EXPECT_EQ(korva::test::IsqlNumber(centre.path, "select count(*) from PAZIENTI where ID = 7 and NOTE is null and NOME = 'Rossi Anna';"), 1);

    // One import that inserts, updates and leaves rows: a corrected name, the
    // study here, a new study with a series.
    // (The refused imports drew study IDs from the generator.)
    centre.Sql("set generator GEN_STUDI to 70;");
    resend.Sql("update PAZIENTI set NOME = 'Rossi-Bruni' where ID = 1;"
               "insert into STUDI (ID, ID_PAZIENTI, UID, DESCR) values (11, 1, 'U2', 'addome');"
               "insert into SERIE (ID, ID_STUDI, MODALITA) values (101, 11, 'MR');");
    const TXmlImportReport account = [&] {
        pugi::xml_document d;
        ParseRecordXml(d, ExportPatient(m, resend, 1));
        return LoadFromXml(*m.paz, centre.tr, d.child("LIST"), {}, {TXmlConflict::FileWins});
    }();
    EXPECT_EQ(account.Lines(), (std::vector<std::string>{
                                   "Totale tabella PAZIENTI: aggiornati 1", "Totale tabella STUDI: inseriti 1, invariati 1",
                                   "Totale tabella SERIE: inseriti 1, invariati 1",
                                   "Aggiornato: tabella PAZIENTI, ID 7: NOME 'Rossi Anna' -> 'Rossi-Bruni'",
                                   "Invariato: tabella STUDI, ID 70", "Invariato: tabella SERIE, ID 700", "Inserito: tabella STUDI, ID 71",
                                   "Inserito: tabella SERIE, ID 701"}));
    EXPECT_EQ(ArchiveByIsql(centre.path),
              "PID=7 CODICE=P1 NOME=Rossi-Bruni SID=70 UID=U1 DESCR=torace RID=700 MODALITA=CT "
              "PID=7 CODICE=P1 NOME=Rossi-Bruni SID=71 UID=U2 DESCR=addome RID=701 MODALITA=MR ");
}

// Doctors with no unique key, linked to a patient: the export carries their
// values, and an import links the one doctor here holding them, whatever its
// ID; none or several are refused saying which, as is a file that carries
// nothing for them. A refused import writes nothing.
void KeylessDoctors(bool onServer) {
    struct {
        TwcProgram p;
        TwcTable* paz = nullptr;
    } m;
    m.p.SetNome("D");
    m.paz = m.p.AddTable("PAZ");
    m.paz->AddField("NOME", tpString, 40, true);
    m.p.AddTable("MED")->AddField("NOME", tpString, 20, false);
    m.p.AddTableMultiRel("PAZMED", "PAZ", "MED");
    const std::string tag = onServer ? "srv" : "emb";
    Db src("xml_keyless_src_" + tag, m.p, onServer);
    src.Sql("insert into MED (ID, NOME) values (1, 'Bianchi'); insert into MED (ID, NOME) values (2, 'Verdi');"
            "insert into PAZ (ID, NOME) values (1, 'Rossi');"
            "insert into PAZMED (ID, ID_PAZ, ID_MED) values (20, 1, 1); insert into PAZMED (ID, ID_PAZ, ID_MED) values (21, 1, 2);");
    pugi::xml_document out;
    SaveToXml(*m.paz, src.tr, 1, out.append_child("LIST"), true);
    const std::string text = XmlText(out);
    const std::string untoldFile = WithoutCarriedKeys(text);

    const std::string prefix = "Tabella PAZMED, relazione MED: il record ";
    struct Case {
        const char* doctors;
        const std::string* file;
        std::string want;  // the message, or the doctors linked in link order
    } cases[] = {
        {"insert into MED (ID, NOME) values (1, 'Bianchi'); insert into MED (ID, NOME) values (2, 'Verdi');", &text, "Bianchi Verdi"},
        {"insert into MED (ID, NOME) values (1, 'Verdi'); insert into MED (ID, NOME) values (8, 'Bianchi');", &text, "Bianchi Verdi"},
        {"insert into MED (ID, NOME) values (1, 'Bianchi');", &text,
         prefix + "2 a cui punta non è nel file e nessun record di MED in questo archivio ha i suoi valori; importazione annullata"},
        {"insert into MED (ID, NOME) values (1, 'Bianchi'); insert into MED (ID, NOME) values (2, 'Verdi');"
         "insert into MED (ID, NOME) values (3, 'Verdi');",
         &text, prefix + "2 a cui punta non è nel file e 2 record di MED in questo archivio hanno i suoi valori; importazione annullata"},
        {"insert into MED (ID, NOME) values (1, 'Bianchi'); insert into MED (ID, NOME) values (2, 'Verdi');", &untoldFile,
         prefix + "1 a cui punta non è nel file e il file non dice quale record sia; importazione annullata"},
    };
    int n = 0;
    for (const Case& c : cases) {
        Db dst("xml_keyless_dst_" + tag + std::to_string(++n), m.p, onServer);
        dst.Sql(c.doctors);
        pugi::xml_document doc;
        ParseRecordXml(doc, *c.file);
        const std::string error = ErrorMessage([&] { LoadFromXml(*m.paz, dst.tr, doc.child("LIST")); });
        if (error != "(no exception)") {
            EXPECT_EQ(error, c.want) << n;
            EXPECT_EQ(korva::test::IsqlNumber(dst.path, "select count(*) from PAZ;"), 0);
            EXPECT_EQ(korva::test::IsqlNumber(dst.path, "select count(*) from PAZMED;"), 0);
            continue;
        }
        // The same file again finds the patient and both links.
        pugi::xml_document again;
        ParseRecordXml(again, *c.file);
        EXPECT_EQ(ErrorMessage([&] { LoadFromXml(*m.paz, dst.tr, again.child("LIST")); }), "(no exception)");
        std::istringstream is(korva::test::Isql(dst.path, "set list on; select m.NOME from PAZMED l join MED m on m.ID = l.ID_MED order by l.ID;"));
        std::string name, value, got;
        while (is >> name >> value) got += (got.empty() ? "" : " ") + value;
        EXPECT_EQ(got, c.want) << n;
        EXPECT_EQ(korva::test::IsqlNumber(dst.path, "select count(*) from PAZ;"), 1);
    }
}

} // namespace

TEST(RecordXml, KeyMatchWithOtherValues) {
    KORVA_REQUIRE_FIREBIRD();
    KeyConflicts(false);
}

TEST(RecordXml, KeyMatchWithOtherValuesOnServer) {
    KORVA_REQUIRE_FIREBIRD_SERVER();
    KeyConflicts(true);
}

TEST(RecordXml, KeylessRelatedRecordFoundByItsValues) {
    KORVA_REQUIRE_FIREBIRD();
    KeylessDoctors(false);
}

TEST(RecordXml, KeylessRelatedRecordFoundByItsValuesOnServer) {
    KORVA_REQUIRE_FIREBIRD_SERVER();
    KeylessDoctors(true);
}

// Records of one file in any order: a relation to a record later in the file
// goes to the row that record is stored under; records naming each other
// through a relation that may be NULL are both stored, then linked; a cycle
// through NOT NULL relations is refused, writing nothing.
namespace {
void RecordsLaterInTheFile(bool onServer) {
    Model m;
    TwcTable* anello = m.p.AddTable("ANELLO");
    anello->AddField("NOME", tpString, 20, false);
    anello->AddRelation("PREC", "ANELLO", reSemplice, true);
    const std::string tag = onServer ? "srv" : "emb";
    Db src("xml_later_src_" + tag, m.p, onServer);
    Db dst("xml_later_dst_" + tag, m.p, onServer);
    src.Sql("insert into NODO (ID, NOME) values (1, 'radice'); insert into NODO (ID, NOME, ID_PADRE) values (2, 'figlio', 1);"
            "insert into NODO (ID, NOME) values (3, 'a'); insert into NODO (ID, NOME, ID_PADRE) values (4, 'b', 3);"
            "update NODO set ID_PADRE = 4 where ID = 3;");
    dst.Sql("insert into NODO (ID, NOME) values (1, 'mio'); set generator GEN_NODO to 50;");
    pugi::xml_document doc;
    pugi::xml_node list = doc.append_child("L");
    for (int id : {2, 1, 3, 4}) SaveToXml(*m.nodo, src.tr, id, list, false);
    const std::string sent = XmlText(doc);
    EXPECT_EQ(ErrorMessage([&] { LoadFromXml(*m.nodo, dst.tr, list); }), "(no exception)");
    const auto parentOf = [&](const std::string& child, const std::string& parent) {
        return korva::test::IsqlNumber(dst.path, "select count(*) from NODO f join NODO p on p.ID = f.ID_PADRE where f.NOME = '" + child +
                                                     "' and p.NOME = '" + parent + "';");
    };
    EXPECT_EQ(parentOf("figlio", "radice"), 1);
    EXPECT_EQ(parentOf("a", "b"), 1);
    EXPECT_EQ(parentOf("b", "a"), 1);
    EXPECT_EQ(korva::test::IsqlNumber(dst.path, "select count(*) from NODO where ID = 1 and NOME = 'mio' and ID_PADRE is null;"), 1);
    EXPECT_EQ(korva::test::IsqlNumber(dst.path, "select count(*) from NODO;"), 5);

    // The same file again finds every row it stored: the root, whose ID here
    // holds another row, and the two records that name each other.
    const std::string once = dst.Rows("NODO", {"ID", "NOME", "ID_PADRE"});
    pugi::xml_document again;
    ParseRecordXml(again, sent);
    TXmlImportReport report;
    EXPECT_EQ(ErrorMessage([&] { report = LoadFromXml(*m.nodo, dst.tr, again.child("L")); }), "(no exception)");
    EXPECT_EQ(dst.Rows("NODO", {"ID", "NOME", "ID_PADRE"}), once);
    EXPECT_EQ(report.rows.size(), 4u);
    const std::vector<std::string> lines = report.Lines();
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines.front(), "Totale tabella NODO: invariati 4");
    for (size_t i = 1; i < lines.size(); ++i) EXPECT_EQ(lines[i].rfind("Invariato: tabella NODO, ID ", 0), 0u) << lines[i];
    // A row of here holding the values of one of them but naming another
    // parent is no copy of it, and stays as it was.
    dst.Sql("insert into NODO (ID, NOME, ID_PADRE) values (5, 'b', 1);");
    const std::string withLocal = dst.Rows("NODO", {"ID", "NOME", "ID_PADRE"});
    pugi::xml_document third;
    ParseRecordXml(third, sent);
    EXPECT_EQ(ErrorMessage([&] { LoadFromXml(*m.nodo, dst.tr, third.child("L")); }), "(no exception)");
    EXPECT_EQ(dst.Rows("NODO", {"ID", "NOME", "ID_PADRE"}), withLocal);

    pugi::xml_document ring;
    ParseRecordXml(ring, "<L><RECORD tablename='ANELLO' id='1'><FIELDS><ID>1</ID><NOME>x</NOME><ID_PREC>2</ID_PREC></FIELDS></RECORD>"
                         "<RECORD tablename='ANELLO' id='2'><FIELDS><ID>2</ID><NOME>y</NOME><ID_PREC>1</ID_PREC></FIELDS></RECORD></L>");
    EXPECT_EQ(ErrorMessage([&] { LoadFromXml(*anello, dst.tr, ring.child("L")); }),
              "Tabella ANELLO, relazione PREC: i record del file si richiamano in un ciclo di relazioni obbligatorie; importazione annullata");
    EXPECT_EQ(korva::test::IsqlNumber(dst.path, "select count(*) from ANELLO;"), 0);
}
} // namespace

TEST(RecordXml, RelationsToRecordsLaterInTheFile) {
    KORVA_REQUIRE_FIREBIRD();
    RecordsLaterInTheFile(false);
}

TEST(RecordXml, RelationsToRecordsLaterInTheFileOnServer) {
    KORVA_REQUIRE_FIREBIRD_SERVER();
    RecordsLaterInTheFile(true);
}

// A centre filled by the delimited import and then sent a new patient as XML:
// the generator follows the imported rows, so the record is stored. Where
// rows came in with their IDs by other means, leaving the generator behind,
// the insert names the generator and the repair, and writes nothing.
namespace {
void XmlAfterDelimited(bool onServer) {
    Model m;
    Db centre(std::string("xml_after_delimited_") + (onServer ? "srv" : "emb"), m.p, onServer);
    const auto& env = korva::test::EmbeddedFirebird();
    std::string host, user = env.user, password = env.password;
    if (onServer) {
        const auto& s = korva::test::ServerFirebird();
        host = s.host, user = s.user, password = s.password;
    }
    const std::string file = (env.dir / "paz_delimited.txt").string();
    std::ofstream(file, std::ios::binary) << "ID;NOME\r\n1;Rossi\r\n250;Bianchi\r\n";
    {
        TDBDati dati;
        dati.Connect(host, centre.path, user, password, "");
        dati.ImportTable(file, "PAZ", 0, ';', '\\');
        dati.Disconnect();
    }
    const auto import = [&](const std::string& xml) {
        pugi::xml_document doc;
        ParseRecordXml(doc, xml);
        return ErrorMessage([&] { LoadFromXml(*m.paz, centre.tr, doc.child("L")); });
    };
    EXPECT_EQ(import("<L><RECORD tablename='PAZ' id='9'><FIELDS><ID>9</ID><NOME>Verdi</NOME></FIELDS></RECORD></L>"), "(no exception)");
    EXPECT_EQ(korva::test::IsqlNumber(centre.path, "select ID from PAZ where NOME = 'Verdi';"), 251);

    centre.Sql("insert into PAZ (ID, NOME) values (252, 'Neri');");
    EXPECT_EQ(import("<L><RECORD tablename='PAZ' id='10'><FIELDS><ID>10</ID><NOME>Blu</NOME></FIELDS></RECORD></L>"),
              "Tabella PAZ: il generatore GEN_PAZ è indietro rispetto ai dati (l'ID 252 che ha dato esiste già); riallinearlo al massimo "
              "ID della tabella (UpdateGeneratori) e ripetere");
    EXPECT_EQ(korva::test::IsqlNumber(centre.path, "select count(*) from PAZ;"), 4);
}
} // namespace

TEST(RecordXml, ImportAfterADelimitedImport) {
    KORVA_REQUIRE_FIREBIRD();
    XmlAfterDelimited(false);
}

TEST(RecordXml, ImportAfterADelimitedImportOnServer) {
    KORVA_REQUIRE_FIREBIRD_SERVER();
    XmlAfterDelimited(true);
}

// A centre receiving sites' files: what ends an import with an error leaves
// nothing of the file, also in the caller's transaction; a column a site on an
// older model does not send is left as stored; a caller's lookup decides only
// what it answers; "keep what is here" takes what is new and names what it
// left; a relation's values name the related record by its key.
namespace {

struct Imported {
    std::string error;
    TXmlImportReport report;
};

Imported ImportWith(const TwcTable& table, TFbTransaction& tr, const std::string& text, TXmlConflict policy = TXmlConflict::Refuse,
                    const TCbk_FindRecord& find = {}) {
    pugi::xml_document doc;
    ParseRecordXml(doc, text);
    Imported out;
    out.error = ErrorMessage([&] { out.report = LoadFromXml(table, tr, doc.first_child(), find, {policy}); });
    return out;
}

// Three new patients, the third of which the centre cannot store.
void FailureInsideTheCallersTransaction(bool onServer) {
    ArchiveModel m;
    const std::string tag = onServer ? "srv" : "emb";
    const auto patient = [](int id, const std::string& code, const std::string& name) {
        return "<RECORD tablename='PAZIENTI' id='" + std::to_string(id) + "'><FIELDS><ID>" + std::to_string(id) + "</ID><CODICE>" + code +
               "</CODICE><NOME>" + name + "</NOME></FIELDS></RECORD>";
    };
    const std::string twoGood = patient(1, "S1", "Rossi") + patient(2, "S2", "Bianchi");
    struct Case {
        const char* what;
        const char* centre;  // the centre's rows before
        std::string file;
        const char* error;   // the start of the refusal
    } cases[] = {
        {"a value the column refuses", "", "<L>" + twoGood + patient(3, "S3", std::string(60, 'x')) + "</L>",
         "Tabella PAZIENTI, record 3 del file: importazione annullata, nulla è stato scritto; il database rifiuta il record: "},
        {"a lagging generator", "insert into PAZIENTI (ID, CODICE) values (103, 'QX'); set generator GEN_PAZIENTI to 100;",
         "<L>" + twoGood + patient(3, "S3", "Verdi") + "</L>", "Tabella PAZIENTI: il generatore GEN_PAZIENTI è indietro"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Db centre("xml_caller_tr_" + tag + std::to_string(++n), m.p, onServer);
        if (*c.centre) centre.Sql(c.centre);
        const long long before = korva::test::IsqlNumber(centre.path, "select count(*) from PAZIENTI;");
        centre.tr.StartTransaction();
        {
            TFbQuery own(&centre.tr);
            own.SetSQL("insert into PAZIENTI (ID, CODICE, NOME) values (50, 'MIO', 'del chiamante')");
            own.ExecSQL();
        }
        const Imported r = ImportWith(*m.paz, centre.tr, c.file);
        EXPECT_NE(r.error, "(no exception)");
        EXPECT_EQ(r.error.rfind(c.error, 0), 0u) << r.error;
        ASSERT_TRUE(centre.tr.InTransaction());
        // The transaction goes on: a later import in it is kept with it.
        EXPECT_EQ(ImportWith(*m.paz, centre.tr, "<L>" + patient(9, "S9", "Neri") + "</L>").error, "(no exception)");
        centre.tr.Commit();
        EXPECT_EQ(korva::test::IsqlNumber(centre.path, "select count(*) from PAZIENTI where CODICE in ('S1', 'S2', 'S3');"), 0);
        EXPECT_EQ(korva::test::IsqlNumber(centre.path, "select count(*) from PAZIENTI where ID = 50 and CODICE = 'MIO';"), 1);
        EXPECT_EQ(korva::test::IsqlNumber(centre.path, "select count(*) from PAZIENTI where CODICE = 'S9';"), 1);
        EXPECT_EQ(korva::test::IsqlNumber(centre.path, "select count(*) from PAZIENTI;"), before + 2);
    }
}

// A site on an older model (no ANNO, no NOTE) sends its patient again, with a
// series the centre numbered in a column of its own: whatever the policy,
// what the file does not carry stays, is named nowhere, and the series is
// found again rather than stored twice.
void ColumnsTheFileDoesNotCarry(bool onServer) {
    ArchiveModel centreModel, older(false);
    centreModel.serie->AddField("NUMERO", tpInteger, 0, false);
    const std::string tag = onServer ? "srv" : "emb";
    Db site("xml_older_site_" + tag, older.p, onServer);
    site.Sql("insert into PAZIENTI (ID, CODICE, NOME) values (1, 'P1', 'Rossi Anna');"
             "insert into STUDI (ID, ID_PAZIENTI, UID, DESCR) values (10, 1, 'U1', 'torace');"
             "insert into SERIE (ID, ID_STUDI, MODALITA) values (100, 10, 'CT');");
    const std::string text = ExportPatient(older, site, 1);
    const auto counts = [](Db& d) {
        return std::to_string(korva::test::IsqlNumber(d.path, "select count(*) from PAZIENTI;")) + "/" +
               std::to_string(korva::test::IsqlNumber(d.path, "select count(*) from STUDI;")) + "/" +
               std::to_string(korva::test::IsqlNumber(d.path, "select count(*) from SERIE;"));
    };
    for (const TXmlConflict policy : {TXmlConflict::Refuse, TXmlConflict::FileWins, TXmlConflict::KeepHere}) {
        SCOPED_TRACE(static_cast<int>(policy));
        Db centre("xml_older_centre_" + tag + std::to_string(static_cast<int>(policy)), centreModel.p, onServer);
        centre.Sql("insert into PAZIENTI (ID, CODICE, NOME, ANNO, NOTE) values (7, 'P1', 'Rossi Anna', 1950, 'allergia');"
                   "insert into STUDI (ID, ID_PAZIENTI, UID, DESCR) values (70, 7, 'U1', 'torace');"
                   "insert into SERIE (ID, ID_STUDI, MODALITA, NUMERO) values (700, 70, 'CT', 3);"
                   "set generator GEN_PAZIENTI to 7; set generator GEN_STUDI to 70; set generator GEN_SERIE to 700;");
        const Imported r = ImportWith(*centreModel.paz, centre.tr, text, policy);
        EXPECT_EQ(r.error, "(no exception)");
        EXPECT_EQ(r.report.Lines(), (std::vector<std::string>{"Totale tabella PAZIENTI: invariati 1", "Totale tabella STUDI: invariati 1",
                                                              "Totale tabella SERIE: invariati 1", "Invariato: tabella PAZIENTI, ID 7",
                                                              "Invariato: tabella STUDI, ID 70", "Invariato: tabella SERIE, ID 700"}));
        EXPECT_EQ(korva::test::IsqlNumber(centre.path, "select count(*) from PAZIENTI where ID = 7 and ANNO = 1950 and NOTE = 'allergia';"), 1);
        EXPECT_EQ(korva::test::IsqlNumber(centre.path, "select count(*) from SERIE where ID = 700 and NUMERO = 3;"), 1);
        EXPECT_EQ(counts(centre), "1/1/1");
        // A corrected name comes in as a change of that name alone (or as the
        // one value kept, or refused).
        site.Sql("update PAZIENTI set NOME = 'Rossi-Bruni' where ID = 1;");
        const Imported fix = ImportWith(*centreModel.paz, centre.tr, ExportPatient(older, site, 1), policy);
        site.Sql("update PAZIENTI set NOME = 'Rossi Anna' where ID = 1;");
        const std::vector<std::string> want[] = {
            {"Importazione annullata, nulla è stato scritto: 1 valore del file differisce da quello del record di questo archivio trovato per chiave",
             "Tabella PAZIENTI, chiave CODICE='P1', campo NOME: qui 'Rossi Anna', nel file 'Rossi-Bruni'"},
            {"Aggiornato: tabella PAZIENTI, ID 7: NOME 'Rossi Anna' -> 'Rossi-Bruni'"},
            {"Tenuto come qui: tabella PAZIENTI, ID 7: NOME qui 'Rossi Anna', nel file 'Rossi-Bruni'"},
        };
        if (policy == TXmlConflict::Refuse)
            EXPECT_EQ(Lines(fix.error), want[0]);
        else
            EXPECT_EQ(fix.report.Lines().at(3), want[static_cast<int>(policy)].front());
        EXPECT_EQ(korva::test::IsqlNumber(centre.path, "select count(*) from PAZIENTI where ID = 7 and ANNO = 1950 and NOTE = 'allergia';"), 1);
        EXPECT_EQ(counts(centre), "1/1/1");
    }
}

// A lookup that knows patients only (by their code) and answers 0 for the
// rest: studies and series are left to matching, so a re-sent study is
// found, not stored again; a negative answer stores a record as new.
void LookupForPatientsOnly(bool onServer) {
    ArchiveModel m;
    const std::string tag = onServer ? "srv" : "emb";
    Db site("xml_lookup_site_" + tag, m.p, onServer);
    site.Sql("insert into PAZIENTI (ID, CODICE, NOME) values (1, 'P1', 'Rossi');"
             "insert into STUDI (ID, ID_PAZIENTI, UID, DESCR) values (10, 1, 'U1', 'torace');"
             "insert into SERIE (ID, ID_STUDI, MODALITA) values (100, 10, 'CT');");
    Db centre("xml_lookup_centre_" + tag, m.p, onServer);
    centre.Sql("insert into PAZIENTI (ID, CODICE, NOME) values (7, 'P1', 'Rossi'); set generator GEN_PAZIENTI to 7;");
    int seriesAnswer = 0;
    const TCbk_FindRecord find = [&](const TwcTable& tb, pugi::xml_node fields, TFbQuery& tmp) -> int64_t {
        if (tb.Nome() == "SERIE") return seriesAnswer;
        if (tb.Nome() != "PAZIENTI") return 0;
        dbOpenQueryParams(tmp, "select ID from PAZIENTI where CODICE = ?", {std::string(fields.child("CODICE").text().as_string())});
        return tmp.Eof() ? 0 : tmp.AsInteger(0);
    };
    const std::string text = ExportPatient(m, site, 1);
    const Imported first = ImportWith(*m.paz, centre.tr, text, TXmlConflict::Refuse, find);
    EXPECT_EQ(first.error, "(no exception)");
    const std::string once = ArchiveByIsql(centre.path);
    const Imported again = ImportWith(*m.paz, centre.tr, text, TXmlConflict::Refuse, find);
    EXPECT_EQ(again.error, "(no exception)");
    EXPECT_EQ(ArchiveByIsql(centre.path), once);
    EXPECT_EQ(again.report.Lines().at(0), "Totale tabella PAZIENTI: invariati 1");
    EXPECT_EQ(again.report.Lines().at(1), "Totale tabella STUDI: invariati 1");
    EXPECT_EQ(again.report.Lines().at(2), "Totale tabella SERIE: invariati 1");
    seriesAnswer = -1;
    EXPECT_EQ(ImportWith(*m.paz, centre.tr, text, TXmlConflict::Refuse, find).error, "(no exception)");
    EXPECT_EQ(korva::test::IsqlNumber(centre.path, "select count(*) from SERIE where MODALITA = 'CT';"), 2);
    EXPECT_EQ(korva::test::IsqlNumber(centre.path, "select count(*) from STUDI;"), 1);
    // A lookup whose own query fails ends the import with its own error: no
    // record of the file was refused.
    const TCbk_FindRecord broken = [](const TwcTable&, pugi::xml_node, TFbQuery& tmp) -> int64_t {
        dbOpenQuery(tmp, "select ID from NESSUNA");
        return 0;
    };
    const std::string error = ImportWith(*m.paz, centre.tr, text, TXmlConflict::Refuse, broken).error;
    EXPECT_NE(error.find("NESSUNA"), std::string::npos) << error;
    EXPECT_EQ(error.find("rifiuta il record"), std::string::npos) << error;
}

// The centre annotated patient P1; the site sends P1 with a new study (and a
// name written otherwise). "Keep what is here" stores the study under the
// centre's patient and leaves the patient as it was, naming each difference.
void KeepWhatIsHere(bool onServer) {
    ArchiveModel m;
    const std::string tag = onServer ? "srv" : "emb";
    Db site("xml_keep_site_" + tag, m.p, onServer);
    site.Sql("insert into PAZIENTI (ID, CODICE, NOME, ANNO) values (1, 'P1', 'Rossi A.', 1950);"
             "insert into STUDI (ID, ID_PAZIENTI, UID, DESCR) values (10, 1, 'U1', 'torace');"
             "insert into STUDI (ID, ID_PAZIENTI, UID, DESCR) values (11, 1, 'U2', 'addome');"
             "insert into SERIE (ID, ID_STUDI, MODALITA) values (101, 11, 'MR');");
    Db centre("xml_keep_centre_" + tag, m.p, onServer);
    centre.Sql("insert into PAZIENTI (ID, CODICE, NOME, ANNO, NOTE) values (7, 'P1', 'Rossi-Anna', 1950, 'allergia');"
               "insert into STUDI (ID, ID_PAZIENTI, UID, DESCR) values (70, 7, 'U1', 'torace');"
               "set generator GEN_PAZIENTI to 7; set generator GEN_STUDI to 70; set generator GEN_SERIE to 700;");
    const Imported r = ImportWith(*m.paz, centre.tr, ExportPatient(m, site, 1), TXmlConflict::KeepHere);
    EXPECT_EQ(r.error, "(no exception)");
    EXPECT_EQ(r.report.Lines(), (std::vector<std::string>{
                                    "Totale tabella PAZIENTI: tenuti come qui 1", "Totale tabella STUDI: inseriti 1, invariati 1",
                                    "Totale tabella SERIE: inseriti 1",
                                    "Tenuto come qui: tabella PAZIENTI, ID 7: NOME qui 'Rossi-Anna', nel file 'Rossi A.'; "
                                    "NOTE qui 'allergia', nel file NULL",
                                    "Invariato: tabella STUDI, ID 70", "Inserito: tabella STUDI, ID 71", "Inserito: tabella SERIE, ID 701"}));
    EXPECT_EQ(ArchiveByIsql(centre.path), "PID=7 CODICE=P1 NOME=Rossi-Anna SID=70 UID=U1 DESCR=torace RID=<null> MODALITA=<null> "
                                          "PID=7 CODICE=P1 NOME=Rossi-Anna SID=71 UID=U2 DESCR=addome RID=701 MODALITA=MR ");
    EXPECT_EQ(korva::test::IsqlNumber(centre.path, "select count(*) from PAZIENTI where NOTE = 'allergia';"), 1);
}

// Relations in conflict name the related record as the user knows it: by its
// key. A study the centre holds under P1 comes from a site under P2; people
// naming each other (a cycle) where the centre's link differs.
void RelationConflicts(bool onServer) {
    ArchiveModel m;
    const std::string tag = onServer ? "srv" : "emb";
    Db site("xml_relconf_site_" + tag, m.p, onServer);
    site.Sql("insert into PAZIENTI (ID, CODICE, NOME) values (3, 'P2', 'Bianchi');"
             "insert into STUDI (ID, ID_PAZIENTI, UID, DESCR) values (10, 3, 'U1', 'torace');");
    Db centre("xml_relconf_centre_" + tag, m.p, onServer);
    centre.Sql("insert into PAZIENTI (ID, CODICE, NOME) values (2, 'P1', 'Rossi');"
               "insert into STUDI (ID, ID_PAZIENTI, UID, DESCR) values (20, 2, 'U1', 'torace');"
               "set generator GEN_PAZIENTI to 2; set generator GEN_STUDI to 20;");
    const std::string before = ArchiveByIsql(centre.path);
    EXPECT_EQ(Lines(ImportWith(*m.paz, centre.tr, ExportPatient(m, site, 3)).error),
              (std::vector<std::string>{
                  "Importazione annullata, nulla è stato scritto: 1 valore del file differisce da quello del record di questo archivio "
                  "trovato per chiave",
                  "Tabella STUDI, chiave UID='U1', campo ID_PAZIENTI: qui PAZIENTI CODICE='P1', nel file PAZIENTI CODICE='P2'"}));
    EXPECT_EQ(ArchiveByIsql(centre.path), before);

    TwcProgram p;
    p.SetNome("T");
    TwcTable* persona = p.AddTable("PERSONA");
    persona->AddField("CODICE", tpString, 8, true);
    persona->AddRelation("TUTORE", "PERSONA", reSemplice, false);
    persona->AddIndiceOnField("CODICE", true, true);
    Db from("xml_cycle_site_" + tag, p, onServer);
    from.Sql("insert into PERSONA (ID, CODICE) values (1, 'A'); insert into PERSONA (ID, CODICE, ID_TUTORE) values (2, 'B', 1);"
             "update PERSONA set ID_TUTORE = 2 where ID = 1;");
    pugi::xml_document doc;
    pugi::xml_node list = doc.append_child("L");
    for (int id : {1, 2}) SaveToXml(*persona, from.tr, id, list, false);
    const std::string text = XmlText(doc);
    const char* links = "select count(*) from PERSONA b join PERSONA t on t.ID = b.ID_TUTORE where b.CODICE = 'B' and t.CODICE = ";
    struct Case {
        TXmlConflict policy;
        std::vector<std::string> want;  // the refusal, or the line of B in the account
        const char* tutor;              // B's tutor after
    } cases[] = {
        {TXmlConflict::Refuse,
         {"Importazione annullata, nulla è stato scritto: 1 valore del file differisce da quello del record di questo archivio trovato per "
          "chiave",
          "Tabella PERSONA, chiave CODICE='B', campo ID_TUTORE: qui PERSONA CODICE='C', nel file PERSONA CODICE='A'"},
         "'C'"},
        {TXmlConflict::KeepHere, {"Tenuto come qui: tabella PERSONA, ID 12: ID_TUTORE qui PERSONA CODICE='C', nel file PERSONA CODICE='A'"},
         "'C'"},
        {TXmlConflict::FileWins, {"Aggiornato: tabella PERSONA, ID 12: ID_TUTORE PERSONA CODICE='C' -> PERSONA CODICE='A'"}, "'A'"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.policy));
        Db here("xml_cycle_centre_" + tag + std::to_string(++n), p, onServer);
        here.Sql("insert into PERSONA (ID, CODICE) values (13, 'C'); insert into PERSONA (ID, CODICE, ID_TUTORE) values (12, 'B', 13);"
                 "insert into PERSONA (ID, CODICE, ID_TUTORE) values (11, 'A', 12); set generator GEN_PERSONA to 13;");
        const Imported r = ImportWith(*persona, here.tr, text, c.policy);
        if (c.policy == TXmlConflict::Refuse) {
            EXPECT_EQ(Lines(r.error), c.want);
        } else {
            EXPECT_EQ(r.error, "(no exception)");
            const std::vector<std::string> lines = r.report.Lines();
            EXPECT_NE(std::find(lines.begin(), lines.end(), c.want.front()), lines.end()) << testing::PrintToString(lines);
        }
        EXPECT_EQ(korva::test::IsqlNumber(here.path, links + std::string(c.tutor) + ";"), 1);
        EXPECT_EQ(korva::test::IsqlNumber(here.path, "select count(*) from PERSONA;"), 3);
    }
}

// A refusal of many conflicts counts them per table and field, then lists
// the first 20.
void ManyConflicts(bool onServer) {
    ArchiveModel m;
    Db centre(std::string("xml_many_conflicts_") + (onServer ? "srv" : "emb"), m.p, onServer);
    std::string rows, file = "<L>";
    for (int i = 1; i <= 25; ++i) {
        const std::string code = "P" + std::to_string(i);
        rows += "insert into PAZIENTI (ID, CODICE, NOME, ANNO) values (" + std::to_string(i) + ", '" + code + "', 'qui', 1900);";
        file += "<RECORD tablename='PAZIENTI' id='" + std::to_string(i) + "'><FIELDS><ID>" + std::to_string(i) + "</ID><CODICE>" + code +
                "</CODICE><NOME>file</NOME>" + (i <= 3 ? "<ANNO>2000</ANNO>" : "") + (i == 1 ? "<NOTE>file</NOTE>" : "") +
                "</FIELDS></RECORD>";
    }
    centre.Sql(rows);
    const std::vector<std::string> lines = Lines(ImportWith(*m.paz, centre.tr, file + "</L>").error);
    ASSERT_EQ(lines.size(), 1u + 3u + 1u + 20u + 1u) << testing::PrintToString(lines);
    EXPECT_EQ(lines[0], "Importazione annullata, nulla è stato scritto: 29 valori del file differiscono da quelli dei record di questo "
                        "archivio trovati per chiave");
    EXPECT_EQ(lines[1], "Tabella PAZIENTI, campo NOME: 25 valori");
    EXPECT_EQ(lines[2], "Tabella PAZIENTI, campo ANNO: 3 valori");
    EXPECT_EQ(lines[3], "Tabella PAZIENTI, campo NOTE: 1 valore");
    EXPECT_EQ(lines[4], "I primi 20:");
    EXPECT_EQ(lines[5], "Tabella PAZIENTI, chiave CODICE='P1', campo NOME: qui 'qui', nel file 'file'");
    EXPECT_EQ(lines[25], "... e altri 9");
    EXPECT_EQ(korva::test::IsqlNumber(centre.path, "select count(*) from PAZIENTI where NOME = 'qui';"), 25);
}

} // namespace

TEST(RecordXml, FailureInsideTheCallersTransactionLeavesNothingOfTheFile) {
    KORVA_REQUIRE_FIREBIRD();
    FailureInsideTheCallersTransaction(false);
}

TEST(RecordXml, FailureInsideTheCallersTransactionLeavesNothingOfTheFileOnServer) {
    KORVA_REQUIRE_FIREBIRD_SERVER();
    FailureInsideTheCallersTransaction(true);
}

TEST(RecordXml, ColumnsTheFileDoesNotCarryStayAsStored) {
    KORVA_REQUIRE_FIREBIRD();
    ColumnsTheFileDoesNotCarry(false);
}

TEST(RecordXml, ColumnsTheFileDoesNotCarryStayAsStoredOnServer) {
    KORVA_REQUIRE_FIREBIRD_SERVER();
    ColumnsTheFileDoesNotCarry(true);
}

TEST(RecordXml, ALookupDecidesOnlyWhatItAnswers) {
    KORVA_REQUIRE_FIREBIRD();
    LookupForPatientsOnly(false);
}

TEST(RecordXml, ALookupDecidesOnlyWhatItAnswersOnServer) {
    KORVA_REQUIRE_FIREBIRD_SERVER();
    LookupForPatientsOnly(true);
}

TEST(RecordXml, KeepWhatIsHereStoresWhatIsNew) {
    KORVA_REQUIRE_FIREBIRD();
    KeepWhatIsHere(false);
}

TEST(RecordXml, KeepWhatIsHereStoresWhatIsNewOnServer) {
    KORVA_REQUIRE_FIREBIRD_SERVER();
    KeepWhatIsHere(true);
}

TEST(RecordXml, RelationConflictsNameTheRelatedRecord) {
    KORVA_REQUIRE_FIREBIRD();
    RelationConflicts(false);
}

TEST(RecordXml, RelationConflictsNameTheRelatedRecordOnServer) {
    KORVA_REQUIRE_FIREBIRD_SERVER();
    RelationConflicts(true);
}

TEST(RecordXml, ManyConflictsAreCountedThenListed) {
    KORVA_REQUIRE_FIREBIRD();
    ManyConflicts(false);
}
