/*
 * Wires the composer's Show, PrintFile and Stop requests to the print library's binding. Each call
 * reads the current settings and the first screen's geometry. A non-empty message goes to stderr
 * and, unless the run is unattended, to a warning box.
 */
#include "viewer/ui/SheetworkRequests.h"

#include <QGuiApplication>
#include <QPointer>
#include <QScreen>

#include <cstdio>
#include <string>

#include "platform/qt/qtext.h"
#include "viewer/ComposerRequests.h"
#include "viewer/Config.h"
#include "viewer/SheetworkInterface.h"
#include "viewer/ui/Kernel.h"
#include "viewer/ui/NoticeBox.h"

namespace korva {

namespace {

// With no screen known, the area keeps its default-constructed values.
TScreenArea FirstScreen() {
    TScreenArea a;
    const auto screens = QGuiApplication::screens();
    if (!screens.isEmpty()) {
        const QRect g = screens.front()->geometry();
        a = {g.left(), g.top(), g.width(), g.height()};
    }
    return a;
}

// Read when the library starts: the settings as they stand then.
TSheetworkSetup SheetworkSetup() { return {ConfigValue(ConfigTables.ConfigMain, "LANG"), ComposerParams}; }

} // namespace

void InstallSheetworkRequests(QWidget* parent, const std::filesystem::path& library, bool unattended) {
    // The QPointer turns null if parent is destroyed, so a later message box does not get a
    // dangling owner.
    QPointer<QWidget> owner(parent);
    auto report = [owner, unattended](const std::string& message) {
        if (message.empty()) return;
        std::fprintf(stderr, "korvaViewer: %s\n", message.c_str());
        if (unattended) return;
        ShowNoticeBox(owner.data(), QMessageBox::Warning, message, "msgSheetwork");
    };
    TComposerRequests& r = ComposerRequests();
    r.Show = [report, library] { report(ShowSheetwork(SheetworkSetup(), FirstScreen(), library)); };
    // placed starts empty and is returned as SendToSheetwork left it, also after a reported
    // message.
    r.PrintFile = [report, library](const std::string& path) {
        std::optional<TFilmPlace> placed;
        report(SendToSheetwork(path, SheetworkSetup(), FirstScreen(), library, &placed));
        return placed;
    };
    r.Stop = [] { StopSheetwork(); };
}

} // namespace korva
