// Archive replies as the client reads them: an object list into a study list,
// and the same bytes as a ZIP object reply inflated under a small cap.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "display/study/ListImages.h"
#include "testsupport/fuzz_support.h"
#include "viewer/remote/RemoteModes.h"
#include "viewer/remote/RetrieveQueue.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    korva::TListImage list;
    korva::FillListFromObjectXml(list, text, 1);

    const std::filesystem::path& dir = korva::fuzz::ProcessTempDir();
    korva::fuzz::WriteFile(dir / "in", text);
    try {
        korva::InflateZipPayload(dir / "in", dir / "out", 1 << 20);
    } catch (const std::exception&) {
    }
    return 0;
}
