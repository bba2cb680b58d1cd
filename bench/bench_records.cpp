// PixelsToMatrice2D of a 512x512 16-bit frame (plain, 12 bits stored signed,
// and RGB planar 8-bit) beside memcpy of the same bytes in the same run. The
// last lines print the ratios.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "bench/bench_util.h"
#include "imaging/dicom/DicomRecords.h"

using namespace korva;

namespace {

// Every frame in this file is kSide by kSide, so the reference copies are 512 * 512 * 2 = 524,288
// bytes for the 16-bit frames and 512 * 512 * 3 = 786,432 bytes for the RGB frame.
constexpr int kSide = 512;

// Builds a single-frame pixel record from bits allocated, bits stored and pixel representation,
// with highBit one below bits stored (12 stored gives highBit 11); planarConfiguration is set to 1
// for every record, monochrome ones included.
TRecImagePixel Rec(uint16_t alloc, uint16_t stored, uint16_t repr, const char* pi = "MONOCHROME2", uint16_t planes = 1) {
    TRecImagePixel r;
    r.cols = r.rows = kSide;
    r.planes = planes;
    r.frames = 1;
    r.bitsAllocated = alloc;
    r.bitsStored = stored;
    r.highBit = static_cast<uint16_t>(stored - 1);
    r.pixelRepresentation = repr;
    r.planarConfiguration = 1;
    r.photometricInterpretation = pi;
    return r;
}

// Deterministic fill: each byte comes from its own index by a multiply and a shift, so every run
// and every benchmark converts the same input.
std::vector<uint8_t> Bytes(size_t n) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>((i * 2654435761u) >> 13);
    return v;
}

// The source is sized by FrameSizeBytes(rec), so each call converts exactly one whole frame; m is
// reused across iterations, and the byte count reported is the source size, which makes the
// throughput directly comparable with the memcpy of the same number of bytes.
void Run(benchmark::State& state, const TRecImagePixel& rec) {
    const auto src = Bytes(static_cast<size_t>(FrameSizeBytes(rec)));
    TMatrice2D m;
    for (auto _ : state) {
        PixelsToMatrice2D(src.data(), src.size(), m, rec);
        benchmark::DoNotOptimize(m.PtrDati());
        // Treats memory as read after each conversion, so the stores into m count as observable
        // and cannot be dropped.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * src.size()));
}

void BM_PixelsToMatrice2D_U16(benchmark::State& s) { Run(s, Rec(16, 16, 0)); }
// 16 bits allocated, 12 stored, pixel representation 1 (signed).
void BM_PixelsToMatrice2D_S12in16(benchmark::State& s) { Run(s, Rec(16, 12, 1)); }
void BM_PixelsToMatrice2D_RGB8Planar(benchmark::State& s) { Run(s, Rec(8, 8, 0, "RGB", 3)); }

void Memcpy(benchmark::State& state, size_t n) {
    const auto src = Bytes(n);
    std::vector<uint8_t> dst(n);
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), n);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
}
// Byte counts match the converted frames: two bytes per pixel for the two 16-bit cases, three
// one-byte planes for RGB.
void BM_Memcpy_512x512x2(benchmark::State& s) { Memcpy(s, size_t(kSide) * kSide * 2); }
void BM_Memcpy_512x512x3(benchmark::State& s) { Memcpy(s, size_t(kSide) * kSide * 3); }

BENCHMARK(BM_PixelsToMatrice2D_U16)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PixelsToMatrice2D_S12in16)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Memcpy_512x512x2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PixelsToMatrice2D_RGB8Planar)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Memcpy_512x512x3)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    bench::RatioReporter rep(benchmark::ConsoleReporter::OO_Tabular);
    benchmark::RunSpecifiedBenchmarks(&rep);
    // Each ratio divides a conversion by the memcpy of the same byte count.
    rep.PrintRatio("BM_PixelsToMatrice2D_U16", "BM_Memcpy_512x512x2");
    rep.PrintRatio("BM_PixelsToMatrice2D_S12in16", "BM_Memcpy_512x512x2");
    rep.PrintRatio("BM_PixelsToMatrice2D_RGB8Planar", "BM_Memcpy_512x512x3");
    benchmark::Shutdown();
    return 0;
}
