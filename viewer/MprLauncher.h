#pragma once
// The MPR launcher: hands the folder of a series' image files to the outside
// MPR program "korvaMPR" (beside the viewer), started on a thread of its own
// while a small progress window ("Open MPR") is shown. The child gets three
// arguments, each one vector element as it stands (a folder with blanks or
// quotes arrives whole; nothing in a path can add an argument):
//   -appname=<the viewer's program file>  -suf=  -dir=<the folder>
// and runs in the viewer's program folder with its standard streams on pipes.
//
// The window is the viewer's; the launcher reaches it only through
// IMprWindow, whose calls post to the GUI thread and never wait for it, so
// that the GUI thread may wait for the launcher (Close) without deadlock.
#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "viewer/Process.h"

namespace korva {

inline constexpr char kMprProgram[] = "korvaMPR";
inline constexpr char MSG_OPENING_MPR[] = "Opening MPR";

// What the launcher asks of its window; both calls may come from the launcher
// thread and must only post to the GUI thread.
class IMprWindow {
public:
    virtual ~IMprWindow() = default;
    // Shows the text in the message label.
    virtual void PostMessaggio(const std::string& text) = 0;
    // Closes the window once the child has started. When it cannot start, the
    // window stays open and the reason comes as a message instead.
    virtual void PostClose() = 0;
};

class TMprLauncher {
public:
    // Launches "korvaMPR" from the running program's folder.
    explicit TMprLauncher(IMprWindow& window);
    // Launches the given program (absolute path).
    TMprLauncher(IMprWindow& window, std::filesystem::path program);
    // Stops the launcher and ends the child.
    ~TMprLauncher();
    TMprLauncher(const TMprLauncher&) = delete;
    TMprLauncher& operator=(const TMprLauncher&) = delete;

    // When the window is shown: waits for a launcher still running, ends the
    // child of the last launch, then launches on the folder of imageFile (made
    // absolute) without waiting.
    void Show(const std::filesystem::path& imageFile);
    // When the window closes: asks the launcher to stop and waits for its end.
    // The child keeps running.
    void Close();
    // Ends the child by force, if there is one (before another study loads).
    void CloseMPR();

    // The child of the last launch (0: none).
    pid_t ChildPid() const;
    // Why the last launch started no child (empty when it did, or runs).
    std::string LastError() const;

private:
    void Launch(std::stop_token stop, std::filesystem::path folder);

    IMprWindow& FWindow;
    std::filesystem::path FProgram;
    mutable std::mutex FLock;  // guards FChild and FLastError
    std::unique_ptr<TProcess> FChild;
    std::string FLastError;
    std::jthread FThread;
};

} // namespace korva
