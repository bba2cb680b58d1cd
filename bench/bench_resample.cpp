// Resampling of a 512x512 UINT16 image onto 1024x1024 (zoom x2), bilinear and
// nearest sample, each beside a naive loop of the same mapping in the same
// run (per-pixel float arithmetic, floor and clamp). The last lines print the
// time per output megapixel and the ratios.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "bench/bench_util.h"
#include "imaging/core/resampling.h"

using namespace korva;

namespace {

constexpr int32_t kIn = 512, kOut = 1024;
constexpr double kOutMpx = double(kOut) * kOut / 1e6;

void FillSource(TMatrice2D& m) {
    m.SetDims(ct::UINT16, kIn, kIn);
    uint16_t* d = m.Data<uint16_t>();
    for (int32_t i = 0; i < kIn * kIn; ++i) d[i] = static_cast<uint16_t>((static_cast<uint32_t>(i) * 2654435761u) >> 20);
}

TRefGlobale OutFrame() {
    TRefGlobale r = RefGlobaleIdentity;
    r.PixelSize = {0.5f, 0.5f, 1};
    return r;
}

// Times resample(src, out, refOut) of the fill onto a kOut x kOut UINT16 frame.
template <class Resample>
void TimeResample(benchmark::State& state, const TRefGlobale& refOut, Resample resample) {
    TMatrice2D src, out;
    FillSource(src);
    out.SetDims(ct::UINT16, kOut, kOut);
    for (auto _ : state) {
        resample(src, out, refOut);
        benchmark::DoNotOptimize(out.PtrDati());
        benchmark::ClobberMemory();
    }
}

void Bilinear(const TMatrice2D& src, TMatrice2D& out, const TRefGlobale& refOut) {
    TrasformaMatrice(src, RefGlobaleIdentity, out, refOut, 0);
}

void Nearest(const TMatrice2D& src, TMatrice2D& out, const TRefGlobale& refOut) {
    TrasformaMatriceRep(src, RefGlobaleIdentity, out, refOut, 0);
}

void BM_TrasformaMatrice_Bilinear(benchmark::State& state) { TimeResample(state, OutFrame(), Bilinear); }

void BM_TrasformaMatriceRep_Nearest(benchmark::State& state) { TimeResample(state, OutFrame(), Nearest); }

// A frame turned by 30 degrees: the general loop (source point stepped per pixel).
void BM_TrasformaMatrice_Bilinear_Rotated(benchmark::State& state) {
    TRefGlobale refOut = OutFrame();
    const float c = std::cos(0.5235988f), s = std::sin(0.5235988f);
    refOut.AsseX = {c, s, 0};
    refOut.AsseY = {-s, c, 0};
    TimeResample(state, refOut, Bilinear);
}

// Times the plain loop over the output: pixel(in, x, y) gives each output pixel.
template <class Pixel>
void TimeNaive(benchmark::State& state, Pixel pixel) {
    TMatrice2D src;
    FillSource(src);
    const uint16_t* in = src.Data<uint16_t>();
    std::vector<uint16_t> out(size_t(kOut) * kOut);
    for (auto _ : state) {
        for (int32_t y = 0; y < kOut; ++y)
            for (int32_t x = 0; x < kOut; ++x) out[size_t(x) + size_t(y) * kOut] = pixel(in, x, y);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
}

// The plain way: the source point of every output pixel from its indices.
void BM_Naive_Bilinear(benchmark::State& state) {
    TimeNaive(state, [](const uint16_t* in, int32_t x, int32_t y) {
        const float px = (x + 0.5f) * 0.5f - 0.5f, py = (y + 0.5f) * 0.5f - 0.5f;
        uint16_t v = 0;
        if (px >= 0 && py >= 0 && px <= kIn - 1 && py <= kIn - 1) {
            const int ix = static_cast<int>(std::floor(px)), iy = static_cast<int>(std::floor(py));
            const int ix1 = std::min(ix + 1, kIn - 1), iy1 = std::min(iy + 1, kIn - 1);
            const float fx = px - ix, fy = py - iy;
            const float r = (1 - fx) * (1 - fy) * in[ix + iy * kIn] + fx * (1 - fy) * in[ix1 + iy * kIn] +
                            (1 - fx) * fy * in[ix + iy1 * kIn] + fx * fy * in[ix1 + iy1 * kIn];
            v = static_cast<uint16_t>(std::lrint(r));
        }
        return v;
    });
}

void BM_Naive_Nearest(benchmark::State& state) {
    TimeNaive(state, [](const uint16_t* in, int32_t x, int32_t y) {
        const float px = (x + 0.5f) * 0.5f, py = (y + 0.5f) * 0.5f;
        uint16_t v = 0;
        if (px >= 0 && py >= 0 && px < kIn && py < kIn) v = in[static_cast<int>(px) + static_cast<int>(py) * kIn];
        return v;
    });
}

BENCHMARK(BM_TrasformaMatrice_Bilinear)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Naive_Bilinear)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TrasformaMatrice_Bilinear_Rotated)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TrasformaMatriceRep_Nearest)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Naive_Nearest)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    bench::RatioReporter rep(benchmark::ConsoleReporter::OO_Tabular);
    benchmark::RunSpecifiedBenchmarks(&rep);
    for (const char* n : {"BM_TrasformaMatrice_Bilinear", "BM_Naive_Bilinear", "BM_TrasformaMatrice_Bilinear_Rotated",
                          "BM_TrasformaMatriceRep_Nearest", "BM_Naive_Nearest"})
        if (rep.Has(n)) std::printf("%s: %.3f ms per output Mpx\n", n, rep.Time(n) * 1e3 / kOutMpx);
    rep.PrintRatio("BM_TrasformaMatrice_Bilinear", "BM_Naive_Bilinear");
    rep.PrintRatio("BM_TrasformaMatriceRep_Nearest", "BM_Naive_Nearest");
    benchmark::Shutdown();
    return 0;
}
