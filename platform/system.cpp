#include "platform/system.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/PlatformMessages.h"
#include "platform/error.h"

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

std::filesystem::path UserFolder(const char* xdgVariable, const char* homeSubfolder) {
    // Relative values of these variables are to be ignored, as the XDG rules say.
    if (const char* x = std::getenv(xdgVariable); x && x[0] == '/') return std::filesystem::path(x);
    if (const char* h = std::getenv("HOME"); h && h[0] == '/') return std::filesystem::path(h) / homeSubfolder;
    passwd pw{};
    passwd* found = nullptr;
    char buf[4096];
    if (getpwuid_r(getuid(), &pw, buf, sizeof buf, &found) == 0 && found && found->pw_dir && found->pw_dir[0] == '/')
        return std::filesystem::path(found->pw_dir) / homeSubfolder;
    throw EKorva(std::string(msg::NoUserFolder) + xdgVariable +
                 msg::NoUserFolderWhy);
}

} // namespace korva

namespace korva {

char FixedDriveLetter() { return '\0'; }

} // namespace korva
