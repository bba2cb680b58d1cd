/*
 * Keeps a process-wide list of window rows (handle, owning thread, class name) behind one mutex.
 * Registering a handle that is already listed updates its row in place, so lookups still go in the
 * order of first registration.
 */
#include "platform/windows.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <mutex>
#include <vector>

namespace korva {

namespace {
struct Row {
    WindowHandle handle;
    ThreadId thread;
    std::string className;
};
std::mutex gMu;
// A function-local static, built on first use.
std::vector<Row>& Rows() {
    static std::vector<Row> rows;
    return rows;
}
} // namespace

// Returns the kernel thread id, not the pthread id.
ThreadId CurrentThreadId() { return static_cast<ThreadId>(::syscall(SYS_gettid)); }

void RegisterWindow(WindowHandle handle, ThreadId thread, std::string_view className) {
    // Handle 0 means no window and is never stored.
    if (handle == 0) return;
    std::lock_guard lock(gMu);
    // A handle registered again keeps its place and takes the new thread and class.
    for (auto& r : Rows())
        if (r.handle == handle) {
            r.thread = thread;
            r.className = std::string(className);
            return;
        }
    Rows().push_back({handle, thread, std::string(className)});
}

void UnregisterWindow(WindowHandle handle) {
    std::lock_guard lock(gMu);
    auto& rows = Rows();
    for (auto it = rows.begin(); it != rows.end(); ++it)
        if (it->handle == handle) {
            // Handles are unique in the list, so at most one row is removed.
            rows.erase(it);
            return;
        }
}

WindowHandle FindRegisteredWindow(ThreadId thread, std::string_view className) {
    // An empty class name matches nothing.
    if (className.empty()) return 0;
    std::lock_guard lock(gMu);
    for (const auto& r : Rows())
        if (r.thread == thread && r.className == className) return r.handle;
    return 0;
}

} // namespace korva
