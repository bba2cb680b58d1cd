#pragma once
// The viewer's program body and its side of the study model.
#include <QApplication>

#include <memory>
#include <mutex>

#include "display/study/StudyHost.h"
#include "viewer/ui/Messages.h"
#include "viewer/ui/formBrowser.h"

namespace korva {

class TLog;
class TRemoteObjectFetcher;
struct TRetrieveContext;

// The study model's messages reach the browser as posted events; the
// configuration gives the corner-text models; files to print go to the
// print library's composer.
class TViewerHost : public IStudyHost {
public:
    void Post(TMessageTarget target, uint32_t msg, int64_t wParam, int64_t lParam) override;
    const std::vector<std::string>& OverlayModel(std::string_view modality, std::string_view sopClassUid) override;
    // The built-in corner texts fitted to the image (FitOverlayModel).
    std::vector<std::string> ImageOverlayModel(std::string_view modality, std::string_view sopClassUid,
                                               const TDataset& ds) override;
    bool OverlayOnNewImages() override;
    std::unique_ptr<TObjGraf> NewObjGraf(int32_t kind) override;
    void PrintFile(const std::string& path) override;
    void ShowTags(const std::vector<std::string>& lines) override;
    // Remote images (link kind 3) through the archive session, once logged in.
    std::string FetchRemoteObject(const TRemoteObjectRef& ref, std::stop_token stop) override;
    // After the login: the fetches use the session's values from now on.
    void ConnectRemote(TRetrieveContext ctx);
    // One line in the viewer's log ("korvaViewer.log" in the buffer folder).
    void ImageUnreadable(const std::string& path, const std::string& reason) override;
    void LogLine(int level, const std::string& line) override;

    TViewerHost();
    ~TViewerHost() override;

private:
    std::mutex FFetchLock;
    std::shared_ptr<TRemoteObjectFetcher> FFetcher;
    std::mutex FLogLock;
    std::unique_ptr<TLog> FLog;  // opened on its first line
};

// How the viewer starts: "-REMOTE", "-CMDFILE", "-LOCALDB" on the command
// line, else START_MODE=REMOTE|CMDFILE|LOCALDB in the configuration's MAIN
// section, else the DICOMDIR of the current folder.
TBrowserMode StartModeOf(int argc, const char* const* argv, const std::vector<std::string>& configMain);

// The value of key (upper case) in the MAIN section's lines; empty when absent.
std::string ConfigMainValue(const std::vector<std::string>& configMain, const std::string& key);

// The archive configuration's settings file of the local-archive mode:
// ARCHIVE_SETTINGS in the MAIN section, else the default one.
std::filesystem::path ArchiveSettingsFile(const std::vector<std::string>& configMain);

// The study the local-archive mode starts on: the first argument that is no
// switch, as an integer; 0 (none) when missing or no integer.
int32_t LocalStartStudyId(int argc, const char* const* argv);

// "korvaViewer FOLDER": the medium in FOLDER opens as if the viewer were
// started there, its korvaViewer.conf counting as the current folder's; so a
// launcher or a shell anywhere opens a CD. The first argument that is no
// switch and names a folder becomes the current folder (none with the
// switches of the other start modes, whose arguments mean other things); one
// naming the medium's DICOMDIR file makes that file's folder current.
// Raises EKorva when that folder cannot be entered. With no folder entered,
// the first such argument that names nothing at all, for RefuseMissingMedium;
// else empty.
std::string EnterMediumFolder(int argc, const char* const* argv);

// Once the configuration is read: raises EKorva naming `missing` (from
// EnterMediumFolder) when the start mode is the DICOMDIR one, whose only
// argument is the medium's folder.
void RefuseMissingMedium(const std::string& missing, int argc, const char* const* argv);

// Opens the windows in the start mode (StartModeOf): on the DICOMDIR of the
// current folder, the remote archive after the login, the local archive, or
// the command file;
// shows the first study and runs the message loop; the loop's exit code (2
// when the remote login failed or the local archive cannot be opened).
//
// With KORVA_SCREENSHOT=FILE in the environment, the viewer window is saved as
// a PNG picture once the first study is painted (a remote study's images
// fetched) and the program ends: 0 when a study was shown, 3 when the loop ran
// without one.
//
// argv: the program's arguments ("-u=" and "-p=" of the remote mode; the
// password is wiped from them as soon as it is read).
int ViewerMain(QApplication& app, TViewerHost& host, int argc, char** argv);

} // namespace korva
