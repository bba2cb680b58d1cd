// Sending a 14x17-inch colour film page (2845 x 3454 RGB, planar, 8 px/mm) over
// loopback: our service user (pixel map to planar bytes, data set encoding
// around the pixels as an image box goes out, association, C-STORE, release)
// beside DCMTK's storescu sending a file of the same data set to the same
// storescp in the same run (process start and file read are part of its
// cost). storescp receives into nothing (--ignore), so neither side measures
// a disk.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dctk.h>

#include "bench/bench_util.h"
#include "display/mappa.h"
#include "print/net/DicomSCU.h"
#include "testsupport/korva_net_test.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr int kWidth = 2845, kHeight = 3454;  // 14 x 17 inches at 8 pixels per millimetre
constexpr char kSecondaryCapture[] = "1.2.840.10008.5.1.4.1.1.7";
constexpr char kInstance[] = "1.2.826.0.1.3680043.10.1234.77.1";

struct Setup {
    uint16_t port = 0;
    fs::path dir, file;
    korva::TMappa page{korva::TMappaBuild::Print};
};
Setup& S() {
    static Setup s;
    return s;
}

pid_t Spawn(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    return pid;
}

// The image as an RGB secondary capture with planar data, pixel data aside.
void Describe(korva::TDataset& ds) {
    using namespace korva;
    ds.UpdateValueAsString(0x00080016, kSecondaryCapture, VR_UI);
    ds.UpdateValueAsString(0x00080018, kInstance, VR_UI);
    ds.UpdateValueAsString(0x00080060, "OT", VR_CS);
    ds.UpdateValueAsInteger(0x00280002, 3, VR_US);
    ds.UpdateValueAsString(0x00280004, "RGB", VR_CS);
    ds.UpdateValueAsInteger(0x00280006, 1, VR_US);
    ds.UpdateValueAsInteger(0x00280010, kHeight, VR_US);
    ds.UpdateValueAsInteger(0x00280011, kWidth, VR_US);
    ds.UpdateValueAsInteger(0x00280100, 8, VR_US);
    ds.UpdateValueAsInteger(0x00280101, 8, VR_US);
    ds.UpdateValueAsInteger(0x00280102, 7, VR_US);
    ds.UpdateValueAsInteger(0x00280103, 0, VR_US);
}

constexpr size_t kBytes = size_t(kWidth) * kHeight * 3;

std::unique_ptr<uint8_t[]> Planar() {
    std::unique_ptr<uint8_t[]> px(new uint8_t[kBytes]);
    S().page.WriteToMemoryRGBPlanar(px.get());
    return px;
}

void BM_Korva_SendFilmPage(benchmark::State& state) {
    using namespace korva;
    for (auto _ : state) {
        TDataset ds;
        Describe(ds);
        const auto px = Planar();
        TAssociateSCU scu;
        scu.SetAETitle("KORVABENCH");
        scu.PushClass(kSecondaryCapture);
        if (!scu.Connect("127.0.0.1", S().port, "STORESCP", 5000)) {
            state.SkipWithError("association refused");
            break;
        }
        TPresentationContext* pc = scu.AssociatePDU().FindPresentationContextWithSyntaxStandard(kSecondaryCapture);
        TMemoryStream head;
        TSpanChainStream data;
        if (!EncodeAroundPixels(ds, false, scu.AcceptedSyntax(kSecondaryCapture), px.get(), kBytes, head, data)) {
            state.SkipWithError("not encodable");
            break;
        }
        if (scu.C_Store(pc, kInstance, data, "", 0, TPriority::pryMedium, nullptr) != 0) {
            state.SkipWithError("store failed");
            break;
        }
        scu.ReleaseConnection();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kWidth * kHeight * 3);
}
BENCHMARK(BM_Korva_SendFilmPage)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

void BM_Storescu_SendFile(benchmark::State& state) {
    const std::vector<std::string> args = {"storescu", "-aet", "DCMTKBENCH", "-aec", "STORESCP", "-xe",
                                           "127.0.0.1", std::to_string(S().port), S().file.string()};
    for (auto _ : state) {
        const pid_t pid = Spawn(args);
        int status = 0;
        if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("storescu failed");
            break;
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kWidth * kHeight * 3);
}
BENCHMARK(BM_Storescu_SendFile)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    std::string tmpl = (fs::temp_directory_path() / "bench-dicomprint-XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) return 1;
    S().dir = tmpl;
    S().page.SetDims(kWidth, kHeight);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            S().page.PtrDati()[size_t(y) * kWidth + x] =
                0xFF000000u | uint32_t(x & 0xFF) << 16 | uint32_t(y & 0xFF) << 8 | uint32_t((x ^ y) & 0xFF);
    // The same data set as a file for storescu, written by DCMTK.
    {
        const auto px = Planar();
        DcmFileFormat ff;
        DcmDataset* ds = ff.getDataset();
        ds->putAndInsertString(DCM_SOPClassUID, kSecondaryCapture);
        ds->putAndInsertString(DCM_SOPInstanceUID, kInstance);
        ds->putAndInsertString(DCM_Modality, "OT");
        ds->putAndInsertUint16(DCM_SamplesPerPixel, 3);
        ds->putAndInsertString(DCM_PhotometricInterpretation, "RGB");
        ds->putAndInsertUint16(DCM_PlanarConfiguration, 1);
        ds->putAndInsertUint16(DCM_Rows, kHeight);
        ds->putAndInsertUint16(DCM_Columns, kWidth);
        ds->putAndInsertUint16(DCM_BitsAllocated, 8);
        ds->putAndInsertUint16(DCM_BitsStored, 8);
        ds->putAndInsertUint16(DCM_HighBit, 7);
        ds->putAndInsertUint16(DCM_PixelRepresentation, 0);
        ds->putAndInsertUint8Array(DCM_PixelData, px.get(), Uint32(kBytes));
        S().file = S().dir / "page.dcm";
        if (ff.saveFile(S().file.c_str(), EXS_LittleEndianExplicit).bad()) return 1;
    }
    S().port = korva::test::FreePort();
    korva::test::BackgroundProcess scp({"storescp", "--ignore", "-aet", "STORESCP", std::to_string(S().port)});
    if (!scp.Started() || !korva::test::WaitListening(S().port)) return 1;

    korva::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatio("BM_Korva_SendFilmPage/min_time:3.000/real_time", "BM_Storescu_SendFile/min_time:3.000/real_time",
                        "our film page / storescu");

    scp.Stop();
    fs::remove_all(S().dir);
    return 0;
}
