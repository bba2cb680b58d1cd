// Constant grammar: the forms of constants and element lists, through a
// builder that records what the grammar produces.
#include <gtest/gtest.h>

#include "modellang/grammar/ConstGrammar.h"
#include "testsupport/korva_test.h"

using namespace korva;
using namespace korva::modellang;

namespace {

// Writes what it receives as text: i:5 f:2.5 b:1 s:"x" null [k=v,...].
class TextBuilder : public TConstBuilder {
public:
    // Holds the scalar's text; isArray chooses between this and elems in Text().
    std::string text;
    std::vector<std::pair<std::string, std::string>> elems;
    bool isArray = false;

    void AssignNull() override { Set("null"); }
    void AssignInteger(int32_t n) override { Set("i:" + std::to_string(n)); }
    void AssignFloat(double x) override {
        char buf[64];
        std::snprintf(buf, sizeof buf, "f:%g", x);
        Set(buf);
    }
    void AssignBoolean(bool b) override { Set(b ? "b:1" : "b:0"); }
    void AssignString(std::string s) override { Set("s:\"" + s + "\""); }
    void AssignArray() override {
        isArray = true;
        elems.clear();
    }
    std::unique_ptr<TConstBuilder> NewValue() override { return std::make_unique<TextBuilder>(); }
    // A repeated key replaces its value in place and keeps its first position, as in "array(x = 1,
    // x = 2, y = 3)".
    void AddElement(const std::string& key, std::unique_ptr<TConstBuilder> value) override {
        // The cast holds because every element builder comes from this class's NewValue.
        std::string v = static_cast<TextBuilder&>(*value).Text();
        for (auto& e : elems)
            if (e.first == key) {
                e.second = v;
                return;
            }
        elems.emplace_back(key, v);
    }
    std::string Text() const {
        if (!isArray) return text;
        std::string r = "[";
        for (size_t i = 0; i < elems.size(); ++i) r += (i ? "," : "") + elems[i].first + "=" + elems[i].second;
        return r + "]";
    }

private:
    // Clears isArray, so a later scalar replaces an earlier array.
    void Set(std::string t) {
        isArray = false;
        text = std::move(t);
    }
};

std::string Const(std::string_view src) {
    TConstCompiler c;
    c.Init(src);
    TextBuilder b;
    c.Scan_const(b);
    return b.Text();
}

// Reads a bare element list with no array( ) around it.
std::string List(std::string_view src) {
    TConstCompiler c;
    c.Init(src);
    TextBuilder b;
    c.Scan_listElem(b);
    return b.Text();
}

// The tests treat an empty result as "no error was thrown".
template <class F>
std::string ErrorOf(F f) {
    return test::ErrorMessage<EKorva>(f, "");
}

} // namespace

// Checks that the keyword table is sorted. The 22 sequence symbols are well under the 256 that
// BuildSymbolIndex can index.
TEST(ConstGrammar, Tables) {
    const auto& k = TConstCompiler::Keywords();
    EXPECT_EQ(k.size(), 56u);
    EXPECT_TRUE(std::is_sorted(k.begin(), k.end()));
    EXPECT_EQ(TConstCompiler::SequenceSymbols().size(), 22u);
}

// "1 2" shows that one constant is read and the rest is left. "- 3" shows the sign as a separate
// token. A numeric key moves the next index: 0x10 = 1 puts the following element at 17.
TEST(ConstGrammar, Constants) {
    struct Case {
        const char* src;
        const char* want;
    } cases[] = {
        {"-2.5", "f:-2.5"},
        {"- 3", "i:-3"},
        {"+ /* c */ 7", "i:7"},
        {"1 2", "i:1"},
        {"0x10", "i:16"},
        {"2147483647", "i:2147483647"},
        {"-2147483648", "i:-2147483648"},
        {"1e3", "f:1000"},
        {"'x' \"y\"", "s:\"xy\""},
        {"true", "b:1"},
        {"False", "b:0"},
        {"NULL", "null"},
        {"array()", "[]"},
        {"ARRAY(10, 20, 5 = 30, 40)", "[0=i:10,1=i:20,5=i:30,6=i:40]"},
        {"array(a = array(1, 'z'), b = null)", "[a=[0=i:1,1=s:\"z\"],b=null]"},
        {"array(x = 1, x = 2, y = 3)", "[x=i:2,y=i:3]"},
        {"array(\"k\\u20AC\" = 1)", "[k\xE2\x82\xAC=i:1]"},
        {"array(0x10 = 1, 2)", "[16=i:1,17=i:2]"},
        {"array(\"007\" = 1, 2)", "[007=i:1,0=i:2]"},   // a key starting with 0 does not move the index
        {"array(\"3\" = 1, \"1\" = 2, 4)", "[3=i:1,1=i:2,4=i:4]"},
    };
    for (const auto& c : cases) EXPECT_EQ(Const(c.src), c.want) << c.src;
}

// Empty text gives an empty list. After key 2147483647 the next index is 2147483648, beyond the
// int32 range.
TEST(ConstGrammar, ElementLists) {
    EXPECT_EQ(List("a = 1, 2, \"7\" = 3, 4"), "[a=i:1,0=i:2,7=i:3,8=i:4]");
    EXPECT_EQ(List(""), "[]");
    EXPECT_EQ(List("1 2"), "[0=i:1]");
    EXPECT_EQ(List("TRUE = 1"), "[0=b:1]");  // a keyword is no key
    EXPECT_EQ(List("2147483647 = 1, 2"), "[2147483647=i:1,2147483648=i:2]");
}

// For "-2147483649" the message shows the digits without the sign, because the '-' is a separate
// token and the range error quotes only the integer's source text.
TEST(ConstGrammar, Errors) {
    struct Case {
        const char* src;
        const char* message;
    } cases[] = {
        {"", "Attesa costante ma non trovata"},
        {"x", "Attesa costante ma non trovata"},
        {"-", "Attesa costante ma non trovata"},
        {"2147483648", "Intero 2147483648 è fuori range"},
        {"-2147483649", "Intero 2147483649 è fuori range"},
        {"array(1,)", "Attesa costante ma non trovata"},
        {"array(1", "Simbolo \")\" non presente"},
        {"array 1", "Simbolo \"(\" non presente"},
        {"array(a = )", "Attesa costante ma non trovata"},
    };
    for (const auto& c : cases) EXPECT_EQ(ErrorOf([&] { Const(c.src); }), c.message) << c.src;

    // Each failed Scan leaves "x" as the current token, so all three calls see it.
    TConstCompiler c;
    c.Init("x");
    EXPECT_EQ(ErrorOf([&] { c.Scan_const_number(); }), "Attesa costante number ma non trovata");
    EXPECT_EQ(ErrorOf([&] { c.Scan_const_boolean(); }), "Attesa costante boolean \"true o false\" ma non trovata");
    EXPECT_EQ(ErrorOf([&] { c.Scan_const_scalare(); }), "Attesa costante scalare ma non trovata");
    c.Init("array()");
    TextBuilder b;
    EXPECT_EQ(ErrorOf([&] { c.Scan_const_scalare(b); }), "Attesa costante scalare ma non trovata");
}

// Exactly MaxNesting nested arrays are accepted; one more level throws.
TEST(ConstGrammar, NestingIsBounded) {
    std::string ok, deep;
    for (int i = 0; i < TConstCompiler::MaxNesting; ++i) ok += "array(";
    ok += std::string(TConstCompiler::MaxNesting, ')');
    EXPECT_EQ(ErrorOf([&] { Const(ok); }), "");
    deep = "array(" + ok + ")";
    EXPECT_EQ(ErrorOf([&] { Const(deep); }), "Annidamento di array oltre il limite di 256");
}

// At "-4" Is_const_number is true but Is_const_float is false; at "+1.5" Is_const_float is true.
// The tests show both look at the number after a sign. The type names match regardless of case.
TEST(ConstGrammar, ScalarVariantAndTests) {
    TConstCompiler c;
    c.Init("'a' -4 +1.5 false null");
    EXPECT_EQ(std::get<std::string>(c.Scan_const_scalare()), "a");
    EXPECT_TRUE(c.Is_const_number());
    EXPECT_FALSE(c.Is_const_float());
    EXPECT_EQ(std::get<int32_t>(c.Scan_const_scalare()), -4);
    EXPECT_TRUE(c.Is_const_float());
    EXPECT_EQ(std::get<double>(c.Scan_const_number()), 1.5);
    EXPECT_EQ(std::get<bool>(c.Scan_const_scalare()), false);
    EXPECT_TRUE(std::holds_alternative<std::monostate>(c.Scan_const_scalare()));
    c.Init("Integer bool FLOAT");
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(c.Is_typeId());
        c.NextToken();
    }
    EXPECT_FALSE(c.Is_typeId());
}
