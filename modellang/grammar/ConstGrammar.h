#pragma once
// The constant grammar of the data-model language: scalar constants, array
// constants and lists of elements with optional keys, over the language's
// keyword and symbol tables. It builds values through TConstBuilder so that it
// stays beneath the value tree (which implements the builder); the model
// compiler derives from TConstCompiler and adds the model productions.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "modellang/grammar/ModellangGrammarMessages.h"
#include "modellang/grammar/Parsers.h"

namespace korva::modellang {

// Receives one value as the grammar reads it.
class TConstBuilder {
public:
    virtual ~TConstBuilder() = default;
    virtual void AssignNull() = 0;
    virtual void AssignInteger(int32_t n) = 0;
    virtual void AssignFloat(double x) = 0;
    virtual void AssignBoolean(bool b) = 0;
    virtual void AssignString(std::string s) = 0;
    // Clears the value and makes it an empty array.
    virtual void AssignArray() = 0;
    // A builder for a new value, not yet part of this one.
    virtual std::unique_ptr<TConstBuilder> NewValue() = 0;
    // Stores a value made by NewValue under key (an existing key is replaced
    // in its position).
    virtual void AddElement(const std::string& key, std::unique_ptr<TConstBuilder> value) = 0;
};

// A scalar constant: null, integer, float, Boolean or string.
using TConstScalar = std::variant<std::monostate, int32_t, double, bool, std::string>;

class TConstCompiler : public TParser {
public:
    static constexpr int MaxNesting = 256;

    TConstCompiler();

    // The language's tables: 56 keywords (sorted, looked up ignoring case)
    // and 22 sequence symbols.
    static const std::vector<std::string>& Keywords();
    static const std::vector<std::string>& SequenceSymbols();

    bool Is_const_string() const { return IsString(); }
    std::string Scan_const_string() { return ScanString(); }
    bool TryScan_const_string(std::string& s) { return TryScanString(s); }

    bool Is_const_integer();
    int32_t Scan_const_integer();
    bool TryScan_const_integer(int32_t& n);

    bool Is_const_float();
    double Scan_const_float();
    bool TryScan_const_float(double& x);

    bool Is_const_number();
    std::variant<int32_t, double> Scan_const_number();
    bool TryScan_const_number(std::variant<int32_t, double>& x) { return TryRead(Is_const_number(), [&] { x = Scan_const_number(); }); }

    bool Is_const_boolean() const;
    bool Scan_const_boolean();
    bool TryScan_const_boolean(bool& b);

    bool Is_const_null() const { return IsKeyword("NULL"); }
    void Scan_const_null() { ScanKeyword("NULL"); }
    bool TryScan_const_null() { return TryRead(Is_const_null(), [&] { Scan_const_null(); }); }

    bool Is_const_array() const { return IsKeyword("ARRAY"); }
    void Scan_const_array(TConstBuilder& v);
    bool TryScan_const_array(TConstBuilder& v) { return TryRead(Is_const_array(), [&] { Scan_const_array(v); }); }

    bool Is_const_scalare();
    void Scan_const_scalare(TConstBuilder& v);
    TConstScalar Scan_const_scalare();
    bool TryScan_const_scalare(TConstBuilder& v) { return TryRead(Is_const_scalare(), [&] { Scan_const_scalare(v); }); }
    bool TryScan_const_scalare(TConstScalar& x) { return TryRead(Is_const_scalare(), [&] { x = Scan_const_scalare(); }); }

    bool Is_const();
    void Scan_const(TConstBuilder& v);
    bool TryScan_const(TConstBuilder& v);

    // [element {, element}]: clears v, makes it an empty array and adds the elements.
    void Scan_listElem(TConstBuilder& v);
    bool Is_elem();
    // One element; nextIndex is the key of the next element without one.
    void Scan_elem(TConstBuilder& v, int64_t& nextIndex);
    bool TryScan_elem(TConstBuilder& v, int64_t& nextIndex) { return TryRead(Is_elem(), [&] { Scan_elem(v, nextIndex); }); }
    // An identifier, string or integer followed by "=".
    bool Is_key();

    // The keywords INTEGER, BOOL or FLOAT.
    bool Is_typeId() const;

protected:
    // The TryScan_ readers: read runs when the test holds; the result is the test's.
    template <class F>
    static bool TryRead(bool test, F&& read) {
        if (test) read();
        return test;
    }
    bool FindKeyword(std::string_view text) const override;
    const std::vector<std::string>& GetSequenceSymbols() const override;

private:
    // A sign followed by a token of the given kind (look-ahead).
    bool IsSignedKind(int kind);
    int FDepth = 0;
};

} // namespace korva::modellang
