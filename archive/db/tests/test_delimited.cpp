// Delimited text export and import on an embedded Firebird database; rows are
// counted and compared with isql-fb.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "archive/db/IBDati.h"
#include <sys/stat.h>

#include "testsupport/firebird_server_test.h"

using namespace korva;
using korva::test::EmbeddedFirebird;
using korva::test::ErrorMessage;

namespace {

using Db = korva::test::FirebirdDb;

// Binary mode keeps CR, LF and NUL bytes exactly as written, so the expected file contents can be
// compared byte for byte.
std::string ReadAll(const std::string& path) {
    std::stringstream ss;
    ss << std::ifstream(path, std::ios::binary).rdbuf();
    return ss.str();
}

// Truncates the file and writes the given bytes with no newline translation, so tests can
// hand-craft import files with lone CRs or LFs.
void WriteAll(const std::string& path, std::string_view bytes) {
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Holds one column of each type the round trip exercises. DEF has a default so a test can show
// that an empty imported value leaves the column unset. RAW uses OCTETS so it holds arbitrary
// bytes.
const char* kTable =
    "create table T (ID integer not null, S varchar(40) character set utf8, F double precision, D date, TS timestamp, B boolean, "
    "N numeric(9,2), FL float, DEF varchar(10) default 'dflt', RAW varchar(8) character set octets);";

} // namespace

// Encoding writes the separator, the escape character, CR, LF and 0x01 as the escape plus two
// uppercase hex digits: ';' becomes \3B and '\' becomes \5C, while 0xFF passes through as it is.
// The explicit length 9 covers every byte of the literal.
TEST(DelimitedText, FieldCoding) {
    EXPECT_EQ(EncodeDelimited(std::string("a;b\\c\r\n\x01\xFF", 9), ';', '\\'), "a\\3Bb\\5Cc\\0D\\0A\\01\xFF");
    // Decoding also accepts lowercase hex digits: "\5c" gives back the backslash.
    EXPECT_EQ(DecodeDelimited("a\\3Bb\\5cc\\0D", '\\', "here"), "a;b\\c\r");
    // Each input is malformed in its own way: an escape at the very end, an escape with only one
    // hex digit, a non-hex digit straight after the escape, and a non-hex second digit. Each
    // failure must carry the caller's location text inside parentheses.
    for (const char* bad : {"x\\", "x\\4", "x\\G1", "\\0Z"})
        EXPECT_EQ(ErrorMessage<EConvertError>([&] { DecodeDelimited(bad, '\\', "row 2, column 3"); }).find("(row 2, column 3)") !=
                      std::string::npos,
                  true)
            << bad;
}

TEST(DelimitedText, AwkwardValuesRoundTrip) {
    KORVA_REQUIRE_FIREBIRD();
    Db t("roundtrip");
    // U repeats T's columns but gives DEF no default, so an imported empty DEF can be checked as
    // NULL.
    t.db.ExecScript(std::string(kTable) + "create table U (ID integer not null, S varchar(40) character set utf8, F double precision, D date, "
                                          "TS timestamp, B boolean, N numeric(9,2), FL float, DEF varchar(10), "
                                          "RAW varchar(8) character set octets);");
    auto ins = t.db.CreateQuery();
    ins->SetSQL("insert into T values (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    // s is a TFbValue so a row can carry NULL. Dates, timestamps and numerics are bound as text.
    struct Row {
        TFbValue s;
        double f;
        const char* d;
        const char* ts;
        bool b;
        const char* n;
        double fl;
        std::string raw;
    } rows[] = {
        {std::string("sep;esc\\cr\rlf\nnul") + '\0' + "end", 0.1, "2024-02-29", "2024-02-29 23:59:59.9999", true, "-1234567.89", 1.1,
         std::string("\x00\xFF;\r\n", 5)},
        {std::string("\xC3\xA0\xC3\xA8\xC3\xAC \xC3\xBF"), 1e300, "0001-01-01", "1899-12-30 00:00:00", false, "0.01", -3.5e-20,
         "abc"},
        {nullptr, -0.0, "9999-12-31", "2000-01-01 12:00:00.0001", true, "0", 0, ""},
        {std::string(" lead and trail "), 1e-300, "1970-01-01", "1970-01-01 00:00:00", false, "12.5", 3.0e38, "x"},
    };
    // IDs are assigned 1 to 4 in row order; the join in the later check pairs rows by these IDs.
    int id = 0;
    for (const Row& r : rows) {
        ins->SetParam(0, ++id);
        ins->SetParam(1, r.s);
        ins->SetParam(2, r.f);
        ins->SetParam(3, r.d);
        ins->SetParam(4, r.ts);
        ins->SetParam(5, r.b);
        ins->SetParam(6, r.n);
        ins->SetParam(7, r.fl);
        // DEF is bound to NULL explicitly, so T's default does not apply here and the export
        // writes an empty DEF field for every row.
        ins->SetParam(8, nullptr);
        // An empty raw value is bound as NULL rather than as empty octets; the third row relies on
        // this.
        ins->SetParam(9, r.raw.empty() ? TFbValue(nullptr) : TFbValue(r.raw));
        ins->ExecSQL();
    }
    // Commits before exporting, because export and import both refuse to run while a transaction
    // is open (checked at the end of ImportRules).
    t.db.Commit();

    const std::string file = t.File("roundtrip.txt");
    t.db.ExportTable(file, "T", ';', '\\');
    const std::string text = ReadAll(file);
    // The first line lists the column names in table order, ended by CR LF.
    EXPECT_EQ(text.substr(0, text.find("\r\n")), "ID;S;F;D;TS;B;N;FL;DEF;RAW");
    // The first row's text traced through the encoding: ';' becomes \3B, '\' becomes \5C, CR
    // becomes \0D, LF becomes \0A and the embedded NUL becomes \00.
    EXPECT_NE(text.find("sep\\3Besc\\5Ccr\\0Dlf\\0Anul\\00end"), std::string::npos);
    EXPECT_NE(text.find(std::string("\xE0\xE8\xEC \xFF")), std::string::npos);  // one byte per character
    // Every LF inside a value is escaped, so counting LF bytes counts lines: one header plus four
    // rows gives 5.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 5);

    t.db.ImportTable(file, "U", 100, ';', '\\');
    t.db.Disconnect();
    // All four exported rows arrive in U, including the one whose text is NULL.
    EXPECT_EQ(t.Count("select count(*) from U;"), 4);
    // Row by row the same values, NULLs and the sign of a zero included (the
    // join compares keys exactly); the empty column stays unset.
    EXPECT_EQ(t.Count("select count(*) from T join U on T.ID = U.ID where T.S is not distinct from U.S and T.F = U.F and "
                      "T.D = U.D and T.TS = U.TS and T.B = U.B and T.N = U.N and T.FL = U.FL and "
                      "T.RAW is not distinct from U.RAW and U.DEF is null;"),
              4);

    // The exported rows import again into the table with the column default.
    t.Reconnect();
    // Empties T and commits first, so the re-import starts from no rows and with no transaction
    // open.
    t.db.EmptyTable("T");
    t.db.Commit();
    // Re-importing into T, whose DEF has a default: each row's empty DEF field is left unset, so
    // the default fills it.
    t.db.ImportTable(file, "T", 0, ';', '\\');
    t.db.Disconnect();
    EXPECT_EQ(t.Count("select count(*) from T where DEF = 'dflt';"), 4);
}

TEST(DelimitedText, ImportRules) {
    KORVA_REQUIRE_FIREBIRD();
    Db t("rules");
    t.db.ExecScript(kTable);
    const std::string file = t.File("rules.txt");
    // rows is the total expected in T after the import; check counts the rows meeting a
    // case-specific condition, which must equal matching.
    struct Case {
        const char* name;
        std::string bytes;
        long long rows;
        const char* check;  // rows that must match
        long long matching;
    } cases[] = {
        {"empty file", "", 0, "select count(*) from T;", 0},
        {"unknown column skipped, blanks around names", " ID ;NOPE;\tS\r\n1;zz;a\r\n2;zz;b\r\n", 2, "select count(*) from T where S in ('a','b');", 2},
        {"short row leaves fields unset, extra values ignored", "ID;S;F\r\n1\r\n2;x;1.5;extra;more\r\n", 2,
         "select count(*) from T where (ID = 1 and S is null and F is null) or (ID = 2 and F = 1.5);", 2},
        {"lone CR ends a line, lone LF stays in the value", "ID;S\r1;a\nb\r2;c\r\n", 2, "select count(*) from T where S = 'a' || ascii_char(10) || 'b';", 1},
        {"last line without CR LF", "ID;S\r\n1;x", 1, "select count(*) from T where S = 'x';", 1},
        {"empty value is unset, not an empty string", "ID;S;DEF\r\n1;;\r\n", 1, "select count(*) from T where S is null and DEF = 'dflt';", 1},
    };
    // Each case rewrites the file and empties T, so no case sees the rows of another.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteAll(file, c.bytes);
        t.db.EmptyTable("T");
        t.db.Commit();
        t.db.ImportTable(file, "T", 1, ';', '\\');
        // A successful import leaves no transaction open, whatever the file contained.
        EXPECT_FALSE(t.db.InTransaction());
        EXPECT_EQ(t.Count("select count(*) from T;"), c.rows);
        EXPECT_EQ(t.Count(c.check), c.matching);
    }

    // A failure rolls the whole file back and names where it happened.
    struct Bad {
        // A null where means only that the import must fail; the location text is not checked for
        // the row whose ID is not a number.
        std::string bytes;
        const char* where;
    } bad[] = {
        {"ID;S\r\n1;ok\r\n2;bad\\4\r\n", "row 2, column 2"},
        {"ID;S\r\n1;ok\r\n2;\\zz\r\n", "row 2, column 2"},
        {"ID;S\r\n1;ok\r\nnot a number;x\r\n", nullptr},
    };
    // In each bad file the first data row is valid, yet the table must end up empty. Rows are
    // numbered from the first line after the header, so "2;bad\4" is row 2.
    for (const Bad& b : bad) {
        WriteAll(file, b.bytes);
        t.db.EmptyTable("T");
        t.db.Commit();
        const std::string msg = ErrorMessage([&] { t.db.ImportTable(file, "T", 1, ';', '\\'); });
        if (b.where) {
            EXPECT_NE(msg.find(b.where), std::string::npos) << msg;
        }
        EXPECT_NE(msg, "(no exception)");
        EXPECT_FALSE(t.db.InTransaction());
        EXPECT_EQ(t.Count("select count(*) from T;"), 0);
    }

    // Both need the transaction idle; a missing table or file fails cleanly.
    t.db.StartTransaction();
    // With a transaction open, import and export both refuse with EDatabaseError instead of
    // joining that transaction.
    EXPECT_THROW(t.db.ImportTable(file, "T", 1, ';', '\\'), EDatabaseError);
    EXPECT_THROW(t.db.ExportTable(file, "T", ';', '\\'), EDatabaseError);
    t.db.Commit();
    // An unknown table fails with a database error and, as the next line checks, leaves no
    // transaction behind.
    EXPECT_THROW(t.db.ImportTable(file, "NO_TABLE", 1, ';', '\\'), EDatabaseError);
    EXPECT_FALSE(t.db.InTransaction());
    // A path that does not exist fails with EFOpenError, a different type from the database errors
    // above.
    EXPECT_THROW(t.db.ImportTable(t.File("no/such.txt"), "T", 1, ';', '\\'), EFOpenError);
}

TEST(DelimitedText, ExportRefusesCharactersAbove255) {
    KORVA_REQUIRE_FIREBIRD();
    Db t("wide");
    t.db.ExecScript("create table W (ID integer, S varchar(10) character set utf8); insert into W values (1, 'ok');"
                    "insert into W values (2, 'caf\xC3\xA9 \xE2\x82\xAC');");
    // Export uses ',' as separator and '#' as escape here, so the check is about the character
    // range, not about escaping.
    const std::string msg = ErrorMessage([&] { t.db.ExportTable(t.File("wide.txt"), "W", ',', '#'); });
    // The message names the offending code point and its place: row 2, column 2, the S value of
    // the second row.
    EXPECT_NE(msg.find("U+20AC"), std::string::npos) << msg;
    EXPECT_NE(msg.find("row 2, column 2"), std::string::npos) << msg;
    EXPECT_FALSE(t.db.InTransaction());
}

// A separator that an escaped value can contain would cut values apart while
// both directions report success: refused before the file or the table is
// touched. Other unusual pairs keep every value.
TEST(DelimitedText, SeparatorsThatEscapesProduceAreRefused) {
    // P's values contain the characters that the accepted pairs below use as separators or
    // escapes: ';', hex letters, '#' and '0'.
    KORVA_REQUIRE_FIREBIRD();
    Db t("separators");
    t.db.ExecScript("create table P (A varchar(10), B varchar(10)); insert into P values ('x;y', 'FEED');"
                    "insert into P values ('see', '0#9');");
    const std::string file = t.File("p.txt");
    // Each entry pairs a separator and escape combination with the exact message it must produce.
    // As a worked case, with '3' as separator a ';' would be written as \3B, and its '3' would
    // split the value on reading.
    const struct {
        char sep, esc;
        const char* error;
    } refused[] = {
        {';', ';', "The separator cannot be the escape character"},
        {'E', '\\', "The separator cannot be a hexadecimal digit: escaped values contain them"},
        {'3', '\\', "The separator cannot be a hexadecimal digit: escaped values contain them"},
        {'\r', '\\', "The separator cannot be CR or LF: they end the lines"},
        {'\n', '\\', "The separator cannot be CR or LF: they end the lines"},
        {';', '\r', "The escape character cannot be CR or LF: they end the lines"},
        {';', '\n', "The escape character cannot be CR or LF: they end the lines"},
    };
    // The file is written once; each refused call is then checked against these same bytes, to
    // show nothing touched it.
    WriteAll(file, "A;B\r\nq;r\r\n");
    for (const auto& k : refused) {
        // The same message comes from export and from import, before either opens a transaction.
        EXPECT_EQ(ErrorMessage<EKorva>([&] { t.db.ExportTable(file, "P", k.sep, k.esc); }), k.error) << k.sep;
        EXPECT_EQ(ErrorMessage<EKorva>([&] { t.db.ImportTable(file, "P", 0, k.sep, k.esc); }), k.error) << k.sep;
        EXPECT_EQ(ReadAll(file), "A;B\r\nq;r\r\n");
        EXPECT_FALSE(t.db.InTransaction());
    }
    // These pairs are accepted. A lowercase 'e' never occurs in escapes because encoding writes
    // uppercase hex digits, and '0' as escape still round-trips the value '0#9'.
    for (const auto& [sep, esc] : std::vector<std::pair<char, char>>{{'e', '\\'}, {'#', '0'}, {'\t', '%'}}) {
        // Recreating Q each time keeps rows from earlier pairs from adding to the join count.
        t.db.ExecScript("recreate table Q (A varchar(10), B varchar(10));");
        t.db.ExportTable(file, "P", sep, esc);
        t.db.ImportTable(file, "Q", 0, sep, esc);
        t.db.Disconnect();
        EXPECT_EQ(t.Count("select count(*) from P join Q on P.A = Q.A and P.B = Q.B;"), 2) << sep;
        // Count is run with the connection closed, so the loop reconnects before the next
        // ExportTable.
        t.Reconnect();
    }
}

// An empty text and a NULL are different values: a NOT NULL text column takes
// an empty value as empty text, and where a column can hold both, the empty
// text travels as the escape character alone.
TEST(DelimitedText, EmptyTextAndNullStayApart) {
    KORVA_REQUIRE_FIREBIRD();
    Db t("emptytext");
    // E and F share this layout. NN and NNB are NOT NULL, and the other columns accept both NULL
    // and empty values.
    const char* table = "(ID integer not null, NN varchar(10) not null, S varchar(10), C char(3), BL blob sub_type text, "
                        "NNB blob sub_type text not null, RAW varchar(4) character set octets, I integer);";
    t.db.ExecScript(std::string("create table E ") + table + "create table F " + table +
                    "insert into E values (1, '', '', '', '', '', x'', 0);"
                    "insert into E values (2, 'a', null, null, null, 'b', null, null);"
                    "insert into E values (3, '', 'x', 'y', 'z', '', x'00', 7);");
    const std::string file = t.File("empty.txt");
    t.db.ExportTable(file, "E", ';', '\\');
    // In row 1 the nullable text columns S, C, BL and RAW each carry the lone escape (empty, not
    // NULL). The NOT NULL columns NN and NNB stay as empty fields, and the integer 0 is written as
    // 0. In row 2 every NULL is an empty field, and row 3's single zero byte in RAW is written as
    // \00.
    EXPECT_EQ(ReadAll(file), "ID;NN;S;C;BL;NNB;RAW;I\r\n1;;\\;\\;\\;;\\;0\r\n2;a;;;;b;;\r\n3;;x;y;z;;\\00;7\r\n");
    t.db.ImportTable(file, "F", 0, ';', '\\');
    t.db.Disconnect();
    // All three rows must match column by column, with NULL on one side matching only NULL on the
    // other.
    EXPECT_EQ(t.Count("select count(*) from E join F on E.ID = F.ID and E.NN = F.NN and E.S is not distinct from F.S and "
                      "E.C is not distinct from F.C and E.BL is not distinct from F.BL and E.NNB = F.NNB and "
                      "E.RAW is not distinct from F.RAW and E.I is not distinct from F.I;"),
              3);

    // A file written without the empty-text form: empty stays NULL where the
    // column allows it and becomes empty text where it does not.
    t.Reconnect();
    t.db.EmptyTable("F");
    t.db.Commit();
    // Every field after the ID is empty and none carries the escape, so each column falls back to
    // its NOT NULL rule.
    WriteAll(file, "ID;NN;S;NNB;I\r\n1;;;;\r\n");
    t.db.ImportTable(file, "F", 0, ';', '\\');
    t.db.Disconnect();
    EXPECT_EQ(t.Count("select count(*) from F where NN = '' and S is null and NNB = '' and I is null;"), 1);
}

// A column without a character set holds bytes: they are written and read as
// they are, never taken for text of another set.
TEST(DelimitedText, CharacterSetNoneKeepsItsBytes) {
    KORVA_REQUIRE_FIREBIRD();
    Db t("csnone");
    t.db.ExecScript("create table N (ID integer, V varchar(8) character set none, C char(2) character set none, "
                    "BL blob sub_type text character set none);"
                    "create table M (ID integer, V varchar(8) character set none, C char(2) character set none, "
                    "BL blob sub_type text character set none);"
                    "insert into N values (1, x'E9', x'FF41', x'C3A9E9');"
                    "insert into N values (2, 'plain', 'ok', 'text');");
    const std::string file = t.File("none.txt");
    t.db.ExportTable(file, "N", ';', '\\');
    // The bytes go to the file unconverted. The literal is split after "\xFF" because "\xFFA"
    // would read as a single hex escape.
    EXPECT_EQ(ReadAll(file), "ID;V;C;BL\r\n1;\xE9;\xFF" "A;\xC3\xA9\xE9\r\n2;plain;ok;text\r\n");
    t.db.ImportTable(file, "M", 0, ';', '\\');
    t.db.Disconnect();
    // Comparisons go through OCTETS casts and binary blobs, so bytes are compared without any
    // character set conversion. octet_length also catches any change of length in V.
    EXPECT_EQ(t.Count("select count(*) from N join M on N.ID = M.ID and cast(N.V as varchar(8) character set octets) = "
                      "cast(M.V as varchar(8) character set octets) and octet_length(N.V) = octet_length(M.V) and "
                      "cast(N.C as char(2) character set octets) = cast(M.C as char(2) character set octets) and "
                      "cast(N.BL as blob sub_type binary) = cast(M.BL as blob sub_type binary);"),
              2);
    // Row 1's V still holds a single byte after import, so it was not widened into a multi-byte
    // form.
    EXPECT_EQ(t.Count("select octet_length(V) from M where ID = 1;"), 1);
}

// Tables named as a schema made with quoted names holds them (a reserved
// word, mixed case, a double quote) export and import under their exact name;
// a regular name in another case still finds its table as unquoted SQL would.
TEST(DelimitedText, TableNamesAreQuoted) {
    KORVA_REQUIRE_FIREBIRD();
    Db t("quoted");
    t.db.ExecScript("create table \"ORDER\" (\"ID\" integer, \"DATA\" varchar(10));"
                    "create table \"Visite\" (\"ID\" integer, \"DATA\" varchar(10));"
                    "create table \"A\"\"B\" (\"ID\" integer, \"DATA\" varchar(10));"
                    "create table PAZ (ID integer, DATA varchar(10));"
                    "insert into \"ORDER\" values (1, 'uno'); insert into \"ORDER\" values (2, 'due');");
    const std::string file = t.File("order.txt");
    // "ORDER" is a reserved word; it exports under its exact name, and the header shows the quoted
    // columns under their stored names.
    t.db.ExportTable(file, "ORDER", ';', '\\');
    EXPECT_EQ(ReadAll(file), "ID;DATA\r\n1;uno\r\n2;due\r\n");
    // The same file goes into a mixed-case name, a name containing a double quote, and "paz",
    // which resolves to PAZ as unquoted SQL would uppercase it.
    t.db.ImportTable(file, "Visite", 0, ';', '\\');
    t.db.ImportTable(file, "A\"B", 0, ';', '\\');
    t.db.ImportTable(file, "paz", 0, ';', '\\');
    // Exporting PAZ through "Paz" gives back the same two rows, which confirms the "paz" import
    // reached PAZ.
    t.db.ExportTable(file, "Paz", ';', '\\');
    EXPECT_EQ(ReadAll(file), "ID;DATA\r\n1;uno\r\n2;due\r\n");
    // No table VISITE exists; "Visite" was created quoted, so a lowercase lookup does not find it.
    EXPECT_THROW(t.db.ExportTable(file, "visite", ';', '\\'), EDatabaseError);  // quoted names keep their case
    t.db.Disconnect();
    EXPECT_EQ(t.Count("select count(*) from \"Visite\" V join \"ORDER\" O on O.ID = V.ID and O.DATA = V.DATA;"), 2);
    EXPECT_EQ(t.Count("select count(*) from \"A\"\"B\";"), 2);
}

namespace {

// The previous export of a table survives a later export that fails half-way
// (a name the one-byte format cannot hold, in the fourth row) byte for byte,
// still imports, and no temporary file is left beside it. Export files hold
// patient data: mode 0600, also where the file replaced had another.
void FailedExportKeepsThePreviousFile(TDBDati& db, const std::string& dbPath, const std::filesystem::path& dir) {
    namespace fs = std::filesystem;
    // Rows 1 to 3 fit the one-byte format; row 3 also needs its ';' escaped.
    db.ExecScript("create table PAZ (ID integer, NOME varchar(20) character set utf8);"
                  "create table COPIA (ID integer, NOME varchar(20) character set utf8);"
                  "insert into PAZ values (1, 'Rossi'); insert into PAZ values (2, '\xC3\x87" "elik');"
                  "insert into PAZ values (3, 'a;b');");
    const fs::path folder = dir / "export";
    fs::remove_all(folder);
    fs::create_directories(folder);
    const std::string file = (folder / "paz.txt").string();
    // A previous file with mode 0644 shows that export sets 0600 even where the existing file had
    // other bits.
    WriteAll(file, "older");
    fs::permissions(file, fs::perms(0644));
    db.ExportTable(file, "PAZ", ';', '\\');
    const std::string good = ReadAll(file);
    // Row 2's two-byte sequence is written as one byte, and row 3's ';' as \3B.
    EXPECT_EQ(good, "ID;NOME\r\n1;Rossi\r\n2;\xC7" "elik\r\n3;a\\3Bb\r\n");
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // Masking with 0777 keeps only the permission bits of st_mode.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // The fourth row's name holds characters above 255, so the next export must fail when it
    // reaches that row.
    db.ExecScript("insert into PAZ values (4, '\xE6\x9D\x8E\xE5\xB0\x8F\xE9\xBE\x8D');");
    const std::string msg = ErrorMessage([&] { db.ExportTable(file, "PAZ", ';', '\\'); });
    // The message gives the first offending code point and its place, column 2 of row 4.
    EXPECT_EQ(msg, "Character U+674E above 255 cannot be written (row 4, column 2)");
    EXPECT_FALSE(db.InTransaction());
    // The earlier good export is still there, byte for byte.
    EXPECT_EQ(ReadAll(file), good);
    // The folder holds one entry, so no temporary file from the failed export was left beside the
    // good one.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
    // An unknown table is refused too, and again leaves the previous file untouched.
    EXPECT_THROW(db.ExportTable(file, "NO_TABLE", ';', '\\'), EDatabaseError);
    EXPECT_EQ(ReadAll(file), good);

    db.ImportTable(file, "COPIA", 0, ';', '\\');
    db.Disconnect();
    // All three rows of the kept file were imported with the same ID and name; the check runs
    // through isql on the database path.
    EXPECT_EQ(korva::test::IsqlNumber(dbPath, "select count(*) from PAZ P join COPIA C on C.ID = P.ID and C.NOME = P.NOME;"), 3);
}

} // namespace

TEST(DelimitedText, FailedExportKeepsThePreviousFile) {
    KORVA_REQUIRE_FIREBIRD();
    Db t("keepfile");
    FailedExportKeepsThePreviousFile(t.db, t.path, EmbeddedFirebird().dir);
}

TEST(DelimitedText, FailedExportKeepsThePreviousFileOnServer) {
    KORVA_REQUIRE_FIREBIRD_SERVER();
    const auto& s = korva::test::ServerFirebird();
    const std::string path = (s.dir / "keepfile.fdb").string();
    // Removes any database file left by an earlier run, so CreaDatabase starts from nothing.
    std::filesystem::remove(path);
    TDBDati db;
    db.CreaDatabase(s.host, path, s.user, s.password);
    // Connects with an empty role, as the embedded variant does through FirebirdDb.
    db.Connect(s.host, path, s.user, s.password, "");
    FailedExportKeepsThePreviousFile(db, path, s.dir);
}

// Rows imported with their IDs move the table's generators up to the highest
// ID (those its triggers use and GEN_<table>), so the next insert draws a free
// ID; a generator already further on stays where it is.
TEST(DelimitedText, ImportMovesGeneratorsPastTheRows) {
    KORVA_REQUIRE_FIREBIRD();
    Db t("generators");
    // There are three kinds of generator. GEN_PAZ follows the GEN_<table> name and has no trigger.
    // SEQ_ALTRO is used by ALTRO's trigger and already stands at 1000. USATO is used by USA's
    // trigger and starts at 0.
    t.db.ExecScript("create table PAZ (ID integer not null primary key, NOME varchar(20));"
                    "create generator GEN_PAZ;"
                    "create generator SEQ_ALTRO; set generator SEQ_ALTRO to 1000;"
                    "create table ALTRO (ID integer not null primary key, NOME varchar(20));"
                    "create generator USATO;"
                    "create table USA (ID integer not null primary key, NOME varchar(20));"
                    "set term ^;"
                    "create trigger TG_ALTRO for ALTRO active before insert position 0 as begin "
                    "if (new.ID is null) then new.ID = gen_id(SEQ_ALTRO, 1); end^"
                    "create trigger TG_USA for USA active before insert position 0 as begin "
                    "if (new.ID is null) then new.ID = gen_id(USATO, 1); end^"
                    "set term ;^");
    const std::string file = t.File("generators.txt");
    // IDs are out of order (3, 250, 17), so the generators must follow the highest ID, not the
    // last one.
    WriteAll(file, "ID;NOME\r\n3;a\r\n250;b\r\n17;c\r\n");
    for (const char* table : {"PAZ", "ALTRO", "USA"}) t.db.ImportTable(file, table, 0, ';', '\\');
    // The trigger draws gen_id(USATO, 1). USATO was moved to 250, so the new row gets 251, not 1.
    t.db.ExecScript("insert into USA (NOME) values ('nuovo');");
    t.db.Disconnect();
    EXPECT_EQ(t.Count("select gen_id(GEN_PAZ, 0) from RDB$DATABASE;"), 250);
    // SEQ_ALTRO was already past 250, so importing did not lower it.
    EXPECT_EQ(t.Count("select gen_id(SEQ_ALTRO, 0) from RDB$DATABASE;"), 1000);
    EXPECT_EQ(t.Count("select ID from USA where NOME = 'nuovo';"), 251);
}
