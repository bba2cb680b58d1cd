/*
 * Exercises TElement, and the TDataset lookups and logging built on it, by setting values and
 * comparing results and error messages with the exact text the library produces. Most tests build
 * a bare element with the ELEMENT macro, which fixes the tag at (0010,0010) and lets each case
 * choose the VR. PersonNameBytes and ReadLazily feed a one-element explicit little-endian stream
 * so lazy loading can be checked. Two tests skip themselves when the build reports that it has no
 * stream codec. Tests that switch the process-wide separators switch them back before they end, so
 * later tests still see '.'.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "dicom/Dataset.h"
#include "dicom/Element.h"
#include "platform/convert.h"
#include "platform/error.h"
#include "testsupport/korva_test.h"

using namespace korva;

namespace {
// Turns a throwing call into its error text, so a test can check the exact message rather than
// only the exception type.
std::string Message(const std::function<void()>& f) { return test::ErrorMessage(f); }

// (0010,0010) PN "Doe^John=Doe^J" in explicit VR little endian.
std::vector<uint8_t> PersonNameBytes() {
    // Kept under 256 characters, because its length is written as a single low byte.
    const std::string pn = "Doe^John=Doe^J";
    // The explicit length 6 keeps the zero bytes in the header; a plain C string would stop at the
    // first one. The size byte plus '\0' form a 16-bit little-endian length, here 14 for the
    // 14-character name.
    const std::string bytes = std::string("\x10\x00\x10\x00PN", 6) + static_cast<char>(pn.size()) + '\0' + pn;
    return {bytes.begin(), bytes.end()};
}

// ReadLazily compares against this text by equality, so it must match the library's message
// character for character.
constexpr char kNoCodec[] = "stream codec not available in this build";

// Reads el from ms with every value left in the stream; false when this
// build has no stream codec (the test then skips).
bool ReadLazily(TElement& el, TMemoryStream& ms) {
    try {
        // LOAD_LAZY leaves the values in ms, so the element stays linked to the stream until
        // something loads them.
        el.Read(ms, SYNTAX_EXPLICIT_LE, LOAD_LAZY, 0);
    } catch (const EKorva& ex) {
        // Only the missing-codec message turns into a skip; any other read error is rethrown so
        // the test still fails.
        if (std::string(ex.what()) == kNoCodec) return false;
        throw;
    }
    return true;
}

} // namespace

// TElement is not copyable; tests build elements in place.
#define ELEMENT(name, vr) \
    TElement name;        \
    name.SetTag(0x00100010); \
    name.SetVR(vr)

TEST(Element, CreateAndClear) {
    TElement e;
    // A new element holds the all-ones tag, no VR, no values, no stream position and no link;
    // Clear must bring back these same defaults.
    EXPECT_EQ(e.Tag(), 0xFFFFFFFFu);
    EXPECT_EQ(e.VR(), VR_UNDEF);
    EXPECT_EQ(e.Count(), 0);
    EXPECT_EQ(e.PositionValuesInStream(), -1);
    EXPECT_EQ(e.Stato(), STATO_UNLINKED);
    // The tag splits into the upper 16 bits as group (0x0028) and the lower 16 as element
    // (0x0010).
    e.SetTag(0x00280010);
    EXPECT_EQ(e.Group(), 0x0028);
    EXPECT_EQ(e.Element(), 0x0010);
    e.SetVR(VR_US);
    e.SetAsInteger(512);
    e.Clear();
    EXPECT_EQ(e.Tag(), 0xFFFFFFFFu);
    EXPECT_EQ(e.VR(), VR_UNDEF);
    EXPECT_EQ(e.Count(), 0);
}

TEST(Element, CountRulesByVR) {
    // These VRs accept at most one value: SetCount(2) must fail with a message naming the VR
    // through VRNames, while SetCount(1) still works.
    for (TVRCode vr : {VR_LT, VR_ST, VR_UT, VR_OF, VR_UN, VR_UNDEF}) {
        ELEMENT(e, vr);
        const std::string name(VRNames[vr]);
        EXPECT_EQ(Message([&] { e.SetCount(2); }), "VR = " + name + " non può avere un VM>1");
        e.SetCount(1);
        EXPECT_EQ(e.Count(), 1);
    }
    // Multi-valued VRs, including the binary OB and OW, accept a count of 3.
    for (TVRCode vr : {VR_OB, VR_OW, VR_CS, VR_US}) {
        ELEMENT(e, vr);
        e.SetCount(3);
        EXPECT_EQ(e.Count(), 3);
    }
    ELEMENT(bad, VR_US);
    EXPECT_THROW(bad.SetCount(-1), EKorva);
    TElement weird;
    // SetVR takes code 40 without complaint; the failure shows up only when Count is read.
    weird.SetVR(40);
    EXPECT_EQ(Message([&] { weird.Count(); }), "VR non esistente");
}

TEST(Element, WritingVRDropsValues) {
    ELEMENT(e, VR_CS);
    e.SetAsMultipleString("A\\B");
    ASSERT_EQ(e.Count(), 2);
    // Setting the VR, even to the one it already has, drops the held values, so the count falls
    // from 2 to 0.
    e.SetVR(VR_CS);
    EXPECT_EQ(e.Count(), 0);
    e.SetAsString("X");
    e.SetVR(VR_US);
    EXPECT_EQ(e.Count(), 0);
    e.SetAsInteger(7);
    EXPECT_EQ(e.AsInteger(), 7);
}

TEST(Element, MultipleStringSplitting) {
    struct Row {
        TVRCode vr;
        const char* text;
        std::vector<std::string> values;
        const char* joined;
    };
    // Each row gives the input text, the values expected after splitting on '\' with outer blanks
    // trimmed, and the text joined back. For instance " a \b\\c" yields "a", "b", "", "c". A
    // trailing separator adds no value ("A\" gives one), and a lone "\" gives one empty value. PN
    // splits at '=' and joins with '=' again.
    const std::vector<Row> rows = {
        {VR_CS, " a \\b\\\\c", {"a", "b", "", "c"}, "a\\b\\\\c"},
        {VR_CS, "", {}, ""},
        {VR_CS, "A\\", {"A"}, "A"},
        {VR_CS, "\\", {""}, ""},
        {VR_DS, " 1.5\\\t-2 ", {"1.5", "-2"}, "1.5\\-2"},
        {VR_UI, "1.2.3 \\4.5", {"1.2.3", "4.5"}, "1.2.3\\4.5"},
        {VR_LO, " Müller \\Zoë", {"Müller", "Zoë"}, "Müller\\Zoë"},
        {VR_PN, "Doe^John=Doe^J", {"Doe^John", "Doe^J"}, "Doe^John=Doe^J"},
    };
    for (const auto& r : rows) {
        ELEMENT(e, r.vr);
        e.SetAsMultipleString(r.text);
        ASSERT_EQ(e.Count(), static_cast<int>(r.values.size())) << r.text;
        for (size_t i = 0; i < r.values.size(); ++i) EXPECT_EQ(e.GetAsStringIdx(static_cast<int>(i)), r.values[i]);
        EXPECT_EQ(e.AsMultipleString(), r.joined);
    }
    // UI keeps leading blanks but drops trailing NULs and blanks.
    ELEMENT(ui, VR_UI);
    // The explicit length 9 keeps the NUL and the blank after it in the input.
    ui.SetAsMultipleString(std::string("1.2.840\0 ", 9));
    EXPECT_EQ(ui.GetAsStringIdx(0), "1.2.840");

    // Single-text, binary, numeric and sequence VRs reject both getting and setting the
    // multi-string form; only the Def getter answers, with its default.
    for (TVRCode vr : {VR_LT, VR_ST, VR_UT, VR_US, VR_OB, VR_SQ}) {
        ELEMENT(e, vr);
        EXPECT_EQ(Message([&] { e.AsMultipleString(); }), "Non applicabile a questo VR") << int(vr);
        EXPECT_EQ(e.GetAsMultipleStringDef("def"), "def");
        EXPECT_EQ(Message([&] { e.SetAsMultipleString("a"); }), "Non applicabile a questo VR");
    }
}

TEST(Element, GettersAndTheirMessages) {
    ELEMENT(at, VR_AT);
    // An AT value prints as (group,element) in upper-case hex.
    at.SetAsInteger(0x0008000A);
    EXPECT_EQ(at.AsString(), "(0008,000A)");
    ELEMENT(ul, VR_UL);
    // The number is above the 32-bit signed maximum but still round-trips through UL text and
    // float.
    ul.SetAsString("4000000000");
    EXPECT_EQ(ul.AsString(), "4000000000");
    EXPECT_DOUBLE_EQ(ul.AsFloat(), 4000000000.0);
    ELEMENT(ss, VR_SS);
    ss.SetAsInteger(-3);
    EXPECT_EQ(ss.AsString(), "-3");
    ELEMENT(fd, VR_FD);
    fd.SetAsFloat(2.5);
    EXPECT_EQ(fd.AsString(), "2.5");
    // Every check between here and the reset uses EXPECT, not ASSERT, so the reset still runs when
    // one of them fails.
    SetProcessSeparators(',', '.');
    EXPECT_EQ(fd.AsString(), "2,5");  // FL and FD text follows the process-wide separator
    SetProcessSeparators('.', ',');

    ELEMENT(two, VR_CS);
    two.SetAsMultipleString("A\\B");
    // Out of range on either side, the Def getter returns its default, while GetAsStringIdx raises
    // the range error.
    EXPECT_EQ(two.GetAsStringDef(5, "def"), "def");
    EXPECT_EQ(two.GetAsStringDef(-1, "def"), "def");
    EXPECT_EQ(two.GetAsStringDef(1, "def"), "B");
    EXPECT_EQ(Message([&] { two.GetAsStringIdx(2); }), "Range check error");

    ELEMENT(sq, VR_SQ);
    // Sequence items are datasets, not text: the typed getters raise, and GetAsStringDef falls
    // back to its default.
    sq.SetCount(1);
    EXPECT_EQ(Message([&] { sq.GetAsStringIdx(0); }), "Tipizzazione non possibile");
    EXPECT_EQ(sq.GetAsStringDef(0, "d"), "d");
    EXPECT_EQ(Message([&] { sq.GetAsFloatIdx(0); }), "Tipizzazione non possibile");
    ELEMENT(cs, VR_CS);
    // The dataset getter on a text VR raises the same typing error that text getters raise on a
    // sequence.
    EXPECT_EQ(Message([&] { cs.GetDatasetIdx(0); }), "Tipizzazione non possibile");

    ELEMENT(ds, VR_DS);
    ds.SetCount(3);  // values as a file may hold them: the setters refuse such text
    std::get<TVR_AnsiString>(ds.Values()) = TVR_AnsiString{"2.5", "abc", "-3.5"};
    EXPECT_DOUBLE_EQ(ds.GetAsFloatIdx(0), 2.5);
    EXPECT_EQ(Message([&] { ds.GetAsFloatIdx(1); }), "'abc' is not a valid floating point value");
    // The 2.5 rounds to 2 and -3.5 to -4, each to the even neighbour. The unparsable "abc" yields
    // the default 9.
    EXPECT_EQ(ds.GetAsIntegerDef(0, 9), 2);   // ties to even
    EXPECT_EQ(ds.GetAsIntegerDef(2, 9), -4);
    EXPECT_EQ(ds.GetAsIntegerDef(1, 9), 9);
    EXPECT_DOUBLE_EQ(ds.GetAsFloatDef(1, 1.25), 1.25);

    ELEMENT(is, VR_IS);
    is.SetCount(2);  // values as a file may hold them: the setters refuse such text
    std::get<TVR_AnsiString>(is.Values()) = TVR_AnsiString{"12", "x"};
    EXPECT_DOUBLE_EQ(is.GetAsFloatIdx(0), 12);
    // An IS value is parsed as an integer, so the error names an integer rather than a floating
    // point value.
    EXPECT_EQ(Message([&] { is.GetAsFloatIdx(1); }), "'x' is not a valid integer value");
    EXPECT_EQ(is.GetAsIntegerDef(1, 5), 5);
    // Rounding to even turns the 5.5 default into 6.
    EXPECT_DOUBLE_EQ(is.GetAsFloatDef(1, 5.5), 6);  // the default passes through the integer parse, rounded
    ELEMENT(lo, VR_LO);
    lo.SetAsString("12");
    // LO text that happens to hold digits is still not a number, so every numeric Def getter
    // returns its default.
    EXPECT_EQ(lo.GetAsIntegerDef(0, 3), 3);
    EXPECT_DOUBLE_EQ(lo.GetAsFloatDef(0, 3), 3);
    EXPECT_DOUBLE_EQ(lo.GetAsDatetimeDef(0, 4), 4);
}

TEST(Element, SettersConvertByVR) {
    struct Row {
        TVRCode vr;
        double x;
        const char* text;
    };
    // Integer VRs round to even: IS 2.5 gives 2, 3.5 gives 4 and -2.5 gives -2, and SL -1.5 gives
    // -2. DS prints 1e20 as "1E20", and the US, SS and UL rows sit exactly at their range edges.
    const Row floats[] = {{VR_IS, 2.5, "2"},   {VR_IS, 3.5, "4"},    {VR_IS, -2.5, "-2"}, {VR_DS, 0.1, "0.1"},
                          {VR_DS, 1e20, "1E20"}, {VR_SL, -1.5, "-2"}, {VR_US, 65535, "65535"}, {VR_SS, -32768, "-32768"},
                          {VR_UL, 4294967295.0, "4294967295"},        {VR_FL, 0.1, "0.1"}};
    for (const auto& r : floats) {
        ELEMENT(e, r.vr);
        e.SetAsFloat(r.x);
        EXPECT_EQ(e.AsString(), r.text) << VRNames[r.vr] << " " << r.x;
    }
    // DS text keeps "." and 16 characters whatever the process separator.
    SetProcessSeparators(',', '.');
    ELEMENT(ds, VR_DS);
    // The value is stored while ',' is the separator and read after '.' is back, so the expected
    // "0.33333333333333" (0, the point and fourteen 3s, 16 characters) shows that DS text ignores
    // the process setting.
    ds.SetAsFloat(1.0 / 3);
    SetProcessSeparators('.', ',');
    EXPECT_EQ(ds.AsString(), "0.33333333333333");
    EXPECT_LE(ds.AsString().size(), 16u);
    ds.SetAsFloat(-123456789.123456789);
    EXPECT_LE(ds.AsString().size(), 16u);
    // Squeezing a nine-digit integer part into 16 characters must still keep the value within
    // 1e-5.
    EXPECT_NEAR(ds.AsFloat(), -123456789.123456789, 1e-5);

    // FL: a finite number that would round to infinity is refused from a
    // number and from text; what rounds to the largest float is held, and
    // the infinities and NaN stay what they are.
    ELEMENT(fl, VR_FL);
    fl.SetAsFloat(7);
    // FLT_MAX is one ulp of 2^104 below 2^128, so FLT_MAX + 2^103 lies exactly halfway and rounds
    // to even, which is infinity; each of these values must be refused, and the previous 7 must
    // survive.
    for (double bad : {1e300, -1e39, static_cast<double>(FLT_MAX) + 0x1p103}) {
        EXPECT_THROW(fl.SetAsFloat(bad), EConvertError) << bad;
        EXPECT_EQ(fl.AsFloat(), 7);
    }
    EXPECT_EQ(Message([&] { fl.SetAsString("1e39"); }), "'1e39' is not a valid floating point value");
    EXPECT_EQ(fl.AsFloat(), 7);
    // The printed form of the largest float must read back as FLT_MAX exactly.
    fl.SetAsString("3.4028235e38");  // the largest float as printed
    EXPECT_EQ(fl.AsFloat(), FLT_MAX);
    // This lies just under the halfway point, so it rounds to -FLT_MAX and is held rather than
    // refused.
    fl.SetAsFloat(-(static_cast<double>(FLT_MAX) + 0x1p102));
    EXPECT_EQ(fl.AsFloat(), -FLT_MAX);
    fl.SetAsFloat(-INFINITY);
    EXPECT_EQ(fl.AsFloat(), -INFINITY);
    fl.SetAsFloat(NAN);
    EXPECT_TRUE(std::isnan(fl.AsFloat()));

    ELEMENT(us, VR_US);
    us.SetAsInteger(65535);
    EXPECT_EQ(us.AsInteger(), 65535);
    ELEMENT(ss, VR_SS);
    ss.SetAsString("-5");
    EXPECT_EQ(ss.AsInteger(), -5);
    ELEMENT(fd, VR_FD);
    fd.SetAsString("2.25");
    EXPECT_DOUBLE_EQ(fd.AsFloat(), 2.25);
    // With '.' restored as the separator, FD text with a comma decimal is refused.
    EXPECT_THROW(fd.SetAsString("2,25"), EConvertError);
    ELEMENT(sl, VR_SL);
    EXPECT_THROW(sl.SetAsString("3000000000"), EConvertError);
    EXPECT_EQ(sl.Count(), 1);  // the count grew before the refused value; the value stays empty
    ELEMENT(ds2, VR_DS);
    ds2.SetAsInteger(-42);
    EXPECT_EQ(ds2.AsString(), "-42");
    ELEMENT(da, VR_DA);
    // DA keeps only the date part of a date-time, DT prints all fourteen digits, and TM keeps only
    // the time and reads back the same value.
    da.SetAsDateTime(EncodeDate(2005, 12, 31) + EncodeTime(10, 20, 30, 0));
    EXPECT_EQ(da.AsString(), "20051231");
    ELEMENT(dt, VR_DT);
    dt.SetAsDateTime(EncodeDate(2005, 12, 31) + EncodeTime(10, 20, 30, 0));
    EXPECT_EQ(dt.AsString(), "20051231102030");
    ELEMENT(tm, VR_TM);
    tm.SetAsDateTime(EncodeTime(10, 20, 30, 0));
    EXPECT_EQ(tm.AsString(), "102030");
    EXPECT_DOUBLE_EQ(tm.AsDateTime(), EncodeTime(10, 20, 30, 0));

    ELEMENT(sq, VR_SQ);
    sq.SetCount(1);
    ELEMENT(at, VR_AT);
    at.SetCount(1);
    // SQ and AT values reject both the text and the date-time index setters; the expected message
    // is compared character for character.
    for (TElement* e : {&sq, &at}) {
        EXPECT_EQ(Message([&] { e->SetAsStringIdx(0, "1"); }), "Tipizzazione non possiile");
        EXPECT_EQ(Message([&] { e->SetAsDateTimeIdx(0, 1); }), "Tipizzazione non possiile");
    }
    ELEMENT(lo, VR_LO);
    lo.SetCount(1);
    // LO holds text, so the numeric index setters are rejected.
    EXPECT_EQ(Message([&] { lo.SetAsFloatIdx(0, 1); }), "Tipizzazione non possiile");
    EXPECT_EQ(Message([&] { lo.SetAsIntegerIdx(0, 1); }), "Tipizzazione non possiile");
}

// A number outside the integers of the VR is refused, whatever the setter:
// stored, it would wrap and read back as another number. The edges are held.
TEST(Element, IntegersOutsideTheVRAreRefused) {
    struct Case {
        TVRCode vr;
        double bad;
        double edge;
    };
    // Each case pairs a value just outside the VR's integers with one at its edge. IS is tested
    // with the same limits as SL.
    for (const Case& c : std::vector<Case>{{VR_US, 70000, 65535}, {VR_US, -1, 0}, {VR_SS, -40000, -32768},
                                           {VR_SS, 32768, 32767}, {VR_SL, 3e9, 2147483647},
                                           {VR_SL, -3e9, -2147483648.0}, {VR_UL, -1, 4294967295.0},
                                           {VR_UL, 4294967296.0, 0}, {VR_IS, 3e9, -2147483648.0},
                                           {VR_IS, -2147483649.0, 2147483647}}) {
        SCOPED_TRACE(std::string(VRNames[c.vr]) + " " + std::to_string(c.bad));
        ELEMENT(e, c.vr);
        // Seeding 7 lets the check after the failed setters show that the held value is unchanged.
        e.SetAsFloat(7);
        // All three setters quote the refused number in the same integer form, for instance
        // '70000' for US.
        const std::string text = std::to_string(static_cast<int64_t>(c.bad));
        EXPECT_EQ(Message([&] { e.SetAsFloat(c.bad); }), "'" + text + "' is not a valid integer value");
        EXPECT_EQ(Message([&] { e.SetAsString(text); }), "'" + text + "' is not a valid integer value");
        // The integer setter takes only int32, so the cases for 3e9, -3e9, 4294967296 and
        // -2147483649 skip it.
        if (c.bad >= INT32_MIN && c.bad <= INT32_MAX) {
            EXPECT_EQ(Message([&] { e.SetAsInteger(static_cast<int32_t>(c.bad)); }),
                      "'" + text + "' is not a valid integer value");
        }
        EXPECT_EQ(e.AsString(), "7");  // the value held stays
        e.SetAsFloat(c.edge);
        EXPECT_EQ(e.AsString(), std::to_string(static_cast<int64_t>(c.edge)));
        e.SetAsString(std::to_string(static_cast<int64_t>(c.edge)));
        EXPECT_EQ(e.AsString(), std::to_string(static_cast<int64_t>(c.edge)));
    }
    // IS text: an integer of any length beyond 32 bits, or text that is no
    // decimal integer, in any value of a multi-valued text.
    ELEMENT(is, VR_IS);
    is.SetAsMultipleString("1\\2");
    // Leading zeros do not shrink 2147483648 (INT32_MAX + 1), and one bad value in a multi-valued
    // text refuses the whole text, leaving "1\2" in place.
    for (const char* bad : {" 000000000002147483648 ", "+99999999999999999999999999999", "3\\-2147483649"}) {
        EXPECT_THROW(is.SetAsMultipleString(bad), EConvertError) << bad;
        EXPECT_EQ(is.AsMultipleString(), "1\\2");
    }
    EXPECT_EQ(Message([&] { is.SetAsString("123456789012345678901234567890"); }),
              "'123456789012345678901234567890' is not a valid integer value");
    // Neither a fraction, an exponent, hex, a lone sign, an inner blank nor bytes outside ASCII
    // count as a decimal integer.
    for (const char* bad : {"12a", "1.5", "1e3", "0x10", "-", "+", "1 2", "\xD9\xA3"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(Message([&] { is.SetAsString(bad); }), "'" + std::string(bad) + "' is not a valid integer value");
        EXPECT_EQ(Message([&] { is.SetAsMultipleString("3\\" + std::string(bad)); }),
                  "'" + std::string(bad) + "' is not a valid integer value");
        EXPECT_EQ(is.AsMultipleString(), "1\\2");
    }
    // A sign and leading zeros are kept as written. The double separator at the end leaves a
    // single empty last value, because the trailing separator adds none.
    is.SetAsMultipleString(" -002147483648\\+7\\\\");
    EXPECT_EQ(is.AsMultipleString(), "-002147483648\\+7\\");
    // DS text: text that is no number in DS's form, a number beyond a
    // double's range and a text over 16 characters are refused by name, from
    // a single value and in any value of a multi-valued text; the largest that
    // fit are held, and an empty value.
    ELEMENT(ds, VR_DS);
    ds.SetAsMultipleString("1\\2");
    struct Bad {
        const char* text;
        const char* message;
    };
    // Overflow beyond a double, a 17-digit number, and a 15-digit number with a blank on each side
    // (17 characters) are refused. In SetAsString the length check counts the surrounding blanks.
    for (const Bad& c : {Bad{"1e400", "'1e400' is not a valid floating point value"},
                         Bad{"-.5E+309", "'-.5E+309' is not a valid floating point value"},
                         Bad{"12345678901234567", "'12345678901234567' supera i 16 caratteri di un valore DS"},
                         Bad{" 1.2345678901234 ", "' 1.2345678901234 ' supera i 16 caratteri di un valore DS"},
                         Bad{"1,5", "'1,5' is not a valid floating point value"},
                         Bad{"inf", "'inf' is not a valid floating point value"},
                         Bad{"nan", "'nan' is not a valid floating point value"},
                         Bad{"0x10", "'0x10' is not a valid floating point value"},
                         Bad{"abc", "'abc' is not a valid floating point value"},
                         Bad{"1e", "'1e' is not a valid floating point value"}}) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Message([&] { ds.SetAsString(c.text); }), c.message);
        EXPECT_EQ(ds.AsMultipleString(), "1\\2");
    }
    // One bad value anywhere in the multi-valued text refuses it all and keeps "1\2".
    for (const Bad& c : {Bad{"3\\1e400", "'1e400' is not a valid floating point value"},
                         Bad{"12345678901234567\\3", "'12345678901234567' supera i 16 caratteri di un valore DS"},
                         Bad{"2\\1,5", "'1,5' is not a valid floating point value"}}) {
        EXPECT_EQ(Message([&] { ds.SetAsMultipleString(c.text); }), c.message);
        EXPECT_EQ(ds.AsMultipleString(), "1\\2");
    }
    // Underflow ("1e-400") is accepted, and so is a 16-character value ("-1234567890.1234"), a
    // bare leading or trailing point, and an empty value. AsString gives back the text exactly as
    // written.
    for (const char* kept : {"1.7976931348e308", "1e-400", "-1234567890.1234", ".5", "+5.", ""}) {
        ds.SetAsString(kept);
        EXPECT_EQ(ds.AsString(), kept);
    }
    // SetAsMultipleString trims blanks before the length check, so the 15-digit value that
    // SetAsString refused with its blanks is accepted here.
    ds.SetAsMultipleString(" 1.2345678901234 \\\\-3E2");
    EXPECT_EQ(ds.AsMultipleString(), "1.2345678901234\\\\-3E2");
    ELEMENT(at, VR_AT);  // a tag's bits, not a number
    // -8192 taken as 32 unsigned bits is 0xFFFFE000, hence group FFFF and element E000.
    at.SetAsInteger(-8192);
    EXPECT_EQ(at.AsString(), "(FFFF,E000)");
}

TEST(Element, IndexSetterBeyondTheEndRaises) {
    ELEMENT(e, VR_US);
    e.SetCount(2);
    // Index 2 is one past the end; -1 and 1000 check both sides. No failed setter may change the
    // count.
    for (int idx : {2, -1, 1000}) {
        EXPECT_EQ(Message([&] { e.SetAsIntegerIdx(idx, 1); }), "Range check error");
        EXPECT_EQ(Message([&] { e.SetAsFloatIdx(idx, 1); }), "Range check error");
        EXPECT_EQ(Message([&] { e.SetAsStringIdx(idx, "1"); }), "Range check error");
    }
    EXPECT_EQ(e.Count(), 2);
    ELEMENT(sq, VR_SQ);
    // An empty sequence has no item 0, so the range error comes before any typing error.
    EXPECT_EQ(Message([&] { sq.GetDatasetIdx(0); }), "Range check error");
}

TEST(Element, SequencesOwnAndCopyTheirItems) {
    ELEMENT(sq, VR_SQ);
    // Growing a sequence's count creates its items, so item 1 can be filled straight away.
    sq.SetCount(3);
    ASSERT_EQ(sq.Count(), 3);
    TDataset* item = sq.GetDatasetIdx(1);
    ASSERT_NE(item, nullptr);
    item->UpdateValueAsString(0x00100010, "Doe^John", VR_UNDEF);
    TElement* inner = item->UpdateElement(0x00081115, VR_SQ);
    inner->SetCount(1);
    inner->GetDatasetIdx(0)->UpdateValueAsInteger(0x00280010, 512, VR_UNDEF);

    // The clone copies deeply: it gets its own item datasets (ci differs from item), and the
    // nested sequence and its value come along too.
    const std::unique_ptr<TElement> clone = sq.CreateClone();
    EXPECT_EQ(clone->Tag(), sq.Tag());
    ASSERT_EQ(clone->Count(), 3);
    TDataset* ci = clone->GetDatasetIdx(1);
    EXPECT_NE(ci, item);
    EXPECT_EQ(ci->GetValueAsStringsDef(0x00100010, "", 0), "Doe^John");
    EXPECT_EQ(ci->findElement(0x00081115)->GetDatasetIdx(0)->GetValueAsIntegersDef(0x00280010, 0, 0), 512);
    // Changing the copy leaves the element it was copied from alone.
    ci->UpdateValueAsString(0x00100010, "X", VR_UNDEF);
    EXPECT_EQ(item->GetValueAsStringsDef(0x00100010, "", 0), "Doe^John");

    // Shrinking the count drops the trailing items, which leaves the clone's three untouched.
    sq.SetCount(1);
    EXPECT_EQ(sq.Count(), 1);
    TElement other;
    other.SetTag(0x00400275);
    // CopyValuesFrom brings over the VR and the values but keeps the target's own tag and leaves
    // it unlinked.
    other.CopyValuesFrom(*clone);
    EXPECT_EQ(other.Tag(), 0x00400275u);
    EXPECT_EQ(other.VR(), VR_SQ);
    EXPECT_EQ(other.Count(), 3);
    EXPECT_EQ(other.Stato(), STATO_UNLINKED);
}

TEST(Element, LenBytes) {
    ELEMENT(ob, VR_OB);
    // On OB, SetLenBytes makes a single value holding the given number of bytes; US rejects the
    // call.
    ob.SetLenBytes(5);
    ASSERT_EQ(ob.Count(), 1);
    EXPECT_EQ(std::get<TVR_AnsiString>(ob.Values())[0].size(), 5u);
    ELEMENT(us, VR_US);
    EXPECT_EQ(Message([&] { us.SetLenBytes(4); }), "Operazione non possibile per questo VR");
}

TEST(Element, PersonNames) {
    // A name keeps at most three groups: "a=b=c=d" drops "d". Components are capped at five in the
    // same way.
    EXPECT_EQ(TElement::GetGroups("a=b=c=d"), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(TElement::GetGroupPN("Doe^John=ド^ジ", 1), "ド^ジ");
    EXPECT_EQ(TElement::GetGroupPN("Doe", 2), "");
    // SetGroups drops trailing empty groups, while SetGroupPN pads with empty groups up to the
    // index, giving "Doe==P". Clearing the last group trims it away.
    EXPECT_EQ(TElement::SetGroups({"a", "", "", ""}), "a");
    EXPECT_EQ(TElement::SetGroupPN("Doe", "P", 2), "Doe==P");
    EXPECT_EQ(TElement::SetGroupPN("Doe=I=P", "", 2), "Doe=I");
    EXPECT_EQ(TElement::GetComponents("a^b^c^d^e^f"), (std::vector<std::string>{"a", "b", "c", "d", "e"}));
    EXPECT_EQ(TElement::GetComponentPN("Doe^John", 1), "John");
    EXPECT_EQ(TElement::GetComponentPN("Doe^John", 4), "");
    // One part read alone is the part of the whole split.
    for (const std::string pn : {"", "^", "Doe^", "^John", "a^b^c^d^e^f", "a^^c", "a=b=c=d"}) {
        const auto parts = TElement::GetComponents(pn);
        const auto groups = TElement::GetGroups(pn);
        // Indexes -1 and past the end must give "", matching the full split, so GetComponentPN and
        // GetGroupPN never disagree with GetComponents and GetGroups.
        for (int i = -1; i <= 6; ++i) {
            const bool in = i >= 0 && static_cast<size_t>(i) < parts.size();
            EXPECT_EQ(TElement::GetComponentPN(pn, i), in ? parts[size_t(i)] : "") << pn << " " << i;
            const bool inGroup = i >= 0 && static_cast<size_t>(i) < groups.size();
            EXPECT_EQ(TElement::GetGroupPN(pn, i), inGroup ? groups[size_t(i)] : "") << pn << " " << i;
        }
    }
    // Setting component 3 of a one-component name pads the missing components with empty ones.
    EXPECT_EQ(TElement::SetComponentPN("Doe", "Dr", 3), "Doe^^^Dr");
    EXPECT_EQ(TElement::SetComponents({"Doe", "John", "", ""}), "Doe^John");
}

// A data set in tag order is searched by halves; whatever changes the order
// (a tag changed in place, elements added or copied) is seen by the next lookup,
// and of equal tags the first in the list is found, as a scan finds it.
TEST(Element, LookupsFollowEveryChangeOfOrder) {
    TDataset ds;
    // The insertion order is deliberately out of tag order; then a second copy of 0x00100020
    // holding "second" is added.
    for (uint32_t t : {0x00100030u, 0x00100010u, 0x00100020u}) ds.UpdateValueAsString(t, "first", VR_LO);
    auto dup = ds.findElement(0x00100020)->CreateClone();
    dup->SetAsString("second");
    ds.InsertElement(std::move(dup));
    ds.OrderdByTag();
    ASSERT_EQ(ds.Count(), 4);
    // After sorting, the order is 0010, 0020 "first", 0020 "second", 0030, so the first of the
    // equal tags is found at index 1.
    EXPECT_EQ(ds.findIndex(0x00100020), 1);
    EXPECT_EQ(ds.findElement(0x00100020)->AsString(), "first");
    EXPECT_EQ(ds.findElement(0x00100099), nullptr);

    TElement* moved = ds.findElement(0x00100010);
    moved->SetTag(0x00100040);  // the list is no longer in order
    EXPECT_EQ(ds.findElement(0x00100040), moved);
    EXPECT_EQ(ds.findElement(0x00100010), nullptr);
    ds.OrderdByTag();
    EXPECT_EQ(ds.findElement(0x00100040), moved);

    // The copy takes the tag too, so index 0 now also has 0x00100040 and the lookup finds it
    // before moved. Clear resets that tag to all ones, and moved is found again.
    ds.GetElementAt(0)->CopyFrom(*moved);  // a copy takes the tag too
    EXPECT_EQ(ds.findIndex(0x00100040), 0);
    ds.GetElementAt(0)->Clear();
    EXPECT_EQ(ds.findElement(0x00100040), moved);

    // The new element gets its tag only after insertion, at the end of the list; the lookup must
    // still find it there before sorting and at index 0 after.
    ds.InsertElement(std::make_unique<TElement>());
    ds.GetElementAt(ds.Count() - 1)->SetTag(0x00080001);
    EXPECT_EQ(ds.findIndex(0x00080001), ds.Count() - 1);
    ds.OrderdByTag();
    EXPECT_EQ(ds.findIndex(0x00080001), 0);
    // Growing the dataset's count adds an element, which is tagged afterwards and must be found at
    // the end.
    ds.SetCount(ds.Count() + 1);
    ds.GetElementAt(ds.Count() - 1)->SetTag(0x00020001);
    EXPECT_EQ(ds.findIndex(0x00020001), ds.Count() - 1);
}

TEST(Element, DicomDatesAndTimes) {
    TDateTime t = 0;
    struct Row {
        const char* text;
        bool ok;
        int h, n, s;
    };
    // TM forms: HH, HHMM, HHMMSS with or without colons, plus a fraction of one to six digits. The
    // fraction is dropped from the result, so "12.5" gives 12:00. An odd digit count, a bare
    // point, seven fraction digits, hour 24, minute 60, a trailing blank and mixed colon use are
    // all refused.
    const Row tm[] = {{"1230", true, 12, 30, 0},     {"12:30", true, 12, 30, 0},   {"123000", true, 12, 30, 0},
                      {"12", true, 12, 0, 0},        {"12:30:15", true, 12, 30, 15}, {"123015.123456", true, 12, 30, 15},
                      {"123", false, 0, 0, 0},       {"123000.", false, 0, 0, 0},  {"123000.1234567", false, 0, 0, 0},
                      {"2400", false, 0, 0, 0},      {"12:3", false, 0, 0, 0},     {"1230 ", false, 0, 0, 0},
                      {"", false, 0, 0, 0},          {"12:30:15.5", true, 12, 30, 15}, {"12.5", true, 12, 0, 0},
                      {"12:30:1x", false, 0, 0, 0},  {"1230:15", false, 0, 0, 0},  {"12:3015", false, 0, 0, 0},
                      {"1a30", false, 0, 0, 0},      {"1230.1:2", false, 0, 0, 0}, {"12:30.5", true, 12, 30, 0},
                      {"235959", true, 23, 59, 59},  {"126000", false, 0, 0, 0},   {"::", false, 0, 0, 0}};
    for (const auto& r : tm) {
        EXPECT_EQ(TElement::TryDicomTM_to_DateTime(r.text, t), r.ok) << r.text;
        if (r.ok) {
            EXPECT_DOUBLE_EQ(t, EncodeTime(r.h, r.n, r.s, 0)) << r.text;
        }
    }

    struct DRow {
        const char* text;
        bool ok;
        int y, m, d;
    };
    // DA takes YYYYMMDD or YYYY.MM.DD. A date that does not exist (Feb 30), year 0, other
    // separators and a letter in a digit place are refused, while years 1 and 9999 are accepted.
    const DRow da[] = {{"20051231", true, 2005, 12, 31}, {"2005.12.31", true, 2005, 12, 31},
                       {"20051231 ", false, 0, 0, 0},   {"20050230", false, 0, 0, 0},
                       {"2005123", false, 0, 0, 0},     {"2005-12-31", false, 0, 0, 0},
                       {"20.51231", false, 0, 0, 0},    {"00010101", true, 1, 1, 1},
                       {"0001.01.01", true, 1, 1, 1},   {"99991231", true, 9999, 12, 31},
                       {"00000101", false, 0, 0, 0},    {"2005.1231", false, 0, 0, 0},
                       {"2005.12.3x", false, 0, 0, 0},  {"200512310", false, 0, 0, 0},
                       {"2005:12:31", false, 0, 0, 0},  {"2O051231", false, 0, 0, 0}};
    for (const auto& r : da) {
        EXPECT_EQ(TElement::TryDicomDA_to_DateTime(r.text, t), r.ok) << r.text;
        if (r.ok) {
            EXPECT_DOUBLE_EQ(t, EncodeDate(r.y, r.m, r.d)) << r.text;
        }
    }

    const TDateTime full = EncodeDate(2005, 12, 31) + EncodeTime(23, 59, 59, 0);
    struct TRow {
        const char* text;
        bool ok;
        TDateTime value;
    };
    // Missing DT parts default to month 1, day 1 and time zero. An offset of two or four digits is
    // accepted and not applied, so each matching row equals full. A fraction after the hour alone,
    // a three-digit offset and an offset with no date are refused.
    const TRow dt[] = {
        {"20051231235959.5+0100", true, full},
        {"20051231235959+0100", true, full},  // offset without fraction is valid DICOM
        {"20051231235959-05", true, full},
        {"20051231235959", true, full},
        {"2005", true, EncodeDate(2005, 1, 1)},  // reduced precision
        {"200512", true, EncodeDate(2005, 12, 1)},
        {"20051231", true, EncodeDate(2005, 12, 31)},
        {"2005123123", true, EncodeDate(2005, 12, 31) + EncodeTime(23, 0, 0, 0)},
        {"2005+0100", true, EncodeDate(2005, 1, 1)},
        {"20051231235959.", false, 0},
        {"20051231235959.1234567", false, 0},
        {"2005123123.5", false, 0},
        {"20051231235959+010", false, 0},
        {"200", false, 0},
        {"20051331", false, 0},
        {"20051231235960", false, 0},
        {"2005.12.31", false, 0},
        {"+0100", false, 0},
        {"", false, 0},
    };
    for (const auto& r : dt) {
        EXPECT_EQ(TElement::TryDicomDT_to_DateTime(r.text, t), r.ok) << r.text;
        if (r.ok) {
            EXPECT_DOUBLE_EQ(t, r.value) << r.text;
        }
    }
    // The throwing converters raise a per-VR message, whereas the Def form returns its default.
    EXPECT_EQ(Message([] { TElement::dicomDA_to_DateTime("x"); }), "Formato dicom DA non compatibile");
    EXPECT_EQ(Message([] { TElement::dicomTM_to_DateTime("x"); }), "Formato dicom TM non compatibile");
    EXPECT_EQ(Message([] { TElement::dicomDT_to_DateTime("x"); }), "Formato dicom DT non compatibile");
    EXPECT_DOUBLE_EQ(TElement::dicomDT_to_DateTimeDef("x", 7), 7);
    EXPECT_EQ(TElement::DateTime_to_dicomTM(EncodeTime(1, 2, 3, 0)), "010203");
}

TEST(Element, AgesUidsAndBytes) {
    int y = 0;
    // AS is three digits and an upper-case unit. Months, weeks and days become whole years by
    // truncation: 18 months gives 1, 730 days gives 2, 104 weeks gives 2.
    EXPECT_TRUE(TElement::TryAgeToYears("018M", y));
    EXPECT_EQ(y, 1);
    EXPECT_TRUE(TElement::TryAgeToYears("730D", y));
    EXPECT_EQ(y, 2);
    EXPECT_TRUE(TElement::TryAgeToYears("104W", y));
    EXPECT_EQ(y, 2);
    EXPECT_TRUE(TElement::TryAgeToYears("045Y", y));
    EXPECT_EQ(y, 45);
    EXPECT_FALSE(TElement::TryAgeToYears("18Y", y));
    EXPECT_FALSE(TElement::TryAgeToYears("018y", y));
    EXPECT_FALSE(TElement::TryAgeToYears("0A8Y", y));
    EXPECT_EQ(Message([] { TElement::AgeToYears("18Y"); }), "Formato AS non sompatibile");
    EXPECT_EQ(TElement::AgeToYearsDef("18Y", -1), -1);
    // YearsToAge zero-pads to three digits and accepts only 0 to 999.
    EXPECT_EQ(TElement::YearsToAge(7), "007Y");
    EXPECT_EQ(TElement::YearsToAge(999), "999Y");
    EXPECT_EQ(Message([] { TElement::YearsToAge(1000); }), "Anni fuori range");
    EXPECT_EQ(Message([] { TElement::YearsToAge(-1); }), "Anni fuori range");

    // An empty UID passes; more than 64 characters or any letter fails.
    EXPECT_TRUE(TElement::TestUID(""));
    EXPECT_TRUE(TElement::TestUID("1.2.840.10008.1.2"));
    EXPECT_FALSE(TElement::TestUID(std::string(65, '1')));
    EXPECT_TRUE(TElement::TestUID(std::string(64, '1')));
    EXPECT_FALSE(TElement::TestUID("1.2.a"));
    // TrimRightNull strips only NULs and keeps the blank; TrimRightNullOrSpace strips both, across
    // the mix.
    EXPECT_EQ(TElement::TrimRightNull(std::string("ab \0\0", 5)), "ab ");
    EXPECT_EQ(TElement::TrimRightNullOrSpace(std::string("ab \0 ", 5)), "ab");
    uint8_t b[4] = {1, 2, 3, 4};
    // SwapEndian reverses the bytes in place, so 1,2,3,4 becomes 4,3,2,1.
    TElement::SwapEndian(b, 4);
    EXPECT_EQ(b[0], 4);
    EXPECT_EQ(b[3], 1);
}

TEST(Element, LogLines) {
    TDataset ds;
    ds.UpdateValueAsMultipleString(0x00080060, "CT\\MR", VR_UNDEF);
    ds.UpdateValueAsString(0x00191010, "a\tb", VR_LO);
    // Elements added with VR_UNDEF show the VR the library assigns them (CS, SQ, LO, US) in the
    // log.
    TElement* sq = ds.UpdateElement(0x00081115, VR_UNDEF);
    sq->SetCount(1);
    sq->GetDatasetIdx(0)->UpdateValueAsInteger(0x00280010, 512, VR_UNDEF);
    ds.UpdateElement(0x00100020, VR_UNDEF);
    std::vector<std::string> lines;
    ds.Log(lines, 0, -1);
    // The list form appends the tag's name after ';' when there is one (the private tag gets
    // none), shows the tab as a blank, puts a second value on its own line under the colon, and
    // indents sequence items by two spaces per level.
    const std::vector<std::string> expected = {
        "(0008,0060)  CS   VM=2    : CT    ; Modality",
        "                          : MR",
        "(0019,1010)  LO   VM=1    : a b",
        "(0008,1115)  SQ   VM=1        ; Referenced Series Sequence",
        "  - Item n. 1 di SQ=(0008,1115)",
        "    (0028,0010)  US   VM=1    : 512    ; Rows",
        "(0010,0020)  LO   VM=0        ; Patient ID",
    };
    EXPECT_EQ(lines, expected);

    TMemoryStream ms;
    ds.Log(ms, 0, -1);
    // The stream form ends lines with CRLF, has no names, and shows the tab as '.'.
    const std::string text(ms.Bytes().begin(), ms.Bytes().end());
    EXPECT_EQ(text,
              "(0008,0060)  CS   VM=2    : CT\r\n"
              "                          : MR\r\n"
              "(0019,1010)  LO   VM=1    : a.b\r\n"
              "(0008,1115)  SQ   VM=1    \r\n"
              "  - Item n. 1 di SQ=(0008,1115)\r\n"
              "    (0028,0010)  US   VM=1    : 512\r\n"
              "(0010,0020)  LO   VM=0    \r\n");
}

// Values skipped for lazy loading survive any change of the element: setters
// load them before the link that could restore them is dropped.
TEST(Element, SettersKeepSkippedValues) {
    const std::vector<uint8_t> bytes = PersonNameBytes();
    TMemoryStream ms(bytes);
    TElement e;
    if (!ReadLazily(e, ms)) GTEST_SKIP() << kNoCodec;
    ASSERT_EQ(e.Stato(), STATO_NOT_LOADED);
    // Changing only the tag still drops the link, so the skipped values must already be loaded
    // when it returns.
    e.SetTag(0x00100011);  // a setter that does not touch the values
    EXPECT_EQ(e.Stato(), STATO_UNLINKED);
    ASSERT_EQ(e.Count(), 2);
    EXPECT_EQ(e.GetAsStringIdx(1), "Doe^J");

    TMemoryStream ms2(bytes);
    TElement f;
    // ReadLazily has already shown that the codec exists, so this read is called directly.
    f.Read(ms2, SYNTAX_EXPLICIT_LE, LOAD_LAZY, 0);
    ASSERT_EQ(f.Stato(), STATO_NOT_LOADED);
    // Both values are loaded before value 1 is replaced, so value 0 keeps its text from the
    // stream.
    f.SetAsStringIdx(1, "X");  // index setter on a value that was not in memory
    EXPECT_EQ(f.Count(), 2);
    EXPECT_EQ(f.GetAsStringIdx(0), "Doe^John");
    EXPECT_EQ(f.GetAsStringIdx(1), "X");
}

// The text view is the very text GetAsStringDef gives wherever it offers one,
// and it offers none where that text is made (numbers, decoded 8-bit bytes,
// sequences) or absent; a lazily loaded value is read first.
TEST(Element, TextViewIsTheTextOfGetAsStringDef) {
    TDataset ds;
    ds.UpdateValueAsMultipleString(0x00080060, "CT\\MR", VR_CS);
    ds.UpdateValueAsString(0x00080018, "1.2.826.0.1.3680043.2.1143.1.2.3.4.5.6.7.8", VR_UI);
    ds.UpdateValueAsString(0x00100010, "Müller^Jörg", VR_PN);
    ds.UpdateValueAsString(0x00081030, "", VR_LO);
    ds.UpdateValueAsString(0x00280030, "0.5", VR_DS);
    ds.UpdateValueAsInteger(0x00280010, 512, VR_US);
    ds.UpdateElement(0x00089215, VR_SQ)->SetCount(1);
    // An 8-bit value with a byte above 127, as a file with no character set holds it.
    TElement* latin = ds.UpdateValueAsString(0x00080070, "x", VR_CS);
    // The byte is written straight into the stored text, bypassing the setters.
    std::get<TVR_AnsiString>(latin->Values())[0] = "ABC\xE9";
    const struct {
        uint32_t tag;
        int idx;
        bool view;
    } cases[] = {{0x00080060, 0, true},  {0x00080060, 1, true},  {0x00080060, 2, false}, {0x00080060, -1, false},
                 {0x00080018, 0, true},  {0x00100010, 0, true},  {0x00081030, 0, true},  {0x00280030, 0, true},
                 {0x00280010, 0, false}, {0x00089215, 0, false}, {0x00080070, 0, false}};
    for (const auto& c : cases) {
        TElement* el = ds.findElement(c.tag);
        ASSERT_NE(el, nullptr);
        std::string_view v = "unchanged";
        EXPECT_EQ(el->GetAsTextView(c.idx, v), c.view) << std::hex << c.tag << " " << c.idx;
        if (c.view) {
            EXPECT_EQ(std::string(v), el->GetAsStringDef(c.idx, "def")) << std::hex << c.tag;
        } else {
            // When no view is given, v must be left as it was.
            EXPECT_EQ(v, "unchanged") << std::hex << c.tag;
        }
    }

    TMemoryStream ms(PersonNameBytes());
    TElement lazy;
    if (!ReadLazily(lazy, ms)) GTEST_SKIP() << kNoCodec;
    ASSERT_EQ(lazy.Stato(), STATO_NOT_LOADED);
    std::string_view v;
    // Asking for the view loads the skipped value first, so the second name group can be viewed.
    ASSERT_TRUE(lazy.GetAsTextView(1, v));
    EXPECT_EQ(v, "Doe^J");
}
