// Retrieval into the buffer against the fake archive: plain, ZIP and JPEG
// lossless objects, the browser messages in order, the queue rules, and
// hostile answers that must leave nothing outside the buffer.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <fstream>
#include <sstream>
#include <tuple>

#include "platform/Logs.h"
#include "remote_fixture.h"
#include "testsupport/sample_image.h"
#include "viewer/Config.h"
#include "viewer/remote/RemoteModes.h"
#include "viewer/remote/RetrieveQueue.h"

namespace korva {
namespace {

namespace fs = std::filesystem;
using Names = std::vector<std::string>;

[[maybe_unused]] void PrintTo(const TPixvertLogLine& l, std::ostream* os) { *os << l.Level << " " << l.Line; }

using TMsg = std::tuple<uint32_t, int64_t, int64_t>;

class RecordingHost : public TNullStudyHost {
public:
    void Post(TMessageTarget target, uint32_t msg, int64_t w, int64_t l) override {
        EXPECT_EQ(target, msg == MsgRefreshAutoDwn ? TMessageTarget::AutoDownload : TMessageTarget::Browser);
        std::lock_guard lock(mu_);
        msgs_.emplace_back(msg, w, l);
        cv_.notify_all();
    }
    // Waits (at most a minute) for a message of that number for that study.
    bool WaitFor(uint32_t msg, int64_t w) {
        std::unique_lock lock(mu_);
        return cv_.wait_for(lock, std::chrono::seconds(60), [&] {
            for (const auto& m : msgs_)
                if (std::get<0>(m) == msg && std::get<1>(m) == w) return true;
            return false;
        });
    }
    // Waits (at most a minute) until the messages so far satisfy done.
    bool WaitUntil(const std::function<bool(const std::vector<TMsg>&)>& done) {
        std::unique_lock lock(mu_);
        return cv_.wait_for(lock, std::chrono::seconds(60), [&] { return done(msgs_); });
    }
    std::vector<TMsg> All() {
        std::lock_guard lock(mu_);
        return msgs_;
    }
    void LogLine(int level, const std::string& line) override {
        std::lock_guard lock(mu_);
        log_.push_back({level, line});
    }
    std::vector<TPixvertLogLine> Log() {
        std::lock_guard lock(mu_);
        return log_;
    }
    std::vector<TMsg> For(int64_t w) {
        std::lock_guard lock(mu_);
        std::vector<TMsg> out;
        for (const auto& m : msgs_)
            if (std::get<1>(m) == w && std::get<0>(m) != MsgRefreshAutoDwn) out.push_back(m);
        return out;
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<TMsg> msgs_;
    std::vector<TPixvertLogLine> log_;
};

constexpr char kStudy[] = "1.2.826.0.1.3680043.2.1143.7";
constexpr char kSeries[] = "1.2.826.0.1.3680043.2.1143.9";

std::string Uid(int i) { return "1.2.826.0.1.3680043.2.1143.8." + std::to_string(i); }

// Every file under root, relative.
Names Tree(const fs::path& root) {
    Names out;
    for (auto& e : fs::recursive_directory_iterator(root))
        if (!e.is_directory()) out.push_back(fs::relative(e.path(), root).string());
    std::sort(out.begin(), out.end());
    return out;
}

class Retrieve : public test::RemoteTest {
protected:
    void SetUp() override {
        RemoteTest::SetUp();
        buffer = tmp.path() / "buffer";
        fs::create_directories(buffer);
        ctx.BaseUrl = "http://127.0.0.1:" + std::to_string(archive.Port());
        ctx.SessionIndex = 12;
        ctx.SessionID = "sess-abc";
        ctx.Buffer = buffer;
        ctx.Host = &host;
        ctx.MakePixvert = [] { return std::make_unique<TCallPixvert>(KORVA_PIXVERT_PATH); };
    }

    // n objects of one series under the study, served plain, as ZIP and
    // (all the same picture) as JPEG lossless made by dcmcjpeg.
    std::vector<std::string> Serve(const std::string& study, int n) {
        const fs::path src = tmp.path() / "src";
        fs::create_directories(src);
        std::vector<std::string> objects;
        std::string xml = "<STUDY UID=\"" + study + "\"><SERIE UID=\"" + kSeries + "\" Number=\"3\">";
        const std::string first = test::MakeDicomObject(src, Uid(0), kSeries, 3);
        const fs::path jpeg = src / "jpeg.dcm";
        EXPECT_EQ(test::RunExitCode({"dcmcjpeg", "+e1", (src / (Uid(0) + ".dcm")).string(), jpeg.string()}), 0);
        const std::string jpegBytes = test::ReadAll(jpeg);
        for (int i = 0; i < n; ++i) {
            // Objects differ in their instance UID (same length for every i < 10^k).
            std::string obj = first;
            const std::string from = Uid(0), to = Uid(i);
            if (auto p = obj.find(from); p != std::string::npos && from.size() == to.size()) obj.replace(p, from.size(), to);
            obj += std::string(static_cast<size_t>(i % 7), '\0');  // and in length
            objects.push_back(obj);
            const std::string path = "vol/" + std::to_string(i);
            archive.Objects[path] = {{"NONE", obj}, {"ZIP", test::ZipPayload(obj)}, {"LOSSLESS", jpegBytes}};
            xml += "<OBJECT UID=\"" + Uid(i) + "\" ClassUID=\"1.2.840.10008.5.1.4.1.1.4\" Number=\"" +
                   std::to_string(i) + "\" PathFile=\"" + path + "\"/>";
        }
        archive.ObjectLists[study] = xml + "</SERIE></STUDY>";
        return objects;
    }

    fs::path Target(const std::string& study, int i) const { return buffer / study / kSeries / (Uid(i) + ".dcm"); }

    test::ScopedTempDir tmp{"korva_retrieve"};
    fs::path buffer;
    RecordingHost host;
    TRetrieveContext ctx;
};

// The messages of one study: queued, started, percentages up to 100, finished.
void ExpectProgressInOrder(const std::vector<TMsg>& msgs, int64_t finalState) {
    ASSERT_GE(msgs.size(), 3u);
    EXPECT_EQ(msgs.front(), TMsg(MsgRefreshRetriew, std::get<1>(msgs[0]), RetriewQueued));
    EXPECT_EQ(std::get<2>(msgs[1]), RetriewStarted);
    int64_t last = 0;
    for (size_t i = 2; i + 1 < msgs.size(); ++i) {
        EXPECT_EQ(std::get<0>(msgs[i]), MsgRefreshRetriew);
        EXPECT_GE(std::get<2>(msgs[i]), last);
        last = std::get<2>(msgs[i]);
    }
    EXPECT_EQ(last, 100);
    EXPECT_EQ(msgs.back(), TMsg(MsgRefreshDwn, std::get<1>(msgs[0]), finalState));
}

TEST_F(Retrieve, TwoHundredObjectsPlainZipAndJpegLossless) {
    const auto objects = Serve(kStudy, 200);
    for (int32_t compression : {cmpNone, cmpZip, cmpLossless}) {
        SCOPED_TRACE(compression);
        fs::remove_all(buffer);
        archive.ClearRequests();
        ctx.Compression = compression;
        const int32_t id = 100 + compression;
        {
            TCodaRetriew queue(ctx);
            EXPECT_TRUE(queue.Add(id, kStudy, "Rossi Mario", "MR", "20240101", true));
            ASSERT_TRUE(host.WaitFor(MsgRefreshDwn, id));
        }
        ExpectProgressInOrder(host.For(id), StatoNone);
        const Names files = Tree(buffer);
        ASSERT_EQ(files.size(), 200u);  // no temporary file is left
        if (compression != cmpLossless) {
            for (int i = 0; i < 200; ++i) EXPECT_EQ(test::ReadAll(Target(kStudy, i)), objects[static_cast<size_t>(i)]) << i;
        } else {
            // Valid for DCMTK, and the pixels of DCMTK's own decoding.
            const fs::path ref = tmp.path() / "ref.dcm";
            ASSERT_EQ(test::RunExitCode({"dcmdjpeg", (tmp.path() / "src" / "jpeg.dcm").string(), ref.string()}), 0);
            ASSERT_EQ(test::RunExitCode({"dcm2pnm", "--write-raw-pnm", ref.string(), (tmp.path() / "ref.pgm").string()}), 0);
            for (int i : {0, 77, 199}) {
                EXPECT_EQ(test::RunExitCode({"dcmdump", "-q", Target(kStudy, i).string()}), 0);
                const fs::path pgm = tmp.path() / ("got" + std::to_string(i) + ".pgm");
                ASSERT_EQ(test::RunExitCode({"dcm2pnm", "--write-raw-pnm", Target(kStudy, i).string(), pgm.string()}), 0);
                EXPECT_EQ(test::ReadAll(pgm), test::ReadAll(tmp.path() / "ref.pgm"));
            }
        }
    }
    const auto req = archive.RequestsTo("/remote_get_object_pathname").at(0);
    EXPECT_EQ(req.Names(), (Names{"SESSIONINDEX", "SESSIONID", "tipo", "pathFile", "pnorm", "COMPRESSION", "contentType"}));
    EXPECT_EQ(req.Field("COMPRESSION"), "LOSSLESS");
    EXPECT_EQ(req.Field("contentType"), "application/dicom");
    EXPECT_EQ(archive.RequestsTo("/remote_list_study").at(0).Names(),
              (Names{"SESSIONINDEX", "SESSIONID", "studyUID", "contentType", "tipo"}));
}

// What DCMTK says while converting a retrieved JPEG object goes to the
// viewer's log, as DCMTK's own dcmconv words it, after the object's UID.
TEST_F(Retrieve, ConverterWarningsReachTheLog) {
    Serve(kStudy, 1);
    const fs::path served = tmp.path() / "served.dcm";
    const std::string jpeg = test::WithMadeUpPatientNameVr(test::ReadAll(tmp.path() / "src" / "jpeg.dcm"));
    ASSERT_FALSE(jpeg.empty());
    archive.Objects["vol/0"]["LOSSLESS"] = jpeg;
    std::ofstream(served, std::ios::binary) << jpeg;
    const fs::path out = tmp.path() / "dcmconv.txt";
    int status = 0;
    ASSERT_TRUE(test::Spawn({"dcmconv", served.string(), (tmp.path() / "dcmconv.dcm").string()}, out, status, true));
    std::vector<TPixvertLogLine> expected;
    std::istringstream oracle(test::ReadAll(out));
    for (std::string line; std::getline(oracle, line);) {
        ASSERT_EQ(line.rfind("W: ", 0), 0u) << line;
        expected.push_back({TLog::LevelWarning, "DECODE JPEG " + Uid(0) + ": " + line.substr(3)});
    }
    ASSERT_FALSE(expected.empty());
    ctx.Compression = cmpLossless;
    {
        TCodaRetriew queue(ctx);
        EXPECT_TRUE(queue.Add(5, kStudy, "Rossi Mario", "MR", "20240101", true));
        ASSERT_TRUE(host.WaitFor(MsgRefreshDwn, 5));
    }
    EXPECT_EQ(host.For(5).back(), TMsg(MsgRefreshDwn, 5, StatoNone));
    EXPECT_TRUE(fs::exists(Target(kStudy, 0)));
    EXPECT_EQ(host.Log(), expected);
}

// The converter's deadline is the configuration's CONVERTER_DEADLINE, carried
// into a retrieval: a converter that never answers is ended once it has
// passed, the object fails and leaves nothing behind.
TEST_F(Retrieve, AHungConverterEndsAtTheConfiguredDeadline) {
    Serve(kStudy, 1);
    TMainConfig cfg;
    TComposerParams params;
    ReadMainConfig(TStringList{"CONVERTER_DEADLINE=1"}, cfg, params, tmp.path());
    ctx.ConverterDeadlineMs = TRetrieveContext::Make(TRemoteSession{}, cfg, host).ConverterDeadlineMs;

    ctx.Compression = cmpLossless;
    const fs::path log = tmp.path() / "converter.log";
    TCallPixvert* converter = nullptr;
    int pidfd = -1;
    ctx.MakePixvert = [&] {
        auto c = std::make_unique<TCallPixvert>(KORVA_CHILD_ECHO_PATH,
                                                std::vector<std::string>{"record", log.string(), "@hang"});
        converter = c.get();
        pidfd = static_cast<int>(syscall(SYS_pidfd_open, c->Proc().ProcessID(), 0u));
        return c;
    };
    TObjectDownloader down(ctx, kStudy);
    // The failure says why: no answer within the deadline, not a failed decoding.
    EXPECT_EQ(test::ErrorMessage([&] { down.Download({"vol/0", kSeries, Uid(0)}); }, ""),
              "DECODE JPEG fallito: il convertitore non ha risposto entro 1 secondi (CONVERTER_DEADLINE)");
    ASSERT_NE(converter, nullptr);
    EXPECT_EQ(converter->Proc().Timeout(), 1000);
    // The hung child is gone once the download has given up.
    ASSERT_GE(pidfd, 0);
    pollfd p{pidfd, POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 0), 1);
    close(pidfd);
    EXPECT_NE(test::ReadAll(log).find("\"command\":\"decode\""), std::string::npos);  // it was asked, and hung
    EXPECT_TRUE(Tree(buffer).empty());
}

// A reply of nothing but zeros is said to be no DICOM object, from its
// first bytes; one cut short is an incomplete object.
TEST_F(Retrieve, ZerosAreNoDicomObject) {
    const auto objects = Serve(kStudy, 1);
    archive.Objects["zeros"] = {{"NONE", std::string(size_t{8} << 20, '\0')}};
    archive.Objects["cut"] = {{"NONE", objects[0].substr(0, objects[0].size() / 2)}};
    TObjectDownloader down(ctx, kStudy);
    EXPECT_EQ(test::ErrorMessage([&] { down.Download({"zeros", kSeries, "1.1"}); }, ""),
              "La risposta non è un oggetto DICOM: manca il preambolo con \"DICM\" e i primi byte non sono un elemento");
    EXPECT_EQ(test::ErrorMessage([&] { down.Download({"cut", kSeries, "1.2"}); }, ""), "Oggetto DICOM incompleto");
    EXPECT_TRUE(Tree(buffer).empty());
}

TEST_F(Retrieve, ObjectFieldsForSpectralCarryTheQuality) {
    Serve(kStudy, 1);
    ctx.Compression = cmpSpectral;
    ctx.Quality = 80;
    TObjectDownloader down(ctx, kStudy);
    down.DownloadObject({"vol/0", kSeries, Uid(0)});  // the body is no JPEG of that kind: fails
    const auto req = archive.RequestsTo("/remote_get_object_pathname").at(0);
    EXPECT_EQ(req.Names(), (Names{"SESSIONINDEX", "SESSIONID", "tipo", "pathFile", "pnorm", "COMPRESSION", "QUALITY",
                                  "contentType"}));
    EXPECT_EQ(req.Field("QUALITY"), "80");
}

TEST_F(Retrieve, HostileAnswersLeaveNothingBehind) {
    const auto objects = Serve(kStudy, 1);
    const std::string big(4 << 20, '\0');
    archive.Objects["bomb"] = {{"ZIP", test::ZipPayload(big, 1000)}};
    archive.Objects["huge"] = {{"ZIP", test::ZipPayload("abc", uint64_t{1} << 40)}};
    archive.Objects["short"] = {{"ZIP", test::ZipPayload("abcdef", 100)}};
    archive.Objects["junk"] = {{"ZIP", std::string(8, '\x10') + "not a zlib stream"}};

    ctx.Compression = cmpZip;
    TObjectDownloader down(ctx, kStudy);
    struct Case {
        const char* path;
        const char* serie;
        const char* instance;
    };
    for (const Case& c : {Case{"bomb", kSeries, "1.1"}, Case{"huge", kSeries, "1.2"}, Case{"short", kSeries, "1.3"},
                          Case{"junk", kSeries, "1.4"}, Case{"vol/0", "..", "1.5"}, Case{"vol/0", kSeries, "../../x"},
                          Case{"vol/0", "1/2", "1.6"}, Case{"vol/0", kSeries, ""}, Case{"vol/0", "", "1.7"}}) {
        SCOPED_TRACE(std::string(c.path) + " " + c.serie + " " + c.instance);
        EXPECT_FALSE(down.DownloadObject({c.path, c.serie, c.instance}));
    }
    TObjectDownloader hostileStudy(ctx, "..");
    EXPECT_FALSE(hostileStudy.DownloadObject({"vol/0", kSeries, Uid(0)}));

    archive.ObjectContentType = "text/html";
    EXPECT_FALSE(down.DownloadObject({"vol/0", kSeries, Uid(0)}));
    archive.ObjectContentType = "application/dicom";
    archive.ObjectCut = test::FakeArchive::CutAnnounced;
    ctx.Compression = cmpNone;
    EXPECT_FALSE(down.DownloadObject({"vol/0", kSeries, Uid(0)}));

    // Only empty series folders were made, and only inside the buffer.
    EXPECT_TRUE(Tree(tmp.path() / "buffer").empty());
    EXPECT_EQ(Tree(tmp.path()).size(), Tree(tmp.path() / "src").size());

    archive.ObjectCut = test::FakeArchive::CutNone;
    EXPECT_TRUE(down.DownloadObject({"vol/0", kSeries, Uid(0)}));
    EXPECT_EQ(test::ReadAll(Target(kStudy, 0)), objects[0]);
}

// An object is complete only when its reply ended normally and the stored file
// is one whole DICOM object: a reply cut short (no length announced, or a
// length below the object's) fails each attempt and the study stays incomplete.
TEST_F(Retrieve, ObjectsCutShortAreNeverComplete) {
    Serve(kStudy, 3);
    for (auto cut : {test::FakeArchive::CutLengthless, test::FakeArchive::CutShortLength}) {
        SCOPED_TRACE(cut);
        archive.ObjectCut = cut;
        archive.ClearRequests();
        {
            TRetriewStudy retrieval(ctx, kStudy, 7);
            retrieval.Wait();
            EXPECT_EQ(retrieval.Outcome(), StatoIncomplete);
        }
        EXPECT_TRUE(Tree(buffer).empty());
        EXPECT_EQ(archive.RequestsTo("/remote_get_object_pathname").size(), 9u);  // three attempts each
        EXPECT_EQ(CountBufferFiles(buffer, kStudy), 0);
    }
    // Fetched again, whole, once the archive answers in full.
    archive.ObjectCut = test::FakeArchive::CutNone;
    TRetriewStudy retrieval(ctx, kStudy, 7);
    retrieval.Wait();
    EXPECT_EQ(retrieval.Outcome(), StatoNone);
    EXPECT_EQ(CountBufferFiles(buffer, kStudy), 3);
}

// The bytes of a Part 10 object up to its Pixel Data element: a reply cut
// exactly between two elements.
std::string BeforePixelData(const std::string& object) {
    const size_t at = object.rfind(std::string("\xE0\x7F\x10\x00", 4));
    EXPECT_NE(at, std::string::npos);
    return object.substr(0, at);
}

// A reply that ends between two elements reads as a whole data set; an image
// whose pixels did not arrive is still incomplete, is not stored and is
// fetched again.
TEST_F(Retrieve, ReplyCutAtAnElementBoundaryIsIncomplete) {
    const auto objects = Serve(kStudy, 1);
    archive.Objects["vol/0"]["NONE"] = BeforePixelData(objects[0]);
    {
        TRetriewStudy retrieval(ctx, kStudy, 7);
        retrieval.Wait();
        EXPECT_EQ(retrieval.Outcome(), StatoIncomplete);
    }
    EXPECT_TRUE(Tree(buffer).empty());
    EXPECT_EQ(archive.RequestsTo("/remote_get_object_pathname").size(), 3u);
    archive.Objects["vol/0"]["NONE"] = objects[0];
    TRetriewStudy retrieval(ctx, kStudy, 7);
    retrieval.Wait();
    EXPECT_EQ(retrieval.Outcome(), StatoNone);
    EXPECT_EQ(test::ReadAll(Target(kStudy, 0)), objects[0]);
}

TEST(RetrieveWhole, WholeObjectsAgainstCutOnes) {
    test::ScopedTempDir tmp("korva_whole");
    const std::string whole = test::MakeDicomObject(tmp.path(), Uid(1), kSeries, 1);
    const std::string tiny = test::DicomBytes(100);
    struct Case {
        std::string bytes;
        bool expected;
    };
    const Case cases[] = {
        {whole, true},
        {whole + std::string(3, '\0'), true},           // zero padding after the last element
        {tiny, true},
        {whole.substr(0, whole.size() - 1), false},      // inside the pixel data
        {whole.substr(0, whole.size() / 2), false},
        {BeforePixelData(whole), false},                 // an MR image without its pixels
        {tiny + std::string("\x08\x00", 2), false},      // a piece of the next element's header
        {std::string(1000, '\0'), false},                // zeros are no object
        {"", false},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const fs::path f = tmp.path() / ("c" + std::to_string(i) + ".dcm");
        std::ofstream(f, std::ios::binary) << cases[i].bytes;
        EXPECT_EQ(IsWholeDicomObject(f), cases[i].expected) << i;
    }
    // dcmdump agrees on the two kinds of fixture.
    const fs::path t = tmp.path() / "tiny.dcm";
    std::ofstream(t, std::ios::binary) << tiny;
    EXPECT_EQ(test::RunExitCode({"dcmdump", "-q", t.string()}), 0);
}

// The object is the first L inflated bytes; what the stream holds after them
// is not the object's and is not inflated. The cap on L stays.
TEST_F(Retrieve, ZipReplyInflatesWhatTheLengthAnnounces) {
    const auto objects = Serve(kStudy, 1);
    archive.Objects["longer"] = {{"ZIP", test::ZipPayload(objects[0] + std::string(70000, 'x'), objects[0].size())}};
    archive.Objects["capped"] = {{"ZIP", test::ZipPayload(objects[0], 2 << 20)}};
    ctx.Compression = cmpZip;
    ctx.MaxObjectBytes = 1 << 20;
    TObjectDownloader down(ctx, kStudy);
    EXPECT_EQ(test::ReadAll(down.Download({"longer", kSeries, Uid(0)})), objects[0]);
    EXPECT_FALSE(down.DownloadObject({"capped", kSeries, Uid(1)}));
    EXPECT_EQ(Tree(buffer), (Names{std::string(kStudy) + "/" + kSeries + "/" + Uid(0) + ".dcm"}));
}

// A reply that trickles a byte at a time never stalls, yet ends once it falls
// below the minimum rate, with an error and no file.
TEST_F(Retrieve, TricklingObjectEndsBelowTheMinimumRate) {
    archive.Objects["slow"] = {{"NONE", test::DicomBytes(40)}};  // 200 bytes, 30 ms each
    archive.DripMs = 30;
    ctx.Http.TimeoutMs = 1000;
    TObjectDownloader down(ctx, kStudy);
    EXPECT_THROW(down.Download({"slow", kSeries, Uid(0)}), ERemoteTransport);
    EXPECT_TRUE(Tree(buffer).empty());
}

// An object that keeps its rate arrives however long it takes: a text
// reply's deadline does not bound it (a large object over a slow link).
TEST_F(Retrieve, ObjectKeepingItsRateOutlastsTheTextDeadline) {
    const std::string object = test::DicomBytes(400000);
    archive.Objects["steady"] = {{"NONE", object}};
    archive.DripMs = 50;
    archive.DripBytes = 40000;  // 800 KB/s, some 500 ms in all
    ctx.Http.DeadlineMs = 200;
    ctx.Http.TimeoutMs = 1000;
    TObjectDownloader down(ctx, kStudy);
    EXPECT_EQ(test::ReadAll(down.Download({"steady", kSeries, Uid(0)})), object);
}

// A reply larger than the largest object accepted is refused as soon as its
// announced or received size passes it, long before it is all sent.
TEST_F(Retrieve, OversizedObjectIsRefusedAsItComes) {
    constexpr uint64_t kSent = uint64_t{64} << 20;
    archive.StreamBytes = kSent;
    ctx.MaxObjectBytes = 1 << 20;
    for (bool announced : {true, false}) {
        SCOPED_TRACE(announced);
        archive.StreamAnnounced = announced;
        archive.StreamedBytes = 0;
        TObjectDownloader down(ctx, kStudy);
        try {
            down.Download({"big", kSeries, Uid(0)});
            ADD_FAILURE() << "stored";
        } catch (const EKorva& e) {
            EXPECT_STREQ(e.what(), kMsgReplyTooLarge);
        }
        EXPECT_LT(archive.StreamedBytes.load(), kSent / 2);
        EXPECT_TRUE(Tree(buffer).empty());
    }
}

// A long reply whose first bytes show it is no DICOM object is refused as
// soon as they have come, long before the rest is sent.
TEST_F(Retrieve, ReplyThatIsNoDicomEndsAfterItsFirstBytes) {
    constexpr uint64_t kSent = uint64_t{64} << 20;
    archive.StreamBytes = kSent;
    archive.StreamZeros = true;
    for (bool announced : {true, false}) {
        SCOPED_TRACE(announced);
        archive.StreamAnnounced = announced;
        archive.StreamedBytes = 0;
        TObjectDownloader down(ctx, kStudy);
        EXPECT_EQ(test::ErrorMessage([&] { down.Download({"zeros", kSeries, Uid(0)}); }, ""), kMsgObjectNotDicom);
        EXPECT_LT(archive.StreamedBytes.load(), kSent / 2);
        EXPECT_TRUE(Tree(buffer).empty());
    }
}

TEST_F(Retrieve, QueueRulesAndOneStudysErrorsDoNotStopTheNext) {
    Serve(kStudy, 3);
    // A study whose objects all fail, one whose listing is no XML, one empty, one good.
    archive.ObjectLists["5.5"] = R"(<STUDY UID="5.5"><SERIE UID=".." Number="1"><OBJECT UID="1.1" PathFile="vol/0"/>
        <OBJECT UID="1.2" PathFile="missing"/></SERIE></STUDY>)";
    archive.ObjectLists["6.6"] = "this is not xml <";
    archive.ObjectLists["7.7"] = "<STUDY UID=\"7.7\"/>";
    {
        TCodaRetriew queue(ctx);
        EXPECT_TRUE(queue.Add(5, "5.5", "", "", "", true));
        EXPECT_FALSE(queue.Add(5, "5.5", "", "", "", true));
        EXPECT_TRUE(queue.Add(6, "6.6", "", "", "", true));
        EXPECT_TRUE(queue.Add(7, "7.7", "", "", "", true));
        EXPECT_TRUE(queue.Add(8, kStudy, "", "", "", true));
        ASSERT_TRUE(host.WaitFor(MsgRefreshDwn, 8));
        // The window tells what an ended study holds: nothing of study 5.
        const auto snap = queue.Snapshot();
        ASSERT_GE(snap.size(), 3u);
        const auto row = [&snap](size_t i) { return std::tie(snap[i].Info.Id, snap[i].State, snap[i].Percent); };
        EXPECT_EQ(row(0), std::make_tuple(5, TCodaEntry::Incomplete, 0));
        EXPECT_EQ(row(2), std::make_tuple(7, TCodaEntry::Done, 100));
    }
    ExpectProgressInOrder(host.For(5), StatoIncomplete);
    EXPECT_EQ(host.For(6), (std::vector<TMsg>{{MsgRefreshRetriew, 6, RetriewQueued}, {MsgRefreshDwn, 6, StatoIncomplete}}));
    // Nothing to fetch: never "started", and the row leaves "queued".
    EXPECT_EQ(host.For(7), (std::vector<TMsg>{{MsgRefreshRetriew, 7, RetriewQueued}, {MsgRefreshDwn, 7, StatoNone}}));
    ExpectProgressInOrder(host.For(8), StatoNone);
    EXPECT_EQ(Tree(buffer).size(), 3u);
    EXPECT_FALSE(fs::exists(tmp.path() / "1.1.dcm"));
}

TEST_F(Retrieve, StudyQueuedTwiceWhileRetrievedIsRefused) {
    Serve(kStudy, 3);
    archive.ObjectDelayMs = 300;  // the retrieval lasts about a second
    TCodaRetriew queue(ctx);
    EXPECT_TRUE(queue.Add(9, kStudy, "", "", "", true));
    for (int i = 0; i < 1000 && !queue.IsDowning(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(queue.IsDowning());
    EXPECT_FALSE(queue.Add(9, kStudy, "", "", "", true));
    EXPECT_EQ(queue.BusyStudyUIDs(), (Names{kStudy}));
    EXPECT_EQ(queue.GetCount(), 0);
    ASSERT_TRUE(host.WaitFor(MsgRefreshDwn, 9));
    EXPECT_EQ(std::get<2>(host.For(9).back()), StatoNone);
}

// The window's view of the queue follows it, a queued study taken out is never
// fetched, and every change is announced (1031) after the browser's messages
// for it.
TEST_F(Retrieve, SnapshotFollowsTheQueueAndARemovedStudyIsNeverFetched) {
    Serve(kStudy, 2);
    archive.ObjectLists["2.2"] = "<STUDY UID=\"2.2\"/>";
    archive.Hold();
    using S = TCodaEntry;
    const auto states = [](const std::vector<TCodaEntry>& entries) {
        std::vector<std::tuple<int32_t, S::TState, int32_t>> out;
        for (const auto& e : entries) out.emplace_back(e.Info.Id, e.State, e.Percent);
        return out;
    };
    {
        TCodaRetriew queue(ctx);
        EXPECT_TRUE(queue.Add(1, kStudy, "Rossi Mario (01/02/1960 - M 64)", "MR", "20240101", true));
        EXPECT_TRUE(queue.Add(2, "2.2", "Verdi Anna", "CT", "20240102", true));
        EXPECT_TRUE(queue.Add(3, "3.3", "Bianchi", "US", "20240103", true));
        // Study 1 waits on its first object: 2 and 3 stay queued.
        ASSERT_TRUE(host.WaitUntil([](const std::vector<TMsg>& m) {
            return std::count(m.begin(), m.end(), TMsg(MsgRefreshRetriew, 1, RetriewStarted)) == 1;
        }));
        auto snap = queue.Snapshot();
        EXPECT_EQ(states(snap), (decltype(states(snap)){{1, S::Retrieving, 0}, {2, S::Queued, 0}, {3, S::Queued, 0}}));
        EXPECT_EQ(snap[0].Info, (TInfoStudio{1, true, kStudy, "Rossi Mario (01/02/1960 - M 64)", "MR", "20240101"}));

        EXPECT_FALSE(queue.Remove(1));  // being retrieved
        EXPECT_FALSE(queue.Remove(99));
        EXPECT_TRUE(queue.Remove(3));
        EXPECT_FALSE(queue.Remove(3));
        EXPECT_EQ(queue.GetCount(), 1);
        EXPECT_FALSE(queue.IsStudyInCoda(3));
        archive.Release();
        ASSERT_TRUE(host.WaitUntil([](const std::vector<TMsg>& m) {
            // After study 1's end: its ending, study 2's start and its ending announced.
            auto end = std::find(m.begin(), m.end(), TMsg(MsgRefreshDwn, 1, StatoNone));
            return end != m.end() && std::count(end, m.end(), TMsg(MsgRefreshAutoDwn, 0, 0)) >= 3;
        }));
        snap = queue.Snapshot();
        EXPECT_EQ(states(snap), (decltype(states(snap)){{1, S::Done, 100}, {2, S::Done, 100}}));
        // Queued again, a study leaves the ended ones.
        EXPECT_TRUE(queue.Add(1, kStudy, "", "", "", true));
        EXPECT_EQ(std::get<0>(states(queue.Snapshot()).front()), 2);
    }
    EXPECT_EQ(host.For(3), (std::vector<TMsg>{{MsgRefreshRetriew, 3, RetriewQueued}, {MsgRefreshDwn, 3, StatoNone}}));
    for (const auto& r : archive.RequestsTo("/remote_list_study")) EXPECT_NE(r.Field("studyUID"), "3.3");
    // Each change is announced after the browser's message for it.
    const auto all = host.All();
    for (const TMsg& m : {TMsg(MsgRefreshRetriew, 1, RetriewQueued), TMsg(MsgRefreshDwn, 3, StatoNone),
                          TMsg(MsgRefreshDwn, 1, StatoNone)}) {
        auto at = std::find(all.begin(), all.end(), m);
        ASSERT_NE(at, all.end());
        EXPECT_NE(std::find(at, all.end(), TMsg(MsgRefreshAutoDwn, 0, 0)), all.end());
    }
}

TEST_F(Retrieve, ExpiredSessionWhileListingPostsSessionExpiredOnly) {
    archive.ErrFor["/remote_list_study"] = "ERR6";
    {
        TCodaRetriew queue(ctx);
        queue.Add(3, kStudy, "", "", "", true);
        ASSERT_TRUE(host.WaitFor(MsgSessioneScaduta, 0));
    }
    EXPECT_EQ(host.For(3), (std::vector<TMsg>{{MsgRefreshRetriew, 3, RetriewQueued}}));
}

} // namespace
} // namespace korva

namespace korva {
namespace {

// A viewer host whose remote objects come from the archive.
class FetchingHost : public RecordingHost {
public:
    explicit FetchingHost(TRetrieveContext ctx) : fetcher(std::move(ctx)) {}
    std::string FetchRemoteObject(const TRemoteObjectRef& ref, std::stop_token stop) override {
        return fetcher.Fetch(ref, stop);
    }
    void ImageUnreadable(const std::string& path, const std::string& reason) override {
        std::lock_guard lock(mu);
        logged.push_back(path + ": " + reason);
    }
    Names Logged() {
        std::lock_guard lock(mu);
        return logged;
    }
    TRemoteObjectFetcher fetcher;

private:
    std::mutex mu;
    Names logged;
};

// A remote image that fails to arrive says why, in its panel's text and in
// the log, and is fetched again when it is shown again.
TEST_F(Retrieve, FailedRemoteImageSaysWhyAndIsFetchedAgain) {
    const auto objects = Serve(kStudy, 2);
    archive.Objects["vol/0"]["NONE"] = BeforePixelData(objects[0]);
    archive.Objects.erase("vol/1");
    FetchingHost viewerHost(ctx);
    TListImage list(viewerHost);
    ASSERT_TRUE(FillListFromObjectXml(list, archive.ObjectLists[kStudy], 7));
    ASSERT_EQ(list.CountImage(), 2);
    // Linked as a loader links them (only a loader fetches).
    std::stop_source loader;
    const std::pair<int, const char*> reasons[] = {{0, kMsgObjectIncomplete}, {1, "HTTP 404"}};
    for (const auto& [i, why] : reasons) {
        TDatiImage* d = list.GetDatiImage(i);
        d->Link(loader.get_token());
        EXPECT_TRUE(d->IsLink());
        EXPECT_TRUE(d->GetPathFile().empty());
        EXPECT_NE(d->UnreadableReason().find(why), std::string::npos) << d->UnreadableReason();
        EXPECT_NE(d->UnreadableReason().find(d->Common.InstanceUID), std::string::npos);
    }
    const Names logged = viewerHost.Logged();
    ASSERT_EQ(logged.size(), 2u);
    EXPECT_NE(logged[1].find("HTTP 404"), std::string::npos) << logged[1];
    // Linking again as such changes nothing; shown again, it is fetched again.
    archive.Objects["vol/0"]["NONE"] = objects[0];
    TDatiImage* d = list.GetDatiImage(0);
    d->Link(loader.get_token());
    EXPECT_TRUE(d->GetPathFile().empty());
    d->RetryFailedFetch();
    d->Link(loader.get_token());
    EXPECT_EQ(test::ReadAll(d->GetPathFile()), objects[0]);
    EXPECT_TRUE(d->UnreadableReason().empty());
    EXPECT_EQ(d->Paziente.Cognome, "Rossi");
    EXPECT_EQ(archive.RequestsTo("/remote_get_object_pathname").size(), 3u);
}

// An object request that finds the session expired says so, in the image's
// text as the lists do, and tells the browser (1033), which ends the session.
TEST_F(Retrieve, AnExpiredSessionOnAnObjectSaysSo) {
    Serve(kStudy, 1);
    archive.ErrFor["/remote_get_object_pathname"] = "ERR6";
    FetchingHost viewerHost(ctx);
    TListImage list(viewerHost);
    ASSERT_TRUE(FillListFromObjectXml(list, archive.ObjectLists[kStudy], 7));
    std::stop_source loader;
    TDatiImage* d = list.GetDatiImage(0);
    d->Link(loader.get_token());
    EXPECT_TRUE(d->GetPathFile().empty());
    EXPECT_NE(d->UnreadableReason().find(msg::RemoteSessionExpired), std::string::npos) << d->UnreadableReason();
    EXPECT_EQ(d->UnreadableReason().find("text/plain"), std::string::npos) << d->UnreadableReason();
    EXPECT_TRUE(host.WaitFor(MsgSessioneScaduta, 0));
    EXPECT_TRUE(Tree(buffer).empty()) << testing::PrintToString(Tree(buffer));
}

// Stopping the loaders ends the download of the object they fetch at once,
// however slowly it comes: nothing of it is kept, the image stays unlinked
// for its next link, and nothing is logged against it.
TEST_F(Retrieve, StoppingTheLoadersEndsTheirDownloads) {
    Serve(kStudy, 1);
    archive.StreamBytes = uint64_t{64} << 20;
    archive.StreamEveryMs = 20;  // 3 MB/s: some 20 s for the object
    FetchingHost viewerHost(ctx);
    TListImage list(viewerHost);
    ASSERT_TRUE(FillListFromObjectXml(list, archive.ObjectLists[kStudy], 7));
    list.LinkStart(false, 1);
    const fs::path part = Target(kStudy, 0).string() + ".tmp";
    for (int i = 0; i < 500 && archive.StreamedBytes.load() < (1u << 20); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(fs::exists(part));
    const auto t0 = std::chrono::steady_clock::now();
    list.LinkStop();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
    EXPECT_FALSE(list.GetDatiImage(0)->IsLink());
    EXPECT_TRUE(Tree(buffer).empty()) << testing::PrintToString(Tree(buffer));
    EXPECT_TRUE(viewerHost.Logged().empty()) << testing::PrintToString(viewerHost.Logged());
}

TEST_F(Retrieve, RemoteLinksFetchIntoTheBufferOnLoading) {
    const auto objects = Serve(kStudy, 4);
    archive.ObjectLists[kStudy].insert(archive.ObjectLists[kStudy].find("</SERIE>"),
                                       "<OBJECT UID=\"..\" ClassUID=\"1.2.840.10008.5.1.4.1.1.4\" Number=\"9\" PathFile=\"vol/0\"/>");
    ctx.Compression = cmpZip;
    FetchingHost viewerHost(ctx);
    TListImage list(viewerHost);
    ASSERT_TRUE(FillListFromObjectXml(list, archive.ObjectLists[kStudy], 7));
    ASSERT_EQ(list.CountImage(), 5);
    list.LinkStart(false, 1);
    ASSERT_TRUE(viewerHost.WaitFor(MsgBrowserCommand, CmdLoadingFinished));
    list.LinkStop();
    int fetched = 0;
    for (int32_t i = 0; i < list.CountImage(); ++i) {
        TDatiImage* d = list.GetDatiImage(i);
        EXPECT_TRUE(d->IsLink());
        const std::string path = d->GetPathFile();
        if (d->Common.InstanceUID == "..") {
            EXPECT_TRUE(path.empty());  // refused: linked with no file
            continue;
        }
        ++fetched;
        EXPECT_EQ(fs::path(path).parent_path(), buffer / kStudy / kSeries);
        EXPECT_EQ(d->Paziente.Cognome, "Rossi") << path;
    }
    EXPECT_EQ(fetched, 4);
    EXPECT_EQ(Tree(buffer).size(), 4u);
    const auto req = archive.RequestsTo("/remote_get_object_pathname").at(0);
    EXPECT_EQ(req.Names(), (Names{"SESSIONINDEX", "SESSIONID", "tipo", "studyUID", "seriesUID", "objectUID",
                                  "pathFile", "pnorm", "COMPRESSION", "contentType"}));
    EXPECT_EQ(req.Field("COMPRESSION"), "ZIP");
}

} // namespace
} // namespace korva
