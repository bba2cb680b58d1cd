/*
 * Reads the constants of the model language and hands each value to a TConstBuilder: signed
 * integers and floats, Booleans, null, strings, and array constants whose elements may carry keys.
 * Is_ tests only look, and restore the cursor when they peek past a sign or a key. Scan_ readers
 * consume input and call Error when it does not fit, and the TryScan_ forms join the two. Array
 * constants recurse through Scan_const_array, Scan_listElem, Scan_elem and Scan_const. FDepth
 * counts open arrays across that recursion, so nesting past MaxNesting ends in an error. Keywords
 * are found by binary search in a sorted upper-case list.
 */
#include "modellang/grammar/ConstGrammar.h"

#include <algorithm>
#include <limits>

#include "platform/asciicase.h"
#include "platform/numconv.h"

namespace korva::modellang {

namespace {

std::vector<std::string> MakeKeywords() {
    std::vector<std::string> k = {
        "PROGRAM", "VERSION", "SUBVERSION", "RELEASE", "PROPERTY", "TYPE",   "BINARY", "STRING", "ENUM",
        "SET",     "BOOLEAN", "DECIMAL",    "DATE",    "TIME",     "TABLE",  "TABLEDEF", "MULTIREL", "FIELD",
        "RELATION", "PARAG",  "INDEX",      "ASC",     "DESC",     "NULL",   "LOGOUT", "EXIT",   "MENU",
        "FRAME",   "FORM",    "FALSE",      "TRUE",    "NULL",     "ARRAY",  "INTEGER", "BOOL",  "FLOAT",
        "NOT",     "NOTBIT",  "SHR",        "SHL",     "DIV",      "MOD",    "AND",    "OR",     "XOR",
        "IF",      "ELSE",    "WHILE",      "REPEAT",  "UNTIL",    "DO",     "FOR",    "PX",     "BOX",
        "PANEL",   "EDIT"};
    // The list is sorted once because FindKeyword searches it with std::binary_search, which needs
    // ascending order under the same comparison.
    std::sort(k.begin(), k.end());
    return k;
}

// Counts the nesting of array constants for the time of one read.
struct DepthGuard {
    int& depth;
    explicit DepthGuard(int& d) : depth(d) { ++depth; }
    // Decrementing in the destructor keeps the count right even when a nested read leaves by an
    // error.
    ~DepthGuard() { --depth; }
};

} // namespace

const std::vector<std::string>& TConstCompiler::Keywords() {
    // The list is built on the first call and shared by every compiler afterwards.
    static const std::vector<std::string> k = MakeKeywords();
    return k;
}

const std::vector<std::string>& TConstCompiler::SequenceSymbols() {
    static const std::vector<std::string> s = {"&&", "||", ">>", ">>>", "<<", "<=", ">=", "==", "!=", "===", "!==",
                                               "=&", "+=", "-=", "*=", "/=", "%=", "&=", "|=", "^=", ">>=", "<<="};
    return s;
}

TConstCompiler::TConstCompiler() { SetKeywordCaseSensitive(false); }

bool TConstCompiler::FindKeyword(std::string_view text) const {
    const auto& k = Keywords();
    // The list is upper-case; the lookup ignores case.
    bool upper = std::none_of(text.begin(), text.end(), [](char c) { return c >= 'a' && c <= 'z'; });
    if (upper) return std::binary_search(k.begin(), k.end(), text, std::less<>());
    std::string u = UpperAscii(text);
    return std::binary_search(k.begin(), k.end(), std::string_view(u), std::less<>());
}

const std::vector<std::string>& TConstCompiler::GetSequenceSymbols() const { return SequenceSymbols(); }

bool TConstCompiler::IsSignedKind(int kind) {
    // Returns true both for a token of the kind itself and for a sign followed by one, and
    // consumes nothing either way: it steps over the sign to look and then puts the cursor back.
    // With tkInteger, "-5" and "5" answer true and "-$x" answers false.
    if (Token() == kind) return true;
    if (!IsSign()) return false;
    TParserCursor c = GetCursor();
    NextToken();
    bool ok = Token() == kind;
    SetCursor(c);
    return ok;
}

bool TConstCompiler::Is_const_integer() { return IsSignedKind(tkInteger); }

int32_t TConstCompiler::Scan_const_integer() {
    bool neg = false;
    if (IsSign()) {
        neg = IsSymbol('-');
        NextToken();
    }
    if (!IsInteger()) Error(msg::ErrInteger);
    // The sign belongs to the literal, so that -2147483648 can be written.
    int64_t v = neg ? -TokenInt() : TokenInt();
    if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max())
        Error(FormatMsg(msg::ErrIntRange, TokenAnsiString()));
    NextToken();
    return static_cast<int32_t>(v);
}

bool TConstCompiler::TryScan_const_integer(int32_t& n) {
    if (!Is_const_integer()) return false;
    n = Scan_const_integer();
    return true;
}

bool TConstCompiler::Is_const_float() { return IsSignedKind(tkFloat); }

double TConstCompiler::Scan_const_float() {
    bool neg = false;
    if (IsSign()) {
        neg = IsSymbol('-');
        NextToken();
    }
    double x = ScanFloat();
    // The sign is applied after the number is read. "-2.5" reads 2.5 and returns -2.5.
    return neg ? -x : x;
}

bool TConstCompiler::TryScan_const_float(double& x) {
    if (!Is_const_float()) return false;
    x = Scan_const_float();
    return true;
}

bool TConstCompiler::Is_const_number() { return Is_const_integer() || Is_const_float(); }

std::variant<int32_t, double> TConstCompiler::Scan_const_number() {
    // The integer test comes first, so "3" gives the int32_t alternative and only a float token
    // gives double. Input that is neither ends in an error, not in a default value.
    if (Is_const_integer()) return Scan_const_integer();
    if (Is_const_float()) return Scan_const_float();
    Error(msg::ErrConstNumber);
}

bool TConstCompiler::Is_const_boolean() const { return IsKeyword("TRUE") || IsKeyword("FALSE"); }

bool TConstCompiler::Scan_const_boolean() {
    if (TryScanKeyword("TRUE")) return true;
    if (TryScanKeyword("FALSE")) return false;
    Error(msg::ErrConstBoolean);
}

bool TConstCompiler::TryScan_const_boolean(bool& b) {
    if (!Is_const_boolean()) return false;
    b = Scan_const_boolean();
    return true;
}

void TConstCompiler::Scan_const_array(TConstBuilder& v) {
    ScanKeyword("ARRAY");
    DepthGuard guard(FDepth);
    // The depth is counted after ARRAY and before "(". Depth 256 is accepted, and the 257th nested
    // array fails before any of its contents are read.
    if (FDepth > MaxNesting) Error(FormatMsg(msg::ErrNesting, std::to_string(MaxNesting)));
    ScanSymbol('(');
    Scan_listElem(v);
    ScanSymbol(')');
}

bool TConstCompiler::Is_const_scalare() {
    return Is_const_string() || Is_const_integer() || Is_const_float() || Is_const_boolean() || Is_const_null();
}

void TConstCompiler::Scan_const_scalare(TConstBuilder& v) {
    // The branches follow the order of Is_const_scalare (string, integer, float, Boolean, null),
    // so the branch taken is the one whose test held.
    if (Is_const_string())
        v.AssignString(Scan_const_string());
    else if (Is_const_integer())
        v.AssignInteger(Scan_const_integer());
    else if (Is_const_float())
        v.AssignFloat(Scan_const_float());
    else if (Is_const_boolean())
        v.AssignBoolean(Scan_const_boolean());
    else if (Is_const_null()) {
        Scan_const_null();
        v.AssignNull();
    } else
        Error(msg::ErrConstScalar);
}

TConstScalar TConstCompiler::Scan_const_scalare() {
    if (Is_const_string()) return Scan_const_string();
    if (Is_const_integer()) return Scan_const_integer();
    if (Is_const_float()) return Scan_const_float();
    if (Is_const_boolean()) return Scan_const_boolean();
    if (Is_const_null()) {
        Scan_const_null();
        // Null is returned as the monostate alternative of TConstScalar.
        return std::monostate{};
    }
    Error(msg::ErrConstScalar);
}

bool TConstCompiler::Is_const() { return Is_const_scalare() || Is_const_array(); }

void TConstCompiler::Scan_const(TConstBuilder& v) {
    // Array is tried first. ARRAY is a keyword, so it never passes a scalar test either.
    if (Is_const_array())
        Scan_const_array(v);
    else if (Is_const_scalare())
        Scan_const_scalare(v);
    else
        Error(msg::ErrConst);
}

bool TConstCompiler::TryScan_const(TConstBuilder& v) {
    if (!Is_const()) return false;
    Scan_const(v);
    return true;
}

bool TConstCompiler::Is_key() {
    // This looks one token past a name, string or integer for "=" and then restores the cursor. "x
    // = 2" is a key and "x" alone is not.
    if (!(IsIdentificatore(0) || IsString() || IsInteger())) return false;
    TParserCursor c = GetCursor();
    NextToken();
    bool ok = IsSymbol('=');
    SetCursor(c);
    return ok;
}

bool TConstCompiler::Is_elem() { return Is_key() || Is_const(); }

void TConstCompiler::Scan_listElem(TConstBuilder& v) {
    // Making v an array before the first test means "array()" yields an empty array. After the
    // first element, each comma demands another one, so a trailing comma fails inside Scan_elem.
    v.AssignArray();
    // The next index starts at 0 for each list. It is 64 bits wide so that a key of INT32_MAX plus
    // one still fits.
    int64_t nextIndex = 0;
    if (!Is_elem()) return;
    Scan_elem(v, nextIndex);
    while (TryScanSymbol(',')) Scan_elem(v, nextIndex);
}

void TConstCompiler::Scan_elem(TConstBuilder& v, int64_t& nextIndex) {
    std::string key;
    if (Is_key()) {
        if (IsInteger()) {
            int32_t n = ScanInteger();
            key = std::to_string(n);
            // Integer keys move the next index past themselves but never back. array(5 = a, 2 = b,
            // c) puts c under "6".
            nextIndex = std::max<int64_t>(nextIndex, static_cast<int64_t>(n) + 1);
        } else {
            key = IsString() ? ScanString() : ScanIdentificatore(0);
            int32_t n = 0;
            // A string or identifier key counts as an index only in plain decimal form without a
            // leading zero. array("3" = a, b) puts b under "4", while array("03" = a, b) puts b
            // under "0".
            if (!key.empty() && key[0] != '0' && numconv::TryTextToInt32(key, n) && n >= nextIndex)
                nextIndex = static_cast<int64_t>(n) + 1;
        }
        ScanSymbol('=');
    } else {
        // An unkeyed element takes the running index: array(1, x = 2) stores 1 under "0".
        key = std::to_string(nextIndex);
        ++nextIndex;
    }
    std::unique_ptr<TConstBuilder> child = v.NewValue();
    Scan_const(*child);
    // An existing key is replaced in place. In array(1, 0 = 2), the 1 goes under "0" and the next
    // index becomes 1, then "0 = 2" replaces it, leaving one element.
    v.AddElement(key, std::move(child));
}

bool TConstCompiler::Is_typeId() const { return IsKeyword("INTEGER") || IsKeyword("BOOL") || IsKeyword("FLOAT"); }

} // namespace korva::modellang
