// Film page output: an A4 page of 2 x 2 CT slices of 512 x 512 (cells of
// 840 x 1188 at 8 pixels per millimetre) and a 14 x 17 inch page of one RGB
// picture, each rendered whole by the film page (frames read from the files,
// resampled into the cells, windowed, page composed) beside DCMTK's
// DicomImage loading the same files, windowing them and scaling them to the
// same picture sizes. Both sides are timed warm (our page rendered once
// before timing; DCMTK's image read once, only its scaled output made) and
// cold (a new page placing the file and rendering it the first time; DCMTK
// reading the file and scaling it), and first in a fresh process (this
// program started again for one render of one side, which it times itself:
// no buffer, heap or library state left by earlier passes on either side).
// Ratios (ours / DCMTK) are printed at the end; the targets are at most 1.5
// warm and 2 cold.
#include <benchmark/benchmark.h>
#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dctk.h>
#include <dcmtk/dcmimgle/dcmimage.h>
#include <dcmtk/dcmimage/diregist.h>  // colour images
#include <malloc.h>
#include <unistd.h>

#include <QGuiApplication>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_dicom_fixture.h"
#include "bench/bench_util.h"
#include "dicom/Tags.h"
#include "platform/process.h"
#include "print/core/FilmPage.h"

using namespace korva;
namespace fs = std::filesystem;

namespace {

constexpr char kCT[] = "1.2.840.10008.5.1.4.1.1.2";
constexpr char kSC[] = "1.2.840.10008.5.1.4.1.1.7";
constexpr int kRgbCols = 1024, kRgbRows = 768;

struct TPageFiles {
    fs::path dir;
    std::vector<std::string> ct;
    std::string rgb;
    TPageFiles() : dir(fs::temp_directory_path() / ("korva_bench_film_" + std::to_string(getpid()))) {
        fs::create_directories(dir);
        for (int i = 0; i < 4; ++i) {
            TFileDicom f;
            bench::AddImageHeader(f.Dataset(), 512, 512);
            // A smooth body of Hounsfield-like values with a little noise.
            TElement* px = f.Dataset().findElement(tag::PixelData);
            std::string& b = std::get<TVR_AnsiString>(px->Values())[0];
            for (int y = 0; y < 512; ++y)
                for (int x = 0; x < 512; ++x) {
                    const int dx = x - 256, dy = y - 256;
                    const int v = dx * dx + dy * dy < 200 * 200 ? 1000 + (x * 3 + y * 5 + i * 7) % 200 : 24;
                    b[2 * (y * 512 + x)] = static_cast<char>(v & 0xFF);
                    b[2 * (y * 512 + x) + 1] = static_cast<char>(v >> 8);
                }
            ct.push_back((dir / ("CT" + std::to_string(i))).string());
            bench::Finish(f, kCT, ct.back());
        }
        TFileDicom f;
        TDataset& ds = f.Dataset();
        bench::AddImageHeader(ds, kRgbRows, kRgbCols);
        ds.UpdateValueAsString(tag::SOPClassUID, kSC, VR_UNDEF);
        ds.UpdateValueAsInteger(tag::SamplesPerPixel, 3, VR_UNDEF);
        ds.UpdateValueAsString(tag::PhotometricInterpretation, "RGB", VR_UNDEF);
        ds.UpdateValueAsInteger(tag::PlanarConfiguration, 0, VR_UNDEF);
        ds.UpdateValueAsInteger(tag::BitsAllocated, 8, VR_UNDEF);
        ds.UpdateValueAsInteger(tag::BitsStored, 8, VR_UNDEF);
        ds.UpdateValueAsInteger(tag::HighBit, 7, VR_UNDEF);
        ds.UpdateValueAsString(tag::RescaleIntercept, "0", VR_UNDEF);
        ds.UpdateValueAsMultipleString(tag::WindowCenter, "127.5", VR_UNDEF);
        ds.UpdateValueAsMultipleString(tag::WindowWidth, "255", VR_UNDEF);
        TElement* px = ds.UpdateElement(tag::PixelData, VR_OB);
        px->SetLenBytes(static_cast<uint32_t>(kRgbCols * kRgbRows * 3));
        std::string& b = std::get<TVR_AnsiString>(px->Values())[0];
        for (int y = 0; y < kRgbRows; ++y)
            for (int x = 0; x < kRgbCols; ++x) {
                char* p = &b[3 * (static_cast<size_t>(y) * kRgbCols + x)];
                p[0] = static_cast<char>(x / 4);
                p[1] = static_cast<char>(y / 3);
                p[2] = static_cast<char>((x + y) / 7);
            }
        rgb = (dir / "RGB").string();
        bench::Finish(f, kSC, rgb);
    }
    ~TPageFiles() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

const TPageFiles& Files() {
    static const TPageFiles files;
    return files;
}

void BM_A4_CT_Korva(benchmark::State& st) {
    TFilmPage page(TFilmSettings{});
    page.SetSize(12, 210, 297, UNIT_MM, "A4", "A4");
    page.SetPanels(2, 2);
    for (int i = 0; i < 4; ++i) page.LoadImage(i, Files().ct[static_cast<size_t>(i)]);
    QImage bmp;
    // Warm: the first render (buffers made) is left out; a pass may be the
    // only one of its repetition.
    page.PrintFilmToBitmap(bmp);
    for (auto _ : st) {
        page.PrintFilmToBitmap(bmp);
        benchmark::DoNotOptimize(bmp.constBits());
    }
    if (bmp.width() != 1680 || bmp.height() != 2376) st.SkipWithError("page size");
}

// Each slice fitted into an 840 x 1188 cell: 840 x 840.
void BM_A4_CT_Dcmtk(benchmark::State& st) {
    for (auto _ : st) {
        for (const std::string& p : Files().ct) {
            DicomImage img(p.c_str());
            if (img.getStatus() != EIS_Normal) st.SkipWithError("DCMTK failed");
            img.setWindow(40, 400);
            std::unique_ptr<DicomImage> scaled(img.createScaledImage(840UL, 840UL, 1));
            if (!scaled) st.SkipWithError("DCMTK scaling failed");
            benchmark::DoNotOptimize(scaled->getOutputData(8));
        }
    }
}

void BM_14x17_RGB_Korva(benchmark::State& st) {
    TFilmPage page(TFilmSettings{});
    page.SetSize(6, 14, 17, UNIT_INCH, "14INX17IN", "14INX17IN");
    page.LoadImage(0, Files().rgb);
    QImage bmp;
    // Warm: the first render (buffers made) is left out; a pass may be the
    // only one of its repetition.
    page.PrintFilmToBitmap(bmp);
    for (auto _ : st) {
        page.PrintFilmToBitmap(bmp);
        benchmark::DoNotOptimize(bmp.constBits());
    }
    if (bmp.width() != 2845 || bmp.height() != 3454) st.SkipWithError("page size");
}

// The 1024 x 768 picture fitted into the 2845 x 3454 page: 2845 x 2134.
void BM_14x17_RGB_Dcmtk(benchmark::State& st) {
    for (auto _ : st) {
        DicomImage img(Files().rgb.c_str());
        if (img.getStatus() != EIS_Normal) st.SkipWithError("DCMTK failed");
        std::unique_ptr<DicomImage> scaled(img.createScaledImage(2845UL, 2134UL, 1));
        if (!scaled) st.SkipWithError("DCMTK scaling failed");
        benchmark::DoNotOptimize(scaled->getOutputData(8));
    }
}

// Cold: every pass is the first render of a new page (its buffers made
// anew), the image placed from its file as a user places it.
void BM_14x17_RGB_KorvaCold(benchmark::State& st) {
    QImage bmp;
    for (auto _ : st) {
        TFilmPage page(TFilmSettings{});
        page.SetSize(6, 14, 17, UNIT_INCH, "14INX17IN", "14INX17IN");
        page.LoadImage(0, Files().rgb);
        QImage out;
        page.PrintFilmToBitmap(out);
        benchmark::DoNotOptimize(out.constBits());
        bmp = std::move(out);
    }
    if (bmp.width() != 2845 || bmp.height() != 3454) st.SkipWithError("page size");
}

// DCMTK warm: the image read once, only the scaled output made each pass.
void BM_14x17_RGB_DcmtkWarm(benchmark::State& st) {
    DicomImage img(Files().rgb.c_str());
    if (img.getStatus() != EIS_Normal) st.SkipWithError("DCMTK failed");
    for (auto _ : st) {
        std::unique_ptr<DicomImage> scaled(img.createScaledImage(2845UL, 2134UL, 1));
        if (!scaled) st.SkipWithError("DCMTK scaling failed");
        benchmark::DoNotOptimize(scaled->getOutputData(8));
    }
}

// One render of the 14 x 17 RGB page as the first of a process: ours through
// a new page, DCMTK through a new DicomImage; the time of that render alone.
double FirstRender(const std::string& side, const std::string& file) {
    const auto t0 = std::chrono::steady_clock::now();
    if (side == "korva") {
        TFilmPage page(TFilmSettings{});
        page.SetSize(6, 14, 17, UNIT_INCH, "14INX17IN", "14INX17IN");
        page.LoadImage(0, file);
        QImage out;
        page.PrintFilmToBitmap(out);
        benchmark::DoNotOptimize(out.constBits());
    } else {
        DicomImage img(file.c_str());
        if (img.getStatus() != EIS_Normal) return -1;
        std::unique_ptr<DicomImage> scaled(img.createScaledImage(2845UL, 2134UL, 1));
        if (!scaled) return -1;
        benchmark::DoNotOptimize(scaled->getOutputData(8));
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Each pass starts this program again for one first render of one side and
// takes the time the child measured (manual time).
void FreshProcess(benchmark::State& st, const char* side) {
    for (auto _ : st) {
        TChildPipes pipes;
        TChild child = TChild::Spawn({ProgramFile(), {"--first-render", side, Files().rgb}, {},
                                      TChildStdio::PipesErrorToNull},
                                     pipes);
        TPipeReader out(pipes.Out.Get());
        out.SetTimeout(60000);
        std::string line;
        const bool read = out.ReadUntil('\n', line, 64) == TReadResult::Ok;
        if (!child.Wait(60000)) child.Kill();
        double seconds = -1;
        if (read) seconds = std::strtod(line.c_str(), nullptr);
        if (seconds <= 0) {
            st.SkipWithError("the child did not render");
            break;
        }
        st.SetIterationTime(seconds);
    }
}
void BM_14x17_RGB_KorvaFirstInProcess(benchmark::State& st) { FreshProcess(st, "korva"); }
void BM_14x17_RGB_DcmtkFirstInProcess(benchmark::State& st) { FreshProcess(st, "dcmtk"); }

BENCHMARK(BM_A4_CT_Korva)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_A4_CT_Dcmtk)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_14x17_RGB_Korva)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_14x17_RGB_Dcmtk)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_14x17_RGB_KorvaCold)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_14x17_RGB_DcmtkWarm)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_14x17_RGB_KorvaFirstInProcess)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_14x17_RGB_DcmtkFirstInProcess)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    int qargc = 1;
    char name[] = "bench";
    char* qargv[] = {name, nullptr};
    QGuiApplication app(qargc, qargv);
    if (argc == 4 && std::strcmp(argv[1], "--first-render") == 0) {
        std::printf("%.9f\n", FirstRender(argv[2], argv[3]));
        return 0;
    }
    // Both sides' in-process passes reuse freed memory alike, whatever the
    // other side allocated or freed before (glibc otherwise moves its mmap
    // threshold with the blocks freed, so one side's history decides whether
    // the other's buffers are fresh pages); fresh memory is measured by the
    // fresh-process runs, which keep the default.
    mallopt(M_MMAP_THRESHOLD, 1 << 30);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    benchmark::Initialize(&argc, argv);
    Files();
    bench::RatioReporter reporter(benchmark::ConsoleReporter::OO_Defaults, bench::RatioReporter::Clock::Cpu);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatio("BM_A4_CT_Korva", "BM_A4_CT_Dcmtk", "A4 2x2 CT page / DCMTK (target <= 1.5)");
    reporter.PrintRatio("BM_14x17_RGB_Korva", "BM_14x17_RGB_DcmtkWarm",
                        "14x17 RGB page warm / DCMTK warm (target <= 1.5)");
    reporter.PrintRatio("BM_14x17_RGB_KorvaCold", "BM_14x17_RGB_Dcmtk",
                        "14x17 RGB page cold / DCMTK cold (target <= 2)");
    reporter.PrintRatio("BM_14x17_RGB_KorvaFirstInProcess/iterations:3/manual_time",
                        "BM_14x17_RGB_DcmtkFirstInProcess/iterations:3/manual_time",
                        "14x17 RGB page first in a fresh process / DCMTK's (target <= 2)");
    reporter.PrintRatio("BM_14x17_RGB_Korva", "BM_14x17_RGB_Dcmtk", "14x17 RGB page / DCMTK (target <= 1.5)");
    benchmark::Shutdown();
    return 0;
}
