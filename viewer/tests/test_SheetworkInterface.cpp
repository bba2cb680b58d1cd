/*
 * Tests the loader and forwarding layer for the Sheetwork shared library against a stub build that
 * records each call it receives in a log string. The first request loads and initialises the
 * library, then sends it the screen bounds, the parameters and the named DICOM printers. Later
 * requests only forward their own call. A failed load leaves every entry pointer null and records
 * its message, and the next request tries the load again.
 */
#include <gtest/gtest.h>

#include <dlfcn.h>

#include "testsupport/korva_test.h"
#include "viewer/SheetworkInterface.h"

using namespace korva;
using namespace korva::test;

namespace {

std::string StubLog() {
    // RTLD_NOLOAD returns a handle only when the stub is already mapped, so reading the log never
    // loads the library; the dlclose drops the reference this dlopen added.
    void* h = dlopen(KORVA_SHEETWORK_STUB_PATH, RTLD_NOW | RTLD_NOLOAD);
    if (!h) return "(not loaded)";
    auto* log = reinterpret_cast<const char* (*)()>(dlsym(h, "sheetwork_stub_log"));
    std::string s = log ? log() : "";
    dlclose(h);
    return s;
}

// TearDown unloads the library and empties the global printer list, so no test inherits state from
// another.
struct Unloaded : ::testing::Test {
    void TearDown() override {
        StopSheetwork();
        PrintersDicom.clear();
    }
};

} // namespace

TEST_F(Unloaded, FirstRequestStartsTheLibraryOnce) {
    PrintersDicom = {{"Dry film", "127.0.0.1", "PRINTSCP", 1040, false}, {"", "h", "A", 1, true}};
    // A 1920 by 1080 area gives the logged bounds: a third of the width is 640, placed at x = 1920
    // - 640 = 1280, and half the height is 540, placed at y = 0.
    const TScreenArea screen{0, 0, 1920, 1080};
    EXPECT_EQ(SendToSheetwork("/data/im1.dcm", {}, screen, KORVA_SHEETWORK_STUB_PATH), "");
    EXPECT_TRUE(SheetworkActive());
    // The right third of the top half of the screen; unnamed printers are skipped.
    EXPECT_EQ(StubLog(),
              "Init;Lang;SetBounds 1280,0,640,540;SetParams KORVASTORE 2.0;ClearPrinters;AddPrinter Dry film:1040;"
              "Open /data/im1.dcm;");
    // A second request only opens the image; a second load does nothing.
    EXPECT_EQ(SendToSheetwork("/data/im2.dcm", {}, screen, KORVA_SHEETWORK_STUB_PATH), "");
    // Returns false because the library is already loaded and nothing new is set up.
    EXPECT_FALSE(SheetworkLoad(KORVA_SHEETWORK_STUB_PATH));
    EXPECT_EQ(ShowSheetwork({}, screen, KORVA_SHEETWORK_STUB_PATH), "");
    EXPECT_NE(StubLog().find("Open /data/im1.dcm;Open /data/im2.dcm;Show;"), std::string::npos) << StubLog();
    // An error of an export reaches the caller as its message.
    EXPECT_EQ(SendToSheetwork("/bad", {}, screen, KORVA_SHEETWORK_STUB_PATH), "File is not exsist");
    // An empty path opens nothing.
    EXPECT_EQ(SendToSheetwork("", {}, screen, KORVA_SHEETWORK_STUB_PATH), "");
    StopSheetwork();
    EXPECT_FALSE(SheetworkActive());
    EXPECT_EQ(SheetworkEntries().SW_Show, nullptr);
}

TEST_F(Unloaded, MissingOrWrongLibraryLeavesNothingLoaded) {
    struct TCase {
        const char* name;
        std::string path;
        std::string message;  // empty: any text
    };
    const TCase cases[] = {
        {"lacks SW_AddPrinterDicom", KORVA_SHEETWORK_PARTIAL_PATH, "function non found"},
        {"missing file", "/nonexistent/libSheetwork.so", ""},
        {"relative path", "libSheetwork.so", ""},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        // There is no image and the screen area is empty; a failed load returns its message
        // instead of throwing.
        const std::string message = ShowSheetwork({}, {}, c.path);
        EXPECT_FALSE(SheetworkIsLoaded());
        EXPECT_EQ(SheetworkEntries().SW_Init, nullptr);
        if (c.message.empty())
            EXPECT_FALSE(message.empty());
        else
            EXPECT_EQ(message, c.message);
        EXPECT_EQ(SheetworkLastError(), message);
    }
    // Every later request tries again.
    EXPECT_EQ(ShowSheetwork({}, {}, KORVA_SHEETWORK_STUB_PATH), "");
    EXPECT_TRUE(SheetworkIsLoaded());
}
