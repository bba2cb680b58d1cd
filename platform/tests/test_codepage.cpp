#include <gtest/gtest.h>

#include "platform/codepage.h"

using namespace korva;

TEST(CodePage, RoundTrips) {
    struct Row {
        uint16_t cp;
        const char* utf8;
    };
    const Row rows[] = {
        {28591, "Müller^Zoë"},  {28592, "Łódź"},      {28595, "Иванов"},      {28597, "Αθήνα"},
        {28596, "عربي"},        {28598, "שלום"},      {28599, "İstanbul"},    {932, "ﾔﾏﾀﾞ^山田"},
        {874, "ภาษาไทย"},       {949, "홍길동"},      {65001, "Ω≈ç√ 山"},     {20127, "plain"},
    };
    for (const auto& r : rows) {
        const std::string bytes = codepage::Encode(r.utf8, r.cp);
        EXPECT_EQ(codepage::Decode(bytes, r.cp), r.utf8) << r.cp;
    }
}

TEST(CodePage, DefaultRepertoireKeepsHighBytesAsLatin1) {
    EXPECT_EQ(codepage::Decode("M\xFCller", codepage::Ascii), "Müller");
    EXPECT_EQ(codepage::Encode("Müller", codepage::Ascii), "M\xFCller");
}

TEST(CodePage, UnmappableBecomesQuestionMark) {
    EXPECT_EQ(codepage::Encode("a山b", 28591), "a?b");
    EXPECT_EQ(codepage::Decode("a\xFF" "b", 65001), "a\xEF\xBF\xBD" "b");
}

// Valid text comes back as it was and a bad byte is replaced wherever it
// stands: inside the first eight bytes, on a block's edge, in the tail.
TEST(CodePage, SanitizeReplacesBadBytesAnywhere) {
    const std::string ascii = "0123456789abcdefghij";
    for (size_t at = 0; at <= ascii.size(); ++at) {
        const std::string head = ascii.substr(0, at), tail = ascii.substr(at);
        EXPECT_EQ(codepage::SanitizeUtf8(head + tail), ascii);
        EXPECT_EQ(codepage::SanitizeUtf8(head + "\xFF" + tail), head + "\xEF\xBF\xBD" + tail) << at;
        EXPECT_EQ(codepage::SanitizeUtf8(head + "\xC3\xBC" + tail), head + "\xC3\xBC" + tail) << at;
        // IsValidUtf8 says whether SanitizeUtf8 would change anything.
        EXPECT_TRUE(codepage::IsValidUtf8(head + "\xC3\xBC" + tail)) << at;
        EXPECT_TRUE(codepage::IsValidUtf8(head + "\xEF\xBF\xBD" + tail)) << at;
        for (const char* bad : {"\xFF", "\xE9", "\xC3", "\xED\xA0\x80", "\xC0\xAF"})
            EXPECT_FALSE(codepage::IsValidUtf8(head + bad + tail)) << at << " " << bad;
    }
    EXPECT_EQ(codepage::ShowBytes(std::string("o_l\xE9t\0\xC3\xBC\xEF\xBF\xBD.dcm", 15)),
              "o_l\\xE9t\\x00\xC3\xBC\xEF\xBF\xBD.dcm");
}

TEST(CodePage, CountsCharacters) {
    EXPECT_EQ(codepage::Utf8Length("Zoë山"), 4u);
    EXPECT_EQ(codepage::Utf8Offset("Zoë山", 3), 4u);
}

// Encoding with escape sequences gives the person names exactly as the DICOM
// standard's Japanese and Korean examples write them, and decodes back.
TEST(CodePage, Iso2022EncodesAndDecodesDesignations) {
    const std::string E = "\x1B";
    struct Row {
        codepage::Iso2022Sets initial;
        std::vector<std::string_view> extra;
        const char* utf8;
        std::string bytes;
    };
    const Row rows[] = {
        {{"(B", ""}, {"$B"}, "Yamada^Tarou=山田^太郎=やまだ^たろう",
         "Yamada^Tarou=" + E + "$B;3ED" + E + "(B^" + E + "$BB@O:" + E + "(B=" + E + "$B$d$^$@" + E + "(B^" + E +
             "$B$?$m$&" + E + "(B"},
        {{"(J", ")I"}, {"$B"}, "ﾔﾏﾀﾞ^ﾀﾛｳ=山田^太郎",
         "\xD4\xCF\xC0\xDE^\xC0\xDB\xB3=" + E + "$B;3ED" + E + "(J^" + E + "$BB@O:" + E + "(J"},
        {{"(B", ""}, {"$)C"}, "Hong^Gildong=洪^吉洞=홍^길동",
         "Hong^Gildong=" + E + "$)C\xFB\xF3^" + E + "$)C\xD1\xCE\xD4\xD7=" + E + "$)C\xC8\xAB^" + E +
             "$)C\xB1\xE6\xB5\xBF"},
        // JIS X 0212 in G0; a Greek G1 given back to Latin-1 before the delimiter.
        {{"(B", "-A"}, {"$(D", "-F"}, "丂=Zoë Ω=ë", E + "$(D0!" + E + "(B=Zo\xEB " + E + "-F\xD9" + E + "-A=\xEB"},
        // A two-byte G0 to begin with: a delimiter needs ASCII designated first.
        {{"$B", ""}, {}, "山^a", ";3" + E + "(B^" + E + "(Ba" + E + "$B"},
        // No set holds the character.
        {{"(B", ""}, {"$B"}, "a☃b", "a?b"},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(codepage::EncodeIso2022(r.utf8, r.initial, "\\^=", r.extra), r.bytes) << r.utf8;
        if (r.bytes.find('?') == std::string::npos) {
            EXPECT_EQ(codepage::DecodeIso2022(r.bytes, r.initial, "\\^="), r.utf8);
        }
    }
}

TEST(CodePage, Iso2022DecodesWhatNoSetDefinesAsReplacement) {
    const codepage::Iso2022Sets ascii{"(B", ""};
    struct Row {
        std::string bytes;
        const char* utf8;
    };
    const Row rows[] = {
        {"a\x1B$Zb", "a\xEF\xBF\xBD$Zb"},                   // unknown set: ESC is replaced, the rest reads on
        {"\x1B$B;", "\xEF\xBF\xBD"},                         // half a two-byte character
        {"\x1B$B;3\r;3", "山\r;3"},                          // a control character ends the designation
        {"\x1B$B$^\x1B(B^x", "ま^x"},                        // "^" inside a two-byte character is no delimiter
        {"\xE9\x1B$)C\xC8\xAB\\\xC8\xAB", "é홍\\È«"},  // high bytes with no G1 read as ISO 8859-1
    };
    for (const Row& r : rows) EXPECT_EQ(codepage::DecodeIso2022(r.bytes, ascii, "\\^="), r.utf8) << r.bytes;
}
