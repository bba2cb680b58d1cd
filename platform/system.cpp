#include "platform/system.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace korva {

std::string LastErrorText(int err) {
    char buf[256];
    // GNU strerror_r may return a static string instead of filling buf.
    const char* s = strerror_r(err, buf, sizeof buf);
    return s ? std::string(s) : std::string();
}

std::string LastErrorText() { return LastErrorText(errno); }

std::filesystem::path ProgramDir() {
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::filesystem::current_path();
    return exe.parent_path();
}

} // namespace korva

namespace korva {

char FixedDriveLetter() { return '\0'; }

} // namespace korva
