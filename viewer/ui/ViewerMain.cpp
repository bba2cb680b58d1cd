#include "viewer/ui/ViewerMain.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QPixmap>
#include <QTimer>
#include <cstdio>
#include <cstdlib>

#include "display/study/ObjGraf.h"
#include "platform/qt/qtext.h"
#include "viewer/Config.h"
#include "viewer/Kernel.h"
#include "viewer/ui/ProvisionalWindow.h"

namespace korva {

TMessageEvent::TMessageEvent(TMessageTarget target, uint32_t msg, int64_t wParam, int64_t lParam)
    : QEvent(static_cast<QEvent::Type>(QEvent::User + static_cast<int>(msg - WM_USER_BASE))),
      Target(target), Msg(msg), WParam(wParam), LParam(lParam) {}

void TViewerHost::Post(TMessageTarget target, uint32_t msg, int64_t wParam, int64_t lParam) {
    if (FReceiver) QCoreApplication::postEvent(FReceiver, new TMessageEvent(target, msg, wParam, lParam));
}

const std::vector<std::string>& TViewerHost::OverlayModel(std::string_view modality, std::string_view sopClassUid) {
    return FindOverlayModel(modality, sopClassUid);
}

bool TViewerHost::OverlayOnNewImages() { return MainConfig.Overlay; }

std::unique_ptr<TObjGraf> TViewerHost::NewObjGraf(int32_t) { return nullptr; }

int ViewerMain(QApplication& app, TViewerHost& host) {
    QCoreApplication::setApplicationName(QStringLiteral("korvaViewer"));
    TProvisionalWindow window;
    host.SetReceiver(&window);
    window.resize(1400, 860);
    window.show();
    const std::string message = window.OpenDicomDir("DICOMDIR");
    if (!message.empty()) {
        // Not modal: the loop runs with an empty list, as without a medium.
        auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("korvaViewer"), ToQString(message),
                                    QMessageBox::Ok, &window);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->show();
        std::fprintf(stderr, "korvaViewer: %s\n", message.c_str());
    }
    window.repaint();
    const bool shown = window.StudyCount() > 0 && window.LoadStudio(0);
    const char* shot = std::getenv("KORVA_SCREENSHOT");
    if (shot && *shot) {
        // Once the loop has painted the window: the picture, then the end.
        QTimer::singleShot(0, &window, [&window, shot, shown] {
            window.repaint();
            const bool saved = window.grab().save(QString::fromLocal8Bit(shot), "PNG");
            if (shown)
                std::printf("korvaViewer: shown study %s\n", window.ShownStudyUID().c_str());
            else
                std::printf("korvaViewer: event loop reached without a study\n");
            std::fflush(stdout);
            QCoreApplication::exit(!saved ? 1 : shown ? 0 : 3);
        });
    }
    return app.exec();
}

} // namespace korva
