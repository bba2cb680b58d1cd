/*
 * Writes bytes straight to a file descriptor for Qt writers, looping over partial writes and
 * retrying when a signal interrupts. The first failure from open, write or close is kept in why_,
 * and no later failure replaces it. Once a failure is recorded, every further write returns -1.
 */
#include "platform/qt/checkedfile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace korva {

TCheckedFile::TCheckedFile(const std::filesystem::path& path) {
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd_ < 0)
        Failed(errno);
    else
        QIODevice::open(QIODevice::WriteOnly);
}

TCheckedFile::~TCheckedFile() { Close(); }

bool TCheckedFile::Close() {
    if (fd_ >= 0) {
        if (::close(fd_) != 0) Failed(errno);
        fd_ = -1;
        QIODevice::close();
    }
    return why_.empty();
}

qint64 TCheckedFile::writeData(const char* data, qint64 n) {
    if (fd_ < 0 || !why_.empty()) return -1;
    for (qint64 done = 0; done < n;) {
        const ssize_t w = ::write(fd_, data + done, static_cast<size_t>(n - done));
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            // A write of zero bytes makes no progress, so it is recorded as EIO and the loop
            // cannot spin.
            Failed(w < 0 ? errno : EIO);
            return -1;
        }
        done += w;
    }
    return n;
}

void TCheckedFile::Failed(int err) {
    if (why_.empty()) why_ = std::strerror(err);
}

} // namespace korva
