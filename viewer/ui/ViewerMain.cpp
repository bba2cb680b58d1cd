#include "viewer/ui/ViewerMain.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QPixmap>
#include <QTimer>
#include <cstdio>
#include <cstdlib>

#include "display/panels/ObjGrafs.h"
#include "platform/qt/qtext.h"
#include "viewer/ComposerRequests.h"
#include "viewer/Config.h"
#include "viewer/Kernel.h"
#include "viewer/ui/Messages.h"
#include "viewer/ui/FormExit.h"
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
    return FindOverlayModel(modality, sopClassUid);
}

bool TViewerHost::OverlayOnNewImages() { return MainConfig.Overlay; }

std::unique_ptr<TObjGraf> TViewerHost::NewObjGraf(int32_t kind) { return korva::NewObjGraf(kind, static_cast<uint32_t>(MainConfig.ObjColor), static_cast<uint32_t>(MainConfig.ObjColorSel)); }

void TViewerHost::ShowTags(const std::vector<std::string>& lines) { ShowTagsWindow(lines); }

void TViewerHost::PrintFile(const std::string& path) {
    if (!ComposerPrintFile(path)) std::fprintf(stderr, "korvaViewer: %s\n", MsgComposerNotAvailable);
}

int ViewerMain(QApplication& app, TViewerHost& host) {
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
    InstallSheetworkRequests(&monitor, {}, unattended);
    TfrmBrowser browser(chooser.Monitors());
    // Created with the others and answering its message, though nothing opens it.
    TfrmExit exitWindow;
    exitWindow.OnExit = [] { QCoreApplication::quit(); };
    exitWindow.KeyDownToBrowser = [](int key) {
        if (const auto c = BrowserKeyCommand(KeyOf(key))) PostCmdBrowser(c->Code, c->Arg);
    };
    const std::string message = browser.InitDicomDir("DICOMDIR");
    if (!message.empty() && !unattended) {
        // Not modal: the loop runs with an empty list, as without a medium.
        auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("korvaViewer"), ToQString(message),
                                    QMessageBox::Ok, &monitor);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->show();
    }
    monitor.repaint();
    browser.LoadStudio();
    const bool shown = !browser.ShownStudyUID().empty();
    if (unattended) {
        // Once the loop has painted the window: the picture, then the end.
        QTimer::singleShot(200, &monitor, [&monitor, &browser, shot, shown] {
            monitor.repaint();
            const bool saved = monitor.grab().save(QString::fromLocal8Bit(shot), "PNG");
            if (shown)
                std::printf("korvaViewer: shown study %s\n", browser.ShownStudyUID().c_str());
            else
                std::printf("korvaViewer: event loop reached without a study\n");
            std::fflush(stdout);
            QCoreApplication::exit(!saved ? 1 : shown ? 0 : 3);
        });
    }
    const int rc = app.exec();
    GlobalListImage->LinkStop();
    return rc;
}

} // namespace korva
