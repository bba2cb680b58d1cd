#pragma once
// The browser's side of the remote-archive and command-file modes, without
// widgets: the window implements TBrowserView (its study rows, the current
// and bookmarked rows, the loaded study) and hands its messages 1030, 1032 and
// 1033 to OnMessage on the GUI thread.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <optional>
#include <string>
#include <vector>

#include "display/study/ListImages.h"
#include "viewer/DicomDir.h"
#include "viewer/remote/AutoDelete.h"
#include "viewer/remote/BrowserWado.h"
#include "viewer/remote/RemoteModes.h"
#include "viewer/remote/RemoteSession.h"
#include "viewer/remote/RetrieveQueue.h"
#include "viewer/remote/ViewerRemoteMessages.h"

namespace korva {

// One row of the study grid in the remote mode.
struct TRemoteRow {
    TRecordStudy Study;
    TRetriewRow State;
};

class TBrowserView {
public:
    virtual ~TBrowserView() = default;
    virtual std::vector<TRemoteRow>& Rows() = 0;
    virtual int32_t CurrentRow() = 0;  // -1 for none
    virtual std::vector<int32_t> BookmarkedRows() = 0;
    virtual void ClearBookmarks() = 0;
    // A row's state changed: repaint it without moving the grid.
    virtual void RefreshRow(int32_t row) = 0;
    // The study shown in the viewer, empty for none; closing it (GUI thread).
    virtual std::string LoadedStudyUID() = 0;
    virtual void CloseStudy() = 0;
};

// The login window: runs RemoteLogin in the session and returns whether it logged in.
using TShowLogin = std::function<bool(TRemoteSession&, TLoginWindow&)>;

class TRemoteBrowser {
public:
    // host receives the retrieval's messages (posted to the browser window);
    // cfg gives the archive's address, the buffer and the retrieval's settings.
    TRemoteBrowser(TBrowserView& view, IStudyHost& host, const TMainConfig& cfg);
    ~TRemoteBrowser();

    // The remote start after the grid is set up: the login, from "-u="/"-p="
    // when a user is given, else through showLogin; then the retrieve queue
    // and the buffer clean-up. False when not logged in: the application ends.
    bool Start(int argc, char** argv, const TShowLogin& showLogin);
    // The session the browser works in (logged in once Start returned true).
    const TRemoteSession& Session() const { return FSession; }
    // How the session's requests (login, lists) are waited for; before Start.
    void SetRequestRunner(TRequestRunner runner) { FSession.Runner = std::move(runner); }
    // What a retrieval or a fetch of the session needs; messages go to host.
    TRetrieveContext RetrieveContext(IStudyHost& host) const;
    // The remote study driver with the session's values.
    std::unique_ptr<TBrowserWado> MakeDriver(pugi::xml_document* xml = nullptr) const;
    // "Browser - HOST:PORT - User: name".
    std::string Title() const;

    // Queues a row for retrieval; false when it is queued or retrieved already.
    bool DownLoadStudio(int32_t row);
    // "Download": the bookmarked rows (then no bookmarks), else the current one.
    void Download();
    // "Delete from buffer" of the current row.
    void DeleteFromBuffer();
    // Messages 1030, 1032 and 1033; 1033 ends the session (FatalSession).
    void OnMessage(uint32_t msg, int64_t wParam, int64_t lParam);

    // The browser tells which study it shows (empty: none), on the GUI thread.
    void StudyShown(const std::string& studyUID);
    // The browser opens a study (empty: none is chosen), on the GUI thread:
    // the clean-up spares it from then on, and its first turn comes only now,
    // once what the user opens first is known.
    void StudyOpening(const std::string& studyUID);
    // The shown study's loading ended (GUI thread): opening it fetched its
    // objects into the buffer, so its row's share is counted again and redrawn.
    void StudyLoaded(const std::string& studyUID);
    // The studies the clean-up must spare: on display, queued, being retrieved.
    std::vector<std::string> SparedStudies();
    TCodaRetriew* Queue() { return FQueue.get(); }

private:
    int32_t FindRow(int64_t index);

    TBrowserView& FView;
    IStudyHost& FHost;
    TMainConfig FConfig;
    TRemoteSession FSession;
    std::unique_ptr<TCodaRetriew> FQueue;
    std::unique_ptr<TAutoDelete> FAutoDelete;
    std::mutex FSpareLock;
    std::string FShownStudy;  // copied on the GUI thread for the clean-up thread
    // Studies deleted from the buffer since they were last queued: what their
    // retrieval posted before it was stopped is stale.
    std::set<int64_t> FDeleted;
    bool FSessionEnded = false;  // told once, however many requests hear it
};

// The command-file mode: each tick of the browser's timer polls the file. A
// writer may create the file and fill it later: it is read only once its size
// and modification time have stayed the same for StableTime, and is left in
// place while it holds no command. What is read goes to the log. As the
// browser's driver it lists no studies; a load is a poll.
// Poll raises (msg::CmdFolderMissing) when the command names no folder that
// exists: the list keeps the study it holds.
class TCommandFileMode : public TBrowserDriver {
public:
    using TClock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds StableTime{1000};
    using TLogSink = std::function<void(const std::string&)>;

    // log: where the reads are told (standard error when none is given).
    explicit TCommandFileMode(std::filesystem::path cmdFile, TLogSink log = {});
    // The folder of a command file that has stopped changing; none while there
    // is none, it is still changing, or it holds no command.
    std::optional<std::filesystem::path> Take(TClock::time_point now = TClock::now());
    // Take, raising when the folder is not there (the list is left as it is).
    std::optional<std::filesystem::path> TakeFolder(TClock::time_point now = TClock::now());
    // TakeFolder, kept for the next Poll: true when there is a folder to load,
    // so that a caller clears what it shows only then.
    bool Prepare(TClock::time_point now = TClock::now());
    // The prepared folder, or else TakeFolder, then the list filled from the
    // folder: true when it was.
    bool Poll(TListImage& list, const TProgress& progress = {}, TClock::time_point now = TClock::now());
    // Poll, whatever the row: the folder's study (known by its files), or
    // nothing when there was no command.
    std::optional<std::string> LoadStudy(TListImage& list, const TRecordStudy& study,
                                         const TProgress& progress) override;
    const std::filesystem::path& CmdFile() const { return FCmdFile; }

private:
    struct TSeen {
        uintmax_t Size = 0;
        std::filesystem::file_time_type Time;
        TClock::time_point Since;
        bool NoCommand = false;  // read once at this size and time: nothing in it
    };
    std::filesystem::path FCmdFile;
    TLogSink FLog;
    std::optional<TSeen> FSeen;
    std::optional<std::filesystem::path> FPending;
};

} // namespace korva
