#pragma once
// Shared by the composer's tests: the sample medium (korvaMakeSample) as
// images, and what the tests read back from the files they make.
#include <algorithm>
#include <chrono>
#include <fstream>
#include <thread>
#include <string>
#include <vector>

#include "testsupport/korva_test.h"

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

// The page count pdfinfo reads from a PDF file; -1 when pdfinfo is missing
// or fails, -2 when it names no page count.
inline int PdfPages(const fs::path& pdf, const fs::path& scratch) {
    const fs::path info = scratch / "pdfinfo.txt";
    if (RunExitCode({"pdfinfo", pdf.string()}, info) != 0) return -1;
    std::ifstream f(info);
    const std::string text((std::istreambuf_iterator<char>(f)), {});
    const size_t at = text.find("Pages:");
    return at == std::string::npos ? -2 : std::stoi(text.substr(at + 6));
}

// With the private CUPS daemon of scripts/start-cups.sh (KORVA_CUPS_DIR, its
// socket in CUPS_SERVER), adds a PDF queue named `queue` whose device is the
// file `out`, so that a test reads only what it printed itself. False when
// the daemon or the generic PDF driver is not there.
inline bool AddCupsFileQueue(const std::string& queue, const fs::path& out, const fs::path& scratch) {
    const fs::path models = scratch / "lpinfo.txt";
    if (RunExitCode({"lpinfo", "-m"}, models) != 0) return false;
    std::ifstream f(models);
    std::string ppd;
    for (std::string line; ppd.empty() && std::getline(f, line);)
        if (line.find("Generic-PDF_Printer-PDF") != std::string::npos) ppd = line.substr(0, line.find(' '));
    if (ppd.empty()) return false;
    // The daemon's own user writes the file.
    std::error_code ec;
    fs::permissions(out.parent_path(), fs::perms::all, ec);
    return RunExitCode({"lpadmin", "-p", queue, "-E", "-v", "file://" + out.string(), "-m", ppd}) == 0 &&
           RunExitCode({"cupsenable", queue}) == 0 && RunExitCode({"cupsaccept", queue}) == 0;
}

// The page count of the PDF a queue writes to `out`, once the file holds a
// whole PDF (the filter may still be writing it); -1 after about 60 s.
inline int WaitForPdfPages(const fs::path& out, const fs::path& scratch) {
    for (int i = 0; i < 600; ++i) {
        std::error_code ec;
        if (fs::file_size(out, ec) > 0 && !ec) {
            const int pages = PdfPages(out, scratch);
            if (pages >= 0) return pages;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return -1;
}

} // namespace korva::test
