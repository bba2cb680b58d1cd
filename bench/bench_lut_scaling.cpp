// Lookup-table application and scaling of an 8192x8192 16-bit matrix (far
// larger than the caches) beside a memcpy of the same output bytes in the
// same run: the element-wise maps must run at memory speed. The last lines
// print the ratios.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "bench/bench_util.h"
#include "imaging/core/lookuptables.h"
#include "imaging/core/scaling.h"
#include "imaging/core/scaling_detail.h"

using namespace korva;

namespace {

constexpr int32_t kSide = 8192;

// Values of `bits` bits (12 as a CT or MR image stores in 16), scattered.
void FillSource(TMatrice2D& m, uint8_t code, int bits = 12) {
    m.SetDims(code, kSide, kSide);
    uint16_t* d = m.Data<uint16_t>();
    for (int32_t i = 0; i < kSide * kSide; ++i)
        d[i] = static_cast<uint16_t>((static_cast<uint32_t>(i) * 2654435761u) >> (32 - bits));
}

// A 12-bit table over the source's values; with Arg(16) the source spans
// every 16-bit value, most of them beyond the table.
void BM_ApplyLUT(benchmark::State& state) {
    TMatrice2D m, out;
    FillSource(m, ct::UINT16, static_cast<int>(state.range(0)));
    TIntegerDynArray lut(4096);
    for (size_t i = 0; i < lut.size(); ++i) lut[i] = static_cast<int32_t>(65535 - 16 * i);
    for (auto _ : state) {
        ApplyLUT(m, out, lut, 0);
        benchmark::DoNotOptimize(out.Data<uint16_t>()[0]);
    }
}

void BM_ScaleToUInt8(benchmark::State& state) {
    TMatrice2D m, out;
    FillSource(m, ct::INT16);
    for (auto _ : state) {
        ScaleToUInt8(m, out, 100, 3000, 0, 255);
        benchmark::DoNotOptimize(out.Data<uint8_t>()[0]);
    }
}

// The same with a CT window (centre 40, width 400), whose ramp has exact
// halves every 80 values.
void BM_ScaleToUInt8Window(benchmark::State& state) {
    TMatrice2D m, out;
    FillSource(m, ct::INT16);
    for (auto _ : state) {
        ScaleToUInt8(m, out, -160, 240, 0, 255);
        benchmark::DoNotOptimize(out.Data<uint8_t>()[0]);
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
    TMatrice2D m, out;
    FillSource(m, ct::UINT16);
    for (auto _ : state) {
        LinearToFloat32(m, out, 1.5f, -1024);
        benchmark::DoNotOptimize(out.Data<float>()[0]);
    }
}

// A memcpy of as many bytes as the output holds.
void BM_Memcpy(benchmark::State& state) {
    const size_t bytes = static_cast<size_t>(kSide) * kSide * static_cast<size_t>(state.range(0));
    std::vector<char> src(bytes, 1), dst(bytes);
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), bytes);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
}

BENCHMARK(BM_ApplyLUT)->Arg(12)->Arg(16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScaleToUInt8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScaleToUInt8Window)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScaleToUInt8Avx2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScaleToUInt8Sse2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LinearToFloat32)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Memcpy)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // CPU time: the machines these run on are often busy.
    bench::RatioReporter rep(benchmark::ConsoleReporter::OO_Tabular, bench::RatioReporter::Clock::Cpu);
    benchmark::RunSpecifiedBenchmarks(&rep);
    rep.PrintRatio("BM_ApplyLUT/12", "BM_Memcpy/2", "ApplyLUT UINT16 / memcpy of its output");
    rep.PrintRatio("BM_ApplyLUT/16", "BM_Memcpy/2", "ApplyLUT UINT16, every 16-bit value / memcpy of its output");
    rep.PrintRatio("BM_ScaleToUInt8", "BM_Memcpy/1", "ScaleToUInt8 INT16 / memcpy of its output");
    rep.PrintRatio("BM_ScaleToUInt8Window", "BM_Memcpy/1", "ScaleToUInt8 INT16, CT window / memcpy of its output");
    rep.PrintRatio("BM_ScaleToUInt8Avx2", "BM_Memcpy/1", "ScaleToUInt8 INT16 (AVX2) / memcpy of its output");
    rep.PrintRatio("BM_ScaleToUInt8Sse2", "BM_Memcpy/1", "ScaleToUInt8 INT16 (SSE2) / memcpy of its output");
    rep.PrintRatio("BM_LinearToFloat32", "BM_Memcpy/4", "LinearToFloat32 UINT16 / memcpy of its output");
    benchmark::Shutdown();
    return 0;
}
