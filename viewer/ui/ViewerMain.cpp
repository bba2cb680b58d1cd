#include "viewer/ui/ViewerMain.h"

#include <QCoreApplication>
#include <QPixmap>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "display/panels/ObjGrafs.h"
#include "platform/Logs.h"
#include "platform/error.h"
#include "platform/qt/qtext.h"
#include "platform/asciicase.h"
#include "platform/numconv.h"
#include "viewer/remote/LocalArchive.h"
#include "viewer/remote/RetrieveQueue.h"
#include "viewer/remote/ui/FormLogin.h"
#include "viewer/ComposerRequests.h"
#include "viewer/Config.h"
#include "viewer/ui/Kernel.h"
#include "viewer/ui/Messages.h"
#include "viewer/ui/NoticeBox.h"
#include "viewer/ui/ViewerUiMessages.h"
#include "viewer/ui/FormExit.h"
#include "viewer/ui/FormOpenMPR.h"
#include "viewer/ui/FormTagsDicom.h"
#include "viewer/ui/SheetworkRequests.h"
#include "viewer/ui/formBrowser.h"
#include "viewer/ui/formMonitors.h"
#include "viewer/ui/korMonitor.h"

namespace korva {

void TViewerHost::Post(TMessageTarget target, uint32_t msg, int64_t wParam, int64_t lParam) {
    PostMessage(target, msg, wParam, lParam);
}

const std::vector<std::string>& TViewerHost::OverlayModel(std::string_view modality, std::string_view sopClassUid) {
    return FindOverlayModel(ConfigTables, modality, sopClassUid);
}

std::vector<std::string> TViewerHost::ImageOverlayModel(std::string_view modality, std::string_view sopClassUid,
                                                        const TDataset& ds) {
    return FitOverlayModel(FindOverlayModel(ConfigTables, modality, sopClassUid), ds);
}

bool TViewerHost::OverlayOnNewImages() { return MainConfig.Overlay; }

std::unique_ptr<TObjGraf> TViewerHost::NewObjGraf(int32_t kind) { return korva::NewObjGraf(kind, static_cast<uint32_t>(MainConfig.ObjColor), static_cast<uint32_t>(MainConfig.ObjColorSel)); }

TViewerHost::TViewerHost() = default;
TViewerHost::~TViewerHost() = default;

void TViewerHost::ImageUnreadable(const std::string& path, const std::string& reason) {
    try {
        LogLine(TLog::LevelError,
                "Immagine non leggibile: " + (path.empty() ? std::string("(file mancante)") : path) + ": " + reason);
    } catch (...) {
        // a log never fails its caller: the line is lost
    }
}

void TViewerHost::LogLine(int level, const std::string& line) {
    try {
        std::lock_guard lock(FLogLock);
        if (!FLog)
            FLog = std::make_unique<TLog>((MainConfig.PathBuffer / "korvaViewer.log").string(), TLog::LevelWarning,
                                          "", "");
        FLog->Write(level, line);
    } catch (...) {
        // a log never fails its caller: the line is lost
    }
}

void TViewerHost::ConnectRemote(TRetrieveContext ctx) {
    auto f = std::make_shared<TRemoteObjectFetcher>(std::move(ctx));
    std::lock_guard lock(FFetchLock);
    FFetcher = std::move(f);
}

std::string TViewerHost::FetchRemoteObject(const TRemoteObjectRef& ref, std::stop_token stop) {
    std::shared_ptr<TRemoteObjectFetcher> f;
    {
        std::lock_guard lock(FFetchLock);
        f = FFetcher;
    }
    if (!f) return IStudyHost::FetchRemoteObject(ref, stop);
    return f->Fetch(ref, stop);
}

namespace {

TBrowserMode ModeOfName(const std::string& upper) {
    if (upper == "REMOTE") return TBrowserMode::Remote;
    if (upper == "CMDFILE") return TBrowserMode::CommandFile;
    if (upper == "LOCALDB") return TBrowserMode::LocalDb;
    return TBrowserMode::DicomDir;
}

// The remote client's messages: a message box, or standard error when the
// run is unattended (nobody would close the box).
class TViewerRemoteUi : public TQtRemoteUi {
public:
    explicit TViewerRemoteUi(bool unattended) : FUnattended(unattended) {}
    void ShowMessage(const std::string& text) override {
        if (FUnattended)
            std::fprintf(stderr, "korvaViewer: %s\n", text.c_str());
        else
            TQtRemoteUi::ShowMessage(text);
    }

private:
    bool FUnattended;
};

bool StudyStillLinking(TListImage& list) {
    for (int32_t i = 0; i < list.CountImage(); ++i)
        if (!list.GetDatiImage(i)->IsLink()) return true;
    return false;
}

// The arguments that are no switch: the command file of the command-file
// mode, the study id of the local-archive mode.
std::vector<const char*> PlainArguments(int argc, const char* const* argv) {
    std::vector<const char*> out{argc > 0 ? argv[0] : "korvaViewer"};
    for (int i = 1; i < argc; ++i)
        if (argv[i][0] != '-') out.push_back(argv[i]);
    return out;
}

// The medium's directory file by its own name, as any mount shows it: any
// case, with or without a ";1" version.
bool IsDicomDirName(const std::string& name) {
    const std::string upper = UpperAscii(name);
    return upper == "DICOMDIR" || upper.rfind("DICOMDIR;", 0) == 0;
}

} // namespace

std::string EnterMediumFolder(int argc, const char* const* argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = UpperAscii(argv[i]);
        if (a == "-REMOTE" || a == "-CMDFILE" || a == "-LOCALDB") return {};
    }
    std::string missing;
    for (int i = 1; i < argc; ++i) {
        if (argv[i][0] == '-') continue;
        const std::filesystem::path given(argv[i]);
        std::error_code ec;
        const auto st = std::filesystem::status(given, ec);
        std::filesystem::path folder;
        if (std::filesystem::is_directory(st)) {
            folder = given;
        } else if (std::filesystem::is_regular_file(st) && IsDicomDirName(given.filename().string())) {
            // A launcher opening the medium's directory file hands over the file, not its folder.
            folder = given.has_parent_path() ? given.parent_path() : std::filesystem::path(".");
        } else {
            // Perhaps a study id or a command file still to come, of a start mode the configuration names.
            if (missing.empty() && !std::filesystem::exists(st)) missing = argv[i];
            continue;
        }
        std::filesystem::current_path(folder, ec);
        if (ec) throw EKorva(msg::MediumFolderCannotEnter + std::string(argv[i]) + "\": " + ec.message());
        return {};
    }
    return missing;
}

void RefuseMissingMedium(const std::string& missing, int argc, const char* const* argv) {
    // Else the browser would search the current folder and name that one: not what was asked.
    if (!missing.empty() && StartModeOf(argc, argv, ConfigTables.ConfigMain) == TBrowserMode::DicomDir)
        throw EKorva(msg::MediumFolderCannotEnter + missing + "\": " +
                     std::make_error_code(std::errc::no_such_file_or_directory).message());
}

TBrowserMode StartModeOf(int argc, const char* const* argv, const std::vector<std::string>& configMain) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = UpperAscii(argv[i]);
        if (a == "-REMOTE" || a == "-CMDFILE" || a == "-LOCALDB") return ModeOfName(a.substr(1));
    }
    return ModeOfName(UpperAscii(ConfigMainValue(configMain, "START_MODE")));
}

std::string ConfigMainValue(const std::vector<std::string>& configMain, const std::string& key) {
    for (const std::string& line : configMain) {
        const size_t eq = line.find('=');
        if (eq != std::string::npos && UpperAscii(numconv::TrimBlanks(line.substr(0, eq))) == key)
            return std::string(numconv::TrimBlanks(line.substr(eq + 1)));
    }
    return {};
}

int32_t LocalStartStudyId(int argc, const char* const* argv) {
    const std::vector<const char*> plain = PlainArguments(argc, argv);
    return LocalStudyIdFromArgs(static_cast<int>(plain.size()), plain.data());
}

std::filesystem::path ArchiveSettingsFile(const std::vector<std::string>& configMain) {
    const std::string named = ConfigMainValue(configMain, "ARCHIVE_SETTINGS");
    return named.empty() ? DefaultArchiveSettingsFile() : std::filesystem::path(named);
}

void TViewerHost::ShowTags(const std::vector<std::string>& lines) { ShowTagsWindow(lines); }

void TViewerHost::PrintFile(const std::string& path) {
    if (!ComposerPrintFile(path)) std::fprintf(stderr, "korvaViewer: %s\n", MsgComposerNotAvailable);
}

int ViewerMain(QApplication& app, TViewerHost& host, int argc, char** argv) {
    QCoreApplication::setApplicationName(QStringLiteral("korvaViewer"));
    const char* shot = std::getenv("KORVA_SCREENSHOT");
    const bool unattended = shot && *shot;
    TfrmMonitors chooser;
    TkorMonitor& monitor = *chooser.Monitors().front();
    for (TkorMonitor* m : chooser.Monitors()) m->StudyHost = &host;
    if (unattended) {
        monitor.setGeometry(0, 0, 1400, 860);
        monitor.show();
    } else {
        monitor.showMaximized();
    }
    // The main window: closing it ends the program, whatever else is open.
    monitor.OnClosed = [] { QCoreApplication::quit(); };
    InstallSheetworkRequests(&monitor, {}, unattended);
    TfrmBrowser browser(chooser.Monitors());
    // Created with the others and answering its message, though nothing opens it.
    TfrmExit exitWindow;
    exitWindow.OnExit = [] { QCoreApplication::quit(); };
    exitWindow.KeyDownToBrowser = [](int key) {
        if (const auto c = BrowserKeyCommand(KeyOf(key))) PostCmdBrowser(c->Code, c->Arg);
    };
    // Made with the others, hidden until a series is handed to the MPR program.
    TfrmOpenMPR openMpr;
    browser.frmOpenMPR = &openMpr;
    struct TMprReset {
        TfrmBrowser& b;
        ~TMprReset() { b.frmOpenMPR = nullptr; }
    } mprReset{browser};
    const TBrowserMode mode = StartModeOf(argc, argv, ConfigTables.ConfigMain);
    TViewerRemoteUi remoteUi(unattended);
    SetRemoteUi(&remoteUi);
    struct TUiReset {
        ~TUiReset() { SetRemoteUi(nullptr); }
    } uiReset;
    std::string message;
    if (mode == TBrowserMode::Remote) {
        const bool loggedIn = browser.InitRemoteViewer(argc, argv, host, [&monitor](TRemoteSession& s, TLoginWindow& w) {
            TfrmLogin login(s, &monitor);
            login.edtUser->setText(ToQString(w.User));
            login.exec();
            return login.LoggedIn();
        });
        if (!loggedIn) {
            std::fprintf(stderr, "korvaViewer: not logged in to the archive\n");
            return 2;
        }
        host.ConnectRemote(browser.Remote()->RetrieveContext(host));
    } else if (mode == TBrowserMode::LocalDb) {
        std::unique_ptr<TLocalArchive> archive;
        try {
            archive = OpenLocalArchive(ArchiveSettingsFile(ConfigTables.ConfigMain));
        } catch (const std::exception& e) {
            remoteUi.ShowMessage(e.what());
            return 2;
        }
        browser.InitLocalViewer(std::move(archive), LocalStartStudyId(argc, argv));
    } else if (mode == TBrowserMode::CommandFile) {
        const std::vector<const char*> plain = PlainArguments(argc, argv);
        browser.InitViewer(CommandFilePath(static_cast<int>(plain.size()), plain.data()));
    } else {
        message = browser.InitDicomDir("DICOMDIR");
    }
    if (!message.empty() && !unattended) {
        // Not modal: the loop runs with an empty list, as without a medium.
        ShowNoticeBox(&monitor, QMessageBox::Warning, message, "msgDicomDir");
    }
    monitor.repaint();
    // The local-archive mode loads only the study its argument names.
    if (mode != TBrowserMode::LocalDb) browser.LoadStudio();
    const bool shown = !browser.ShownStudyUID().empty();
    if (unattended) {
        // Once the loop has painted the window: the picture, then the end.
        // A remote study's images come over the network: the picture waits
        // for them (at most about 20 s).
        auto* wait = new QTimer(&monitor);
        wait->setInterval(200);
        QObject::connect(wait, &QTimer::timeout, &monitor, [&monitor, &browser, shot, shown, wait, turns = 0]() mutable {
            if (browser.Mode() == TBrowserMode::Remote && ++turns < 100 && StudyStillLinking(*GlobalListImage)) return;
            wait->stop();
            monitor.repaint();
            const bool saved = monitor.grab().save(QString::fromLocal8Bit(shot), "PNG");
            if (shown)
                std::printf("korvaViewer: shown study %s\n", browser.ShownStudyUID().c_str());
            else
                std::printf("korvaViewer: event loop reached without a study\n");
            std::fflush(stdout);
            QCoreApplication::exit(!saved ? 1 : shown ? 0 : 3);
        });
        wait->start();
    }
    const int rc = app.exec();
    GlobalListImage->LinkStop();
    return rc;
}

} // namespace korva
