// Window/level of a signed 16-bit CT image into a 32-bit pixel map, 512 x 512
// and 2048 x 2048, beside DCMTK's DicomImage::getOutputData with the same
// window and beside memcpy of the map's bytes, in one run. The last lines
// print milliseconds per megapixel and the ratios (time / reference time).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "display/mappa.h"
#include "display/windowrun_detail.h"

#ifdef KORVA_HAVE_DCMTK
#include <dcmtk/dcmdata/dctk.h>
#include <dcmtk/dcmimgle/dcmimage.h>
#endif

using namespace korva;

namespace {

// The window is centre 40, width 400: from -160 to 240 after the intercept, which are stored
// values 864 to 1264 when the slope is 1.
constexpr double kCentre = 40, kWidth = 400, kIntercept = -1024;

// A smooth body with noise, stored values 0..4095 (intercept -1024).
std::vector<int16_t> CtPixels(int side) {
    // One value per pixel, row by row; the fixed seed gives the same pixels to every benchmark and
    // every run.
    std::vector<int16_t> v(static_cast<size_t>(side) * side);
    uint32_t seed = 12345;
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            seed = seed * 1664525u + 1013904223u;
            // Offsets are fractions of the side, so the body has the same shape at 512 and at
            // 2048.
            const double dx = (x - side / 2.0) / side, dy = (y - side / 2.0) / side;
            const double r2 = dx * dx + dy * dy;
            // Inside the disc r2 < 0.2 the value falls from 1184 at the centre to 1064 at its
            // edge; outside it is 24.
            int val = r2 < 0.2 ? 1024 + 40 + static_cast<int>(600 * (0.2 - r2)) : 24;
            // The top six bits give 0..63, so the noise is -32..31; a centre pixel lands in
            // 1152..1215, inside the window's stored range.
            val += static_cast<int>(seed >> 26) - 32;
            // Clamping keeps the stored range: the background 24 with noise -32 would be -8 and
            // becomes 0.
            v[static_cast<size_t>(y) * side + x] = static_cast<int16_t>(std::clamp(val, 0, 4095));
        }
    return v;
}

void WindowLevel(benchmark::State& state) {
    const int side = static_cast<int>(state.range(0));
    const auto px = CtPixels(side);
    TMatrice2D m;
    m.SetDims(ct::INT16, side, side);
    std::memcpy(m.PtrDati(), px.data(), px.size() * 2);
    TMappa map;
    const double lo = kCentre - kWidth / 2, hi = kCentre + kWidth / 2;
    // The first call is left out of the timing, so the timed calls work on a map already filled
    // once.
    map.SetFromWindowLevel(m, 1.0, kIntercept, lo, hi, 0, 255, 255);
    // The level moves by one unit from call to call, as while dragging.
    int k = 0;
    for (auto _ : state) {
        // d alternates 0, 1, 0, 1, so no call repeats the window of the call before it.
        const double d = (k++ & 1) ? 1 : 0;
        map.SetFromWindowLevel(m, 1.0, kIntercept, lo + d, hi + d, 0, 255, 255);
        benchmark::DoNotOptimize(map.PtrDati());
        benchmark::ClobberMemory();
    }
    // Megapixels per call: 0.262144 at 512, 4.194304 at 2048.
    state.counters["Mpx"] = side * static_cast<double>(side) / 1e6;
}

void BM_Mappa_WindowLevel_INT16(benchmark::State& state) { WindowLevel(state); }

// The table path alone, as on processors without the wide path.
void BM_Mappa_WindowLevel_INT16_Table(benchmark::State& state) {
    // Restored after the run, so the benchmarks after this one take the wide path again.
    detail::SetWideWindowEnabled(false);
    WindowLevel(state);
    detail::SetWideWindowEnabled(true);
}

void BM_Memcpy_MapBytes(benchmark::State& state) {
    // The bytes of a 32-bit map of the same side: 512 x 512 x 4 is 1 MiB, 2048 x 2048 x 4 is 16
    // MiB.
    const size_t n = static_cast<size_t>(state.range(0)) * state.range(0);
    std::vector<uint32_t> a(n, 0xFF808080u), b(n);
    for (auto _ : state) {
        std::memcpy(b.data(), a.data(), n * 4);
        benchmark::DoNotOptimize(b.data());
        benchmark::ClobberMemory();
    }
}

#ifdef KORVA_HAVE_DCMTK
void BM_Dcmtk_GetOutputData(benchmark::State& state) {
    const int side = static_cast<int>(state.range(0));
    const auto px = CtPixels(side);
    DcmDataset ds;
    ds.putAndInsertString(DCM_SOPClassUID, UID_CTImageStorage);
    ds.putAndInsertString(DCM_PhotometricInterpretation, "MONOCHROME2");
    ds.putAndInsertUint16(DCM_SamplesPerPixel, 1);
    ds.putAndInsertUint16(DCM_Rows, static_cast<Uint16>(side));
    ds.putAndInsertUint16(DCM_Columns, static_cast<Uint16>(side));
    ds.putAndInsertUint16(DCM_BitsAllocated, 16);
    ds.putAndInsertUint16(DCM_BitsStored, 16);
    ds.putAndInsertUint16(DCM_HighBit, 15);
    // Signed pixels with all 16 bits stored, as in the INT16 matrix of our side.
    ds.putAndInsertUint16(DCM_PixelRepresentation, 1);
    ds.putAndInsertString(DCM_RescaleIntercept, "-1024");
    ds.putAndInsertString(DCM_RescaleSlope, "1");
    ds.putAndInsertUint16Array(DCM_PixelData, reinterpret_cast<const Uint16*>(px.data()), px.size());
    DicomImage img(&ds, EXS_LittleEndianExplicit);
    if (img.getStatus() != EIS_Normal) {
        state.SkipWithError("DicomImage failed");
        return;
    }
    int k = 0;
    for (auto _ : state) {
        // The centre alternates 40 and 41 at width 400, the same one-unit move as our side.
        img.setWindow(kCentre + ((k++ & 1) ? 1 : 0), kWidth);
        // Eight bits per sample, where our map writes 32-bit pixels.
        const void* out = img.getOutputData(8);
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_Dcmtk_GetOutputData)->Arg(512)->Arg(2048)->Unit(benchmark::kMicrosecond);
#endif

BENCHMARK(BM_Mappa_WindowLevel_INT16)->Arg(512)->Arg(2048)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Mappa_WindowLevel_INT16_Table)->Arg(512)->Arg(2048)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Memcpy_MapBytes)->Arg(512)->Arg(2048)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    bench::RatioReporter rep(benchmark::ConsoleReporter::OO_Tabular);
    benchmark::RunSpecifiedBenchmarks(&rep);
    for (const int side : {512, 2048}) {
        std::string s = "/";
        s += std::to_string(side);
        for (const char* name : {"BM_Mappa_WindowLevel_INT16", "BM_Mappa_WindowLevel_INT16_Table"}) {
            const std::string ours = name + s;
            // A name without a result is skipped rather than printed.
            if (!rep.Has(ours)) continue;
            // The time is divided by the megapixels: at 2048 by 4.194304, so a call of 0.010 s
            // prints about 2.384 ms per Mpx.
            std::printf("%s: window/level %.3f ms per Mpx\n", ours.c_str(),
                        rep.Time(ours) * 1e3 / (side * double(side) / 1e6));
            // Each of our results is set against DCMTK's and against a memcpy of the map's bytes
            // at the same side.
            for (const char* ref : {"BM_Dcmtk_GetOutputData", "BM_Memcpy_MapBytes"}) rep.PrintRatio(ours, ref + s);
        }
    }
    benchmark::Shutdown();
    return 0;
}
