#include "platform/lockfile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace korva {

int OfdOpen(const std::filesystem::path& path) {
    int fd;
    do fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    while (fd < 0 && errno == EINTR);
    return fd;
}

namespace {
bool Ofd(int fd, short type, int64_t start, int64_t len, int cmd) {
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = static_cast<off_t>(start);
    fl.l_len = static_cast<off_t>(len);
    fl.l_pid = 0;  // required for OFD locks
    int r;
    do r = ::fcntl(fd, cmd, &fl);
    while (r < 0 && errno == EINTR);
    return r == 0;
}
} // namespace

bool OfdLockExclusive(int fd, int64_t start, int64_t len) { return Ofd(fd, F_WRLCK, start, len, F_OFD_SETLKW); }

bool OfdUnlock(int fd, int64_t start, int64_t len) { return Ofd(fd, F_UNLCK, start, len, F_OFD_SETLK); }

} // namespace korva
