#include "viewer/remote/RemoteBrowser.h"

#include "viewer/Kernel.h"

namespace korva {

TRemoteBrowser::TRemoteBrowser(TBrowserView& view, IStudyHost& host) : FView(view), FHost(host) {}

TRemoteBrowser::~TRemoteBrowser() {
    // The clean-up asks for the spared studies through the queue: it goes first.
    FAutoDelete.reset();
    FQueue.reset();
}

bool TRemoteBrowser::Start(int argc, char** argv, const std::function<bool(TLoginWindow&)>& showLogin) {
    TLoginWindow w;
    bool loggedIn = false;
    if (GetLoginFromCmdLine(argc, argv, w.User, w.Password)) {
        RemoteLogin(w);
        loggedIn = w.LoggedIn;
    } else if (showLogin) {
        loggedIn = showLogin(w);
    }
    WipeString(w.Password);
    if (!loggedIn) return false;
    // The queue runs with the session's values; the clean-up asks it what to spare.
    FQueue = std::make_unique<TCodaRetriew>(TRetrieveContext::FromKernel(FHost));
    TAutoDelete::TEnv env;
    env.Buffer = MainConfig.PathBuffer;
    env.MaxStudi = MainConfig.MaxStudi;
    env.MaxSpazioVolume = MainConfig.MaxSpazioVolume;
    env.Spared = [this] { return SparedStudies(); };
    FAutoDelete = std::make_unique<TAutoDelete>(std::move(env));
    FAutoDelete->Start();
    return true;
}

void TRemoteBrowser::StudyShown(const std::string& studyUID) {
    std::lock_guard lock(FSpareLock);
    FShownStudy = studyUID;
}

std::unique_ptr<TBrowserWado> TRemoteBrowser::MakeDriver(pugi::xml_document* xml) const {
    auto d = std::make_unique<TBrowserWado>(xml);
    d->FHost = MainConfig.Host;
    d->FPort = MainConfig.PortHttp;
    d->FTimeout = RequestTimeout;
    d->FOptions = RemoteHttpOptions();
    d->FSessionID = SessionID;
    d->FIdxUser = SessionIndex;
    return d;
}

std::string TRemoteBrowser::Title() const {
    return "Browser - " + MainConfig.Host + ":" + std::to_string(MainConfig.PortHttp) + " - User: " + RemoteUser;
}

bool TRemoteBrowser::DownLoadStudio(int32_t row) {
    auto& rows = FView.Rows();
    if (!FQueue || row < 0 || row >= static_cast<int32_t>(rows.size())) return false;
    const TRecordStudy& s = rows[static_cast<size_t>(row)].Study;
    return FQueue->Add(s.Index, s.StudyUID, QueuedStudyText(s), s.Modalities, s.DataStudio, true);
}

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
    if (!row.Study.StudyUID.empty() && row.Study.StudyUID == FView.LoadedStudyUID()) {
        FView.CloseStudy();
        StudyShown({});
    }
    DeleteStudyFromBuffer(MainConfig.PathBuffer, row.Study.StudyUID);
    row.State.IsPerc = BufferPercentText(CountBufferFiles(MainConfig.PathBuffer, row.Study.StudyUID), row.Study.nInstance);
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
    if (msg == MsgSessioneScaduta) FatalSession("msgSessionExpire");
    const int32_t r = FindRow(w);
    if (r < 0) return;
    TRemoteRow& row = FView.Rows()[static_cast<size_t>(r)];
    if (msg == MsgRefreshRetriew) {
        ApplyRefreshRetriew(row.State, l);
    } else if (msg == MsgRefreshDwn) {
        ApplyRefreshDwn(row.State, l, CountBufferFiles(MainConfig.PathBuffer, row.Study.StudyUID), row.Study.nInstance);
    } else {
        return;
    }
    FView.RefreshRow(r);
}

std::vector<std::string> TRemoteBrowser::SparedStudies() {
    std::vector<std::string> out = FQueue ? FQueue->BusyStudyUIDs() : std::vector<std::string>{};
    std::lock_guard lock(FSpareLock);
    if (!FShownStudy.empty()) out.push_back(FShownStudy);
    return out;
}

bool TCommandFileMode::Poll(TListImage& list, const TProgress& progress) {
    const auto folder = TakeCommandFile(FCmdFile);
    if (!folder || folder->empty()) return false;
    list.Clear();
    LoadStudyFromFolder(list, *folder, progress);
    return true;
}

} // namespace korva
