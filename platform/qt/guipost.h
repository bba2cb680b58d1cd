#pragma once
// Tasks handed to the GUI thread from any thread. The hand-over is a queue
// under a std::mutex and a wake-up through an eventfd watched by a socket
// notifier of the GUI thread, so no Qt object is made on one thread and
// destroyed on another, and the hand-over stays visible to ThreadSanitizer.
#include <functional>

namespace korva {

// GUI thread, once a QCoreApplication exists (again after it was replaced):
// tasks posted before or after run in the GUI thread's event loop.
void InstallGuiPost();

// Any thread: runs task later on the GUI thread, in posting order. Without an
// application the task waits in the queue (it never runs when none comes).
void PostToGui(std::function<void()> task);

} // namespace korva
