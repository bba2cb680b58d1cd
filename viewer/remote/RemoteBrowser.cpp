/*
 * The browser's remote-mode logic, independent of widgets. Start logs in, then creates the
 * retrieve queue, and after it the buffer clean-up, whose spared list comes from the queue and the
 * shown study. Row actions queue or delete studies by their Index. OnMessage finds the row with
 * the posted Index and applies the retrieval's progress to it. FShownStudy is written on the GUI
 * thread and read by the clean-up through SparedStudies, under FSpareLock. TCommandFileMode polls
 * a command file until it stops changing, then loads the folder it names.
 */
#include "viewer/remote/RemoteBrowser.h"

#include "platform/error.h"

#include <iostream>
#include <utility>

#include "platform/secret.h"

namespace korva {

TRemoteBrowser::TRemoteBrowser(TBrowserView& view, IStudyHost& host, const TMainConfig& cfg)
    : FView(view), FHost(host), FConfig(cfg), FSession(TRemoteSession::FromConfig(cfg)) {}

TRemoteBrowser::~TRemoteBrowser() {
    // The clean-up asks for the spared studies through the queue: it goes first.
    FAutoDelete.reset();
    FQueue.reset();
}

bool TRemoteBrowser::Start(int argc, char** argv, const TShowLogin& showLogin) {
    TLoginWindow w;
    bool loggedIn = false;
    if (GetLoginFromCmdLine(argc, argv, w.User, w.Password)) {
        RemoteLogin(FSession, w);
        loggedIn = w.LoggedIn;
    } else if (showLogin) {
        loggedIn = showLogin(FSession, w);
    }
    // The password is wiped whether or not the login succeeded.
    WipeString(w.Password);
    if (!loggedIn) return false;
    // The queue runs with the session's values; the clean-up asks it what to spare.
    FQueue = std::make_unique<TCodaRetriew>(RetrieveContext(FHost));
    TAutoDelete::TEnv env;
    env.Buffer = FSession.Buffer;
    env.MaxStudi = FConfig.MaxStudi;
    env.MaxSpazioVolume = FConfig.MaxSpazioVolume;
    env.Spared = [this] { return SparedStudies(); };
    // Started when the first study is opened: a turn before it would take
    // that study for the oldest folder and delete it as it loads.
    FAutoDelete = std::make_unique<TAutoDelete>(std::move(env));
    return true;
}

void TRemoteBrowser::StudyShown(const std::string& studyUID) {
    // SparedStudies reads this from the clean-up thread.
    std::lock_guard lock(FSpareLock);
    FShownStudy = studyUID;
}

void TRemoteBrowser::StudyOpening(const std::string& studyUID) {
    StudyShown(studyUID);
    // The clean-up's first turn waits for this call.
    if (FAutoDelete) FAutoDelete->Start();
}

void TRemoteBrowser::StudyLoaded(const std::string& studyUID) {
    if (studyUID.empty()) return;
    auto& rows = FView.Rows();
    // Every row showing the study is recounted, since more than one may match the UID.
    for (size_t i = 0; i < rows.size(); ++i) {
        TRemoteRow& row = rows[i];
        if (row.Study.StudyUID != studyUID) continue;
        row.State.IsPerc = BufferPercentText(CountBufferFiles(FSession.Buffer, studyUID), row.Study.nInstance);
        FView.RefreshRow(static_cast<int32_t>(i));
    }
}

TRetrieveContext TRemoteBrowser::RetrieveContext(IStudyHost& host) const {
    return TRetrieveContext::Make(FSession, FConfig, host);
}

std::unique_ptr<TBrowserWado> TRemoteBrowser::MakeDriver(pugi::xml_document* xml) const {
    auto d = std::make_unique<TBrowserWado>(xml);
    d->FSession = FSession;
    return d;
}

std::string TRemoteBrowser::Title() const {
    return "Browser - " + FSession.Host + ":" + std::to_string(FSession.Port) + " - User: " + FSession.User;
}

bool TRemoteBrowser::DownLoadStudio(int32_t row) {
    auto& rows = FView.Rows();
    if (!FQueue || row < 0 || row >= static_cast<int32_t>(rows.size())) return false;
    const TRecordStudy& s = rows[static_cast<size_t>(row)].Study;
    // A requeued study's messages count again from now on.
    FDeleted.erase(s.Index);
    return FQueue->Add(s.Index, s.StudyUID, QueuedStudyText(s), s.Modalities, s.DataStudio, true);
}

// Bookmarked rows take precedence over the current row; only their bookmarks are cleared.
void TRemoteBrowser::Download() {
    const std::vector<int32_t> marked = FView.BookmarkedRows();
    if (!marked.empty()) {
        for (int32_t r : marked) DownLoadStudio(r);
        FView.ClearBookmarks();
    } else if (FView.CurrentRow() >= 0) {
        DownLoadStudio(FView.CurrentRow());
    }
}

void TRemoteBrowser::DeleteFromBuffer() {
    const int32_t r = FView.CurrentRow();
    auto& rows = FView.Rows();
    if (r < 0 || r >= static_cast<int32_t>(rows.size())) return;
    TRemoteRow& row = rows[static_cast<size_t>(r)];
    // The viewer closes the shown study before its files are removed, and the clean-up stops
    // sparing it.
    if (!row.Study.StudyUID.empty() && row.Study.StudyUID == FView.LoadedStudyUID()) {
        FView.CloseStudy();
        StudyShown({});
    }
    // Its retrieval first: one left running would make the folder again.
    if (FQueue) FQueue->Forget(row.Study.Index);
    // Messages still in flight for this Index are ignored by OnMessage until the study is queued
    // again.
    FDeleted.insert(row.Study.Index);
    DeleteStudyFromBuffer(FSession.Buffer, row.Study.StudyUID);
    // The row is recounted from the buffer after the deletion, rather than simply set to zero.
    row.State.IsPerc = BufferPercentText(CountBufferFiles(FSession.Buffer, row.Study.StudyUID), row.Study.nInstance);
    row.State.StatoRetriew = StatoNone;
    FView.RefreshRow(r);
}

int32_t TRemoteBrowser::FindRow(int64_t index) {
    const auto& rows = FView.Rows();
    for (size_t i = 0; i < rows.size(); ++i)
        if (rows[i].Study.Index == index) return static_cast<int32_t>(i);
    return -1;
}

void TRemoteBrowser::OnMessage(uint32_t msg, int64_t w, int64_t l) {
    if (msg == MsgSessioneScaduta) {
        // Every request that finds the session expired says so: told once.
        if (FSessionEnded) return;
        FSessionEnded = true;
        FatalSession("msgSessionExpire");
    }
    // wParam carries the study's Index, which is also what FindRow matches on.
    if (FDeleted.contains(w)) return;
    const int32_t r = FindRow(w);
    if (r < 0) return;
    TRemoteRow& row = FView.Rows()[static_cast<size_t>(r)];
    if (msg == MsgRefreshRetriew) {
        ApplyRefreshRetriew(row.State, l);
    } else if (msg == MsgRefreshDwn) {
        ApplyRefreshDwn(row.State, l, CountBufferFiles(FSession.Buffer, row.Study.StudyUID), row.Study.nInstance);
    } else {
        // Other messages change nothing and cause no repaint.
        return;
    }
    FView.RefreshRow(r);
}

std::vector<std::string> TRemoteBrowser::SparedStudies() {
    // The queue is asked outside the lock; only the shown study needs FSpareLock.
    std::vector<std::string> out = FQueue ? FQueue->BusyStudyUIDs() : std::vector<std::string>{};
    std::lock_guard lock(FSpareLock);
    if (!FShownStudy.empty()) out.push_back(FShownStudy);
    return out;
}

TCommandFileMode::TCommandFileMode(std::filesystem::path cmdFile, TLogSink log)
    : FCmdFile(std::move(cmdFile)), FLog(std::move(log)) {
    // Without a sink, each line goes to standard error.
    if (!FLog) FLog = [](const std::string& line) { std::cerr << line << '\n'; };
}

std::optional<std::filesystem::path> TCommandFileMode::Take(TClock::time_point now) {
    namespace fs = std::filesystem;
    std::error_code ec, ec2;
    const uintmax_t size = fs::file_size(FCmdFile, ec);
    const fs::file_time_type time = fs::last_write_time(FCmdFile, ec2);
    // A missing or unreadable file forgets what was seen, so a file that appears again must stay
    // stable anew.
    if (ec || ec2) {
        FSeen.reset();
        return std::nullopt;
    }
    // Any change of size or time restarts the wait. For example, 10 bytes seen at t0 and still 10
    // bytes at t0+0.5 s gives nothing; at t0+1.2 s the file is read.
    if (!FSeen || FSeen->Size != size || FSeen->Time != time) {
        FSeen = TSeen{size, time, now, false};
        return std::nullopt;
    }
    // A file already read with no command is not read again until its size or time changes.
    if (FSeen->NoCommand || now - FSeen->Since < StableTime) return std::nullopt;
    auto folder = TakeCommandFile(FCmdFile);
    if (folder) {
        FLog("Command file " + FCmdFile.string() + ": folder " + folder->string());
        FSeen.reset();
    } else {
        FLog("Command file " + FCmdFile.string() + ": no command read, left in place (" + std::to_string(size) +
             " bytes)");
        FSeen->NoCommand = true;
    }
    return folder;
}

std::optional<std::filesystem::path> TCommandFileMode::TakeFolder(TClock::time_point now) {
    auto folder = Take(now);
    if (!folder) return folder;
    std::error_code ec;
    if (!std::filesystem::is_directory(*folder, ec)) {
        // The filesystem's error text when there is one, otherwise the fixed "not a folder" text.
        const std::string why = ec ? ec.message() : std::string(msg::CmdFolderNotAFolder);
        FLog("Command file " + FCmdFile.string() + ": folder " + folder->string() + ": " + why);
        throw EKorva(std::string(msg::CmdFolderMissing) + ": " + folder->string() + " (" + FCmdFile.string() + "): " + why);
    }
    return folder;
}

bool TCommandFileMode::Prepare(TClock::time_point now) {
    FPending = TakeFolder(now);
    return FPending.has_value();
}

bool TCommandFileMode::Poll(TListImage& list, const TProgress& progress, TClock::time_point now) {
    // A folder that is not there leaves the study shown as it is (TakeFolder raises first).
    const auto folder = FPending ? std::exchange(FPending, std::nullopt) : TakeFolder(now);
    if (!folder) return false;
    list.Clear();
    LoadStudyFromFolder(list, *folder, progress);
    return true;
}

std::optional<std::string> TCommandFileMode::LoadStudy(TListImage& list, const TRecordStudy&,
                                                       const TProgress& progress) {
    if (!Poll(list, progress)) return std::nullopt;
    // An empty UID means a folder was loaded but its study's UID is not known here.
    return std::string();
}

} // namespace korva
