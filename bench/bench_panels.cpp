// The image panel's drawing beside the pixel map's own work on the same
// pixels: a full redraw of a 512 x 512 CT into a 1000 x 1000 panel (resample,
// window, compose) beside bilinear resampling plus window/level of the same
// output; a window/level redraw beside the pixel map's window/level of the
// panel's pixels (the panels draw the viewer's corner texts, orientation
// letters and ruler, as the viewer does); and a cine tick over 9 panels (each reads, resamples,
// windows and composes its next picture). The ratios are printed at the end.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <QGuiApplication>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/bench_dicom_fixture.h"
#include "bench/bench_util.h"
#include "display/panels/PanelImage.h"
#include "imaging/core/resampling.h"
#include "viewer/Config.h"

using namespace korva;
namespace fs = std::filesystem;

namespace {

constexpr char kCT[] = "1.2.840.10008.5.1.4.1.1.2";

struct TCtFile {
    fs::path dir, path;
    TCtFile() : dir(fs::temp_directory_path() / ("korva_bench_panels_" + std::to_string(getpid()))) {
        fs::create_directories(dir);
        TFileDicom f;
        bench::AddImageHeader(f.Dataset(), 512, 512);
        path = dir / "CT512";
        bench::Finish(f, kCT, path.string());
    }
    ~TCtFile() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

const TCtFile& File() {
    static const TCtFile file;
    return file;
}

// The viewer's own corner texts: patient top left, study top right, series
// and slice bottom left, window and frame bottom right.
class TViewerTexts : public TNullStudyHost {
public:
    const std::vector<std::string>& OverlayModel(std::string_view, std::string_view) override {
        return BuiltInOverlayModel();
    }
};

// n panels of side pixels, each showing its own copy of the CT with the
// viewer's corner texts, orientation letters and ruler.
struct TPanels {
    TViewerTexts host;
    TListImage list{host};
    std::vector<std::unique_ptr<TPanelFrame>> frames;
    TPanels(int n, int side) {
        for (int i = 0; i < n; ++i)
            list.InsertImage(File().path.string(), "", "1.2", "1.2.3." + std::to_string(i), kCT, 1, i + 1, 0, false, "");
        for (int i = 0; i < n; ++i) {
            frames.push_back(std::make_unique<TPanelFrame>());
            frames.back()->SetSize(side + 8, side + 8);
            frames.back()->setCorePanel(CorePanelClass<TPanelImage>());
            Panel(i).SetDati(list.GetDatiImage(i));
        }
        if (list.GetDatiImage(0)->Overlay().GetCountLines(3) != 2) throw std::runtime_error("corner texts missing");
    }
    TPanelImage& Panel(int i) { return static_cast<TPanelImage&>(frames[static_cast<size_t>(i)]->CorePanel()); }
};

void BM_PanelFullRedraw(benchmark::State& state) {
    TPanels p(1, 1000);
    TDatiImage& d = *p.Panel(0).Dati();
    for (auto _ : state) {
        d.LowerStato(StatoGeometry);
        p.Panel(0).UpdateDisplay();
    }
}

void BM_MappaResampleAndWindow(benchmark::State& state) {
    TPanels p(1, 1000);
    const TDatiImage& d = *p.Panel(0).Dati();
    const TMatrice2D& MD = p.Panel(0).FrameMatrix();
    TMatrice2D MZ;
    MZ.SetDims(MD.CodeType(), 1000, 1000);
    TMappa map;
    map.SetDims(1000, 1000);
    for (auto _ : state) {
        TrasformaMatrice(MD, RefGlobaleIdentity, MZ, d.refT, 0);
        map.SetFromWindowLevel(MZ, 1, -1024, d.View.WL - d.View.WW / 2, d.View.WL + d.View.WW / 2, 0, 255, 255);
        benchmark::DoNotOptimize(map.PtrDati());
    }
}

void BM_PanelWindowLevel(benchmark::State& state) {
    TPanels p(1, 1000);
    TDatiImage& d = *p.Panel(0).Dati();
    float w = d.View.WW;
    for (auto _ : state) {
        w = w == d.View.WW ? d.View.WW + 2 : d.View.WW - 2;
        d.SetWindowLevel(w, d.View.WL);
    }
}

void BM_MappaWindowLevel(benchmark::State& state) {
    TPanels p(1, 1000);
    const TDatiImage& d = *p.Panel(0).Dati();
    TMappa map;
    map.SetDims(1000, 1000);
    for (auto _ : state) {
        map.SetFromWindowLevel(p.Panel(0).PanelMatrix(), 1, -1024, d.View.WL - d.View.WW / 2, d.View.WL + d.View.WW / 2, 0, 255, 255);
        benchmark::DoNotOptimize(map.PtrDati());
    }
}

void BM_CineTick9Panels(benchmark::State& state) {
    TPanels p(9, 330);
    for (auto _ : state)
        for (int i = 0; i < 9; ++i) {  // the next picture: read, resample, window, compose
            p.Panel(i).Dati()->LowerStato(StatoReadFrame);
            p.Panel(i).UpdateDisplay();
        }
}

BENCHMARK(BM_PanelFullRedraw)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MappaResampleAndWindow)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PanelWindowLevel)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MappaWindowLevel)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CineTick9Panels)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);  // fonts of the corner texts
    // Repetitions interleaved at random, medians: ours and the reference are
    // measured across the same stretch of a busy machine's time.
    bench::InitializeWithDefaults(argc, argv,
                                  {"--benchmark_repetitions=9", "--benchmark_enable_random_interleaving=true",
                                   "--benchmark_min_time=0.2", "--benchmark_report_aggregates_only=true"});
    File();
    bench::RatioReporter reporter(benchmark::ConsoleReporter::OO_Defaults, bench::RatioReporter::Clock::Cpu);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatio("BM_PanelFullRedraw", "BM_MappaResampleAndWindow",
                        "full redraw 512 -> 1000 / resample + window (target <= 3)");
    reporter.PrintRatio("BM_PanelWindowLevel", "BM_MappaWindowLevel",
                        "window/level redraw / pixel-map window/level (target <= 1.5)");
    if (reporter.Has("BM_CineTick9Panels"))
        std::printf("cine tick over 9 panels: %.2f ms (target <= 25 ms)\n", reporter.Time("BM_CineTick9Panels") * 1000);
    benchmark::Shutdown();
    return 0;
}
