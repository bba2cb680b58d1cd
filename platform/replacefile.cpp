#include "platform/replacefile.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/PlatformMessages.h"
#include "platform/error.h"
#include "platform/system.h"

namespace korva {

namespace fs = std::filesystem;

namespace {

std::string RandomSuffix()
{
    unsigned char b[8] = {};
    if (getrandom(b, sizeof b, 0) != static_cast<ssize_t>(sizeof b)) {
        // No entropy source: the O_EXCL retry loop still keeps names unique.
        static unsigned counter = 0;
        unsigned v = static_cast<unsigned>(getpid()) ^ (++counter * 2654435761u);
        for (auto& c : b) { c = static_cast<unsigned char>(v); v = v * 1103515245u + 12345u; }
    }
    static const char hex[] = "0123456789abcdef";
    std::string s;
    for (unsigned char c : b) { s += hex[c >> 4]; s += hex[c & 15]; }
    return s;
}

// The path a chain of symbolic links ends at, also when that file does not exist
// yet (a dangling link): the file is written where the link points, as a plain
// open for writing would, and the link stays.
fs::path FollowLinks(const fs::path& target)
{
    fs::path p = target;
    for (int hops = 0; hops < 40; ++hops) {
        std::error_code ec;
        if (!fs::is_symlink(fs::symlink_status(p, ec))) return p;
        fs::path next = fs::read_symlink(p, ec);
        if (ec) throw EFOpenError(msg::CannotCreateFile + target.string() + "\". " + LastErrorText(ec.value()));
        p = next.is_absolute() ? next : p.parent_path() / next;
    }
    throw EFOpenError(msg::CannotCreateFile + target.string() + "\". " + LastErrorText(ELOOP));
}

} // namespace

TReplaceFile::TReplaceFile(const fs::path& target)
{
    FTarget = FollowLinks(target);
    struct stat st {};
    const bool replacing = ::stat(FTarget.c_str(), &st) == 0;
    // A folder, FIFO, device or socket is not ours to replace (and a FIFO would
    // block whoever opens it next expecting our output).
    if (replacing && !S_ISREG(st.st_mode)) {
        const int err = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        throw EFOpenError(msg::CannotCreateFile + FTarget.string() + "\". " + LastErrorText(err));
    }
    // A rename needs only the folder's permission; a write-protected file stays protected.
    if (replacing && ::access(FTarget.c_str(), W_OK) != 0)
        throw EFOpenError(msg::CannotCreateFile + FTarget.string() + "\". " + LastErrorText());
    const fs::path folder = FTarget.has_parent_path() ? FTarget.parent_path() : fs::path(".");
    // Hidden, and named after the target so that a leftover is recognisable.
    std::string base(".");
    base += FTarget.filename().string();
    base += ".korva-";
    for (int attempt = 0; attempt < 100; ++attempt) {
        fs::path candidate = folder / (base + RandomSuffix());
        int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            // The temporary name is ours, not the caller's: the file asked for is named.
            throw EFOpenError(msg::CannotCreateFile + FTarget.string() + "\". " + LastErrorText());
        }
        // A replaced file keeps its permission bits; a new one gets the umask's.
        if (replacing) (void)::fchmod(fd, st.st_mode & 07777);
        ::close(fd);
        FTemp = std::move(candidate);
        return;
    }
    throw EFOpenError(msg::CannotCreateFile + FTarget.string() + "\". " + LastErrorText(EEXIST));
}

TReplaceFile::~TReplaceFile()
{
    if (!FDone && !FTemp.empty()) ::unlink(FTemp.c_str());
}

void TReplaceFile::Commit()
{
    if (FDone) return;
    if (::rename(FTemp.c_str(), FTarget.c_str()) != 0) {
        const int err = errno;
        ::unlink(FTemp.c_str());
        FDone = true;
        throw EFOpenError(msg::CannotCreateFile + FTarget.string() + "\". " + LastErrorText(err));
    }
    FDone = true;
}

} // namespace korva
