// libxkorvau.so's exports beside the same DCMTK calls made directly, on a 512x512
// 16-bit CT and a 2048x2048 16-bit radiograph: JPEG lossless and baseline encoding
// and decoding. The last lines give the library's per-call overhead.
#include <benchmark/benchmark.h>

#include <dlfcn.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcmetinf.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmdata/dcxfer.h>
#include <dcmtk/dcmjpeg/djdecode.h>
#include <dcmtk/dcmjpeg/djencode.h>
#include <dcmtk/dcmjpeg/djrplol.h>
#include <dcmtk/dcmjpeg/djrploss.h>

#include "transcoder/xkorvau.h"

namespace {

namespace fs = std::filesystem;

// The state that main and the benchmarks share. main fills the directory and both entry points
// from the loaded library before any benchmark runs, and Call invokes them without checking.
struct Setup {
    fs::path dir;
    korva_encode_jpeg_fn encode = nullptr;
    korva_decode_jpeg_fn decode = nullptr;
};

// One instance, created on the first call.
Setup& S()
{
    static Setup s;
    return s;
}

// A body-like image: an ellipse of soft tissue with denser structures and noise,
// over air; values fill `bits` bits.
void WriteImage(const fs::path& path, Uint16 size, Uint16 bitsStored, bool isSigned, const char* sopClass)
{
    DcmFileFormat file;
    DcmDataset* ds = file.getDataset();
    ds->putAndInsertString(DCM_SOPClassUID, sopClass);
    ds->putAndInsertString(DCM_SOPInstanceUID, "1.2.826.0.1.3680043.10.1234.9.1");
    ds->putAndInsertString(DCM_Modality, isSigned ? "CT" : "DX");
    ds->putAndInsertUint16(DCM_Rows, size);
    ds->putAndInsertUint16(DCM_Columns, size);
    ds->putAndInsertUint16(DCM_SamplesPerPixel, 1);
    ds->putAndInsertString(DCM_PhotometricInterpretation, "MONOCHROME2");
    ds->putAndInsertUint16(DCM_BitsAllocated, 16);
    ds->putAndInsertUint16(DCM_BitsStored, bitsStored);
    ds->putAndInsertUint16(DCM_HighBit, Uint16(bitsStored - 1));
    ds->putAndInsertUint16(DCM_PixelRepresentation, isSigned ? 1 : 0);
    // Example: 16 bits stored gives top = 65535 and 14 bits gives 16383, so each image spans its
    // own range.
    std::vector<Uint16> px(std::size_t(size) * size);
    const double top = std::ldexp(1.0, bitsStored) - 1;
    std::uint32_t noise = 2463534242u;
    for (std::size_t y = 0; y < size; ++y) {
        for (std::size_t x = 0; x < size; ++x) {
            // Columns map to u in [-1.1, 1.1) and rows to v in [-1.3, 1.3), so u*u + v*v < 1 is an
            // ellipse that is taller than it is wide in pixels.
            const double u = (double(x) / size - 0.5) * 2.2, v = (double(y) / size - 0.5) * 2.6;
            double value = 0.02;
            if (u * u + v * v < 1.0) {
                value = 0.30 + 0.05 * std::sin(u * 9.0) * std::cos(v * 7.0);
                // Two small discs inside the ellipse replace the textured value with the fixed
                // levels 0.55 and 0.8.
                if ((u - 0.3) * (u - 0.3) + v * v < 0.04) value = 0.55;
                if ((u + 0.35) * (u + 0.35) + (v - 0.2) * (v - 0.2) < 0.02) value = 0.8;
            }
            // A xorshift step with shifts 13, 17 and 5. The seed is nonzero, so the state never
            // sticks at zero. The step adds at most 0.00999 of the range.
            noise ^= noise << 13;
            noise ^= noise >> 17;
            noise ^= noise << 5;
            value += double(noise % 1000) / 1000.0 * 0.01;
            // Clamped to [0, top]. Example with 16 bits: a value of 0.30 gives 19660.5, truncated
            // to 19660.
            const double stored = std::fmin(std::fmax(value * top, 0.0), top);
            std::int32_t sample = std::int32_t(stored);
            // Example: top / 8 is 8191 for 16 bits, so air at about 1310 becomes -6881. The mask
            // keeps its two's-complement low 16 bits.
            if (isSigned) sample -= std::int32_t(top / 8); // air below zero, as Hounsfield units are
            px[y * size + x] = Uint16(sample & 0xFFFF);
        }
    }
    ds->putAndInsertUint16Array(DCM_PixelData, px.data(), px.size());
    // Any failure ends the program, because every timed call reads these files.
    if (file.saveFile(path.c_str(), EXS_LittleEndianExplicit).bad()) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        std::exit(1);
    }
}

// The DCMTK calls that encode_jpeg makes, without the library around them.
int DirectEncode(const char* in, const char* out, E_TransferSyntax xfer, bool lossless, int quality)
{
    // Registration and cleanup happen inside each call, so each timed direct call pays the same
    // setup and teardown as a complete call. The two cleanups balance the two registrations.
    DJDecoderRegistration::registerCodecs(EDC_photometricInterpretation, EUC_never, EPC_default);
    DJEncoderRegistration::registerCodecs(ECC_lossyYCbCr, EUC_never, OFTrue, 0, 0, 0, OFTrue, ESS_444, OFFalse,
                                          OFFalse, 0, 0, 0.0, 0.0, 0, 0, 0, 0, OFTrue, OFFalse, OFFalse, OFFalse,
                                          OFTrue);
    // Result codes: -2 load failed, -3 an encapsulated input could not be decompressed, -4 the
    // target syntax cannot be written, -5 save failed, 0 done.
    int r = -2;
    DcmFileFormat file;
    // Values longer than 4096 bytes are left in the file at load time.
    if (file.loadFile(in, EXS_Unknown, EGL_noChange, 4096, ERM_autoDetect).good()) {
        DcmDataset* ds = file.getDataset();
        r = -3;
        // A compressed input is first decompressed to explicit little endian. Uncompressed input
        // skips that step.
        if (!DcmXfer(ds->getOriginalXfer()).isEncapsulated() ||
            ds->chooseRepresentation(EXS_LittleEndianExplicit, nullptr).good()) {
            // Lossless uses prediction selection 6 with point transform 0. Baseline uses the given
            // quality.
            const DJ_RPLossless pl(6, 0);
            const DJ_RPLossy py(quality);
            // This result is not checked; canWriteXfer below decides whether the conversion took.
            ds->chooseRepresentation(xfer, lossless ? static_cast<const DcmRepresentationParameter*>(&pl) : &py);
            r = -4;
            if (ds->canWriteXfer(xfer)) {
                // remove hands the element back to the caller, so it is deleted here. Nothing
                // happens if the element is absent.
                delete file.getMetaInfo()->remove(DCM_MediaStorageSOPClassUID);
                delete file.getMetaInfo()->remove(DCM_MediaStorageSOPInstanceUID);
                // Reads the values that the 4096-byte load left in the input file before the
                // output is written.
                file.loadAllDataIntoMemory();
                r = file.saveFile(out, xfer, EET_UndefinedLength, EGL_recalcGL, EPD_noChange, 0, 0, EWM_fileformat)
                            .good()
                        ? 0
                        : -5;
            }
        }
    }
    DJEncoderRegistration::cleanup();
    DJDecoderRegistration::cleanup();
    return r;
}

// The DCMTK calls that decode_jpeg makes.
int DirectDecode(const char* in, const char* out)
{
    // Unlike the encoder, this registration uses EUC_default.
    DJDecoderRegistration::registerCodecs(EDC_photometricInterpretation, EUC_default, EPC_default);
    int r = -2;
    DcmFileFormat file;
    if (file.loadFile(in, EXS_Unknown, EGL_noChange, 4096, ERM_autoDetect).good()) {
        DcmDataset* ds = file.getDataset();
        r = -3;
        // Works for both compressed and uncompressed input, since explicit little endian is always
        // the target.
        if (ds->chooseRepresentation(EXS_LittleEndianExplicit, nullptr).good()) {
            r = -4;
            if (ds->canWriteXfer(EXS_LittleEndianExplicit)) {
                file.loadAllDataIntoMemory();
                r = file.saveFile(out, EXS_LittleEndianExplicit, EET_UndefinedLength, EGL_recalcGL,
                                  EPD_withoutPadding, 0, 0, EWM_fileformat)
                            .good()
                        ? 0
                        : -5;
            }
        }
    }
    DJDecoderRegistration::cleanup();
    return r;
}

enum Op { kLossless, kBaseline, kDecode };
const char* const kImages[] = {"ct512", "dx2048"};

// The decode runs read the "-jpeg.dcm" file that main makes; both encodes read the plain file.
// Example: In(1, kDecode) is dir/dx2048-jpeg.dcm.
std::string In(int image, Op op)
{
    return (S().dir / (std::string(kImages[image]) + (op == kDecode ? "-jpeg.dcm" : ".dcm"))).string();
}
// Each side writes its own output file, so the two calls in an iteration never write the same
// file.
std::string Out(int image, bool viaLibrary)
{
    return (S().dir / (std::string(kImages[image]) + (viaLibrary ? "-lib-out.dcm" : "-direct-out.dcm"))).string();
}

int Call(int image, Op op, bool viaLibrary)
{
    const std::string in = In(image, op), out = Out(image, viaLibrary);
    // Both sides return 0 on success. The direct side uses Process 14 SV1 for lossless and Process
    // 1 for baseline, at quality 90.
    if (viaLibrary)
        return op == kDecode ? S().decode(in.c_str(), out.c_str(), 2, 1)
                             : S().encode(in.c_str(), out.c_str(), op == kLossless ? 1 : 3, 90, 1);
    return op == kDecode ? DirectDecode(in.c_str(), out.c_str())
                         : DirectEncode(in.c_str(), out.c_str(), op == kLossless ? EXS_JPEGProcess14SV1 : EXS_JPEGProcess1,
                                        op == kLossless, 90);
}

// Each iteration makes the library call and the direct one, in alternating order, so
// that both meet the same machine load; the counters hold each side's mean time per
// call and their ratio.
void BM_Transcode(benchmark::State& state)
{
    using Clock = std::chrono::steady_clock;
    // range(0) indexes kImages and range(1) is an Op, as ArgsProduct below registers them.
    const int image = int(state.range(0));
    const Op op = Op(state.range(1));
    double libSeconds = 0, directSeconds = 0;
    bool libFirst = false;
    for (auto _ : state) {
        // Flips every iteration: iteration 1 runs the library first, iteration 2 the direct calls
        // first, and so on.
        libFirst = !libFirst;
        for (bool viaLibrary : {libFirst, !libFirst}) {
            const auto t0 = Clock::now();
            // Any nonzero result stops this benchmark. Its counters are then not set.
            if (Call(image, op, viaLibrary) != 0) {
                state.SkipWithError("transcoding failed");
                return;
            }
            // Steady-clock wall time per call. The library reports each iteration's time as the
            // sum of both calls.
            const double dt = std::chrono::duration<double>(Clock::now() - t0).count();
            (viaLibrary ? libSeconds : directSeconds) += dt;
        }
    }
    // Mean milliseconds per call. Example: 1.2 s of library time over 100 iterations gives 12 ms.
    // A ratio above 1 means the library is slower.
    const double n = double(state.iterations());
    state.counters["xkorvau_ms"] = libSeconds * 1e3 / n;
    state.counters["dcmtk_ms"] = directSeconds * 1e3 / n;
    state.counters["ratio"] = directSeconds > 0 ? libSeconds / directSeconds : 0;
    static const char* const ops[] = {"lossless", "baseline", "decode"};
    // For example "dx2048 baseline". The reporter below uses this label as its key.
    state.SetLabel(std::string(kImages[image]) + " " + ops[op]);
}

// Keeps each pair's mean times over the repetitions for the summary at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    struct Pair {
        double lib = 0, direct = 0, ratio = 0;
    };
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            // Only the "mean" aggregate rows are kept. Repetitions with aggregates only mean the
            // per-repetition rows do not reach here.
            if (r.run_type != Run::RT_Aggregate || r.aggregate_name != "mean") continue;
            Pair& p = means[r.report_label];
            p.lib = r.counters.at("xkorvau_ms");
            p.direct = r.counters.at("dcmtk_ms");
            // Recomputed from the two mean times, not averaged from per-repetition ratios.
            p.ratio = p.direct > 0 ? p.lib / p.direct : 0;
        }
    }
    std::map<std::string, Pair> means;
};

} // namespace

// Six runs: two images times three operations. Each runs for at least 3 s and is repeated 5 times.
BENCHMARK(BM_Transcode)
    ->ArgsProduct({{0, 1}, {kLossless, kBaseline, kDecode}})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(3.0)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    // RTLD_NOW resolves every symbol at load time, so an unresolved one fails here rather than
    // during a timed call.
    void* lib = dlopen(KORVA_XKORVAU_PATH, RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) {
        std::fprintf(stderr, "%s\n", dlerror());
        return 1;
    }
    S().encode = reinterpret_cast<korva_encode_jpeg_fn>(dlsym(lib, "encode_jpeg"));
    S().decode = reinterpret_cast<korva_decode_jpeg_fn>(dlsym(lib, "decode_jpeg"));
    // mkdtemp replaces the XXXXXX in place, which is why the template is a writable string.
    std::string tmpl = (fs::temp_directory_path() / "bench-xkorvau-XXXXXX").string();
    if (S().encode == nullptr || S().decode == nullptr || mkdtemp(tmpl.data()) == nullptr) return 1;
    S().dir = tmpl;

    // A 512 x 512 signed CT with 16 bits stored, and a 2048 x 2048 unsigned radiograph with 14
    // bits stored. In with kLossless yields the plain input path.
    WriteImage(In(0, kLossless), 512, 16, true, UID_CTImageStorage);
    WriteImage(In(1, kLossless), 2048, 14, false, UID_DigitalXRayImageStorageForPresentation);
    // Makes the JPEG lossless inputs for the decode runs through the direct path before any
    // timing. The program stops if either fails.
    for (int image : {0, 1})
        if (DirectEncode(In(image, kLossless).c_str(), In(image, kDecode).c_str(), EXS_JPEGProcess14SV1, true, 90) != 0)
            return 1;

    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nper-call overhead of libxkorvau.so against the same DCMTK calls (mean of repetitions):\n");
    // Labels come out in std::map order. Overhead is (ratio - 1) * 100: a ratio of 1.034 prints
    // +3.4 %.
    for (const auto& [label, p] : reporter.means)
        std::printf("  %-20s xkorvau %9.3f ms  dcmtk %9.3f ms  ratio %.3f  overhead %+.1f %%\n", label.c_str(), p.lib,
                    p.direct, p.ratio, (p.ratio - 1) * 100);
    std::error_code ec;
    // The error-code form does not throw if the removal fails.
    fs::remove_all(S().dir, ec);
    benchmark::Shutdown();
    return 0;
}
