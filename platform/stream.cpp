/*
 * Implements the streams of stream.h. TStream's ReadBuffer, WriteBuffer and CopyFrom are built
 * only on each stream's own Read, Write, Seek and Size. TFileStream keeps a logical position and
 * reaches the file only through positional calls (pread, pwrite), so the descriptor's offset is
 * never used for I/O. Its read buffer starts at firstFill_ and doubles toward 64 KiB while reads
 * continue where the last one ended. Its write buffer holds one contiguous run and is flushed when
 * it reaches 256 KiB, before a non-contiguous write, a read, a resize or the close.
 * TReadFileStream fixes the size at the open, and stopAt_/endFound_ turn a short read at that size
 * into a known end.
 */
#include "platform/stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/PlatformMessages.h"
#include "platform/blockcache.h"
#include "platform/error.h"
#include "platform/system.h"

namespace korva {

namespace {
// Caps the doubling of fill_, so no buffered read asks for more than this.
constexpr size_t kReadBuffer = 64 * 1024;  // the largest fill
// Pending writes are flushed once they reach this many bytes.
constexpr size_t kWriteBuffer = 256 * 1024;
constexpr size_t kSmallestBuffer = 4 * 1024;

// Read buffers are powers of two from 4 KiB up. The smallest, what a header
// reader fills, come from a per-thread cache of freed blocks, so that reading
// a study's headers one file after the other does not go to the allocator for
// each; larger ones (frames) are few and go back to it.
size_t BufferSize(size_t n) {
    // Rounds up to a power of two: 5000 gives 8192, 16384 stays 16384, and 0 gives 4096.
    size_t s = kSmallestBuffer;
    while (s < n) s *= 2;
    return s;
}

void* GetReadBuffer(size_t size) {
    // Only blocks of exactly 4 KiB use the per-thread cache, and PutReadBuffer must get the same
    // size, which is why FillAt keeps bufCap_.
    return size == kSmallestBuffer ? TBlockCache<kSmallestBuffer>::Get() : ::operator new(size);
}

void PutReadBuffer(void* p, size_t size) noexcept {
    if (size == kSmallestBuffer)
        TBlockCache<kSmallestBuffer>::Put(p);
    else
        ::operator delete(p);
}

// A position past the end is returned as is; the callers clamp only negative results to 0.
int64_t Resolve(int64_t offset, SeekOrigin origin, int64_t pos, int64_t size) {
    switch (origin) {
    case SeekOrigin::Begin: return offset;
    case SeekOrigin::Current: return pos + offset;
    case SeekOrigin::End: return size + offset;
    }
    return pos;
}
} // namespace

int64_t TStream::Remaining() {
    // Clamped because Seek may leave the position past the end.
    const int64_t r = Size() - Position();
    return r > 0 ? r : 0;
}

void TStream::ReadBuffer(void* buffer, size_t n) {
    // A zero-byte request never calls Read, so it succeeds even at the end of the stream.
    if (n != 0 && Read(buffer, n) != n) throw EStreamError(msg::StreamReadError);
}

void TStream::WriteBuffer(const void* buffer, size_t n) {
    if (n != 0 && Write(buffer, n) != n) throw EStreamError(msg::StreamWriteError);
}

int64_t TStream::CopyFrom(TStream& source, int64_t count) {
    // With count 0 the source is rewound first; otherwise copying starts at its current position.
    if (count == 0) {
        source.SetPosition(0);
        count = source.Size();
    }
    // The copy goes in chunks of at most 1 MiB: 3 MiB takes three passes, 100 bytes takes one
    // 100-byte buffer.
    const auto size = static_cast<size_t>(std::clamp<int64_t>(count, 0, 1 << 20));
    const auto buf = std::make_unique_for_overwrite<uint8_t[]>(size);
    int64_t left = count;
    while (left > 0) {
        const size_t n = static_cast<size_t>(std::min<int64_t>(left, static_cast<int64_t>(size)));
        source.ReadBuffer(buf.get(), n);
        WriteBuffer(buf.get(), n);
        left -= static_cast<int64_t>(n);
    }
    return count;
}

// ---- TMemoryStream

size_t TMemoryStream::Read(void* buffer, size_t n) {
    if (pos_ >= Size() || n == 0) return 0;
    const size_t avail = static_cast<size_t>(Size() - pos_);
    const size_t k = std::min(n, avail);
    std::memcpy(buffer, data_.data() + pos_, k);
    pos_ += static_cast<int64_t>(k);
    return k;
}

size_t TMemoryStream::Write(const void* buffer, size_t n) {
    if (n == 0) return 0;
    // Capacity grows to at least 1.5 times its old value. Writing 2 bytes at position 10 of a
    // 4-byte stream resizes it to 12, and bytes 4 to 9 read as zeros.
    const auto end = static_cast<size_t>(pos_) + n;
    if (end > data_.size()) {
        if (end > data_.capacity()) data_.reserve(std::max(end, data_.capacity() + data_.capacity() / 2));
        data_.resize(end);  // value-initialised: a gap reads as zeros
    }
    std::memcpy(data_.data() + pos_, buffer, n);
    pos_ = static_cast<int64_t>(end);
    return n;
}

int64_t TMemoryStream::Seek(int64_t offset, SeekOrigin origin) {
    const int64_t p = Resolve(offset, origin, pos_, Size());
    // Negative targets clamp to 0; a position past the end is kept, and the next Write fills the
    // gap.
    pos_ = p < 0 ? 0 : p;
    return pos_;
}

void TMemoryStream::SetSize(int64_t size) {
    data_.resize(static_cast<size_t>(std::max<int64_t>(size, 0)));
    if (pos_ > Size()) pos_ = Size();
}

void TMemoryStream::Clear() {
    data_.clear();
    // Unlike SetSize(0), this also releases the memory.
    data_.shrink_to_fit();
    pos_ = 0;
}

void TMemoryStream::LoadFromStream(TStream& source) {
    source.SetPosition(0);
    const int64_t n = source.Size();
    data_.resize(static_cast<size_t>(n));
    source.ReadBuffer(data_.data(), static_cast<size_t>(n));
    pos_ = 0;
}

void RequireRegularFile(const std::filesystem::path& path) {
    struct stat st {};
    // A path that cannot be stat'ed passes here, so the open that follows reports the real error.
    if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
        throw EFOpenError(msg::CannotOpenFile + path.string() + msg::NotARegularFile);
}

TFileIdentity FileIdentityOf(const TFileStream& f) {
    struct stat st {};
    if (::fstat(f.Handle(), &st) != 0) return {};
    // The modification time is in nanoseconds. A failed fstat gives the default identity, whose
    // size is -1.
    return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino), static_cast<int64_t>(st.st_size),
            static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

void TMemoryStream::LoadFromFile(const std::filesystem::path& path) {
    RequireRegularFile(path);
    TFileStream f(path, TFileStream::OpenRead);
    LoadFromStream(f);
}

void TMemoryStream::SaveToStream(TStream& dest) const { dest.WriteBuffer(data_.data(), data_.size()); }

void TMemoryStream::SaveToFile(const std::filesystem::path& path) const {
    // Create truncates the file. The explicit Flush lets a write error raise here, because the
    // destructor swallows it.
    TFileStream f(path, TFileStream::Create);
    SaveToStream(f);
    f.Flush();
}

// ---- TViewStream

size_t TViewStream::Read(void* buffer, size_t n) {
    if (pos_ >= Size() || n == 0) return 0;
    const size_t k = std::min(n, static_cast<size_t>(Size() - pos_));
    std::memcpy(buffer, data_ + pos_, k);
    pos_ += static_cast<int64_t>(k);
    return k;
}

// Returning 0 makes WriteBuffer raise on a view.
size_t TViewStream::Write(const void*, size_t) { return 0; }

int64_t TViewStream::Seek(int64_t offset, SeekOrigin origin) {
    const int64_t p = Resolve(offset, origin, pos_, Size());
    pos_ = p < 0 ? 0 : p;
    return pos_;
}

void TViewStream::SetSize(int64_t) { throw EStreamError(msg::StreamWriteError); }

// ---- TFileStream

TFileStream::TFileStream(const std::filesystem::path& path, Mode mode) : path_(path) {
    // O_CLOEXEC keeps the descriptor out of any program started with exec.
    int flags = O_CLOEXEC;
    switch (mode) {
    case OpenRead: flags |= O_RDONLY; break;
    case OpenWrite: flags |= O_WRONLY; break;
    case OpenReadWrite: flags |= O_RDWR; break;
    case Create: flags |= O_RDWR | O_CREAT | O_TRUNC; break;
    }
    // The mode 0644 only matters when Create makes a new file.
    fd_ = ::open(path.c_str(), flags, 0644);
    if (fd_ < 0) {
        const int code = errno;
        const std::string text =
            (mode == Create ? msg::CannotCreateFile : msg::CannotOpenFile) + path.string() + "\". " + LastErrorText(code);
        if (code == EMFILE || code == ENFILE) throw ETooManyOpenFiles(text);
        throw EFOpenError(text);
    }
}

TFileStream::~TFileStream() {
    // A destructor must not throw, so flush errors are lost here; callers that need them call
    // Flush first.
    try {
        Flush();
    } catch (...) {
    }
    if (fd_ >= 0) ::close(fd_);
    if (buf_) PutReadBuffer(buf_, bufCap_);
}

void TFileStream::DropReadBuffer() { bufLen_ = 0; }

void TFileStream::Flush() {
    size_t off = 0;
    while (off < wbuf_.size()) {
        // pwrite may write only part of the run; the loop resumes at the unwritten offset and
        // retries on EINTR.
        const ssize_t w = ::pwrite(fd_, wbuf_.data() + off, wbuf_.size() - off, wStart_ + static_cast<int64_t>(off));
        if (w < 0) {
            if (errno == EINTR) continue;
            // On failure the pending bytes are dropped, so neither a later Flush nor the
            // destructor writes them again.
            wbuf_.clear();
            throw EStreamError(msg::StreamWriteError);
        }
        off += static_cast<size_t>(w);
    }
    wbuf_.clear();
}

size_t TFileStream::Read(void* buffer, size_t n) {
    if (n == 0) return 0;
    // Flushing first makes pread see this stream's own pending writes.
    if (!wbuf_.empty()) Flush();
    auto* out = static_cast<uint8_t*>(buffer);
    size_t done = 0;
    while (done < n) {
        if (pos_ >= bufStart_ && pos_ < bufStart_ + static_cast<int64_t>(bufLen_)) {
            const size_t off = static_cast<size_t>(pos_ - bufStart_);
            const size_t k = std::min(n - done, bufLen_ - off);
            std::memcpy(out + done, buf_ + off, k);
            done += k;
            pos_ += static_cast<int64_t>(k);
            continue;
        }
        // Once the end is known, further reads return what they have without a system call.
        if (pos_ >= endFound_) break;
        // A read that continues at readEnd_ doubles the fill (16, 32, 64, 64 KiB...); the first
        // read or a jump restarts at firstFill_.
        fill_ = pos_ == readEnd_ && fill_ != 0 ? std::min(fill_ * 2, kReadBuffer) : firstFill_;
        if (n - done >= fill_) {
            // Large reads go straight to the caller's buffer.
            const size_t ask = n - done;
            const ssize_t r = ::pread(fd_, out + done, ask, pos_);
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) {
                // An empty read marks the end only at or past stopAt_. A plain TFileStream has
                // stopAt_ at INT64_MAX, so it asks again each time, since the file may grow.
                if (r == 0 && pos_ >= stopAt_) endFound_ = pos_;
                break;
            }
            done += static_cast<size_t>(r);
            pos_ += r;
            readEnd_ = pos_;
            if (static_cast<size_t>(r) < ask && pos_ >= stopAt_) endFound_ = pos_;
            continue;
        }
        // A fill of 0 means end or error, and the partial count read so far is returned.
        if (FillAt(pos_, fill_) == 0) break;
    }
    return done;
}

size_t TFileStream::FillAt(int64_t offset, size_t n) {
    // The buffer grows with the fills: a header reader never pays for the largest.
    if (bufCap_ < n) {
        const size_t size = BufferSize(n);
        auto* grown = static_cast<uint8_t*>(GetReadBuffer(size));
        if (buf_) PutReadBuffer(buf_, bufCap_);
        buf_ = grown;
        bufCap_ = size;
        bufLen_ = 0;
    }
    ssize_t r;
    do {
        r = ::pread(fd_, buf_, n, offset);
    } while (r < 0 && errno == EINTR);
    if (r <= 0) {
        bufLen_ = 0;
        if (r == 0 && offset >= stopAt_) endFound_ = offset;
        return 0;
    }
    bufStart_ = offset;
    bufLen_ = static_cast<size_t>(r);
    readEnd_ = offset + r;
    // Recording n lets the next continuing read double from it.
    fill_ = n;
    if (bufLen_ < n && readEnd_ >= stopAt_) endFound_ = readEnd_;
    return bufLen_;
}

TReadFileStream::TReadFileStream(const std::filesystem::path& path, size_t head) : TFileStream(path, OpenRead) {
    // Nothing at all may be a failed read: the system says the size then.
    const size_t got = head ? FillAt(0, head) : 0;
    // For example, head 64 KiB over a 3000-byte file gives got 3000, so the size is 3000 with no
    // lseek. A full or empty read falls back to asking the system.
    const bool ended = got > 0 && got < head;
    size_ = ended ? static_cast<int64_t>(got) : TFileStream::Size();
    stopAt_ = size_;
    if (ended) endFound_ = size_;
}

size_t TFileStream::Write(const void* buffer, size_t n) {
    if (n == 0) return 0;
    // Dropping the read buffer keeps later reads from returning bytes this write replaced.
    DropReadBuffer();
    // This keeps wbuf_ a single contiguous run that starts at wStart_.
    if (!wbuf_.empty() && wStart_ + static_cast<int64_t>(wbuf_.size()) != pos_) Flush();
    if (wbuf_.empty()) wStart_ = pos_;
    const auto* in = static_cast<const uint8_t*>(buffer);
    wbuf_.insert(wbuf_.end(), in, in + n);
    pos_ += static_cast<int64_t>(n);
    if (wbuf_.size() >= kWriteBuffer) Flush();
    return n;
}

int64_t TFileStream::Seek(int64_t offset, SeekOrigin origin) {
    // Only End needs the size, which costs an lseek; Begin and Current pass 0.
    const int64_t p = Resolve(offset, origin, pos_, origin == SeekOrigin::End ? Size() : 0);
    pos_ = p < 0 ? 0 : p;
    return pos_;
}

int64_t TFileStream::Size() const {
    // Every read and write here is positional, so the descriptor's own offset
    // is free to ask the end of the file: half the cost of a full status query,
    // paid once for each file a study opens.
    int64_t size = ::lseek(fd_, 0, SEEK_END);
    if (size < 0) {
        struct stat st {};
        if (::fstat(fd_, &st) != 0) return 0;
        size = st.st_size;
    }
    // Unflushed bytes may reach past the file's end, so the larger of the two is the size.
    const int64_t pending = wbuf_.empty() ? 0 : wStart_ + static_cast<int64_t>(wbuf_.size());
    return std::max<int64_t>(size, pending);
}

void TFileStream::SetSize(int64_t size) {
    Flush();
    DropReadBuffer();
    if (::ftruncate(fd_, size) != 0) throw EStreamError(msg::StreamWriteError);
    // The position is clamped so it stays within the new size.
    if (pos_ > size) pos_ = size;
}

size_t TFileStream::ReadAt(int64_t offset, void* buffer, size_t n) const {
    auto* out = static_cast<uint8_t*>(buffer);
    size_t done = 0;
    while (done < n) {
        // Touches neither pos_ nor the buffers, so it works on a const file shared between
        // threads.
        const ssize_t r = ::pread(fd_, out + done, n - done, offset + static_cast<int64_t>(done));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        done += static_cast<size_t>(r);
    }
    return done;
}

// ---- TFileReadView

size_t TFileReadView::Read(void* buffer, size_t n) {
    if (pos_ >= size_ || n == 0) return 0;
    // Reads are clamped to the size taken when the view was made, so later growth of the file is
    // not seen.
    const size_t k = file_->ReadAt(pos_, buffer, std::min(n, static_cast<size_t>(size_ - pos_)));
    pos_ += static_cast<int64_t>(k);
    return k;
}

size_t TFileReadView::Write(const void*, size_t) { return 0; }

int64_t TFileReadView::Seek(int64_t offset, SeekOrigin origin) {
    const int64_t p = Resolve(offset, origin, pos_, size_);
    pos_ = p < 0 ? 0 : p;
    return pos_;
}

void TFileReadView::SetSize(int64_t) { throw EStreamError(msg::StreamWriteError); }

} // namespace korva
