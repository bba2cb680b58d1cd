#pragma once
// TVariable: a handle on a reference-counted dynamic value (null, integer,
// Boolean, float, string, ordered dictionary of child values, or an opaque
// resource pointer), with path lookup, operators, a JSON text form and the
// source form that the data-model language's constant grammar reads.
//
// Several handles may share one cell (CreateRef, AssignRef, AddElementRef): a
// change through one is seen through all. Copies (Assign, AddElementCopy) are
// deep. Text is UTF-8; keys are full Unicode text. A dictionary must not be
// made to contain itself through shared cells (it would never be freed).
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "dicom/util/HashTables.h"
#include "dicom/util/TipoVar.h"
#include "platform/stream.h"

namespace korva::modellang {
class TConstBuilder;
}

namespace korva {

class TVariable;
struct TVariableCell;

// An object method: code and data pointers.
struct TMethodObject {
    void* Code = nullptr;
    void* Data = nullptr;
};

class TVariable {
public:
    using Table = HashTables::THashTable<TVariable>;
    // The kinds of value that AssignVariant and AsVariant exchange.
    using Variant = std::variant<std::monostate, int32_t, int64_t, bool, double, std::string>;
    // A number as AsNumerico gives it: integer or float.
    using Numerico = std::variant<int32_t, double>;

    // A new NULL cell.
    TVariable();
    ~TVariable();
    TVariable(const TVariable&) = delete;
    TVariable& operator=(const TVariable&) = delete;

    static std::unique_ptr<TVariable> Create() { return std::make_unique<TVariable>(); }
    // Handles come from a per-thread block cache (trees make and free many).
    static void* operator new(size_t n);
    static void operator delete(void* p, size_t n) noexcept;
    // A handle sharing ref's cell.
    static std::unique_ptr<TVariable> CreateRef(const TVariable& ref);

    // Life cycle of the handle.
    void AssignRef(const TVariable& v);
    void ReCreateRef(const TVariable& ref) { AssignRef(ref); }
    // A shared cell is left to its other holders; an unshared one becomes NULL.
    void ReCreate();
    void Clear() { AssignNull(); }
    // How many handles share this handle's cell.
    int32_t RefCount() const;
    bool SharesCellWith(const TVariable& other) const { return FCell == other.FCell; }

    // Type.
    TTipoVar Tipo() const;
    // Releases the value and sets the type (empty string or table for STRING and ARRAY).
    void SetTipo(TTipoVar t);
    bool IsNull() const { return Tipo() == TIPO_NULL; }
    bool IsArray() const { return Tipo() == TIPO_ARRAY; }
    void CastTipo(TTipoVar newTipo);

    // Setting type and value.
    void AssignNull();
    void AssignInteger(int32_t n);
    void AssignBoolean(bool b);
    void AssignFloat(double x);
    void AssignString(std::string_view s);
    void AssignResource(void* p);
    void AssignArray();
    void AssignVariant(const Variant& v);
    void AssignMethod(void* code, void* data);
    // Deep copy of v (v may be this value or one of its descendants).
    void Assign(const TVariable& v);

    // Getters (never raise). AsInteger of a float rounds half to even and
    // gives the nearest 32-bit bound beyond the range, 0 for NaN.
    int32_t AsInteger() const;
    bool AsBoolean() const;
    double AsFloat() const;
    std::string AsString() const;
    Variant AsVariant() const;
    void* AsPointer() const;
    void* AsObject() const { return AsPointer(); }
    Numerico AsNumerico() const;
    TMethodObject AsMethod() const;
    static int32_t TryAsInteger(const TVariable* v, int32_t def);
    static std::string TryAsString(const TVariable* v, std::string_view def);
    int32_t TryAsInteger(int32_t def) const { return TryAsInteger(this, def); }
    std::string TryAsString(std::string_view def) const { return TryAsString(this, def); }

    // Setters that keep the type. SetAsFloat into an INTEGER rounds as
    // AsInteger reads a float (nearest bound beyond the range, NaN 0).
    void SetAsInteger(int32_t n);
    void SetAsBoolean(bool b);
    void SetAsFloat(double x);
    void SetAsString(std::string_view s);
    void SetAsPointer(void* p);
    void SetAsObject(void* p) { SetAsPointer(p); }
    void SetAsVariant(const Variant& v);

    // Children (on any type but ARRAY: nullptr, false, -1 or nothing).
    // Takes v when this is an ARRAY (true); otherwise v stays the caller's.
    bool AddElement(std::string_view key, std::unique_ptr<TVariable>&& v);
    TVariable* AddElement(std::string_view key);
    TVariable* AddElementCopy(std::string_view key, const TVariable& v);
    TVariable* AddElementRef(std::string_view key, const TVariable& v);
    TVariable* Element(std::string_view key);
    TVariable* ElementArray(std::string_view key);
    TVariable* GetElement(std::string_view key) const;
    static TVariable* GetElement(const TVariable* v, std::string_view key) { return v ? v->GetElement(key) : nullptr; }
    TVariable* ElementAt(int idx) const;
    std::string KeyAt(int idx) const;
    int GetIndexElement(std::string_view key) const;
    bool DeleteElement(std::string_view key);
    bool DeleteElement(int idx);
    std::unique_ptr<TVariable> RemoveElement(std::string_view key);
    void MoveTo(int idxFrom, int idxTo);
    void Exchange(int idx1, int idx2);
    std::string newKey() const;
    int Count() const;
    static int Count(const TVariable* v) { return v ? v->Count() : 0; }
    // The dictionary of an ARRAY, else nullptr.
    Table* Elements() const;

    // Paths of keys separated by "/".
    TVariable* PathElement(std::string_view pathkey) const;
    bool PathValueAsBooleanDef(std::string_view pathkey, bool def) const;
    int32_t PathValueAsIntegerDef(std::string_view pathkey, int32_t def) const;
    double PathValueAsFloatDef(std::string_view pathkey, double def) const;
    std::string PathValueAsStringDef(std::string_view pathkey, std::string_view def) const;
    Variant PathValueAsVariantDef(std::string_view pathkey, const Variant& def) const;
    void* PathValueAsPointerDef(std::string_view pathkey, void* def) const;
    void* PathValueAsObjectDef(std::string_view pathkey, void* def) const {
        return PathValueAsPointerDef(pathkey, def);
    }
    TMethodObject PathValueAsMethodDef(std::string_view pathkey, TMethodObject def) const;
    Numerico PathValueAsNumericoDef(std::string_view pathkey, double def) const;
    Numerico PathValueAsNumericoDef(std::string_view pathkey, int32_t def) const;

    // JSON: compact, non-ASCII escaped as \uXXXX. A text that does not parse
    // gives NULL; a JSON null leaves the value as it was. An empty member name
    // (the tree holds no empty keys) is one more text that does not parse.
    std::string to_json_str() const;
    void from_json_str(std::string_view text);
    // As from_json_str; false (and NULL) when the text does not parse, with
    // the reader's message in *error when given. A NUL byte is a character like
    // any other (and never valid JSON), not the end of the text.
    bool ParseJson(std::string_view text, std::string* error = nullptr);
    // Writes to_json_str to a text file (raises on file errors).
    void Save(const std::filesystem::path& pathName) const;
    // False when the file is missing, unreadable or not JSON.
    bool Load(const std::filesystem::path& pathName);

    // Source form of the data-model language; Compile reads it back.
    std::string ToStringSource() const;
    void ToStreamSource(TStream& stream) const;
    static std::string QuoteSourceString(std::string_view s);
    // One constant (text after it is not examined).
    void Compile(std::string_view str);
    // A comma-separated list of elements with optional keys.
    void CompileArray(std::string_view str);
    // The builder through which the constant grammar fills v (for readers
    // that embed constants in a larger grammar).
    static std::unique_ptr<modellang::TConstBuilder> NewBuilder(TVariable& v);

    std::string Log(std::string_view prefix = {}) const;

    // Operators: the result goes into this handle's cell; a and b may be this.
    void OpSomma(const TVariable& a, const TVariable& b);
    void OpMeno(const TVariable& a, const TVariable& b);
    void OpMult(const TVariable& a, const TVariable& b);
    void OpDiv(const TVariable& a, const TVariable& b);
    void OpFloatDiv(const TVariable& a, const TVariable& b);
    void OpIntDiv(const TVariable& a, const TVariable& b);
    void OpIntMod(const TVariable& a, const TVariable& b);
    void OpNegate(const TVariable& a);
    void OpBitAnd(const TVariable& a, const TVariable& b);
    void OpBitOr(const TVariable& a, const TVariable& b);
    void OpBitXor(const TVariable& a, const TVariable& b);
    void OpBitNot(const TVariable& a);
    void OpShl(const TVariable& a, const TVariable& b);
    void OpShr(const TVariable& a, const TVariable& b);
    void OpBoolAnd(const TVariable& a, const TVariable& b);
    void OpBoolOr(const TVariable& a, const TVariable& b);
    void OpBoolXor(const TVariable& a, const TVariable& b);
    void OpBoolNot(const TVariable& a);
    void OpConcatenamento(const TVariable& a, const TVariable& b);
    void OpUguale(const TVariable& a, const TVariable& b);
    void OpDiversi(const TVariable& a, const TVariable& b);
    void OpMinore(const TVariable& a, const TVariable& b);
    void OpMinoreUguale(const TVariable& a, const TVariable& b);
    void OpMaggiore(const TVariable& a, const TVariable& b);
    void OpMaggioreUguale(const TVariable& a, const TVariable& b);
    void OpUgualeStretto(const TVariable& a, const TVariable& b);
    void OpDiversiStretto(const TVariable& a, const TVariable& b);

    // JSON nesting deeper than this does not parse: the nesting the constant
    // grammar reads, so that every tree read from JSON compiles back from its
    // source form.
    static constexpr int MaxJsonDepth = 256;

private:
    friend class TVariableJsonSax;
    friend struct TVariableAccess;
    TVariableCell* FCell;
};

} // namespace korva
