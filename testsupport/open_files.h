#pragma once
// Open descriptors of the test process, and a lower limit on them for a
// scope: how a test shows that what it does holds few files open, and what a
// program meets when it runs out of them. Header-only; no library includes it.
#include <sys/resource.h>
#include <sys/types.h>

#include <filesystem>
#include <limits>
#include <string>
#include <system_error>

namespace korva::test {

// The undefined-behaviour sanitizer opens a descriptor of its own while it
// checks the dynamic type of an object (a pipe, to probe whether the memory
// of its type information can be read): with none left it reports a type
// fault that is not there. A test that needs the limit itself (what the
// system does with no descriptor left) skips that step in the builds with
// that sanitizer (KORVA_UNDEFINED_SANITIZER, set by the build); a test that
// needs only what the program meets then ("too many open files") has it
// injected instead, and runs in every build.
#if defined(KORVA_UNDEFINED_SANITIZER)
inline constexpr bool kNoDescriptorLeftIsTestable = false;
#else
inline constexpr bool kNoDescriptorLeftIsTestable = true;
#endif
inline constexpr char kNoDescriptorLeftUntestable[] =
    "the undefined-behaviour sanitizer needs a descriptor of its own to check types";

// The descriptors a process holds open now (this one's when pid is 0); when
// none is left to list them with, more than any count.
inline int OpenDescriptors(pid_t pid = 0) {
    std::error_code ec;
    std::filesystem::directory_iterator it(pid ? "/proc/" + std::to_string(pid) + "/fd" : std::string("/proc/self/fd"), ec);
    if (ec) return std::numeric_limits<int>::max();
    int n = 0;
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (ec) return std::numeric_limits<int>::max();
        ++n;
    }
    return n;
}

// The soft limit on open descriptors lowered to `limit` (never raised) while
// the object lives; restored when it goes. ok() says whether it was set.
class TOpenFileLimit {
public:
    explicit TOpenFileLimit(rlim_t limit) {
        if (::getrlimit(RLIMIT_NOFILE, &old_) != 0) return;
        rlimit lowered = old_;
        if (lowered.rlim_cur == RLIM_INFINITY || lowered.rlim_cur > limit) lowered.rlim_cur = limit;
        ok_ = ::setrlimit(RLIMIT_NOFILE, &lowered) == 0;
    }
    ~TOpenFileLimit() {
        if (ok_) ::setrlimit(RLIMIT_NOFILE, &old_);
    }
    TOpenFileLimit(const TOpenFileLimit&) = delete;
    TOpenFileLimit& operator=(const TOpenFileLimit&) = delete;
    bool ok() const { return ok_; }

private:
    rlimit old_{};
    bool ok_ = false;
};

} // namespace korva::test
