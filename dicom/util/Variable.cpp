/*
 * A dynamically typed value that is null, an integer, a boolean, a float, a string, an ordered
 * table of named children, or an opaque pointer. Each TVariable points to a reference-counted
 * cell: AssignRef makes two variables share one cell, so a write through either is seen by both,
 * while Assign copies the whole tree into the existing cell. The As* getters convert freely
 * between types, the SetAs* setters convert into the current type, and the Assign* setters replace
 * the type. The file also writes and reads JSON and the source-literal form, and implements the
 * script operators with integer arithmetic when both operands are integers.
 */
#include "dicom/util/Variable.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <vector>

#include <nlohmann/json.hpp>

#include "dicom/util/DicomUtilMessages.h"
#include "modellang/grammar/ConstGrammar.h"
#include "platform/blockcache.h"
#include "platform/codepage.h"
#include "platform/numconv.h"
#include "platform/textfile.h"

namespace korva {

using Table = TVariable::Table;

// Cells come from a fixed-size block cache, like TVariable itself, because trees hold very many
// small ones.
struct TVariableCell {
    static void* operator new(size_t n) { return TBlockCache<sizeof(TVariableCell)>::New(n); }
    static void operator delete(void* p, size_t n) noexcept { TBlockCache<sizeof(TVariableCell)>::Delete(p, n); }
    // The number of TVariables that share this cell. The cell is freed when the last one lets go.
    int32_t refCount = 1;
    TTipoVar tipo = TIPO_NULL;
    // tipo selects the live member. The string and the table are owned by the cell and freed with
    // it, while the resource pointer p is never freed.
    union {
        int32_t i;
        bool b;
        double f;
        std::string* s;
        Table* t;
        void* p;
    } u{};
};

struct TVariableAccess {
    // Gives the stored string without copying it. Only valid when the value's type is TIPO_STRING.
    static const std::string& Text(const TVariable& v) { return *v.FCell->u.s; }
};

namespace {

// Tables freed while another is being freed wait here, so that freeing a deep
// tree never recurses deeper than one level.
thread_local std::vector<Table*>* tlsPendingTables = nullptr;

// Deleting a table destroys its child variables, and their cells call back here. While an outer
// call is draining, nested calls only queue their table, so destroying a tree N levels deep uses a
// loop rather than N nested native frames.
void FreeTable(Table* t) {
    if (tlsPendingTables) {
        tlsPendingTables->push_back(t);
        return;
    }
    // The first caller owns the queue and drains it. Tables queued while one is being deleted are
    // taken in turn until none is left.
    std::vector<Table*> pending;
    tlsPendingTables = &pending;
    pending.push_back(t);
    while (!pending.empty()) {
        Table* x = pending.back();
        pending.pop_back();
        delete x;
    }
    tlsPendingTables = nullptr;
}

// Frees whatever the cell owns and leaves it as NULL, ready for a new payload. The cell itself and
// its reference count are kept.
void FreePayload(TVariableCell* c) {
    switch (c->tipo) {
    case TIPO_STRING: delete c->u.s; break;
    case TIPO_ARRAY: FreeTable(c->u.t); break;
    default: break;
    }
    c->tipo = TIPO_NULL;
    c->u.p = nullptr;
}

// A count of 1 or less means this was the last holder.
void ReleaseCell(TVariableCell* c) {
    if (c->refCount < 2) {
        FreePayload(c);
        delete c;
    } else {
        --c->refCount;
    }
}

std::string_view Trimmed(std::string_view s) { return numconv::TrimBlanks(s); }

// Surrounding blanks are removed before parsing, so " 42 " gives 42; any text that does not parse
// gives def.
int32_t TextToIntDef(std::string_view s, int32_t def) {
    int32_t v = 0;
    return numconv::TryTextToInt32(Trimmed(s), v) ? v : def;
}

double TextToFloatDef(std::string_view s, double def) {
    double v = 0;
    return numconv::TryTextToFloat(Trimmed(s), v) ? v : def;
}

// Only the empty text and "0" are false; any other text, including "false" or "00", is true.
bool TextToBool(std::string_view s) { return !s.empty() && s != "0"; }

// Keeps the low 32 bits of the address.
int32_t PointerToInt(void* p) { return static_cast<int32_t>(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p))); }

// One UTF-8 sequence at p (advanced past it); -1 for an invalid byte (p advanced by one).
int32_t NextCodePoint(const unsigned char*& p, const unsigned char* end) {
    // Fast path for ASCII, which is the common case.
    if (*p < 0x80) return *p++;
    size_t i = 0;
    const char32_t cp = codepage::NextCodePoint({reinterpret_cast<const char*>(p), static_cast<size_t>(end - p)}, i);
    p += i;
    // Every valid sequence from here on is two bytes or more.
    return i == 1 ? -1 : static_cast<int32_t>(cp);
}

// Ordinal comparison in UTF-16 code units, the value tree's key order
// (characters above U+FFFF sort between U+D7FF and U+E000).
int CompareUtf16(std::string_view a, std::string_view b) {
    // Equal byte prefixes are skipped first. If one string is a prefix of the other, the shorter
    // one sorts first.
    size_t n = std::min(a.size(), b.size());
    size_t i = 0;
    while (i < n && a[i] == b[i]) ++i;
    // The byte at i may be a continuation byte of a character both strings share in its first
    // bytes, so decoding restarts at its lead byte.
    if (i == a.size() || i == b.size()) return a.size() == b.size() ? 0 : (i == a.size() ? -1 : 1);
    // Back to the start of the character that differs.
    while (i > 0 && (static_cast<unsigned char>(a[i]) & 0xC0) == 0x80) --i;
    auto pa = reinterpret_cast<const unsigned char*>(a.data()) + i;
    auto pb = reinterpret_cast<const unsigned char*>(b.data()) + i;
    auto ea = reinterpret_cast<const unsigned char*>(a.data()) + a.size();
    auto eb = reinterpret_cast<const unsigned char*>(b.data()) + b.size();
    // Characters are compared by their first UTF-16 unit first. U+1F600 maps to 0xD83D, so it
    // sorts below U+E000 even though its code point is larger.
    while (pa < ea && pb < eb) {
        int32_t ca = NextCodePoint(pa, ea);
        int32_t cb = NextCodePoint(pb, eb);
        // Characters above U+FFFF are surrogate pairs (first unit D800..DBFF).
        auto unit = [](int32_t c) { return c >= 0x10000 ? 0xD800 + ((c - 0x10000) >> 10) : (c < 0 ? 0xFFFD : c); };
        int32_t ua = unit(ca), ub = unit(cb);
        if (ua != ub) return ua < ub ? -1 : 1;
        // Two characters with the same first unit, meaning different characters in the same
        // surrogate block or an invalid byte against U+FFFD, are ordered by code point.
        if (ca != cb) return ca < cb ? -1 : 1;
    }
    if (pa < ea) return 1;
    if (pb < eb) return -1;
    return 0;
}

double NumToDouble(const TVariable::Numerico& n) {
    return std::holds_alternative<int32_t>(n) ? std::get<int32_t>(n) : std::get<double>(n);
}

bool BothInt(const TVariable::Numerico& a, const TVariable::Numerico& b) {
    return std::holds_alternative<int32_t>(a) && std::holds_alternative<int32_t>(b);
}

void AppendHex4(std::string& out, uint32_t v, bool upper) {
    const char* hex = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    out.push_back(hex[(v >> 12) & 15]);
    out.push_back(hex[(v >> 8) & 15]);
    out.push_back(hex[(v >> 4) & 15]);
    out.push_back(hex[v & 15]);
}

// "\uXXXX" for a character, as a surrogate pair above U+FFFF.
void AppendUnicodeEscape(std::string& out, int32_t cp, bool upper) {
    if (cp >= 0x10000) {
        uint32_t v = static_cast<uint32_t>(cp) - 0x10000;
        out += "\\u";
        AppendHex4(out, 0xD800 + (v >> 10), upper);
        out += "\\u";
        AppendHex4(out, 0xDC00 + (v & 0x3FF), upper);
    } else {
        out += "\\u";
        AppendHex4(out, static_cast<uint32_t>(cp), upper);
    }
}

void AppendJsonString(std::string& out, std::string_view s) {
    out.push_back('"');
    auto p = reinterpret_cast<const unsigned char*>(s.data());
    auto end = p + s.size();
    while (p < end) {
        auto run = p;
        while (run < end && *run >= 0x20 && *run < 0x80 && *run != '"' && *run != '\\') ++run;
        out.append(reinterpret_cast<const char*>(p), static_cast<size_t>(run - p));
        p = run;
        if (p >= end) break;
        unsigned char c = *p;
        switch (c) {
        case '"': out += "\\\""; ++p; continue;
        case '\\': out += "\\\\"; ++p; continue;
        case '\b': out += "\\b"; ++p; continue;
        case '\f': out += "\\f"; ++p; continue;
        case '\n': out += "\\n"; ++p; continue;
        case '\r': out += "\\r"; ++p; continue;
        case '\t': out += "\\t"; ++p; continue;
        default: break;
        }
        // NextCodePoint advances p past the whole sequence, so the loop moves forward even on an
        // invalid byte.
        int32_t cp = NextCodePoint(p, end);
        AppendUnicodeEscape(out, cp < 0 ? 0xFFFD : cp, false);
    }
    out.push_back('"');
}

// NaN and the infinities have no JSON form and are written as null.
void AppendJsonNumber(std::string& out, double x) {
    if (!std::isfinite(x)) {
        out += "null";
        return;
    }
    if (x == 0 && std::signbit(x)) {
        out += "-0.0";  // "-0" would read back as the integer 0
        return;
    }
    char buf[32];
    // to_chars without a format gives the shortest text that reads back as the same double.
    auto r = std::to_chars(buf, buf + sizeof buf, x);
    out.append(buf, static_cast<size_t>(r.ptr - buf));
}

void AppendInt(std::string& out, int64_t n) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, n);
    out.append(buf, static_cast<size_t>(r.ptr - buf));
}

} // namespace

// ---------------------------------------------------------------- life cycle

void* TVariable::operator new(size_t n) { return TBlockCache<sizeof(TVariable)>::New(n); }

void TVariable::operator delete(void* p, size_t n) noexcept { TBlockCache<sizeof(TVariable)>::Delete(p, n); }

// Each new variable gets its own NULL cell, so it is never shared until AssignRef makes it so.
TVariable::TVariable() : FCell(new TVariableCell) {}

TVariable::~TVariable() {
    if (FCell) ReleaseCell(FCell);
}

// Returns a new variable that shares ref's cell, so writes through either one are seen by both.
std::unique_ptr<TVariable> TVariable::CreateRef(const TVariable& ref) {
    auto v = std::make_unique<TVariable>();
    v->AssignRef(ref);
    return v;
}

// The new cell is counted before the old one is released. The old cell may be the only holder of
// the tree that contains v, and releasing it first would free v's cell.
void TVariable::AssignRef(const TVariable& v) {
    if (FCell == v.FCell) return;
    TVariableCell* old = FCell;
    ++v.FCell->refCount;
    FCell = v.FCell;
    ReleaseCell(old);
}

// Detaches this variable from a shared cell, giving it a fresh NULL cell and leaving the other
// holders their value. A sole owner just clears its own cell.
void TVariable::ReCreate() {
    if (FCell->refCount > 1) {
        --FCell->refCount;
        FCell = new TVariableCell;
    } else {
        FreePayload(FCell);
    }
}

int32_t TVariable::RefCount() const { return FCell->refCount; }

// ---------------------------------------------------------------- type and value

TTipoVar TVariable::Tipo() const { return FCell->tipo; }

// The new string or table is allocated before the old payload is freed, so a failed allocation
// leaves the value as it was. The result is an empty value of the requested type.
void TVariable::SetTipo(TTipoVar t) {
    switch (t) {
    case TIPO_STRING: {
        auto* s = new std::string;
        FreePayload(FCell);
        FCell->u.s = s;
        break;
    }
    case TIPO_ARRAY: {
        auto* tab = new Table;
        FreePayload(FCell);
        FCell->u.t = tab;
        break;
    }
    default: FreePayload(FCell); break;
    }
    FCell->tipo = t;
}

// Converts through the As* getters, so a string "12" cast to INTEGER becomes 12. A cast to ARRAY
// or RESOURCE discards the value and leaves an empty table or a null pointer.
void TVariable::CastTipo(TTipoVar newTipo) {
    if (newTipo == Tipo()) return;
    switch (newTipo) {
    case TIPO_NULL: AssignNull(); break;
    case TIPO_INTEGER: AssignInteger(AsInteger()); break;
    case TIPO_BOOLEAN: AssignBoolean(AsBoolean()); break;
    case TIPO_FLOAT: AssignFloat(AsFloat()); break;
    case TIPO_STRING: AssignString(AsString()); break;
    case TIPO_ARRAY: AssignArray(); break;
    case TIPO_RESOURCE: AssignResource(nullptr); break;
    }
}

void TVariable::AssignNull() { FreePayload(FCell); }

void TVariable::AssignInteger(int32_t n) {
    FreePayload(FCell);
    FCell->tipo = TIPO_INTEGER;
    FCell->u.i = n;
}

void TVariable::AssignBoolean(bool b) {
    FreePayload(FCell);
    FCell->tipo = TIPO_BOOLEAN;
    FCell->u.b = b;
}

void TVariable::AssignFloat(double x) {
    FreePayload(FCell);
    FCell->tipo = TIPO_FLOAT;
    FCell->u.f = x;
}

// A value that is already a string reuses its buffer.
void TVariable::AssignString(std::string_view s) {
    if (FCell->tipo == TIPO_STRING) {
        FCell->u.s->assign(s.data(), s.size());
        return;
    }
    // The copy is made before the old payload is freed because s may point into it, for example
    // into a child string of the table being replaced.
    auto* str = new std::string(s);
    FreePayload(FCell);
    FCell->tipo = TIPO_STRING;
    FCell->u.s = str;
}

void TVariable::AssignResource(void* p) {
    FreePayload(FCell);
    FCell->tipo = TIPO_RESOURCE;
    FCell->u.p = p;
}

void TVariable::AssignArray() { SetTipo(TIPO_ARRAY); }

// int64 values keep their low 32 bits: 0x100000005 gives 5, and 2^32-1 gives -1.
void TVariable::AssignVariant(const Variant& v) {
    std::visit(
        [this](const auto& x) {
            using X = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<X, std::monostate>)
                AssignNull();
            else if constexpr (std::is_same_v<X, int32_t>)
                AssignInteger(x);
            else if constexpr (std::is_same_v<X, int64_t>)
                AssignInteger(static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(x))));
            else if constexpr (std::is_same_v<X, bool>)
                AssignBoolean(x);
            else if constexpr (std::is_same_v<X, double>)
                AssignFloat(x);
            else
                AssignString(x);
        },
        v);
}

// A method is stored as a table of two resources, "code" and "data", which AsMethod reads back.
// Any previous contents are discarded.
void TVariable::AssignMethod(void* code, void* data) {
    AssignArray();
    AddElement("code")->AssignResource(code);
    AddElement("data")->AssignResource(data);
}

namespace {

// A deep copy of a cell's value into a new unshared cell.
TVariableCell* CopyCell(const TVariableCell* src) {
    // The copy is deep for strings and tables, while a resource copies only the pointer, since
    // cells never own what it points to.
    auto* c = new TVariableCell;
    switch (src->tipo) {
    case TIPO_STRING: c->u.s = new std::string(*src->u.s); break;
    case TIPO_ARRAY: {
        const Table& from = *src->u.t;
        auto* t = new Table(from.Count());
        c->u.t = t;
        c->tipo = TIPO_ARRAY;
        for (int i = 0; i < from.Count(); ++i) {
            auto child = std::make_unique<TVariable>();
            child->Assign(*from.ObjectAt(i));
            t->Add(from.KeyAt(i), std::move(child));
        }
        return c;
    }
    // Scalars copy the union as it is; the type is set after the switch.
    default: c->u = src->u; break;
    }
    c->tipo = src->tipo;
    return c;
}

} // namespace

// The cell keeps its identity, so every variable that shares it through AssignRef also sees the
// copied value.
void TVariable::Assign(const TVariable& v) {
    if (v.FCell == FCell) return;
    // Copy first: v may live inside this value.
    TVariableCell* copy = CopyCell(v.FCell);
    // The copy's payload moves into this cell, and the empty copy cell is then deleted without
    // freeing it.
    FreePayload(FCell);
    FCell->tipo = copy->tipo;
    FCell->u = copy->u;
    delete copy;
}

// ---------------------------------------------------------------- getters

int32_t TVariable::AsInteger() const {
    // Conversions: a boolean gives 1 or 0, a string gives its trimmed number or 0, a table gives
    // its element count, and a resource gives the low 32 bits of its address.
    const TVariableCell* c = FCell;
    switch (c->tipo) {
    case TIPO_INTEGER: return c->u.i;
    case TIPO_BOOLEAN: return c->u.b ? 1 : 0;
    // Held at the 32-bit bounds, never wrapped: every JSON number is a float,
    // and a count or size beyond 2^31 must not read as a negative one.
    case TIPO_FLOAT: return numconv::RoundSaturate<int32_t>(c->u.f);
    case TIPO_STRING: return TextToIntDef(*c->u.s, 0);
    case TIPO_ARRAY: return c->u.t->Count();
    case TIPO_RESOURCE: return PointerToInt(c->u.p);
    default: return 0;
    }
}

bool TVariable::AsBoolean() const {
    const TVariableCell* c = FCell;
    switch (c->tipo) {
    case TIPO_INTEGER: return c->u.i != 0;
    case TIPO_BOOLEAN: return c->u.b;
    case TIPO_FLOAT: return c->u.f != 0;
    case TIPO_STRING: return TextToBool(*c->u.s);
    case TIPO_ARRAY: return c->u.t->Count() > 0;
    case TIPO_RESOURCE: return c->u.p != nullptr;
    default: return false;
    }
}

double TVariable::AsFloat() const {
    const TVariableCell* c = FCell;
    switch (c->tipo) {
    case TIPO_INTEGER: return c->u.i;
    case TIPO_BOOLEAN: return c->u.b ? 1 : 0;
    case TIPO_FLOAT: return c->u.f;
    case TIPO_STRING: return TextToFloatDef(*c->u.s, 0);
    case TIPO_ARRAY: return c->u.t->Count();
    case TIPO_RESOURCE: return static_cast<double>(reinterpret_cast<uintptr_t>(c->u.p));
    default: return 0;
    }
}

// A boolean gives "1" or "0", a table gives its element count as text, and a resource gives its
// address in decimal.
std::string TVariable::AsString() const {
    const TVariableCell* c = FCell;
    switch (c->tipo) {
    case TIPO_INTEGER: return std::to_string(c->u.i);
    case TIPO_BOOLEAN: return c->u.b ? "1" : "0";
    case TIPO_FLOAT: return numconv::FloatToText(c->u.f);
    case TIPO_STRING: return *c->u.s;
    case TIPO_ARRAY: return std::to_string(c->u.t->Count());
    case TIPO_RESOURCE: return std::to_string(reinterpret_cast<uintptr_t>(c->u.p));
    default: return {};
    }
}

// Only scalar types map to a variant; NULL, tables and resources all give monostate.
TVariable::Variant TVariable::AsVariant() const {
    const TVariableCell* c = FCell;
    switch (c->tipo) {
    case TIPO_INTEGER: return c->u.i;
    case TIPO_BOOLEAN: return c->u.b;
    case TIPO_FLOAT: return c->u.f;
    case TIPO_STRING: return *c->u.s;
    default: return std::monostate{};
    }
}

void* TVariable::AsPointer() const { return FCell->tipo == TIPO_RESOURCE ? FCell->u.p : nullptr; }

// Integers stay integers; a string becomes a float only when it holds '.', 'E' or 'e' and parses
// as one. "2.5" gives 2.5, "1e3" gives 1000.0, "12" gives 12, and "a.b" falls back to AsInteger
// and gives 0.
TVariable::Numerico TVariable::AsNumerico() const {
    const TVariableCell* c = FCell;
    switch (c->tipo) {
    case TIPO_INTEGER: return c->u.i;
    case TIPO_FLOAT: return c->u.f;
    case TIPO_STRING: {
        const std::string& s = *c->u.s;
        double x = 0;
        if (s.find_first_of(".Ee") != std::string::npos && numconv::TryTextToFloat(Trimmed(s), x)) return x;
        return AsInteger();
    }
    default: return AsInteger();
    }
}

// Missing "code" or "data" elements leave the field at its default; a non-resource element reads
// as null.
TMethodObject TVariable::AsMethod() const {
    TMethodObject m;
    if (TVariable* c = GetElement("code")) m.Code = c->AsPointer();
    if (TVariable* d = GetElement("data")) m.Data = d->AsPointer();
    return m;
}

// No conversion is done: only a value that is already an INTEGER is read, so the string "5" gives
// def. TryAsString follows the same rule.
int32_t TVariable::TryAsInteger(const TVariable* v, int32_t def) {
    return v && v->Tipo() == TIPO_INTEGER ? v->FCell->u.i : def;
}

std::string TVariable::TryAsString(const TVariable* v, std::string_view def) {
    return v && v->Tipo() == TIPO_STRING ? *v->FCell->u.s : std::string(def);
}

// ---------------------------------------------------------------- setters keeping the type

void TVariable::SetAsInteger(int32_t n) {
    // The current type is kept and n is converted into it. A table is reset to an empty table, and
    // NULL ignores the call. The other SetAs* setters follow the same pattern.
    TVariableCell* c = FCell;
    switch (c->tipo) {
    case TIPO_INTEGER: c->u.i = n; break;
    case TIPO_BOOLEAN: c->u.b = n != 0; break;
    case TIPO_FLOAT: c->u.f = n; break;
    case TIPO_STRING: *c->u.s = std::to_string(n); break;
    // A table has no scalar form, so the write empties it.
    case TIPO_ARRAY: AssignArray(); break;
    case TIPO_RESOURCE: c->u.p = nullptr; break;
    default: break;
    }
}

void TVariable::SetAsBoolean(bool b) {
    TVariableCell* c = FCell;
    switch (c->tipo) {
    case TIPO_INTEGER: c->u.i = b ? 1 : 0; break;
    case TIPO_BOOLEAN: c->u.b = b; break;
    case TIPO_FLOAT: c->u.f = b ? 1 : 0; break;
    case TIPO_STRING: *c->u.s = b ? "1" : "0"; break;
    case TIPO_ARRAY: AssignArray(); break;
    case TIPO_RESOURCE: c->u.p = nullptr; break;
    default: break;
    }
}

void TVariable::SetAsFloat(double x) {
    TVariableCell* c = FCell;
    switch (c->tipo) {
    // Held at the 32-bit bounds as AsInteger reads a float, never wrapped.
    case TIPO_INTEGER: c->u.i = numconv::RoundSaturate<int32_t>(x); break;
    case TIPO_BOOLEAN: c->u.b = x != 0; break;
    case TIPO_FLOAT: c->u.f = x; break;
    case TIPO_STRING: *c->u.s = numconv::FloatToText(x); break;
    case TIPO_ARRAY: AssignArray(); break;
    case TIPO_RESOURCE: c->u.p = nullptr; break;
    default: break;
    }
}

void TVariable::SetAsString(std::string_view s) {
    TVariableCell* c = FCell;
    switch (c->tipo) {
    case TIPO_INTEGER: c->u.i = TextToIntDef(s, 0); break;
    case TIPO_BOOLEAN: c->u.b = TextToBool(s); break;
    case TIPO_FLOAT: c->u.f = TextToFloatDef(s, 0); break;
    case TIPO_STRING: c->u.s->assign(s.data(), s.size()); break;
    case TIPO_ARRAY: AssignArray(); break;
    case TIPO_RESOURCE: c->u.p = nullptr; break;
    default: break;
    }
}

void TVariable::SetAsPointer(void* p) {
    TVariableCell* c = FCell;
    switch (c->tipo) {
    case TIPO_INTEGER: c->u.i = PointerToInt(p); break;
    case TIPO_BOOLEAN: c->u.b = p != nullptr; break;
    case TIPO_FLOAT: c->u.f = static_cast<double>(reinterpret_cast<uintptr_t>(p)); break;
    case TIPO_STRING: *c->u.s = std::to_string(reinterpret_cast<uintptr_t>(p)); break;
    case TIPO_ARRAY: AssignArray(); break;
    case TIPO_RESOURCE: c->u.p = p; break;
    default: break;
    }
}

void TVariable::SetAsVariant(const Variant& v) {
    std::visit(
        [this](const auto& x) {
            using X = std::decay_t<decltype(x)>;
            // A monostate variant matches no branch and leaves the value unchanged, and int64
            // keeps its low 32 bits as in AssignVariant.
            if constexpr (std::is_same_v<X, int32_t>)
                SetAsInteger(x);
            else if constexpr (std::is_same_v<X, int64_t>)
                SetAsInteger(static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(x))));
            else if constexpr (std::is_same_v<X, bool>)
                SetAsBoolean(x);
            else if constexpr (std::is_same_v<X, double>)
                SetAsFloat(x);
            else if constexpr (std::is_same_v<X, std::string>)
                SetAsString(x);
        },
        v);
}

// ---------------------------------------------------------------- children

Table* TVariable::Elements() const { return FCell->tipo == TIPO_ARRAY ? FCell->u.t : nullptr; }

// Returns false, and the child is not added, when this value is not a table.
bool TVariable::AddElement(std::string_view key, std::unique_ptr<TVariable>&& v) {
    Table* t = Elements();
    if (!t) return false;
    t->Add(key, std::move(v));
    return true;
}

TVariable* TVariable::AddElement(std::string_view key) {
    Table* t = Elements();
    if (!t) return nullptr;
    auto child = std::make_unique<TVariable>();
    TVariable* p = child.get();
    t->Add(key, std::move(child));
    return p;
}

TVariable* TVariable::AddElementCopy(std::string_view key, const TVariable& v) {
    Table* t = Elements();
    if (!t) return nullptr;
    auto child = std::make_unique<TVariable>();
    child->Assign(v);
    TVariable* p = child.get();
    t->Add(key, std::move(child));
    return p;
}

TVariable* TVariable::AddElementRef(std::string_view key, const TVariable& v) {
    Table* t = Elements();
    if (!t) return nullptr;
    auto child = CreateRef(v);
    TVariable* p = child.get();
    t->Add(key, std::move(child));
    return p;
}

// Returns an existing element or, when there is none, appends a new NULL one under that key. Only
// a value that is not a table gives nullptr.
TVariable* TVariable::Element(std::string_view key) {
    Table* t = Elements();
    if (!t) return nullptr;
    if (TVariable* e = t->GetObject(key)) return e;
    return AddElement(key);
}

TVariable* TVariable::ElementArray(std::string_view key) {
    if (!IsArray()) return nullptr;
    TVariable* e = Element(key);
    // An existing element of another type is replaced by an empty table, and its old value is
    // lost.
    if (!e->IsArray()) e->AssignArray();
    return e;
}

TVariable* TVariable::GetElement(std::string_view key) const {
    Table* t = Elements();
    return t ? t->GetObject(key) : nullptr;
}

TVariable* TVariable::ElementAt(int idx) const {
    Table* t = Elements();
    return t ? t->ObjectAt(idx) : nullptr;
}

std::string TVariable::KeyAt(int idx) const {
    Table* t = Elements();
    return t ? t->KeyAt(idx) : std::string();
}

int TVariable::GetIndexElement(std::string_view key) const {
    Table* t = Elements();
    return t ? t->IndexOf(key) : -1;
}

bool TVariable::DeleteElement(std::string_view key) {
    Table* t = Elements();
    return t ? t->Delete(key) : false;
}

bool TVariable::DeleteElement(int idx) {
    Table* t = Elements();
    if (!t || idx < 0 || idx >= t->Count()) return false;
    t->DeleteFromIdx(idx);
    return true;
}

std::unique_ptr<TVariable> TVariable::RemoveElement(std::string_view key) {
    Table* t = Elements();
    return t ? t->Remove(key) : nullptr;
}

void TVariable::MoveTo(int idxFrom, int idxTo) {
    if (Table* t = Elements()) t->MoveTo(idxFrom, idxTo);
}

void TVariable::Exchange(int idx1, int idx2) {
    if (Table* t = Elements()) t->Exchange(idx1, idx2);
}

// Gives one more than the largest key that reads as a non-negative integer. Keys "0", "1" and "x"
// give "2", and a table with no numeric key gives "0".
std::string TVariable::newKey() const {
    Table* t = Elements();
    if (!t) return {};
    int32_t best = -1;
    for (int i = 0; i < t->Count(); ++i) {
        int32_t v = 0;
        // Negative numeric keys are mapped to -1 as well, so they never raise the result.
        if (!numconv::TryTextToInt32(t->KeyAt(i), v)) v = -1;
        if (v > best) best = v;
    }
    return std::to_string(numconv::WrapAdd(best, 1));
}

int TVariable::Count() const {
    Table* t = Elements();
    return t ? t->Count() : 0;
}

// ---------------------------------------------------------------- paths

TVariable* TVariable::PathElement(std::string_view pathkey) const {
    // Follows '/'-separated keys from this value: "a/b/c" looks up c in b in a. Every step must be
    // a table.
    if (pathkey.empty()) return nullptr;
    // Only one trailing '/' is dropped. An empty segment, as in "a//b", "/a" or "a//", gives
    // nullptr.
    if (pathkey.back() == '/') pathkey.remove_suffix(1);
    const TVariable* cur = this;
    for (;;) {
        size_t slash = pathkey.find('/');
        std::string_view key = pathkey.substr(0, slash);
        if (key.empty() || !cur->IsArray()) return nullptr;
        cur = cur->GetElement(key);
        if (!cur) return nullptr;
        if (slash == std::string_view::npos) return const_cast<TVariable*>(cur);
        pathkey.remove_prefix(slash + 1);
    }
}

// The default applies only when the path is missing. A present element of another type is
// converted by its getter, so a string "0" reads as false.
bool TVariable::PathValueAsBooleanDef(std::string_view pathkey, bool def) const {
    const TVariable* v = PathElement(pathkey);
    return v ? v->AsBoolean() : def;
}

int32_t TVariable::PathValueAsIntegerDef(std::string_view pathkey, int32_t def) const {
    const TVariable* v = PathElement(pathkey);
    return v ? v->AsInteger() : def;
}

double TVariable::PathValueAsFloatDef(std::string_view pathkey, double def) const {
    const TVariable* v = PathElement(pathkey);
    return v ? v->AsFloat() : def;
}

std::string TVariable::PathValueAsStringDef(std::string_view pathkey, std::string_view def) const {
    const TVariable* v = PathElement(pathkey);
    return v ? v->AsString() : std::string(def);
}

TVariable::Variant TVariable::PathValueAsVariantDef(std::string_view pathkey, const Variant& def) const {
    const TVariable* v = PathElement(pathkey);
    return v ? v->AsVariant() : def;
}

void* TVariable::PathValueAsPointerDef(std::string_view pathkey, void* def) const {
    const TVariable* v = PathElement(pathkey);
    return v ? v->AsPointer() : def;
}

TMethodObject TVariable::PathValueAsMethodDef(std::string_view pathkey, TMethodObject def) const {
    const TVariable* v = PathElement(pathkey);
    return v ? v->AsMethod() : def;
}

TVariable::Numerico TVariable::PathValueAsNumericoDef(std::string_view pathkey, double def) const {
    const TVariable* v = PathElement(pathkey);
    return v ? v->AsNumerico() : Numerico(def);
}

TVariable::Numerico TVariable::PathValueAsNumericoDef(std::string_view pathkey, int32_t def) const {
    const TVariable* v = PathElement(pathkey);
    return v ? v->AsNumerico() : Numerico(def);
}

// ---------------------------------------------------------------- JSON

namespace {

// Every table is written as a JSON object with its keys, including tables read from JSON arrays.
// "[1,2]" therefore comes back as {"0":1,"1":2}.
void WriteJson(const TVariable& v, std::string& out) {
    switch (v.Tipo()) {
    case TIPO_INTEGER: AppendInt(out, v.AsInteger()); break;
    case TIPO_FLOAT: AppendJsonNumber(out, v.AsFloat()); break;
    case TIPO_BOOLEAN: out += v.AsBoolean() ? "true" : "false"; break;
    case TIPO_STRING: AppendJsonString(out, TVariableAccess::Text(v)); break;
    case TIPO_ARRAY: {
        const Table& t = *v.Elements();
        out.push_back('{');
        for (int i = 0; i < t.Count(); ++i) {
            if (i) out.push_back(',');
            AppendJsonString(out, t.KeyAt(i));
            out.push_back(':');
            WriteJson(*t.ObjectAt(i), out);
        }
        out.push_back('}');
        break;
    }
    // NULL and resources both become null, so a resource's pointer is not written.
    default: out += "null"; break;
    }
}

// The position of the quote that closes the JSON string opened at `open`
// (text.size() when none does).
size_t JsonStringEnd(std::string_view text, size_t open) {
    // A backslash skips the character after it, so an escaped quote does not end the string.
    for (size_t i = open + 1; i < text.size(); ++i) {
        if (text[i] == '\\')
            ++i;
        else if (text[i] == '"')
            return i;
    }
    return text.size();
}

// Where the k-th number (0-based) of a JSON text starts: numbers are the
// tokens outside strings that begin with a digit or a minus.
size_t JsonNumberOffset(std::string_view text, int64_t k) {
    // Used to point an error message at the number that was refused. k is the count of numbers
    // accepted before it, so with "[1,2,1e999999]" and k 2 the third number is found. Sign, dot
    // and exponent characters continue a number, so "1e-5" counts once.
    bool inNumber = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '"') {
            i = JsonStringEnd(text, i);
            inNumber = false;
            continue;
        }
        const bool numberChar = (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
        // k is decremented only at the start of a number, and the offset of the k-th one (0-based)
        // is returned.
        if (!inNumber && ((c >= '0' && c <= '9') || c == '-') && k-- == 0) return i;
        inNumber = numberChar;
    }
    return text.size();
}

// Where the first empty member name of a JSON text starts: a "" outside any
// other string whose next character, past blanks, is a colon.
size_t JsonEmptyKeyOffset(std::string_view text) {
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '"') continue;
        const size_t end = JsonStringEnd(text, i);
        if (end == i + 1) {
            const size_t next = text.find_first_not_of(" \t\r\n", end + 1);
            // A "" used as a value, for example after a colon or in an array, is skipped because
            // no colon follows it.
            if (next != std::string_view::npos && text[next] == ':') return i;
        }
        i = end;
    }
    return text.size();
}

} // namespace

// Fills a value from the events of the JSON reader.
class TVariableJsonSax {
public:
    using number_integer_t = int64_t;
    using number_unsigned_t = uint64_t;
    using number_float_t = double;
    using string_t = std::string;
    using binary_t = nlohmann::json::binary_t;

    explicit TVariableJsonSax(TVariable& root) : FRoot(root) {}

    // Inside a container, Target adds a new element, which stays NULL. At the top level nothing is
    // written.
    bool null() {
        if (!FStack.empty()) Target();
        return true;
    }
    bool boolean(bool b) {
        Target()->AssignBoolean(b);
        return true;
    }
    // Numbers are held as doubles: an integer a double does not hold exactly
    // (beyond 2^53) is refused, not rounded.
    bool number_integer(int64_t n) {
        const double d = static_cast<double>(n);
        // 2^63 is tested first because converting a double of 2^63 back to int64 is out of range.
        // Example: 9007199254740993 (2^53+1) becomes 9007199254740992 as a double, so the round
        // trip differs and the number is refused.
        if (d >= 0x1p63 || static_cast<int64_t>(d) != n) return Inexact(std::to_string(n));
        Target()->AssignFloat(d);
        ++FNumbers;
        return true;
    }
    bool number_unsigned(uint64_t n) {
        const double d = static_cast<double>(n);
        if (d >= 0x1p64 || static_cast<uint64_t>(d) != n) return Inexact(std::to_string(n));
        Target()->AssignFloat(d);
        ++FNumbers;
        return true;
    }
    // The reader hands an integer beyond 64 bits over as a float, rounded:
    // refused as the others unless the double is that very integer.
    bool number_float(double x, const std::string& literal) {
        // A literal with no '.', 'e' or 'E' is an integer too big for 64 bits. It is accepted only
        // when the double, printed without decimals, gives the same digits, as
        // "18446744073709551616" (2^64) does.
        if (literal.find_first_of(".eE") == std::string::npos) {
            char buf[400];  // the longest double in fixed notation has 309 digits
            // The buffer holds the widest fixed form of a double plus its sign.
            const auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed, 0);
            if (r.ec != std::errc{} || std::string_view(buf, static_cast<size_t>(r.ptr - buf)) != literal)
                return Inexact(literal);
        }
        Target()->AssignFloat(x);
        ++FNumbers;
        return true;
    }
    // The reader's string is moved into the new payload, not copied.
    bool string(std::string& s) {
        TVariable* t = Target();
        auto* str = new std::string(std::move(s));
        FreePayload(t->FCell);
        t->FCell->tipo = TIPO_STRING;
        t->FCell->u.s = str;
        return true;
    }
    // Binary values have no place in the tree; returning false stops the parse.
    bool binary(binary_t&) { return false; }
    bool start_object(size_t) { return Open(false); }
    // The tree holds no empty key: refused like any other reading error.
    bool key(std::string& k) {
        if (k.empty()) {
            FEmptyKey = true;
            return false;
        }
        FKey = std::move(k);
        return true;
    }
    bool end_object() {
        FStack.pop_back();
        return true;
    }
    bool start_array(size_t) { return Open(true); }
    bool end_array() {
        FStack.pop_back();
        return true;
    }
    bool parse_error(size_t, const std::string&, const nlohmann::detail::exception& ex) {
        FError = ex.what();
        return false;
    }

    std::string FError;
    // Counts accepted numbers so that JsonNumberOffset can locate the one refused after them.
    int64_t FNumbers = 0;     // numbers read so far
    bool FInexact = false;  // the last number read was refused
    bool FEmptyKey = false;  // an empty member name was refused

private:
    // Records the refused digits; ParseJson later puts the byte offset in front of this message.
    bool Inexact(const std::string& digits) {
        FInexact = true;
        FError = msg::JsonInteger + digits + msg::JsonNotExact;
        return false;
    }

    // One open container: the table being filled, whether it came from a JSON array, and the next
    // index to use as a key when it did.
    struct Frame {
        TVariable* v;
        bool list;
        int64_t next;
    };

    // The value that the next JSON value fills. At the top level this is the root; inside an array
    // it is a new element keyed "0", "1" and so on; inside an object it is a new element under the
    // last key read.
    TVariable* Target() {
        if (FStack.empty()) return &FRoot;
        Frame& f = FStack.back();
        if (f.list) {
            char buf[24];
            auto r = std::to_chars(buf, buf + sizeof buf, f.next++);
            FKey.assign(buf, static_cast<size_t>(r.ptr - buf));
        }
        return f.v->AddElement(FKey);
    }

    // Containers are limited to MaxJsonDepth levels, the same limit as the constant grammar, so
    // every tree read from JSON can also be written and read again as source.
    bool Open(bool list) {
        if (FStack.size() >= static_cast<size_t>(TVariable::MaxJsonDepth)) {
            FError = msg::JsonNestingDeeper + std::to_string(TVariable::MaxJsonDepth);
            return false;
        }
        TVariable* t = Target();
        t->AssignArray();
        FStack.push_back(Frame{t, list, 0});
        return true;
    }

    TVariable& FRoot;
    std::vector<Frame> FStack;
    std::string FKey;
};

std::string TVariable::to_json_str() const {
    // Built in a buffer that keeps its capacity between calls: growing a fresh
    // string for every large document costs more than the writing itself.
    thread_local std::string scratch;
    // The buffer is cleared, but it keeps its capacity for the next call on this thread.
    scratch.clear();
    WriteJson(*this, scratch);
    std::string out(scratch);
    // After a document above 16 MiB the buffer is released, so one large document does not pin its
    // memory for the life of the thread.
    if (scratch.capacity() > (size_t{16} << 20)) std::string().swap(scratch);
    return out;
}

static_assert(TVariable::MaxJsonDepth == modellang::TConstCompiler::MaxNesting);

// Fills this value from JSON text and returns false on failure. Whatever was built so far is then
// dropped and the value is left NULL, and the error text, when asked for, carries a 1-based byte
// offset.
bool TVariable::ParseJson(std::string_view text, std::string* error) {
    // The JSON reader takes a NUL for the end of its input and would accept
    // whatever follows it unread; no JSON text holds one, inside a string or out.
    if (const size_t nul = text.find('\0'); nul != std::string_view::npos) {
        AssignNull();
        if (error) *error = msg::JsonParseErrorAtByte + std::to_string(nul + 1) + msg::JsonNulCharacter;
        return false;
    }
    TVariableJsonSax sax(*this);
    bool ok;
    try {
        // The SAX reader fills this value as it goes, with no intermediate document.
        ok = nlohmann::json::sax_parse(text.begin(), text.end(), &sax);
    } catch (...) {
        AssignNull();
        throw;
    }
    // Refusals made by the handler are reported with their own positions, which are found by
    // scanning the text again, because the reader's own error message does not cover them.
    if (!ok) {
        AssignNull();
        if (sax.FInexact)
            sax.FError = msg::JsonParseErrorAtByte + std::to_string(JsonNumberOffset(text, sax.FNumbers) + 1) +
                         sax.FError;
        else if (sax.FEmptyKey)
            sax.FError = msg::JsonParseErrorAtByte + std::to_string(JsonEmptyKeyOffset(text) + 1) + msg::JsonEmptyKey;
        // A failure without a message falls back to the generic parse error.
        if (error) *error = sax.FError.empty() ? std::string(msg::JsonParseError) : sax.FError;
    }
    return ok;
}

// Errors are not reported: on failure the value is simply NULL.
void TVariable::from_json_str(std::string_view text) { ParseJson(text, nullptr); }

// Writes the JSON text followed by a newline, creating or replacing the file.
void TVariable::Save(const std::filesystem::path& pathName) const {
    std::string text = to_json_str();
    text.push_back('\n');
    TFileStream f(pathName, TFileStream::Create);
    f.WriteBuffer(text.data(), text.size());
    f.Flush();
}

// False when the file is missing, unreadable or not valid JSON; any exception on the way is also
// turned into false.
bool TVariable::Load(const std::filesystem::path& pathName) {
    try {
        std::error_code ec;
        if (!std::filesystem::exists(pathName, ec)) return false;
        TMemoryStream m;
        m.LoadFromFile(pathName);
        std::string_view bytes(reinterpret_cast<const char*>(m.Memory()), m.Bytes().size());
        return ParseJson(DecodeTextBytes(bytes), nullptr);
    } catch (...) {
        return false;
    }
}

// ---------------------------------------------------------------- source form

std::string TVariable::QuoteSourceString(std::string_view s) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(s.size() + 2);
    out.push_back('"');
    auto p = reinterpret_cast<const unsigned char*>(s.data());
    auto end = p + s.size();
    while (p < end) {
        unsigned char b = *p;
        int32_t cp = NextCodePoint(p, end);
        // A byte that is not UTF-8 stands for the character of its code.
        if (cp < 0) cp = b;
        // A lone invalid byte 0xE9 and a valid "é" (U+00E9) both come out as "\0xE9".
        if (cp == '\n') {
            out += "\\n";
        } else if (cp == '\r') {
            out += "\\r";
        } else if (cp < 32 || (cp >= 127 && cp <= 255)) {
            out += "\\0x";
            out.push_back(hex[cp >> 4]);
            out.push_back(hex[cp & 15]);
        } else if (cp == '"') {
            out += "\\\"";
        } else if (cp == '\\') {
            out += "\\\\";
        } else if (cp > 255) {
            AppendUnicodeEscape(out, cp, true);
        } else {
            out.push_back(static_cast<char>(cp));
        }
    }
    out.push_back('"');
    return out;
}

namespace {

// Writes the source-literal form that Compile reads back, with NULL, TRUE and FALSE for the
// constants.
void WriteSource(const TVariable& v, std::string& out) {
    switch (v.Tipo()) {
    case TIPO_NULL: out += "NULL"; break;
    case TIPO_BOOLEAN: out += v.AsBoolean() ? "TRUE" : "FALSE"; break;
    case TIPO_INTEGER: AppendInt(out, v.AsInteger()); break;
    // FloatToTextExact is used here, not the shorter AsString, so the float reads back as the same
    // value.
    case TIPO_FLOAT: out += numconv::FloatToTextExact(v.AsFloat()); break;
    case TIPO_STRING: out += TVariable::QuoteSourceString(TVariableAccess::Text(v)); break;
    case TIPO_ARRAY: {
        const Table& t = *v.Elements();
        // A table is written as array("key"=value,...). Keys are always quoted strings, even
        // numeric ones.
        out += "array(";
        for (int i = 0; i < t.Count(); ++i) {
            if (i) out.push_back(',');
            out += TVariable::QuoteSourceString(t.KeyAt(i));
            out.push_back('=');
            WriteSource(*t.ObjectAt(i), out);
        }
        out.push_back(')');
        break;
    }
    // A pointer has no literal; NULL keeps the text readable.
    case TIPO_RESOURCE: out += "NULL"; break;
    }
}

// Lets the constant grammar fill a TVariable.
class TVariableBuilder final : public modellang::TConstBuilder {
public:
    // A builder over an existing value, used for the root of Compile: it neither owns nor frees
    // the value.
    explicit TVariableBuilder(TVariable& v) : FV(&v) {}
    // A builder that owns a new value until AddElement moves it into its parent.
    explicit TVariableBuilder(std::unique_ptr<TVariable> own) : FOwn(std::move(own)), FV(FOwn.get()) {}

    void AssignNull() override { FV->AssignNull(); }
    void AssignInteger(int32_t n) override { FV->AssignInteger(n); }
    void AssignFloat(double x) override { FV->AssignFloat(x); }
    void AssignBoolean(bool b) override { FV->AssignBoolean(b); }
    void AssignString(std::string s) override { FV->AssignString(s); }
    void AssignArray() override { FV->AssignArray(); }
    // Each nested value is built apart and owned by its builder, then moved into its parent by
    // AddElement.
    std::unique_ptr<TConstBuilder> NewValue() override {
        return std::make_unique<TVariableBuilder>(std::make_unique<TVariable>());
    }
    void AddElement(const std::string& key, std::unique_ptr<TConstBuilder> value) override {
        // value must come from NewValue of this class; its owned variable is moved into the table,
        // and the builder is left empty.
        auto* b = static_cast<TVariableBuilder*>(value.get());
        FV->AddElement(key, std::move(b->FOwn));
    }

private:
    std::unique_ptr<TVariable> FOwn;
    TVariable* FV;
};

} // namespace

std::string TVariable::ToStringSource() const {
    std::string out;
    WriteSource(*this, out);
    return out;
}

void TVariable::ToStreamSource(TStream& stream) const {
    std::string s = ToStringSource();
    stream.WriteBuffer(s.data(), s.size());
}

// Replaces this value with the constant that the grammar reads from str.
void TVariable::Compile(std::string_view str) {
    modellang::TConstCompiler c;
    c.Init(str);
    TVariableBuilder b(*this);
    c.Scan_const(b);
}

std::unique_ptr<modellang::TConstBuilder> TVariable::NewBuilder(TVariable& v) {
    return std::make_unique<TVariableBuilder>(v);
}

// Reads a bare list of elements, without the array( ) wrapper, into a fresh empty table.
void TVariable::CompileArray(std::string_view str) {
    Clear();
    AssignArray();
    modellang::TConstCompiler c;
    c.Init(str);
    TVariableBuilder b(*this);
    c.Scan_listElem(b);
}

// ---------------------------------------------------------------- diagnostic text

std::string TVariable::Log(std::string_view prefix) const {
    // The text is for diagnostics only and is not read back. Nested tables are indented four
    // spaces per level.
    switch (Tipo()) {
    case TIPO_NULL: return "NULL";
    case TIPO_INTEGER: return "INTEGER: " + AsString();
    case TIPO_BOOLEAN: return AsBoolean() ? "BOOLEAN: true" : "BOOLEAN: false";
    case TIPO_FLOAT: return "FLOAT: " + AsString();
    case TIPO_STRING: return "STRING: " + AsString();
    case TIPO_RESOURCE: {
        if (!FCell->u.p) return "RESOURCE: nil";
        char buf[32];
        std::snprintf(buf, sizeof buf, "%08llX",
                      static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(FCell->u.p)));
        return std::string("RESOURCE: $") + buf;
    }
    case TIPO_ARRAY: {
        const Table& t = *Elements();
        std::string out = "ARRAY(" + std::to_string(t.Count()) + ")";
        std::string inner = std::string(prefix) + "    ";
        for (int i = 0; i < t.Count(); ++i) {
            out += "\n";
            out += prefix;
            out += "    [" + std::to_string(i) + "] " + t.KeyAt(i) + " -> ";
            out += t.ObjectAt(i)->Log(inner);
        }
        return out;
    }
    }
    return {};
}

// ---------------------------------------------------------------- operators

void TVariable::OpSomma(const TVariable& a, const TVariable& b) {
    // Both operands as integers use 32-bit integer arithmetic; if either is a float, double
    // arithmetic is used. "2" + 3 gives the integer 5, while "2.0" + 3 gives the float 5.0.
    Numerico x = a.AsNumerico(), y = b.AsNumerico();
    if (BothInt(x, y))
        AssignInteger(numconv::WrapAdd(std::get<int32_t>(x), std::get<int32_t>(y)));
    else
        AssignFloat(NumToDouble(x) + NumToDouble(y));
}

void TVariable::OpMeno(const TVariable& a, const TVariable& b) {
    Numerico x = a.AsNumerico(), y = b.AsNumerico();
    if (BothInt(x, y))
        AssignInteger(numconv::WrapSub(std::get<int32_t>(x), std::get<int32_t>(y)));
    else
        AssignFloat(NumToDouble(x) - NumToDouble(y));
}

void TVariable::OpMult(const TVariable& a, const TVariable& b) {
    Numerico x = a.AsNumerico(), y = b.AsNumerico();
    if (BothInt(x, y))
        AssignInteger(numconv::WrapMul(std::get<int32_t>(x), std::get<int32_t>(y)));
    else
        AssignFloat(NumToDouble(x) * NumToDouble(y));
}

// Two integers divide as integers, so 7 / 2 gives 3, while 7.0 / 2 gives 3.5.
void TVariable::OpDiv(const TVariable& a, const TVariable& b) {
    Numerico x = a.AsNumerico(), y = b.AsNumerico();
    if (BothInt(x, y))
        AssignInteger(numconv::IntDiv(std::get<int32_t>(x), std::get<int32_t>(y)));
    else
        AssignFloat(NumToDouble(x) / NumToDouble(y));
}

// Always divides as doubles, so 7 / 2 gives 3.5.
void TVariable::OpFloatDiv(const TVariable& a, const TVariable& b) {
    double x = a.AsFloat(), y = b.AsFloat();
    AssignFloat(x / y);
}

// Both operands are read as integers first, so a float operand loses its fraction before the
// division.
void TVariable::OpIntDiv(const TVariable& a, const TVariable& b) {
    int32_t r = numconv::IntDiv(a.AsInteger(), b.AsInteger());
    AssignInteger(r);
}

void TVariable::OpIntMod(const TVariable& a, const TVariable& b) {
    int32_t r = numconv::IntMod(a.AsInteger(), b.AsInteger());
    AssignInteger(r);
}

// The operand is read as an integer, so a float is rounded before it is negated and the result is
// always an integer.
void TVariable::OpNegate(const TVariable& a) { AssignInteger(numconv::WrapNeg(a.AsInteger())); }

void TVariable::OpBitAnd(const TVariable& a, const TVariable& b) {
    int32_t r = a.AsInteger() & b.AsInteger();
    AssignInteger(r);
}

void TVariable::OpBitOr(const TVariable& a, const TVariable& b) {
    int32_t r = a.AsInteger() | b.AsInteger();
    AssignInteger(r);
}

void TVariable::OpBitXor(const TVariable& a, const TVariable& b) {
    int32_t r = a.AsInteger() ^ b.AsInteger();
    AssignInteger(r);
}

void TVariable::OpBitNot(const TVariable& a) { AssignInteger(~a.AsInteger()); }

// The shift count keeps only its low 5 bits, so a shift by 33 acts as a shift by 1.
void TVariable::OpShl(const TVariable& a, const TVariable& b) {
    uint32_t x = static_cast<uint32_t>(a.AsInteger());
    uint32_t n = static_cast<uint32_t>(b.AsInteger()) & 31u;
    AssignInteger(static_cast<int32_t>(x << n));
}

// The shift is unsigned, so zeros come in from the left: -8 shifted by 1 gives 0x7FFFFFFC.
void TVariable::OpShr(const TVariable& a, const TVariable& b) {
    uint32_t x = static_cast<uint32_t>(a.AsInteger());
    uint32_t n = static_cast<uint32_t>(b.AsInteger()) & 31u;
    AssignInteger(static_cast<int32_t>(x >> n));
}

void TVariable::OpBoolAnd(const TVariable& a, const TVariable& b) {
    bool r = a.AsBoolean() && b.AsBoolean();
    AssignBoolean(r);
}

void TVariable::OpBoolOr(const TVariable& a, const TVariable& b) {
    bool r = a.AsBoolean() || b.AsBoolean();
    AssignBoolean(r);
}

void TVariable::OpBoolXor(const TVariable& a, const TVariable& b) {
    bool r = a.AsBoolean() != b.AsBoolean();
    AssignBoolean(r);
}

void TVariable::OpBoolNot(const TVariable& a) { AssignBoolean(!a.AsBoolean()); }

// Each operand is read through AsString, so 1 and 2.5 give "12.5" and a table gives its element
// count.
void TVariable::OpConcatenamento(const TVariable& a, const TVariable& b) {
    std::string r = a.AsString() + b.AsString();
    AssignString(r);
}

namespace {

// -1, 0 or 1; 2 when the numbers do not compare (NaN).
int Compare(const TVariable& a, const TVariable& b) {
    // Two strings are compared as text, so "10" sorts before "9". A string against a number is
    // compared as numbers, so "10" is greater than 9.
    if (a.Tipo() == TIPO_STRING && b.Tipo() == TIPO_STRING)
        return CompareUtf16(TVariableAccess::Text(a), TVariableAccess::Text(b));
    // A string that is not a number reads as 0 here, so "abc" equals 0.
    TVariable::Numerico x = a.AsNumerico(), y = b.AsNumerico();
    if (BothInt(x, y)) {
        int32_t i = std::get<int32_t>(x), j = std::get<int32_t>(y);
        return i < j ? -1 : (i > j ? 1 : 0);
    }
    double u = NumToDouble(x), v = NumToDouble(y);
    if (u < v) return -1;
    if (u > v) return 1;
    if (u == v) return 0;
    // A NaN on either side makes ==, < and > all false and != true.
    return 2;
}

} // namespace

void TVariable::OpUguale(const TVariable& a, const TVariable& b) { AssignBoolean(Compare(a, b) == 0); }
void TVariable::OpDiversi(const TVariable& a, const TVariable& b) { AssignBoolean(Compare(a, b) != 0); }
// Only -1 counts, so the NaN result 2 gives false.
void TVariable::OpMinore(const TVariable& a, const TVariable& b) { AssignBoolean(Compare(a, b) == -1); }
void TVariable::OpMinoreUguale(const TVariable& a, const TVariable& b) {
    int c = Compare(a, b);
    AssignBoolean(c == -1 || c == 0);
}
void TVariable::OpMaggiore(const TVariable& a, const TVariable& b) { AssignBoolean(Compare(a, b) == 1); }
void TVariable::OpMaggioreUguale(const TVariable& a, const TVariable& b) {
    int c = Compare(a, b);
    AssignBoolean(c == 1 || c == 0);
}
// The types must match as well, so 1 and 1.0, or "1" and 1, are not strictly equal.
void TVariable::OpUgualeStretto(const TVariable& a, const TVariable& b) {
    bool r = a.Tipo() == b.Tipo() && Compare(a, b) == 0;
    AssignBoolean(r);
}
// True when the types differ or the values do not compare equal, including NaN.
void TVariable::OpDiversiStretto(const TVariable& a, const TVariable& b) {
    bool r = !(a.Tipo() == b.Tipo() && Compare(a, b) == 0);
    AssignBoolean(r);
}

} // namespace korva
