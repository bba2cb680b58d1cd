// libFuzzer target: any bytes as the configuration file, then every lookup
// over what it gave, then the same bytes (padded) as a print parameter record
// from a host. Nothing may raise except a path that does not fit.
#include <cstdint>
#include <string>

#include "platform/textfile.h"
#include "print/params/ComposerParams.h"
#include "viewer/Config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace korva;
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    TViewerConfigTables tables;
    LoadConfigLines(SplitTextLines(DecodeTextBytes(bytes)), tables);
    TMainConfig cfg;
    TComposerParams params{};
    ReadMainConfig(tables.ConfigMain, cfg, params, "/opt/korva");
    for (const std::string& line : tables.ConfigMain) {
        const std::string name = line.substr(0, line.find('='));
        (void)FindOverlayModel(tables, name, name);
        (void)FindPresetWL(tables, name);
    }

    std::string record = bytes.substr(0, sizeof(TComposerParams));
    record.resize(sizeof(TComposerParams), '\0');
    const TComposerParams p = ComposerParamsFromBytes(record);
    size_t total = p.PathConfigOverlay.Get().size() + p.fontOverlay.Get().size() + p.fontMisure.Get().size() +
                   p.LabelDefault.Get().size() + p.fontLabel.Get().size() + p.AETitle.Get().size() +
                   p.ImplementationClassUID.Get().size() + p.ImplementationVersionName.Get().size();
    if (total > 3 * 868) __builtin_trap();  // decoding at most triples a byte (U+FFFD)
    return 0;
}
