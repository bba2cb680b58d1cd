/*
 * Holds an exclusive open-file-description lock on the first four bytes of a lock file in a
 * move-only guard. Acquire seeds a newly created file with zero bytes, reopens it through OfdOpen
 * and blocks in OfdLockExclusive until the lock is granted. Release runs from the destructor and
 * from move assignment: it unlocks that range, closes the descriptor and sets the handle to -1, so
 * a second call does nothing.
 */
#include "platform/lockfile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

#include "platform/PlatformMessages.h"
#include "platform/error.h"
#include "platform/system.h"

namespace korva {

int OfdOpen(const std::filesystem::path& path) {
    int fd;
    // Retries while a signal interrupts the open, so EINTR never reaches the caller as a failure.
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
    // F_OFD_SETLKW waits until the lock is granted, while the F_OFD_SETLK used for unlocking
    // answers at once.
    return r == 0;
}

constexpr int64_t kLockedBytes = 4;
} // namespace

bool OfdLockExclusive(int fd, int64_t start, int64_t len) { return Ofd(fd, F_WRLCK, start, len, F_OFD_SETLKW); }

bool OfdUnlock(int fd, int64_t start, int64_t len) { return Ofd(fd, F_UNLCK, start, len, F_OFD_SETLK); }

TLockFile::TLockFile(TLockFile&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}

TLockFile& TLockFile::operator=(TLockFile&& other) noexcept {
    if (this != &other) {
        Release();
        handle_ = std::exchange(other.handle_, -1);
    }
    return *this;
}

TLockFile::~TLockFile() { Release(); }

void TLockFile::Release() noexcept {
    if (handle_ < 0) return;
    OfdUnlock(handle_, 0, kLockedBytes);
    ::close(handle_);
    handle_ = -1;
}

TLockFile TLockFile::Acquire(const std::filesystem::path& fileName) {
    // Only the process that creates the file writes its 4 zero bytes.
    int fd = ::open(fileName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) {
        const char zeros[kLockedBytes] = {0, 0, 0, 0};
        const ssize_t w = ::write(fd, zeros, sizeof zeros);
        (void)w;
        ::close(fd);
    }
    fd = OfdOpen(fileName);
    if (fd < 0) throw EKorva(msg::LockHandleFailed + LastErrorText());
    // The error text is taken before close, which could overwrite errno.
    if (!OfdLockExclusive(fd, 0, kLockedBytes)) {
        const std::string err = LastErrorText();
        ::close(fd);
        throw EKorva(msg::LockFailed + err);
    }
    return TLockFile(fd);
}

} // namespace korva
