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

// The address and undefined-behaviour sanitizers open descriptors of their
// own while they check (a pipe to probe whether memory can be read): with none
// left they report faults that are not there. Tests that take every
// descriptor away skip that step under them; the normal and thread-sanitizer
// builds run it.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kNoDescriptorLeftIsTestable = false;
#else
inline constexpr bool kNoDescriptorLeftIsTestable = true;
#endif
inline constexpr char kNoDescriptorLeftUntestable[] = "the sanitizers need descriptors of their own";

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
