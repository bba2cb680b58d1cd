#pragma once
// Shared by the composer's tests: the sample medium (korvaMakeSample) as
// images, and what the tests read back from the files they make.
#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "testsupport/korva_test.h"
#include "testsupport/pdf_print.h"

namespace korva::test {

// Writes the sample medium into dir with the tool makeSample (once) and
// returns the first n images of its first CT series (empty when the tool fails).
inline std::vector<fs::path> SampleImages(const std::string& makeSample, const fs::path& dir, size_t n) {
    const fs::path series = dir / "DICOM" / "ST1" / "SE1";
    if (!fs::is_directory(series) && RunExitCode({makeSample, dir.string()}) != 0) return {};
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(series))
        if (e.is_regular_file()) files.push_back(e.path());
    std::sort(files.begin(), files.end());
    if (files.size() > n) files.resize(n);
    return files;
}

// The first n bytes of a file (fewer when it is shorter).
inline std::string FileHead(const fs::path& p, size_t n) {
    std::string s(n, '\0');
    std::ifstream f(p, std::ios::binary);
    f.read(s.data(), static_cast<std::streamsize>(n));
    s.resize(static_cast<size_t>(f.gcount()));
    return s;
}

} // namespace korva::test
