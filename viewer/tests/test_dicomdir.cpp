// The DICOMDIR reader and its study driver against DCMTK: DICOMDIRs that
// dcmmkdir writes (explicit and undefined lengths) and the real ones of the
// corpus are listed from the records and offsets that dcmdump shows.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <regex>
#include <sstream>

#include "dicom/Tags.h"
#include "display/study/ListImages.h"
#include "testsupport/dicomdir_writer.h"
#include "testsupport/korva_test.h"
#include "viewer/BrowserCommands.h"
#include "viewer/DicomDir.h"

using namespace korva;
namespace fs = std::filesystem;

// The allocations of this program while gCountAllocations is set.
namespace {
std::atomic<bool> gCountAllocations{false};
std::atomic<uint64_t> gAllocations{0};
} // namespace
void* operator new(size_t n) {
    if (gCountAllocations.load(std::memory_order_relaxed)) gAllocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(n > 0 ? n : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }

namespace {

// A directory record as dcmdump shows it.
struct DumpRecord {
    std::string type, modality, studyUid, seriesUid, patientId, seriesNumber, sopInstance;
    uint32_t next = 0, lower = 0;
};
struct Dump {
    uint32_t first = 0;
    std::map<uint32_t, DumpRecord> records;
};

Dump DcmDump(const fs::path& file, const fs::path& tmp) {
    const fs::path out = tmp / "dump.txt";
    EXPECT_EQ(test::RunExitCode({"dcmdump", "-q", "+L", file.string()}, out), 0) << file;
    Dump d;
    std::ifstream in(out);
    std::string line;
    DumpRecord* cur = nullptr;
    static const std::regex offset(R"(^  #  offset=\$(\d+))");
    static const std::regex el(R"(^    \((\w{4},\w{4})\) \w\w (?:\[([^\]]*)\]|(\d+)))");
    static const std::regex top(R"(^\(0004,1200\) up (\d+))");
    std::smatch m;
    while (std::getline(in, line)) {
        if (std::regex_search(line, m, top)) d.first = static_cast<uint32_t>(std::stoul(m[1]));
        if (std::regex_search(line, m, offset)) cur = &d.records[static_cast<uint32_t>(std::stoul(m[1]))];
        if (!cur || !std::regex_search(line, m, el)) continue;
        const std::string tag = m[1], text = m[2], num = m[3];
        if (tag == "0004,1400") cur->next = static_cast<uint32_t>(std::stoul(num));
        if (tag == "0004,1420") cur->lower = static_cast<uint32_t>(std::stoul(num));
        if (tag == "0004,1430") cur->type = text;
        if (tag == "0008,0060") cur->modality = text;
        if (tag == "0020,000d") cur->studyUid = text;
        if (tag == "0020,000e") cur->seriesUid = text;
        if (tag == "0010,0020") cur->patientId = text;
        if (tag == "0020,0011") cur->seriesNumber = text;
        if (tag == "0004,1511") cur->sopInstance = text;
    }
    return d;
}

std::vector<uint32_t> Level(const Dump& d, uint32_t first) {
    std::vector<uint32_t> v;
    for (uint32_t o = first; o != 0 && v.size() < d.records.size(); o = d.records.at(o).next) v.push_back(o);
    return v;
}

// The rows the driver must give, from dcmdump's records. A study record is
// one row, under the first patient whose studies lead to it; the rest of that
// list was listed with it.
std::string ExpectedListing(const Dump& d) {
    std::ostringstream s;
    const auto roots = Level(d, d.first);
    if (roots.empty()) return "";
    const std::string rootType = d.records.at(roots[0]).type;
    std::set<uint32_t> listed;
    for (uint32_t r : roots) {
        std::vector<uint32_t> studies = {r};
        if (rootType == "PATIENT") {
            studies = Level(d, d.records.at(r).lower);
        } else if (rootType != "STUDY") {
            return "";
        }
        for (uint32_t st : studies) {
            if (!listed.insert(st).second) break;
            const auto& rec = d.records.at(st);
            std::string mods;
            const auto series = Level(d, rec.lower);
            size_t images = 0;
            for (uint32_t se : series) {
                AddUniqueItem(d.records.at(se).modality, mods);
                images += Level(d, d.records.at(se).lower).size();
            }
            const bool listed = !series.empty() && d.records.at(series[0]).type == "SERIES";
            s << st << ' ' << (rootType == "PATIENT" ? d.records.at(r).patientId : "") << ' ' << rec.studyUid << ' '
              << mods << ' ' << (listed ? std::to_string(series.size()) : "") << ' '
              << (listed ? std::to_string(images) : "") << '\n';
            for (uint32_t se : series)
                s << "  " << se << ' ' << d.records.at(se).modality << ' ' << std::stoi("0" + d.records.at(se).seriesNumber)
                  << ' ' << Level(d, d.records.at(se).lower).size() << '\n';
        }
    }
    return s.str();
}

// Every study row of one query.
std::vector<TRecordStudy> Rows(TBrowserDicomDir& drv) {
    TRecordStudy filter, row;
    int32_t page = 0;
    std::vector<TRecordStudy> rows;
    drv.OpenQuery(filter, page, 100);
    while (drv.NextStudio(row)) rows.push_back(row);
    drv.CloseQuery();
    return rows;
}

std::string Listing(TBrowserDicomDir& drv) {
    std::ostringstream s;
    for (const auto& r : Rows(drv)) {
        s << r.Index << ' ' << r.PatientId << ' ' << r.StudyUID << ' ' << r.Modalities << ' ' << r.nSerie << ' '
          << r.nInstance << '\n';
        TArrayRecordSerie series;
        drv.GetSerie(r.StudyUID, r.Index, series);
        for (const auto& se : series) s << "  " << se.Index << ' ' << se.modality << ' ' << se.Number << ' ' << se.countImage << '\n';
    }
    return s.str();
}

// The shared files' media (named files, whatever KORVA_DICOM_CORPUS says);
// empty when they are not there.
fs::path CorpusDicomDirs() {
    const fs::path c = test::SharedDataDir();
    return c.empty() || !fs::is_regular_file(c / "dicomdirtests" / "DICOMDIR") ? fs::path() : c / "dicomdirtests";
}

// A file set made by dcmmkdir from the corpus's images.
fs::path MakeWithDcmtk(const fs::path& tmp, bool undefinedLengths) {
    const fs::path set = tmp / (undefinedLengths ? "undef" : "expl");
    fs::create_directories(set);
    for (const char* sub : {"77654033", "98892001", "98892003"})
        fs::copy(CorpusDicomDirs() / sub, set / sub, fs::copy_options::recursive);
    EXPECT_EQ(test::RunExitCode({"dcmmkdir", "-q", "+r", "+I", undefinedLengths ? "-e" : "+e", "+id", set.string(), "+D",
                                 (set / "DICOMDIR").string()}),
              0);
    return set / "DICOMDIR";
}

} // namespace

TEST(DicomDir, ListsAsDcmdumpShows) {
    test::ScopedTempDir tmp("dicomdir");
    // Our own sample medium, then media of the corpus's images.
    ASSERT_EQ(test::RunExitCode({KORVA_MAKESAMPLE_BIN, (tmp.path() / "sample").string()}), 0);
    std::vector<fs::path> files = {tmp.path() / "sample" / "DICOMDIR"};
    if (!CorpusDicomDirs().empty()) {
        files.push_back(MakeWithDcmtk(tmp.path(), false));
        files.push_back(MakeWithDcmtk(tmp.path(), true));
        for (const char* n : {"DICOMDIR", "DICOMDIR-bigEnd", "DICOMDIR-implicit", "DICOMDIR-reordered",
                              "DICOMDIR-nooffset", "DICOMDIR-nopatient", "DICOMDIR-empty.dcm"})
            files.push_back(CorpusDicomDirs() / n);
    }
    for (const auto& f : files) {
        SCOPED_TRACE(f.string());
        TBrowserDicomDir drv(f);
        ASSERT_NE(drv.Reader(), nullptr);
        Dump d = DcmDump(f, tmp.path());
        const std::string want = ExpectedListing(d);
        EXPECT_EQ(Listing(drv), want);
        EXPECT_EQ(drv.Reader()->ReadWarnings(),
                  f.filename() == "DICOMDIR-nooffset"
                      // Item lengths left from before elements were removed: the last
                      // record runs past the end of the file, its elements all whole.
                      ? std::vector<std::string>{"DICOMDIR: directory record at offset 10860 runs beyond the end of "
                                                 "the file (248 bytes declared, 224 left): its 8 whole elements kept"}
                      : std::vector<std::string>{});
        if (f.filename() == "DICOMDIR") {
            EXPECT_NE(want, "");
        }
        if (f.parent_path().filename() == "sample") {
            EXPECT_NE(want.find("CT\\SR 2 "), std::string::npos) << want;  // the CT study with its report
        }
    }
}

TEST(DicomDir, RowValuesAndReferencedFiles) {
    if (CorpusDicomDirs().empty()) GTEST_SKIP() << "no DICOM corpus";
    TBrowserDicomDir drv(CorpusDicomDirs() / "DICOMDIR");
    TRecordStudy filter, row;
    int32_t page = 0;
    drv.OpenQuery(filter, page, 0);
    ASSERT_TRUE(drv.NextStudio(row));
    EXPECT_EQ(row.Cognome, "Doe");
    EXPECT_EQ(row.Nome, "Archibald");
    EXPECT_EQ(row.DataStudio, "01/01/2001");
    EXPECT_EQ(row.OraStudio, "00:00:00");
    // Every image record's file is found inside the medium.
    auto root = drv.Reader()->NewCursor();
    int files = 0;
    for (; !root->Eof(); root->Next())
        for (auto st = root->NewSubCursor(); !st->Eof(); st->Next())
            for (auto se = st->NewSubCursor(); !se->Eof(); se->Next())
                for (auto im = se->NewSubCursor(); !im->Eof(); im->Next()) {
                    const auto p = ResolveReferencedFile(drv.PathDir(), im->Node().GetValueAsMultipleStringDef(tag::ReferencedFileID, ""));
                    EXPECT_TRUE(p && fs::is_regular_file(*p));
                    ++files;
                }
    EXPECT_EQ(files, 31);
}

// Damaged offsets stop with a clear error; the driver without a file lists nothing.
TEST(DicomDir, DamagedOffsetsFailClearly) {
    if (CorpusDicomDirs().empty()) GTEST_SKIP() << "no DICOM corpus";
    test::ScopedTempDir tmp("dicomdir");
    const fs::path src = CorpusDicomDirs() / "DICOMDIR";
    const Dump d = DcmDump(src, tmp.path());
    std::string bytes;
    {
        std::ifstream in(src, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    // The value of (0004,1400) of the study record at 510 (explicit VR little endian "UL", length 4).
    const std::string head("\x04\x00\x00\x14UL\x04\x00", 8);
    const size_t at = bytes.find(head, 510) + head.size();
    const uint32_t study = 510;
    ASSERT_EQ(d.records.at(study).type, "STUDY");
    struct Case {
        uint32_t next;
        std::string message;
    };
    for (const Case& c : {Case{study, "cycle"}, Case{0x7FFFFFF0u, "beyond the end"},
                          Case{600, "no directory record"}}) {
        SCOPED_TRACE(c.next);
        std::string b = bytes;
        std::memcpy(b.data() + at, &c.next, 4);
        const fs::path f = tmp.path() / "DICOMDIR";
        std::ofstream(f, std::ios::binary | std::ios::trunc) << b;
        TBrowserDicomDir drv(f);
        const std::string msg = test::ErrorMessage([&] {
            TRecordStudy filter, row;
            int32_t page = 0;
            drv.OpenQuery(filter, page, 0);
            while (drv.NextStudio(row)) {
            }
        });
        EXPECT_NE(msg.find(c.message), std::string::npos) << msg;
    }
    // A truncated file: the header reads, the first record is cut and left
    // out; one cut inside a record's header fails.
    std::ofstream(tmp.path() / "cut", std::ios::binary) << bytes.substr(0, 420);
    {
        TBrowserDicomDir drv(tmp.path() / "cut");
        EXPECT_TRUE(Rows(drv).empty());
        EXPECT_EQ(drv.Reader()->ReadWarnings().size(), 1u);
    }
    std::ofstream(tmp.path() / "cut", std::ios::binary | std::ios::trunc) << bytes.substr(0, 400);
    EXPECT_NE(test::ErrorMessage([&] {
                  TBrowserDicomDir drv(tmp.path() / "cut");
                  TRecordStudy filter, row;
                  int32_t page = 0;
                  drv.OpenQuery(filter, page, 0);
              }),
              "(no exception)");

    TBrowserDicomDir none(tmp.path() / "missing" / "DICOMDIR");
    EXPECT_EQ(none.Reader(), nullptr);
    TRecordStudy filter, row;
    int32_t page = 0;
    TArrayRecordSerie series(1);
    EXPECT_EQ(none.OpenQuery(filter, page, 0), 0);
    EXPECT_FALSE(none.NextStudio(row));
    EXPECT_EQ(row.Index, -1);
    none.GetSerie("", 510, series);
    EXPECT_TRUE(series.empty());
}

// Patients sharing one list of studies, studies one list of series: every list
// is read once, each study listed once. Walking the shared lists again for
// every parent reads about n^3 records (216 million for n = 600).
TEST(DicomDir, SharedListsAreReadOnce) {
    test::ScopedTempDir tmp("dicomdir");
    constexpr int n = 30, images = 2;
    const uint64_t records = 3 * n + images;
    std::ofstream(tmp.path() / "DICOMDIR", std::ios::binary) << test::SharedListsDicomDir(n, images);
    TBrowserDicomDir drv(tmp.path() / "DICOMDIR");
    const std::vector<TRecordStudy> rows = Rows(drv);
    ASSERT_EQ(rows.size(), size_t{n});
    for (const auto& r : rows) {
        EXPECT_EQ(r.PatientId, "P0");
        EXPECT_EQ(r.Modalities, "CT\\MR");
        EXPECT_EQ(r.nSerie, std::to_string(n));
        EXPECT_EQ(r.nInstance, std::to_string(n * images));
    }
    EXPECT_LE(drv.Reader()->RecordsRead(), 2 * records);
    // Browsing on as the browser does, each study's series list and its
    // load: the studies share their series, whose records are read once
    // (reading them again for every study costs n^2 record reads, each with
    // the allocations of a data set), and every study lists the same rows.
    const auto rowText = [](const TArrayRecordSerie& list) {
        std::string t;
        for (const TRecordSerie& s : list)
            t += s.Number + "|" + s.modality + "|" + s.descrizione + "|" + s.countImage + "|" +
                 std::to_string(s.Index) + "\n";
        return t;
    };
    std::string firstRows;
    for (const TRecordStudy& r : rows) {
        TArrayRecordSerie series;
        drv.GetSerie(r.StudyUID, r.Index, series);
        ASSERT_EQ(series.size(), size_t{n});
        EXPECT_EQ(series.back().countImage, std::to_string(images));
        if (firstRows.empty()) firstRows = rowText(series);
        EXPECT_EQ(rowText(series), firstRows);
        TListImage list;
        drv.LoadStudy(list, r, {});
        EXPECT_EQ(list.CountImage() + list.CountObject(), images);
    }
    EXPECT_LE(drv.Reader()->RecordsRead(), records);
}

// A walk over records read before takes them from the reader's store: what
// it keeps of its own per record (the offsets it has visited, to stop at a
// cycle) takes no allocation per record. The browser walks the series of
// every study in turn; a list that all of them share is walked once per
// study, and under a fuzzer's instrumentation an allocation per record made a
// 600-fold shared list run past the per-input limit.
TEST(DicomDir, WalkingRecordsReadBeforeAllocatesNoMemoryPerRecord) {
    test::ScopedTempDir tmp("dicomdir");
    constexpr int n = 600;
    std::ofstream(tmp.path() / "DICOMDIR", std::ios::binary) << test::SharedListsDicomDir(n, 1);
    TBrowserDicomDir drv(tmp.path() / "DICOMDIR");
    const std::vector<TRecordStudy> rows = Rows(drv);
    ASSERT_EQ(rows.size(), size_t{n});
    const uint32_t series = drv.Reader()->NewCursor(static_cast<uint32_t>(rows[0].Index))->SubLevelOffset();
    const uint64_t reads = drv.Reader()->RecordsRead();
    int walked = 0;
    gAllocations = 0;
    gCountAllocations = true;
    for (auto c = drv.Reader()->NewCursor(series); !c->Eof(); c->Next()) ++walked;
    gCountAllocations = false;
    EXPECT_EQ(walked, n);
    EXPECT_EQ(drv.Reader()->RecordsRead(), reads);
    // The cursor, and the visited offsets' block growing by doubling.
    EXPECT_LE(gAllocations.load(), 16u);
}

// Parents leading into the middle of one list, each at another record
// (patients into one chain of studies, studies into one chain of series,
// series into one chain of images): the listing, a study's series list and a
// study load each read every record once, with the values dcmdump's records
// give. A load takes each image record once, under the first of the study's
// series that leads to it. Walking the rest of the chain again from every
// entry reads about n^2 records.
TEST(DicomDir, ListsEnteredInTheirMiddleAreReadOnce) {
    test::ScopedTempDir tmp("dicomdir");
    constexpr int n = 30;
    constexpr uint64_t records = 4 * n;
    const fs::path f = tmp.path() / "DICOMDIR";
    for (const auto entry : {test::TListEntry::Middle, test::TListEntry::MiddleReversed}) {
        SCOPED_TRACE(static_cast<int>(entry));
        std::ofstream(f, std::ios::binary | std::ios::trunc) << test::SharedListsDicomDir(n, n, entry);
        const Dump d = DcmDump(f, tmp.path());
        TBrowserDicomDir listing(f);
        const std::vector<TRecordStudy> rows = Rows(listing);
        ASSERT_EQ(rows.size(), size_t{n});
        EXPECT_LE(listing.Reader()->RecordsRead(), records);
        EXPECT_EQ(Listing(listing), ExpectedListing(d));
        // The study that leads to the whole chain of series, on drivers that
        // have read nothing yet.
        const TRecordStudy& all = *std::find_if(rows.begin(), rows.end(),
                                                [](const TRecordStudy& r) { return r.nSerie == std::to_string(n); });
        TBrowserDicomDir series(f);
        TArrayRecordSerie got;
        series.GetSerie(all.StudyUID, all.Index, got);
        EXPECT_EQ(got.size(), size_t{n});
        EXPECT_LE(series.Reader()->RecordsRead(), records);
        TBrowserDicomDir load(f);
        TListImage list;
        load.LoadStudy(list, all, {});
        EXPECT_LE(load.Reader()->RecordsRead(), records);
        std::map<std::string, std::string> want;  // image -> the first series leading to it
        for (uint32_t se : Level(d, d.records.at(static_cast<uint32_t>(all.Index)).lower))
            for (uint32_t im : Level(d, d.records.at(se).lower))
                want.emplace(d.records.at(im).sopInstance, d.records.at(se).seriesUid);
        std::map<std::string, std::string> loaded;
        for (int32_t i = 0; i < list.CountImage(); ++i)
            loaded.emplace(list.GetDatiImage(i)->Common.InstanceUID, list.GetDatiImage(i)->Serie.InstanceUID);
        EXPECT_EQ(list.CountImage(), n);
        EXPECT_EQ(loaded, want);
    }
    // The chain of images leads back into itself: still the cycle error, for
    // the listing, a series list and a load.
    test::TDirRecords cyclic = test::SharedListsRecords(n, n, test::TListEntry::Middle);
    cyclic.records[n - 1].next = n / 2;
    std::ofstream(f, std::ios::binary | std::ios::trunc) << test::DicomDirBytes(cyclic.records, cyclic.first, cyclic.last);
    TBrowserDicomDir drv(f);
    TRecordStudy first;
    first.Index = static_cast<int32_t>(drv.Reader()->NewCursor()->SubLevelOffset());
    TArrayRecordSerie series;
    TListImage list;
    for (const auto& walk : std::vector<std::function<void()>>{[&] { Rows(drv); },
                                                               [&] { drv.GetSerie("", first.Index, series); },
                                                               [&] { drv.LoadStudy(list, first, {}); }})
        EXPECT_NE(test::ErrorMessage(walk).find("lead back"), std::string::npos);
}

// A row of a list of series entered further on shows what a walk from there
// gives: modalities in the order they first come, an empty one only once the
// list holds another, and at most kMaxModalities of them. Patients lead to the
// studies against their order, so each study's walk stops where the one
// listed before it began.
TEST(DicomDir, ModalitiesOfAListEnteredFurtherOn) {
    test::ScopedTempDir tmp("dicomdir");
    const fs::path f = tmp.path() / "DICOMDIR";
    std::vector<std::string> many;
    for (int i = 0; i < 20; ++i) many.push_back("M" + std::to_string(i % 19));
    const std::vector<std::string> some = {"", "CT", "", "MR", "CT", "SR", "", "", "MR"};
    for (const std::vector<std::string>& modalities : {some, many}) {
        const int n = static_cast<int>(modalities.size());
        SCOPED_TRACE(n);
        test::TDirRecords d = test::SharedListsRecords(n, 1, test::TListEntry::Middle,
                                                       [&](int i) { return modalities[static_cast<size_t>(i)]; });
        const size_t studies = 1 + n, patients = 1 + 2 * n;  // after the image and the series
        for (int i = 0; i < n; ++i) d.records[patients + i].lower = static_cast<int>(studies) + n - 1 - i;
        std::ofstream(f, std::ios::binary | std::ios::trunc) << test::DicomDirBytes(d.records, d.first, d.last);
        const Dump dump = DcmDump(f, tmp.path());
        TBrowserDicomDir drv(f);
        const std::vector<TRecordStudy> rows = Rows(drv);
        ASSERT_EQ(rows.size(), modalities.size());
        EXPECT_LE(drv.Reader()->RecordsRead(), 1 + 3 * modalities.size());
        for (const TRecordStudy& row : rows) {
            std::string want;
            size_t items = 0;
            for (uint32_t se : Level(dump, dump.records.at(static_cast<uint32_t>(row.Index)).lower))
                if (items < TBrowserDicomDir::kMaxModalities && AddUniqueItem(dump.records.at(se).modality, want) &&
                    !want.empty())
                    ++items;
            EXPECT_EQ(row.Modalities, want) << row.StudyUID;
        }
    }
}

TEST(DicomDir, ReferencedFileIdsStayInTheMedium) {
    test::ScopedTempDir tmp("fileid");
    const fs::path root = tmp.path() / "medium";
    fs::create_directories(root / "dicom" / "sub");
    fs::create_directories(tmp.path() / "outside");
    std::ofstream(root / "dicom" / "sub" / "img1;1") << "x";
    std::ofstream(root / "dicom" / "IM2") << "x";
    // As a disc mounted without name mapping shows names: the separator kept before the version.
    std::ofstream(root / "dicom" / "im5.;1") << "x";
    std::ofstream(root / "DICOMDIR.;1") << "x";
    std::ofstream(tmp.path() / "outside" / "SECRET") << "x";
    fs::create_directory_symlink(tmp.path() / "outside", root / "link");
    fs::create_directory_symlink(root / "dicom", root / "inner");
    struct Case {
        std::string id;
        std::optional<fs::path> want;
    };
    // The same answers with the folders remembered, first asked and then known.
    TMediumFolders folders;
    for (const Case& c : std::vector<Case>{
             {"DICOM\\SUB\\IMG1", root / "dicom" / "sub" / "img1;1"},
             {"dicom\\IM2 ", root / "dicom" / "IM2"},
             {"INNER\\IM2", root / "inner" / "IM2"},
             {"LINK\\SECRET", std::nullopt},
             {"DICOM\\..\\..\\OUTSIDE\\SECRET", std::nullopt},
             {"/etc/passwd", std::nullopt},
             {"DICOM\\\\IM2", std::nullopt},
             {"DICOM\\SUB", std::nullopt},
             {"DICOM\\IM3", std::nullopt},
             {"LINK\\NONE", std::nullopt},
             {"NOPE\\IM2", std::nullopt},
             {"INNER\\SUB\\IMG1", root / "inner" / "sub" / "img1;1"},
             {"DICOM\\IM5", root / "dicom" / "im5.;1"},
             {"DICOM\\IM5.;", std::nullopt},
             {"", std::nullopt},
         }) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(ResolveReferencedFile(root, c.id), c.want);
        for (int pass = 0; pass < 2; ++pass) EXPECT_EQ(ResolveReferencedFile(root, c.id, &folders), c.want) << pass;
    }
    // A folder found missing stays missing for the medium; its files are not looked up.
    EXPECT_FALSE(folders.known.at("NOPE\\").has_value());
    EXPECT_TRUE(folders.known.at("LINK\\")->linked);
    EXPECT_EQ(FindDicomDirFile(root / "DICOMDIR"), root / "DICOMDIR.;1");
}

// A lower-cased medium of one large folder: the folder is listed once for
// all its files, not once per file.
TEST(DicomDir, LowerCaseFolderIsListedOnce) {
    test::ScopedTempDir tmp("listed");
    const fs::path root = tmp.path() / "medium";
    fs::create_directories(root / "dicom" / "st1");
    for (int i = 0; i < 300; ++i) std::ofstream(root / "dicom" / "st1" / ("im" + std::to_string(i))) << "x";
    TMediumFolders folders;
    for (int i = 299; i >= 0; --i) {
        const std::string id = "DICOM\\ST1\\IM" + std::to_string(i);
        EXPECT_EQ(ResolveReferencedFile(root, id, &folders), root / "dicom" / "st1" / ("im" + std::to_string(i)));
    }
    EXPECT_EQ(ResolveReferencedFile(root, "DICOM\\ST1\\IM300", &folders), std::nullopt);
    // The medium's root, its one folder and the images' folder.
    EXPECT_EQ(folders.listingsRead, 3u);
}

// korvaMakeSample says its usage when asked (or given an option it does not
// know) and writes no medium into a folder named after the option.
TEST(DicomDir, SampleMakerSaysItsUsage) {
    test::ScopedTempDir tmp("makesample_usage");
    const fs::path back = fs::current_path();
    fs::current_path(tmp.path());
    const fs::path out = tmp.path() / "out.txt";
    const int help = test::RunExitCode({KORVA_MAKESAMPLE_BIN, "--help"}, out);
    std::ifstream in(out);
    const std::string said((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const int unknown = test::RunExitCode({KORVA_MAKESAMPLE_BIN, "--shapes"});
    fs::current_path(back);
    EXPECT_EQ(help, 0);
    EXPECT_TRUE(said.starts_with("usage: korvaMakeSample")) << said;
    EXPECT_EQ(unknown, 2);
    EXPECT_FALSE(fs::exists(tmp.path() / "--help"));
    EXPECT_FALSE(fs::exists(tmp.path() / "--shapes"));
}

// Every study loads, without a window, the image and object records that
// dcmdump shows below its series, each a file found on the medium; a missing
// file keeps its place and is counted; the bar climbs without knowing the total.
TEST(DicomDir, LoadsEachStudyAsDcmdumpShows) {
    test::ScopedTempDir tmp("dicomdir");
    ASSERT_EQ(test::RunExitCode({KORVA_MAKESAMPLE_BIN, (tmp.path() / "sample").string()}), 0);
    std::vector<fs::path> files = {tmp.path() / "sample" / "DICOMDIR"};
    if (!CorpusDicomDirs().empty()) files.push_back(MakeWithDcmtk(tmp.path(), true));
    for (const auto& f : files) {
        SCOPED_TRACE(f.string());
        const Dump d = DcmDump(f, tmp.path());
        TBrowserDicomDir drv(f);
        const std::vector<TRecordStudy> rows = Rows(drv);
        ASSERT_FALSE(rows.empty());
        for (const TRecordStudy& row : rows) {
            std::multiset<std::string> want;
            for (uint32_t se : Level(d, d.records.at(static_cast<uint32_t>(row.Index)).lower))
                for (uint32_t im : Level(d, d.records.at(se).lower)) want.insert(d.records.at(im).sopInstance);
            TListImage list;
            std::vector<int32_t> bar;
            EXPECT_EQ(drv.LoadStudy(list, row, [&bar](int32_t p) { bar.push_back(p); }), row.StudyUID);
            std::multiset<std::string> got;
            for (int32_t i = 0; i < list.CountImage(); ++i) {
                got.insert(list.GetDatiImage(i)->Common.InstanceUID);
                EXPECT_TRUE(fs::is_regular_file(list.GetDatiImage(i)->GetPathFile()));
            }
            for (int32_t i = 0; i < list.CountObject(); ++i) got.insert(list.GetDatiObject(i)->InstanceUID);
            EXPECT_EQ(got, want);
            EXPECT_EQ(list.Nominativo, row.Cognome + " " + row.Nome);
            EXPECT_EQ(CountMissingFiles(list), 0);
            ASSERT_EQ(bar.size(), want.size() + 1);
            for (size_t i = 1; i < bar.size(); ++i) EXPECT_EQ(bar[i], NextLoadingStep(bar[i - 1]));
            EXPECT_EQ(bar[0], 0);
        }
    }
    // The sample without one of its images: the record keeps its place, with no file.
    const fs::path m = tmp.path() / "sample";
    std::vector<fs::path> onMedium;
    for (const auto& e : fs::recursive_directory_iterator(m))
        if (e.is_regular_file() && e.path().filename() != "DICOMDIR" && e.path().parent_path() != m)
            onMedium.push_back(e.path());
    ASSERT_FALSE(onMedium.empty());
    std::sort(onMedium.begin(), onMedium.end());
    const fs::path gone = onMedium.front();  // an image of the first series
    fs::remove(gone);
    std::string goneId = fs::relative(gone, m).string();
    std::replace(goneId.begin(), goneId.end(), '/', '\\');
    TBrowserDicomDir drv(m / "DICOMDIR");
    int32_t missing = 0, records = 0;
    std::vector<std::string> reasons;
    for (const TRecordStudy& row : Rows(drv)) {
        TListImage list;
        drv.LoadStudy(list, row, {});
        missing += CountMissingFiles(list);
        records += list.CountImage() + list.CountObject();
        // Its panel names it as the medium does.
        for (int32_t i = 0; i < list.CountImage(); ++i) {
            TDatiImage& d = *list.GetDatiImage(i);
            if (!d.GetPathFile().empty()) continue;
            d.Link();
            reasons.push_back(d.UnreadableReason());
        }
    }
    EXPECT_EQ(missing, 1);
    EXPECT_EQ(reasons, std::vector<std::string>{goneId + ": Impossibile aprire file"});
    EXPECT_EQ(static_cast<size_t>(records), [&] {
        size_t n = 0;
        for (const auto& [at, r] : DcmDump(m / "DICOMDIR", tmp.path()).records) n += !r.sopInstance.empty();
        return n;
    }());
    // Nothing to load: no file, or no study record.
    TListImage list;
    TRecordStudy none;
    EXPECT_EQ(TBrowserDicomDir(tmp.path() / "missing" / "DICOMDIR").LoadStudy(list, Rows(drv).at(0), {}), std::nullopt);
    EXPECT_EQ(drv.LoadStudy(list, none, {}), std::nullopt);
    EXPECT_EQ(list.CountImage() + list.CountObject(), 0);
}

// Series that share one list of images load it once.
TEST(DicomDir, SharedImageListLoadsOnce) {
    test::ScopedTempDir tmp("dicomdir");
    std::ofstream(tmp.path() / "DICOMDIR", std::ios::binary) << test::SharedListsDicomDir(4, 3);
    TBrowserDicomDir drv(tmp.path() / "DICOMDIR");
    TListImage list;
    drv.LoadStudy(list, Rows(drv).at(0), {});
    EXPECT_EQ(list.CountImage() + list.CountObject(), 3);
    EXPECT_EQ(CountMissingFiles(list), 3);  // the writer's records name no files
}

TEST(DicomDir, AddUniqueItem) {
    std::string l;
    EXPECT_TRUE(AddUniqueItem("CT", l));
    EXPECT_FALSE(AddUniqueItem("CT", l));
    EXPECT_TRUE(AddUniqueItem("C", l));
    EXPECT_TRUE(AddUniqueItem("MR", l));
    EXPECT_EQ(l, "CT\\C\\MR");
}
