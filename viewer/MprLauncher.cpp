/*
 * Launches the MPR program on a jthread while the window shows progress. Show joins any earlier
 * launcher and ends the previous child before starting a new thread on the image's folder. Launch
 * builds the TProcess on that thread. On success it stores the child under FLock and closes the
 * window; on failure it records the reason and posts it to the window. FLock guards FChild and
 * FLastError between the launcher thread and the GUI thread.
 */
#include "viewer/MprLauncher.h"

#include "platform/process.h"

namespace korva {

TMprLauncher::TMprLauncher(IMprWindow& window) : TMprLauncher(window, PathBesideProgram(kMprProgram)) {}

TMprLauncher::TMprLauncher(IMprWindow& window, std::filesystem::path program)
    : FWindow(window), FProgram(std::move(program)) {}

// Joining comes first so that no launcher can store a new child after CloseMPR has taken the
// current one.
TMprLauncher::~TMprLauncher() {
    Close();
    CloseMPR();
}

void TMprLauncher::Show(const std::filesystem::path& imageFile) {
    Close();
    CloseMPR();
    {
        std::lock_guard<std::mutex> g(FLock);
        FLastError.clear();
    }
    // The folder is made absolute on the calling thread, against the working folder at the moment
    // of the call.
    FThread = std::jthread(
        [this](std::stop_token stop, std::filesystem::path folder) { Launch(stop, std::move(folder)); },
        std::filesystem::absolute(imageFile).parent_path());
}

void TMprLauncher::Close() {
    if (!FThread.joinable()) return;
    // The stop request is checked only once in Launch, before the spawn. A spawn already under way
    // still completes and stores its child.
    FThread.request_stop();
    FThread.join();
}

void TMprLauncher::CloseMPR() {
    // The child is moved out under the lock and ended outside it, so Terminate's wait does not
    // hold FLock.
    std::unique_ptr<TProcess> child;
    {
        std::lock_guard<std::mutex> g(FLock);
        child = std::move(FChild);
    }
    if (child) child->Terminate();
}

pid_t TMprLauncher::ChildPid() const {
    std::lock_guard<std::mutex> g(FLock);
    return FChild ? FChild->ProcessID() : 0;
}

std::string TMprLauncher::LastError() const {
    std::lock_guard<std::mutex> g(FLock);
    return FLastError;
}

void TMprLauncher::Launch(std::stop_token stop, std::filesystem::path folder) {
    FWindow.PostMessaggio(MSG_OPENING_MPR);
    if (stop.stop_requested()) return;
    auto child = std::make_unique<TProcess>();
    try {
        // ProgramFile sits inside the try, so its failure is reported like a failed spawn.
        const std::filesystem::path self = ProgramFile();
        child->SetProgram(FProgram);
        child->SetCurrentDir(self.parent_path());
        child->SetArgs({"-appname=" + self.string(), "-suf=", "-dir=" + folder.string()});
        child->SetWithPipe(true);
        child->SetErrorToOutput(true);
        // The child's output is never read: it goes to /dev/null. Its input
        // pipe stays, so it notices the viewer's end.
        child->SetDiscard(TProcess::TDiscard::OutputAndError);
        child->StartProcesso();
    } catch (const std::exception& e) {
        {
            std::lock_guard<std::mutex> g(FLock);
            FLastError = e.what();
        }
        // The window stays open, saying why, until the user cancels.
        FWindow.PostMessaggio(e.what());
        return;
    }
    {
        std::lock_guard<std::mutex> g(FLock);
        // A child is stored only on success; LastError then stays empty, since Show cleared it.
        FChild = std::move(child);
    }
    FWindow.PostClose();
}

}  // namespace korva
