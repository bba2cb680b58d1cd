#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "platform/largeblock.h"

using namespace korva;

namespace {

// The advice changes how memory is backed, never what it holds: ranges that
// start and end inside pages, hold no whole page, or none at all.
TEST(LargeBlock, AdviceKeepsContents) {
    const size_t n = kLargeBlock + 3 * 4096;
    const auto block = std::make_unique<unsigned char[]>(n);
    for (size_t i = 0; i < n; ++i) block[i] = static_cast<unsigned char>(i * 13 + 5);
    struct Case {
        size_t from, len;
    };
    for (const Case c : {Case{0, 0}, Case{1, 1}, Case{7, 4000}, Case{4095, 4098}, Case{3, n - 3}, Case{0, n}}) {
        AdviseHugePages(block.get() + c.from, c.len);
        size_t changed = 0;
        for (size_t i = 0; i < n; ++i) changed += block[i] != static_cast<unsigned char>(i * 13 + 5);
        EXPECT_EQ(changed, 0u) << c.from << " " << c.len;
    }
}

// A string given room for a large value holds what is written there.
TEST(LargeBlock, ReservedStringTakesTheValue) {
    for (const size_t n : {size_t{1}, size_t{4096}, kLargeBlock, kLargeBlock + 1}) {
        std::string s;
        ReserveLarge(s, n);
        EXPECT_GE(s.capacity(), n);
        EXPECT_TRUE(s.empty());
        s.resize(n);
        std::memset(s.data(), 'x', n);
        EXPECT_EQ(s.find_first_not_of('x'), std::string::npos) << n;
    }
}

} // namespace
