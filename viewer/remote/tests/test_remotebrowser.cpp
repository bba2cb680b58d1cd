// The browser's remote and command-file modes with a window of rows faked:
// login from the arguments, the driver listing, retrieval messages applied to
// the rows, "Delete from buffer", the session's end, the command file.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "remote_fixture.h"
#include "viewer/remote/RemoteBrowser.h"

namespace korva {
namespace {

namespace fs = std::filesystem;

class FakeView : public TBrowserView {
public:
    std::vector<TRemoteRow>& Rows() override { return rows; }
    int32_t CurrentRow() override { return current; }
    std::vector<int32_t> BookmarkedRows() override { return marks; }
    void ClearBookmarks() override { marks.clear(); }
    void RefreshRow(int32_t r) override { refreshed.push_back(r); }
    std::string LoadedStudyUID() override { return loaded; }
    void CloseStudy() override { loaded.clear(); ++closed; }

    std::vector<TRemoteRow> rows;
    int32_t current = -1;
    std::vector<int32_t> marks;
    std::vector<int32_t> refreshed;
    std::string loaded;
    int closed = 0;
};

// Keeps the posted messages for the test thread, as the window's queue does.
class QueueHost : public TNullStudyHost {
public:
    void Post(TMessageTarget, uint32_t msg, int64_t w, int64_t l) override {
        std::lock_guard lock(mu);
        msgs.push_back({msg, w, l});
        cv.notify_all();
    }
    // Hands every message to f until one 1032 for study w went by (at most a minute).
    template <class F>
    bool PumpUntilDone(int64_t w, F f) {
        for (;;) {
            std::unique_lock lock(mu);
            if (!cv.wait_for(lock, std::chrono::seconds(60), [&] { return !msgs.empty(); })) return false;
            auto m = msgs.front();
            msgs.erase(msgs.begin());
            lock.unlock();
            f(m.msg, m.w, m.l);
            if (m.msg == MsgRefreshDwn && m.w == w) return true;
        }
    }
    struct M {
        uint32_t msg;
        int64_t w, l;
    };
    std::mutex mu;
    std::condition_variable cv;
    std::vector<M> msgs;
};

class RemoteBrowser : public test::RemoteTest {
protected:
    void SetUp() override {
        RemoteTest::SetUp();
        cfg.Host = session.Host;
        cfg.PortHttp = session.Port;
        cfg.PathBuffer = tmp.path() / "buffer";
        fs::create_directories(cfg.PathBuffer);
        archive.StudiesXml = R"(<LISTSTUDIES page="1" pages="1">
            <STUDY cognome="Rossi" nome="Mario" instance_uid="1.2.5" nInstances="2" id="41"/>
            <STUDY cognome="Verdi" instance_uid="1.2.6" nInstances="0" id="42"/></LISTSTUDIES>)";
        archive.ObjectLists["1.2.5"] = R"(<STUDY UID="1.2.5"><SERIE UID="1.2.5.1" Number="1">
            <OBJECT UID="1.2.5.1.1" PathFile="a"/><OBJECT UID="1.2.5.1.2" PathFile="b"/></SERIE></STUDY>)";
        archive.Objects["a"] = {{"NONE", test::DicomBytes(100, 1)}};
        archive.Objects["b"] = {{"NONE", test::DicomBytes(100, 2)}};
    }
    test::ScopedTempDir tmp{"korva_remote_browser"};
    TMainConfig cfg;
    FakeView view;
    QueueHost host;
};

TEST_F(RemoteBrowser, LogsInListsRetrievesAndDeletes) {
    std::string a0 = "korvaViewer", a1 = "-u=medico", a2 = "-p=segreto";
    char* argv[] = {a0.data(), a1.data(), a2.data(), nullptr};
    TRemoteBrowser browser(view, host, cfg);
    bool windowShown = false;
    ASSERT_TRUE(browser.Start(3, argv, [&](TRemoteSession&, TLoginWindow&) { return windowShown = true; }));
    EXPECT_FALSE(windowShown);
    EXPECT_STREQ(argv[2], "-p=");
    EXPECT_EQ(browser.Title(), "Browser - 127.0.0.1:" + std::to_string(archive.Port()) + " - User: medico");

    auto driver = browser.MakeDriver();
    TRecordStudy filter, s;
    int32_t page = 1;
    EXPECT_EQ(driver->OpenQuery(filter, page, 20), 1);
    while (driver->NextStudio(s)) view.rows.push_back({s, {}});
    driver->CloseQuery();
    ASSERT_EQ(view.rows.size(), 2u);
    EXPECT_EQ(archive.RequestsTo("/remote_studies").at(0).Field("SESSIONID"), "sess-abc");

    view.current = 0;
    browser.Download();
    EXPECT_FALSE(browser.DownLoadStudio(0));  // already queued or running
    std::vector<int32_t> states;
    ASSERT_TRUE(host.PumpUntilDone(41, [&](uint32_t m, int64_t w, int64_t l) {
        browser.OnMessage(m, w, l);
        states.push_back(view.rows[0].State.StatoRetriew);
    }));
    EXPECT_EQ(states.front(), StatoQueued);
    EXPECT_EQ(view.rows[0].State.StatoRetriew, StatoNone);
    EXPECT_EQ(view.rows[0].State.IsPerc, "100");
    EXPECT_FALSE(view.refreshed.empty());

    // The study on display is closed before its folder goes.
    for (int i = 0; i < 5000 && !browser.Queue()->IsIdle(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    view.loaded = "1.2.5";
    browser.StudyShown("1.2.5");
    EXPECT_EQ(browser.SparedStudies(), (std::vector<std::string>{"1.2.5"}));
    browser.DeleteFromBuffer();
    EXPECT_EQ(view.closed, 1);
    EXPECT_FALSE(fs::exists(cfg.PathBuffer / "1.2.5"));
    EXPECT_EQ(view.rows[0].State.IsPerc, "0");
    EXPECT_TRUE(browser.SparedStudies().empty());

    // A row with 0 instances shows no percentage; bookmarks are cleared after queuing.
    view.marks = {1};
    browser.Download();
    EXPECT_TRUE(view.marks.empty());
    browser.OnMessage(MsgRefreshDwn, 42, -1);
    EXPECT_EQ(view.rows[1].State.IsPerc, "");

    EXPECT_THROW(browser.OnMessage(MsgSessioneScaduta, 0, 0), ERemoteSessionEnded);
    EXPECT_EQ(ui.Ended, 1);
}

// Opening a study fetches every object of it into the buffer: once its
// loading ends, its row shows the buffer's share again, and is redrawn.
TEST_F(RemoteBrowser, StudyLoadedInFullShowsItsShareOfTheBuffer) {
    // Two MR images listed with their class, so that the list links (fetches) them.
    const std::string study = "1.2.826.0.1.3680043.2.1143.7", series = "1.2.826.0.1.3680043.2.1143.9";
    const fs::path src = tmp.path() / "src";
    fs::create_directories(src);
    std::string objects = "<STUDY UID=\"" + study + "\"><SERIE UID=\"" + series + "\" Number=\"3\">";
    for (int i = 1; i <= 2; ++i) {
        const std::string uid = series + ".8." + std::to_string(i), path = "vol/" + std::to_string(i);
        archive.Objects[path] = {{"NONE", test::MakeDicomObject(src, uid, series, i)}};
        objects += "<OBJECT UID=\"" + uid + "\" ClassUID=\"1.2.840.10008.5.1.4.1.1.4\" Number=\"" +
                   std::to_string(i) + "\" PathFile=\"" + path + "\"/>";
    }
    archive.ObjectLists[study] = objects + "</SERIE></STUDY>";
    archive.StudiesXml = "<LISTSTUDIES page=\"1\" pages=\"1\"><STUDY cognome=\"Rossi\" instance_uid=\"" + study +
                         "\" nInstances=\"2\" id=\"43\"/></LISTSTUDIES>";

    // The viewer's host: its messages kept, its remote links fetched from the archive.
    class FetchingHost : public QueueHost {
    public:
        std::string FetchRemoteObject(const TRemoteObjectRef& ref, std::stop_token stop) override {
            return fetcher->Fetch(ref, stop);
        }
        std::unique_ptr<TRemoteObjectFetcher> fetcher;
    } viewerHost;
    std::string a0 = "korvaViewer", a1 = "-u=medico", a2 = "-p=segreto";
    char* argv[] = {a0.data(), a1.data(), a2.data(), nullptr};
    TRemoteBrowser browser(view, host, cfg);
    ASSERT_TRUE(browser.Start(3, argv, {}));
    viewerHost.fetcher = std::make_unique<TRemoteObjectFetcher>(browser.RetrieveContext(host));

    // The rows as the window reads them: the share of the buffer when listed.
    auto driver = browser.MakeDriver();
    TRecordStudy filter, s;
    int32_t page = 1;
    driver->OpenQuery(filter, page, 20);
    while (driver->NextStudio(s)) {
        TRemoteRow r{s, {}};
        r.State.IsPerc = BufferPercentText(CountBufferFiles(cfg.PathBuffer, s.StudyUID), s.nInstance);
        view.rows.push_back(r);
    }
    driver->CloseQuery();
    ASSERT_EQ(view.rows.size(), 1u);
    EXPECT_EQ(view.rows[0].State.IsPerc, "0");

    TListImage list(viewerHost);
    ASSERT_EQ(driver->LoadStudy(list, view.rows[0].Study, {}), study);
    ASSERT_EQ(list.CountImage(), 2);
    browser.StudyShown(study);
    list.LinkStart(false, 1);
    {
        std::unique_lock lock(viewerHost.mu);
        ASSERT_TRUE(viewerHost.cv.wait_for(lock, std::chrono::seconds(60), [&] {
            for (const auto& m : viewerHost.msgs)
                if (m.msg == MsgBrowserCommand && m.w == CmdLoadingFinished) return true;
            return false;
        }));
    }
    list.LinkStop();
    ASSERT_EQ(CountBufferFiles(cfg.PathBuffer, study), 2);
    EXPECT_TRUE(view.refreshed.empty());

    browser.StudyLoaded(study);
    EXPECT_EQ(view.rows[0].State.IsPerc, "100");
    EXPECT_EQ(view.refreshed, (std::vector<int32_t>{0}));
    // Another study, or none, touches no row.
    browser.StudyLoaded("1.2.9");
    browser.StudyLoaded({});
    EXPECT_EQ(view.refreshed.size(), 1u);
}

TEST_F(RemoteBrowser, NoUserShowsTheLoginWindowAndAFailedLoginEnds) {
    std::string a0 = "korvaViewer", a1 = "-u=";
    char* argv[] = {a0.data(), a1.data(), nullptr};
    TRemoteBrowser browser(view, host, cfg);
    bool windowShown = false;
    EXPECT_FALSE(browser.Start(2, argv, [&](TRemoteSession& s, TLoginWindow& w) {
        windowShown = true;
        w.User = "medico";
        w.Password = "sbagliata";
        RemoteLogin(s, w);
        return w.LoggedIn;
    }));
    EXPECT_TRUE(windowShown);
    EXPECT_EQ(browser.Queue(), nullptr);
}

// A folder of one DICOM file, the command-file mode with its log recorded, the
// time of the first poll and the list it fills.
struct CommandFileCase {
    explicit CommandFileCase(const fs::path& dir)
        : folder(dir / "study"),
          mode(dir / "cmdViewer.txt", [this](const std::string& line) { log.push_back(line); }) {
        fs::create_directories(folder);
        test::MakeDicomObject(folder, "1.2.826.0.1.3680043.2.1143.8.1", "1.2.826.0.1.3680043.2.1143.9", 1);
    }
    fs::path folder;
    std::vector<std::string> log;
    TCommandFileMode mode;
    TCommandFileMode::TClock::time_point t0 = TCommandFileMode::TClock::now();
    TListImage list;
};

TEST_F(RemoteBrowser, CommandFileLoadsItsFolderOnce) {
    CommandFileCase c(tmp.path());
    auto& [folder, log, mode, t0, list] = c;
    EXPECT_FALSE(mode.Poll(list, {}, t0));
    std::ofstream(tmp.path() / "cmd.new") << folder.string() << "/\n";
    fs::rename(tmp.path() / "cmd.new", mode.CmdFile());
    EXPECT_FALSE(mode.Poll(list, {}, t0));  // first seen
    EXPECT_TRUE(mode.Poll(list, {}, t0 + TCommandFileMode::StableTime));
    EXPECT_EQ(list.CountImage(), 1);
    EXPECT_FALSE(fs::exists(mode.CmdFile()));
    EXPECT_FALSE(mode.Poll(list, {}, t0 + 2 * TCommandFileMode::StableTime));
    EXPECT_EQ(log, (std::vector<std::string>{"Command file " + mode.CmdFile().string() + ": folder " + folder.string()}));
}

// A command naming a folder that is not there keeps the study shown and
// says which folder, from which command file, and why.
TEST_F(RemoteBrowser, CommandFileOfAMissingFolderKeepsTheStudy) {
    CommandFileCase c(tmp.path());
    auto& [folder, log, mode, t0, list] = c;
    std::ofstream(mode.CmdFile()) << folder.string() << "\n";
    EXPECT_FALSE(mode.Poll(list, {}, t0));
    ASSERT_TRUE(mode.Poll(list, {}, t0 + TCommandFileMode::StableTime));
    ASSERT_EQ(list.CountImage(), 1);
    const fs::path gone = tmp.path() / "gone";
    std::ofstream(mode.CmdFile()) << gone.string() << "\n";
    EXPECT_FALSE(mode.Poll(list, {}, t0 + 2 * TCommandFileMode::StableTime));
    try {
        mode.Poll(list, {}, t0 + 3 * TCommandFileMode::StableTime);
        ADD_FAILURE() << "no error";
    } catch (const std::exception& e) {
        EXPECT_EQ(std::string(e.what()), std::string(msg::CmdFolderMissing) + ": " + gone.string() + " (" +
                                             mode.CmdFile().string() + "): " +
                                             std::make_error_code(std::errc::no_such_file_or_directory).message());
    }
    EXPECT_EQ(list.CountImage(), 1);
    EXPECT_FALSE(fs::exists(mode.CmdFile()));
}

// A writer that creates the command file and fills it a moment later loses
// nothing: the file is read only once it has stopped changing, and one that
// holds no command is never deleted.
TEST_F(RemoteBrowser, CommandFileFilledLateIsReadOnceStable) {
    using namespace std::chrono_literals;
    CommandFileCase c(tmp.path());
    auto& [folder, log, mode, t0, list] = c;
    std::ofstream(mode.CmdFile()).close();  // created empty
    EXPECT_FALSE(mode.Poll(list, {}, t0));
    EXPECT_FALSE(mode.Poll(list, {}, t0 + 1500ms));  // stable, but no command in it
    EXPECT_TRUE(fs::exists(mode.CmdFile()));
    EXPECT_EQ(log.size(), 1u);
    EXPECT_FALSE(mode.Poll(list, {}, t0 + 3000ms));  // not read again while unchanged
    EXPECT_EQ(log.size(), 1u);

    std::ofstream(mode.CmdFile(), std::ios::app) << folder.string();  // the writer goes on
    EXPECT_FALSE(mode.Poll(list, {}, t0 + 3100ms));
    EXPECT_FALSE(mode.Poll(list, {}, t0 + 3600ms));  // not yet stable for a second
    std::ofstream(mode.CmdFile(), std::ios::app) << "\n";
    EXPECT_FALSE(mode.Poll(list, {}, t0 + 4200ms));  // changed again
    EXPECT_TRUE(mode.Poll(list, {}, t0 + 5300ms));
    EXPECT_EQ(list.CountImage(), 1);
    EXPECT_FALSE(fs::exists(mode.CmdFile()));
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[1], "Command file " + mode.CmdFile().string() + ": folder " + folder.string());
}

} // namespace
} // namespace korva
