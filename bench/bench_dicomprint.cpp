// The cost of one more film page printed to a DICOM printer over loopback: a
// 14 x 17-inch greyscale page (2845 x 3454 at 8 px/mm) sent as a film box on
// its own association (film session, film box, image box, print action,
// release), by our print job model and, in the same run, by DCMTK's print
// service user in this process with the same data set ready in memory (its
// marginal cost per page: no process start, no file read). Both print to the
// same print SCP, the DCMTK-based one of the tests, which receives every data
// set and saves none (--discard), so neither side measures a disk. Our side
// also turns the page's pixel map into grey bytes for every page; DCMTK gets
// them made. Repetitions are interleaved at random and the medians compared.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dctk.h>
#include <dcmtk/oflog/oflog.h>
#include <dcmtk/dcmpstat/dvpspr.h>

#include "bench/bench_util.h"
#include "display/mappa.h"
#include "print/dicomprint/DicomPrints.h"
#include "print/net/DicomSCU.h"
#include "testsupport/korva_net_test.h"

namespace {

namespace fs = std::filesystem;

constexpr int kWidth = 2845, kHeight = 3454;  // 14 x 17 inches at 8 pixels per millimetre
constexpr char kAETitle[] = "PRINTSCP";

struct Setup {
    uint16_t port = 0;
    korva::TPrintSession session;  // one film of one box holding the page
    DcmDataset imageBox;           // the same page as DCMTK's image box data set
};
Setup& S() {
    static Setup s;
    return s;
}

void BM_Korva_FilmPage(benchmark::State& state) {
    using namespace korva;
    for (auto _ : state) {
        TAssociateSCU scu;
        scu.SetAETitle("KORVABENCH");
        scu.PushPrint();
        if (!scu.Connect("127.0.0.1", S().port, kAETitle, 5000)) {
            state.SkipWithError("association refused");
            break;
        }
        S().session.Print(scu);
        scu.ReleaseConnection();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kWidth * kHeight);
}

// One page through DCMTK's print service user; false on any failure.
bool DcmtkFilmPage() {
    DVPSPrintMessageHandler h;
    if (h.negotiateAssociation(nullptr, "DCMTKBENCH", kAETitle, "127.0.0.1", S().port, 65536, OFFalse, OFFalse,
                               OFFalse)
            .bad())
        return false;
    Uint16 status = 0;
    DcmDataset* out = nullptr;
    DcmDataset session;
    session.putAndInsertString(DCM_NumberOfCopies, "1");
    session.putAndInsertString(DCM_PrintPriority, "MED");
    OFString sessionUid;
    bool ok = h.createRQ(UID_BasicFilmSessionSOPClass, sessionUid, &session, status, out).good() && status == 0;
    delete out;
    out = nullptr;
    DcmDataset film;
    DcmItem* ref = nullptr;
    film.findOrCreateSequenceItem(DCM_ReferencedFilmSessionSequence, ref);
    ref->putAndInsertString(DCM_ReferencedSOPClassUID, UID_BasicFilmSessionSOPClass);
    ref->putAndInsertString(DCM_ReferencedSOPInstanceUID, sessionUid.c_str());
    film.putAndInsertString(DCM_ImageDisplayFormat, "STANDARD\\1,1");
    film.putAndInsertString(DCM_FilmOrientation, "PORTRAIT");
    film.putAndInsertString(DCM_FilmSizeID, "14INX17IN");
    film.putAndInsertString(DCM_MagnificationType, "CUBIC");
    OFString filmUid;
    OFString boxUid;
    if (ok) ok = h.createRQ(UID_BasicFilmBoxSOPClass, filmUid, &film, status, out).good() && status == 0 && out;
    DcmItem* box = nullptr;
    if (ok) ok = out->findAndGetSequenceItem(DCM_ReferencedImageBoxSequence, box, 0).good();
    if (ok) ok = box->findAndGetOFString(DCM_ReferencedSOPInstanceUID, boxUid).good();
    delete out;
    out = nullptr;
    if (ok)
        ok = h.setRQ(UID_BasicGrayscaleImageBoxSOPClass, boxUid.c_str(), &S().imageBox, status, out).good() &&
             status == 0;
    delete out;
    out = nullptr;
    if (ok) ok = h.actionRQ(UID_BasicFilmBoxSOPClass, filmUid.c_str(), 1, nullptr, status, out).good() && status == 0;
    delete out;
    if (ok) return h.releaseAssociation().good();
    h.abortAssociation();
    return false;
}

void BM_Dcmtk_FilmPage(benchmark::State& state) {
    for (auto _ : state) {
        if (!DcmtkFilmPage()) {
            state.SkipWithError("DCMTK print failed");
            break;
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kWidth * kHeight);
}

BENCHMARK(BM_Korva_FilmPage)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Dcmtk_FilmPage)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    korva::bench::InitializeWithDefaults(argc, argv,
                                         {"--benchmark_repetitions=9", "--benchmark_enable_random_interleaving=true",
                                          "--benchmark_min_time=0.5", "--benchmark_report_aggregates_only=true"});
    std::string tmpl = (fs::temp_directory_path() / "bench-dicomprint-XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) return 1;
    const fs::path dir = tmpl;
    // The page: a grey pattern, as the composer renders it (g * $010101).
    korva::TPrintSession& session = S().session;
    session.SetCountFilms(1);
    korva::TPrintFilm& f = session.Film(0);
    f.sizeID = "14INX17IN";
    f.Magnification = korva::MAGNIFY_CUBIC;
    korva::TMappa& page = f.Box(0).Bitmap();
    page.SetDims(kWidth, kHeight);
    std::unique_ptr<uint8_t[]> grey(new uint8_t[size_t(kWidth) * kHeight]);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const uint32_t g = uint32_t((x + 3 * y) & 0xFF);
            page.PtrDati()[size_t(y) * kWidth + x] = 0xFF000000u | g * 0x010101u;
            grey[size_t(y) * kWidth + x] = uint8_t(g);
        }
    // DCMTK's image box: the same attributes and pixels.
    {
        DcmItem* item = nullptr;
        S().imageBox.putAndInsertUint16(DCM_ImageBoxPosition, 1);
        S().imageBox.findOrCreateSequenceItem(DCM_BasicGrayscaleImageSequence, item);
        item->putAndInsertUint16(DCM_SamplesPerPixel, 1);
        item->putAndInsertString(DCM_PhotometricInterpretation, "MONOCHROME2");
        item->putAndInsertUint16(DCM_Rows, kHeight);
        item->putAndInsertUint16(DCM_Columns, kWidth);
        item->putAndInsertUint16(DCM_BitsAllocated, 8);
        item->putAndInsertUint16(DCM_BitsStored, 8);
        item->putAndInsertUint16(DCM_HighBit, 7);
        item->putAndInsertUint16(DCM_PixelRepresentation, 0);
        item->putAndInsertUint8Array(DCM_PixelData, grey.get(), Uint32(size_t(kWidth) * kHeight));
    }
    S().port = korva::test::FreePort();
    OFLog::configure(OFLogger::WARN_LOG_LEVEL);
    korva::test::BackgroundProcess scp({KORVA_TEST_PRINTSCP, "--port", std::to_string(S().port), "--out",
                                        dir.string(), "--discard"});
    if (!scp.Started() || !korva::test::WaitListening(S().port)) return 1;

    korva::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatio("BM_Korva_FilmPage/real_time", "BM_Dcmtk_FilmPage/real_time",
                        "our film page / DCMTK's print SCU, per page (target <= 1)");
    scp.Stop();
    fs::remove_all(dir);
    benchmark::Shutdown();
    return 0;
}
