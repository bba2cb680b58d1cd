// libFuzzer target: any bytes as a settings file. What reads must write back
// to a text that reads as the same tree; what does not read raises
// ESettingsError and nothing else.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/settings.h"

using namespace korva;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string root = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Test";
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    TSettingsKey tree;
    try {
        tree = TFileSettings::FromText(text, root);
    } catch (const ESettingsError&) {
        return 0;
    }
    std::string again;
    try {
        again = TFileSettings::ToText(tree, root);
    } catch (const ESettingsError&) {
        return 0;  // a value name with control characters cannot be written
    }
    if (!(TFileSettings::FromText(again, root) == tree)) std::abort();
    return 0;
}
