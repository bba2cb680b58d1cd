// The loader threads: progress messages, stopping, and a real series linked
// while another thread asks for previews and links images. Run under
// ThreadSanitizer as well (label "threaded").
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "dicom/FileDicom.h"
#include "display/mappa.h"
#include "display/study/tests/study_fixture.h"
#include "platform/error.h"
#include "testsupport/open_files.h"

using namespace korva;
using namespace korva::test;

namespace {

constexpr char kCT[] = "1.2.840.10008.5.1.4.1.1.2";
constexpr char kComprehensiveSR[] = "1.2.840.10008.5.1.4.1.1.88.33";

std::vector<TPosted> Only(const std::vector<TPosted>& posted, uint32_t msg1, uint32_t msg2) {
    std::vector<TPosted> out;
    for (const TPosted& p : posted)
        if (p.msg == msg1 || p.msg == msg2) out.push_back(p);
    return out;
}

void FillStudy(TListImage& L, int images, int objects) {
    for (int i = 0; i < images; ++i) L.InsertImage("", "1.2", "1.2.1", "1.2.1." + std::to_string(i), kCT, 1, i, 0, false, "");
    for (int i = 0; i < objects; ++i)
        L.InsertImage("", "1.2", "1.2.7", "1.2.7." + std::to_string(i), kComprehensiveSR, 9, i, 0, false, "");
}

// Waits for the first post that pred accepts.
std::future<void> FirstPost(TFakeHost& host, std::function<bool(const TPosted&)> pred) {
    auto done = std::make_shared<std::promise<void>>();
    auto once = std::make_shared<std::once_flag>();
    host.onPost = [=](const TPosted& p) {
        if (pred(p)) std::call_once(*once, [&] { done->set_value(); });
    };
    return done->get_future();
}

bool IsFinished(const TPosted& p) { return p.msg == MsgBrowserCommand && p.wParam == CmdLoadingFinished; }

} // namespace

TEST(Loader, ProgressSequence) {
    struct Case {
        bool bar;
        std::vector<int64_t> progress;
    };
    for (const Case& c : {Case{true, {-1, 25, 50, 75, 100}}, Case{false, {}}}) {
        TFakeHost host;
        TListImage L(host);
        FillStudy(L, 3, 1);
        auto finished = FirstPost(host, IsFinished);
        L.LinkStart(c.bar, 1);
        finished.wait();
        L.LinkStop();
        const auto posted = Only(host.Posted(), MsgLoadingProgress, MsgBrowserCommand);
        std::vector<TPosted> expected;
        for (int64_t v : c.progress) expected.push_back({TMessageTarget::FirstMonitor, MsgLoadingProgress, v, 0});
        expected.push_back({TMessageTarget::Browser, MsgBrowserCommand, CmdLoadingFinished, 0});
        EXPECT_EQ(posted, expected) << c.bar;
        // Without the bar the loader runs all the same.
        EXPECT_TRUE(L.IsReady());
        EXPECT_TRUE(L.GetDatiObject(0)->IsLink());
    }
}

TEST(Loader, StopsBeforeItsNextItem) {
    TFakeHost host;
    TListImage L(host);
    FillStudy(L, 5, 0);
    // The first progress message asks the loader to stop, from the loader itself.
    std::promise<void> first;
    std::once_flag once;
    host.onPost = [&](const TPosted& p) {
        if (p.msg == MsgLoadingProgress && p.wParam >= 0)
            std::call_once(once, [&] {
                L.RequestLinkStop();
                first.set_value();
            });
    };
    L.LinkStart(true, 1);
    first.get_future().wait();
    L.LinkStop();
    EXPECT_FALSE(L.InLiking());
    EXPECT_TRUE(L.GetDatiImage(0)->IsLink());
    for (int i = 1; i < 5; ++i) EXPECT_FALSE(L.GetDatiImage(i)->IsLink()) << i;
    for (const TPosted& p : host.Posted()) EXPECT_FALSE(IsFinished(p));
    // Clearing a list whose loaders run stops them first.
    L.LinkStart(false, 2);
    L.Clear();
    EXPECT_EQ(L.CountImage(), 0);
}

// The loader takes its next image from the top of the loading stack: an image
// that a panel asks for near the end of a long series is linked before the
// images between.
TEST(Loader, RequestedImageIsLinkedNext) {
    TFakeHost host;
    TListImage L(host);
    constexpr int kCount = 20, kWanted = 18;
    FillStudy(L, kCount, 0);
    std::vector<int> linkedAtSecond;
    int progress = 0;
    std::promise<void> second;
    host.onPost = [&](const TPosted& p) {
        if (p.msg != MsgLoadingProgress || p.wParam < 0) return;
        // Posted by the loader, between two items.
        if (++progress == 1) {
            EXPECT_TRUE(L.RequestOnLoadingImage(kWanted));
        } else if (progress == 2) {
            for (int i = 0; i < kCount; ++i)
                if (L.GetDatiImage(i)->IsLink()) linkedAtSecond.push_back(i);
            second.set_value();
        }
    };
    L.LinkStart(true, 1);
    second.get_future().wait();
    L.LinkStop();
    EXPECT_EQ(linkedAtSecond, (std::vector<int>{0, kWanted}));
}

TEST(Loader, RealSeriesLinksWhilePreviewsAreDrawn) {
    ScopedTempDir dir("korva_study_loader");
    TFakeHost host;
    host.model = {"1:$(0010,0010)", "0:$(0020,0013)"};
    TListImage G(host);
    std::vector<std::string> paths;
    constexpr int kMade = 12;
    for (int i = 1; i <= kMade; ++i) {
        TImageSpec sp;
        sp.instance = i;
        sp.pixels.assign(16, static_cast<uint16_t>(100 * i));
        const fs::path p = MakeImage(dir.path(), "im" + std::to_string(i), sp);
        if (p.empty()) GTEST_SKIP() << "dump2dcm not available";
        paths.push_back(p.string());
        G.InsertImage(p.string(), "1.2.3", "1.2.3.1", "1.2.3.9.1." + std::to_string(i), kCT, 1, i, 0, false, "");
    }
    // Real-world images of the corpus, when it is there, as a second study series.
    const fs::path corpus = SharedDataDir();
    int extra = 0;
    if (!corpus.empty())
        for (const char* f : {"dicomdirtests/77654033/CT2/17106", "dicomdirtests/77654033/CT2/17136",
                              "dicomdirtests/98892003/MR1/15820", "test_files/CT_small.dcm", "test_files/rtdose.dcm"})
            if (fs::exists(corpus / f)) {
                G.InsertImage((corpus / f).string(), "", "9.9", "9.9." + std::to_string(extra), kCT, 2, extra, 0,
                              false, "");
                ++extra;
            }
    ASSERT_EQ(G.CountImage(), kMade + extra);

    for (int i = 0; i < G.CountImage(); ++i) G.GetDatiImage(i)->SetPreviewGeneration(1);
    auto finished = FirstPost(host, IsFinished);
    G.LinkStart(true, 1);
    // The GUI side: previews and links in reverse order, and a series panel's
    // copies with their own loader, while the study's loader runs.
    std::vector<std::string> previews(static_cast<size_t>(G.CountImage()));
    // Previews drawn while the loader was to link their image: black, and
    // refreshed once it has.
    std::vector<char> waited(static_cast<size_t>(G.CountImage()));
    std::thread gui([&] {
        // The panel's list reports to a host of its own: the study's 31 is the one awaited.
        TFakeHost panelHost;
        panelHost.model = host.model;
        TListImage S(panelHost);
        S.LoadSerieFromList(G, 0);
        S.LinkStart(false, 1);
        for (int i = G.CountImage() - 1; i >= 0; --i) {
            TMemoryStream bmp;
            waited[static_cast<size_t>(i)] = !G.GetPreview(i, 24, bmp);
            previews[static_cast<size_t>(i)].assign(bmp.Bytes().begin(), bmp.Bytes().end());
            G.GetDatiImage(i)->Link();
            S.GetDatiImage(std::min(i, S.CountImage() - 1))->Link();
        }
        S.LinkStop();
        for (int i = 0; i < S.CountImage(); ++i) {
            const TDatiImage& c = *S.GetDatiImage(i);
            ASSERT_TRUE(c.IsLink());
            EXPECT_EQ(c.GetPathFile(), G.GetDatiImage(i)->GetPathFile());
            EXPECT_TRUE(c.HasFile());
            EXPECT_EQ(c.Overlay().Lines(0), G.GetDatiImage(i)->Overlay().Lines(0));
        }
    });
    gui.join();
    finished.wait();
    G.LinkStop();
    ASSERT_TRUE(G.IsReady());
    // One refresh for each preview that waited, none for the others.
    std::map<int64_t, int> waitedInSeries, refreshed;
    for (int i = 0; i < G.CountImage(); ++i)
        if (waited[static_cast<size_t>(i)]) ++waitedInSeries[G.GetIdxSerieOfImage(i)];
    for (const TPosted& p : Only(host.Posted(), MsgRefreshPreview, MsgRefreshPreview)) {
        EXPECT_EQ(p.wParam, 1);
        ++refreshed[p.lParam];
    }
    EXPECT_EQ(refreshed, waitedInSeries);
    for (int i = 0; i < kMade; ++i) {
        const TDatiImage& d = *G.GetDatiImage(i);
        EXPECT_EQ(d.GetPathFile(), paths[static_cast<size_t>(i)]);
        EXPECT_EQ(d.Overlay().Lines(1), std::vector<std::string>{"Doe^John"});
        EXPECT_EQ(d.Overlay().Lines(0), std::vector<std::string>{std::to_string(i + 1)});
        EXPECT_EQ(d.ImagePixel.cols, 4);
        // The same preview drawn again, now that nothing else runs.
        TMemoryStream bmp;
        EXPECT_TRUE(G.GetPreview(i, 24, bmp));
        if (!waited[static_cast<size_t>(i)]) {
            EXPECT_EQ(std::string(bmp.Bytes().begin(), bmp.Bytes().end()), previews[static_cast<size_t>(i)]) << i;
        }
    }
    // Progress went up to 100 once, after the start.
    const auto posted = Only(host.Posted(), MsgLoadingProgress, MsgLoadingProgress);
    ASSERT_FALSE(posted.empty());
    EXPECT_EQ(posted.front().wParam, -1);
    EXPECT_EQ(posted.back().wParam, 100);
}

// Remote images are fetched once per link: the loaders, the previews and a
// panel that links and reads the image meanwhile (its records, its corner
// texts) never fetch it again nor rewrite what is read.
TEST(Loader, RemoteImagesAreFetchedOnce) {
    ScopedTempDir dir("korva_study_remote");
    struct TRemoteHost : TFakeHost {
        std::map<std::string, std::string> files;  // SOP Instance UID -> the buffered file
        std::atomic<int> fetches{0};
        std::string FetchRemoteObject(const TRemoteObjectRef& ref, std::stop_token) override {
            ++fetches;
            return files.at(ref.InstanceUID);
        }
    } host;
    host.model = {"1:$(0010,0010)"};
    TListImage L(host);
    constexpr int kCount = 6;
    for (int i = 1; i <= kCount; ++i) {
        TImageSpec sp;
        sp.instance = i;
        const fs::path p = MakeImage(dir.path(), "im" + std::to_string(i), sp);
        if (p.empty()) GTEST_SKIP() << "dump2dcm not available";
        const std::string uid = "1.2.3.9.1." + std::to_string(i);
        host.files[uid] = p.string();
        L.InsertImage("", "1.2.3", "1.2.3.1", uid, kCT, 1, i, 0, true, "srv/" + std::to_string(i));
    }
    auto finished = FirstPost(host, IsFinished);
    L.LinkStart(false, 2);
    finished.wait();
    // Another thread reaches the images again, as loaders and previews do,
    // while the GUI thread draws them: it reads their records and corner
    // texts without the stream lock, as a panel does once an image is linked.
    std::thread again([&] {
        for (int round = 0; round < 50; ++round)
            for (int i = 0; i < kCount; ++i) L.GetDatiImage(i)->Link();
    });
    for (int round = 0; round < 50; ++round)
        for (int i = 0; i < kCount; ++i) {
            TDatiImage& d = *L.GetDatiImage(i);
            d.LowerStato(StatoReadFrame);  // bound to a panel
            EXPECT_EQ(d.ImagePixel.cols, 4);
            EXPECT_EQ(d.Overlay().Lines(1), std::vector<std::string>{"Doe^John"});
            TMemoryStream bmp;
            L.GetPreview(i, 8, bmp);
        }
    again.join();
    L.LinkStop();
    EXPECT_EQ(host.fetches.load(), kCount);
}

TEST(Loader, CopiesOutliveTheirSource) {
    ScopedTempDir dir("korva_study_copies");
    TImageSpec sp;
    const fs::path p = MakeImage(dir.path(), "im", sp);
    if (p.empty()) GTEST_SKIP() << "dump2dcm not available";
    auto G = std::make_unique<TListImage>();
    G->InsertImage(p.string(), "", "1.2.3.1", "1.2.3.9", kCT, 1, 1, 0, false, "");
    G->InsertImage(p.string(), "", "1.2.3.1", "1.2.3.8", kCT, 1, 2, 0, false, "");
    TListImage S;
    S.LoadSerieFromList(*G, 0);
    S.GetDatiImage(0)->Link();
    S.LinkStart(false, 1);
    G.reset();  // the study changes while the panel's loader runs
    S.LinkStop();
    // The linked copy still reads its file; the other links (to nothing, when
    // its loader had not reached it) without touching the freed source.
    ASSERT_TRUE(S.GetDatiImage(0)->HasFile());
    EXPECT_EQ(S.GetDatiImage(0)->DatiStream(), nullptr);
    TMemoryStream bmp;
    EXPECT_TRUE(S.GetPreview(0, 8, bmp));
    S.GetDatiImage(1)->Link();
    EXPECT_TRUE(S.GetDatiImage(1)->IsLink());
}

namespace {

// Waits until another thread holds m (a loader reading its image).
bool WaitUntilHeld(std::recursive_mutex& m) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (m.try_lock()) {
        m.unlock();
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Two series of one image each, previews of generation 7; the first image
// is huge, on the host's slow medium. False when dump2dcm is missing.
bool TwoSeriesFirstHuge(const ScopedTempDir& dir, TFakeHost& host, TListImage& L) {
    for (int s = 1; s <= 2; ++s) {
        TImageSpec sp;
        sp.seriesUid = "1.2.3." + std::to_string(s);
        sp.seriesNumber = s;
        sp.pixels.assign(16, 1000);
        const fs::path p = MakeImage(dir.path(), "im" + std::to_string(s), sp);
        if (p.empty()) return false;
        if (s == 1) {
            MakeHuge(p);
            host.slowFile = p;
        }
        L.InsertImage(p.string(), "", sp.seriesUid, sp.seriesUid + ".9", kCT, s, 1, 0, false, "");
        L.GetDatiImage(s - 1)->SetPreviewGeneration(7);
    }
    return true;
}

} // namespace

// A loader reading a huge file from a slow medium (see MakeHuge) ends its read
// at once when its list stops the loaders, is cleared or is destroyed (a
// series panel's list, whose copy reads the study's file, also while the
// study's own loader holds that file): the image stays unlinked with its file,
// for its next link, and nothing is logged.
TEST(Loader, ClosingStopsTheReadOfAHugeFile) {
    ScopedTempDir dir("korva_study_huge");
    const fs::path p = MakeImage(dir.path(), "im", TImageSpec{});
    if (p.empty()) GTEST_SKIP() << "dump2dcm not available";
    MakeHuge(p);
    using TLists = std::unique_ptr<TListImage>;
    struct Case {
        const char* name;
        bool studyLoads, seriesLoads;
        std::function<void(TLists& G, TLists& S)> close;
    };
    const std::vector<Case> cases{
        {"the study's loaders stop", true, false, [](TLists& G, TLists&) { G->LinkStop(); }},
        {"the study is cleared", true, false, [](TLists& G, TLists&) { G->Clear(); }},
        {"a series list goes", false, true, [](TLists&, TLists& S) { S.reset(); }},
        {"a series list goes while the study's loader reads", true, true, [](TLists& G, TLists& S) {
             S.reset();
             G->LinkStop();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TFakeHost host;
        host.slowFile = p;
        auto G = std::make_unique<TListImage>(host);
        G->InsertImage(p.string(), "", "1.2.3.1", "1.2.3.9", kCT, 1, 1, 0, false, "");
        auto S = std::make_unique<TListImage>(host);
        S->LoadSerieFromList(*G, 0);
        if (c.studyLoads) {
            G->LinkStart(false, 1);
            ASSERT_TRUE(WaitUntilHeld(G->GetDatiImage(0)->LockStream()));
        }
        if (c.seriesLoads) {
            S->LinkStart(false, 1);
            ASSERT_TRUE(WaitForStack(*S, 0));
        }
        // A bound that only guards against a hang: the whole read takes some 20 seconds.
        auto closed = std::async(std::launch::async, [&] { c.close(G, S); });
        ASSERT_EQ(closed.wait_for(std::chrono::seconds(5)), std::future_status::ready);
        closed.get();
        if (G->CountImage() > 0) {
            G->LinkStop();
            const TDatiImage& d = *G->GetDatiImage(0);
            EXPECT_FALSE(d.IsLink());
            EXPECT_EQ(d.GetPathFile(), p.string());
            EXPECT_EQ(d.UnreadableReason(), "");
        }
        EXPECT_EQ(host.Unreadable(), std::vector<std::string>{});
    }
}

// A preview never waits for a loader reading its image, nor for one about to:
// it is drawn black at once, its image goes to the top of the loading stack,
// and its refresh is posted once; with the loaders stopped, the preview reads
// its image itself.
TEST(Loader, PreviewWaitsForTheLoaderReadingAHugeFile) {
    ScopedTempDir dir("korva_study_huge_preview");
    TFakeHost host;
    TListImage L(host);
    if (!TwoSeriesFirstHuge(dir, host, L)) GTEST_SKIP() << "dump2dcm not available";
    L.LinkStart(false, 1);
    // The loader reads the huge image; the other waits on the stack.
    ASSERT_TRUE(WaitUntilHeld(L.GetDatiImage(0)->LockStream()));
    const auto start = std::chrono::steady_clock::now();
    for (int i : {0, 1}) {
        TMemoryStream bmp;
        EXPECT_FALSE(L.GetPreview(i, 16, bmp)) << i;
        EXPECT_FALSE(L.GetDatiImage(i)->IsLink()) << i;
    }
    EXPECT_EQ(L.LoadingStack(), std::vector<int32_t>{1});
    L.LinkStop();
    // A bound that only guards against a hang.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    const std::vector<TPosted> refreshes{{TMessageTarget::Browser, MsgRefreshPreview, 7, 0},
                                         {TMessageTarget::Browser, MsgRefreshPreview, 7, 1}};
    EXPECT_EQ(Only(host.Posted(), MsgRefreshPreview, MsgRefreshPreview), refreshes);
    EXPECT_EQ(host.Unreadable(), std::vector<std::string>{});
    TMemoryStream bmp;
    EXPECT_TRUE(L.GetPreview(1, 16, bmp));
    EXPECT_FALSE(L.GetDatiImage(0)->IsLink());
}

// A preview that waits for its image is refreshed once a series panel's
// loader has linked the image through its copy, while the study's loader is
// still busy with a huge file and has not come to it.
TEST(Loader, PreviewFollowsTheImageLinkedThroughACopy) {
    ScopedTempDir dir("korva_study_copy_preview");
    TFakeHost host;
    TListImage G(host);
    if (!TwoSeriesFirstHuge(dir, host, G)) GTEST_SKIP() << "dump2dcm not available";
    G.LinkStart(false, 1);
    ASSERT_TRUE(WaitUntilHeld(G.GetDatiImage(0)->LockStream()));
    TMemoryStream bmp;
    EXPECT_FALSE(G.GetPreview(1, 16, bmp));  // waits for the study's loader
    // The second series in a panel: its own loader links the copy.
    TFakeHost panelHost;
    TListImage S(panelHost);
    S.LoadSerieFromList(G, 1);
    auto copied = FirstPost(panelHost, IsFinished);
    S.LinkStart(false, 1);
    copied.wait();
    S.LinkStop();
    ASSERT_TRUE(G.GetDatiImage(1)->IsLink());
    EXPECT_EQ(Only(host.Posted(), MsgRefreshPreview, MsgRefreshPreview),
              (std::vector<TPosted>{{TMessageTarget::Browser, MsgRefreshPreview, 7, 1}}));
    G.LinkStop();
    EXPECT_TRUE(G.GetPreview(1, 16, bmp));
}

// A remote image is never fetched by the thread that shows it (a download may
// take minutes): one whose fetch failed, shown again, goes back on the
// loading stack and a loader is started for it once the others have ended;
// its preview is refreshed at once (and so asks for it), its panel once it
// has come, and the loading ends again.
TEST(Loader, ARemoteImageShownAgainIsFetchedByALoader) {
    ScopedTempDir dir("korva_study_refetch");
    const fs::path p = MakeImage(dir.path(), "im", TImageSpec{});
    if (p.empty()) GTEST_SKIP() << "dump2dcm not available";
    struct TRemoteHost : TFakeHost {
        std::atomic<bool> fail{true};
        std::atomic<std::thread::id> by{};
        std::string path;
        std::string FetchRemoteObject(const TRemoteObjectRef&, std::stop_token) override {
            by = std::this_thread::get_id();
            if (fail) throw EKorva("HTTP 404");
            return path;
        }
    } host;
    host.path = p.string();
    // Waits (a bound against a hang only) until loading has ended n times.
    auto ended = [&host](size_t n) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::ranges::count_if(host.Posted(), IsFinished) < static_cast<std::ptrdiff_t>(n)) {
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    };
    TListImage L(host);
    L.InsertImage("", "1.2.3", "1.2.3.1", "1.2.3.1.1", kCT, 1, 1, 0, true, "srv/1");
    TDatiImage& d = *L.GetDatiImage(0);
    d.SetPreviewGeneration(7);
    L.LinkStart(false, 1);
    ASSERT_TRUE(ended(1));
    ASSERT_TRUE(d.IsLink());
    ASSERT_TRUE(d.GetPathFile().empty());

    host.fail = false;
    const size_t before = host.Posted().size();
    d.RetryFailedFetch();
    const TPendingPost panel{TMessageTarget::Browser, MsgRefreshPanel, 0, 3};
    ASSERT_TRUE(L.LinkInBackground(0, panel));
    ASSERT_TRUE(ended(2));
    L.LinkStop();
    EXPECT_EQ(d.GetPathFile(), p.string());
    EXPECT_NE(host.by.load(), std::this_thread::get_id());
    const auto posted = host.Posted();
    const std::vector<TPosted> refreshes(posted.begin() + static_cast<std::ptrdiff_t>(before), posted.end());
    const TPosted preview{TMessageTarget::Browser, MsgRefreshPreview, 7, 0};
    const TPosted shown{TMessageTarget::Browser, MsgRefreshPanel, 0, 3};
    EXPECT_EQ(Only(refreshes, MsgRefreshPreview, MsgRefreshPanel), (std::vector<TPosted>{preview, shown}));
}

// What the user opens (a report, an image shown in a panel) is fetched at
// once on a thread of its own while the loader's download of another image
// goes on, and each item is fetched once; loading ends once all have come.
TEST(Loader, WhatTheUserOpensIsFetchedBesideTheLoaders) {
    ScopedTempDir dir("korva_study_usernow");
    const fs::path p = MakeImage(dir.path(), "im", TImageSpec{});
    if (p.empty()) GTEST_SKIP() << "dump2dcm not available";
    struct TRemoteHost : TFakeHost {
        std::mutex m;
        std::condition_variable_any cv;
        bool released = false;
        std::map<std::string, std::vector<std::thread::id>> by;  // server path -> fetching threads
        std::string path;
        std::string FetchRemoteObject(const TRemoteObjectRef& ref, std::stop_token stop) override {
            std::unique_lock lock(m);
            by[ref.PathFileServer].push_back(std::this_thread::get_id());
            cv.notify_all();
            // The large image comes only once released.
            if (ref.PathFileServer == "srv/big" && !cv.wait(lock, stop, [this] { return released; }))
                throw EKorva("stopped");
            return path;
        }
        bool WaitFor(const std::function<bool()>& done) {
            std::unique_lock lock(m);
            return cv.wait_for(lock, std::chrono::seconds(30), done);
        }
    } host;
    host.path = p.string();
    TListImage L(host);
    L.InsertImage("", "1.2.3", "1.2.3.1", "1.2.3.1.1", kCT, 1, 1, 0, true, "srv/big");
    L.InsertImage("", "1.2.3", "1.2.3.1", "1.2.3.1.2", kCT, 1, 2, 0, true, "srv/2");
    L.InsertImage("", "1.2.3", "1.2.3.7", "1.2.3.7.1", kComprehensiveSR, 9, 1, 0, true, "srv/sr");
    auto finished = FirstPost(host, IsFinished);
    L.LinkStart(false, 1);
    ASSERT_TRUE(host.WaitFor([&] { return host.by.contains("srv/big"); }));
    EXPECT_TRUE(L.LinkObjectInBackground(0));
    EXPECT_TRUE(L.LinkInBackground(1, {TMessageTarget::Browser, MsgRefreshPanel, 0, 1}));
    EXPECT_TRUE(host.WaitFor([&] { return host.by.contains("srv/sr") && host.by.contains("srv/2"); }));
    // Linked while the large image still comes (a bound against a hang only).
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!L.GetDatiObject(0)->IsLink() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_TRUE(L.GetDatiObject(0)->IsLink());
    {
        std::lock_guard lock(host.m);
        const std::thread::id loader = host.by["srv/big"].front();
        EXPECT_NE(host.by["srv/sr"].front(), loader);
        EXPECT_NE(host.by["srv/sr"].front(), std::this_thread::get_id());
        host.released = true;
        host.cv.notify_all();
    }
    finished.wait();
    L.LinkStop();
    EXPECT_TRUE(L.IsReady());
    EXPECT_EQ(L.GetDatiObject(0)->GetPathFile(), p.string());
    std::lock_guard lock(host.m);
    for (const char* path : {"srv/big", "srv/2", "srv/sr"}) EXPECT_EQ(host.by[path].size(), 1u) << path;
    const auto posted = host.Posted();
    EXPECT_EQ(std::ranges::count_if(posted, IsFinished), 1);
    EXPECT_NE(std::ranges::find(posted, TPosted{TMessageTarget::Browser, MsgRefreshPanel, 0, 1}), posted.end());
}

// A preview asking for an image that the fetch of what the user opens has
// leaves it to that fetch: no loader takes it as well (it would wait for that
// fetch, with what it would fetch next); both are told once it has come.
TEST(Loader, APreviewOfAnImageTheUserOpenedLeavesItToThatFetch) {
    ScopedTempDir dir("korva_study_userpreview");
    const fs::path p = MakeImage(dir.path(), "im", TImageSpec{});
    if (p.empty()) GTEST_SKIP() << "dump2dcm not available";
    struct TRemoteHost : TFakeHost {
        std::mutex m;
        std::condition_variable_any cv;
        bool released = false;
        std::map<std::string, int> asked;  // server path -> fetches
        std::string path;
        std::string FetchRemoteObject(const TRemoteObjectRef& ref, std::stop_token stop) override {
            std::unique_lock lock(m);
            ++asked[ref.PathFileServer];
            cv.notify_all();
            if (!cv.wait(lock, stop, [this] { return released; })) throw EKorva("stopped");
            return path;
        }
        bool WaitFor(const std::function<bool()>& done) {
            std::unique_lock lock(m);
            return cv.wait_for(lock, std::chrono::seconds(30), done);
        }
    } host;
    host.path = p.string();
    TListImage L(host);
    L.InsertImage("", "1.2.3", "1.2.3.1", "1.2.3.1.1", kCT, 1, 1, 0, true, "srv/1");
    L.InsertImage("", "1.2.3", "1.2.3.1", "1.2.3.1.2", kCT, 1, 2, 0, true, "srv/2");
    auto finished = FirstPost(host, IsFinished);
    L.LinkStart(false, 1);
    // The loader fetches one image; the panel opens the other.
    ASSERT_TRUE(host.WaitFor([&] { return host.asked.size() == 1; }));
    const int other = host.asked.contains("srv/1") ? 1 : 0;
    const TPosted panel{TMessageTarget::Browser, MsgRefreshPanel, 0, other};
    const TPosted preview{TMessageTarget::Browser, MsgRefreshPreview, 7, 0};
    EXPECT_TRUE(L.LinkInBackground(other, {panel.target, panel.msg, panel.wParam, panel.lParam}));
    ASSERT_TRUE(host.WaitFor([&] { return host.asked.size() == 2; }));
    EXPECT_TRUE(L.LinkInBackground(other, {preview.target, preview.msg, preview.wParam, preview.lParam}, false));
    EXPECT_EQ(L.LoadingStack(), std::vector<int32_t>{});
    {
        std::lock_guard lock(host.m);
        host.released = true;
        host.cv.notify_all();
    }
    finished.wait();
    L.LinkStop();
    EXPECT_TRUE(L.IsReady());
    const auto posted = host.Posted();
    for (const TPosted& q : {panel, preview}) EXPECT_EQ(std::ranges::count(posted, q), 1);
    std::lock_guard lock(host.m);
    EXPECT_EQ(host.asked, (std::map<std::string, int>{{"srv/1", 1}, {"srv/2", 1}}));
}

// A series panel's copy of a remote image that failed, shown again after its
// failure was shown, has the image fetched again, as the image's own panel does.
TEST(Loader, ASeriesCopyOfAFailedImageShownAgainFetchesItAgain) {
    ScopedTempDir dir("korva_study_copyretry");
    const fs::path p = MakeImage(dir.path(), "im", TImageSpec{});
    if (p.empty()) GTEST_SKIP() << "dump2dcm not available";
    struct TRemoteHost : TFakeHost {
        std::atomic<bool> fail{true};
        std::atomic<int> fetches{0};
        std::string path;
        std::string FetchRemoteObject(const TRemoteObjectRef&, std::stop_token) override {
            ++fetches;
            if (fail) throw EKorva("HTTP 404");
            return path;
        }
    } host;
    host.path = p.string();
    TListImage L(host), S(host);
    L.InsertImage("", "1.2.3", "1.2.3.1", "1.2.3.1.1", kCT, 1, 1, 0, true, "srv/1");
    auto refreshed = FirstPost(host, [](const TPosted& q) { return q.msg == MsgRefreshPanel && q.lParam == 4; });
    L.LinkStart(false, 1);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::ranges::count_if(host.Posted(), IsFinished) == 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    S.LoadSerieFromList(L, 0);
    TDatiImage& copy = *S.GetDatiImage(0);
    copy.Link();
    ASSERT_TRUE(copy.IsLink());
    EXPECT_FALSE(copy.HasFile());
    EXPECT_NE(copy.UnreadableReason().find("HTTP 404"), std::string::npos);
    ASSERT_EQ(host.fetches.load(), 1);
    copy.FailureShown();  // its panel said why

    host.fail = false;
    ASSERT_TRUE(copy.FailureWasShown());
    copy.RetryFailedFetch();
    EXPECT_FALSE(copy.IsLink());
    ASSERT_TRUE(S.LinkInBackground(0, {TMessageTarget::Browser, MsgRefreshPanel, 0, 4}));
    refreshed.wait();
    copy.Link();
    EXPECT_TRUE(copy.HasFile());
    EXPECT_EQ(host.fetches.load(), 2);
    L.LinkStop();
}

// A study of 1,500 images in two series of 750, with reports, under the limit
// of open files a desktop session gets (1,024): linked by the study's loaders,
// shown series by series (each series panel's list with its own loader) and
// paged through image by image. The files held open stay as many as before
// the study, whatever its size, and every image and report is read.
TEST(Loader, AStudyOfAnySizeKeepsNoFileOpen) {
    constexpr int kImages = 1500, kReports = 20;
    ScopedTempDir dir("korva_study_many");
    TImageSpec sp;
    sp.cols = sp.rows = 8;
    sp.pixels = std::vector<uint16_t>(64, 700);
    const fs::path one = MakeImage(dir.path(), "im", sp);
    if (one.empty()) GTEST_SKIP() << "dump2dcm not available";
    std::vector<fs::path> files;
    for (int i = 0; i < kImages + kReports; ++i) {
        files.push_back(dir.path() / ("im" + std::to_string(i) + ".dcm"));
        fs::copy_file(one, files.back());
    }
    const TOpenFileLimit limit(1024);
    ASSERT_TRUE(limit.ok());
    const int before = OpenDescriptors();

    TFakeHost host;
    TListImage G(host);
    {
        TListImage::TInsertBatch batch(G);
        for (int i = 0; i < kImages; ++i) {
            const int serie = i < kImages / 2 ? 1 : 2;
            G.InsertImage(files[static_cast<size_t>(i)].string(), "1.2", "1.2." + std::to_string(serie),
                          "1.2.9." + std::to_string(i), kCT, serie, i, 0, false, "");
        }
        for (int i = 0; i < kReports; ++i)
            G.InsertImage(files[static_cast<size_t>(kImages + i)].string(), "1.2", "1.2.7", "1.2.7." + std::to_string(i),
                          kComprehensiveSR, 9, i, 0, false, "");
    }
    ASSERT_EQ(G.CountSerieImage(), 2);
    auto finished = FirstPost(host, IsFinished);
    G.LinkStart(true, 2);
    finished.wait();
    EXPECT_LE(OpenDescriptors(), before) << "after the study's loaders";

    // Series mode: one panel list per series, each linked by its own loader.
    std::vector<std::unique_ptr<TFakeHost>> panelHosts;
    std::vector<std::unique_ptr<TListImage>> panels;
    for (int s = 0; s < 2; ++s) {
        panelHosts.push_back(std::make_unique<TFakeHost>());
        panels.push_back(std::make_unique<TListImage>(*panelHosts.back()));
        panels.back()->LoadSerieFromList(G, s);
        auto done = FirstPost(*panelHosts.back(), IsFinished);
        panels.back()->LinkStart(false, 1);
        done.wait();
    }
    EXPECT_LE(OpenDescriptors(), before) << "after the series panels' loaders";

    // Paged through: every image of both series, then of the study, drawn
    // from its file; the reports read whole.
    std::vector<std::string> notDrawn;
    TMappa map;
    for (const auto& S : panels)
        for (int i = 0; i < S->CountImage(); ++i)
            if (!S->GetPreview(i, 8, map)) notDrawn.push_back(S->GetDatiImage(i)->GetPathFile() + " (series)");
    for (int i = 0; i < G.CountImage(); ++i)
        if (!G.GetPreview(i, 8, map)) notDrawn.push_back(G.GetDatiImage(i)->GetPathFile());
    for (int i = 0; i < G.CountObject(); ++i) {
        TFileDicom fd;
        if (!G.GetDatiObject(i)->WriteFileDicom(fd)) notDrawn.push_back(G.GetDatiObject(i)->GetPathFile() + " (report)");
    }
    EXPECT_EQ(notDrawn, std::vector<std::string>{});
    EXPECT_EQ(host.Unreadable(), std::vector<std::string>{});
    EXPECT_LE(OpenDescriptors(), before) << "after paging";
}

// A remote image or object is fetched by a loader only, never by the thread
// that links or shows it, the loaders stopped as well: it stays unlinked and
// waits for the next loaders, which fetch it and post its refresh.
TEST(Loader, RemoteItemsAreFetchedByLoadersOnly) {
    ScopedTempDir dir("korva_study_loadersonly");
    const fs::path p = MakeImage(dir.path(), "im", TImageSpec{});
    if (p.empty()) GTEST_SKIP() << "dump2dcm not available";
    struct TRemoteHost : TFakeHost {
        std::mutex m;
        std::vector<std::thread::id> by;
        std::string path;
        std::string FetchRemoteObject(const TRemoteObjectRef&, std::stop_token) override {
            std::lock_guard lock(m);
            by.push_back(std::this_thread::get_id());
            return path;
        }
    } host;
    host.path = p.string();
    TListImage L(host);
    L.InsertImage("", "1.2.3", "1.2.3.1", "1.2.3.1.1", kCT, 1, 1, 0, true, "srv/1");
    L.InsertImage("", "1.2.3", "1.2.3.7", "1.2.3.7.1", kComprehensiveSR, 9, 1, 0, true, "srv/sr");
    TDatiImage& d = *L.GetDatiImage(0);
    TDatiObject& o = *L.GetDatiObject(0);
    // Inserting stopped the loaders: linking here fetches nothing.
    d.Link();
    o.Link();
    EXPECT_FALSE(d.IsLink());
    EXPECT_FALSE(o.IsLink());
    const TPendingPost panel{TMessageTarget::Browser, MsgRefreshPanel, 0, 2};
    EXPECT_TRUE(L.LinkInBackground(0, panel));
    EXPECT_TRUE(L.LinkObjectInBackground(0));
    TMemoryStream bmp;
    EXPECT_FALSE(L.GetPreview(0, 8, bmp));
    {
        std::lock_guard lock(host.m);
        EXPECT_TRUE(host.by.empty());
    }
    auto finished = FirstPost(host, IsFinished);
    L.LinkStart(false, 1);
    finished.wait();
    L.LinkStop();
    EXPECT_TRUE(d.IsLink());
    EXPECT_TRUE(o.IsLink());
    EXPECT_EQ(d.GetPathFile(), p.string());
    {
        std::lock_guard lock(host.m);
        ASSERT_EQ(host.by.size(), 2u);
        for (const auto& t : host.by) EXPECT_NE(t, std::this_thread::get_id());
    }
    const auto posted = host.Posted();
    EXPECT_NE(std::ranges::find(posted, TPosted{TMessageTarget::Browser, MsgRefreshPanel, 0, 2}), posted.end());
    EXPECT_NE(std::ranges::find(posted, TPosted{TMessageTarget::Report, MsgReportRefresh, 0, 0}), posted.end());
}
