/*
 * Converts a field's single stored value between integer, float, decimal and text, and fills
 * fields from a query row by name and kind. It also builds datasets from model objects: each
 * helper pushes a definition, creates the field from it, then binds it. Binding sets the tag to
 * the model object, the text event to the type's ValueAsString, and view properties from
 * ViewField. LinkField binds fields that already exist by name.
 */
#include "modellang/schema/Dataset.h"

#include <cmath>

#include "modellang/schema/ModellangSchemaMessages.h"
#include "platform/convert.h"
#include "platform/datetime.h"
#include "platform/error.h"
#include "platform/numconv.h"

namespace korva::modellang {

int64_t TDataField::AsInteger() const {
    if (const auto* i = std::get_if<int64_t>(&FValue)) return *i;
    if (const auto* d = std::get_if<double>(&FValue)) return numconv::RoundToInt64(*d);
    // Truncates toward zero by dropping Scale digits: Units 12345 with Scale 2 gives 123, and
    // -12345 gives -123.
    if (const auto* x = std::get_if<TDecimal>(&FValue)) {
        int64_t v = x->Units;
        for (int k = 0; k < x->Scale; ++k) v /= 10;
        return v;
    }
    // Text is trimmed of blanks before parsing; a null value falls through to 0.
    if (const auto* s = std::get_if<std::string>(&FValue)) return StrToInt64(numconv::TrimBlanks(*s));
    return 0;
}

double TDataField::AsFloat() const {
    if (const auto* i = std::get_if<int64_t>(&FValue)) return static_cast<double>(*i);
    if (const auto* d = std::get_if<double>(&FValue)) return *d;
    // A decimal goes through its SQL text rather than dividing Units by a power of ten.
    if (const auto* x = std::get_if<TDecimal>(&FValue)) return StrToFloat(DecimalSqlText(*x), '.');
    if (const auto* s = std::get_if<std::string>(&FValue)) return StrToFloat(*s, '.');
    return 0;
}

TDecimal TDataField::AsDecimal() const {
    if (const auto* x = std::get_if<TDecimal>(&FValue)) return *x;
    if (const auto* i = std::get_if<int64_t>(&FValue)) return TDecimal{*i, 0};
    TDecimal d;
    // A double is formatted with '.' and reparsed with the definition's Size, clamped to at least
    // 0. Null parses as "0". Text that does not parse raises EConvertError.
    const std::string text = std::holds_alternative<double>(FValue) ? FloatToStr(std::get<double>(FValue), '.')
                             : std::holds_alternative<std::string>(FValue) ? std::get<std::string>(FValue)
                                                                           : std::string("0");
    if (!TryParseDecimal(text, std::max(FDef.Size, 0), '.', 0, d)) throw EConvertError("'" + text + msg::DecimalInvalid);
    return d;
}

std::string TDataField::AsString(char decimalSep) const {
    if (IsNull()) return {};
    if (const auto* s = std::get_if<std::string>(&FValue)) return *s;
    if (const auto* x = std::get_if<TDecimal>(&FValue)) return FormatDecimal(*x, x->Scale, decimalSep, 0);
    if (const auto* i = std::get_if<int64_t>(&FValue)) return std::to_string(*i);
    // Only the double alternative is left here. Its kind decides between a date, a time or a
    // number, and only a number uses decimalSep.
    const double d = std::get<double>(FValue);
    switch (FDef.Kind) {
    case TDataFieldKind::Date:
        return FormatDateTime("dd/mm/yyyy", d);
    case TDataFieldKind::Time:
        return FormatDateTime("hh:nn:ss", d);
    default:
        return FloatToStr(d, decimalSep);
    }
}

TDataField* TDataSet::FindField(std::string_view name) const {
    // A linear scan with an exact, case-sensitive comparison: the first of duplicate names wins,
    // and an unknown name gives null.
    for (const auto& f : FFields)
        if (f->Name() == name) return f.get();
    return nullptr;
}

TDataField& TDataSet::CreateField(const TFieldDef& def) {
    // The field holds its own copy of the definition, so FieldDefs can grow or be cleared later
    // without affecting it.
    FFields.push_back(std::make_unique<TDataField>(def));
    return *FFields.back();
}

void TDataSet::LoadRow(const TFbQuery& q) {
    for (const auto& f : FFields) {
        const int i = q.FindField(f->Name());
        // A column missing from the query and a SQL null both leave the field null rather than
        // raising.
        if (i < 0 || q.IsNull(static_cast<size_t>(i))) {
            f->Clear();
            continue;
        }
        const auto at = static_cast<size_t>(i);
        switch (f->Kind()) {
        case TDataFieldKind::SmallInt:
        case TDataFieldKind::Integer:
            f->SetValue(q.AsInteger(at));
            break;
        case TDataFieldKind::Float:
            f->SetValue(q.AsFloat(at));
            break;
        case TDataFieldKind::Decimal: {
            TDecimal d;
            const std::string text = q.AsString(at);
            // Decimal columns are read as text so the value stays a scaled integer. Unparsable
            // text raises, leaving later fields unloaded and the dataset inactive.
            if (!TryParseDecimal(text, f->Size(), '.', 0, d)) throw EConvertError("'" + text + msg::DecimalInvalid);
            f->SetValue(d);
            break;
        }
        case TDataFieldKind::Date:
        case TDataFieldKind::Time:
            f->SetValue(q.AsDateTime(at));
            break;
        case TDataFieldKind::WideString:
            f->SetValue(q.AsString(at));
            break;
        case TDataFieldKind::Blob:
            f->SetValue(q.RawBytes(at));
            break;
        }
    }
    FActive = true;
}

void TDataSet::Reset() {
    Close();
    FFields.clear();
    FDefs.clear();
}

TDataFieldKind DataFieldKindOf(TwcEnumType kind) {
    // Booleans and enums map to small integers and sets to integers; any value not listed falls
    // out of the switch and raises.
    switch (kind) {
    case tpBoolean:
    case tpEnum:
        return TDataFieldKind::SmallInt;
    case tpInteger:
    case tpSet:
        return TDataFieldKind::Integer;
    case tpFloat:
        return TDataFieldKind::Float;
    case tpDecimal:
        return TDataFieldKind::Decimal;
    case tpDate:
        return TDataFieldKind::Date;
    case tpTime:
        return TDataFieldKind::Time;
    case tpString:
        return TDataFieldKind::WideString;
    case tpBinary:
        return TDataFieldKind::Blob;
    }
    throw EKorva(msg::ErrTipoSconosciuto);
}

TFieldDef& InsertDefToDataset(TDataSet& ds, std::string_view name, TwcEnumType kind, int len, bool required) {
    // Only strings and decimals keep len: tpInteger with len 10 gets Size 0.
    const bool sized = kind == tpString || kind == tpDecimal;
    // The returned reference points into the definitions vector and holds only until the next
    // push; callers here pass it straight to CreateField.
    ds.FieldDefs().push_back(TFieldDef{std::string(name), DataFieldKindOf(kind), sized ? len : 0, required});
    return ds.FieldDefs().back();
}

TDataField& InsertFieldToDataset(TDataSet& ds, std::string_view name, TwcEnumType kind, int len, bool required) {
    return ds.CreateField(InsertDefToDataset(ds, name, kind, len, required));
}

TFieldDef& AddDefToDataset(const TwcType& type, TDataSet& ds, std::string_view name, bool required) {
    return InsertDefToDataset(ds, name, type.Tipo(), type.Len(), required);
}

void ApplyViewProps(const TwcObject& obj, TDataField& field) {
    const TVariable* vf = obj.FindProper("ViewField");
    if (const TVariable* v = TVariable::GetElement(vf, "Visible")) field.Visible = v->AsBoolean();
    if (const TVariable* v = TVariable::GetElement(vf, "Alignment")) {
        // The current alignment is the fallback, and values outside 0..2 leave it unchanged.
        const int32_t a = v->TryAsInteger(static_cast<int32_t>(field.Alignment));
        if (a >= 0 && a <= 2) field.Alignment = static_cast<TAlignment>(a);
    }
    if (const TVariable* v = TVariable::GetElement(vf, "DisplayWidth")) field.DisplayWidth = v->TryAsInteger(field.DisplayWidth);
    if (!obj.Etichetta().empty()) field.DisplayLabel = obj.Etichetta();
}

namespace {

void BindToType(const TwcType& type, TDataField& f) {
    f.Tag = &type;
    // The event captures the type by reference, so the type must outlive the field.
    f.OnGetText = [&type](const TDataField& fld) { return ValueAsString(type, fld, false); };
    ApplyViewProps(type, f);
}

} // namespace

TDataField& AddFieldToDataset(const TwcType& type, TDataSet& ds, std::string_view name, bool required) {
    TDataField& f = ds.CreateField(AddDefToDataset(type, ds, name, required));
    BindToType(type, f);
    return f;
}

TDataField& AddFieldToDataset(const TwcField& field, TDataSet& ds, std::string_view name) {
    // Type binding runs first, then the model field's tag and view properties overwrite it. The
    // field's settings therefore win over its type's, while the text event stays the type's.
    TDataField& f = AddFieldToDataset(field.wcType(), ds, name.empty() ? std::string_view(field.Nome()) : name, field.Required());
    f.Tag = &field;
    ApplyViewProps(field, f);
    return f;
}

std::string FieldToString(const TDataField& field) {
    if (const auto* f = std::get_if<const TwcField*>(&field.Tag)) return ValueAsString((*f)->wcType(), field, false);
    return {};
}

TDataField& AddRelToDataset(const TwcRelazione& rel, TDataSet& ds, std::string_view name) {
    // Relations become integer fields, required when the relation is not null. The default name is
    // the relation's own name, not its column name as in AddTableToDataset.
    TDataField& f = InsertFieldToDataset(ds, name.empty() ? std::string_view(rel.Nome()) : name, tpInteger, 0, rel.IsNotNull());
    ApplyViewProps(rel, f);
    f.Tag = &rel;
    return f;
}

void AddFieldsToDataset(const TwcTable& table, TDataSet& ds) {
    ds.Reset();
    for (int i = 0; i < table.CountFields(); ++i) AddFieldToDataset(*table.GetField(i), ds);
}

void AddTableToDataset(const TwcTable& table, TDataSet& ds) {
    AddFieldsToDataset(table, ds);
    for (int i = 0; i < table.CountRelations(); ++i) {
        const TwcRelazione& r = *table.GetRelation(i);
        // Relation columns get no tag, text event or view properties here; LinkField can bind them
        // later by name.
        InsertFieldToDataset(ds, r.FieldName(), tpInteger, 0, true);
    }
}

void AddTableToDataset(const TwcTable& table, TDataSet& ds, const std::vector<std::string>& names) {
    ds.Reset();
    for (const std::string& name : names) {
        if (const TwcField* f = table.FindField(name)) {
            AddFieldToDataset(*f, ds);
            continue;
        }
        std::string relName = name;
        TwcRelazione::FieldNameToRel(name, relName);  // the column form names its relation too
        // When the conversion leaves nothing, the name is tried as a relation name as it stands.
        // Names matching neither are skipped, and a name listed twice makes two fields.
        if (relName.empty()) relName = name;
        if (const TwcRelazione* r = table.FindRelation(relName)) InsertFieldToDataset(ds, r->FieldName(), tpInteger, 0, true);
    }
}

void LinkField(const TwcTable& table, TDataSet& ds) {
    for (int i = 0; i < ds.FieldCount(); ++i) {
        TDataField& f = ds.Field(i);
        std::string relName;
        // A name in relation-column form is bound to the relation, or untagged when there is none;
        // it is never looked up as a field.
        if (TwcRelazione::FieldNameToRel(f.Name(), relName)) {
            if (const TwcRelazione* r = table.FindRelation(relName))
                f.Tag = r;
            else
                f.Tag = std::monostate{};
            continue;
        }
        if (const TwcField* mf = table.FindField(f.Name())) {
            f.Tag = mf;
            const TwcType* type = &mf->wcType();
            // The type is captured as a pointer, so it must outlive the field.
            f.OnGetText = [type](const TDataField& fld) { return ValueAsString(*type, fld, false); };
        } else {
            f.Tag = std::monostate{};
        }
    }
}

} // namespace korva::modellang
