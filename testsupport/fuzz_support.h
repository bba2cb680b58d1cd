#pragma once
// Helpers shared by the fuzz targets (no test framework: they also build for
// libFuzzer). Header-only.
#include <stdlib.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>

namespace korva::fuzz {

// A fresh folder under the system's temporary folder for this process's
// files, made on first use and removed with everything in it when the process
// exits normally (the end of a fuzzing run or of a corpus replay). A run that
// dies on a finding leaves it behind, beside the finding's own artifact.
inline const std::filesystem::path& ProcessTempDir() {
    struct TDir {
        std::filesystem::path path;
        TDir() {
            std::string pattern = (std::filesystem::temp_directory_path() / "korva_fuzz_XXXXXX").string();
            if (mkdtemp(pattern.data()) == nullptr) throw std::filesystem::filesystem_error(
                "mkdtemp", std::error_code(errno, std::generic_category()));
            path = pattern;
        }
        ~TDir() {
            std::error_code ec;
            std::filesystem::remove_all(path, ec);
        }
    };
    static const TDir dir;
    return dir.path;
}

// Writes bytes to a file, replacing it.
inline void WriteFile(const std::filesystem::path& path, std::string_view bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Splits a fuzz input into parts at a separator that no seed contains, so
// that one input can hold several files (a medium, a settings file beside
// its data) and the fuzzer still mutates each of them in place.
inline constexpr std::string_view kPartSeparator = "\n--korva-part--\n";
template <class F>
void ForEachPart(std::string_view input, F&& f) {
    for (;;) {
        const size_t at = input.find(kPartSeparator);
        f(input.substr(0, at));
        if (at == std::string_view::npos) return;
        input.remove_prefix(at + kPartSeparator.size());
    }
}

}  // namespace korva::fuzz
