#pragma once
// Shared by the composer's tests: the sample medium (korvaMakeSample) as
// images, and what the tests read back from the files they make.
#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "print/composer/ComposerModel.h"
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

// One film per sample image (1 x 1 pages); the image of film `refused` is a
// copy in dir whose file is replaced after placing, so that film can no longer
// be drawn. False without the sample medium.
inline bool FilmsWithOneRefused(TComposerModel& model, const std::vector<fs::path>& images, const fs::path& dir,
                                size_t refused) {
    if (images.size() < 2 || refused >= images.size()) return false;
    const fs::path placed = dir / "placed.dcm", other = dir / "other.dcm";
    fs::copy_file(images[0], placed, fs::copy_options::overwrite_existing);
    for (size_t i = 0; i < images.size(); ++i)
        if (!model.OpenFileDicom(i == refused ? placed : images[i])) return false;
    fs::copy_file(images[1], other, fs::copy_options::overwrite_existing);
    fs::rename(other, placed);
    return model.CountFilms() == static_cast<int32_t>(images.size());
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
