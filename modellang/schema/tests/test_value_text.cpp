// Display texts of the field types and texts typed by a user into query
// parameters, and the binding of dataset fields to the model.
#include <gtest/gtest.h>

#include "modellang/model/wcPrograms.h"
#include "modellang/schema/Dataset.h"
#include "modellang/schema/ValueText.h"
#include "platform/datetime.h"

using namespace korva;
using namespace korva::modellang;

namespace {

// Owns a program whose types stay alive for the whole test; T adds a type of one kind and length,
// and Enum adds codes 0 and 2 with short codes A and B and descriptions Alfa and Beta.
struct Fixture {
    TwcProgram p;
    TwcType* T(TwcEnumType kind, int len = 0) {
        TwcType* t = p.AddType();
        t->SetType(kind, len);
        return t;
    }
    TwcType* Enum(TwcEnumType kind) {
        TwcType* t = T(kind);
        t->AddValue(0, "A", "Alfa");
        t->AddValue(2, "B", "Beta");
        return t;
    }
};

// Builds a throwaway field named X of the given kind, stores v in it and renders it through the
// type; sigla picks the short code instead of the description.
std::string Shown(const TwcType& t, TDataField::Value v, bool sigla = false, TDataFieldKind kind = TDataFieldKind::Integer, int size = 0) {
    TDataField f(TFieldDef{"X", kind, size, false});
    f.SetValue(std::move(v));
    return ValueAsString(t, f, sigla);
}

// The parameter's value as text ("<null>" for null), or "!" + the message.
std::string Param(const TwcType& t, std::string_view text) {
    // Starts as a non-null string, so a success that never writes the parameter shows up as
    // "sunchanged" rather than as null.
    TFbValue p("unchanged");
    std::string message;
    if (!TrySetParamFromString(t, text, p, message)) return "!" + message;
    if (p.IsNull()) return "<null>";
    // The prefix marks which alternative the value holds: i for integer, f for double, s for
    // string.
    if (const auto* i = std::get_if<int64_t>(&p.V)) return "i" + std::to_string(*i);
    if (const auto* d = std::get_if<double>(&p.V)) return "f" + std::to_string(*d);
    return "s" + std::get<std::string>(p.V);
}

} // namespace

TEST(ValueText, ValueToText) {
    Fixture fx;
    TwcType* dec = fx.T(tpDecimal, 2);
    TwcType* set = fx.Enum(tpSet);
    TwcType* en = fx.Enum(tpEnum);
    TwcType* boo = fx.T(tpBoolean);
    TwcType* date = fx.T(tpDate);
    // Mantissa 123450 with 2 decimals, that is 1234.50.
    const TDecimal v{123450, 2};
    // By default the decimal separator is ',' and there is no grouping.
    EXPECT_EQ(Shown(*dec, v), "1234,50");
    dec->SetIsThousand(true);
    EXPECT_EQ(Shown(*dec, v), "1.234,50");
    dec->SetDecimalSep('.');
    // With '.' as decimal separator the grouping character becomes ','.
    EXPECT_EQ(Shown(*dec, v), "1,234.50");
    // Eighteen digits survive: the value never passes through a double.
    dec->SetIsThousand(false);
    // Eighteen nines with 2 decimals give 16 integer digits plus .99, exactly as stored.
    EXPECT_EQ(Shown(*dec, TDecimal{999999999999999999, 2}), "9999999999999999.99");
    EXPECT_EQ(Shown(*dec, TDecimal{-5, 2}), "-0.05");
    // Set values are bit masks over the codes: 4 sets only bit 2 (code 2, "B"), and 5 sets bits 0
    // and 2, giving "A-B".
    EXPECT_EQ(Shown(*set, int64_t{4}), "B");  // no separator before the only code
    EXPECT_EQ(Shown(*set, int64_t{5}), "A-B");
    EXPECT_EQ(Shown(*set, int64_t{0}), "");
    EXPECT_EQ(Shown(*en, int64_t{2}), "Beta");
    EXPECT_EQ(Shown(*en, int64_t{2}, true), "B");
    // A code the type does not declare renders as an empty string.
    EXPECT_EQ(Shown(*en, int64_t{9}), "");
    // Any non-zero boolean shows as "Si", zero as "No", and null as empty.
    EXPECT_EQ(Shown(*boo, int64_t{3}), "Si");
    EXPECT_EQ(Shown(*boo, int64_t{0}), "No");
    EXPECT_EQ(Shown(*boo, std::monostate{}), "");
    // The default date format is day/month/year; SetDataFormat replaces it, and the dfSystem value
    // format gives back day/month/year here.
    EXPECT_EQ(Shown(*date, EncodeDate(2024, 2, 29), false, TDataFieldKind::Date), "29/02/2024");
    date->SetDataFormat("yyyy-mm-dd");
    EXPECT_EQ(Shown(*date, EncodeDate(2024, 2, 29), false, TDataFieldKind::Date), "2024-02-29");
    date->SetValueFormat(dfSystem);
    EXPECT_EQ(Shown(*date, EncodeDate(2024, 2, 29), false, TDataFieldKind::Date), "29/02/2024");
}

// Decimals come back as strings with '.' as decimal point, rounded half to even: -0,125 keeps the
// even 2 and gives -0.12, while 0,135 rounds the odd 3 up to 0.14.
TEST(ValueText, TextToParameter) {
    Fixture fx;
    TwcType* dec = fx.T(tpDecimal, 2);
    TwcType* str = fx.T(tpString, 3);
    TwcType* tim = fx.T(tpTime);
    TwcType* boo = fx.T(tpBoolean);
    TwcType* en = fx.Enum(tpEnum);
    TwcType* set = fx.Enum(tpSet);
    TwcType* in = fx.T(tpInteger);
    TwcType* fl = fx.T(tpFloat);
    TwcType* dat = fx.T(tpDate);
    // The time type parses with the system format, so "10:20:30" is accepted as written.
    tim->SetValueFormat(dfSystem);
    struct Case {
        const TwcType* type;
        const char* text;
        std::string want;
    } cases[] = {
        {dec, "1.234,56", "s1234.56"},
        {dec, " -0,125 ", "s-0.12"},  // half to even
        {dec, "0,135", "s0.14"},
        {dec, "9999999999999999,99", "s9999999999999999.99"},
        {dec, "99999999999999999,99", "!Numero \"99999999999999999,99\" non valido per 2 decimali"},
        {dec, "9999999999999999,999", "!Numero \"9999999999999999,999\" non valido per 2 decimali"},  // rounds past 18 digits
        {dec, "1e5", "!Numero \"1e5\" non valido per 2 decimali"},
        // A thousands separator stands only between groups of three integer
        // digits; a stray one never multiplies the value.
        {dec, "72.5", "!Numero \"72.5\" non valido per 2 decimali"},
        {dec, "1.23,4", "!Numero \"1.23,4\" non valido per 2 decimali"},
        {dec, "1234.567,8", "!Numero \"1234.567,8\" non valido per 2 decimali"},
        {dec, "1.234.", "!Numero \"1.234.\" non valido per 2 decimali"},
        {dec, ".123,5", "!Numero \".123,5\" non valido per 2 decimali"},
        {dec, "0,1.5", "!Numero \"0,1.5\" non valido per 2 decimali"},
        {dec, "-1.234.567,5", "s-1234567.50"},
        // Nor does a grouped integer part start with a zero group.
        {dec, "0.125", "!Numero \"0.125\" non valido per 2 decimali"},
        {dec, "-00.001", "!Numero \"-00.001\" non valido per 2 decimali"},
        {dec, "0,005", "s0.00"},
        {fl, "0.125", "!'0.125' is not a valid floating point value"},
        {fl, "72.5", "!'72.5' is not a valid floating point value"},
        {dec, "", "<null>"},
        {str, "abcd", "!Lunghezza oltre il limite (max 3 caratteri)"},
        {str, "àèì", "sàèì"},  // characters, not bytes
        {tim, "10:20:30", "s10:20:30"},
        {dat, "29/2/2024", "s2024-02-29"},
        {dat, "31/2/2024", "!Formato data non corretto"},
        {boo, "true", "i1"},
        {boo, "Si", "i1"},
        {boo, "FALSE", "i0"},
        {boo, "maybe", "!Valore booleano non valido"},
        {en, "2", "i2"},
        {en, "B", "i2"},
        {en, "Beta", "i2"},
        {en, "9", "!Valore \"9\" non previsto dal tipo"},
        {en, "zzz", "!Valore \"zzz\" non previsto dal tipo"},
        {set, "A-B", "i5"},
        {set, "Beta", "i4"},
        {set, "", "i0"},
        {set, "A-C", "!Valore \"C\" non previsto dal tipo"},
        {in, "42", "i42"},
        {in, "4x", "!'4x' is not a valid integer value"},
        {fl, "1.000,5", "f1000.500000"},
    };
    // The input text follows the comparison so a failing case can be found in the table.
    for (const Case& c : cases) EXPECT_EQ(Param(*c.type, c.text), c.want) << c.text;
    // With "." as decimal separator the thousands separator is ",".
    dec->SetDecimalSep('.');
    // Now ',' groups thousands, so "-0,01" fails because a group needs three digits, and "-0,001"
    // fails because a grouped integer part may not start with a zero group.
    EXPECT_EQ(Param(*dec, "-0,01"), "!Numero \"-0,01\" non valido per 2 decimali");
    EXPECT_EQ(Param(*dec, "-0,001"), "!Numero \"-0,001\" non valido per 2 decimali");
    EXPECT_EQ(Param(*dec, "72.5"), "s72.50");
    EXPECT_EQ(Param(*dec, "1,234.5"), "s1234.50");
    // The throwing form reports the same bad boolean with EKorva where the Try form returns false.
    TFbValue p;
    EXPECT_THROW(SetParamFromString(*boo, "forse", p), EKorva);
}

// Rendering a set with the ", " separator and parsing it back must give the same bits; back starts
// at 99 so a parse that writes nothing fails.
TEST(ValueText, SetTextRoundTrip) {
    Fixture fx;
    TwcType* set = fx.Enum(tpSet);
    set->SetSeparatorInSet(", ");
    for (uint32_t bits : {0u, 1u, 4u, 5u}) {
        uint32_t back = 99;
        std::string message;
        ASSERT_TRUE(TryParseSetValue(*set, CombineSetValue(*set, bits), back, message)) << message;
        EXPECT_EQ(back, bits);
    }
}

TEST(DatasetBinding, FieldsShowTheirTypesTexts) {
    TwcProgram p;
    TwcTable* paz = p.AddTable("PAZ");
    TwcTable* esa = p.AddTable("ESA");
    TwcField* sesso = esa->AddField("SESSO", tpEnum, 0, true);
    sesso->wcType().AddValue(1, "M", "Maschio");
    sesso->wcType().AddValue(2, "F", "Femmina");
    sesso->SetEtichetta("Sesso del paziente");
    TVariable* view = sesso->Propers().AddElement("ViewField");
    view->AssignArray();
    view->AddElement("Visible")->AssignBoolean(false);
    view->AddElement("DisplayWidth")->AssignInteger(12);
    esa->AddField("PESO", tpDecimal, 2, false);
    esa->AddRelation("PAZ", "PAZ", reOwnerChild, true);
    (void)paz;

    // AddTableToDataset adds ESA's fields plus the relation's column, which comes fourth and is
    // required because the relation was added with true.
    TDataSet ds;
    AddTableToDataset(*esa, ds);
    ASSERT_EQ(ds.FieldCount(), 4);
    EXPECT_EQ(ds.Field(3).Name(), "ID_PAZ");
    EXPECT_TRUE(ds.Field(3).Required());
    TDataField& f = *ds.FindField("SESSO");
    // An enum field maps to SmallInt, and Visible and DisplayWidth come from the field's ViewField
    // properties.
    EXPECT_EQ(f.Kind(), TDataFieldKind::SmallInt);
    EXPECT_FALSE(f.Visible);
    EXPECT_EQ(f.DisplayWidth, 12);
    EXPECT_EQ(f.DisplayLabel, "Sesso del paziente");
    f.SetValue(int64_t{2});
    // Text shows the description of code 2, not the code itself.
    EXPECT_EQ(f.Text(), "Femmina");  // the text, not the code
    EXPECT_EQ(FieldToString(f), "Femmina");
    EXPECT_EQ(ds.FindField("PESO")->Kind(), TDataFieldKind::Decimal);

    // Names: a relation by its name or its column; unknown names add nothing.
    AddTableToDataset(*esa, ds, {"PESO", "ID_PAZ", "NOPE", "PAZ"});
    // The field list is rebuilt in the order given: "NOPE" adds nothing, and both "ID_PAZ" and the
    // relation name "PAZ" add ID_PAZ, so it appears twice among three fields.
    ASSERT_EQ(ds.FieldCount(), 3);
    EXPECT_EQ(ds.Field(1).Name(), "ID_PAZ");
    EXPECT_EQ(ds.Field(2).Name(), "ID_PAZ");

    // Linking fields made elsewhere.
    TDataSet other;
    TDataField& s = other.CreateField(TFieldDef{"SESSO", TDataFieldKind::SmallInt, 0, false});
    TDataField& r = other.CreateField(TFieldDef{"ID_PAZ", TDataFieldKind::Integer, 0, false});
    TDataField& u = other.CreateField(TFieldDef{"ALTRO", TDataFieldKind::Integer, 0, false});
    // LinkField matches fields in other by name; SESSO gets the enum's texts and ID_PAZ gets the
    // relation in its Tag.
    LinkField(*esa, other);
    s.SetValue(int64_t{1});
    EXPECT_EQ(s.Text(), "Maschio");
    EXPECT_EQ(std::get<const TwcRelazione*>(r.Tag), esa->FindRelation("PAZ"));
    // ALTRO matches no model field, so its Tag stays at the first alternative and its text is
    // empty.
    EXPECT_EQ(u.Tag.index(), 0u);
    EXPECT_EQ(FieldToString(u), "");
}
