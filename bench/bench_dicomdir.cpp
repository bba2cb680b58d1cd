// Listing the studies of a DICOMDIR of about 20,000 records (100 studies of 4
// series of 49 images under 50 patients) with their series and image counts,
// as the browser does (every study row, then the series of each study), beside
// DCMTK loading the same file (DcmFileFormat::loadFile, and DcmDicomDir, which
// also builds its record tree); and the way from opening the DICOMDIR of a
// medium of 2,000 images to its first image rendered, beside DCMTK reading
// that DICOMDIR and rendering the image with DicomImage. The ratios are
// printed at the end.
#include <benchmark/benchmark.h>
#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdicdir.h>
#include <dcmtk/dcmdata/dctk.h>
#include <dcmtk/dcmimgle/dcmimage.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "bench/bench_dicom_fixture.h"
#include "bench/bench_util.h"
#include "dicom/Tags.h"
#include "testsupport/dicomdir_writer.h"
#include "display/study/ListImages.h"
#include "viewer/DicomDir.h"

using namespace korva;
namespace fs = std::filesystem;

namespace {

// bench::Finish receives this as the SOP class of each generated medium image, and the image
// records carry the same UID as a literal.
constexpr char kCT[] = "1.2.840.10008.5.1.4.1.1.2";

// The shape of a generated DICOMDIR.
struct Shape {
    int patients, studiesPerPatient, series, images;
    // For kList this is 50 × 2 = 100 studies.
    int Studies() const { return patients * studiesPerPatient; }
    // For kList this is 100 × 4 × 49 = 19,600 images; for kMedium it is 1 × 1 × 4 × 500 = 2,000.
    int Images() const { return Studies() * series * images; }
};
// Patients, studies, series and images together make 50 + 100 + 400 + 19,600 = 20,150 records.
constexpr Shape kList{50, 2, 4, 49};     // about 20,000 records
constexpr Shape kMedium{1, 1, 4, 500};    // 2,000 images in one study, loaded whole

// The file ID of image i of series e of study s of patient p.
std::string FileId(int p, int s, int e, int i) {
    // The parts are joined with backslashes, as a DICOMDIR stores file IDs; FileId(1, 0, 2, 7)
    // gives P1\S0\E2\I7, and callers swap the backslashes for '/' to get a path.
    return "P" + std::to_string(p) + "\\S" + std::to_string(s) + "\\E" + std::to_string(e) + "\\I" + std::to_string(i);
}

// A DICOMDIR of that shape written into folder.
struct TDirFile {
    fs::path path;
    size_t count = 0;
    // Records go into recs depth-first, each parent before its children; a parent's lower link is
    // filled in only after all its children have been pushed and their indices are known.
    TDirFile(const fs::path& folder, const Shape& shape) {
        const int kPatients = shape.patients, kStudiesPerPatient = shape.studiesPerPatient, kSeries = shape.series,
                  kImages = shape.images;
        fs::create_directories(folder);
        path = folder / "DICOMDIR";
        std::vector<test::TDirRecord> recs;
        auto chain = [&](const std::vector<int>& v) { return test::ChainDirRecords(recs, v); };
        std::vector<int> patients;
        // The counter is incremented before each study, series and image UID, so 1.2.3.4.1,
        // 1.2.3.4.2 and so on are unique across the whole file.
        int uid = 0;
        for (int p = 0; p < kPatients; ++p) {
            // The index is taken before push_back, so it equals the position the new record will
            // occupy.
            patients.push_back(static_cast<int>(recs.size()));
            test::TDirRecord pr{"PATIENT", {}};
            test::DirElement(pr.body, 0x0010, 0x0010, "PN", "PATIENT^" + std::to_string(p));
            test::DirElement(pr.body, 0x0010, 0x0020, "LO", "PID" + std::to_string(p));
            recs.push_back(pr);
            // Indices are kept instead of references because later push_back calls can reallocate
            // recs and invalidate references.
            const int pi = patients.back();
            std::vector<int> studies;
            for (int s = 0; s < kStudiesPerPatient; ++s) {
                studies.push_back(static_cast<int>(recs.size()));
                test::TDirRecord sr{"STUDY", {}};
                test::DirElement(sr.body, 0x0008, 0x0020, "DA", "20240101");
                test::DirElement(sr.body, 0x0008, 0x0030, "TM", "101010");
                test::DirElement(sr.body, 0x0008, 0x1030, "LO", "STUDY DESCRIPTION");
                test::DirElement(sr.body, 0x0020, 0x000D, "UI", "1.2.3.4." + std::to_string(++uid));
                test::DirElement(sr.body, 0x0020, 0x0010, "SH", "S" + std::to_string(s));
                recs.push_back(sr);
                const int si = studies.back();
                std::vector<int> series;
                for (int e = 0; e < kSeries; ++e) {
                    series.push_back(static_cast<int>(recs.size()));
                    test::TDirRecord er{"SERIES", {}};
                    // Odd-numbered series get modality CT and even-numbered ones SR, so series 0
                    // and 2 are SR.
                    test::DirElement(er.body, 0x0008, 0x0060, "CS", e % 2 ? "CT" : "SR");
                    test::DirElement(er.body, 0x0020, 0x000E, "UI", "1.2.3.4." + std::to_string(++uid));
                    test::DirElement(er.body, 0x0020, 0x0011, "IS", std::to_string(e + 1));
                    recs.push_back(er);
                    const int ei = series.back();
                    std::vector<int> images;
                    for (int i = 0; i < kImages; ++i) {
                        images.push_back(static_cast<int>(recs.size()));
                        test::TDirRecord ir{"IMAGE", {}};
                        test::DirElement(ir.body, 0x0004, 0x1500, "CS", FileId(p, s, e, i));
                        test::DirElement(ir.body, 0x0004, 0x1510, "UI", "1.2.840.10008.5.1.4.1.1.2");
                        test::DirElement(ir.body, 0x0004, 0x1511, "UI", "1.2.3.4." + std::to_string(++uid));
                        test::DirElement(ir.body, 0x0004, 0x1512, "UI", "1.2.840.10008.1.2.1");
                        test::DirElement(ir.body, 0x0020, 0x0013, "IS", std::to_string(i + 1));
                        recs.push_back(ir);
                    }
                    // recs is indexed again here instead of through an earlier reference, because
                    // the image loop has grown the vector.
                    recs[static_cast<size_t>(ei)].lower = chain(images);
                }
                recs[static_cast<size_t>(si)].lower = chain(series);
            }
            recs[static_cast<size_t>(pi)].lower = chain(studies);
        }
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before the constructor returns; patients.back() is the index of the last patient record.
        std::ofstream(path, std::ios::binary) << test::DicomDirBytes(recs, chain(patients), patients.back());
        // count covers all four levels, for example 20,150 for kList.
        count = recs.size();
    }
};

// The process ID in the folder name keeps concurrent runs apart; main removes the whole folder at
// the end.
fs::path BenchFolder() { return fs::temp_directory_path() / ("korva_bench_dicomdir_" + std::to_string(getpid())); }

TDirFile& File() {
    // The function-local static writes the file on the first call only; main makes that call
    // before any benchmark runs.
    static TDirFile f(BenchFolder() / "list", kList);
    return f;
}

// A medium of 2,000 CT images of 256 x 256 under its DICOMDIR.
TDirFile& Medium() {
    // The lambda runs once: it writes the DICOMDIR and then one 256 × 256 image file for every
    // image record, at the path its file ID names.
    static TDirFile* f = [] {
        const fs::path root = BenchFolder() / "medium";
        auto* d = new TDirFile(root, kMedium);
        for (int p = 0; p < kMedium.patients; ++p)
            for (int s = 0; s < kMedium.studiesPerPatient; ++s)
                for (int e = 0; e < kMedium.series; ++e)
                    for (int i = 0; i < kMedium.images; ++i) {
                        std::string id = FileId(p, s, e, i);
                        // Backslashes become '/', so the file ID works as a relative path under
                        // root.
                        std::replace(id.begin(), id.end(), '\\', '/');
                        fs::create_directories((root / id).parent_path());
                        TFileDicom f;
                        bench::AddImageHeader(f.Dataset(), 256, 256);
                        // Series and instance numbers are e + 1 and i + 1, matching the IS values
                        // in the DICOMDIR's series and image records.
                        f.Dataset().UpdateValueAsInteger(tag::SeriesNumber, e + 1, VR_UNDEF);
                        f.Dataset().UpdateValueAsInteger(tag::InstanceNumber, i + 1, VR_UNDEF);
                        bench::Finish(f, kCT, root / id);
                    }
        return d;
    }();
    return *f;
}

void BM_ListStudies_Korva(benchmark::State& state) {
    for (auto _ : state) {
        // The driver is built inside the loop, so opening the DICOMDIR is timed on every
        // iteration.
        TBrowserDicomDir drv(File().path);
        TRecordStudy filter, row;
        int32_t page = 1;
        std::vector<TRecordStudy> rows;
        // The page size of 999999 lets all 100 studies come back on one page.
        drv.OpenQuery(filter, page, 999999);
        while (drv.NextStudio(row)) rows.push_back(row);
        size_t images = 0;
        TArrayRecordSerie series;
        for (const auto& r : rows) {
            // One GetSerie call per study, as the browser makes; countImage is text, parsed with
            // stoi and summed.
            drv.GetSerie(r.StudyUID, r.Index, series);
            for (const auto& s : series) images += static_cast<size_t>(std::stoi(s.countImage));
        }
        // The expected listing is 100 rows and 19,600 images; a mismatch marks the run as failed
        // instead of timing a wrong listing.
        if (rows.size() != static_cast<size_t>(kList.Studies()) || images != static_cast<size_t>(kList.Images()))
            state.SkipWithError("wrong listing");
        benchmark::DoNotOptimize(images);
    }
}

// Damaged DICOMDIRs of 600 patients leading into one list of 600 studies,
// each leading into one list of 600 series: all at the first record of each
// list (about 170 KB), or each at its own record, the series into one list
// of 600 images (about 240 KB). The study list, the first study's series and
// the first study loaded, as start-up shows them, beside DCMTK loading the file.
constexpr int kShared = 600;
struct TSharedShape {
    // Name of the folder under BenchFolder that holds this shape's DICOMDIR.
    const char* name;
    // Passed to SharedListsDicomDir as the image count of the series lists.
    int images;
    test::TListEntry entry;
    // Number of images LoadStudy must put into the list for the first study.
    int firstStudyImages;
};
constexpr TSharedShape kSharedFirst{"shared", 1, test::TListEntry::First, 1};
constexpr TSharedShape kSharedMiddle{"middle", kShared, test::TListEntry::Middle, kShared};

const fs::path& SharedFile(const TSharedShape& shape) {
    // The cache is keyed by the constant's address, so each of the two shapes writes its file once
    // and later calls return the stored path.
    static std::map<const TSharedShape*, fs::path> files;
    fs::path& p = files[&shape];
    // An empty path means this shape's file has not been written yet.
    if (p.empty()) {
        const fs::path d = BenchFolder() / shape.name;
        fs::create_directories(d);
        std::ofstream(d / "DICOMDIR", std::ios::binary)
            << test::SharedListsDicomDir(kShared, shape.images, shape.entry);
        p = d / "DICOMDIR";
    }
    return p;
}

void SharedListsKorva(benchmark::State& state, const TSharedShape& shape) {
    for (auto _ : state) {
        TBrowserDicomDir drv(SharedFile(shape));
        TRecordStudy filter, row;
        int32_t page = 1;
        std::vector<TRecordStudy> rows;
        drv.OpenQuery(filter, page, 999999);
        while (drv.NextStudio(row)) rows.push_back(row);
        TArrayRecordSerie series;
        // rows.at(0) throws std::out_of_range if the listing came back empty.
        drv.GetSerie(rows.at(0).StudyUID, rows.at(0).Index, series);
        TListImage list;
        drv.LoadStudy(list, rows.at(0), {});
        // Each shape must give 600 studies and 600 series for the first study, plus
        // firstStudyImages images: 1 for the first-record shape, 600 for the middle one.
        if (rows.size() != size_t{kShared} || series.size() != size_t{kShared} ||
            list.CountImage() != shape.firstStudyImages)
            state.SkipWithError("wrong listing");
        benchmark::DoNotOptimize(series.data());
    }
}

void SharedListsDcmtk(benchmark::State& state, const TSharedShape& shape) {
    for (auto _ : state) {
        DcmFileFormat ff;
        // Only the file load is measured on the DCMTK side, with no record tree or listing.
        if (ff.loadFile(SharedFile(shape).c_str()).bad()) state.SkipWithError("DCMTK cannot read it");
        benchmark::DoNotOptimize(ff);
    }
}

void BM_SharedLists_Korva(benchmark::State& state) { SharedListsKorva(state, kSharedFirst); }
void BM_SharedLists_Dcmtk(benchmark::State& state) { SharedListsDcmtk(state, kSharedFirst); }
void BM_MiddleLists_Korva(benchmark::State& state) { SharedListsKorva(state, kSharedMiddle); }
void BM_MiddleLists_Dcmtk(benchmark::State& state) { SharedListsDcmtk(state, kSharedMiddle); }

void BM_LoadFile_Dcmtk(benchmark::State& state) {
    for (auto _ : state) {
        DcmFileFormat ff;
        if (ff.loadFile(File().path.c_str()).bad()) state.SkipWithError("DCMTK cannot read it");
        benchmark::DoNotOptimize(ff);
    }
}

void BM_DicomDir_Dcmtk(benchmark::State& state) {
    for (auto _ : state) {
        // The DcmDicomDir constructor reads the file and builds its record tree, so this measures
        // more than the plain load does.
        DcmDicomDir dir(File().path.c_str());
        if (dir.error().bad()) state.SkipWithError("DCMTK cannot read it");
        // The root record's child count goes to DoNotOptimize so the tree stays in use.
        benchmark::DoNotOptimize(dir.getRootRecord().card());
    }
}

// From opening the DICOMDIR to the first image of the first study rendered
// with its window, as start-up does: the study list (up to 100 rows), the
// study's images into the list, the first one linked and drawn.
void BM_FirstImage_Korva(benchmark::State& state) {
    for (auto _ : state) {
        TBrowserDicomDir drv(Medium().path);
        TRecordStudy filter, row;
        int32_t page = 1;
        std::vector<TRecordStudy> rows;
        drv.OpenQuery(filter, page, 999999);
        while (rows.size() < 100 && drv.NextStudio(row)) rows.push_back(row);
        drv.CloseQuery();
        TListImage list;
        drv.LoadStudy(list, rows.at(0), {});
        list.prepareSerie();
        TMemoryStream bmp;
        // The list must hold all 4 × 500 = 2,000 images, and GetPreview must succeed for image 0
        // at size 640.
        if (list.CountImage() != kMedium.series * kMedium.images || !list.GetPreview(0, 640, bmp))
            state.SkipWithError("first image not shown");
        benchmark::DoNotOptimize(bmp.Size());
    }
}

// DCMTK: the DICOMDIR read, the first image record found, the image rendered
// with its window into 8-bit output.
void BM_FirstImage_Dcmtk(benchmark::State& state) {
    for (auto _ : state) {
        DcmDicomDir dir(Medium().path.c_str());
        DcmDirectoryRecord* r = &dir.getRootRecord();
        // Four nextSub(nullptr) steps go root, patient, study, series, image, each taking the
        // first child; an empty level leaves r null and stops the loop.
        for (int level = 0; level < 4 && r; ++level) r = r->nextSub(nullptr);
        OFString id;
        if (!r || r->findAndGetOFStringArray(DCM_ReferencedFileID, id).bad()) {
            state.SkipWithError("no image record");
            // continue skips rendering for this iteration after the error is recorded.
            continue;
        }
        std::string p = id.c_str();
        std::replace(p.begin(), p.end(), '\\', '/');
        // The file ID is resolved against the folder that holds the DICOMDIR.
        DicomImage img((Medium().path.parent_path() / p).c_str());
        // In DCMTK, setWindow(0) selects the first VOI window stored in the image.
        img.setWindow(0);
        // getOutputData(8) renders to 8 bits per sample, and a null result counts as a failure.
        if (img.getStatus() != EIS_Normal || !img.getOutputData(8)) state.SkipWithError("DCMTK cannot render it");
        benchmark::DoNotOptimize(img.getOutputDataSize(8));
    }
}

// A study of 2,000 images in one folder loaded into the list (every file ID
// resolved on the medium), names as the DICOMDIR writes them, and the same
// medium with every name lower-cased, as a disc mounted without name mapping
// shows it.
constexpr Shape kFlat{1, 1, 1, 2000};

const fs::path& FlatMedium(bool lower) {
    // Both media are built once: one named exactly as FileId gives, and one whose names are
    // lower-cased while the copied DICOMDIR keeps its upper-case file IDs.
    static const std::array<fs::path, 2> roots = [] {
        const fs::path exact = BenchFolder() / "flat", lowered = BenchFolder() / "flatlower";
        TDirFile dir(exact, kFlat);
        // Every ID lower-cases to p0/s0/e0/i<n>, so this one folder holds all 2,000 lower-cased
        // files.
        fs::create_directories(lowered / "p0" / "s0" / "e0");
        fs::copy_file(dir.path, lowered / "DICOMDIR");
        for (int i = 0; i < kFlat.images; ++i) {
            std::string id = FileId(0, 0, 0, i);
            std::replace(id.begin(), id.end(), '\\', '/');
            fs::create_directories((exact / id).parent_path());
            // Each file holds a single byte; the check in LoadFlat looks at resolved paths, not at
            // contents.
            std::ofstream(exact / id) << "x";
            std::string low = id;
            std::transform(low.begin(), low.end(), low.begin(), [](unsigned char c) { return std::tolower(c); });
            std::ofstream(lowered / low) << "x";
        }
        return std::array<fs::path, 2>{exact, lowered};
    }();
    // Index 1 is the lower-cased medium and index 0 the exact one.
    return roots[lower ? 1 : 0];
}

void LoadFlat(benchmark::State& state, bool lower) {
    for (auto _ : state) {
        TBrowserDicomDir drv(FlatMedium(lower) / "DICOMDIR");
        TRecordStudy filter, row;
        int32_t page = 1;
        drv.OpenQuery(filter, page, 999999);
        if (!drv.NextStudio(row)) state.SkipWithError("no study");
        drv.CloseQuery();
        TListImage list;
        drv.LoadStudy(list, row, {});
        // The last image's path must be non-empty, so the file ID of image 1,999 must have been
        // resolved on the medium.
        if (list.CountImage() != kFlat.images || list.GetDatiImage(kFlat.images - 1)->GetPathFile().empty())
            state.SkipWithError("files not found");
        benchmark::DoNotOptimize(list.CountImage());
    }
}

void BM_LoadFlat_Exact(benchmark::State& state) { LoadFlat(state, false); }
void BM_LoadFlat_Lower(benchmark::State& state) { LoadFlat(state, true); }

// All benchmarks in this file report in milliseconds.
BENCHMARK(BM_LoadFlat_Exact)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadFlat_Lower)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FirstImage_Korva)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FirstImage_Dcmtk)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListStudies_Korva)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadFile_Dcmtk)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DicomDir_Dcmtk)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SharedLists_Korva)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SharedLists_Dcmtk)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MiddleLists_Korva)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MiddleLists_Dcmtk)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Calling File() here generates the 20,150-record DICOMDIR before any timing starts.
    std::printf("DICOMDIR of %zu records; medium of %d images\n", File().count, kMedium.Images());
    // Building the remaining fixtures before RunSpecifiedBenchmarks keeps file generation out of
    // the first iteration of each benchmark.
    Medium();
    FlatMedium(false);
    FlatMedium(true);
    SharedFile(kSharedFirst);
    SharedFile(kSharedMiddle);
    bench::RatioReporter reporter(benchmark::ConsoleReporter::OO_Defaults, bench::RatioReporter::Clock::Cpu);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Here DCMTK's time is the numerator, so a larger value means the listing is faster relative
    // to the load.
    reporter.PrintRatio("BM_LoadFile_Dcmtk", "BM_ListStudies_Korva",
                        "DcmFileFormat::loadFile time / listing 100 studies with counts (target >= 3)");
    reporter.PrintRatio("BM_DicomDir_Dcmtk", "BM_ListStudies_Korva",
                        "DcmDicomDir time / listing 100 studies with counts");
    // This ratio is ours over DCMTK, so lower is better, unlike the listing ratios above it.
    reporter.PrintRatio("BM_FirstImage_Korva", "BM_FirstImage_Dcmtk",
                        "first image of a 2,000-image medium, ours / DCMTK (target <= 2)");
    // Time is multiplied by 1000 to match the millisecond label.
    std::printf("first image of a 2,000-image medium: %.1f ms\n", reporter.Time("BM_FirstImage_Korva") * 1000);
    reporter.PrintRatio("BM_SharedLists_Korva", "BM_SharedLists_Dcmtk",
                        "600 x 600 x 600 shared lists listed, ours / DCMTK loading the file");
    std::printf("600 x 600 x 600 shared lists listed: %.1f ms (target < 1000)\n",
                reporter.Time("BM_SharedLists_Korva") * 1000);
    reporter.PrintRatio("BM_MiddleLists_Korva", "BM_MiddleLists_Dcmtk",
                        "600 x 600 x 600 lists entered in their middle listed, ours / DCMTK loading the file");
    std::printf("600 x 600 x 600 lists entered in their middle listed: %.1f ms (target < 1000)\n",
                reporter.Time("BM_MiddleLists_Korva") * 1000);
    reporter.PrintRatio("BM_LoadFlat_Lower", "BM_LoadFlat_Exact",
                        "2,000 images of one folder loaded, lower-cased names / exact names (target <= 3)");
    // The error_code overload stops a cleanup failure from throwing at exit.
    std::error_code ec;
    fs::remove_all(BenchFolder(), ec);
    benchmark::Shutdown();
    return 0;
}
