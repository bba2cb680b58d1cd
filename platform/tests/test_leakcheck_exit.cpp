// The address-sanitizer build's leak check at exit, in a program whose
// thread-local block of a library loaded with dlopen lies 16 bytes into a
// memory page (as the database engine's may, depending on every earlier
// allocation): the check ends normally, still sees what that block holds, and
// still reports a block that nothing refers to.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "testsupport/korva_test.h"

namespace {

using namespace korva;
namespace fs = std::filesystem;

TEST(LeakCheckAtExit, SurvivesAModuleThreadLocalBlockAtPageOffset16) {
#ifndef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "only the address-sanitizer build checks leaks at exit";
#else
    test::ScopedTempDir tmp("leakcheck_exit");
    struct Case {
        const char* mode;
        bool leakReported;
    };
    for (const Case& c : {Case{"hold", false}, Case{"drop", true}}) {
        const fs::path out = tmp.path() / (std::string(c.mode) + ".txt");
        int status = 0;
        ASSERT_TRUE(test::Spawn({KORVA_TLS_EXIT_PROBE_PATH, KORVA_TLS_PROBE_MODULE_PATH, c.mode}, out, status, true));
        std::stringstream ss;
        ss << std::ifstream(out).rdbuf();
        const std::string text = ss.str();
        ASSERT_NE(text.find("placed"), std::string::npos) << "the probe could not place the block:\n" << text;
        EXPECT_EQ(text.find("LeakSanitizer has encountered a fatal error"), std::string::npos) << text;
        EXPECT_EQ(text.find("Direct leak of 24 byte(s) in 1 object(s)") != std::string::npos, c.leakReported) << text;
        EXPECT_EQ(text.find("detected memory leaks") != std::string::npos, c.leakReported) << text;
        EXPECT_TRUE(WIFEXITED(status)) << text;
        EXPECT_EQ(WEXITSTATUS(status), c.leakReported ? 1 : 0) << text;
    }
#endif
}

}  // namespace
