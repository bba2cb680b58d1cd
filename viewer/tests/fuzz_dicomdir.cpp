// libFuzzer target: a medium as the browser opens it. The input is the
// DICOMDIR's bytes, then (after each part separator) one file of the medium:
// its path on the medium ('/' between components), a line feed, its bytes.
// The medium is written to a folder of this process; the browser's listing
// reads every study and its series, and each study is loaded by the driver
// as the browser opens it (its image records, their file IDs resolved in the
// medium).
//
// Findings beyond a crash: a resolved file outside the medium, and a listing,
// a study's series list or a study load that reads far more records than the
// directory can hold (lists that several records lead into, at their first
// record or further on, must be read once, not once per record that leads to
// them).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "display/study/ListImages.h"
#include "platform/error.h"
#include "testsupport/fuzz_support.h"
#include "viewer/DicomDir.h"

using namespace korva;
namespace fs = std::filesystem;

namespace {

constexpr size_t kMaxFiles = 8;
constexpr size_t kMaxDepth = 3;
// Every directory record starts with an item tag, in either byte order: their
// number in the file bounds the number of records.
uint64_t MostRecords(std::string_view dir) {
    uint64_t n = 0;
    for (std::string_view tag : {std::string_view("\xFE\xFF\x00\xE0", 4), std::string_view("\xFF\xFE\xE0\x00", 4)})
        for (size_t at = dir.find(tag); at != std::string_view::npos; at = dir.find(tag, at + 1)) ++n;
    return n;
}

[[noreturn]] void Finding(const char* what) {
    std::fprintf(stderr, "finding: %s\n", what);
    std::abort();
}

// A path of plain components below the medium, or empty: the fuzzer names
// the files, but never outside the medium's folder.
fs::path MediumPath(std::string_view name) {
    fs::path p;
    size_t depth = 0;
    for (;;) {
        const size_t slash = name.find('/');
        const std::string_view c = name.substr(0, slash);
        if (c.empty() || c == "." || c == ".." || c.find('\0') != std::string_view::npos || ++depth > kMaxDepth)
            return {};
        p /= std::string(c);
        if (slash == std::string_view::npos) return p;
        name.remove_prefix(slash + 1);
    }
}

void WriteMedium(const fs::path& root, std::string_view input) {
    size_t part = 0;
    fuzz::ForEachPart(input, [&](std::string_view bytes) {
        if (part++ == 0) {
            fuzz::WriteFile(root / "DICOMDIR", bytes);
            return;
        }
        if (part > kMaxFiles + 1) return;
        const size_t eol = bytes.find('\n');
        if (eol == std::string_view::npos) return;
        const fs::path rel = MediumPath(bytes.substr(0, eol));
        if (rel.empty() || rel == "DICOMDIR") return;  // the directory is the first part
        std::error_code ec;
        fs::create_directories((root / rel).parent_path(), ec);
        if (!ec && !fs::is_directory(root / rel, ec)) fuzz::WriteFile(root / rel, bytes.substr(eol + 1));
    });
}

// A resolved file must lie in the medium; an unresolved one has no path.
void CheckInMedium(const std::string& path, const fs::path& realRoot) {
    if (path.empty()) return;
    std::error_code ec;
    const fs::path real = fs::canonical(path, ec);
    const auto [rootEnd, at] = std::mismatch(realRoot.begin(), realRoot.end(), real.begin(), real.end());
    if (ec || rootEnd != realRoot.end() || at == real.end()) Finding("a file ID resolved outside the medium");
}

// Opens one study as the browser does, through the driver's loader.
void OpenStudy(TBrowserDicomDir& drv, const TRecordStudy& row, const fs::path& realRoot) {
    TListImage list;
    drv.LoadStudy(list, row, {});
    for (int32_t i = 0; i < list.CountImage(); ++i) CheckInMedium(list.GetDatiImage(i)->GetPathFile(), realRoot);
    for (int32_t i = 0; i < list.CountObject(); ++i) CheckInMedium(list.GetDatiObject(i)->GetPathFile(), realRoot);
}

void Browse(const fs::path& root, uint64_t records) {
    const auto file = FindDicomDirFile(root / "DICOMDIR");
    if (!file) return;
    TBrowserDicomDir drv(*file);
    if (!drv.Reader()) return;
    std::vector<TRecordStudy> rows;
    TRecordStudy filter, row;
    int32_t page = 1;
    drv.OpenQuery(filter, page, 0);
    while (drv.NextStudio(row)) rows.push_back(row);
    drv.CloseQuery();
    // A walk reads each record a few times at most (as a patient, a study, a
    // series of a study's count, an image of a series' count); a walk per
    // record that leads into a shared list reads quadratically many.
    uint64_t before = 0;
    auto checkReads = [&](const char* what) {
        if (drv.Reader()->RecordsRead() - before > 4 * records + 8) Finding(what);
        before = drv.Reader()->RecordsRead();
    };
    checkReads("the listing read more records than the directory holds");

    const fs::path realRoot = fs::canonical(root);
    for (const TRecordStudy& r : rows) {
        TArrayRecordSerie series;
        try {
            drv.GetSerie(r.StudyUID, r.Index, series);
        } catch (const EKorva&) {
        }
        checkReads("a series list read more records than the directory holds");
        drv.CloseQuery();
        try {
            OpenStudy(drv, r, realRoot);
        } catch (const EKorva&) {
        }
        checkReads("a study load read more records than the directory holds");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const fs::path root = fuzz::ProcessTempDir() / "medium";
    std::error_code ec;
    fs::remove_all(root, ec);
    fs::create_directories(root);
    const std::string_view dir = input.substr(0, input.find(fuzz::kPartSeparator));
    WriteMedium(root, input);
    try {
        Browse(root, MostRecords(dir));
    } catch (const EKorva&) {
    }
    return 0;
}
