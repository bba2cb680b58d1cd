#include <gtest/gtest.h>

#include <string>

#include "platform/qt/qtext.h"

namespace korva {
namespace {

TEST(QtText, TextCrossesTheBoundaryAsUtf8) {
    const std::string s = "Caf\xC3\xA8 \xE2\x82\xAC";
    EXPECT_EQ(ToQString(s), QString::fromUtf8("Caf\xC3\xA8 \xE2\x82\xAC"));
    EXPECT_EQ(FromQString(ToQString(s)), s);
    // A string_view is taken by its length, not up to a zero byte.
    const std::string withZero("a\0b", 3);
    EXPECT_EQ(ToQString(withZero).size(), 3);
    EXPECT_EQ(FromQString(ToQString(withZero)), withZero);
}

} // namespace
} // namespace korva
