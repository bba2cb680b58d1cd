// Listing the studies of a DICOMDIR of about 20,000 records (100 studies of 4
// series of 49 images under 50 patients) with their series and image counts,
// as the browser does (every study row, then the series of each study), beside
// DCMTK loading the same file (DcmFileFormat::loadFile, and DcmDicomDir, which
// also builds its record tree). The ratios are printed at the end.
#include <benchmark/benchmark.h>
#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdicdir.h>
#include <dcmtk/dcmdata/dctk.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "viewer/DicomDir.h"

using namespace korva;
namespace fs = std::filesystem;

namespace {

constexpr int kPatients = 50, kStudiesPerPatient = 2, kSeries = 4, kImages = 49;

// Explicit VR little endian elements.
void El(std::string& b, uint16_t g, uint16_t e, const char* vr, const std::string& v) {
    auto put16 = [&](uint16_t x) { b.push_back(static_cast<char>(x & 0xFF)), b.push_back(static_cast<char>(x >> 8)); };
    put16(g);
    put16(e);
    b.append(vr, 2);
    std::string val = v;
    if (val.size() & 1) val.push_back(std::strcmp(vr, "UI") == 0 ? '\0' : ' ');
    put16(static_cast<uint16_t>(val.size()));
    b += val;
}
std::string U32(uint32_t x) { return std::string(reinterpret_cast<const char*>(&x), 4); }
std::string U16(uint16_t x) { return std::string(reinterpret_cast<const char*>(&x), 2); }

struct Rec {
    std::string type, body;
    int next = -1, lower = -1;
};

std::string Item(const Rec& r, uint32_t next, uint32_t lower) {
    std::string b;
    El(b, 0x0004, 0x1400, "UL", U32(next));
    El(b, 0x0004, 0x1410, "US", U16(0xFFFF));
    El(b, 0x0004, 0x1420, "UL", U32(lower));
    El(b, 0x0004, 0x1430, "CS", r.type);
    b += r.body;
    return std::string("\xFE\xFF\x00\xE0", 4) + U32(static_cast<uint32_t>(b.size())) + b;
}

struct TDirFile {
    fs::path path;
    TDirFile() {
        path = fs::temp_directory_path() / ("korva_bench_dicomdir_" + std::to_string(getpid()));
        std::vector<Rec> recs;
        auto chain = [&](const std::vector<int>& v) {
            for (size_t i = 0; i + 1 < v.size(); ++i) recs[static_cast<size_t>(v[i])].next = v[i + 1];
            return v.empty() ? -1 : v[0];
        };
        std::vector<int> patients;
        int uid = 0;
        for (int p = 0; p < kPatients; ++p) {
            patients.push_back(static_cast<int>(recs.size()));
            Rec pr{"PATIENT", {}};
            El(pr.body, 0x0010, 0x0010, "PN", "PATIENT^" + std::to_string(p));
            El(pr.body, 0x0010, 0x0020, "LO", "PID" + std::to_string(p));
            recs.push_back(pr);
            const int pi = patients.back();
            std::vector<int> studies;
            for (int s = 0; s < kStudiesPerPatient; ++s) {
                studies.push_back(static_cast<int>(recs.size()));
                Rec sr{"STUDY", {}};
                El(sr.body, 0x0008, 0x0020, "DA", "20240101");
                El(sr.body, 0x0008, 0x0030, "TM", "101010");
                El(sr.body, 0x0008, 0x1030, "LO", "STUDY DESCRIPTION");
                El(sr.body, 0x0020, 0x000D, "UI", "1.2.3.4." + std::to_string(++uid));
                El(sr.body, 0x0020, 0x0010, "SH", "S" + std::to_string(s));
                recs.push_back(sr);
                const int si = studies.back();
                std::vector<int> series;
                for (int e = 0; e < kSeries; ++e) {
                    series.push_back(static_cast<int>(recs.size()));
                    Rec er{"SERIES", {}};
                    El(er.body, 0x0008, 0x0060, "CS", e % 2 ? "CT" : "SR");
                    El(er.body, 0x0020, 0x000E, "UI", "1.2.3.4." + std::to_string(++uid));
                    El(er.body, 0x0020, 0x0011, "IS", std::to_string(e + 1));
                    recs.push_back(er);
                    const int ei = series.back();
                    std::vector<int> images;
                    for (int i = 0; i < kImages; ++i) {
                        images.push_back(static_cast<int>(recs.size()));
                        Rec ir{"IMAGE", {}};
                        El(ir.body, 0x0004, 0x1500, "CS", "DICOM\\P" + std::to_string(p) + "\\I" + std::to_string(i));
                        El(ir.body, 0x0004, 0x1510, "UI", "1.2.840.10008.5.1.4.1.1.2");
                        El(ir.body, 0x0004, 0x1511, "UI", "1.2.3.4." + std::to_string(++uid));
                        El(ir.body, 0x0004, 0x1512, "UI", "1.2.840.10008.1.2.1");
                        El(ir.body, 0x0020, 0x0013, "IS", std::to_string(i + 1));
                        recs.push_back(ir);
                    }
                    recs[static_cast<size_t>(ei)].lower = chain(images);
                }
                recs[static_cast<size_t>(si)].lower = chain(series);
            }
            recs[static_cast<size_t>(pi)].lower = chain(studies);
        }
        chain(patients);
        // Header up to the sequence; item sizes do not depend on the offsets.
        std::string m;  // OB takes a 4-byte length
        m += std::string("\x02\x00\x01\x00OB\0\0", 8) + U32(2) + std::string("\0\1", 2);
        El(m, 0x0002, 0x0002, "UI", "1.2.840.10008.1.3.10");
        El(m, 0x0002, 0x0003, "UI", "1.2.3.4.5");
        El(m, 0x0002, 0x0010, "UI", "1.2.840.10008.1.2.1");
        El(m, 0x0002, 0x0012, "UI", "1.2.3.4.6");
        std::string head = std::string(128, '\0') + "DICM";
        El(head, 0x0002, 0x0000, "UL", U32(static_cast<uint32_t>(m.size())));
        head += m;
        El(head, 0x0004, 0x1130, "CS", "BENCH");
        const size_t firstAt = head.size() + 8;  // value of (0004,1200)
        El(head, 0x0004, 0x1200, "UL", U32(0));
        El(head, 0x0004, 0x1202, "UL", U32(0));
        El(head, 0x0004, 0x1212, "US", U16(0));
        std::vector<uint32_t> off(recs.size());
        size_t pos = head.size() + 12;
        for (size_t i = 0; i < recs.size(); ++i) {
            off[i] = static_cast<uint32_t>(pos);
            pos += Item(recs[i], 0, 0).size();
        }
        std::string seq;
        for (const Rec& r : recs)
            seq += Item(r, r.next < 0 ? 0 : off[static_cast<size_t>(r.next)], r.lower < 0 ? 0 : off[static_cast<size_t>(r.lower)]);
        std::memcpy(&head[firstAt], U32(off[0]).data(), 4);
        std::memcpy(&head[firstAt + 12], U32(off[static_cast<size_t>(patients.back())]).data(), 4);
        head += std::string("\x04\x00\x20\x12SQ\0\0", 8) + U32(static_cast<uint32_t>(seq.size())) + seq;
        std::ofstream(path, std::ios::binary) << head;
        count = recs.size();
    }
    ~TDirFile() { fs::remove(path); }
    size_t count = 0;
};

TDirFile& File() {
    static TDirFile f;
    return f;
}

void BM_ListStudies_Korva(benchmark::State& state) {
    for (auto _ : state) {
        TBrowserDicomDir drv(File().path);
        TRecordStudy filter, row;
        int32_t page = 1;
        std::vector<TRecordStudy> rows;
        drv.OpenQuery(filter, page, 999999);
        while (drv.NextStudio(row)) rows.push_back(row);
        size_t images = 0;
        TArrayRecordSerie series;
        for (const auto& r : rows) {
            drv.GetSerie(r.StudyUID, r.Index, series);
            for (const auto& s : series) images += static_cast<size_t>(std::stoi(s.countImage));
        }
        if (rows.size() != kPatients * kStudiesPerPatient || images != kPatients * kStudiesPerPatient * kSeries * kImages)
            state.SkipWithError("wrong listing");
        benchmark::DoNotOptimize(images);
    }
}

void BM_LoadFile_Dcmtk(benchmark::State& state) {
    for (auto _ : state) {
        DcmFileFormat ff;
        if (ff.loadFile(File().path.c_str()).bad()) state.SkipWithError("DCMTK cannot read it");
        benchmark::DoNotOptimize(ff);
    }
}

void BM_DicomDir_Dcmtk(benchmark::State& state) {
    for (auto _ : state) {
        DcmDicomDir dir(File().path.c_str());
        if (dir.error().bad()) state.SkipWithError("DCMTK cannot read it");
        benchmark::DoNotOptimize(dir.getRootRecord().card());
    }
}

BENCHMARK(BM_ListStudies_Korva)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadFile_Dcmtk)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DicomDir_Dcmtk)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    std::printf("DICOMDIR of %zu records\n", File().count);
    bench::RatioReporter reporter(benchmark::ConsoleReporter::OO_Defaults, bench::RatioReporter::Clock::Cpu);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatio("BM_LoadFile_Dcmtk", "BM_ListStudies_Korva",
                        "DcmFileFormat::loadFile time / listing 100 studies with counts (target >= 3)");
    reporter.PrintRatio("BM_DicomDir_Dcmtk", "BM_ListStudies_Korva",
                        "DcmDicomDir time / listing 100 studies with counts");
    benchmark::Shutdown();
    return 0;
}
