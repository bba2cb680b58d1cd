// Segmentation of a 256x256 FLOAT32 image (blocks of different levels with
// noise) beside a plain loop that makes the same 8-connected edges and sorts
// them, in the same run. The segmentation must stay well under one second.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "bench/bench_util.h"
#include "imaging/core/calcolonumerico.h"

using namespace korva;

namespace {

// 256 * 256 = 65,536 pixels.
constexpr int32_t kSide = 256;

// Blocks of 32 by 32 pixels, each with level ((x/32)*7 + (y/32)*3) % 8 * 30, between 0 and 210;
// the top four bits of a hash of the index add 0..15 of noise. For x = 40, y = 70: (7 + 6) % 8 =
// 5, level 150.
void FillSource(TMatrice2D& m) {
    m.SetDims(ct::FLOAT32, kSide, kSide);
    float* d = m.Data<float>();
    for (int32_t y = 0; y < kSide; ++y)
        for (int32_t x = 0; x < kSide; ++x) {
            const uint32_t h = static_cast<uint32_t>(x + y * kSide) * 2654435761u;
            d[x + y * kSide] = static_cast<float>(((x / 32) * 7 + (y / 32) * 3) % 8 * 30) + static_cast<float>(h >> 28);
        }
}

void BM_Segmentazione(benchmark::State& state) {
    TMatrice2D m, smooth;
    FillSource(m);
    int32_t regions = 0;
    for (auto _ : state) {
        regions = Segmentazione(m, smooth, 0.8f, 300, 20);
        benchmark::DoNotOptimize(regions);
    }
    // The region count of the last iteration is shown beside the time.
    state.counters["regions"] = regions;
}

// Each pixel links right, down, down-right and up-right; these four directions reach all 8
// neighbours, each pair once. That makes 65,280 + 65,280 + 65,025 + 65,025 = 260,610 edges.
void BM_Plain_EdgesAndSort(benchmark::State& state) {
    TMatrice2D m;
    FillSource(m);
    const float* v = m.Data<float>();
    for (auto _ : state) {
        // The vector is rebuilt every iteration, so its allocation and growth are timed too.
        std::vector<TEdge> edges;
        for (int32_t y = 0; y < kSide; ++y)
            for (int32_t x = 0; x < kSide; ++x) {
                const int32_t i = x + y * kSide;
                if (x < kSide - 1) edges.push_back({std::fabs(v[i] - v[i + 1]), i, i + 1});
                if (y < kSide - 1) edges.push_back({std::fabs(v[i] - v[i + kSide]), i, i + kSide});
                if (x < kSide - 1 && y < kSide - 1) edges.push_back({std::fabs(v[i] - v[i + kSide + 1]), i, i + kSide + 1});
                if (x < kSide - 1 && y > 0) edges.push_back({std::fabs(v[i] - v[i - kSide + 1]), i, i - kSide + 1});
            }
        // Ascending by weight, the difference between the two pixel values.
        std::sort(edges.begin(), edges.end(), [](const TEdge& a, const TEdge& b) { return a.w < b.w; });
        benchmark::DoNotOptimize(edges.data());
    }
}

BENCHMARK(BM_Segmentazione)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Plain_EdgesAndSort)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // CPU time: the machines these run on are often busy.
    bench::RatioReporter rep(benchmark::ConsoleReporter::OO_Tabular, bench::RatioReporter::Clock::Cpu);
    benchmark::RunSpecifiedBenchmarks(&rep);
    // Ratio of the segmentation to building and sorting the same edges.
    rep.PrintRatio("BM_Segmentazione", "BM_Plain_EdgesAndSort", "segmentation 256x256 / plain edges and sort");
    if (rep.Has("BM_Segmentazione")) std::printf("segmentation 256x256 seconds = %.4f\n", rep.Time("BM_Segmentazione"));
    benchmark::Shutdown();
    return 0;
}
