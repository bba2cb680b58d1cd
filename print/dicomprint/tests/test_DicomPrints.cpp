// The print job model: display formats, the re-layout of a session, the job
// folder with its bounds, and one job against the DCMTK-based test SCP that
// answers a two-box film with one box.
#include <gtest/gtest.h>

#include "dicom/FileDicom.h"
#include "platform/error.h"
#include "print/dicomprint/DicomPrints.h"
#include "print/dicomprint/tests/print_test_support.h"
#include "print/net/DicomSCU.h"

using namespace korva;
using namespace korva::test;

namespace {

// Every pixel becomes opaque grey g: multiplying by 0x010101 copies g into all three colour bytes,
// so g = 10 gives 0xFF0A0A0A.
void Fill(TPrintBox& box, int w, int h, uint8_t g) {
    box.Bitmap().SetDims(w, h);
    box.Bitmap().Fill(0xFF000000u | g * 0x010101u);
}

// A print association to the peer on 127.0.0.1:port.
void ConnectPrint(TAssociateSCU& scu, uint16_t port) {
    scu.SetAETitle("KORVATEST");
    scu.Timeout = 5000;
    scu.PushPrint();
    // ASSERT_TRUE here leaves only this helper, so each caller checks HasFatalFailure right after
    // the call.
    ASSERT_TRUE(scu.Connect("127.0.0.1", port, "PRINTSCP", 5000));
}

} // namespace

TEST(PrintFilm, DisplayFormatIsColumnsThenRows) {
    TPrintSession s;
    s.SetCountFilms(1);
    EXPECT_EQ(s.Film(0).Format(), "STANDARD\\1,1");
    // SetStandard takes rows then columns, while the format lists columns first: 2 rows by 3
    // columns reads STANDARD\3,2 and holds six boxes.
    s.Film(0).SetStandard(2, 3);
    EXPECT_EQ(s.Film(0).Format(), "STANDARD\\3,2");
    EXPECT_EQ(s.Film(0).CountBoxes(), 6);
}

TEST(PrintSession, SetStandardRefillsInOrder) {
    TPrintSession s;
    s.SetCountFilms(2);
    Fill(s.Film(0).Box(0), 4, 4, 10);
    // Re-layout packs the filled boxes into 2 x 2 films in their order and keeps only as many
    // films as those boxes need: one image spread over two films gives one film.
    s.SetStandard(2, 2);
    ASSERT_EQ(s.CountFilms(), 1);
    EXPECT_EQ(s.Film(0).CountBoxes(), 4);
    EXPECT_FALSE(s.Film(0).Box(0).IsEmpty());
    EXPECT_EQ(s.Film(0).Box(0).Bitmap().PtrDati()[0] & 0xFF, 10u);
    // The first free cell is the one right after the packed image.
    EXPECT_EQ(s.FindFirstBoxEmpty(), &s.Film(0).Box(1));
    s.Film(0).Box(0).Clear();
    // With no image left, re-layout leaves no film at all.
    s.SetStandard(1, 1);
    EXPECT_EQ(s.CountFilms(), 0);
    EXPECT_TRUE(s.IsEmpty());
}

TEST(PrintSession, JobFolderRoundTripAndBounds) {
    ScopedTempDir dir("korva_printjob");
    TPrintSession s;
    s.IsColor = true;
    s.NumCopie = 2;
    s.SessionLabel = "Rossi";
    s.MediumType = "PAPER";
    s.SetCountFilms(1);
    TPrintFilm& f = s.Film(0);
    f.SetStandard(2, 3);
    f.sizeID = "A4";
    f.isVertical = false;
    f.maxDensity = 300;
    Fill(f.Box(4), 5, 3, 77);
    s.Save(dir.path() / "job");

    TPrintSession t;
    t.Load(dir.path() / "job");
    ASSERT_EQ(t.CountFilms(), 1);
    EXPECT_TRUE(t.IsColor);
    EXPECT_EQ(t.NumCopie, 2);
    EXPECT_EQ(t.SessionLabel, "Rossi");
    EXPECT_EQ(t.MediumType, "PAPER");
    EXPECT_EQ(t.Film(0).Rows(), 2);
    EXPECT_EQ(t.Film(0).Cols(), 3);
    EXPECT_EQ(t.Film(0).sizeID, "A4");
    EXPECT_FALSE(t.Film(0).isVertical);
    EXPECT_EQ(t.Film(0).maxDensity, 300);
    // minDensity was never set, and comes back as 0xFFFF.
    EXPECT_EQ(t.Film(0).minDensity, 0xFFFF);
    // Empty boxes stay empty through the folder, while box 4 keeps its 5 x 3 pixels with grey 77
    // in each colour byte.
    EXPECT_TRUE(t.Film(0).Box(0).IsEmpty());
    ASSERT_EQ(t.Film(0).Box(4).Bitmap().Width(), 5);
    EXPECT_EQ(t.Film(0).Box(4).Bitmap().PtrDati()[0] & 0xFFFFFF, 77u * 0x010101u);

    // A film file that asks for a grid beyond the bound, and a truncated session file.
    const std::string film = ReadFile(dir.path() / "job" / "Film_0" / "Film");
    std::string huge = film;
    huge[1] = char(0xFF);
    huge[2] = char(0xFF);
    dir.Write("job/Film_0/Film", huge);
    EXPECT_EQ(ErrorMessage<EKorva>([&] { t.Load(dir.path() / "job"); }), msg::JobFileInvalid);
    // The valid film file goes back before the session is cut, so the second Load can fail only on
    // the shortened Session file.
    dir.Write("job/Film_0/Film", film);
    const std::string session = ReadFile(dir.path() / "job" / "Session");
    dir.Write("job/Session", session.substr(0, session.size() - 3));
    EXPECT_EQ(ErrorMessage<EKorva>([&] { t.Load(dir.path() / "job"); }), msg::JobFileInvalid);
}

TEST(PrintSession, ShortBoxAnswerPrintsThePairedBoxesOnly) {
    TestPrintScp scp("korva_printscp_job", {"--boxes", "1"});
    ASSERT_TRUE(scp.ready);
    TAssociateSCU scu;
    ConnectPrint(scu, scp.port);
    if (HasFatalFailure()) return;
    TPrintSession s;
    s.SetCountFilms(1);
    TPrintFilm& f = s.Film(0);
    // One row by two columns, sent as STANDARD\2,1.
    f.SetStandard(1, 2);
    f.Magnification = 5;  // sends no magnification type
    f.minDensity = 20;
    Fill(f.Box(0), 8, 8, 200);  // box 1 stays empty: the printer's single box is enough
    s.Print(scu);
    scu.ReleaseConnection();
    EXPECT_FALSE(s.InstanceUid.empty());
    EXPECT_FALSE(f.InstanceUID.empty());
    EXPECT_FALSE(f.Box(0).InstanceUID.empty());
    // The printer answered with a single box, so box 1 is never sent and gets no instance UID.
    EXPECT_TRUE(f.Box(1).InstanceUID.empty());
    const auto events = EventLines(scp.dir.path());
    EXPECT_EQ(CountPrefix(events, "N-CREATE film format=STANDARD\\2,1 boxes=1"), 1);
    EXPECT_EQ(CountPrefix(events, "N-SET"), 1);
    EXPECT_EQ(CountPrefix(events, "N-ACTION"), 1);
    for (const auto& e : fs::directory_iterator(scp.dir.path()))
        if (e.path().filename().string().rfind("filmbox_", 0) == 0) {
            TFileDicom film;
            film.Load(e.path(), SYNTAX_UNDEF, LOAD_ALL);
            // Magnification 5 leaves no element at 0x20100060 in the stored film box, while
            // minDensity 20 arrives at 0x20100120.
            EXPECT_EQ(film.Dataset().findElement(0x20100060), nullptr);
            EXPECT_EQ(film.Dataset().GetValueAsIntegersDef(0x20100120, 0, 0), 20);
            EXPECT_EQ(film.Dataset().findElement(0x20100130), nullptr);
            TElement* ref = film.Dataset().findElement(0x20100500);
            ASSERT_NE(ref, nullptr);
            // The first item of the film box's 0x20100500 sequence must name the session by its
            // instance UID.
            EXPECT_EQ(ref->GetDatasetIdx(0)->GetValueAsStringsDef(0x00081155, "", 0), s.InstanceUid);
        }
}

TEST(PrintSession, EmptyCellsOfAGridReachARealPrintScp) {
    // dcmprscp refuses an image box of 0 x 0 ("illegal rows value: 0").
    DcmPrScp scp;
    ASSERT_TRUE(scp.ready) << "dcmprscp did not start";
    TAssociateSCU scu;
    ConnectPrint(scu, scp.port);
    if (HasFatalFailure()) return;
    TPrintSession s;
    s.SetCountFilms(1);
    TPrintFilm& f = s.Film(0);
    f.sizeID = "A4";
    f.SetStandard(2, 2);
    Fill(f.Box(0), 64, 48, 200);
    Fill(f.Box(3), 32, 40, 90);  // boxes 1 and 2 stay empty
    EXPECT_NO_THROW(s.Print(scu)) << ReadFile(scp.dir.path() / "dcmprscp.log");
    // gtest evaluates the streamed message only on failure, so front() is reached only when the
    // list has an entry.
    EXPECT_TRUE(s.Warnings().empty()) << s.Warnings().front();
    scu.ReleaseConnection();
}

TEST(PrintBox, AGreyPixelsLuminanceIsItsLevel) {
    // Grey image boxes take a grey pixel's level as its luminance without weighting.
    TMappa m{TMappaBuild::Print};
    m.SetDims(256, 1);
    // Pixel g holds grey level g in all three colour bytes, for g from 0 to 255.
    for (uint32_t g = 0; g < 256; ++g) m.PtrDati()[g] = 0xFF000000u | g * 0x010101u;
    std::vector<uint8_t> lum(256);
    m.WriteToMemoryLuminance(lum.data());
    for (uint32_t g = 0; g < 256; ++g) EXPECT_EQ(lum[g], g);
}
