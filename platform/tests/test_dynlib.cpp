#include <gtest/gtest.h>

#include <string>

#include "platform/dynlib.h"
#include "platform/error.h"

using namespace korva;

namespace {

std::string ErrorOf(auto f) {
    try {
        f();
    } catch (const EKorva& e) {
        return e.what();
    }
    return "(no exception)";
}

// A library opened by name: the first of the names that exists, its exports
// as functions, and clear errors for a missing library or export.
TEST(SystemLibrary, OpensTheFirstNameThatLoads) {
    const TSystemLibrary z({"libkorva-none.so.9", "libz.so.1"});
    const auto version = z.Function<const char*()>("zlibVersion");
    ASSERT_NE(version, nullptr);
    EXPECT_EQ(std::string(version()).substr(0, 2), "1.");

    EXPECT_EQ(ErrorOf([&] { z.Symbol("korva_no_such_function"); }),
              "Function korva_no_such_function not found in libz.so.1");
    const std::string missing = ErrorOf([] { TSystemLibrary({"libkorva-none.so.9", "libkorva-none.so"}); });
    EXPECT_EQ(missing.rfind("Cannot load libkorva-none.so.9: ", 0), 0u) << missing;
    EXPECT_NE(missing.find("libkorva-none.so.9"), std::string::npos);
}

} // namespace
