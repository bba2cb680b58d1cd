// libFuzzer target: the label settings as the host hands them over, the bytes
// of the label fields of its parameter record (texts with their length bytes,
// height, colours, flags), through the label window (defaults shown, then the
// controls applied to a label) onto a label annotation and back.
#include <QApplication>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "print/composerui/FormConfigLabel.h"
#include "print/core/GraphicObjs.h"
#include "print/params/ComposerParams.h"
#include "testsupport/fuzz_support.h"

using namespace korva;

namespace {

// The label fields lie together, from the default text to the bold flag.
constexpr size_t kFirst = offsetof(TComposerParams, LabelDefault);
constexpr size_t kEnd = offsetof(TComposerParams, boldLabel) + sizeof(TComposerParams::boldLabel);

TfrmConfigLabel& Window() {
    static int argc = 1;
    static char name[] = "fuzz_label_settings";
    static char* argv[] = {name, nullptr};
    // Destroyed at exit, the window first: the font data they hold goes too.
    static QApplication app(argc, argv);
    static TfrmConfigLabel w;
    return w;
}

}  // namespace

// The font matching of the window's font list keeps fontconfig's patterns, one
// per family name asked for, until the process ends; Qt does not hand them
// back at exit, so the leak check at the end of a run would report them.
extern "C" __attribute__((used, visibility("default"))) const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // Qt's runtime folder among this process's files, which go at its end.
    const std::filesystem::path runtime = fuzz::ProcessTempDir() / "runtime";
    std::filesystem::create_directory(runtime);
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TComposerParams p{};
    std::memcpy(reinterpret_cast<char*>(&p) + kFirst, data, std::min(size, kEnd - kFirst));
    LabelDefaults() = LabelFromParams(p);
    TfrmConfigLabel& w = Window();
    w.Clear();
    TImageLabel chosen = LabelDefaults();
    w.ApplyTo(chosen);
    TGOLabel label;
    ApplyLabel(chosen, label);
    w.SetFrom(LabelOf(label));
    w.ApplyTo(chosen);
    return 0;
}
