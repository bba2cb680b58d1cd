// Rectangle statistics over a 2048x2048 INT16 matrix beside a naive loop over a
// std::vector with the same sums in the same run. The last line prints the ratio.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "bench/bench_util.h"
#include "imaging/core/roistats.h"

using namespace korva;

namespace {

// 2048 * 2048 = 4,194,304 pixels per pass.
constexpr int32_t kSide = 2048;

void FillSource(TMatrice2D& m) {
    m.SetDims(ct::INT16, kSide, kSide);
    int16_t* d = m.Data<int16_t>();
    // The 32-bit product shifted right by 20 leaves 12 bits, so every value lies in 0..4095 and
    // fits an int16_t without turning negative.
    for (int32_t i = 0; i < kSide * kSide; ++i) d[i] = static_cast<int16_t>((static_cast<uint32_t>(i) * 2654435761u) >> 20);
}

void BM_GetRoiRectangle(benchmark::State& state) {
    TMatrice2D m;
    FillSource(m);
    double media, sd, mn, mx;
    for (auto _ : state) {
        // Corners 0 and kSide - 1 on both axes, the same pixels the naive loop visits.
        GetRoiRectangle(m, {0, 0, kSide - 1, kSide - 1}, media, sd, mn, mx, 0);
        benchmark::DoNotOptimize(media);
        benchmark::DoNotOptimize(sd);
    }
}

void BM_Naive_Rectangle(benchmark::State& state) {
    TMatrice2D m;
    FillSource(m);
    // Copied into a plain std::vector, so the reference reads ordinary memory rather than the
    // matrix.
    const std::vector<int16_t> v(m.Data<int16_t>(), m.Data<int16_t>() + m.Count());
    for (auto _ : state) {
        // Bounds start near the limits of double, so the first pixel replaces both.
        double s = 0, s2 = 0, mn = 1.7e308, mx = -1.7e308;
        for (int32_t y = 0; y < kSide; ++y)
            for (int32_t x = 0; x < kSide; ++x) {
                const double p = v[size_t(x) + size_t(y) * kSide];
                s += p;
                s2 += p * p;
                mn = std::min(mn, p);
                mx = std::max(mx, p);
            }
        const double n = double(kSide) * kSide, media = s / n;
        // Population deviation: mean of squares minus square of mean, divided by n, not n - 1.
        double sd = std::sqrt(s2 / n - media * media);
        benchmark::DoNotOptimize(sd);
        benchmark::DoNotOptimize(mn);
        benchmark::DoNotOptimize(mx);
    }
}

BENCHMARK(BM_GetRoiRectangle)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Naive_Rectangle)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    bench::RatioReporter rep(benchmark::ConsoleReporter::OO_Tabular);
    benchmark::RunSpecifiedBenchmarks(&rep);
    // Library time over naive time for the same full-matrix statistics.
    rep.PrintRatio("BM_GetRoiRectangle", "BM_Naive_Rectangle");
    benchmark::Shutdown();
    return 0;
}
