// Reading DICOM files with TFileDicom beside DCMTK doing the same work
// (DcmFileFormat::loadFile with the same maximum read length) and, for whole
// files, beside GDCM (gdcm::Reader, every value read), a second reader that
// users and other viewers rely on; and a whole image file beside a plain copy
// of its bytes. Repetitions are interleaved at random and the medians give the
// ratios printed at the end. Every file of the shared real-world files (or of
// KORVA_DICOM_CORPUS) is read whole by the three readers as well, and a table
// per file gives the times and the ratios: once read many times in a row, and
// once read as a viewer meets a file, once each (BM_Once_*: see below).
#include <benchmark/benchmark.h>
#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dctk.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#ifdef KORVA_HAVE_GDCM
#include <gdcmReader.h>
#endif

#include "bench/bench_dicom_fixture.h"
#include "bench/bench_util.h"
#include "dicom/FileDicom.h"
#include "dicom/Tags.h"

using namespace korva;
using korva::bench::AddImageHeader;
using korva::bench::Finish;
namespace fs = std::filesystem;

namespace {

fs::path Dir() {
    static const fs::path d = [] {
        fs::path p = fs::temp_directory_path() / ("korva_bench_dicom_" + std::to_string(getpid()));
        fs::create_directories(p);
        return p;
    }();
    return d;
}

// A CT slice whose header holds values longer than 256 bytes.
const fs::path& CtFile() {
    static const fs::path p = [] {
        fs::path path = Dir() / "ct.dcm";
        TFileDicom f;
        AddImageHeader(f.Dataset(), 512, 512);
        f.Dataset().UpdateValueAsString(tag::ImageComments, std::string(1200, 'c'), VR_UNDEF);
        f.Dataset().UpdateValueAsString(0x00091010, "KORVA", VR_LO);
        TElement* blob = f.Dataset().UpdateElement(0x00091011, VR_OB);
        blob->SetLenBytes(6000);
        f.Dataset().UpdateValueAsString(tag::RequestedProcedureDescription, std::string(400, 'r'), VR_LO);
        Finish(f, "1.2.840.10008.5.1.4.1.1.2", path);
        return path;
    }();
    return p;
}

// A 512x512 16-bit image with a plain header, in explicit VR little endian or,
// every value swapped, big endian.
fs::path MakeImage(const std::string& name, uint8_t syntax) {
    fs::path path = Dir() / name;
    TFileDicom f;
    AddImageHeader(f.Dataset(), 512, 512);
    Finish(f, "1.2.840.10008.5.1.4.1.1.2", path, syntax);
    return path;
}
const fs::path& ImageFile() {
    static const fs::path p = MakeImage("image.dcm", SYNTAX_EXPLICIT_LE);
    return p;
}
const fs::path& BigEndianFile() {
    static const fs::path p = MakeImage("bigendian.dcm", SYNTAX_EXPLICIT_BE);
    return p;
}

// A DICOMDIR of 10,000 directory records (undefined lengths, as many writers
// do), in explicit VR or, as other media hold it, implicit VR.
fs::path MakeDicomdir(const std::string& name, uint8_t syntax) {
    const fs::path path = Dir() / name;
    TFileDicom f;
    TDataset& ds = f.Dataset();
    ds.UpdateValueAsString(tag::FileSetID, "BENCH", VR_UNDEF);
    ds.UpdateValueAsInteger(tag::OffsetOfTheFirstDirectoryRecordOfTheRootDirectoryEntity, 0, VR_UNDEF);
    ds.UpdateValueAsInteger(tag::OffsetOfTheLastDirectoryRecordOfTheRootDirectoryEntity, 0, VR_UNDEF);
    ds.UpdateValueAsInteger(tag::FileSetConsistencyFlag, 0, VR_UNDEF);
    TElement* seq = ds.UpdateElement(tag::DirectoryRecordSequence, VR_SQ);
    const int n = 10000;
    seq->SetCount(n);
    for (int i = 0; i < n; ++i) {
        TDataset* r = seq->GetDatasetIdx(i);
        const std::string num = std::to_string(i);
        const int kind = i % 50;  // a patient, study and series now and then, images mostly
        // No links: a saved directory's offsets must lead to its records, and
        // reading costs the same whatever their values.
        r->UpdateValueAsInteger(tag::OffsetOfTheNextDirectoryRecord, 0, VR_UNDEF);
        r->UpdateValueAsInteger(tag::RecordInUseFlag, 0xFFFF, VR_UNDEF);
        r->UpdateValueAsInteger(tag::OffsetOfReferencedLowerLevelDirectoryEntity, 0, VR_UNDEF);
        if (kind == 0) {
            r->UpdateValueAsString(tag::DirectoryRecordType, "PATIENT", VR_UNDEF);
            r->UpdateValueAsString(tag::SpecificCharacterSet, "ISO_IR 100", VR_UNDEF);
            r->UpdateValueAsString(tag::PatientName, "Patient^Number" + num, VR_UNDEF);
            r->UpdateValueAsString(tag::PatientID, "PID" + num, VR_UNDEF);
        } else if (kind == 1) {
            r->UpdateValueAsString(tag::DirectoryRecordType, "STUDY", VR_UNDEF);
            r->UpdateValueAsString(tag::StudyDate, "20240131", VR_UNDEF);
            r->UpdateValueAsString(tag::StudyTime, "101530", VR_UNDEF);
            r->UpdateValueAsString(tag::StudyDescription, "CT THORAX", VR_UNDEF);
            r->UpdateValueAsString(tag::StudyInstanceUID, "1.2.826.0.1.3680043.2.1143." + num, VR_UNDEF);
            r->UpdateValueAsString(tag::StudyID, "S" + num, VR_UNDEF);
        } else if (kind == 2) {
            r->UpdateValueAsString(tag::DirectoryRecordType, "SERIES", VR_UNDEF);
            r->UpdateValueAsString(tag::Modality, "CT", VR_UNDEF);
            r->UpdateValueAsString(tag::SeriesInstanceUID, "1.2.826.0.1.3680043.2.1143.7." + num, VR_UNDEF);
            r->UpdateValueAsString(tag::SeriesNumber, num, VR_UNDEF);
        } else {
            r->UpdateValueAsString(tag::DirectoryRecordType, "IMAGE", VR_UNDEF);
            r->UpdateValueAsMultipleString(tag::ReferencedFileID, "DIR1\\SUB" + std::to_string(i / 1000) + "\\IM" + num, VR_UNDEF);
            r->UpdateValueAsString(tag::ReferencedSOPClassUIDInFile, "1.2.840.10008.5.1.4.1.1.2", VR_UNDEF);
            r->UpdateValueAsString(tag::ReferencedSOPInstanceUIDInFile, "1.2.826.0.1.3680043.2.1143.1.2.3.4.5." + num, VR_UNDEF);
            r->UpdateValueAsString(tag::ReferencedTransferSyntaxUIDInFile, "1.2.840.10008.1.2.1", VR_UNDEF);
            r->UpdateValueAsString(tag::InstanceNumber, num, VR_UNDEF);
        }
    }
    Finish(f, "1.2.840.10008.1.3.10", path, syntax);
    return path;
}
const fs::path& DicomdirFile() {
    static const fs::path p = MakeDicomdir("DICOMDIR", SYNTAX_EXPLICIT_LE);
    return p;
}
const fs::path& ImplicitDicomdirFile() {
    static const fs::path p = MakeDicomdir("DICOMDIR-implicit", SYNTAX_IMPLICIT_LE);
    return p;
}

// A multi-frame MR of square 16-bit frames.
fs::path MakeMR(const std::string& name, int side, int frames, const std::string& sopClass, uint8_t syntax) {
    fs::path path = Dir() / name;
    TFileDicom f;
    AddImageHeader(f.Dataset(), side, side);
    f.Dataset().UpdateValueAsString(tag::Modality, "MR", VR_UNDEF);
    f.Dataset().UpdateValueAsString(tag::NumberOfFrames, std::to_string(frames), VR_UNDEF);
    TElement* px = f.Dataset().findElement(tag::PixelData);
    px->SetLenBytes(static_cast<uint32_t>(side) * static_cast<uint32_t>(side) * 2u * static_cast<uint32_t>(frames));
    std::string& b = std::get<TVR_AnsiString>(px->Values())[0];
    for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<char>(i * 31);
    Finish(f, sopClass, path, syntax);
    return path;
}

// 80 frames of 512x512: 40 MiB of pixel data.
const fs::path& MultiFrameFile() {
    static const fs::path p = MakeMR("multiframe.dcm", 512, 80, "1.2.840.10008.5.1.4.1.1.4.1", SYNTAX_EXPLICIT_LE);
    return p;
}

// An implicit-VR MR of a few megabytes, 48 frames of 256x256, as older
// scanners and archives store them.
const fs::path& ImplicitMRFile() {
    static const fs::path p = MakeMR("implicit_mr.dcm", 256, 48, "1.2.840.10008.5.1.4.1.1.4", SYNTAX_IMPLICIT_LE);
    return p;
}

void Ours(benchmark::State& st, const fs::path& p, int32_t limit) {
    for (auto _ : st) {
        TFileDicom f;
        f.Load(p, SYNTAX_UNDEF, limit);
        benchmark::DoNotOptimize(f.Dataset().Count());
    }
}

void Dcmtk(benchmark::State& st, const fs::path& p, uint32_t maxRead) {
    for (auto _ : st) {
        DcmFileFormat ff;
        if (ff.loadFile(p.c_str(), EXS_Unknown, EGL_noChange, maxRead).bad()) st.SkipWithError("DCMTK failed");
        benchmark::DoNotOptimize(ff.getDataset()->card());
    }
}

#ifdef KORVA_HAVE_GDCM
void Gdcm(benchmark::State& st, const fs::path& p) {
    for (auto _ : st) {
        gdcm::Reader r;
        r.SetFileName(p.c_str());
        if (!r.Read()) st.SkipWithError("GDCM failed");
        benchmark::DoNotOptimize(r.GetFile().GetDataSet().Size());
    }
}
#endif

// Whether the whole-file runs compare the same work: after each reader's
// read, every value of every file is in memory (DCMTK leaves values longer
// than its read length on disk, so its runs pass the largest; GDCM reads
// every value). Printed before the runs.
void CheckWholeReadsLoadEverything() {
    const std::pair<const char*, const fs::path*> files[] = {{"Whole", &ImageFile()},
                                                            {"ImplicitDicomdir", &ImplicitDicomdirFile()},
                                                            {"BigEndian", &BigEndianFile()},
                                                            {"MultiFrame", &MultiFrameFile()},
                                                            {"ImplicitMR", &ImplicitMRFile()}};
    for (const auto& [kind, path] : files) {
        DcmFileFormat ff;
        size_t unloaded = 0;
        if (ff.loadFile(path->c_str(), EXS_Unknown, EGL_noChange, 0xFFFFFFFFu).good()) {
            DcmStack stack;
            while (ff.getDataset()->nextObject(stack, OFTrue).good())
                if (stack.top()->isLeaf() && !static_cast<DcmElement*>(stack.top())->valueLoaded()) ++unloaded;
        }
        TFileDicom f;
        f.Load(*path, SYNTAX_UNDEF, LOAD_ALL);
        const TElement* px = f.Dataset().findElement(tag::PixelData);
        std::cout << "whole " << kind << ": DCMTK values left unloaded " << unloaded << "; ours unlinked "
                  << (px ? px->Stato() == STATO_UNLINKED : true);
#ifdef KORVA_HAVE_GDCM
        gdcm::Reader r;
        r.SetFileName(path->c_str());
        const bool read = r.Read();
        const gdcm::Tag pixels(tag::PixelData >> 16, tag::PixelData & 0xFFFFu);
        const gdcm::ByteValue* bv = read && r.GetFile().GetDataSet().FindDataElement(pixels)
                                        ? r.GetFile().GetDataSet().GetDataElement(pixels).GetByteValue()
                                        : nullptr;
        std::cout << "; GDCM pixel bytes in memory " << (bv ? static_cast<uint32_t>(bv->GetLength()) : 0u);
#endif
        std::cout << "\n";
    }
}

// Whole files, every value in memory, by the three readers.
#ifdef KORVA_HAVE_GDCM
#define KORVA_WHOLE_GDCM(name, file) \
    void BM_##name##_Gdcm(benchmark::State& st) { Gdcm(st, file()); }
#else
#define KORVA_WHOLE_GDCM(name, file)
#endif
#define KORVA_WHOLE(name, file)                                                      \
    void BM_##name##_Korva(benchmark::State& st) { Ours(st, file(), -2); }           \
    void BM_##name##_Dcmtk(benchmark::State& st) { Dcmtk(st, file(), 0xFFFFFFFFu); } \
    KORVA_WHOLE_GDCM(name, file)
KORVA_WHOLE(ImplicitDicomdir, ImplicitDicomdirFile)
KORVA_WHOLE(BigEndian, BigEndianFile)
KORVA_WHOLE(MultiFrame, MultiFrameFile)
KORVA_WHOLE(ImplicitMR, ImplicitMRFile)
#ifdef KORVA_HAVE_GDCM
void BM_Whole_Gdcm(benchmark::State& st) { Gdcm(st, ImageFile()); }
#endif

// Header of a CT slice, values over 256 bytes left unloaded.
void BM_Header_Korva(benchmark::State& st) { Ours(st, CtFile(), 256); }
void BM_Header_Dcmtk(benchmark::State& st) { Dcmtk(st, CtFile(), 256); }
// DICOMDIR of 10,000 records.
void BM_Dicomdir_Korva(benchmark::State& st) { Ours(st, DicomdirFile(), 256); }
void BM_Dicomdir_Dcmtk(benchmark::State& st) { Dcmtk(st, DicomdirFile(), 256); }
// A whole 512x512 16-bit file, every value in memory.
void BM_Whole_Korva(benchmark::State& st) { Ours(st, ImageFile(), -2); }
void BM_Whole_Dcmtk(benchmark::State& st) { Dcmtk(st, ImageFile(), 0xFFFFFFFFu); }
// The reference of the target: the file's bytes copied from memory into a new
// buffer of the same size (a read has to allocate its storage as well).
void BM_Whole_Memcpy(benchmark::State& st) {
    std::ifstream in(ImageFile(), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string src = ss.str();
    for (auto _ : st) {
        std::unique_ptr<char[]> dst(new char[src.size()]);
        std::memcpy(dst.get(), src.data(), src.size());
        benchmark::DoNotOptimize(dst.get());
        benchmark::ClobberMemory();
    }
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * src.size()));
}

// The floor of any read of the file: the kernel copying it from its cache,
// one pread of the whole file into a buffer allocated beforehand, the file
// already open.
void BM_Whole_Pread(benchmark::State& st) {
    const size_t n = static_cast<size_t>(fs::file_size(ImageFile()));
    const int fd = ::open(ImageFile().c_str(), O_RDONLY | O_CLOEXEC);
    const auto dst = std::make_unique_for_overwrite<char[]>(n);
    for (auto _ : st) {
        if (::pread(fd, dst.get(), n, 0) != static_cast<ssize_t>(n)) st.SkipWithError("pread");
        benchmark::DoNotOptimize(dst.get());
        benchmark::ClobberMemory();
    }
    ::close(fd);
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * n));
}

// What any reader that copies the file pays at least: open, a new buffer,
// one pread of the whole file, close.
void BM_Whole_OpenPreadClose(benchmark::State& st) {
    const size_t n = static_cast<size_t>(fs::file_size(ImageFile()));
    for (auto _ : st) {
        const int fd = ::open(ImageFile().c_str(), O_RDONLY | O_CLOEXEC);
        std::unique_ptr<char[]> dst(new char[n]);
        if (::pread(fd, dst.get(), n, 0) != static_cast<ssize_t>(n)) st.SkipWithError("pread");
        ::close(fd);
        benchmark::DoNotOptimize(dst.get());
        benchmark::ClobberMemory();
    }
}

// The other way to get the bytes: map the file (pages populated) and copy them out.
void BM_Whole_Mmap(benchmark::State& st) {
    const std::string path = ImageFile().string();
    const size_t n = static_cast<size_t>(fs::file_size(ImageFile()));
    for (auto _ : st) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        void* m = ::mmap(nullptr, n, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
        ::close(fd);
        std::unique_ptr<char[]> dst(new char[n]);
        std::memcpy(dst.get(), m, n);
        ::munmap(m, n);
        benchmark::DoNotOptimize(dst.get());
        benchmark::ClobberMemory();
    }
}

// ---- The shared real-world files, one by one ---------------------------------

// The folder of the shared files (KORVA_DICOM_CORPUS when set); empty when
// neither is there, and the per-file runs are then left out.
fs::path CorpusDir() {
    if (const char* env = std::getenv("KORVA_DICOM_CORPUS"); env && *env) return env;
    for (const char* rel : {"../shared/data/dicom", "../../shared/data/dicom"})
        if (fs::is_directory(fs::path(KORVA_SOURCE_DIR) / rel)) return fs::path(KORVA_SOURCE_DIR) / rel;
    return {};
}

struct TCorpusFile {
    std::string name;  // relative to the folder
    fs::path path;
    uintmax_t bytes;
};

// Whether each reader reads the file whole without an error.
bool OursReads(const fs::path& p) {
    try {
        TFileDicom f;
        f.Load(p, SYNTAX_UNDEF, -2);
        return true;
    } catch (...) {
        return false;
    }
}
bool DcmtkReads(const fs::path& p) {
    DcmFileFormat ff;
    return ff.loadFile(p.c_str(), EXS_Unknown, EGL_noChange, 0xFFFFFFFFu).good();
}
#ifdef KORVA_HAVE_GDCM
bool GdcmReads(const fs::path& p) {
    gdcm::Reader r;
    r.SetFileName(p.c_str());
    return r.Read();
}
#endif

// How a reader takes the file: read, refused (an error), or crashed. Tried
// in a child process: a reader may abort on a damaged file (GDCM asserts on
// some).
enum class TOutcome { Read, Refused, Crashed };
TOutcome InChild(bool (*reads)(const fs::path&), const fs::path& p) {
    std::cout.flush();  // nothing buffered is written twice by the child
    const pid_t child = ::fork();
    if (child == 0) ::_exit(reads(p) ? 0 : 1);
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child) return TOutcome::Crashed;
    if (!WIFEXITED(status)) return TOutcome::Crashed;
    return WEXITSTATUS(status) == 0 ? TOutcome::Read : TOutcome::Refused;
}

// The files that every reader reads (a file one of them refuses is no
// comparison; those are named on the output), in name order.
std::vector<TCorpusFile> CorpusFiles() {
    std::vector<TCorpusFile> files;
    const fs::path dir = CorpusDir();
    if (dir.empty()) return files;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (!it->is_regular_file()) continue;
        const fs::path& p = it->path();
        const std::string ext = p.extension().string();
        if (ext == ".md" || ext == ".txt") continue;
        const std::string name = fs::relative(p, dir).generic_string();
        std::string refused, crashed;
        const std::pair<const char*, bool (*)(const fs::path&)> readers[] = {{" ours", OursReads},
                                                                             {" DCMTK", DcmtkReads},
#ifdef KORVA_HAVE_GDCM
                                                                             {" GDCM", GdcmReads},
#endif
        };
        for (const auto& [who, reads] : readers) {
            const TOutcome o = InChild(reads, p);
            if (o == TOutcome::Refused) refused += who;
            if (o == TOutcome::Crashed) crashed += who;
        }
        if (!refused.empty() || !crashed.empty()) {
            std::cout << "file " << name << " not compared," << (refused.empty() ? "" : " refused by:" + refused)
                      << (crashed.empty() ? "" : " crashed:" + crashed) << "\n";
            continue;
        }
        files.push_back({name, p, fs::file_size(p)});
    }
    std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    return files;
}

const std::vector<TCorpusFile>& Corpus() {
    static const std::vector<TCorpusFile> files = CorpusFiles();
    return files;
}

// BM_File_<reader>/<file>: each file by each reader, a short time per
// repetition (a hundred and more files, each read in microseconds).
constexpr double kFileMinTime = 0.02;

// BM_Once_<reader>/<file>: each file read as a viewer meets it, once: every
// iteration a fresh reader reads the next of kOnceCopies copies of the file,
// after a pass over a buffer several times the size of a core's own caches
// has pushed the reader's code and data, and the file's bytes, out of them.
// Only the read is timed (the reader's end included), alike for every reader.
constexpr int kOnceCopies = 16;
constexpr int kOnceIterations = 32;
constexpr int kOnceRepetitions = 5;

void EvictCaches() {
    static std::vector<char> buffer = [] {
        const long l2 = ::sysconf(_SC_LEVEL2_CACHE_SIZE);
        return std::vector<char>(8 * static_cast<size_t>(l2 > 0 ? l2 : 1 << 20), 1);
    }();
    for (size_t i = 0; i < buffer.size(); i += 64) ++buffer[i];
    benchmark::DoNotOptimize(buffer.data());
    benchmark::ClobberMemory();
}

template <class Read>
void Once(benchmark::State& st, const std::vector<fs::path>& copies, Read read) {
    size_t next = 0;
    for (auto _ : st) {
        EvictCaches();
        const auto start = std::chrono::steady_clock::now();
        read(copies[next]);
        st.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        next = (next + 1) % copies.size();
    }
}

// The copies of a corpus file the once-each runs read, by its index.
std::vector<fs::path> OnceCopies(const fs::path& file, size_t index) {
    const fs::path dir = Dir() / "once" / std::to_string(index);
    fs::create_directories(dir);
    std::vector<fs::path> copies;
    for (int k = 0; k < kOnceCopies; ++k) {
        copies.push_back(dir / ("copy" + std::to_string(k)));
        fs::copy_file(file, copies.back(), fs::copy_options::overwrite_existing);
    }
    return copies;
}

// A run's name as the library gives it.
std::string FileRun(const std::string& mode, const std::string& reader, const std::string& file) {
    char suffix[48];
    if (mode == "Once")
        std::snprintf(suffix, sizeof suffix, "/iterations:%d/manual_time", kOnceIterations);
    else
        std::snprintf(suffix, sizeof suffix, "/min_time:%0.3f", kFileMinTime);
    return "BM_" + mode + "_" + reader + "/" + file + suffix;
}
void RegisterCorpus() {
    for (size_t i = 0; i < Corpus().size(); ++i) {
        const TCorpusFile& f = Corpus()[i];
        const fs::path p = f.path;
        const auto reg = [&](const std::string& reader, auto fn) {
            benchmark::RegisterBenchmark(("BM_File_" + reader + "/" + f.name).c_str(), fn)
                ->Repetitions(5)
                ->ReportAggregatesOnly(true)
                ->MinTime(kFileMinTime)
                ->Unit(benchmark::kMicrosecond);
        };
        reg("Korva", [p](benchmark::State& st) { Ours(st, p, -2); });
        reg("Dcmtk", [p](benchmark::State& st) { Dcmtk(st, p, 0xFFFFFFFFu); });
#ifdef KORVA_HAVE_GDCM
        reg("Gdcm", [p](benchmark::State& st) { Gdcm(st, p); });
#endif
        const auto copies = std::make_shared<const std::vector<fs::path>>(OnceCopies(p, i));
        const auto once = [&](const std::string& reader, auto read) {
            benchmark::RegisterBenchmark(("BM_Once_" + reader + "/" + f.name).c_str(),
                                         [copies, read](benchmark::State& st) { Once(st, *copies, read); })
                ->Repetitions(kOnceRepetitions)
                ->ReportAggregatesOnly(true)
                ->Iterations(kOnceIterations)
                ->UseManualTime()
                ->Unit(benchmark::kMicrosecond);
        };
        once("Korva", [](const fs::path& c) {
            TFileDicom d;
            d.Load(c, SYNTAX_UNDEF, -2);
            benchmark::DoNotOptimize(d.Dataset().Count());
        });
        once("Dcmtk", [](const fs::path& c) {
            DcmFileFormat ff;
            ff.loadFile(c.c_str(), EXS_Unknown, EGL_noChange, 0xFFFFFFFFu);
            benchmark::DoNotOptimize(ff.getDataset()->card());
        });
#ifdef KORVA_HAVE_GDCM
        once("Gdcm", [](const fs::path& c) {
            gdcm::Reader r;
            r.SetFileName(c.c_str());
            r.Read();
            benchmark::DoNotOptimize(r.GetFile().GetDataSet().Size());
        });
#endif
    }
}

// The table of one mode ("File": read many times in a row; "Once"): per file
// ours, DCMTK's and GDCM's times, each peer's time over ours; then each
// peer's geomean and the file on which it comes nearest.
void PrintCorpusTable(const bench::RatioReporter& rep, const std::string& mode) {
    struct Peer {
        std::string name;
        double logSum = 0;
        int n = 0, slower = 0;
        double worst = 0;
        std::string worstFile;
    };
    std::vector<Peer> peers(2);
    peers[0].name = "Dcmtk";
    peers[1].name = "Gdcm";
    bool header = false;
    for (const TCorpusFile& f : Corpus()) {
        const std::string ours = FileRun(mode, "Korva", f.name);
        if (!rep.Has(ours) || rep.Time(ours) <= 0) continue;
        if (!header) {
            std::printf("\n%s\n%-58s %8s %10s %10s %10s %8s %8s\n",
                        mode == "Once" ? "Read once each:" : "Read many times in a row:", "file", "bytes", "ours us",
                        "DCMTK us", "GDCM us", "DCMTK/us", "GDCM/us");
            header = true;
        }
        const double t = rep.Time(ours);
        double times[2] = {0, 0}, ratios[2] = {0, 0};
        for (size_t k = 0; k < peers.size(); ++k) {
            const std::string theirs = FileRun(mode, peers[k].name, f.name);
            if (!rep.Has(theirs)) continue;
            times[k] = rep.Time(theirs);
            ratios[k] = times[k] / t;
            Peer& peer = peers[k];
            peer.logSum += std::log(ratios[k]);
            ++peer.n;
            if (ratios[k] < 1) ++peer.slower;
            if (peer.worstFile.empty() || ratios[k] < peer.worst) {
                peer.worst = ratios[k];
                peer.worstFile = f.name;
            }
        }
        std::printf("%-58s %8ju %10.1f %10.1f %10.1f %8.2f %8.2f\n", f.name.c_str(), f.bytes, t * 1e6, times[0] * 1e6,
                    times[1] * 1e6, ratios[0], ratios[1]);
    }
    for (const Peer& peer : peers)
        if (peer.n > 0)
            std::printf("ratio shared files%s, %s time / ours: geomean %.2f over %d files, %d read faster than ours; "
                        "nearest %.2f on %s\n",
                        mode == "Once" ? " once each" : "", peer.name.c_str(), std::exp(peer.logSum / peer.n), peer.n, peer.slower, peer.worst,
                        peer.worstFile.c_str());
}

// Repeated, the median taken: the machines this runs on are often busy.
#define KORVA_BENCH(fn) BENCHMARK(fn)->Repetitions(5)->ReportAggregatesOnly(true)
KORVA_BENCH(BM_Header_Korva);
KORVA_BENCH(BM_Header_Dcmtk);
KORVA_BENCH(BM_Dicomdir_Korva)->Unit(benchmark::kMillisecond);
KORVA_BENCH(BM_Dicomdir_Dcmtk)->Unit(benchmark::kMillisecond);
KORVA_BENCH(BM_Whole_Korva);
KORVA_BENCH(BM_Whole_Dcmtk);
KORVA_BENCH(BM_Whole_Memcpy);
KORVA_BENCH(BM_Whole_Pread);
KORVA_BENCH(BM_Whole_OpenPreadClose);
KORVA_BENCH(BM_Whole_Mmap);
KORVA_BENCH(BM_ImplicitDicomdir_Korva)->Unit(benchmark::kMillisecond);
KORVA_BENCH(BM_ImplicitDicomdir_Dcmtk)->Unit(benchmark::kMillisecond);
KORVA_BENCH(BM_BigEndian_Korva);
KORVA_BENCH(BM_BigEndian_Dcmtk);
KORVA_BENCH(BM_MultiFrame_Korva)->Unit(benchmark::kMillisecond);
KORVA_BENCH(BM_MultiFrame_Dcmtk)->Unit(benchmark::kMillisecond);
KORVA_BENCH(BM_ImplicitMR_Korva)->Unit(benchmark::kMillisecond);
KORVA_BENCH(BM_ImplicitMR_Dcmtk)->Unit(benchmark::kMillisecond);
#ifdef KORVA_HAVE_GDCM
KORVA_BENCH(BM_Whole_Gdcm);
KORVA_BENCH(BM_ImplicitDicomdir_Gdcm)->Unit(benchmark::kMillisecond);
KORVA_BENCH(BM_BigEndian_Gdcm);
KORVA_BENCH(BM_MultiFrame_Gdcm)->Unit(benchmark::kMillisecond);
KORVA_BENCH(BM_ImplicitMR_Gdcm)->Unit(benchmark::kMillisecond);
#endif

} // namespace

int main(int argc, char** argv) {
    // Ours and the references measured across the same stretch of time.
    bench::InitializeWithDefaults(argc, argv, {"--benchmark_enable_random_interleaving=true"});
    // CPU time (system time included: the kernel copy is part of a read)
    // rather than wall time: the machines this runs on are often busy.
    bench::RatioReporter rep(benchmark::ConsoleReporter::OO_Defaults, bench::RatioReporter::Clock::Cpu);
    CheckWholeReadsLoadEverything();
    RegisterCorpus();
    benchmark::RunSpecifiedBenchmarks(&rep);
    auto ratio = [&](const char* a, const char* b, const char* what) {
        if (rep.Has(a) && rep.Has(b) && rep.Time(a) > 0)
            std::cout << "ratio " << what << ": " << rep.Time(b) / rep.Time(a) << "\n";
    };
    ratio("BM_Header_Korva", "BM_Header_Dcmtk", "header, DCMTK time / ours (target >= 2)");
    ratio("BM_Dicomdir_Korva", "BM_Dicomdir_Dcmtk", "DICOMDIR 10000 records, DCMTK time / ours (target >= 2)");
    ratio("BM_Whole_Korva", "BM_Whole_Dcmtk", "whole file, DCMTK time / ours");
    ratio("BM_Whole_Memcpy", "BM_Whole_Korva", "whole file, ours / memcpy of the same bytes (target <= 1.5)");
    ratio("BM_Whole_Pread", "BM_Whole_Korva", "whole file, ours / one bare pread of the file");
    ratio("BM_Whole_OpenPreadClose", "BM_Whole_Korva", "whole file, ours / open, pread, close");
    ratio("BM_Whole_Memcpy", "BM_Whole_Pread", "whole file, bare pread / memcpy (the floor of any read, against the target's reference)");
    ratio("BM_Whole_Memcpy", "BM_Whole_OpenPreadClose", "whole file, open, pread, close / memcpy");
    ratio("BM_Whole_Memcpy", "BM_Whole_Mmap", "whole file, mapping and copying / memcpy");
    // Whole files: each peer's time over ours (target: no file below 1, geomean >= 3).
    for (const char* peer : {"Dcmtk", "Gdcm"}) {
        double logSum = 0;
        int n = 0;
        for (const char* kind : {"Whole", "ImplicitDicomdir", "BigEndian", "MultiFrame", "ImplicitMR"}) {
            const std::string ours = std::string("BM_") + kind + "_Korva", theirs = std::string("BM_") + kind + "_" + peer;
            if (!rep.Has(ours) || !rep.Has(theirs) || rep.Time(ours) <= 0) continue;
            const double r = rep.Time(theirs) / rep.Time(ours);
            std::cout << "ratio " << kind << ", " << peer << " time / ours: " << r << "\n";
            logSum += std::log(r);
            ++n;
        }
        if (n > 0) std::cout << "ratio whole files, " << peer << " geomean: " << std::exp(logSum / n) << "\n";
    }
    PrintCorpusTable(rep, "File");
    PrintCorpusTable(rep, "Once");
    std::error_code ec;
    fs::remove_all(Dir(), ec);
    benchmark::Shutdown();
    return 0;
}
