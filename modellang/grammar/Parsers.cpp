/*
 * Turns one text buffer into tokens, one at a time. Init or InitFromFile hands the bytes to
 * LoadBuffer, which reads the first token. Each NextToken skips blanks and comments, marks where
 * the token starts, and dispatches on its first byte to the string, number, identifier or symbol
 * scanner. The scanners advance FPosPtr, and NextChar keeps FLinea and FLineaPtr current, so an
 * Error thrown mid-scan can report line and column. The Is methods test the current token; Scan
 * and TryScan also consume it with NextToken, and Scan throws where TryScan returns false.
 * GetCursor and SetCursor save a position and later re-read the token there.
 */
#include "modellang/grammar/Parsers.h"

#include <algorithm>
#include <limits>

#include "platform/asciicase.h"
#include "platform/codepage.h"
#include "platform/convert.h"
#include "platform/numconv.h"

namespace korva::modellang {

namespace {

constexpr char CR = 13;
constexpr char LF = 10;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
// ASCII only: bytes of 128 and above are not letters, so an identifier stops at them (see
// IdentRunsOutsideAscii).
bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
// Returns -1 for a byte that is not a hex digit; every caller tests for a negative result.
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A function-local static, so the base GetSequenceSymbols can return a reference that stays valid
// after the call.
const std::vector<std::string>& NoSymbols() {
    static const std::vector<std::string> none;
    return none;
}

// Throws EConvertError itself rather than going through Error; the message opens with an
// apostrophe followed by the offending text.
[[noreturn]] void ConvertError(std::string_view text, const char* what) {
    std::string m;
    m.reserve(text.size() + 32);
    m.push_back('\'');
    m.append(text);
    m.append(msg::ConvertNotValid);
    m.append(what);
    throw EConvertError(m);
}

} // namespace

// Replaces the first '%' and the one character after it with arg, so "a %s b" with "x" gives "a x
// b". With no '%', or a '%' as the last character, the pattern comes back unchanged and arg is
// dropped.
std::string FormatMsg(std::string_view pattern, std::string_view arg) {
    size_t p = pattern.find('%');
    if (p == std::string_view::npos || p + 1 >= pattern.size()) return std::string(pattern);
    std::string out;
    out.reserve(pattern.size() + arg.size());
    out.append(pattern.substr(0, p));
    out.append(arg);
    out.append(pattern.substr(p + 2));
    return out;
}

TParser::TParser() = default;
TParser::~TParser() = default;

bool TParser::FindKeyword(std::string_view) const { return false; }
const std::vector<std::string>& TParser::GetSequenceSymbols() const { return NoSymbols(); }

void TParser::Error(const std::string& message) const { throw EKorva(message); }

// SetCursor re-scans the token at the saved cursor, so FLinea, FLineaPtr and FTokenPtr describe
// that token when Error throws.
void TParser::ErrorAt(const TParserCursor& at, const std::string& message) {
    SetCursor(at);
    Error(message);
}

// Usually measures from the line start to the token start. If the token began before the current
// line, it measures to the scan position instead. Example: on the line "é = x", the token x starts
// 5 bytes in; those 5 bytes hold 4 characters, so the column is 5.
int32_t TParser::SourcePos() const {
    const size_t at = FTokenPtr >= FLineaPtr ? FTokenPtr : std::max(FPosPtr, FLineaPtr);
    return static_cast<int32_t>(codepage::Utf8Length(std::string_view(FBuffer).substr(FLineaPtr, at - FLineaPtr))) + 1;
}

// Reads only from the stream's current position; with nothing remaining the text is empty and the
// first token is tkEOF.
void TParser::Init(TStream& stream) {
    int64_t n = stream.Remaining();
    std::string text(static_cast<size_t>(n), '\0');
    if (n > 0) stream.ReadBuffer(text.data(), text.size());
    FPathName.clear();
    LoadBuffer(std::move(text));
}

void TParser::Init(std::string_view str) {
    FPathName.clear();
    LoadBuffer(std::string(str));
}

void TParser::InitFromFile(const std::filesystem::path& pathName) {
    // The path is made absolute before the open, so PathName is absolute even when a relative path
    // is given.
    std::filesystem::path full = std::filesystem::absolute(pathName);
    TFileStream f(full, TFileStream::OpenRead);
    int64_t n = f.Size();
    std::string text(static_cast<size_t>(n), '\0');
    if (n > 0) f.ReadBuffer(text.data(), text.size());
    FPathName = full.string();
    LoadBuffer(std::move(text));
}

// Each of the 256 buckets lists the symbols that begin with that byte. Indices are stored as
// uint8_t, so only the first 256 symbols are indexed. Empty strings are skipped because they have
// no first byte.
void TParser::BuildSymbolIndex() {
    const auto& syms = GetSequenceSymbols();
    for (auto& v : FSymbolIndex) v.clear();
    for (size_t i = 0; i < syms.size() && i < 256; ++i)
        if (!syms[i].empty()) FSymbolIndex[static_cast<unsigned char>(syms[i][0])].push_back(static_cast<uint8_t>(i));
    FSymbolIndexBuilt = true;
}

void TParser::LoadBuffer(std::string text) {
    // Built on the first load, not in the constructor, because a virtual call made during
    // construction would not reach the subclass's table. Later loads reuse the index.
    if (!FSymbolIndexBuilt) BuildSymbolIndex();
    FBuffer = std::move(text);
    // A UTF-8 byte-order mark, as some editors write at a file's start, is no token.
    if (FBuffer.starts_with("\xEF\xBB\xBF")) FBuffer.erase(0, 3);
    FLinea = 1;
    FLineaPtr = 0;
    FPosPtr = 0;
    // The first token is read at once, so an error in it is thrown from Init, and after Init
    // Token() is already the first token.
    NextToken();
}

// Moves one byte; a line ends at CR, LF or CR LF.
void TParser::NextChar() {
    // Precondition: FPosPtr < FBuffer.size(); every caller checks this first.
    char c = FBuffer[FPosPtr];
    ++FPosPtr;
    if (c == CR) {
        // An LF right after a CR is taken in the same step, so CR LF counts as one line.
        if (FPosPtr < FBuffer.size() && FBuffer[FPosPtr] == LF) ++FPosPtr;
    } else if (c != LF) {
        return;
    }
    ++FLinea;
    // FLineaPtr now marks the first byte of the new line, which SourcePos counts from.
    FLineaPtr = FPosPtr;
}

void TParser::SkipBlanks() {
    const size_t end = FBuffer.size();
    while (FPosPtr < end) {
        unsigned char c = static_cast<unsigned char>(FBuffer[FPosPtr]);
        // Space, tab, line ends and all other bytes below 33 are blanks; bytes of 128 and above
        // are not.
        if (c < 33) {
            NextChar();
        } else if (c == '/' && FPosPtr + 1 < end && FBuffer[FPosPtr + 1] == '*') {
            SkipBlockComment();
        } else if (c == '/' && FPosPtr + 1 < end && FBuffer[FPosPtr + 1] == '/') {
            SkipLineComment();
        } else {
            break;
        }
    }
}

void TParser::SkipBlockComment() {
    const size_t start = FPosPtr, startLine = FLineaPtr;
    const int32_t line = FLinea;
    FPosPtr += 2;
    const size_t end = FBuffer.size();
    for (;;) {
        if (FPosPtr >= end) {
            // Reported where the comment opens: its end is what is missing.
            FLinea = line;
            FLineaPtr = startLine;
            FTokenPtr = start;
            Error(msg::ErrCommentEof);
        }
        if (FBuffer[FPosPtr] == '*' && FPosPtr + 1 < end && FBuffer[FPosPtr + 1] == '/') {
            FPosPtr += 2;
            return;
        }
        NextChar();
    }
}

// The line end is consumed through NextChar, so the line count advances. A comment that runs to
// the end of the text simply stops there.
void TParser::SkipLineComment() {
    FPosPtr += 2;
    const size_t end = FBuffer.size();
    while (FPosPtr < end) {
        char c = FBuffer[FPosPtr];
        if (c == CR || c == LF) {
            NextChar();
            return;
        }
        ++FPosPtr;
    }
}

void TParser::NextToken() {
    SkipBlanks();
    FTokenPtr = FPosPtr;
    // The previous token's values are cleared, so TokenInt and TokenFloat give 0 for a non-numeric
    // token.
    FTokenString.clear();
    FTokenSplit = std::string::npos;
    FTokenInt = 0;
    FTokenFloat = 0;
    if (FPosPtr >= FBuffer.size()) {
        FToken = tkEOF;
        FTokenEnd = FPosPtr;
        return;
    }
    char c = FBuffer[FPosPtr];
    // '#' also opens a string, as a character-code piece.
    if (c == '"' || c == '#' || c == '\'') {
        ScanStringToken();
    } else if (IsDigit(c)) {
        ScanNumberToken();
    } else if (IsLetter(c) || c == '_') {
        const size_t end = FBuffer.size();
        size_t p = FPosPtr + 1;
        while (p < end && IsIdentChar(static_cast<unsigned char>(FBuffer[p]))) ++p;
        FPosPtr = p;
        FToken = tkIdent;
        FTokenEnd = p;
    } else if (!ScanSequenceToken()) {
        // Any other byte becomes a single-character token whose code is its unsigned value, 33 to
        // 255, since lower bytes were skipped as blanks.
        FToken = static_cast<unsigned char>(c);
        ++FPosPtr;
        FTokenEnd = FPosPtr;
    }
}

// Keeps the longest candidate that matches. If the table held "<=" and "<=>", the input "<=>x"
// would yield "<=>". If it held only "<=", the input "<x" would find no match, return false, and
// '<' would become a single-character token.
bool TParser::ScanSequenceToken() {
    const auto& cand = FSymbolIndex[static_cast<unsigned char>(FBuffer[FPosPtr])];
    if (cand.empty()) return false;
    const auto& syms = GetSequenceSymbols();
    std::string_view rest = std::string_view(FBuffer).substr(FPosPtr);
    size_t best = 0;
    const std::string* found = nullptr;
    for (uint8_t i : cand) {
        const std::string& s = syms[i];
        if (s.size() > best && rest.substr(0, s.size()) == s) {
            best = s.size();
            found = &s;
        }
    }
    if (!found) return false;
    FToken = tkSequence;
    FTokenString = *found;
    FPosPtr += best;
    FTokenEnd = FPosPtr;
    return true;
}

// A leading '-' or '+' never reaches this scanner; signs are separate tokens.
void TParser::ScanNumberToken() {
    const size_t end = FBuffer.size();
    size_t p = FPosPtr;
    FToken = tkInteger;
    // Only a lower-case "0x" starts hex: "0X1" reads as the integer 0 followed by the identifier
    // X1.
    if (FBuffer[p] == '0' && p + 1 < end && FBuffer[p + 1] == 'x') {
        p += 2;
        if (p >= end || HexValue(FBuffer[p]) < 0) {
            FPosPtr = p;
            Error(msg::ErrHexDigit);
        }
        while (p < end && HexValue(FBuffer[p]) >= 0) ++p;
        FPosPtr = p;
        FTokenEnd = p;
        // The platform reader lets hexadecimal use all 64 bits; a literal must
        // also fit a signed 64-bit integer.
        int64_t v = 0;
        // The slice passed to TryStrToInt64 includes the "0x" prefix.
        if (!TryStrToInt64(TokenSlice(), v) || v < 0) ConvertError(TokenSlice(), msg::ConvertInteger);
        FTokenInt = v;
        FTokenFloat = static_cast<double>(FTokenInt);
        return;
    }
    while (p < end && IsDigit(FBuffer[p])) ++p;
    // A dot with no digits after it still makes a float: "1." is tkFloat.
    if (p < end && FBuffer[p] == '.') {
        FToken = tkFloat;
        ++p;
        while (p < end && IsDigit(FBuffer[p])) ++p;
    }
    if (p < end && (FBuffer[p] == 'e' || FBuffer[p] == 'E')) {
        FToken = tkFloat;
        ++p;
        if (p < end && (FBuffer[p] == '+' || FBuffer[p] == '-')) ++p;
        // An exponent needs at least one digit: "1e" and "1e+" throw, with FPosPtr at the byte
        // that failed.
        if (p >= end || !IsDigit(FBuffer[p])) {
            FPosPtr = p;
            Error(msg::ErrExpDigit);
        }
        while (p < end && IsDigit(FBuffer[p])) ++p;
    }
    FPosPtr = p;
    FTokenEnd = p;
    std::string_view text = TokenSlice();
    if (FToken == tkInteger) {
        int64_t v = 0;
        // A decimal integer that does not fit in int64 throws through ConvertError.
        if (!TryStrToInt64(text, v)) ConvertError(text, msg::ConvertInteger);
        FTokenInt = v;
        FTokenFloat = static_cast<double>(v);
    } else {
        double f = 0;
        if (!numconv::TryTextToFloat(text, f)) ConvertError(text, msg::ConvertFloat);
        FTokenFloat = f;
        // A float token also carries its value rounded to an integer, which TokenInt returns.
        FTokenInt = numconv::RoundToInt64(f);
    }
}

// Joins adjacent pieces of the three kinds; blanks, comments and line ends may stand between them.
// Trace of 'a' 'b'#9: 'a' is read, a blank follows, so apart becomes true; 'b' then sets
// FTokenSplit to 1; #9 touches 'b' and is appended. The result is "ab" plus a tab, split at 1.
void TParser::ScanStringToken() {
    FToken = tkString;
    const size_t end = FBuffer.size();
    bool apart = false;
    while (FPosPtr < end) {
        char c = FBuffer[FPosPtr];
        if (apart && FTokenSplit == std::string::npos && (c == '"' || c == '\'' || c == '#')) FTokenSplit = FTokenString.size();
        if (c == '"')
            ScanQuotedPiece();
        else if (c == '\'')
            ScanApostrophePiece();
        else if (c == '#')
            ScanCharCodePiece();
        else
            break;
        // FTokenEnd marks the end of the last piece, before the trailing blanks that SkipBlanks
        // has already passed.
        FTokenEnd = FPosPtr;
        SkipBlanks();
        apart = FPosPtr != FTokenEnd;
    }
}

void TParser::ScanQuotedPiece() {
    ++FPosPtr;
    const size_t end = FBuffer.size();
    for (;;) {
        // Plain bytes in one run.
        size_t p = FPosPtr;
        while (p < end) {
            unsigned char b = static_cast<unsigned char>(FBuffer[p]);
            // Bytes of 128 and above pass through unchanged, so UTF-8 text is copied as it stands.
            if (b < 32 || b == '"' || b == '\\') break;
            ++p;
        }
        FTokenString.append(FBuffer, FPosPtr, p - FPosPtr);
        FPosPtr = p;
        if (p >= end) Error(msg::ErrStrEof);
        char c = FBuffer[p];
        if (c == '"') {
            ++FPosPtr;
            return;
        }
        if (c == CR || c == LF) Error(msg::ErrStrEol);
        if (c == '\\') {
            ScanEscape();
            continue;
        }
        Error(msg::ErrCtrlChar);
    }
}

// On entry FPosPtr is at the backslash.
void TParser::ScanEscape() {
    const size_t end = FBuffer.size();
    ++FPosPtr;  // the backslash
    if (FPosPtr >= end) Error(msg::ErrEscape);
    char c = FBuffer[FPosPtr];
    // \0x takes exactly two hex digits: "\0x4" followed by a non-hex byte throws. The value is
    // appended as a code point, so \0xE9 becomes two UTF-8 bytes.
    if (c == '0' && FPosPtr + 1 < end && FBuffer[FPosPtr + 1] == 'x') {
        FPosPtr += 2;
        int h = FPosPtr < end ? HexValue(FBuffer[FPosPtr]) : -1;
        int l = FPosPtr + 1 < end ? HexValue(FBuffer[FPosPtr + 1]) : -1;
        if (h < 0 || l < 0) Error(msg::ErrHexDigit);
        FPosPtr += 2;
        codepage::AppendUtf8(FTokenString, static_cast<char32_t>(h * 16 + l));
        return;
    }
    if (c == 'u') {
        // \uHHHH, with a surrogate pair for characters above U+FFFF.
        auto read4 = [&](size_t at) -> int {
            if (at + 4 > end) Error(msg::ErrHexDigit);
            int v = 0;
            for (size_t i = 0; i < 4; ++i) {
                int d = HexValue(FBuffer[at + i]);
                if (d < 0) Error(msg::ErrHexDigit);
                v = v * 16 + d;
            }
            return v;
        };
        int u = read4(FPosPtr + 1);
        FPosPtr += 5;
        char32_t cp = static_cast<char32_t>(u);
        if (u >= 0xDC00 && u <= 0xDFFF) Error(msg::ErrEscape);
        if (u >= 0xD800 && u <= 0xDBFF) {
            if (FPosPtr + 1 >= end || FBuffer[FPosPtr] != '\\' || FBuffer[FPosPtr + 1] != 'u') Error(msg::ErrEscape);
            int lo = read4(FPosPtr + 2);
            if (lo < 0xDC00 || lo > 0xDFFF) Error(msg::ErrEscape);
            FPosPtr += 6;
            cp = 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (static_cast<char32_t>(lo) - 0xDC00);
        }
        codepage::AppendUtf8(FTokenString, cp);
        return;
    }
    // The default case calls Error, which never returns, so v is always set before use.
    char v;
    switch (c) {
    case '"': case '\'': case '?': case '\\': v = c; break;
    case 'a': v = 7; break;
    case 'b': v = 8; break;
    case 'f': v = 12; break;
    case 'n': v = 10; break;
    case 'r': v = 13; break;
    case 't': v = 9; break;
    case 'v': v = 11; break;
    default: Error(msg::ErrEscape);
    }
    FTokenString.push_back(v);
    ++FPosPtr;
}

// No backslash escapes here; a doubled apostrophe stands for one, so 'it''s' gives it's.
void TParser::ScanApostrophePiece() {
    ++FPosPtr;
    const size_t end = FBuffer.size();
    for (;;) {
        if (FPosPtr >= end) Error(msg::ErrStrEof);
        char c = FBuffer[FPosPtr];
        if (c == '\'') {
            if (FPosPtr + 1 < end && FBuffer[FPosPtr + 1] == '\'') {
                FTokenString.push_back('\'');
                FPosPtr += 2;
                continue;
            }
            ++FPosPtr;
            return;
        }
        if (c == CR || c == LF) Error(msg::ErrStrEol);
        if (static_cast<unsigned char>(c) < 32) Error(msg::ErrCtrlChar);
        FTokenString.push_back(c);
        ++FPosPtr;
    }
}

void TParser::ScanCharCodePiece() {
    ++FPosPtr;  // '#'
    const size_t end = FBuffer.size();
    int64_t v = 0;
    if (FPosPtr + 1 < end && FBuffer[FPosPtr] == '0' && FBuffer[FPosPtr + 1] == 'x') {
        FPosPtr += 2;
        if (FPosPtr >= end || HexValue(FBuffer[FPosPtr]) < 0) Error(msg::ErrHexDigit);
        while (FPosPtr < end && HexValue(FBuffer[FPosPtr]) >= 0) {
            // Hex digits go on being consumed once the value passes 0xFFFF but no longer grow it,
            // so a long run cannot overflow; the value is then over 255 and is rejected.
            if (v <= 0xFFFF) v = v * 16 + HexValue(FBuffer[FPosPtr]);
            ++FPosPtr;
        }
    } else {
        if (FPosPtr >= end || !IsDigit(FBuffer[FPosPtr])) Error(msg::ErrCharCode);
        while (FPosPtr < end && IsDigit(FBuffer[FPosPtr])) {
            v = v * 10 + (FBuffer[FPosPtr] - '0');
            // The check keeps v well inside int64. Example: #99999999999 throws ErrCharCode at its
            // tenth digit, while #256 reaches the range check and throws ErrCharRange.
            if (v > std::numeric_limits<int32_t>::max()) Error(msg::ErrCharCode);
            ++FPosPtr;
        }
    }
    if (v > 255) Error(msg::ErrCharRange);
    codepage::AppendUtf8(FTokenString, static_cast<char32_t>(v));
}

// Stores the token's start, not the scan position, so SetCursor re-reads the current token rather
// than the one after it.
TParserCursor TParser::GetCursor() const { return TParserCursor{FLinea, FLineaPtr, FTokenPtr}; }

void TParser::SetCursor(const TParserCursor& cursor) {
    FLinea = cursor.Linea;
    // Clamped so a cursor taken from a longer text cannot point past the end. Token values are not
    // saved; the rescan produces them afresh.
    FLineaPtr = std::min(cursor.LineaPtr, FBuffer.size());
    FPosPtr = std::min(cursor.CurPtr, FBuffer.size());
    NextToken();
}

std::string TParser::TokenAnsiString() const {
    switch (FToken) {
    case tkEOF: return {};
    case tkString:
    // A string gives its decoded bytes as they are; TokenString is the form with invalid UTF-8
    // replaced.
    case tkSequence: return FTokenString;
    default: return std::string(TokenSlice());
    }
}

std::string TParser::TokenString() const { return codepage::SanitizeUtf8(TokenAnsiString()); }

int64_t TParser::TokenInt() const { return FToken == tkInteger || FToken == tkFloat ? FTokenInt : 0; }

double TParser::TokenFloat() const { return FToken == tkInteger || FToken == tkFloat ? FTokenFloat : 0.0; }

bool TParser::IsAlphaDigit() const {
    return (FToken >= 'A' && FToken <= 'Z') || (FToken >= 'a' && FToken <= 'z') || (FToken >= '0' && FToken <= '9');
}

bool TParser::IsSign() const { return FToken == '+' || FToken == '-'; }

// Consumes every token through to tkEOF; a caller that still needs the tokens must restore a saved
// cursor.
void TParser::Monitor(std::vector<std::string>& lines) {
    auto escape = [](std::string_view s) {
        static const char hex[] = "0123456789ABCDEF";
        std::string r;
        for (char c : s) {
            unsigned char b = static_cast<unsigned char>(c);
            // Control bytes are shown as \xHH and a backslash is doubled, so "\x" in a line can
            // only come from this escape.
            if (b < 32) {
                r += "\\x";
                r.push_back(hex[b >> 4]);
                r.push_back(hex[b & 15]);
            } else if (c == '\\') {
                r += "\\\\";
            } else {
                r.push_back(c);
            }
        }
        return r;
    };
    while (FToken != tkEOF) {
        switch (FToken) {
        case tkIdent: lines.push_back((IsKeyword() ? "KEY: " : "IDF: ") + TokenAnsiString()); break;
        case tkString: lines.push_back("STR: " + TokenAnsiString()); break;
        case tkInteger: lines.push_back("INT: " + TokenAnsiString()); break;
        case tkFloat: lines.push_back("FLT: " + TokenAnsiString()); break;
        default: lines.push_back("CHR: " + escape(TokenAnsiString())); break;
        }
        NextToken();
    }
    lines.push_back("EOF");
}

bool TParser::TestKeyword(std::string_view text) const {
    if (!FKeywordCaseSensitive) return FindKeyword(UpperAscii(text));
    return FindKeyword(text);
}

bool TParser::IsKeyword() const { return FToken == tkIdent && TestKeyword(TokenSlice()); }

// The current token must be a keyword, and its text must equal the expected word; the comparison
// uses ASCII upper-casing when keywords are case-insensitive.
bool TParser::IsKeyword(std::string_view keywordAttesa) const {
    if (!IsKeyword()) return false;
    if (FKeywordCaseSensitive) return TokenSlice() == keywordAttesa;
    return UpperAscii(TokenSlice()) == UpperAscii(keywordAttesa);
}

// When keywords are case-insensitive, returns the upper-cased form, so "true" comes back as
// "TRUE".
std::string TParser::ScanKeyword() {
    std::string text = TokenAnsiString();
    if (!TestKeyword(text)) Error(msg::ErrKeyword);
    if (!FKeywordCaseSensitive) text = UpperAscii(text);
    NextToken();
    return text;
}

void TParser::ScanKeyword(std::string_view keywordAttesa) {
    if (!TryScanKeyword(keywordAttesa)) Error(FormatMsg(msg::ErrKeywordN, keywordAttesa));
}

bool TParser::TryScanKeyword(std::string_view keywordAttesa) {
    if (!IsKeyword(keywordAttesa)) return false;
    NextToken();
    return true;
}

// maxLen counts bytes. A keyword is never an identifier.
bool TParser::TestIdentificatore(std::string_view text, int maxLen) const {
    if (text.empty()) return false;
    if (maxLen > 0 && text.size() > static_cast<size_t>(maxLen)) return false;
    if (!IsLetter(text[0]) && text[0] != '_') return false;
    for (char c : text)
        if (!IsIdentChar(static_cast<unsigned char>(c))) return false;
    return !TestKeyword(text);
}

bool TParser::IsIdentificatore(int maxLen) const {
    return FToken == tkIdent && TestIdentificatore(TokenSlice(), maxLen);
}

std::string TParser::ScanIdentificatore(int maxLen) {
    std::string name;
    if (!TryScanIdentificatore(name, maxLen)) Error(msg::ErrIdent);
    return name;
}

bool TParser::TryScanIdentificatore(std::string& name, int maxLen) {
    if (!IsIdentificatore(maxLen)) return false;
    name = std::string(TokenSlice());
    NextToken();
    return true;
}

std::string TParser::ScanString() {
    std::string v;
    if (!TryScanString(v)) Error(msg::ErrString);
    return v;
}

bool TParser::TryScanString(std::string& value) {
    if (!IsString()) return false;
    value = TokenString();
    NextToken();
    return true;
}

// Splits FTokenString at FTokenSplit and sanitizes each half separately.
bool TParser::TryScanStringPair(std::string& first, std::string& second, bool& hasSecond) {
    if (!IsString()) return false;
    const std::string_view all = FTokenString;
    hasSecond = FTokenSplit != std::string::npos;
    first = codepage::SanitizeUtf8(std::string(all.substr(0, hasSecond ? FTokenSplit : all.size())));
    second = hasSecond ? codepage::SanitizeUtf8(std::string(all.substr(FTokenSplit))) : std::string();
    NextToken();
    return true;
}

int32_t TParser::ScanInteger() {
    int32_t v = 0;
    if (!TryScanInteger(v)) Error(msg::ErrInteger);
    return v;
}

bool TParser::TryScanInteger(int32_t& value) {
    if (!IsInteger()) return false;
    // The range check comes before NextToken, so on error the integer is still the current token.
    // The message carries its source digits, such as "2147483648".
    if (FTokenInt < std::numeric_limits<int32_t>::min() || FTokenInt > std::numeric_limits<int32_t>::max())
        Error(FormatMsg(msg::ErrIntRange, TokenSlice()));
    value = static_cast<int32_t>(FTokenInt);
    NextToken();
    return true;
}

double TParser::ScanFloat() {
    double v = 0;
    if (!TryScanFloat(v)) Error(msg::ErrFloat);
    return v;
}

// Integer tokens are not accepted as floats.
bool TParser::TryScanFloat(double& value) {
    if (!IsFloat()) return false;
    value = FTokenFloat;
    NextToken();
    return true;
}

// FToken > 32 excludes the kind codes 0 to 5, so this holds for any single-character token and
// never for a sequence symbol.
bool TParser::IsSymbol() const { return FToken > 32 && !IsIdentChar(FToken); }

// ch is cast to unsigned char so that tokens with codes of 128 and above can match.
bool TParser::IsSymbol(char ch) const { return IsSymbol() && FToken == static_cast<unsigned char>(ch); }

void TParser::ScanSymbol(char ch) {
    if (!TryScanSymbol(ch)) Error(FormatMsg(msg::ErrSymbol, std::string_view(&ch, 1)));
}

bool TParser::TryScanSymbol(char ch) {
    if (!IsSymbol(ch)) return false;
    NextToken();
    return true;
}

bool TParser::IsSequenceSymbol(std::string_view seq) const { return FToken == tkSequence && FTokenString == seq; }

void TParser::ScanSequenceSymbol(std::string_view seq) {
    if (!TryScanSequenceSymbol(seq)) Error(FormatMsg(msg::ErrSequence, seq));
}

bool TParser::TryScanSequenceSymbol(std::string_view seq) {
    if (!IsSequenceSymbol(seq)) return false;
    NextToken();
    return true;
}

bool TParser::IdentRunsOutsideAscii(std::string& word, std::string& ch) const {
    const auto at = [&](size_t i) { return static_cast<unsigned char>(FBuffer[i]); };
    // False unless the byte right after the identifier is 128 or above.
    if (FToken != tkIdent || FTokenEnd >= FBuffer.size() || at(FTokenEnd) < 0x80) return false;
    size_t end = FTokenEnd;
    while (end < FBuffer.size() && (at(end) >= 0x80 || IsIdentChar(at(end)))) ++end;
    word = FBuffer.substr(FTokenPtr, end - FTokenPtr);
    const unsigned char lead = at(FTokenEnd);
    // The expected sequence length comes from the lead byte; it is 0 when the lead byte is below
    // 0xC2.
    const size_t n = lead >= 0xF0 && lead < 0xF5 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 && lead < 0xE0 ? 2 : 0;
    bool utf8 = n > 0 && FTokenEnd + n <= FBuffer.size();
    // Each following byte must have the form 10xxxxxx. Otherwise the lead byte alone is reported:
    // 0xE9 followed by 'x' gives "\xE9".
    for (size_t i = 1; utf8 && i < n; ++i) utf8 = (at(FTokenEnd + i) & 0xC0) == 0x80;
    if (utf8) {
        ch = FBuffer.substr(FTokenEnd, n);
    } else {
        static const char* hex = "0123456789ABCDEF";
        ch = std::string("\\x") + hex[lead >> 4] + hex[lead & 15];
    }
    return true;
}

} // namespace korva::modellang
