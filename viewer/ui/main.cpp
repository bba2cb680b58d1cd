// korvaViewer: the application object first, so that a fatal start-up error
// can show its message box; then the process-wide state, the windows and the
// message loop, and the state's end once the windows are gone.
#include <QApplication>
#include <QMessageBox>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/qt/qtext.h"
#include "viewer/remote/RemoteModes.h"
#include "viewer/ui/Kernel.h"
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
    // A password given as "-p=" leaves the visible arguments before anything
    // else runs; the remote start reads it from this private copy and wipes it.
    std::vector<std::string> own(argv, argv + argc);
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "-p=", 3) == 0) std::memset(argv[i] + 3, 0, std::strlen(argv[i] + 3));
    // Likewise the password of the environment: no child may inherit it.
    korva::TakeRemotePasswordFromEnvironment();
    std::vector<char*> ownArgv;
    for (std::string& a : own) ownArgv.push_back(a.data());
    ownArgv.push_back(nullptr);
    QApplication app(argc, argv);
    korva::TViewerHost host;
    std::string missing;
    try {
        missing = korva::EnterMediumFolder(argc, argv);
        korva::InitKernel(argc, argv, host);
    } catch (const std::exception& e) {
        ShowFatal(e.what());
        return 1;
    }
    int rc = 1;
    try {
        korva::RefuseMissingMedium(missing, argc, argv);
        rc = korva::ViewerMain(app, host, static_cast<int>(own.size()), ownArgv.data());
    } catch (const std::exception& e) {
        ShowFatal(e.what());
    }
    korva::DoneKernel();
    return rc;
}
