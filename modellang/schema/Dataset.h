#pragma once
// A small in-memory dataset: field definitions, fields with one current value,
// and the binding of fields to the model objects they show. A grid or form
// reads each field's text through its text event, which for a bound field is
// its type's ValueAsString.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "archive/db/fbcomponents.h"
#include "modellang/model/wcObjects.h"
#include "modellang/schema/ValueText.h"

namespace korva::modellang {

// Kinds of dataset fields. Decimals are a kind of their own so that their
// value stays a scaled integer.
enum class TDataFieldKind : uint8_t { SmallInt, Integer, Float, Decimal, Date, Time, WideString, Blob };

enum class TAlignment : uint8_t { Left, Right, Center };

struct TFieldDef {
    std::string Name;
    TDataFieldKind Kind = TDataFieldKind::Integer;
    int Size = 0;  // characters for wide strings, decimals for decimals, else 0
    bool Required = false;
};

// What a bound field shows: a type, a model field or a relation (or nothing).
using TFieldTag = std::variant<std::monostate, const TwcType*, const TwcField*, const TwcRelazione*>;

class TDataField {
public:
    // Null; an integer (small integer, integer); a float, date or time
    // (TDateTime); a decimal; text or blob bytes.
    using Value = std::variant<std::monostate, int64_t, double, TDecimal, std::string>;

    explicit TDataField(TFieldDef def) : FDef(std::move(def)) { DisplayLabel = FDef.Name; }

    const std::string& Name() const { return FDef.Name; }
    TDataFieldKind Kind() const { return FDef.Kind; }
    int Size() const { return FDef.Size; }
    bool Required() const { return FDef.Required; }

    TFieldTag Tag;
    std::function<std::string(const TDataField&)> OnGetText;
    bool Visible = true;
    TAlignment Alignment = TAlignment::Left;
    int DisplayWidth = 0;
    std::string DisplayLabel;

    const Value& GetValue() const { return FValue; }
    void SetValue(Value v) { FValue = std::move(v); }
    void Clear() { FValue = std::monostate{}; }
    bool IsNull() const { return FValue.index() == 0; }
    int64_t AsInteger() const;
    double AsFloat() const;
    TDecimal AsDecimal() const;
    // The field's own text: integers in decimal, floats in their shortest form
    // with the given decimal separator, dates "dd/mm/yyyy", times "hh:nn:ss",
    // decimals with their scale, text and bytes as they are.
    std::string AsString(char decimalSep = '.') const;
    // The text event when there is one, else AsString.
    std::string Text() const { return OnGetText ? OnGetText(*this) : AsString(); }

private:
    TFieldDef FDef;
    Value FValue;
};

class TDataSet {
public:
    std::vector<TFieldDef>& FieldDefs() { return FDefs; }
    int FieldCount() const { return static_cast<int>(FFields.size()); }
    TDataField& Field(int i) const { return *FFields.at(static_cast<size_t>(i)); }
    TDataField* FindField(std::string_view name) const;
    TDataField& CreateField(const TFieldDef& def);

    bool Active() const { return FActive; }
    void Close() { FActive = false; }
    // Takes the current row of a query: each field from the column of its name
    // (a field without one becomes null); the dataset becomes active.
    void LoadRow(const TFbQuery& q);
    // Closes and clears fields and definitions.
    void Reset();

private:
    std::vector<TFieldDef> FDefs;
    std::vector<std::unique_ptr<TDataField>> FFields;
    bool FActive = false;
};

// Dataset field kind of a type kind; raises "Tipo sconosciuto" outside them.
TDataFieldKind DataFieldKindOf(TwcEnumType kind);

// Binding, for a type, a model field, a relation and a table.
TFieldDef& InsertDefToDataset(TDataSet& ds, std::string_view name, TwcEnumType kind, int len, bool required);
TDataField& InsertFieldToDataset(TDataSet& ds, std::string_view name, TwcEnumType kind, int len, bool required);
TFieldDef& AddDefToDataset(const TwcType& type, TDataSet& ds, std::string_view name, bool required);
// Creates the field and binds it to the type (tag, text event, view properties).
TDataField& AddFieldToDataset(const TwcType& type, TDataSet& ds, std::string_view name, bool required);
// Visible, Alignment and DisplayWidth from the object's properties
// "ViewField/Visible", "ViewField/Alignment" (0 left, 1 right, 2 centre) and
// "ViewField/DisplayWidth"; the label when it is not empty.
void ApplyViewProps(const TwcObject& obj, TDataField& field);
// name: default the field's own name.
TDataField& AddFieldToDataset(const TwcField& field, TDataSet& ds, std::string_view name = {});
// The model field's ValueAsString of a bound field; "" when the tag holds no model field.
std::string FieldToString(const TDataField& field);
TDataField& AddRelToDataset(const TwcRelazione& rel, TDataSet& ds, std::string_view name = {});
void AddFieldsToDataset(const TwcTable& table, TDataSet& ds);
void AddTableToDataset(const TwcTable& table, TDataSet& ds);
// Only the named fields and relations (a relation by its name or by its
// column "ID_" + name); other names are ignored.
void AddTableToDataset(const TwcTable& table, TDataSet& ds, const std::vector<std::string>& names);
// Binds existing fields by name: "ID_" + R to relation R, others to the field.
void LinkField(const TwcTable& table, TDataSet& ds);

} // namespace korva::modellang
