// Archive replies as the client reads them: an object list into a study list,
// and the same bytes as a ZIP object reply inflated under a small cap.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "display/study/ListImages.h"
#include "viewer/remote/RemoteModes.h"
#include "viewer/remote/RetrieveQueue.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    korva::TListImage list;
    korva::FillListFromObjectXml(list, text, 1);

    namespace fs = std::filesystem;
    static const fs::path dir = fs::temp_directory_path() / ("korva_fuzz_zip_" + std::to_string(getpid()));
    fs::create_directories(dir);
    std::ofstream(dir / "in", std::ios::binary).write(text.data(), static_cast<std::streamsize>(text.size()));
    try {
        korva::InflateZipPayload(dir / "in", dir / "out", 1 << 20);
    } catch (const std::exception&) {
    }
    return 0;
}
