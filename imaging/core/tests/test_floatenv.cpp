// The start-up check of the floating-point environment runs in a program that
// links the numeric core but calls none of its functions.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <fstream>
#include <iterator>
#include <string>

#include "testsupport/korva_test.h"

TEST(FloatEnvironment, CheckedAtStartupEvenWhenNothingIsCalled) {
    const korva::test::ScopedTempDir tmp("korva_floatenv");
    const auto log = tmp.path() / "probe.txt";
    int status = 0;
    ASSERT_TRUE(korva::test::Spawn({KORVA_FLOATENV_PROBE}, log, status, /*errToOut=*/true));
    std::ifstream f(log);
    const std::string output(std::istreambuf_iterator<char>(f), {});
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT) << "status " << status << ": " << output;
    EXPECT_NE(output.find("floating-point environment is not the standard one"), std::string::npos) << output;
}
