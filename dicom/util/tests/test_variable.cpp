// Value tree: sharing, getters and setters by type, children and paths,
// operators, JSON and source forms with their round trips.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "dicom/util/Variable.h"
#include "platform/numconv.h"
#include "testsupport/korva_test.h"

using namespace korva;

namespace {

// Object with a three-item list, a null and a boolean, read by both JsonSample and Paths so the
// two tests walk the same tree.
const char* kSample = R"({"a":[1,2.5,"x"],"b":null,"c":true})";

// Builds a fresh value from JSON text, so each test owns its tree and no state carries over
// between cases.
std::unique_ptr<TVariable> Json(std::string_view text) {
    auto v = TVariable::Create();
    v->from_json_str(text);
    return v;
}

// Builds a fresh value from one constant of the source grammar, such as NULL, TRUE, -7, 'x' or
// array(1,2); a malformed constant raises EKorva, as CompileForms shows.
std::unique_ptr<TVariable> Src(std::string_view text) {
    auto v = TVariable::Create();
    v->Compile(text);
    return v;
}

// Joins the keys of the direct children in stored order with commas, so one string checks both
// ordering and generated keys; a value with no children gives "".
std::string Keys(const TVariable& v) {
    std::string r;
    for (int i = 0; i < v.Count(); ++i) r += (i ? "," : "") + v.KeyAt(i);
    return r;
}

} // namespace

// A JSON list is stored as an ARRAY keyed "0", "1", "2", and each JSON number becomes FLOAT, so
// writing the tree back gives an object where a list was read.
TEST(Variable, JsonSample) {
    auto v = Json(kSample);
    ASSERT_TRUE(v->IsArray());
    EXPECT_EQ(Keys(*v), "a,b,c");
    TVariable* a = v->GetElement("a");
    EXPECT_EQ(Keys(*a), "0,1,2");
    EXPECT_EQ(a->ElementAt(0)->Tipo(), TIPO_FLOAT);
    EXPECT_EQ(a->ElementAt(0)->AsFloat(), 1.0);
    EXPECT_EQ(a->ElementAt(1)->AsFloat(), 2.5);
    EXPECT_EQ(a->ElementAt(2)->Tipo(), TIPO_STRING);
    EXPECT_EQ(v->GetElement("b")->Tipo(), TIPO_NULL);
    EXPECT_EQ(v->GetElement("c")->Tipo(), TIPO_BOOLEAN);
    EXPECT_EQ(v->to_json_str(), R"({"a":{"0":1,"1":2.5,"2":"x"},"b":null,"c":true})");
}

// A path is keys joined by '/', and each step must name an existing child of an ARRAY; the Def
// getters return their default only when the path does not resolve.
TEST(Variable, Paths) {
    auto v = Json(kSample);
    ASSERT_NE(v->PathElement("a/1"), nullptr);
    EXPECT_EQ(v->PathElement("a/1")->AsFloat(), 2.5);
    EXPECT_EQ(v->PathElement("a/9"), nullptr);
    // An empty segment between slashes fails, as do an empty path and a leading slash, yet one
    // trailing slash is accepted and yields the element before it.
    EXPECT_EQ(v->PathElement("a//1"), nullptr);
    EXPECT_EQ(v->PathElement(""), nullptr);
    EXPECT_EQ(v->PathElement("/a"), nullptr);
    EXPECT_EQ(v->PathElement("a/"), v->GetElement("a"));
    EXPECT_EQ(v->PathElement("c/x"), nullptr);  // c is no ARRAY
    // "a/2" exists as the STRING "x", which reads as integer 0, so the default 7 is not used;
    // "a/3" does not exist and gives 7.
    EXPECT_EQ(v->PathValueAsIntegerDef("a/2", 7), 0);
    EXPECT_EQ(v->PathValueAsIntegerDef("a/3", 7), 7);
    EXPECT_EQ(v->PathValueAsStringDef("a/2", "d"), "x");
    EXPECT_EQ(v->PathValueAsStringDef("zz", "d"), "d");
    EXPECT_TRUE(v->PathValueAsBooleanDef("c", false));
    EXPECT_EQ(v->PathValueAsFloatDef("a/1", 0), 2.5);
    // For a missing path the numeric default keeps its own alternative: 1.5 comes back as double
    // and 3 as int32_t.
    EXPECT_EQ(std::get<double>(v->PathValueAsNumericoDef("zz", 1.5)), 1.5);
    EXPECT_EQ(std::get<int32_t>(v->PathValueAsNumericoDef("zz", 3)), 3);
    EXPECT_EQ(std::get<double>(v->PathValueAsVariantDef("a/0", TVariable::Variant{})), 1.0);
    // The path exists but holds a FLOAT, which reads as nullptr rather than the default; &v comes
    // back only for the missing "q".
    EXPECT_EQ(v->PathValueAsPointerDef("a/0", &v), nullptr);
    EXPECT_EQ(v->PathValueAsPointerDef("q", &v), &v);
}

// Each row compiles one constant and checks all four getters, so one row shows how one type reads
// as integer, boolean, float and text.
TEST(Variable, GettersByType) {
    struct Case {
        const char* src;  // constant in source form
        int32_t i;
        bool b;
        double f;
        const char* s;
    } cases[] = {
        {"NULL", 0, false, 0, ""},
        {"-7", -7, true, -7, "-7"},
        {"TRUE", 1, true, 1, "1"},
        {"2.5", 2, true, 2.5, "2.5"},
        {"3.5", 4, true, 3.5, "3.5"},
        {"-2.5", -2, true, -2.5, "-2.5"},
        // Beyond 32 bits a float reads as the nearest bound, never wrapped.
        {"1e20", INT32_MAX, true, 1e20, "1E20"},
        {"-1e20", INT32_MIN, true, -1e20, "-1E20"},
        {"1000000000000.0", INT32_MAX, true, 1e12, "1000000000000"},
        {"2147483647.4", INT32_MAX, true, 2147483647.4, "2147483647.4"},
        {"-2147483648.5", INT32_MIN, true, -2147483648.5, "-2147483648.5"},
        {"0.0001", 0, true, 0.0001, "0.0001"},
        {"0.00001", 0, true, 0.00001, "1E-5"},
        {"123456789012345.0", INT32_MAX, true, 123456789012345.0, "123456789012345"},
        {"1234567890123456.0", INT32_MAX, true, 1234567890123456.0, "1.23456789012346E15"},
        {"'false'", 0, true, 0, "false"},
        {"'0'", 0, false, 0, "0"},
        {"''", 0, false, 0, ""},
        {"' 42 '", 42, true, 42, " 42 "},
        {"'$1F'", 31, true, 0, "$1F"},
        {"' 1.5e1'", 0, true, 15, " 1.5e1"},
        {"'abc'", 0, true, 0, "abc"},
        {"array(1,2)", 2, true, 2, "2"},
        {"array()", 0, false, 0, "0"},
    };
    // Float to integer rounds half to even (2.5 gives 2, 3.5 gives 4, -2.5 gives -2). Text is
    // false only for "" and "0". An ARRAY reads as its count, so array(1,2) gives 2. Float text
    // switches to E form below 0.0001 (0.00001 gives 1E-5) and keeps 15 significant digits
    // (1234567890123456 gives 1.23456789012346E15). Integer reading of text accepts a '$' hex form
    // ('$1F' gives 31) that float reading gives as 0.
    for (const auto& c : cases) {
        auto v = Src(c.src);
        // Streaming the source after each check names the failing row in the report.
        EXPECT_EQ(v->AsInteger(), c.i) << c.src;
        EXPECT_EQ(v->AsBoolean(), c.b) << c.src;
        EXPECT_EQ(v->AsFloat(), c.f) << c.src;
        EXPECT_EQ(v->AsString(), c.s) << c.src;
    }
    // A RESOURCE holding an address reads as true and as that address in unsigned decimal; once
    // set to nullptr it reads as false.
    TVariable r;
    int x = 0;
    r.AssignResource(&x);
    EXPECT_EQ(r.AsPointer(), &x);
    EXPECT_TRUE(r.AsBoolean());
    EXPECT_EQ(r.AsString(), std::to_string(reinterpret_cast<uintptr_t>(&x)));
    r.AssignResource(nullptr);
    EXPECT_FALSE(r.AsBoolean());
    // Only a RESOURCE yields a pointer; the INTEGER 1 reads as nullptr.
    EXPECT_EQ(Src("1")->AsPointer(), nullptr);
    TVariable nan;
    // NaN reads as integer 0, not as either 32-bit bound.
    nan.AssignFloat(std::nan(""));
    EXPECT_EQ(nan.AsInteger(), 0);
}

// AsNumerico picks int32_t or double: a FLOAT stays double even when integral (5.0), and a STRING
// becomes double when its text reads as a float ('3.0', ' 1E2 ') and int32_t otherwise, with 0 for
// text that is neither.
TEST(Variable, AsNumerico) {
    EXPECT_EQ(std::get<int32_t>(Src("5")->AsNumerico()), 5);
    EXPECT_EQ(std::get<double>(Src("5.0")->AsNumerico()), 5.0);
    EXPECT_EQ(std::get<double>(Src("'3.0'")->AsNumerico()), 3.0);
    EXPECT_EQ(std::get<double>(Src("' 1E2 '")->AsNumerico()), 100.0);
    EXPECT_EQ(std::get<int32_t>(Src("'3'")->AsNumerico()), 3);
    EXPECT_EQ(std::get<int32_t>(Src("'x.y'")->AsNumerico()), 0);
    EXPECT_EQ(std::get<int32_t>(Src("TRUE")->AsNumerico()), 1);
    EXPECT_EQ(std::get<int32_t>(Src("NULL")->AsNumerico()), 0);
}

// The SetAs* family converts the argument into the value's current type and never changes that
// type, unlike the Assign* family.
TEST(Variable, SettersKeepTheType) {
    auto v = Src("5");
    v->SetAsString("abc");
    EXPECT_EQ(v->Tipo(), TIPO_INTEGER);
    EXPECT_EQ(v->AsInteger(), 0);
    // 2.5 stored into an INTEGER becomes 2, by the same half-to-even rounding AsInteger uses.
    v->SetAsFloat(2.5);
    EXPECT_EQ(v->AsInteger(), 2);
    // A float beyond 32 bits is stored as the nearest bound, NaN as 0, as
    // AsInteger reads them: never wrapped.
    for (const auto& [x, stored] : {std::pair{1e12, INT32_MAX}, {-3e9, INT32_MIN}, {std::nan(""), 0}}) {
        v->SetAsFloat(x);
        EXPECT_EQ(v->AsInteger(), stored) << x;
    }
    v->SetAsBoolean(true);
    EXPECT_EQ(v->AsInteger(), 1);

    // An ARRAY that is given text stays an ARRAY but loses all its children.
    auto a = Src("array(1, 2)");
    a->SetAsString("abc");
    EXPECT_TRUE(a->IsArray());
    EXPECT_EQ(a->Count(), 0);

    auto s = Src("'x'");
    // A STRING takes the argument's text form: 0.5 gives "0.5", false gives "0", and int64 12
    // gives "12".
    s->SetAsFloat(0.5);
    EXPECT_EQ(s->AsString(), "0.5");
    s->SetAsBoolean(false);
    EXPECT_EQ(s->AsString(), "0");
    s->SetAsVariant(int64_t{12});
    EXPECT_EQ(s->AsString(), "12");

    auto b = Src("FALSE");
    // Text stored into a BOOLEAN follows the text rule of AsBoolean: "0" is false, "no" is true.
    b->SetAsString("0");
    EXPECT_FALSE(b->AsBoolean());
    b->SetAsString("no");
    EXPECT_TRUE(b->AsBoolean());

    auto f = Src("1.0");
    // Surrounding spaces are accepted when text goes into a FLOAT; text that is no number gives
    // 0.0.
    f->SetAsString(" 2.25 ");
    EXPECT_EQ(f->AsFloat(), 2.25);
    f->SetAsString("bad");
    EXPECT_EQ(f->AsFloat(), 0.0);

    TVariable n;
    // A NULL value ignores SetAsInteger and stays NULL.
    n.SetAsInteger(3);
    EXPECT_TRUE(n.IsNull());

    TVariable r;
    int x;
    r.AssignResource(&x);
    // On a RESOURCE, SetAsInteger clears the address but keeps the type; only SetAsPointer stores
    // a new address.
    r.SetAsInteger(3);
    EXPECT_EQ(r.Tipo(), TIPO_RESOURCE);
    EXPECT_EQ(r.AsPointer(), nullptr);
    r.SetAsPointer(&x);
    EXPECT_EQ(r.AsPointer(), &x);
}

// AssignVariant takes its type from the variant's alternative; an int64 keeps only its low 32
// bits, so 0x100000005 becomes 5.
TEST(Variable, AssignAndCast) {
    TVariable v;
    v.AssignVariant(int64_t{0x100000005});
    EXPECT_EQ(v.Tipo(), TIPO_INTEGER);
    EXPECT_EQ(v.AsInteger(), 5);
    v.AssignVariant(std::string("t"));
    EXPECT_EQ(v.Tipo(), TIPO_STRING);
    v.AssignVariant(std::monostate{});
    EXPECT_TRUE(v.IsNull());
    v.AssignFloat(7.5);
    // CastTipo converts the content into the new type, so FLOAT 7.5 becomes the STRING "7.5", and
    // casting that to INTEGER reads the text.
    v.CastTipo(TIPO_STRING);
    EXPECT_EQ(v.TryAsString("d"), "7.5");
    v.CastTipo(TIPO_INTEGER);
    EXPECT_EQ(v.TryAsInteger(-1), 0);  // "7.5" is no integer text
    // The static TryAs* forms take a pointer and return the default for nullptr.
    EXPECT_EQ(TVariable::TryAsInteger(nullptr, -1), -1);
    EXPECT_EQ(TVariable::TryAsString(nullptr, "d"), "d");
    // SetTipo changes the type without carrying the content over, so the former INTEGER reads as
    // "" once it is a STRING.
    v.SetTipo(TIPO_STRING);
    EXPECT_EQ(v.AsString(), "");
    int code, data;
    // AssignMethod turns the value into an ARRAY with children "code" and "data", from which
    // AsMethod reads the pair back.
    v.AssignMethod(&code, &data);
    EXPECT_EQ(Keys(v), "code,data");
    EXPECT_EQ(v.AsMethod().Code, &code);
    EXPECT_EQ(v.AsMethod().Data, &data);
    // Log writes a RESOURCE as '$' and its address in at least eight uppercase hex digits; the
    // lambda builds that text so the expectation holds for any address.
    EXPECT_EQ(v.Log(), "ARRAY(2)\n    [0] code -> RESOURCE: $" + [&] {
        char b[32];
        std::snprintf(b, sizeof b, "%08llX", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(&code)));
        return std::string(b);
    }() + "\n    [1] data -> " + v.ElementAt(1)->Log());
}

// CreateRef gives a second handle on the same cell, so a write through either handle is seen
// through both, and RefCount counts the handles.
TEST(Variable, SharingAndDeepCopies) {
    auto a = Json(R"({"x":{"y":1}})");
    auto r = TVariable::CreateRef(*a);
    EXPECT_EQ(a->RefCount(), 2);
    r->PathElement("x/y")->AssignInteger(5);
    EXPECT_EQ(a->PathValueAsIntegerDef("x/y", 0), 5);

    // Assign makes a deep copy: setting x/y to 6 in the copy leaves a at 5.
    TVariable copy;
    copy.Assign(*a);
    copy.PathElement("x/y")->AssignInteger(6);
    EXPECT_EQ(a->PathValueAsIntegerDef("x/y", 0), 5);

    // Assigning a descendant of the value itself copies before it frees.
    a->Assign(*a->GetElement("x"));
    EXPECT_EQ(a->to_json_str(), R"({"y":5})");
    EXPECT_EQ(r->to_json_str(), R"({"y":5})");

    r->ReCreate();  // shared: a keeps the cell
    EXPECT_TRUE(r->IsNull());
    EXPECT_EQ(a->RefCount(), 1);
    a->ReCreate();  // unshared: NULL in place
    EXPECT_TRUE(a->IsNull());

    // AddElementRef adds "k2" sharing the cell of "k", so assigning "s" to k shows under both
    // keys.
    auto p = Json(R"({"k":1})");
    TVariable* k = p->GetElement("k");
    p->AddElementRef("k2", *k);
    k->AssignString("s");
    EXPECT_EQ(p->to_json_str(), R"({"k":"s","k2":"s"})");
    p->AddElementRef("k", *k);  // replacing a child by a reference to itself
    EXPECT_EQ(p->to_json_str(), R"({"k":"s","k2":"s"})");
    // Copying "k2" over itself gives it its own cell, so setting it to 1 no longer changes "k".
    p->AddElementCopy("k2", *p->GetElement("k2"));
    p->GetElement("k2")->AssignInteger(1);
    EXPECT_EQ(p->to_json_str(), R"({"k":"s","k2":1})");

    // A handle taken with AssignRef keeps the cell alive after the value p owned is freed.
    TVariable h;
    h.AssignRef(*p);
    p.reset();
    EXPECT_EQ(h.to_json_str(), R"({"k":"s","k2":1})");
}

// On a value that is no ARRAY, each child operation fails without raising, returning nullptr,
// false, -1, "" or 0, and the static forms accept nullptr.
TEST(Variable, Children) {
    TVariable s;
    s.AssignInteger(1);
    auto child = TVariable::Create();
    // The unique_ptr overload reports failure with false.
    EXPECT_FALSE(s.AddElement("x", std::move(child)));
    EXPECT_NE(child, nullptr);  // stays the caller's
    EXPECT_EQ(s.AddElement("x"), nullptr);
    EXPECT_EQ(s.Element("x"), nullptr);
    EXPECT_EQ(s.ElementArray("x"), nullptr);
    EXPECT_EQ(s.GetIndexElement("x"), -1);
    EXPECT_EQ(s.newKey(), "");
    EXPECT_EQ(s.Count(), 0);
    EXPECT_EQ(TVariable::Count(nullptr), 0);
    EXPECT_EQ(TVariable::GetElement(nullptr, "x"), nullptr);

    TVariable v;
    // An empty ARRAY proposes "0" as its next key.
    v.AssignArray();
    EXPECT_EQ(v.newKey(), "0");
    EXPECT_TRUE(v.AddElement("b", std::move(child)));
    // Element creates a missing key as a new child appended last. ElementArray makes the named
    // child an empty ARRAY when it is not one, as "a" shows; "b" becomes {"z":null}.
    v.Element("a")->AssignInteger(1);
    v.ElementArray("b")->AddElement("z");
    v.ElementArray("a");
    EXPECT_EQ(v.to_json_str(), R"({"b":{"z":null},"a":{}})");
    // MoveTo(1, 0) moves the child at index 1 to index 0, and Exchange swaps two indices.
    v.MoveTo(1, 0);
    EXPECT_EQ(Keys(v), "a,b");
    v.Exchange(0, 1);
    EXPECT_EQ(Keys(v), "b,a");
    // RemoveElement detaches the child and hands it back with its subtree. DeleteElement frees the
    // child and returns false when the index or key does not exist.
    auto removed = v.RemoveElement("b");
    ASSERT_NE(removed, nullptr);
    EXPECT_EQ(removed->Count(), 1);
    EXPECT_TRUE(v.DeleteElement(0));
    EXPECT_FALSE(v.DeleteElement(0));
    EXPECT_FALSE(v.DeleteElement("a"));
    // An empty key is refused with EKorva.
    EXPECT_THROW(v.AddElement(""), EKorva);

    // newKey is one above the largest integer key, and other keys are ignored: with keys 0, 7 and
    // x it gives 8.
    for (const char* k : {"0", "7", "x"}) v.AddElement(k);
    EXPECT_EQ(v.newKey(), "8");
    TVariable w;
    w.AssignArray();
    w.AddElement("x");
    EXPECT_EQ(w.newKey(), "0");
    // With only "x" present the next key is "0"; after "2147483647" the sum is taken in 32 bits.
    w.AddElement("2147483647");
    EXPECT_EQ(w.newKey(), "-2147483648");  // keys wrap at 32 bits
}

// Each row compiles both operands, applies one operator and compares the result's source form, so
// the result type is visible too: "5.0" is FLOAT, "5" is INTEGER.
TEST(Variable, Operators) {
    struct Case {
        const char* a;
        const char* op;
        const char* b;
        const char* want;  // result in source form
    } cases[] = {
        {"2", "+", "'3.0'", "5.0"},
        {"2", "+", "'3'", "5"},
        {"2147483647", "+", "1", "-2147483648"},
        {"-2147483648", "-", "1", "2147483647"},
        {"65536", "*", "65536", "0"},
        {"7", "/", "2", "3"},
        {"-7", "/", "2", "-3"},
        {"7", "/", "2.0", "3.5"},
        {"-2147483648", "/", "-1", "-2147483648"},
        {"7", "fdiv", "2", "3.5"},
        {"1", "fdiv", "0", "INF"},
        {"-7", "div", "2", "-3"},
        {"-7", "mod", "2", "-1"},
        {"7.6", "div", "2", "4"},
        {"-2147483648", "div", "-1", "-2147483648"},
        {"-2147483648", "mod", "-1", "0"},
        {"-2147483648", "neg", "0", "-2147483648"},
        {"'5'", "neg", "0", "-5"},
        {"12", "&", "10", "8"},
        {"12", "|", "10", "14"},
        {"12", "^", "10", "6"},
        {"0", "~", "0", "-1"},
        {"1", "<<", "33", "2"},
        {"-1", ">>", "28", "15"},
        {"1", "<<", "-1", "-2147483648"},
        {"TRUE", "&&", "'x'", "TRUE"},
        {"0", "||", "''", "FALSE"},
        {"TRUE", "xor", "1", "FALSE"},
        {"NULL", "!", "0", "TRUE"},
        {"'a'", ".", "1.5", "\"a1.5\""},
        {"'B'", "<", "'a'", "TRUE"},
        {"'10'", "<", "'9'", "TRUE"},
        {"'10'", "<", "9", "FALSE"},
        {"2", "==", "2.0", "TRUE"},
        {"2", "===", "2.0", "FALSE"},
        {"2", "!==", "2.0", "TRUE"},
        {"'2'", "===", "'2'", "TRUE"},
        {"2", "!=", "3", "TRUE"},
        {"2", "<=", "2", "TRUE"},
        {"2", ">", "2", "FALSE"},
        {"2", ">=", "'1.5'", "TRUE"},
        {"\"\\uFFFD\"", "<", "\"\\uD83D\\uDE00\"", "FALSE"},  // UTF-16 order: surrogates before U+E000
    };
    // INTEGER arithmetic wraps at 32 bits (2147483647 + 1 gives -2147483648, 65536 * 65536 gives
    // 0). '/' truncates toward zero unless an operand is FLOAT, while div and mod first round each
    // operand to integer (7.6 becomes 8, and 8 div 2 is 4). Shift counts keep their low five bits,
    // so 1 << 33 is 2 and 1 << -1 shifts by 31. '>>' fills with zeros: -1 >> 28 gives 15.
    for (const auto& c : cases) {
        auto a = Src(c.a), b = Src(c.b);
        TVariable r;
        std::string op = c.op;
        if (op == "+") r.OpSomma(*a, *b);
        else if (op == "-") r.OpMeno(*a, *b);
        else if (op == "*") r.OpMult(*a, *b);
        else if (op == "/") r.OpDiv(*a, *b);
        else if (op == "fdiv") r.OpFloatDiv(*a, *b);
        else if (op == "div") r.OpIntDiv(*a, *b);
        else if (op == "mod") r.OpIntMod(*a, *b);
        else if (op == "neg") r.OpNegate(*a);
        else if (op == "&") r.OpBitAnd(*a, *b);
        else if (op == "|") r.OpBitOr(*a, *b);
        else if (op == "^") r.OpBitXor(*a, *b);
        else if (op == "~") r.OpBitNot(*a);
        else if (op == "<<") r.OpShl(*a, *b);
        else if (op == ">>") r.OpShr(*a, *b);
        else if (op == "&&") r.OpBoolAnd(*a, *b);
        else if (op == "||") r.OpBoolOr(*a, *b);
        else if (op == "xor") r.OpBoolXor(*a, *b);
        else if (op == "!") r.OpBoolNot(*a);
        else if (op == ".") r.OpConcatenamento(*a, *b);
        else if (op == "<") r.OpMinore(*a, *b);
        else if (op == "<=") r.OpMinoreUguale(*a, *b);
        else if (op == ">") r.OpMaggiore(*a, *b);
        else if (op == ">=") r.OpMaggioreUguale(*a, *b);
        else if (op == "==") r.OpUguale(*a, *b);
        else if (op == "!=") r.OpDiversi(*a, *b);
        else if (op == "===") r.OpUgualeStretto(*a, *b);
        else if (op == "!==") r.OpDiversiStretto(*a, *b);
        // Comparisons show that two STRINGs compare as text by code unit ('B' < 'a', '10' < '9'),
        // a STRING against a number compares numerically, '==' ignores type, and '===' needs equal
        // types.
        EXPECT_EQ(r.ToStringSource(), c.want) << c.a << " " << c.op << " " << c.b;
    }
}

// An INTEGER zero divisor raises EDivByZero for '/', div and mod. div also raises for 0.0 because
// it rounds its operands to integer, while '/' with a FLOAT zero gives infinity.
TEST(Variable, DivisionByZeroRaises) {
    auto a = Src("7"), z = Src("0"), zf = Src("0.0");
    TVariable r;
    EXPECT_THROW(r.OpDiv(*a, *z), EDivByZero);
    EXPECT_THROW(r.OpIntDiv(*a, *zf), EDivByZero);
    EXPECT_EQ(test::ErrorMessage<EKorva>([&] { r.OpIntMod(*a, *z); }), "Division by zero");
    r.OpDiv(*a, *zf);  // float division
    EXPECT_TRUE(std::isinf(r.AsFloat()));
}

// The result may be one of the operands: array(1,2,3) reads as its count 3, and 3 + 3 gives 6; the
// concatenation likewise sees "ab" twice before the write.
TEST(Variable, OperatorsMayWriteIntoAnOperand) {
    auto a = Src("array(1,2,3)");
    a->OpSomma(*a, *a);
    EXPECT_EQ(a->AsInteger(), 6);
    auto s = Src("'ab'");
    s->OpConcatenamento(*s, *s);
    EXPECT_EQ(s->AsString(), "abab");
}

TEST(Variable, QuoteSourceString) {
    struct Case {
        std::string in;
        std::string out;
    } cases[] = {
        {"\"\\", R"("\"\\")"},
        {"a\nb\rc\td", R"("a\nb\rc\0x09d")"},
        {"\x7F", R"("\0x7F")"},
        {"caf\xC3\xA9", R"("caf\0xE9")"},
        {"\xE2\x82\xAC", R"("\u20AC")"},
        {"\xF0\x9F\x98\x80", R"("\uD83D\uDE00")"},
        {"\xE9", R"("\0xE9")"},  // a byte that is no UTF-8 stands for its character
        {std::string(1, '\0'), R"("\0x00")"},
    };
    for (const auto& c : cases) EXPECT_EQ(TVariable::QuoteSourceString(c.in), c.out) << c.in;
    // The quote and the backslash give four characters between the quotes.
    EXPECT_EQ(TVariable::QuoteSourceString("\"\\").size(), 6u);
}

// A unary minus may stand apart from its digits, text after the first constant is ignored ("1 2"
// reads 1), and -2147483648 reads as INTEGER.
TEST(Variable, CompileForms) {
    EXPECT_EQ(Src("-2.5")->Tipo(), TIPO_FLOAT);
    EXPECT_EQ(Src("-2.5")->AsFloat(), -2.5);
    EXPECT_EQ(Src("- 3")->ToStringSource(), "-3");
    EXPECT_EQ(Src("1 2")->ToStringSource(), "1");
    EXPECT_EQ(Src("-2147483648")->AsInteger(), INT32_MIN);
    TVariable v;
    // CompileArray reads a comma list into an ARRAY; an entry without a key takes newKey, so "a"
    // is followed by 0, and after the explicit "7" the next unkeyed entry gets 8.
    v.CompileArray("a = 1, 2, \"7\" = 3, 4");
    EXPECT_EQ(Keys(v), "a,0,7,8");
    v.CompileArray("");
    EXPECT_TRUE(v.IsArray());
    EXPECT_EQ(v.Count(), 0);
    // An empty key is refused in source form as well, and input cut off after a comma raises
    // EKorva with the message shown.
    EXPECT_THROW(v.Compile("array(\"\" = 1)"), EKorva);
    EXPECT_EQ(test::ErrorMessage<EKorva>([&] { v.Compile("array(1,"); }), "Attesa costante ma non trovata");
}

TEST(Variable, SourceRoundTrips) {
    // text -> tree -> text is the identity on the writer's own form ...
    const char* texts[] = {
        "NULL",
        "TRUE",
        "-2147483648",
        "2.0",
        "-0.1",
        "1E20",
        "1.5E-7",
        "0.30000000000000004",
        R"("a\"b\\c\nd\re\0x01\0x7F\0xE9\u20AC\uD83D\uDE00")",
        R"(array("0"=1,"k\u0100"=array(),"k\0xC4\0x80"=FALSE,"x"=array("y"=NULL,"z"="")))",
    };
    for (const char* t : texts) EXPECT_EQ(Src(t)->ToStringSource(), t);
    // ... and tree -> text -> tree keeps types and values.
    auto v = Json(R"({"f":0.1,"g":1e300,"i":3,"s":"\u00e9\u4e2d\ud83d\ude00","n":null,"a":[true,false]})");
    v->AddElement("int")->AssignInteger(-5);
    v->AddElement("two")->AssignFloat(2.0);
    // The tree is written to source, compiled back and written again; "two" stays FLOAT because
    // the writer prints 2.0 with its point.
    auto back = Src(v->ToStringSource());
    EXPECT_EQ(back->ToStringSource(), v->ToStringSource());
    EXPECT_EQ(back->to_json_str(), v->to_json_str());
    EXPECT_EQ(back->GetElement("two")->Tipo(), TIPO_FLOAT);
    EXPECT_EQ(back->GetElement("int")->Tipo(), TIPO_INTEGER);

    // ToStreamSource writes the same bytes into a stream; the length comes from Bytes() rather
    // than from a terminator.
    TMemoryStream m;
    v->ToStreamSource(m);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(m.Memory()), m.Bytes().size()), v->ToStringSource());
    for (unsigned char c : v->ToStringSource()) EXPECT_LT(c, 0x80);  // safe through any 8-bit code page
}

TEST(Variable, JsonReading) {
    // A null document keeps the value; text that does not parse gives NULL.
    TVariable v;
    v.AssignInteger(5);
    v.from_json_str("null");
    EXPECT_EQ(v.AsInteger(), 5);
    // A JSON number reads as FLOAT even when integral, and spaces around the document are
    // accepted.
    v.from_json_str(" 12 ");
    EXPECT_EQ(v.Tipo(), TIPO_FLOAT);
    v.from_json_str("\"s\"");
    EXPECT_EQ(v.AsString(), "s");
    // Each malformed text makes ParseJson return false, set the value to NULL and fill the error
    // text; the invalid byte inside a string counts as malformed.
    for (const char* bad : {"", "{", "{\"a\":1} x", "[1,]", "{\"a\" 1}", "'x'", "\"\xff\"", "[1e]", "nul"}) {
        v.AssignInteger(5);
        std::string err;
        EXPECT_FALSE(v.ParseJson(bad, &err)) << bad;
        EXPECT_TRUE(v.IsNull()) << bad;
        EXPECT_FALSE(err.empty());
    }
    // Integers a double does not hold exactly are refused, with where they start.
    struct Exact {
        const char* text;
        const char* error;  // empty: read
    };
    // Each row gives an integer text and either the expected error, whose byte offset counts from
    // 1, or an empty error meaning it reads and writes back with the same digits. 9007199254740992
    // reads, but 9007199254740993, one more, is refused.
    for (const Exact& c : {Exact{"18446744073709551615", "JSON parse error at byte 1: integer 18446744073709551615 cannot be held exactly"},
                           Exact{R"({"a":"-1 [2, 3e1",  "b":[1.5e3,-2, 9007199254740993]})",
                                 "JSON parse error at byte 36: integer 9007199254740993 cannot be held exactly"},
                           Exact{"-9223372036854775807", "JSON parse error at byte 1: integer -9223372036854775807 cannot be held exactly"},
                           // Beyond 64 bits the reader rounds before we see the number.
                           Exact{"[1, 123456789012345678901234567890]",
                                 "JSON parse error at byte 5: integer 123456789012345678901234567890 cannot be held exactly"},
                           Exact{"-9223372036854775809", "JSON parse error at byte 1: integer -9223372036854775809 cannot be held exactly"},
                           Exact{"18446744073709551617", "JSON parse error at byte 1: integer 18446744073709551617 cannot be held exactly"},
                           Exact{"18446744073709551616", ""}, Exact{"-9223372036854777856", ""},
                           Exact{"9007199254740992", ""}, Exact{"-9223372036854775808", ""},
                           Exact{"18446744073709549568", ""}}) {
        SCOPED_TRACE(c.text);
        std::string err;
        // Success is expected exactly when the row's error is empty.
        EXPECT_EQ(v.ParseJson(c.text, &err), *c.error == '\0');
        EXPECT_EQ(err, c.error);
        if (*c.error == '\0') {
            EXPECT_EQ(v.to_json_str(), c.text);
        }
    }
    // Reading into an existing ARRAY empties it first.
    v.from_json_str(R"({"old":1})");
    v.from_json_str(R"({"new":2})");
    EXPECT_EQ(v.to_json_str(), R"({"new":2})");
    // Duplicate keys: the last value wins in the first position.
    v.from_json_str(R"({"a":1,"b":2,"a":3})");
    EXPECT_EQ(v.to_json_str(), R"({"a":3,"b":2})");
    // Keys are full Unicode: these differ only above the low 8 bits.
    v.from_json_str(R"({"\u0100":1,"\u0200":2,"\u00e9":3})");
    EXPECT_EQ(v.Count(), 3);
    EXPECT_EQ(v.to_json_str(), R"({"\u0100":1,"\u0200":2,"\u00e9":3})");
    // An empty key cannot live in the tree: refused as any text that does not
    // parse, with where it stands.
    for (const auto& [text, at] : {std::pair{R"({"":1})", 2}, {R"({"a":{"x":"","y":[""]}, "" : 2})", 25}}) {
        std::string error;
        v.AssignInteger(5);
        EXPECT_FALSE(v.ParseJson(text, &error)) << text;
        EXPECT_TRUE(v.IsNull());
        EXPECT_EQ(error, "JSON parse error at byte " + std::to_string(at) + ": empty member name");
    }
    // Every JSON number is a float: one beyond 32 bits reads as the nearest bound.
    ASSERT_TRUE(v.ParseJson(R"({"big":1e12,"small":-3000000000})"));
    EXPECT_EQ(v.PathValueAsIntegerDef("big", 0), INT32_MAX);
    EXPECT_EQ(v.PathValueAsIntegerDef("small", 0), INT32_MIN);
    // Big integers a double holds become floats.
    v.from_json_str("[18446744073709549568, -9223372036854775808, 1e-400]");
    ASSERT_TRUE(v.IsArray());
    EXPECT_EQ(v.ElementAt(0)->AsFloat(), 18446744073709549568.0);
    EXPECT_EQ(v.ElementAt(1)->AsFloat(), -9223372036854775808.0);
    EXPECT_EQ(v.to_json_str(), R"({"0":18446744073709549568,"1":-9223372036854775808,"2":0})");
    // A number beyond the double range does not parse.
    EXPECT_FALSE(v.ParseJson("[1e400]"));
    // A NUL byte is refused wherever it stands, never taken for the end of the text.
    for (std::string_view text : {std::string_view("[1]\0[2]", 7), std::string_view("[1]\0", 4),
                                  std::string_view("\0", 1), std::string_view("[\"a\0b\"]", 7)}) {
        std::string error;
        v.AssignInteger(5);
        EXPECT_FALSE(v.ParseJson(text, &error)) << error;
        EXPECT_TRUE(v.IsNull());
        EXPECT_FALSE(error.empty());
    }
}

// Exactly MaxJsonDepth nested lists parse, and one level more fails.
TEST(Variable, JsonNestingIsBoundedAndDeepTreesFree) {
    TVariable v;
    std::string ok = std::string(TVariable::MaxJsonDepth, '[') + std::string(TVariable::MaxJsonDepth, ']');
    EXPECT_TRUE(v.ParseJson(ok));
    std::string deep = "[" + ok + "]";
    EXPECT_FALSE(v.ParseJson(deep));
    // What the JSON reader takes, the constant grammar reads back from its source form.
    std::string objects;
    for (int i = 0; i < TVariable::MaxJsonDepth; ++i) objects += "{\"k\":";
    objects += "1" + std::string(TVariable::MaxJsonDepth, '}');
    ASSERT_TRUE(v.ParseJson(objects));
    TVariable back;
    EXPECT_NO_THROW(back.Compile(v.ToStringSource()));
    EXPECT_EQ(back.to_json_str(), objects);
    // A tree built deeper than any reader allows still frees without recursion.
    TVariable root;
    root.AssignArray();
    TVariable* cur = &root;
    // Each step adds one ARRAY level, giving a chain of 200000 that AssignNull must then free.
    for (int i = 0; i < 200000; ++i) cur = cur->ElementArray("x");
    root.AssignNull();
}

TEST(Variable, JsonWriting) {
    TVariable v;
    v.AssignArray();
    v.AddElement("s")->AssignString(std::string("q\"b\\s/\b\f\n\r\t\x01\x7f\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80\xFF", 24));
    v.AddElement("i")->AssignInteger(INT32_MIN);
    v.AddElement("f")->AssignFloat(0.1);
    v.AddElement("n")->AssignFloat(std::nan(""));
    v.AddElement("r")->AssignResource(&v);
    v.AddElement("b")->AssignBoolean(false);
    v.AddElement("e")->AssignArray();
    std::string json = v.to_json_str();
    EXPECT_EQ(json,
              R"({"s":"q\"b\\s/\b\f\n\r\t\u0001)"
              "\x7f"
              R"(\u00e9\u4e2d\ud83d\ude00\ufffd\u0000","i":-2147483648,"f":0.1,"n":null,"r":null,"b":false,"e":{}})");
    // An independent reader accepts it and sees the same values.
    auto j = nlohmann::ordered_json::parse(json);
    // An independent reader sees 0xFF replaced by the three bytes of U+FFFD, with the trailing NUL
    // kept.
    EXPECT_EQ(j["s"].get<std::string>(),
              std::string("q\"b\\s/\b\f\n\r\t\x01\x7f\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80\xEF\xBF\xBD", 25) + '\0');
    EXPECT_EQ(j["i"].get<int>(), INT32_MIN);
}

TEST(Variable, JsonRoundTrips) {
    // Texts in our own layout come back byte for byte ...
    const char* texts[] = {
        R"({"a":{"0":1,"1":2.5,"2":"x"},"b":null,"c":true})",
        R"({})",
        R"("\u00e9\ud83d\ude00\n")",
        R"(-0.000123)",
        R"({"k":{"k":{"k":false}},"\u20ac":1e+300})",
    };
    // Each listed text is in the writer's own layout, so reading and writing must return it
    // unchanged.
    for (const char* t : texts) EXPECT_EQ(Json(t)->to_json_str(), t);
    // ... and any JSON text keeps its meaning (checked with an independent reader).
    const char* any = R"( { "list" : [ 1 , 2.50 , -3e2, "\/x\u0041" ] , "o":{"z":true,"a":[]} } )";
    auto want = nlohmann::ordered_json::parse(any);
    // Lists come back as objects keyed "0", "1", ...; the rest is unchanged.
    want["list"] = nlohmann::ordered_json{{"0", 1.0}, {"1", 2.5}, {"2", -300.0}, {"3", "/xA"}};
    want["o"]["a"] = nlohmann::ordered_json::object();
    EXPECT_EQ(nlohmann::ordered_json::parse(Json(any)->to_json_str()), want);
}

// Save writes the tree as JSON; Load reads it back and returns false for a file that does not
// exist.
TEST(Variable, SaveAndLoad) {
    const test::ScopedTempDir tmp("korva_variable_test");
    const auto& dir = tmp.path();
    auto v = Json(R"({"a":"\u00e9\u20ac","b":[1,2]})");
    v->Save(dir / "v.json");
    TVariable w;
    EXPECT_TRUE(w.Load(dir / "v.json"));
    EXPECT_EQ(w.to_json_str(), v->to_json_str());
    EXPECT_FALSE(w.Load(dir / "missing.json"));

    // A leading UTF-8 byte order mark is skipped.
    tmp.Write("bom8.json", "\xEF\xBB\xBF{\"k\":\"\xC3\xA9\"}");
    EXPECT_TRUE(w.Load(dir / "bom8.json"));
    EXPECT_EQ(w.PathValueAsStringDef("k", ""), "\xC3\xA9");
    // A little-endian UTF-16 file with its mark is read, and the 16-bit character comes back as
    // UTF-8.
    tmp.Write("bom16.json", std::string("\xFF\xFE{\0\"\0k\0\"\0:\0\"\0\xE9\0\"\0}\0", 20));
    EXPECT_TRUE(w.Load(dir / "bom16.json"));
    EXPECT_EQ(w.PathValueAsStringDef("k", ""), "\xC3\xA9");
    // A file that does not parse makes Load return false and leaves the value NULL.
    tmp.Write("bad.json", "{oops");
    EXPECT_FALSE(w.Load(dir / "bad.json"));
    EXPECT_TRUE(w.IsNull());
    // A FIFO is refused, not waited on.
    ASSERT_EQ(mkfifo((dir / "fifo.json").c_str(), 0600), 0);
    // The value holds 1 before the FIFO is tried, so Load's result alone shows the refusal.
    w.AssignInteger(1);
    EXPECT_FALSE(w.Load(dir / "fifo.json"));
    // An empty member name fails in Load as it does in ParseJson.
    tmp.Write("empty-key.json", "{\"\":1}");
    EXPECT_FALSE(w.Load(dir / "empty-key.json"));
}

TEST(Variable, Log) {
    auto v = Json(R"({"a":[1,"x"],"b":true})");
    v->AddElement("n");
    // Log prints the root line without the prefix; each child line carries the prefix, four spaces
    // per level, then its index, key, type and value.
    EXPECT_EQ(v->Log("> "),
              "ARRAY(3)\n"
              ">     [0] a -> ARRAY(2)\n"
              ">         [0] 0 -> FLOAT: 1\n"
              ">         [1] 1 -> STRING: x\n"
              ">     [1] b -> BOOLEAN: true\n"
              ">     [2] n -> NULL");
    TVariable r;
    // A RESOURCE holding nullptr logs as "nil".
    r.AssignResource(nullptr);
    EXPECT_EQ(r.Log(), "RESOURCE: nil");
}
