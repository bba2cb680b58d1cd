// Image channels: frames on demand, thumbnails beside dcm2pnm, descriptors
// released between reads, and the series and study lists.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <set>

#include "display/render/RenderFrame.h"
#include "print/core/ChImage.h"
#include "print_fixture.h"
#include "testsupport/open_files.h"

using namespace korva;
using namespace korva::test;

[[maybe_unused]] const auto* const kEnv =
    ::testing::AddGlobalTestEnvironment(new test::QtEnvironment<QGuiApplication>);

namespace {

class ChImageTest : public ::testing::Test {
protected:
    ScopedTempDir dir{"korva_print_chimage"};
    fs::path Make(const TPrintImage& im, const std::string& name) { return MakePrintImage(dir.path(), name, im); }
};

// A smooth 64 x 64 picture (a diagonal ramp with a bright disc).
TPrintImage Smooth(const std::string& spacing) {
    TPrintImage im;
    im.cols = im.rows = 64;
    im.spacing = spacing;
    im.window = "1400\\700";
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            const double r = std::hypot(x - 32, y - 28);
            im.values.push_back(static_cast<int32_t>(10 * (x + y) + (r < 14 ? 600 - 30 * r : 0)));
        }
    return im;
}

} // namespace

TEST_F(ChImageTest, FramesOnDemandAndTheirEdges) {
    TPrintImage im;
    im.values = std::vector<int32_t>(64, 7);
    const fs::path p = Make(im, "single");
    if (p.empty()) GTEST_SKIP() << "dump2dcm not available";
    TChImage ch;
    ch.SetPathFile(p);
    ch.Open();
    EXPECT_EQ(ch.PatientInfo.ID, "PID7");
    EXPECT_EQ(ch.InstanceInfo.ClassUID, "1.2.840.10008.5.1.4.1.1.7");
    TMatrice2D md, ov;
    ch.LoadFrame(md, ov, 0);  // no Number of Frames: one frame
    EXPECT_EQ(md.SizeX(), 8);
    EXPECT_TRUE(ov.IsEmpty());  // no overlay planes
    ch.LoadFrame(md, ov, 1);
    EXPECT_TRUE(md.IsEmpty());
    ch.LoadFrame(md, ov, -1);
    EXPECT_TRUE(md.IsEmpty());
    // The path is fixed while the image is open; a closed channel reopens by it.
    ch.SetPathFile("/elsewhere.dcm");
    EXPECT_EQ(ch.PathFile(), p);
    ch.Close();
    ch.GetMatrice(md, 0);
    EXPECT_EQ(md.SizeX(), 8);
    EXPECT_TRUE(ch.IsOpen());
    EXPECT_EQ(ch.GetDataset()->GetValueAsStringsDef(0x00100020, "", 0), "PID7");
}

TEST_F(ChImageTest, ThousandsOfPanelsHoldNoDescriptors) {
    TPrintImage im;
    const fs::path p = Make(im, "fd");
    if (p.empty()) GTEST_SKIP() << "dump2dcm not available";
    const int before = OpenDescriptors();
    std::vector<std::unique_ptr<TChImage>> channels;
    TMatrice2D md, ov;
    for (int i = 0; i < 2000; ++i) {
        auto ch = std::make_unique<TChImage>();
        ch->SetPathFile(p);
        ch->Open();
        ch->LoadFrame(md, ov, 0);
        channels.push_back(std::move(ch));
    }
    EXPECT_LE(OpenDescriptors(), before + 2);
}

TEST_F(ChImageTest, OpenFailuresLeaveTheChannelClosed) {
    TChImage ch;
    ch.SetPathFile(dir.path() / "missing.dcm");
    EXPECT_EQ(ErrorMessage([&] { ch.Open(); }), MsgFileNotExist);
    EXPECT_FALSE(ch.IsOpen());
    EXPECT_TRUE(ch.PathFile().empty());
    const fs::path junk = dir.path() / "junk.dcm";
    std::ofstream(junk) << "not a dicom file at all, only some text";
    ch.SetPathFile(junk);
    EXPECT_THROW(ch.Open(), std::exception);
    EXPECT_FALSE(ch.IsOpen());
    EXPECT_TRUE(ch.PathFile().empty());
}

TEST_F(ChImageTest, ThumbnailsStayWithinThreeGreyLevelsOfDcm2pnm) {
    for (const std::string spacing : {"1\\1", "0.5\\1.0"}) {
        const TPrintImage im = Smooth(spacing);
        const fs::path p = Make(im, spacing == "1\\1" ? "thumb" : "thumb_aspect");
        if (p.empty()) GTEST_SKIP() << "dump2dcm not available";
        const fs::path pgm = dir.path() / "dcmtk.pgm";
        // DCMTK scales the width to 32 and the height by the pixel aspect.
        if (RunExitCode({"dcm2pnm", "+Wi", "1", "+Sxv", "32", "+i", "1", p.string(), pgm.string()}) != 0)
            GTEST_SKIP() << "dcm2pnm not available";
        QImage ref(QString::fromStdString(pgm.string()));
        ASSERT_FALSE(ref.isNull());
        TChImage ch;
        ch.SetPathFile(p);
        ch.Open();
        TMemoryStream bmp;
        ASSERT_TRUE(ch.GetPreview(ref.width(), ref.height(), 0, bmp));
        QImage ours;
        ASSERT_TRUE(ours.loadFromData(bmp.Memory(), static_cast<int>(bmp.Size()), "BMP"));
        ASSERT_EQ(ours.size(), ref.size()) << spacing;
        double sum = 0;
        for (int y = 0; y < ref.height(); ++y)
            for (int x = 0; x < ref.width(); ++x) sum += std::abs(qGray(ours.pixel(x, y)) - qGray(ref.pixel(x, y)));
        EXPECT_LE(sum / (ref.width() * ref.height()), 3.0) << spacing << " " << ref.width() << "x" << ref.height();
    }
}

TEST_F(ChImageTest, PreviewEdges) {
    TPrintImage im;
    im.photometric = "PALETTE COLOR";
    im.bitsAllocated = im.bitsStored = 8;
    const fs::path p = Make(im, "palette");
    if (p.empty()) GTEST_SKIP() << "dump2dcm not available";
    TChImage ch;
    ch.SetPathFile(p);
    ch.Open();
    TMemoryStream bmp;
    EXPECT_FALSE(ch.GetPreview(16, 8, 0, bmp));
    QImage q;
    ASSERT_TRUE(q.loadFromData(bmp.Memory(), static_cast<int>(bmp.Size()), "BMP"));
    EXPECT_EQ(q.size(), QSize(16, 8));
    EXPECT_EQ(q.pixel(3, 3) & 0xFFFFFF, 0x0000FFu);  // blue: not drawn
    EXPECT_TRUE(ch.GetPreview(16, 8, 5, bmp));       // out of range: black
    ASSERT_TRUE(q.loadFromData(bmp.Memory(), static_cast<int>(bmp.Size()), "BMP"));
    EXPECT_EQ(q.pixel(3, 3) & 0xFFFFFF, 0u);
}

TEST_F(ChImageTest, SeriesAndStudyLists) {
    TPrintImage a;
    const fs::path pa = Make(a, "a");
    if (pa.empty()) GTEST_SKIP() << "dump2dcm not available";
    a.modality = "MR";
    const fs::path pb = Make(a, "b");
    TStudyChannel study;
    TChImage* first = study.InsertInstance(pa);
    ASSERT_NE(first, nullptr);
    // Patient and study come from the first data set.
    EXPECT_EQ(study.Patient.ID, "PID7");
    EXPECT_EQ(study.Study.InstanceUID, "1.2.3.4");
    EXPECT_EQ(study.InsertInstance(pa), first);  // the same SOP Instance UID adds nothing
    EXPECT_EQ(study.CountImages(), 1);
    TChImage* second = study.InsertInstance(pb);
    EXPECT_NE(second, first);
    EXPECT_EQ(study.CountSerie(), 1);
    EXPECT_EQ(study.CountImages(), 2);
    TSerieChannel* s = study.FindSerie("1.2.3.4.5");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->FindChImage("1.2.826.0.1.3680043.2.1143.9.b"), second);
    // Moving an image to another series takes it out of the first.
    auto other = std::make_unique<TSerieChannel>();
    TSerieChannel* o = other.get();
    study.AddChSerie(std::move(other));
    o->AddChImage(second);
    EXPECT_EQ(s->Count(), 1);
    EXPECT_EQ(o->Count(), 1);
    EXPECT_EQ(second->OwnerSerie(), o);
    TListChannel list;
    auto st = std::make_unique<TStudyChannel>();
    st->InsertInstance(pa);
    list.AddChStudy(std::move(st));
    EXPECT_NE(list.FindStudy("1.2.3.4"), nullptr);
    EXPECT_EQ(ErrorMessage([&] { study.InsertInstance(dir.path() / "none.dcm"); }), MsgFileNotExist);
}

TEST_F(ChImageTest, ThumbnailAutoWindowSpansThePictureNotItsPadding) {
    // 16 x 4, values 1000..1150, a stored window far above them: the
    // thumbnail falls back to the picture's own range; the black bars above
    // and below it (stored value 0) do not count.
    TPrintImage im;
    im.cols = 16;
    im.rows = 4;
    im.window = "10\\5000";
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 16; ++x) im.values.push_back(1000 + 10 * x);
    const fs::path p = Make(im, "autowin");
    if (p.empty()) GTEST_SKIP() << "dump2dcm not available";
    TChImage ch;
    ch.SetPathFile(p);
    ch.Open();
    TMemoryStream bmp;
    ASSERT_TRUE(ch.GetPreview(32, 32, 0, bmp));
    QImage q;
    ASSERT_TRUE(q.loadFromData(bmp.Memory(), static_cast<int>(bmp.Size()), "BMP"));
    int lo = 255, hi = 0;
    for (int x = 0; x < 32; ++x) {
        lo = std::min(lo, qGray(q.pixel(x, 16)));
        hi = std::max(hi, qGray(q.pixel(x, 16)));
    }
    EXPECT_LE(lo, 20);
    EXPECT_GE(hi, 235);
    EXPECT_EQ(q.pixel(16, 1) & 0xFFFFFF, 0u);  // the bar above the picture
}

TEST_F(ChImageTest, AFileReplacedAfterPlacingIsRefusedAndAReopenKeepsTheWindow) {
    TPrintImage a;
    a.values = std::vector<int32_t>(64, 7);
    TPrintImage b;
    b.values = std::vector<int32_t>(64, 900);
    const fs::path pa = Make(a, "placed"), pb = Make(b, "other");
    if (pa.empty() || pb.empty()) GTEST_SKIP() << "dump2dcm not available";
    const fs::path copy = dir.path() / "placed_copy.dcm";
    fs::copy_file(pa, copy);
    TChImage ch;
    ch.SetPathFile(pa);
    ch.Open();
    TMatrice2D m;
    ch.GetMatrice(m, 0);
    EXPECT_EQ(m.GetValue(0), 7);
    // Renamed over: another file under the same path.
    fs::rename(pb, pa);
    EXPECT_EQ(ErrorMessage([&] { ch.GetMatrice(m, 0); }), MsgFileChanged + pa.string());
    TMemoryStream bmp;
    EXPECT_FALSE(ch.GetPreview(8, 8, 0, bmp));
    // Still refused after a close: the reopen checks it too, and the path stays.
    ch.Close();
    EXPECT_EQ(ErrorMessage([&] { ch.GetMatrice(m, 0); }), MsgFileChanged + pa.string());
    EXPECT_EQ(ch.PathFile(), pa);

    // Rewritten in place (same inode): refused as well.
    TChImage inPlace;
    inPlace.SetPathFile(copy);
    inPlace.Open();
    {
        std::ifstream in(pa, std::ios::binary);
        std::ofstream out(copy, std::ios::binary | std::ios::trunc);
        out << in.rdbuf() << "changed";
    }
    EXPECT_EQ(ErrorMessage([&] { inPlace.GetMatrice(m, 0); }), MsgFileChanged + copy.string());

    // A channel closed and reopened by the frame loader keeps the user's window.
    const fs::path pc = Make(a, "reopen");
    TChImage re;
    re.SetPathFile(pc);
    re.Open();
    re.SetWW(33);
    re.SetWL(11);
    re.Close();
    re.GetMatrice(m, 0);
    EXPECT_TRUE(re.IsOpen());
    EXPECT_EQ(re.WW(), 33);
    EXPECT_EQ(re.WL(), 11);
    EXPECT_EQ(m.GetValue(0), 7);
}

// A file only touched or copied again since it was placed (a backup tool, a
// medium mounted again) still holds the image: its frames read on, also after
// a close; the same image with its pixels elsewhere is refused.
TEST_F(ChImageTest, AFileTouchedOrCopiedAgainAfterPlacingReadsOn) {
    TPrintImage a;
    a.values = std::vector<int32_t>(64, 7);
    const fs::path pa = Make(a, "placed");
    if (pa.empty()) GTEST_SKIP() << "dump2dcm not available";
    TChImage ch;
    ch.SetPathFile(pa);
    ch.Open();
    TMatrice2D m;
    fs::last_write_time(pa, fs::last_write_time(pa) + std::chrono::hours(1));
    ch.GetMatrice(m, 0);
    EXPECT_EQ(m.GetValue(0), 7);
    fs::copy_file(pa, dir.path() / "again.dcm");
    fs::rename(dir.path() / "again.dcm", pa);
    ch.Close();
    ch.GetMatrice(m, 0);
    EXPECT_EQ(m.GetValue(0), 7);
    TMemoryStream bmp;
    EXPECT_TRUE(ch.GetPreview(8, 8, 0, bmp));

    // The same instance with one more element before its pixels.
    TPrintImage moved = a;
    moved.more = "(0008,0050) SH [ACC0001]\n";
    fs::create_directories(dir.path() / "elsewhere");
    const fs::path pm = MakePrintImage(dir.path() / "elsewhere", "placed", moved);
    ASSERT_FALSE(pm.empty());
    fs::rename(pm, pa);
    EXPECT_EQ(ErrorMessage([&] { ch.GetMatrice(m, 0); }), MsgFileChanged + pa.string());
}

TEST_F(ChImageTest, ThumbnailOfANegativeSlopeKeepsItsRampAndNoPictureOfNoPixels) {
    // A ramp with slope -1 and a stored window far from it: the automatic
    // window spans the ramp, whose greys stay many, not two.
    TPrintImage im;
    im.cols = 32;
    im.rows = 4;
    im.window = "10\\5000";
    im.more = "(0028,1052) DS 0\n(0028,1053) DS -1\n";
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 32; ++x) im.values.push_back(100 + 8 * x);
    const fs::path p = Make(im, "negslope");
    if (p.empty()) GTEST_SKIP() << "dump2dcm not available";
    TChImage ch;
    ch.SetPathFile(p);
    ch.Open();
    TMemoryStream bmp;
    ASSERT_TRUE(ch.GetPreview(32, 4, 0, bmp));
    QImage q;
    ASSERT_TRUE(q.loadFromData(bmp.Memory(), static_cast<int>(bmp.Size()), "BMP"));
    std::set<int> greys;
    for (int x = 0; x < 32; ++x) greys.insert(qGray(q.pixel(x, 2)));
    EXPECT_GE(greys.size(), 20u);
    // Higher stored values are darker under a negative slope.
    EXPECT_GT(qGray(q.pixel(2, 2)), qGray(q.pixel(29, 2)));

    EXPECT_EQ(ErrorMessage([&] { ch.GetPreview(0, 0, 0, bmp); }), MsgPreviewSize);
    EXPECT_EQ(ErrorMessage([&] { ch.GetPreview(16, 0, 0, bmp); }), MsgPreviewSize);
}
