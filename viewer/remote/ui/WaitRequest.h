#pragma once
// Requests of the archive waited for without holding the windows: the request
// runs on a thread of its own while the GUI thread's loop keeps turning
// (painting, timers, posted messages), under a busy cursor; Esc cancels it.
#include <functional>

#include "viewer/remote/RemoteHttp.h"

namespace korva {

// A TRequestRunner. Off the GUI thread, or while the application ends, the
// request runs in place. Its exception, if any, is raised here.
void RunKeepingWindowsLive(const std::function<void()>& request, THttpClient& client);

// True while a request runs under RunKeepingWindowsLive (GUI thread only):
// what would start another one waits for the user to come back later.
bool RequestWaiting();

} // namespace korva
