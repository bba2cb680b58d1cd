// Gaussian blur of a 1024x1024 FLOAT32 image at standard deviations 10 and 50
// beside a plain separable convolution at 10 (kernel to 3 deviations, lines
// extended by their end values) in the same run. The cost of the blur must not
// grow with the deviation: the last lines print the ratios.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "bench/bench_util.h"
#include "imaging/core/convolution.h"

using namespace korva;

namespace {

constexpr int32_t kSide = 1024;

void FillSource(TMatrice2D& m) {
    m.SetDims(ct::FLOAT32, kSide, kSide);
    float* d = m.Data<float>();
    for (int32_t i = 0; i < kSide * kSide; ++i) d[i] = static_cast<float>((static_cast<uint32_t>(i) * 2654435761u) >> 20);
}

void BM_Blur(benchmark::State& state) {
    TMatrice2D m, out;
    FillSource(m);
    const double sd = static_cast<double>(state.range(0));
    for (auto _ : state) {
        blurGaussian(m, out, sd, sd, 0.002);
        benchmark::DoNotOptimize(out.Data<float>()[0]);
    }
}

void BM_Naive_Blur(benchmark::State& state) {
    TMatrice2D m;
    FillSource(m);
    const double sd = static_cast<double>(state.range(0));
    const int32_t K = static_cast<int32_t>(std::ceil(3 * sd));
    std::vector<float> g(size_t(K) + 1);
    float total = 0;
    for (int32_t j = 0; j <= K; ++j) total += (j ? 2 : 1) * (g[size_t(j)] = std::exp(-0.5f * j * j / float(sd * sd)));
    for (float& v : g) v /= total;
    const std::vector<float> in(m.Data<float>(), m.Data<float>() + m.Count());
    std::vector<float> tmp(in.size()), out(in.size());
    for (auto _ : state) {
        for (int32_t y = 0; y < kSide; ++y)
            for (int32_t x = 0; x < kSide; ++x) {
                float acc = 0;
                for (int32_t j = -K; j <= K; ++j)
                    acc += g[size_t(std::abs(j))] * in[size_t(std::clamp(x + j, 0, kSide - 1) + y * kSide)];
                tmp[size_t(x + y * kSide)] = acc;
            }
        for (int32_t y = 0; y < kSide; ++y)
            for (int32_t x = 0; x < kSide; ++x) {
                float acc = 0;
                for (int32_t j = -K; j <= K; ++j)
                    acc += g[size_t(std::abs(j))] * tmp[size_t(x + std::clamp(y + j, 0, kSide - 1) * kSide)];
                out[size_t(x + y * kSide)] = acc;
            }
        benchmark::DoNotOptimize(out[0]);
    }
}

BENCHMARK(BM_Blur)->Arg(10)->Arg(50)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Naive_Blur)->Arg(10)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // CPU time: the machines these run on are often busy.
    bench::RatioReporter rep(benchmark::ConsoleReporter::OO_Tabular, bench::RatioReporter::Clock::Cpu);
    benchmark::RunSpecifiedBenchmarks(&rep);
    rep.PrintRatio("BM_Blur/50", "BM_Blur/10", "blur sd 50 / sd 10");
    rep.PrintRatio("BM_Blur/10", "BM_Naive_Blur/10", "blur sd 10 / plain convolution sd 10");
    benchmark::Shutdown();
    return 0;
}
