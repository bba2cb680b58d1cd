#pragma once
// The sample medium (korvaMakeSample) as the composer tests' images.
#include <algorithm>
#include <string>
#include <vector>

#include "testsupport/korva_test.h"

namespace korva::test {

// Writes the sample medium into dir once and returns the first n images of
// its first CT series (empty when the tool is missing).
inline std::vector<fs::path> SampleImages(const fs::path& dir, size_t n) {
    const fs::path series = dir / "DICOM" / "ST1" / "SE1";
    if (!fs::is_directory(series) && RunExitCode({KORVA_MAKESAMPLE_BIN, dir.string()}) != 0) return {};
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(series))
        if (e.is_regular_file()) files.push_back(e.path());
    std::sort(files.begin(), files.end());
    if (files.size() > n) files.resize(n);
    return files;
}

} // namespace korva::test
