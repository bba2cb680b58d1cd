#pragma once
// Tokenizer of the data-model language. The text is held whole in one buffer;
// identifiers, numbers and symbols are slices of it, and only string tokens
// build a value. The base class knows no keywords and no multi-character
// symbols: a subclass supplies them through FindKeyword and GetSequenceSymbols.
//
// Text is 8-bit; on this platform that is UTF-8. String escapes that give a
// character code (\0xHH, #n, #0xHH, \uHHHH) give that character in UTF-8.
#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "modellang/grammar/ModellangGrammarMessages.h"
#include "platform/error.h"
#include "platform/stream.h"

namespace korva::modellang {

// Token kind codes; any code of 33 or more is a single-character symbol.
enum : int {
    tkEOF = 0,
    tkIdent = 1,     // identifier or keyword
    tkString = 2,
    tkInteger = 3,
    tkFloat = 4,
    tkSequence = 5,  // multi-character symbol
};

struct TParserCursor {
    int32_t Linea = 1;
    size_t LineaPtr = 0;
    size_t CurPtr = 0;
};

// Replaces the one "%s" or "%d" of a message pattern.
std::string FormatMsg(std::string_view pattern, std::string_view arg);

class TParser {
public:
    TParser();
    virtual ~TParser();
    TParser(const TParser&) = delete;
    TParser& operator=(const TParser&) = delete;

    // Loads the bytes from the stream's position to its end.
    void Init(TStream& stream);
    // Loads the text (UTF-8, the system code page here).
    void Init(std::string_view str);
    // Loads a whole file; PathName becomes its absolute path.
    void InitFromFile(const std::filesystem::path& pathName);

    // Skips blanks and comments and reads the next token.
    void NextToken();

    const std::string& PathName() const { return FPathName; }
    int Token() const { return FToken; }
    char TokenChar() const { return static_cast<char>(FToken); }
    int32_t SourceLine() const { return FLinea; }
    // The token's first character, counted in characters from 1 on its line.
    // A token that began on an earlier line (a string of pieces over several
    // lines) failing on this one is placed where the scan stands.
    int32_t SourcePos() const;
    bool KeywordCaseSensitive() const { return FKeywordCaseSensitive; }
    void SetKeywordCaseSensitive(bool v) { FKeywordCaseSensitive = v; }

    TParserCursor GetCursor() const;
    void SetCursor(const TParserCursor& cursor);

    // Kind 2: the decoded value; 1, 3, 4: the source characters; 5: the
    // symbol; a single-character symbol: that character; end of text: empty.
    std::string TokenAnsiString() const;
    // The same as text (invalid UTF-8 replaced).
    std::string TokenString() const;
    int64_t TokenInt() const;
    double TokenFloat() const;

    bool IsAlphaDigit() const;
    bool IsSign() const;

    // One line per token from the current one to the end, then "EOF".
    void Monitor(std::vector<std::string>& lines);

    // Keywords.
    bool TestKeyword(std::string_view text) const;
    bool IsKeyword() const;
    bool IsKeyword(std::string_view keywordAttesa) const;
    std::string ScanKeyword();
    void ScanKeyword(std::string_view keywordAttesa);
    bool TryScanKeyword(std::string_view keywordAttesa);

    // Identifiers (maxLen 0 or less: any length).
    bool TestIdentificatore(std::string_view text, int maxLen) const;
    bool IsIdentificatore(int maxLen = 0) const;
    std::string ScanIdentificatore(int maxLen = 0);
    bool TryScanIdentificatore(std::string& name, int maxLen = 0);

    bool IsString() const { return FToken == tkString; }
    std::string ScanString();
    bool TryScanString(std::string& value);
    // A string token read as two strings where its pieces stand apart: first
    // the pieces up to the first blank or comment between two pieces, then the
    // rest (empty, with hasSecond false, when all pieces touch). Pieces that
    // touch, such as "it"'s or "A"#9, stay one string.
    bool TryScanStringPair(std::string& first, std::string& second, bool& hasSecond);

    bool IsInteger() const { return FToken == tkInteger; }
    int32_t ScanInteger();
    bool TryScanInteger(int32_t& value);

    bool IsFloat() const { return FToken == tkFloat; }
    double ScanFloat();
    bool TryScanFloat(double& value);

    bool IsSymbol() const;
    bool IsSymbol(char ch) const;
    void ScanSymbol(char ch);
    bool TryScanSymbol(char ch);

    bool IsSequenceSymbol() const { return FToken == tkSequence; }
    bool IsSequenceSymbol(std::string_view seq) const;
    void ScanSequenceSymbol(std::string_view seq);
    bool TryScanSequenceSymbol(std::string_view seq);

    static bool IsIdentChar(int c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    }

protected:
    // Whether the text (already upper-cased while keywords are
    // case-insensitive) is a keyword. The base class knows none.
    virtual bool FindKeyword(std::string_view text) const;
    // The multi-character symbols; the longest that matches is taken.
    virtual const std::vector<std::string>& GetSequenceSymbols() const;

    [[noreturn]] void Error(const std::string& message) const;
    // An error about a token read earlier (a name looked up once read): the
    // position goes back to that token, so the message points at it.
    [[noreturn]] void ErrorAt(const TParserCursor& at, const std::string& message);
    // When the current identifier runs on into characters outside ASCII
    // with no blank between ("stùdix"), the whole word and the first such
    // character (as the text holds it, or "\xNN" for a byte that is no
    // UTF-8); false otherwise.
    bool IdentRunsOutsideAscii(std::string& word, std::string& ch) const;

private:
    void LoadBuffer(std::string text);
    void NextChar();
    void SkipBlanks();
    void SkipBlockComment();
    void SkipLineComment();
    void ScanNumberToken();
    void ScanStringToken();
    void ScanQuotedPiece();
    void ScanApostrophePiece();
    void ScanCharCodePiece();
    void ScanEscape();
    bool ScanSequenceToken();
    void BuildSymbolIndex();
    std::string_view TokenSlice() const { return std::string_view(FBuffer).substr(FTokenPtr, FTokenEnd - FTokenPtr); }

    std::string FPathName;
    std::string FBuffer;
    int32_t FLinea = 1;
    size_t FLineaPtr = 0;
    size_t FPosPtr = 0;
    size_t FTokenPtr = 0;
    size_t FTokenEnd = 0;
    int FToken = tkEOF;
    std::string FTokenString;  // string value or sequence symbol
    size_t FTokenSplit = std::string::npos;  // string: where the first piece standing apart begins
    int64_t FTokenInt = 0;
    double FTokenFloat = 0;
    bool FKeywordCaseSensitive = false;

    // Sequence symbols grouped by first byte (indices into GetSequenceSymbols()).
    bool FSymbolIndexBuilt = false;
    std::array<std::vector<uint8_t>, 256> FSymbolIndex;
};

} // namespace korva::modellang
