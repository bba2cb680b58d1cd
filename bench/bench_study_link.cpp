// Linking a study of 500 CT files as the loader thread does (header read with
// values over 256 bytes left in the file, records, corner texts compiled)
// beside DCMTK reading the same headers with the same read limit
// (DcmFileFormat::loadFile with maxReadLength 256). The ratio is printed at the end.
#include <benchmark/benchmark.h>
#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dctk.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_dicom_fixture.h"
#include "bench/bench_util.h"
#include "dicom/Tags.h"
#include "display/study/ListImages.h"

using namespace korva;
namespace fs = std::filesystem;

namespace {

constexpr int kFiles = 500;
constexpr char kCT[] = "1.2.840.10008.5.1.4.1.1.2";

struct TStudyFiles {
    fs::path dir;
    std::vector<std::string> paths;
    TStudyFiles() : dir(fs::temp_directory_path() / ("korva_bench_study_" + std::to_string(getpid()))) {
        fs::create_directories(dir);
        for (int i = 0; i < kFiles; ++i) {
            TFileDicom f;
            bench::AddImageHeader(f.Dataset(), 256, 256);
            const std::string uid = "1.2.826.0.1.3680043.2.1143.1.2.3.4.5.6.7." + std::to_string(i);
            f.Dataset().UpdateValueAsString(tag::SOPInstanceUID, uid, VR_UNDEF);
            f.Dataset().UpdateValueAsString(tag::InstanceNumber, std::to_string(i + 1), VR_UNDEF);
            // A long comment stays in the file, as pixel data does.
            f.Dataset().UpdateValueAsString(tag::ImageComments, std::string(1200, 'c'), VR_UNDEF);
            paths.push_back((dir / ("IM" + std::to_string(i))).string());
            bench::Finish(f, kCT, paths.back());
        }
    }
    ~TStudyFiles() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

const TStudyFiles& Files() {
    static const TStudyFiles files;
    return files;
}

// A viewer's corner-text model for CT.
class TBenchHost : public TNullStudyHost {
public:
    const std::vector<std::string>& OverlayModel(std::string_view, std::string_view) override { return model_; }

private:
    const std::vector<std::string> model_{"1:$(0010,0010)",      "1:$(0010,0020)",     "1:$(0008,0020) $(0008,0030)",
                                          "1:$(0008,1030)",      "0:$(0008,0080)",     "0:$(0008,103E)",
                                          "0:Im: $(0020,0013)",  "2:W:#(0) L:#(1)",    "3:$(0018,0050).1 mm",
                                          "3:$(0020,1041).1"};
};

void BM_LinkStudy_Korva(benchmark::State& st) {
    TBenchHost host;
    TListImage L(host);
    for (const std::string& p : Files().paths) L.InsertImage(p, "", "", "", kCT, 1, 0, 0, false, "");
    for (auto _ : st) {
        for (int i = 0; i < L.CountImage(); ++i) L.GetDatiImage(i)->Link();
        benchmark::DoNotOptimize(L.GetDatiImage(kFiles - 1)->ImagePixel.cols);
        for (int i = 0; i < L.CountImage(); ++i) L.GetDatiImage(i)->UnLink();
    }
    if (L.GetDatiImage(0)->Overlay().GetCountLines(1) != 4) st.SkipWithError("corner texts missing");
}

// The share of the data-set reader alone: the same files, opened and read as
// the link reads them, without records or corner texts.
void BM_HeaderOnly_Korva(benchmark::State& st) {
    for (auto _ : st) {
        for (const std::string& p : Files().paths) {
            TReadFileStream file(p);
            file.SetFirstFill(4096);
            TFileDicom f;
            f.Read(file, SYNTAX_UNDEF, HeaderLimitLen);
            benchmark::DoNotOptimize(f.Dataset().Count());
        }
    }
}

void BM_LinkStudy_Dcmtk(benchmark::State& st) {
    for (auto _ : st) {
        for (const std::string& p : Files().paths) {
            DcmFileFormat ff;
            if (ff.loadFile(p.c_str(), EXS_Unknown, EGL_noChange, 256).bad()) st.SkipWithError("DCMTK failed");
            benchmark::DoNotOptimize(ff.getDataset()->card());
        }
    }
}

BENCHMARK(BM_LinkStudy_Korva)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HeaderOnly_Korva)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LinkStudy_Dcmtk)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    bench::InitializeWithDefaults(argc, argv,
                                  {"--benchmark_repetitions=9", "--benchmark_enable_random_interleaving=true",
                                   "--benchmark_min_time=0.2", "--benchmark_report_aggregates_only=true"});
    Files();
    // CPU time (system time included: opening and reading files is the work)
    // rather than wall time: the machines this runs on are often busy.
    bench::RatioReporter reporter(benchmark::ConsoleReporter::OO_Defaults, bench::RatioReporter::Clock::Cpu);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatio("BM_LinkStudy_Dcmtk", "BM_LinkStudy_Korva",
                        "500 headers, DCMTK time / linking them (target >= 3)");
    reporter.PrintRatio("BM_LinkStudy_Dcmtk", "BM_HeaderOnly_Korva", "500 headers, DCMTK time / reading them alone");
    benchmark::Shutdown();
    return 0;
}
