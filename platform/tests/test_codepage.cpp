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

TEST(CodePage, CountsCharacters) {
    EXPECT_EQ(codepage::Utf8Length("Zoë山"), 4u);
    EXPECT_EQ(codepage::Utf8Offset("Zoë山", 3), 4u);
}
