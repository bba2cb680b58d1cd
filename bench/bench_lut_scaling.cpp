// Lookup-table application and scaling of an 8192x8192 16-bit matrix (far
// larger than the caches) beside a memcpy of the same output bytes in the
// same run: the element-wise maps must run at memory speed. The last lines
// print the ratios.
//
// Fair terms: every matrix and buffer is made and written once before any
// timing, and each operation writes into the same output matrix every time;
// the memcpy writes its bytes into that very output (and reads them from a
// source as large), so neither side pays for fresh pages the other does not.
// Repetitions are interleaved at random and the medians decide.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "bench/bench_util.h"
#include "imaging/core/lookuptables.h"
#include "imaging/core/scaling.h"
#include "imaging/core/scaling_detail.h"
#include "imaging/core/table_detail.h"

using namespace korva;

namespace {

constexpr int32_t kSide = 8192;
constexpr size_t kCount = static_cast<size_t>(kSide) * kSide;

// Values of `bits` bits (12 as a CT or MR image stores in 16), scattered.
void FillSource(TMatrice2D& m, uint8_t code, int bits = 12) {
    m.SetDims(code, kSide, kSide);
    uint16_t* d = m.Data<uint16_t>();
    for (size_t i = 0; i < kCount; ++i)
        d[i] = static_cast<uint16_t>((static_cast<uint32_t>(i) * 2654435761u) >> (32 - bits));
}

// Everything the benchmarks read and write, made before the first one runs.
struct TData {
    TMatrice2D u12, u16, i16;    // sources: 12-bit UINT16, every UINT16 value, 12-bit INT16
    TMatrice2D out16, out8, outF; // outputs of the lookups, the byte scalings, LinearToFloat32
    std::vector<char> bytes4;     // a warm source for the widest memcpy
    TIntegerDynArray lut;         // a 12-bit table, a straight line down
    TIntegerDynArray curve;       // a 12-bit table bent as a display gamma: no line

    TData() : bytes4(kCount * 4, 1), lut(4096), curve(4096) {
        FillSource(u12, ct::UINT16);
        FillSource(u16, ct::UINT16, 16);
        FillSource(i16, ct::INT16);
        for (size_t i = 0; i < lut.size(); ++i) lut[i] = static_cast<int32_t>(65535 - 16 * i);
        for (size_t i = 0; i < curve.size(); ++i)
            curve[i] = static_cast<int32_t>(std::lround(65535 * std::pow(static_cast<double>(i) / 4095, 1 / 2.2)));
        // Each output shaped and written once.
        ApplyLUT(u12, out16, lut, 0);
        ScaleToUInt8(i16, out8, 100, 3000, 0, 255);
        LinearToFloat32(u12, outF, 1.5f, -1024);
    }
};
std::unique_ptr<TData> gData;

// The source to copy from for a memcpy of n bytes per element: the 12-bit
// source itself for 2 (and its first half for 1), the warm buffer for 4.
const void* MemcpySource(int n) { return n == 4 ? static_cast<const void*>(gData->bytes4.data()) : gData->u12.Data<uint16_t>(); }
void* MemcpyTarget(int n) {
    return n == 1 ? static_cast<void*>(gData->out8.Data<uint8_t>())
           : n == 2 ? static_cast<void*>(gData->out16.Data<uint16_t>())
                    : static_cast<void*>(gData->outF.Data<float>());
}

// A 12-bit table over the source's values; with Arg(16) the source spans
// every 16-bit value, most of them beyond the table.
void BM_ApplyLUT(benchmark::State& state) {
    const TMatrice2D& m = state.range(0) == 16 ? gData->u16 : gData->u12;
    for (auto _ : state) {
        ApplyLUT(m, gData->out16, gData->lut, 0);
        benchmark::DoNotOptimize(gData->out16.Data<uint16_t>());
        benchmark::ClobberMemory();
    }
}

// The same with a table that is no straight line, whose entries must be read.
void BM_ApplyLUTCurve(benchmark::State& state) {
    const TMatrice2D& m = state.range(0) == 16 ? gData->u16 : gData->u12;
    for (auto _ : state) {
        ApplyLUT(m, gData->out16, gData->curve, 0);
        benchmark::DoNotOptimize(gData->out16.Data<uint16_t>());
        benchmark::ClobberMemory();
    }
}

// The curved table over every 16-bit value as processors without AVX-512
// VBMI2 take it: every element clamped onto the table and read.
void BM_ApplyLUTCurveNoWide(benchmark::State& state) {
    table_detail::SetWideLookUps(false);
    BM_ApplyLUTCurve(state);
    table_detail::SetWideLookUps(true);
}

void BM_ScaleToUInt8(benchmark::State& state) {
    for (auto _ : state) {
        ScaleToUInt8(gData->i16, gData->out8, 100, 3000, 0, 255);
        benchmark::DoNotOptimize(gData->out8.Data<uint8_t>());
        benchmark::ClobberMemory();
    }
}

// The same with a CT window (centre 40, width 400), whose ramp has exact
// halves every 80 values.
void BM_ScaleToUInt8Window(benchmark::State& state) {
    for (auto _ : state) {
        ScaleToUInt8(gData->i16, gData->out8, -160, 240, 0, 255);
        benchmark::DoNotOptimize(gData->out8.Data<uint8_t>());
        benchmark::ClobberMemory();
    }
}

// The same on the narrower paths, for processors without AVX-512 or AVX2.
void BM_ScaleToUInt8Avx2(benchmark::State& state) {
    scaling_detail::SetWideScaleLimit(1);
    BM_ScaleToUInt8(state);
    scaling_detail::SetWideScaleLimit(2);
}

void BM_ScaleToUInt8Sse2(benchmark::State& state) {
    scaling_detail::SetWideScaleLimit(0);
    BM_ScaleToUInt8(state);
    scaling_detail::SetWideScaleLimit(2);
}

void BM_LinearToFloat32(benchmark::State& state) {
    for (auto _ : state) {
        LinearToFloat32(gData->u12, gData->outF, 1.5f, -1024);
        benchmark::DoNotOptimize(gData->outF.Data<float>());
        benchmark::ClobberMemory();
    }
}

// A memcpy of as many bytes as the output holds, into that output.
void BM_Memcpy(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const size_t bytes = kCount * static_cast<size_t>(n);
    const void* src = MemcpySource(n);
    void* dst = MemcpyTarget(n);
    for (auto _ : state) {
        std::memcpy(dst, src, bytes);
        benchmark::DoNotOptimize(dst);
        benchmark::ClobberMemory();
    }
}

BENCHMARK(BM_ApplyLUT)->Arg(12)->Arg(16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ApplyLUTCurve)->Arg(12)->Arg(16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ApplyLUTCurveNoWide)->Arg(16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScaleToUInt8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScaleToUInt8Window)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScaleToUInt8Avx2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScaleToUInt8Sse2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LinearToFloat32)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Memcpy)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    bench::InitializeWithDefaults(argc, argv,
                                  {"--benchmark_repetitions=9", "--benchmark_enable_random_interleaving=true",
                                   "--benchmark_min_time=0.2", "--benchmark_report_aggregates_only=true"});
    gData = std::make_unique<TData>();
    // CPU time: the machines these run on are often busy.
    bench::RatioReporter rep(benchmark::ConsoleReporter::OO_Tabular, bench::RatioReporter::Clock::Cpu);
    benchmark::RunSpecifiedBenchmarks(&rep);
    rep.PrintRatio("BM_ApplyLUT/12", "BM_Memcpy/2", "ApplyLUT UINT16 / memcpy of its output");
    rep.PrintRatio("BM_ApplyLUT/16", "BM_Memcpy/2", "ApplyLUT UINT16, every 16-bit value / memcpy of its output");
    rep.PrintRatio("BM_ApplyLUTCurve/12", "BM_Memcpy/2", "ApplyLUT UINT16, curved table / memcpy of its output");
    rep.PrintRatio("BM_ApplyLUTCurve/16", "BM_Memcpy/2",
                   "ApplyLUT UINT16, curved table, every 16-bit value / memcpy of its output");
    rep.PrintRatio("BM_ApplyLUTCurveNoWide/16", "BM_Memcpy/2",
                   "ApplyLUT UINT16, curved table, every 16-bit value (no AVX-512) / memcpy of its output");
    rep.PrintRatio("BM_ScaleToUInt8", "BM_Memcpy/1", "ScaleToUInt8 INT16 / memcpy of its output");
    rep.PrintRatio("BM_ScaleToUInt8Window", "BM_Memcpy/1", "ScaleToUInt8 INT16, CT window / memcpy of its output");
    rep.PrintRatio("BM_ScaleToUInt8Avx2", "BM_Memcpy/1", "ScaleToUInt8 INT16 (AVX2) / memcpy of its output");
    rep.PrintRatio("BM_ScaleToUInt8Sse2", "BM_Memcpy/1", "ScaleToUInt8 INT16 (SSE2) / memcpy of its output");
    rep.PrintRatio("BM_LinearToFloat32", "BM_Memcpy/4", "LinearToFloat32 UINT16 / memcpy of its output");
    gData.reset();
    benchmark::Shutdown();
    return 0;
}
