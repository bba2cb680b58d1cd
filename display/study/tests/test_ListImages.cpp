#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <future>
#include <numbers>
#include <random>

#include "display/study/tests/study_fixture.h"
#include "dicom/FileDicom.h"
#include "platform/stream.h"
#include "testsupport/open_files.h"

using namespace korva;
using namespace korva::test;

namespace {

constexpr char kCT[] = "1.2.840.10008.5.1.4.1.1.2";
constexpr char kComprehensiveSR[] = "1.2.840.10008.5.1.4.1.1.88.33";
constexpr char kGreyPresentationState[] = "1.2.840.10008.5.1.4.1.1.11.1";

// An image linked to nothing (its kind is none), at render level `stato`.
void Linked(TDatiImage& d, int32_t stato) {
    d.Link();
    d.Stato = stato;
}

} // namespace

// ---- Display state and render levels

TEST(DatiImage, SettersClampAndWrap) {
    TDatiImage d;
    d.SetZoom(0.5f);
    EXPECT_FLOAT_EQ(d.View.Zoom, 0.8f);
    d.SetZoom(12);
    EXPECT_FLOAT_EQ(d.View.Zoom, 10);
    d.SetWindowLevel(1, 40);
    EXPECT_EQ(d.View.WW, 2);
    EXPECT_EQ(d.View.WL, 40);
    for (int i = 0; i < 4; ++i) d.RotateRight();
    EXPECT_NEAR(d.View.Rotate, 0, 1e-6);
    d.RotateLeft();
    EXPECT_NEAR(d.View.Rotate, 3 * std::numbers::pi / 2, 1e-6);
    d.View.Rotate = 0;
    d.FlipH();
    d.FlipV();
    EXPECT_FALSE(d.View.FlipLR);
    EXPECT_NEAR(d.View.Rotate, std::numbers::pi, 1e-6);

    // An unlinked image has no frames: no index is valid.
    d.SetFrame(0);
    d.NextFrame();
    EXPECT_EQ(d.View.IdxFrame, 0);

    d.Reset();
    EXPECT_EQ(d.View.WW, 0);
    EXPECT_EQ(d.View.WL, 0);
    EXPECT_TRUE(d.View.IsOverlay);
    EXPECT_EQ(d.Stato, StatoUnlinked);
}

TEST(DatiImage, SettersLowerTheRenderLevelOnly) {
    struct Case {
        const char* name;
        std::function<void(TDatiImage&)> op;
        int32_t from, to;
    };
    const Case cases[] = {
        {"frame", [](TDatiImage& d) { d.View.IdxFrame = 1, d.PrecFrame(); }, StatoCurrent, StatoReadFrame},
        {"rotate", [](TDatiImage& d) { d.RotateLeft(); }, StatoCurrent, StatoGeometry},
        {"flip", [](TDatiImage& d) { d.FlipH(); }, StatoCurrent, StatoGeometry},
        {"invert", [](TDatiImage& d) { d.Invert(); }, StatoCurrent, StatoGeometry},
        {"zoom", [](TDatiImage& d) { d.SetZoom(2); }, StatoCurrent, StatoGeometry},
        {"pan", [](TDatiImage& d) { d.SetPan(1, 2); }, StatoCurrent, StatoGeometry},
        {"reset", [](TDatiImage& d) { d.Reset(); }, StatoCurrent, StatoGeometry},
        {"window", [](TDatiImage& d) { d.SetWindowLevel(100, 10); }, StatoCurrent, StatoWindowLevel},
        {"window after geometry", [](TDatiImage& d) { d.SetWindowLevel(100, 10); }, StatoGeometry, StatoGeometry},
        {"overlay", [](TDatiImage& d) { d.SetOverlay(); }, StatoCurrent, StatoCompose},
        {"lines", [](TDatiImage& d) { d.RefreshLineReferences(); }, StatoCurrent, StatoCompose},
        {"delete", [](TDatiImage& d) { d.DeleteObject(true); }, StatoCurrent, StatoCompose},
        {"unselect", [](TDatiImage& d) { d.UnselectAllObjGraf(); }, StatoCurrent, StatoCompose},
        {"select", [](TDatiImage& d) { d.SetSelect(false); }, StatoCurrent, StatoCurrent},
        {"failed", [](TDatiImage& d) { d.SetSelect(true); }, StatoFailed, StatoCurrent},
        {"failed window", [](TDatiImage& d) { d.SetWindowLevel(3, 3); }, StatoFailed, StatoWindowLevel},
        {"unlinked stays", [](TDatiImage& d) { d.SetZoom(3); }, StatoUnlinked, StatoUnlinked},
    };
    for (const Case& c : cases) {
        TDatiImage d;
        if (c.from >= 0) Linked(d, c.from);
        c.op(d);
        EXPECT_EQ(d.Stato, c.to) << c.name;
    }
}

TEST(DatiImage, DeleteObjectFreesOnlySelectedMeasurements) {
    TFakeHost host;
    TDatiImage d(host);
    for (int kind : {1, 2, 3, 4}) ASSERT_NE(d.AddObjGraf(kind), nullptr);
    EXPECT_EQ(d.AddObjGraf(5), nullptr);
    TObjGraf* keep = d.GetObjGraf(0);
    // Nothing selected, image not selected: every measurement stays.
    d.SetSelect(false);
    d.DeleteObject(true);
    EXPECT_EQ(d.GetCountObjGraf(), 4);
    d.GetObjGraf(1)->IsSelect = true;
    d.GetObjGraf(3)->IsSelect = true;
    d.DeleteObject(true);
    ASSERT_EQ(d.GetCountObjGraf(), 2);
    EXPECT_EQ(d.GetObjGraf(0), keep);
    d.DeleteObject(false);
    EXPECT_EQ(d.GetCountObjGraf(), 0);
}

TEST(DatiImage, MissingFileLinksWithEmptyPath) {
    TDatiImage d;
    d.SetPathFile("/nonexistent/korva/image.dcm", LinkLocalFile);
    d.Link();
    EXPECT_TRUE(d.IsLink());
    EXPECT_EQ(d.Stato, StatoReadFrame);
    EXPECT_EQ(d.GetPathFile(), "");
    EXPECT_FALSE(d.HasFile());
}

// Out of descriptors, an image or a report is not called unreadable: it stays
// unlinked with its path, says why, and its next link reads it. A linked
// image read again out of descriptors says so too.
TEST(DatiImage, LackOfDescriptorsIsNotUnreadable) {
    ScopedTempDir dir("korva_study_nofiles");
    TImageSpec sp;
    const fs::path p = MakeImage(dir.path(), "im", sp);
    if (p.empty()) GTEST_SKIP() << "dump2dcm not available";
    TFakeHost host;
    TListImage L(host);
    L.InsertImage(p.string(), "", "1.2.3.1", "1.2.3.9", kCT, 1, 1, 0, false, "");
    L.InsertImage(p.string(), "", "1.2.3.7", "1.2.3.8", kComprehensiveSR, 1, 1, 0, false, "");
    TDatiImage& d = *L.GetDatiImage(0);
    TDatiObject& o = *L.GetDatiObject(0);
    const std::string tooMany = std::string(msg::CannotOpenDicomFile) + ": " + msg::TooManyOpenFiles;
    host.noDescriptorLeft = true;
    d.Link();
    o.Link();
    host.noDescriptorLeft = false;
    EXPECT_FALSE(d.IsLink());
    EXPECT_TRUE(d.NotOpened());
    EXPECT_EQ(d.UnreadableReason(), tooMany);
    EXPECT_EQ(d.GetPathFile(), p.string());
    EXPECT_FALSE(o.IsLink());
    EXPECT_EQ(o.GetPathFile(), p.string());
    EXPECT_EQ(host.Unreadable(), std::vector<std::string>{});

    d.Link();
    o.Link();
    ASSERT_TRUE(d.HasFile());
    EXPECT_FALSE(d.NotOpened());
    EXPECT_EQ(d.UnreadableReason(), "");
    TFileDicom fd;
    EXPECT_TRUE(o.WriteFileDicom(fd));

    std::lock_guard lock(d.LockStream());
    host.noDescriptorLeft = true;
    EXPECT_EQ(ErrorMessage<ETooManyOpenFiles>([&] { d.OpenStream(); }), tooMany);
    EXPECT_EQ(ErrorMessage<ETooManyOpenFiles>([&] { o.WriteFileDicom(fd); }), tooMany);
}

// What the system says when no descriptor is left reaches the study as its
// own text (the host's default open).
TEST(DatiImage, AnOpenWithNoDescriptorLeftSaysSo) {
    if (!kNoDescriptorLeftIsTestable) GTEST_SKIP() << kNoDescriptorLeftUntestable;
    ScopedTempDir dir("korva_study_emfile");
    TImageSpec sp;
    const fs::path p = MakeImage(dir.path(), "im", sp);
    if (p.empty()) GTEST_SKIP() << "dump2dcm not available";
    std::string said;
    {
        const TOpenFileLimit none(0);
        ASSERT_TRUE(none.ok());
        said = ErrorMessage<ETooManyOpenFiles>([&] { NullStudyHost().OpenImageFile(p); });
    }
    EXPECT_EQ(said, std::string(msg::CannotOpenDicomFile) + ": " + msg::TooManyOpenFiles);
}

// A file whose version changed since its header was read (touched, copied
// again, as a backup tool or a medium mounted again leaves it) still holds
// the image: it reads on, and its tags say nothing of a change. Another image
// under its name (another instance, its pixels coded or placed otherwise, no
// DICOM at all) is refused, naming the file, never read at the old header's
// positions; a report is refused when the file holds another instance.
TEST(DatiImage, AChangedFileReadsOnWhileItHoldsTheSameImage) {
    using Change = std::function<bool(const fs::path& dir, const fs::path& p)>;
    const auto remake = [](TImageSpec sp) -> Change {
        return [sp](const fs::path& dir, const fs::path& p) {
            const fs::path made = MakeImage(dir, "other", sp);
            if (made.empty()) return false;
            fs::rename(made, p);
            return true;
        };
    };
    TImageSpec otherInstance, wider, moved;
    otherInstance.instance = 7;
    wider.cols = 6;
    moved.more = "(0008,0050) SH [ACC0001]\n";
    struct TCase {
        const char* name;
        Change change;  // false: the change cannot be made here
        bool sameImage, sameObject;
    };
    const std::vector<TCase> cases{
        {"touched",
         [](const fs::path&, const fs::path& p) {
             fs::last_write_time(p, fs::last_write_time(p) + std::chrono::hours(1));
             return true;
         },
         true, true},
        {"copied again",
         [](const fs::path& dir, const fs::path& p) {
             fs::copy_file(p, dir / "copy.dcm");
             fs::rename(dir / "copy.dcm", p);
             return true;
         },
         true, true},
        {"another instance", remake(otherInstance), false, false},
        {"pixels of another size", remake(wider), false, true},
        {"pixels elsewhere", remake(moved), false, true},
        {"another transfer syntax",
         [](const fs::path&, const fs::path& p) {
             const fs::path be = p.string() + ".be";
             if (RunExitCode({"dcmconv", "+tb", p.string(), be.string()}) != 0) return false;
             fs::rename(be, p);
             return true;
         },
         false, true},
        {"no DICOM",
         [](const fs::path&, const fs::path& p) {
             std::ofstream(p, std::ios::binary | std::ios::trunc) << "This is no DICOM file.\n";
             return true;
         },
         false, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedTempDir dir("korva_study_changed");
        TImageSpec sp;
        sp.pixels.assign(16, 321);
        const fs::path p = MakeImage(dir.path(), "im", sp);
        if (p.empty()) GTEST_SKIP() << "dump2dcm not available";
        TFakeHost host;
        TListImage L(host);
        L.InsertImage(p.string(), "", "1.2.3.1", "1.2.3.9.1.1", kCT, 1, 1, 0, false, "");
        L.InsertImage(p.string(), "", "1.2.3.7", "1.2.3.9.1.1", kComprehensiveSR, 1, 1, 0, false, "");
        TDatiImage& d = *L.GetDatiImage(0);
        TDatiObject& o = *L.GetDatiObject(0);
        d.Link();
        o.Link();
        ASSERT_TRUE(d.HasFile());
        if (!c.change(dir.path(), p)) {
            ADD_FAILURE() << "the change could not be made";
            continue;
        }
        const std::string changed = std::string(msg::FileChangedSinceRead) + p.string();
        std::lock_guard lock(d.LockStream());
        // Read twice: the second read finds the version recorded by the first.
        for (int read = 0; read < 2; ++read) {
            if (c.sameImage) {
                TMatrice2D m;
                ReadFrameToMatrice2D(*d.OpenStream(), m, d.ImagePixel, 0);
                EXPECT_EQ(m.GetValue(0), 321);
            } else {
                EXPECT_EQ(ErrorMessage([&] { d.OpenStream(); }), changed);
            }
        }
        d.TagsDicom();
        ASSERT_FALSE(host.tags.empty());
        EXPECT_EQ(host.tags.front() == changed, !c.sameImage);
        EXPECT_EQ(std::count(host.tags.begin(), host.tags.end(), changed), c.sameImage ? 0 : 1);
        TFileDicom fd;
        if (c.sameObject) {
            EXPECT_TRUE(o.WriteFileDicom(fd));
            EXPECT_TRUE(o.WriteFileDicom(fd));
        } else {
            EXPECT_EQ(ErrorMessage([&] { o.WriteFileDicom(fd); }), changed);
        }
    }
}

// The tags window lists a file as it is now; one replaced since the panel's
// header was read says so first, and one left as it was has no such line.
TEST(DatiImage, TagsOfAReplacedFileSayItChanged) {
    ScopedTempDir dir("korva_study_tagschanged");
    TImageSpec sp;
    const fs::path p = MakeImage(dir.path(), "im", sp);
    sp.instance = 7;
    const fs::path other = MakeImage(dir.path(), "other", sp);
    if (p.empty() || other.empty()) GTEST_SKIP() << "dump2dcm not available";
    TFakeHost host;
    TListImage L(host);
    L.InsertImage(p.string(), "", "1.2.3.1", "1.2.3.9", kCT, 1, 1, 0, false, "");
    TDatiImage& d = *L.GetDatiImage(0);
    d.Link();
    const std::string changed = std::string(msg::FileChangedSinceRead) + p.string();
    d.TagsDicom();
    ASSERT_FALSE(host.tags.empty());
    EXPECT_EQ(std::count(host.tags.begin(), host.tags.end(), changed), 0);

    // Another image put in its place under the same name (a new file).
    fs::rename(other, p);
    host.tags.clear();
    d.TagsDicom();
    ASSERT_FALSE(host.tags.empty());
    EXPECT_EQ(host.tags.front(), changed);
    EXPECT_TRUE(std::any_of(host.tags.begin(), host.tags.end(),
                            [](const std::string& l) { return l.find("1.2.3.9.1.7") != std::string::npos; }));
}

// ---- Order and series

namespace {

struct Rec {
    const char* uid;  // SOP instance: names the record in the expected order
    const char* serieUid;
    int32_t serie, ins, acq;
    const char* cls = kCT;
};

std::vector<std::string> Insert(TListImage& L, std::initializer_list<Rec> recs) {
    for (const Rec& r : recs) L.InsertImage("", "1.2", r.serieUid, r.uid, r.cls, r.serie, r.ins, r.acq, false, "");
    std::vector<std::string> order;
    for (int i = 0; i < L.CountImage(); ++i) order.push_back(L.GetDatiImage(i)->Common.InstanceUID);
    for (int i = 0; i < L.CountObject(); ++i) order.push_back(L.GetDatiObject(i)->InstanceUID);
    return order;
}

using Order = std::vector<std::string>;

} // namespace

TEST(ListImage, InsertOrdersBySeriesThenInstance) {
    struct Case {
        const char* name;
        std::initializer_list<Rec> recs;
        Order expected;
    };
    const Case cases[] = {
        {"numbers", {{"a", "1.2.2", 2, 1, 0}, {"b", "1.2.1", 1, 2, 0}, {"c", "1.2.1", 1, 1, 0}}, {"c", "b", "a"}},
        {"equal keys keep insertion order", {{"a", "1.2.1", 1, 1, 0}, {"b", "1.2.1", 1, 1, 0}}, {"a", "b"}},
        {"UIDs compare as text", {{"a", "1.2.9", 1, 1, 0}, {"b", "1.2.10", 1, 1, 0}}, {"b", "a"}},
        {"acquisition last", {{"a", "1.2.1", 1, 1, 2}, {"b", "1.2.1", 1, 1, 1}}, {"b", "a"}},
        {"report before a lower-numbered state",
         {{"ps", "1.2.5", 1, 1, 0, kGreyPresentationState}, {"sr", "1.2.6", 7, 1, 0, kComprehensiveSR}},
         {"sr", "ps"}},
    };
    for (const Case& c : cases) {
        TListImage L;
        EXPECT_EQ(Insert(L, c.recs), c.expected) << c.name;
    }
}

// A batch of records lands as the same records one by one do, in order and
// in series, whatever order they come in.
TEST(ListImage, BatchInsertsAsOneByOne) {
    struct R {
        std::string uid, serieUid;
        int32_t serie, ins;
        const char* cls;
    };
    std::vector<R> recs;
    for (int i = 0; i < 300; ++i)
        recs.push_back({"1.2.9." + std::to_string(i), "1.2." + std::to_string(i % 7), i % 3, (i * 37) % 11,
                        i % 50 == 0 ? kComprehensiveSR : kCT});
    std::mt19937 shuffle(7);
    std::shuffle(recs.begin(), recs.end(), shuffle);
    auto fill = [&recs](TListImage& L) {
        for (const R& r : recs) L.InsertImage("", "1.2", r.serieUid, r.uid, r.cls, r.serie, r.ins, 0, false, "");
    };
    TListImage one, batched;
    fill(one);
    {
        TListImage::TInsertBatch outer(batched);
        TListImage::TInsertBatch inner(batched);
        fill(batched);
    }
    EXPECT_EQ(Insert(batched, {}), Insert(one, {}));
    ASSERT_EQ(batched.GetCountSerie(), one.GetCountSerie());
    EXPECT_EQ(batched.CountSerieImage(), one.CountSerieImage());
    for (int32_t s = 0; s < one.GetCountSerie(); ++s) {
        EXPECT_EQ(batched.GetIdxImageForSerie(s), one.GetIdxImageForSerie(s)) << s;
        EXPECT_EQ(batched.GetCountImagesForSerie(s), one.GetCountImagesForSerie(s)) << s;
    }
}

TEST(ListImage, SeriesAndPreviewIndexes) {
    TListImage L;
    // Series of 4, 5 and 1 images, then an SR series, a presentation-state series and another SR series.
    for (int i = 1; i <= 4; ++i) Insert(L, {{"s1", "1.2.1", 1, i, 0}});
    for (int i = 1; i <= 5; ++i) Insert(L, {{"s2", "1.2.2", 2, i, 0}});
    Insert(L, {{"s3", "1.2.3", 3, 1, 0}});
    Insert(L, {{"sr", "1.2.7", 1, 1, 0, kComprehensiveSR},
               {"ps", "1.2.8", 2, 1, 0, kGreyPresentationState},
               {"sr2", "1.2.9", 3, 1, 0, kComprehensiveSR}});
    ASSERT_EQ(L.CountSerieImage(), 3);
    ASSERT_EQ(L.GetCountSerie(), 6);  // objects sort sr, sr2, ps: one series each
    struct Case {
        int serie, first, count, preview;
    };
    for (const Case& c : {Case{0, 0, 4, 1}, Case{1, 4, 5, 6}, Case{2, 9, 1, 9}}) {
        EXPECT_EQ(L.GetIdxImageForSerie(c.serie), c.first) << c.serie;
        EXPECT_EQ(L.GetCountImagesForSerie(c.serie), c.count) << c.serie;
        EXPECT_EQ(L.GetIdxPreviewForSerie(c.serie), c.preview) << c.serie;
    }
    // A preview falls back on the images nearest the middle, the later first.
    for (const auto& [serie, order] : std::vector<std::pair<int, std::vector<int32_t>>>{
             {0, {1, 2, 0, 3, -1}}, {1, {6, 7, 5, 8, 4, -1}}, {2, {9, -1}}}) {
        std::vector<int32_t> got;
        for (int32_t k = 0; k < static_cast<int32_t>(order.size()); ++k) got.push_back(L.GetIdxPreviewCandidate(serie, k));
        EXPECT_EQ(got, order) << serie;
    }
    EXPECT_EQ(L.GetIdxPreviewCandidate(0, -1), -1);
    EXPECT_EQ(L.GetIdxSerieOfImage(5), 1);
    EXPECT_EQ(L.GetIdxSerieOfImage(9), 2);
    EXPECT_EQ(L.GetIdxSerieOfImage(10), -1);
    EXPECT_EQ(L.GetIdxSerieOfImage(-1), -1);
    EXPECT_EQ(L.GetIdxImageForSerie(5), 2);
    EXPECT_EQ(L.GetCountImagesForSerie(5), 1);
    // The two leading report series have previews; the state series does not.
    EXPECT_EQ(L.GetCountSeriePreview(), 5);
}

TEST(ListImage, PreviewCountStopsAtAStateSeries) {
    TListImage L;
    Insert(L, {{"i", "1.2.1", 1, 1, 0},
               {"ps", "1.2.8", 1, 1, 0, kGreyPresentationState},
               {"sr", "1.2.7", 2, 1, 0, kComprehensiveSR},
               {"ps2", "1.2.9", 0, 1, 0, kGreyPresentationState}});
    // Objects: sr, ps2, ps -> series sr (report), ps2 (state), ps (state).
    EXPECT_EQ(L.GetCountSerie(), 4);
    EXPECT_EQ(L.GetCountSeriePreview(), 2);
    TListImage M;
    Insert(M, {{"i", "1.2.1", 1, 1, 0}, {"ps", "1.2.8", 1, 1, 0, kGreyPresentationState}});
    EXPECT_EQ(M.GetCountSeriePreview(), 1);
}

TEST(ListImage, FirstImageWithEmptySeriesUidStartsASeries) {
    TListImage L;
    Insert(L, {{"a", "", 1, 1, 0}, {"b", "", 1, 2, 0}, {"c", "1.2.3", 2, 1, 0}});
    ASSERT_EQ(L.CountSerieImage(), 2);
    EXPECT_EQ(L.GetCountImagesForSerie(0), 2);
    EXPECT_EQ(L.GetIdxSerieOfImage(0), 0);
}

TEST(ListImage, SelectionByImageSeriesAndToggle) {
    TListImage L;
    Insert(L, {{"a", "1.2.1", 1, 1, 0}, {"b", "1.2.1", 1, 2, 0}, {"c", "1.2.2", 2, 1, 0}});
    auto selected = [&] {
        std::string s;
        for (int i = 0; i < L.CountImage(); ++i) s += L.GetDatiImage(i)->Selected ? '1' : '0';
        return s;
    };
    EXPECT_EQ(selected(), "111");
    L.SelectImage(1);
    EXPECT_EQ(selected(), "010");
    L.SelectToggle();
    EXPECT_EQ(selected(), "111");
    L.SelectToggle();
    EXPECT_EQ(selected(), "000");
    L.SelectSerie(1);
    EXPECT_EQ(selected(), "110");
    L.SetZoom(2, true);
    EXPECT_FLOAT_EQ(L.GetDatiImage(0)->View.Zoom, 2);
    EXPECT_FLOAT_EQ(L.GetDatiImage(2)->View.Zoom, 1);
}

TEST(ListImage, RequestsMoveToTheTopOfTheLoadingStack) {
    TFakeHost host;
    TListImage G(host);
    Insert(G, {{"a", "1.2.1", 1, 1, 0}, {"b", "1.2.1", 1, 2, 0}, {"c", "1.2.1", 1, 3, 0},
               {"sr", "1.2.7", 1, 1, 0, kComprehensiveSR}});
    // The loader takes image 0 off the top, then waits in its first progress
    // message while the requests rearrange the rest.
    std::promise<void> first, release;
    std::shared_future<void> released = release.get_future().share();
    std::once_flag once;
    host.onPost = [&](const TPosted& p) {
        if (p.msg == MsgLoadingProgress && p.wParam >= 0)
            std::call_once(once, [&] {
                first.set_value();
                released.wait();
            });
    };
    G.LinkStart(true, 1);
    first.get_future().wait();
    const int32_t obj0 = LoadingObjectFlag;
    EXPECT_EQ(G.LoadingStack(), (std::vector<int32_t>{obj0, 2, 1}));
    struct Case {
        int32_t idx;
        bool found;
        std::vector<int32_t> stack;
    };
    const Case cases[] = {
        {2, true, {obj0, 1, 2}},
        {2, true, {obj0, 1, 2}},
        {obj0, true, {1, 2, obj0}},
        {0, false, {1, 2, obj0}},  // taken already
        {7, false, {1, 2, obj0}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(G.RequestOnLoadingImage(c.idx), c.found) << c.idx;
        EXPECT_EQ(G.LoadingStack(), c.stack) << c.idx;
    }
    // A series copy's request moves its source in the source's list too.
    TListImage S;
    S.LoadSerieFromList(G, 0);
    ASSERT_EQ(S.CountImage(), 3);
    EXPECT_EQ(S.GetDatiImage(1)->TipoLink(), LinkSharedStream);
    EXPECT_EQ(S.GetDatiImage(1)->DatiStream(), G.GetDatiImage(1));
    EXPECT_EQ(G.GetDatiImage(1)->DatiUp(), S.GetDatiImage(1));
    EXPECT_FALSE(S.RequestOnLoadingImage(1));  // S has no loader, so no stack
    EXPECT_EQ(G.LoadingStack(), (std::vector<int32_t>{2, obj0, 1}));
    release.set_value();
    G.LinkStop();
    EXPECT_TRUE(G.LoadingStack().empty());
}

// ---- Previews

namespace {

// Pixel (x, y) of a Size x Size preview (a top-down 32-bit BMP), without alpha.
uint32_t PreviewPixel(const TMemoryStream& bmp, int size, int x, int y) {
    uint32_t w = 0;
    std::memcpy(&w, bmp.Memory() + 54 + 4 * (static_cast<size_t>(y) * size + x), 4);
    return w & 0xFFFFFF;
}

uint8_t Grey(uint32_t w) { return static_cast<uint8_t>(w & 0xFF); }

// A study of one image made from sp; the preview of Size, or empty when dump2dcm is missing.
std::unique_ptr<TMemoryStream> Preview(const TImageSpec& sp, int size) {
    ScopedTempDir dir("korva_study_preview");
    const fs::path p = MakeImage(dir.path(), "im", sp);
    if (p.empty()) return nullptr;
    TListImage L;
    L.InsertImage(p.string(), "", sp.seriesUid, "1.2.3.9", kCT, 1, 1, 0, false, "");
    auto bmp = std::make_unique<TMemoryStream>();
    EXPECT_TRUE(L.GetPreview(0, size, *bmp));
    EXPECT_EQ(bmp->Size(), 54 + 4 * size * size);
    // The window's previews take the map itself: the same picture.
    TMappa map;
    EXPECT_TRUE(L.GetPreview(0, size, map));
    EXPECT_EQ(map.Width(), size);
    EXPECT_EQ(map.Height(), size);
    for (int y = 0; y < map.Height(); ++y)
        for (int x = 0; x < map.Width(); ++x)
            EXPECT_EQ(map.AsQImage().pixel(x, y) & 0xFFFFFFu, PreviewPixel(*bmp, size, x, y)) << x << "," << y;
    return bmp;
}

} // namespace

TEST(Preview, NearlyBlackWindowSpansThePictureNotItsPadding) {
    // 4 x 2 pixels, 1000..1007, under a window far above them: the preview
    // is black, so it is drawn again with a window over the picture's values.
    TImageSpec sp;
    sp.cols = 4, sp.rows = 2;
    sp.pixels = {1000, 1001, 1002, 1003, 1004, 1005, 1006, 1007};
    sp.more = "(0028,1050) DS 40000\n(0028,1051) DS 10\n";
    const auto bmp = Preview(sp, 8);
    if (!bmp) GTEST_SKIP() << "dump2dcm not available";
    // The picture fills rows 2..5; the rows above and below are padding.
    uint8_t lo = 255, hi = 0;
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            const uint8_t g = Grey(PreviewPixel(*bmp, 8, x, y));
            if (y < 2 || y > 5) {
                EXPECT_EQ(g, 0) << x << "," << y;
            } else if (g != 0) {
                lo = std::min(lo, g), hi = std::max(hi, g);
            }
        }
    // The window spans 1000..1007, not 0 (the padding) ..1007.
    EXPECT_LT(lo, 128);
    EXPECT_GT(hi, 200);
}

TEST(Preview, NoStoredWindowSpansThePixels) {
    // 16-bit values about the middle of their range and no stored window:
    // the window from the bits would show them one flat grey.
    TImageSpec sp;
    for (int i = 0; i < 16; ++i) sp.pixels.push_back(static_cast<uint16_t>(30000 + 100 * i));
    const auto bmp = Preview(sp, 4);
    if (!bmp) GTEST_SKIP() << "dump2dcm not available";
    EXPECT_LT(Grey(PreviewPixel(*bmp, 4, 0, 0)), 32);
    EXPECT_GT(Grey(PreviewPixel(*bmp, 4, 3, 3)), 224);
}

TEST(Preview, KeepsThePixelAspectWhole) {
    // Rows 2 mm apart, columns 1 mm: the picture is twice as high as wide,
    // and its top and bottom rows stay in the square.
    TImageSpec sp;
    sp.spacing = "2\\1";
    sp.pixels.assign(16, 500);
    for (int x = 0; x < 4; ++x) sp.pixels[static_cast<size_t>(x)] = 100, sp.pixels[static_cast<size_t>(12 + x)] = 900;
    sp.more = "(0028,1050) DS 500\n(0028,1051) DS 1000\n";
    const auto bmp = Preview(sp, 16);
    if (!bmp) GTEST_SKIP() << "dump2dcm not available";
    EXPECT_EQ(PreviewPixel(*bmp, 16, 1, 8), 0u);  // padding left and right
    EXPECT_EQ(PreviewPixel(*bmp, 16, 14, 8), 0u);
    EXPECT_NEAR(Grey(PreviewPixel(*bmp, 16, 8, 8)), 127, 3);
    EXPECT_LT(Grey(PreviewPixel(*bmp, 16, 8, 2)), 64);   // the first row shows
    EXPECT_GT(Grey(PreviewPixel(*bmp, 16, 8, 13)), 192);  // and the last
}

TEST(Preview, OverlaysShowOnMonochrome1) {
    TImageSpec sp;
    sp.photometric = "MONOCHROME1";
    sp.pixels.assign(16, 65000);
    sp.more =
        "(0028,1050) DS 32768\n(0028,1051) DS 65536\n"
        "(6000,0010) US 4\n(6000,0011) US 4\n(6000,0040) CS G\n(6000,0050) SS 1\\1\n"
        "(6000,0100) US 1\n(6000,0102) US 0\n(6000,3000) OW 0020\n";
    const auto bmp = Preview(sp, 4);
    if (!bmp) GTEST_SKIP() << "dump2dcm not available";
    EXPECT_EQ(PreviewPixel(*bmp, 4, 1, 1), 0xFFFFFFu);  // overlay bit 5: row 1, column 1
    EXPECT_LT(Grey(PreviewPixel(*bmp, 4, 2, 2)), 16);  // high values are dark
}

TEST(Preview, UnlinkableImageIsBlack) {
    TListImage L;
    L.InsertImage("/nonexistent/korva.dcm", "", "1.2", "1.2.3", kCT, 1, 1, 0, false, "");
    TMemoryStream bmp;
    EXPECT_FALSE(L.GetPreview(0, 4, bmp));
    for (int i = 0; i < 16; ++i) EXPECT_EQ(PreviewPixel(bmp, 4, i % 4, i / 4), 0u);
}

// ---- Corner texts of real files against dcmdump

namespace {

// The first value dcmdump shows for tag ("gggg,eeee"), as stored.
std::string DcmdumpValue(const fs::path& file, const std::string& tag, const fs::path& tmp) {
    const fs::path out = tmp / "dump.txt";
    if (RunExitCode({"dcmdump", "+L", "+P", tag, file.string()}, out) != 0) return "?";
    std::ifstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        const size_t a = line.find('['), b = line.find(']');
        if (line.rfind("(" + tag + ")", 0) == 0) return a != std::string::npos && b > a ? line.substr(a + 1, b - a - 1) : "";
    }
    return "";
}

std::vector<std::string> Split(const std::string& s, char sep) {
    std::vector<std::string> out;
    size_t from = 0;
    for (size_t at; (at = s.find(sep, from)) != std::string::npos; from = at + 1) out.push_back(s.substr(from, at - from));
    out.push_back(s.substr(from));
    return out;
}

std::string Decimals(const std::string& ds, int d) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", d, std::stod(ds));
    std::string s = buf;
    std::replace(s.begin(), s.end(), '.', ',');
    return s;
}

} // namespace

TEST(CornerTexts, RealFilesShowWhatDcmdumpShows) {
    const fs::path corpus = SharedDataDir();
    if (corpus.empty()) GTEST_SKIP() << "no DICOM corpus";
    ScopedTempDir tmp("korva_study_corner");
    TFakeHost host;
    host.model = {"1:$(0010,0010)", "1:$(0008,0020)", "1:$(0008,0030)", "0:$(0028,0030,1).2",
                  "0:$(0020,0013)", "0:$(0018,0050).1", "2:$(0008,0060)", "3:$(3004,000c,#).1"};
    for (const char* name : {"test_files/CT_small.dcm", "test_files/MR_small.dcm", "test_files/rtdose.dcm"}) {
        const fs::path file = corpus / name;
        if (!fs::exists(file)) continue;
        auto value = [&](const char* tag) { return DcmdumpValue(file, tag, tmp.path()); };
        TListImage L(host);
        L.InsertImage(file.string(), "", "1.2", "1.2.3", kCT, 1, 1, 0, false, "");
        TDatiImage& d = *L.GetDatiImage(0);
        d.Link();
        ASSERT_TRUE(d.HasFile()) << name;

        const std::string date = value("0008,0020"), time = value("0008,0030");
        std::vector<std::string> top{value("0010,0010"),
                                     date.substr(6, 2) + "/" + date.substr(4, 2) + "/" + date.substr(0, 4),
                                     time.substr(0, 2) + ":" + time.substr(2, 2) + ":" + time.substr(4, 2)};
        EXPECT_EQ(d.Overlay().Lines(1), top) << name;
        std::vector<std::string> right{Decimals(Split(value("0028,0030"), '\\')[0], 2)};
        for (const char* tag : {"0020,0013", "0018,0050"})
            if (const std::string v = value(tag); !v.empty())
                right.push_back(std::string(tag) == "0020,0013" ? v : Decimals(v, 1));
        EXPECT_EQ(d.Overlay().Lines(0), right) << name;
        EXPECT_EQ(d.Overlay().Lines(2), std::vector<std::string>{value("0008,0060")}) << name;

        // One value per frame: frame j shows value j. Without the attribute
        // the per-value placeholder stays as written.
        const std::string offsets = value("3004,000c");
        if (offsets.empty()) {
            EXPECT_EQ(d.Overlay().Lines(3), std::vector<std::string>{"$(3004,000c,#).1"}) << name;
            continue;
        }
        const std::vector<std::string> perFrame = Split(offsets, '\\');
        ASSERT_EQ(d.Overlay().Lines(3), std::vector<std::string>{"#[0]"}) << name;
        ASSERT_EQ(d.Frames(), static_cast<int>(perFrame.size())) << name;
        for (int j = 0; j < d.Frames(); ++j)
            EXPECT_EQ(d.Overlay().LineParam(3, 0, {}, j), Decimals(perFrame[static_cast<size_t>(j)], 1))
                << name << " frame " << j;
        EXPECT_EQ(d.Overlay().LineParam(3, 0, {}, d.Frames()), "") << name;
        // Frames outside 0 .. count - 1 are refused; paging stops at the ends.
        d.SetFrame(d.Frames());
        d.SetFrame(-1);
        EXPECT_EQ(d.View.IdxFrame, 0);
        d.SetFrame(d.Frames() - 1);
        d.NextFrame();
        EXPECT_EQ(d.View.IdxFrame, d.Frames() - 1);
        d.SetFrame(0);
        d.PrecFrame();
        EXPECT_EQ(d.View.IdxFrame, 0);
    }
}

// ---- Whole files: the tags window, printing, objects

TEST(DatiImage, TagsPrintAndObjectsReadTheirFiles) {
    ScopedTempDir dir("korva_study_files");
    TImageSpec sp;
    sp.more = "(0008,1030) LO [" + std::string(400, 'd') + "]\n";
    const fs::path p = MakeImage(dir.path(), "im", sp);
    if (p.empty()) GTEST_SKIP() << "dump2dcm not available";
    TFakeHost host;
    TListImage G(host);
    G.InsertImage(p.string(), "", "1.2.3.1", "1.2.3.9", kCT, 1, 1, 0, false, "");
    G.InsertImage(p.string(), "", "1.2.3.7", "1.2.3.8", kComprehensiveSR, 1, 1, 0, false, "");
    TDatiImage& d = *G.GetDatiImage(0);
    d.TagsDicom();  // not linked: nothing
    EXPECT_TRUE(host.tags.empty());
    d.Link();
    d.TagsDicom();
    const auto has = [&](const std::string& what) {
        return std::any_of(host.tags.begin(), host.tags.end(),
                           [&](const std::string& l) { return l.find(what) != std::string::npos; });
    };
    EXPECT_TRUE(has("Doe^John"));
    EXPECT_TRUE(has(std::string(300, 'd')));  // a value the header read left in the file

    // A series copy prints its source's file.
    TListImage S(host);
    S.LoadSerieFromList(G, 0);
    S.GetDatiImage(0)->Print();
    d.Print();
    EXPECT_EQ(host.printed, (std::vector<std::string>{p.string(), p.string()}));

    TDatiObject& o = *G.GetDatiObject(0);
    TFileDicom fd;
    EXPECT_FALSE(o.WriteFileDicom(fd));
    o.Link();
    ASSERT_TRUE(o.WriteFileDicom(fd));
    EXPECT_EQ(fd.Dataset().GetValueAsStringsDef(0x00100010, "", 0), "Doe^John");
    // The report window hears of the object, by its index.
    const auto posted = host.Posted();
    EXPECT_NE(std::find(posted.begin(), posted.end(), TPosted{TMessageTarget::Report, MsgReportRefresh, 0, 0}),
              posted.end());

    // A file cut short after its header linked: the tags window gets the
    // lines up to the cut (the file as it is now, not the bytes read when it
    // linked) and the reason, and nothing is thrown at the panel.
    fs::resize_file(p, fs::file_size(p) / 2);
    host.tags.clear();
    EXPECT_NO_THROW(d.TagsDicom());
    ASSERT_FALSE(host.tags.empty());
    EXPECT_TRUE(has("(0008,0060)"));
    EXPECT_FALSE(has("Doe^John"));  // past the cut
    // The file is opened afresh: the reader meets its new end, and names the value cut.
    EXPECT_EQ(host.tags.back(), "Fine file inatteso: non è possibile caricare il valore nell'elemento (0008,1030)");
}
