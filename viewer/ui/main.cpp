// korvaViewer: the application object first, so that a fatal start-up error
// can show its message box; then the process-wide state, the windows and the
// message loop, and the state's end once the windows are gone.
#include <QApplication>
#include <QMessageBox>
#include <cstdio>
#include <cstdlib>

#include "platform/qt/qtext.h"
#include "viewer/Kernel.h"
#include "viewer/ui/ViewerMain.h"

namespace {
// A fatal error: on stderr, and in a message box unless the run is unattended
// (a picture asked for).
void ShowFatal(const char* text) {
    std::fprintf(stderr, "korvaViewer: %s\n", text);
    const char* shot = std::getenv("KORVA_SCREENSHOT");
    if (!shot || !*shot) QMessageBox::critical(nullptr, QStringLiteral("korvaViewer"), korva::ToQString(text));
}
} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    korva::TViewerHost host;
    try {
        korva::InitKernel(argc, argv, host);
    } catch (const std::exception& e) {
        ShowFatal(e.what());
        return 1;
    }
    int rc = 1;
    try {
        rc = korva::ViewerMain(app, host, argc, argv);
    } catch (const std::exception& e) {
        ShowFatal(e.what());
    }
    korva::DoneKernel();
    return rc;
}
