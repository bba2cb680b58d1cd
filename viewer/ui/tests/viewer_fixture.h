#pragma once
// The viewer's kernel started in a folder of the test's, and its windows as
// korvaViewer makes them: the window tests of each start mode stand on it.
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "viewer/ui/Kernel.h"
#include "viewer/ui/ViewerMain.h"
#include "viewer/ui/formBrowser.h"
#include "viewer/ui/formMonitors.h"
#include "viewer/ui/korMonitor.h"

namespace korva::test {

struct TViewerWindows {
    std::filesystem::path back = std::filesystem::current_path();
    TViewerHost host;
    std::unique_ptr<TfrmMonitors> chooser;
    std::unique_ptr<TfrmBrowser> browser;

    // The kernel reads its configuration from folder and keeps its cache there.
    explicit TViewerWindows(const std::filesystem::path& folder) {
        std::filesystem::current_path(folder);
        setenv("XDG_CACHE_HOME", (folder / "cache").c_str(), 1);
        const char* args[] = {"korvaViewer"};
        InitKernel(1, args, host);
    }
    // The layout chooser, its panels bound to the host as the program binds them.
    TfrmMonitors& MakeChooser() {
        chooser = std::make_unique<TfrmMonitors>();
        for (TkorMonitor* m : chooser->Monitors()) m->StudyHost = &host;
        return *chooser;
    }
    TfrmBrowser& MakeBrowser() {
        browser = std::make_unique<TfrmBrowser>(chooser->Monitors());
        return *browser;
    }
    TfrmBrowser& MakeWindows() {
        MakeChooser();
        return MakeBrowser();
    }
    // Windows before the kernel, as the program ends.
    void CloseWindows() {
        browser.reset();
        chooser.reset();
    }
    ~TViewerWindows() {
        CloseWindows();
        DoneKernel();
        std::filesystem::current_path(back);
    }
};

} // namespace korva::test
