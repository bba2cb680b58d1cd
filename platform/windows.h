#pragma once
// In-process registry of our own top-level windows, so that a thread's window
// can be found by its class name: a window registers its handle, owning thread
// and class name when created and leaves when destroyed.
#include <cstdint>
#include <string>
#include <string_view>

namespace korva {

using WindowHandle = uintptr_t;  // 0: no window
using ThreadId = uint64_t;

// Kernel id of the calling thread (gettid).
ThreadId CurrentThreadId();

void RegisterWindow(WindowHandle handle, ThreadId thread, std::string_view className);
void UnregisterWindow(WindowHandle handle);
// First window (in registration order) of the thread whose class name equals
// className exactly; 0 when none or when className is empty.
WindowHandle FindRegisteredWindow(ThreadId thread, std::string_view className);

} // namespace korva
