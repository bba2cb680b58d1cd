// Element conversion and filling of a 4 Mpx matrix, each beside its reference
// in the same run: a plain loop over std::vector and memcpy of the bytes
// written. The last lines print the ratios (time / reference time).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "imaging/core/matrixes.h"

using namespace korva;

namespace {

// 2048 x 2048 = 4,194,304 elements; as FLOAT32 they take 16 MiB.
constexpr int32_t kSide = 2048;  // 4 Mpx
constexpr size_t kN = static_cast<size_t>(kSide) * kSide;

std::vector<int16_t> Pixels() {
    std::vector<int16_t> v(kN);
    // A multiplicative hash of the index; the cast keeps 16 bits of the shifted product, so the
    // values are scattered and include negatives.
    for (size_t i = 0; i < kN; ++i) v[i] = static_cast<int16_t>((i * 2654435761u) >> 20);
    return v;
}

void BM_ConvertTo_Int16ToFloat32(benchmark::State& state) {
    const auto px = Pixels();
    TMatrice2D src, dst;
    src.SetDims(ct::INT16, kSide, kSide);
    // Two bytes per element, copied straight into the matrix's data.
    std::memcpy(src.PtrDati(), px.data(), kN * sizeof(int16_t));
    // One conversion before timing, so every timed pass writes into a destination already shaped
    // as FLOAT32.
    src.ConvertTo(dst, ct::FLOAT32);
    for (auto _ : state) {
        src.ConvertTo(dst, ct::FLOAT32);
        benchmark::DoNotOptimize(dst.PtrDati());
        benchmark::ClobberMemory();
    }
    // Counted as bytes written, 4 per element or 16 MiB a pass, the same count as the memcpy
    // reference, so the rates compare directly.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kN * sizeof(float)));
}

void BM_PlainLoop_Int16ToFloat32(benchmark::State& state) {
    const auto px = Pixels();
    std::vector<float> out(kN);
    for (auto _ : state) {
        const int16_t* s = px.data();
        float* d = out.data();
        // The reference: one cast per element in a loop the compiler is free to vectorise.
        for (size_t i = 0; i < kN; ++i) d[i] = static_cast<float>(s[i]);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kN * sizeof(float)));
}

void BM_Fill_Float32(benchmark::State& state) {
    TMatrice2D m;
    m.SetDims(ct::FLOAT32, kSide, kSide);
    for (auto _ : state) {
        // 1.5 is exact in float, so every element gets the same value the plain loop writes.
        m.Fill(1.5);
        benchmark::DoNotOptimize(m.PtrDati());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kN * sizeof(float)));
}

void BM_PlainLoop_Fill(benchmark::State& state) {
    std::vector<float> out(kN);
    for (auto _ : state) {
        float* d = out.data();
        for (size_t i = 0; i < kN; ++i) d[i] = 1.5f;
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kN * sizeof(float)));
}

// The bytes both operations write: 4 Mpx of FLOAT32.
void BM_Memcpy_16MiB(benchmark::State& state) {
    // Both buffers are written when made, so no pass pays for the first touch of their pages.
    std::vector<float> a(kN, 1.0f), b(kN);
    for (auto _ : state) {
        std::memcpy(b.data(), a.data(), kN * sizeof(float));
        benchmark::DoNotOptimize(b.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kN * sizeof(float)));
}

BENCHMARK(BM_ConvertTo_Int16ToFloat32)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainLoop_Int16ToFloat32)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Fill_Float32)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainLoop_Fill)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Memcpy_16MiB)->Unit(benchmark::kMicrosecond);


} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    korva::bench::RatioReporter rep(benchmark::ConsoleReporter::OO_Tabular);
    benchmark::RunSpecifiedBenchmarks(&rep);
    // Each operation against its plain loop, then against a memcpy of the same 16 MiB.
    rep.PrintRatio("BM_ConvertTo_Int16ToFloat32", "BM_PlainLoop_Int16ToFloat32");
    rep.PrintRatio("BM_ConvertTo_Int16ToFloat32", "BM_Memcpy_16MiB");
    rep.PrintRatio("BM_Fill_Float32", "BM_PlainLoop_Fill");
    rep.PrintRatio("BM_Fill_Float32", "BM_Memcpy_16MiB");
    benchmark::Shutdown();
    return 0;
}
