// Tokenizer: token kinds, strings and their escapes, numbers, comments, line
// counting, cursors and the error messages.
#include <gtest/gtest.h>

#include <functional>

#include "modellang/grammar/ConstGrammar.h"
#include "modellang/grammar/Parsers.h"
#include "platform/stream.h"
#include "testsupport/korva_test.h"

using namespace korva;
using namespace korva::modellang;

namespace {

// Lists every token of text through TConstCompiler, which carries the language's keyword and
// sequence-symbol tables, or through a bare TParser, which has neither, so one text can be read
// both ways.
std::vector<std::string> MonitorOf(std::string_view text, bool withLanguage = true) {
    std::vector<std::string> lines;
    if (withLanguage) {
        TConstCompiler c;
        c.Init(text);
        c.Monitor(lines);
    } else {
        TParser p;
        p.Init(text);
        p.Monitor(lines);
    }
    return lines;
}

// Scans text up to tkEOF so that any tokenizer error surfaces, and returns the EKorva message. The
// empty fallback is what a clean scan gives, as the last check of ErrorMessages expects.
std::string ErrorOf(std::string_view text) {
    return test::ErrorMessage<EKorva>(
        [&] {
            TConstCompiler c;
            c.Init(text);
            while (c.Token() != tkEOF) c.NextToken();
        },
        "");
}

// Returns the first token's text after checking that it is a string token. The cases below show
// that adjacent quoted pieces and #codes, even across line ends and comments, join into this one
// token.
std::string StringValue(std::string_view text) {
    TConstCompiler c;
    c.Init(text);
    EXPECT_EQ(c.Token(), tkString) << text;
    return c.TokenString();
}

} // namespace

// A parser reports tkEOF even before Init, and text made only of blanks and comments lists as a
// single EOF.
TEST(Parser, EmptyTextIsEofAtOnce) {
    TParser p;
    EXPECT_EQ(p.Token(), tkEOF);
    p.Init("");
    EXPECT_EQ(p.Token(), tkEOF);
    EXPECT_EQ(MonitorOf(""), std::vector<std::string>{"EOF"});
    EXPECT_EQ(MonitorOf("  /* c */ // x"), std::vector<std::string>{"EOF"});
}

// Traced: "a" and 'b' join into one STR ab, a backslash lists doubled, and 0X1F splits into INT 0
// then IDF X1F, so only a lowercase x opens a hex literal.
TEST(Parser, MonitorListsEveryKind) {
    EXPECT_EQ(MonitorOf("program p_1 \"a\" 'b' 0x1F 2.5e3 >>> ; \\ 0X1F"),
              (std::vector<std::string>{"KEY: program", "IDF: p_1", "STR: ab", "INT: 0x1F", "FLT: 2.5e3", "CHR: >>>",
                                        "CHR: ;", "CHR: \\\\", "INT: 0", "IDF: X1F", "EOF"}));
    // Without the language's tables nothing is a keyword or a sequence symbol.
    EXPECT_EQ(MonitorOf("TRUE >>", false), (std::vector<std::string>{"IDF: TRUE", "CHR: >", "CHR: >", "EOF"}));
}

// The tokenizer takes the longest sequence it knows, so >>> wins over >> and >>= over >>.
TEST(Parser, SequenceSymbolsTakeTheLongestMatch) {
    EXPECT_EQ(MonitorOf("a>>>b"), (std::vector<std::string>{"IDF: a", "CHR: >>>", "IDF: b", "EOF"}));
    EXPECT_EQ(MonitorOf("x>>=1"), (std::vector<std::string>{"IDF: x", "CHR: >>=", "INT: 1", "EOF"}));
    EXPECT_EQ(MonitorOf("a===b!==c=&d"),
              (std::vector<std::string>{"IDF: a", "CHR: ===", "IDF: b", "CHR: !==", "IDF: c", "CHR: =&", "IDF: d",
                                        "EOF"}));
    TConstCompiler c;
    c.Init(">>= >");
    EXPECT_TRUE(c.IsSequenceSymbol(">>="));
    // A token that is a sequence symbol does not count as a plain symbol.
    EXPECT_FALSE(c.IsSymbol());
    c.ScanSequenceSymbol(">>=");
    EXPECT_TRUE(c.IsSymbol('>'));
    // The single '>' left after >>= does not match the longer sequence, so scanning for it throws.
    EXPECT_THROW(c.ScanSequenceSymbol(">>"), EKorva);
}

TEST(Parser, StringPiecesAndEscapes) {
    struct Case {
        const char* text;
        std::string value;
    } cases[] = {
        {"'it''s'", "it's"},
        {"\"a\\tb\"", "a\tb"},
        {"\"\\0x41\"", "A"},
        {"#0x41", "A"},
        {"#65", "A"},
        {"\"\\f\\a\\b\\v\\n\\r\\?\\'\\\"\\\\\"", "\f\a\b\v\n\r?'\"\\"},
        {"\"ab\" 'c' #65", "abcA"},
        {"\"ab\"\r\n  // comment\r\n 'c'", "abc"},
        {"\"\\0xE9\"", "\xC3\xA9"},         // a character code gives that character (UTF-8)
        {"#233", "\xC3\xA9"},
        {"\"\\u20AC\"", "\xE2\x82\xAC"},     // our escape for characters above 255
        {"\"\\uD83D\\uDE00\"", "\xF0\x9F\x98\x80"},
        {"\"caf\xC3\xA9\"", "caf\xC3\xA9"},  // UTF-8 bytes pass through
        {"#0", std::string(1, '\0')},
    };
    for (const auto& c : cases) EXPECT_EQ(StringValue(c.text), c.value) << c.text;
}

TEST(Parser, ErrorMessages) {
    struct Case {
        const char* text;
        const char* message;
    } cases[] = {
        {"0x", "Manca cifra esadecimale"},
        {"0xg", "Manca cifra esadecimale"},
        {"\"\\0x4\"", "Manca cifra esadecimale"},
        {"#0x", "Manca cifra esadecimale"},
        {"\"\\u12\"", "Manca cifra esadecimale"},
        {"1e", "Manca cifra parte esponenziale"},
        {"1e+", "Manca cifra parte esponenziale"},
        {"\"abc", "Stringa non terminante incontrato fine file"},
        {"'abc", "Stringa non terminante incontrato fine file"},
        {"\"ab\rc\"", "Stringa non terminante incontrato fine linea"},
        {"\"ab\nc\"", "Stringa non terminante incontrato fine linea"},
        {"\"a\tb\"", "Carattere di controllo non ammesso in stringa"},
        {"'a\x01'", "Carattere di controllo non ammesso in stringa"},
        {"/* open", "Fine file inatteso: manca fine commento"},
        {"/*/", "Fine file inatteso: manca fine commento"},
        {"#x", "Manca intero codice ASCII"},
        {"#99999999999", "Manca intero codice ASCII"},
        {"#256", "Codice ASCII fuori range"},
        {"#0x100", "Codice ASCII fuori range"},
        {"\"\\q\"", "Manca carattere escape"},
        {"\"\\", "Manca carattere escape"},
        {"\"\\0\"", "Manca carattere escape"},
        {"\"\\uDC00\"", "Manca carattere escape"},
        {"\"\\uD800x\"", "Manca carattere escape"},
        {"99999999999999999999", "'99999999999999999999' is not a valid integer value"},
        {"0x8000000000000000", "'0x8000000000000000' is not a valid integer value"},
        {"1e999", "'1e999' is not a valid floating point value"},
    };
    for (const auto& c : cases) EXPECT_EQ(ErrorOf(c.text), c.message) << c.text;
    // A block comment may span a CRLF without error.
    EXPECT_EQ(ErrorOf("/**/ 1 /* a\r\n*/"), "");
}

// 2147483648 is held as a 64-bit integer token; only reading it into an int32_t fails.
TEST(Parser, Numbers) {
    TConstCompiler c;
    c.Init("2147483648 1.e5 1. 0x7FFFFFFFFFFFFFFF 2.5 3.5 1e-999");
    EXPECT_TRUE(c.IsInteger());
    EXPECT_EQ(c.TokenInt(), 2147483648LL);
    EXPECT_EQ(test::ErrorMessage<EKorva>([&] {
                  int32_t v;
                  c.TryScanInteger(v);
              }),
              "Intero 2147483648 è fuori range");
    EXPECT_TRUE(c.IsInteger());  // a failed reader leaves the token in place
    c.NextToken();
    EXPECT_TRUE(c.IsFloat());
    EXPECT_DOUBLE_EQ(c.ScanFloat(), 1e5);
    // ScanFloat consumed 1.e5; the token is now '1.', a float with no fraction digits, which
    // TokenInt converts.
    EXPECT_TRUE(c.IsFloat());
    EXPECT_EQ(c.TokenInt(), 1);
    c.NextToken();
    EXPECT_EQ(c.TokenInt(), INT64_MAX);
    EXPECT_THROW(c.ScanFloat(), EKorva);  // an integer token is not a float
    c.NextToken();
    EXPECT_EQ(c.TokenInt(), 2);  // halves to even
    c.NextToken();
    EXPECT_EQ(c.TokenInt(), 4);
    c.NextToken();
    EXPECT_EQ(c.TokenFloat(), 0.0);  // underflow reads as zero

    // -1 is a sign symbol followed by the integer 1.
    EXPECT_EQ(MonitorOf("-1"), (std::vector<std::string>{"CHR: -", "INT: 1", "EOF"}));
    // A leading dot is a symbol, so .5 lists as a dot and the integer 5.
    EXPECT_EQ(MonitorOf(".5"), (std::vector<std::string>{"CHR: .", "INT: 5", "EOF"}));
}

TEST(Parser, LinesEndAtCrLfOrCrLf) {
    // Every line ending counts one line, and a line comment ends with its line.
    for (const char* eol : {"\r", "\n", "\r\n"}) {
        std::string text = std::string("a // note") + eol + "b" + eol + eol + "  c";
        TConstCompiler c;
        c.Init(text);
        EXPECT_EQ(c.SourceLine(), 1);
        c.NextToken();
        EXPECT_EQ(c.TokenAnsiString(), "b") << "eol " << int(eol[0]);
        EXPECT_EQ(c.SourceLine(), 2);
        c.NextToken();
        EXPECT_EQ(c.TokenAnsiString(), "c");
        EXPECT_EQ(c.SourceLine(), 4);
        EXPECT_EQ(c.SourcePos(), 3);
    }
    // Block comments count their lines too.
    TConstCompiler c;
    c.Init("/* a\n b\r\n c */ x");
    EXPECT_EQ(c.SourceLine(), 3);
    EXPECT_EQ(c.SourcePos(), 7);
}

TEST(Parser, CursorComesBack) {
    TConstCompiler c;
    c.Init("a\r\n  b c\r\nd e");
    c.NextToken();
    TParserCursor cur = c.GetCursor();
    c.NextToken();
    c.NextToken();
    c.NextToken();
    EXPECT_EQ(c.TokenAnsiString(), "e");
    EXPECT_EQ(c.SourceLine(), 3);
    c.SetCursor(cur);
    EXPECT_EQ(c.TokenAnsiString(), "b");
    EXPECT_EQ(c.SourceLine(), 2);
    EXPECT_EQ(c.SourcePos(), 3);
}

// Keywords match in any case and are returned upper-cased; a keyword is never an identifier, so
// ScanIdentificatore fails on True.
TEST(Parser, KeywordsAndIdentifiers) {
    TConstCompiler c;
    c.Init("tRuE True abc _x1 a_very_long_name date");
    EXPECT_TRUE(c.IsKeyword());
    EXPECT_TRUE(c.IsKeyword("TRUE"));
    EXPECT_TRUE(c.IsKeyword("true"));
    EXPECT_FALSE(c.IsIdentificatore());
    EXPECT_EQ(c.ScanKeyword(), "TRUE");
    EXPECT_EQ(test::ErrorMessage<EKorva>([&] { c.ScanIdentificatore(); }), "Atteso identificatore ma non trovato");
    c.ScanKeyword("TRUE");
    EXPECT_EQ(test::ErrorMessage<EKorva>([&] { c.ScanKeyword("FALSE"); }), "Attesa keyword FALSE e non trovata");
    EXPECT_EQ(test::ErrorMessage<EKorva>([&] { c.ScanKeyword(); }), "Attesa keyword ma non trovata");
    EXPECT_EQ(c.ScanIdentificatore(), "abc");
    std::string name;
    // _x1 has exactly 3 characters, so a limit of 3 accepts it.
    EXPECT_TRUE(c.TryScanIdentificatore(name, 3));
    EXPECT_EQ(name, "_x1");
    // A failed TryScanIdentificatore returns false without throwing; the 16-character name is then
    // read with a limit of 0.
    EXPECT_FALSE(c.TryScanIdentificatore(name, 5));  // too long for 5
    EXPECT_EQ(c.ScanIdentificatore(0), "a_very_long_name");
    EXPECT_TRUE(c.IsKeyword("DATE"));

    // Init restarts on new text. Each scan below fails on the same x token, because each throws
    // before consuming it.
    c.Init("x");
    EXPECT_EQ(test::ErrorMessage<EKorva>([&] { c.ScanSymbol(';'); }), "Simbolo \";\" non presente");
    for (auto [text, msg] : std::vector<std::pair<std::function<void()>, const char*>>{
             {[&] { c.ScanString(); }, "Attesa string ma non trovata"},
             {[&] { c.ScanInteger(); }, "Atteso intero ma non valido"},
             {[&] { c.ScanFloat(); }, "Atteso float ma trovato"},
             {[&] { c.ScanSequenceSymbol("=="); }, "Token sequenza == atteso ma non presente"}}) {
        EXPECT_EQ(test::ErrorMessage<EKorva>(text), msg);
    }
}

// Init from a stream starts at the stream's current position, so "xx " is skipped, and a stream
// leaves PathName empty.
TEST(Parser, LoadsFromStreamAndFile) {
    TMemoryStream m;
    m.Write("xx abc", 6);
    m.SetPosition(3);
    TParser p;
    p.Init(m);
    EXPECT_EQ(p.TokenAnsiString(), "abc");
    EXPECT_EQ(p.PathName(), "");

    const test::ScopedTempDir tmp("korva_parser_test");
    const auto path = tmp.Write("model.twc", "TABLE t");
    p.InitFromFile(path);
    // InitFromFile records the absolute path and, once the file is gone, throws EFOpenError.
    EXPECT_EQ(p.PathName(), std::filesystem::absolute(path).string());
    EXPECT_EQ(p.TokenAnsiString(), "TABLE");
    std::filesystem::remove(path);
    EXPECT_THROW(p.InitFromFile(path), EFOpenError);
}
