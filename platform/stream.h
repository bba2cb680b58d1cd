#pragma once
// Byte streams: size, position, read, write and seek over memory and files. Positions and sizes are 64-bit.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace korva {

enum class SeekOrigin { Begin, Current, End };

class TStream {
public:
    virtual ~TStream() = default;
    TStream() = default;
    TStream(const TStream&) = delete;
    TStream& operator=(const TStream&) = delete;

    // Reads up to n bytes; returns how many were read (0 at the end).
    virtual size_t Read(void* buffer, size_t n) = 0;
    // Writes n bytes; returns how many were written.
    virtual size_t Write(const void* buffer, size_t n) = 0;
    virtual int64_t Seek(int64_t offset, SeekOrigin origin) = 0;
    virtual int64_t Size() const = 0;
    virtual void SetSize(int64_t size) = 0;

    int64_t Position() { return Seek(0, SeekOrigin::Current); }
    void SetPosition(int64_t pos) { Seek(pos, SeekOrigin::Begin); }
    // Bytes from the position to the end (never negative).
    int64_t Remaining();

    // Exactly n bytes or EStreamError("Stream read error").
    void ReadBuffer(void* buffer, size_t n);
    // Exactly n bytes or EStreamError("Stream write error").
    void WriteBuffer(const void* buffer, size_t n);
    // Copies count bytes from source's position; count 0 copies the whole source from its start.
    int64_t CopyFrom(TStream& source, int64_t count);

    template <class T>
    T ReadValue() {
        T v{};
        ReadBuffer(&v, sizeof v);
        return v;
    }
    template <class T>
    void WriteValue(const T& v) {
        WriteBuffer(&v, sizeof v);
    }
};

// A growable block of memory. A write past the end zero-fills the gap.
class TMemoryStream : public TStream {
public:
    TMemoryStream() = default;
    explicit TMemoryStream(std::vector<uint8_t> bytes) : data_(std::move(bytes)) {}

    size_t Read(void* buffer, size_t n) override;
    size_t Write(const void* buffer, size_t n) override;
    int64_t Seek(int64_t offset, SeekOrigin origin) override;
    int64_t Size() const override { return static_cast<int64_t>(data_.size()); }
    void SetSize(int64_t size) override;

    void Clear();
    uint8_t* Memory() { return data_.data(); }
    const uint8_t* Memory() const { return data_.data(); }
    std::vector<uint8_t>& Bytes() { return data_; }
    const std::vector<uint8_t>& Bytes() const { return data_; }

    void LoadFromStream(TStream& source);
    // Only a regular file is read (RequireRegularFile).
    void LoadFromFile(const std::filesystem::path& path);
    void SaveToStream(TStream& dest) const;
    void SaveToFile(const std::filesystem::path& path) const;

private:
    std::vector<uint8_t> data_;
    int64_t pos_ = 0;
};

// A read-only view of bytes owned elsewhere.
class TViewStream : public TStream {
public:
    TViewStream(const void* data, size_t size) : data_(static_cast<const uint8_t*>(data)), size_(size) {}
    size_t Read(void* buffer, size_t n) override;
    size_t Write(const void* buffer, size_t n) override;
    int64_t Seek(int64_t offset, SeekOrigin origin) override;
    int64_t Size() const override { return static_cast<int64_t>(size_); }
    void SetSize(int64_t size) override;

private:
    const uint8_t* data_;
    size_t size_;
    int64_t pos_ = 0;
};

// Raises EFOpenError ("Cannot open file "<path>". Not a regular file") when
// path names something that exists but is not a regular file (after links):
// reading a FIFO or a device to its end would block or never end.
void RequireRegularFile(const std::filesystem::path& path);

// A file, read through a buffer, opened in one of the modes of Mode.
// The buffer is filled with little after an open or a jump (a reader of a
// header does not pull in the large value behind it) and with more while the
// reading goes on where the last read ended; a read at least as large as the
// next fill goes straight into the caller's memory.
class TFileStream : public TStream {
public:
    enum Mode { OpenRead, OpenWrite, OpenReadWrite, Create };
    // Bytes read by the first fill after an open or a jump.
    static constexpr size_t DefaultFirstFill = 16 * 1024;
    // Raises EFOpenError("Cannot open file \"<path>\". <system text>") on failure.
    TFileStream(const std::filesystem::path& path, Mode mode);
    ~TFileStream() override;

    size_t Read(void* buffer, size_t n) override;
    size_t Write(const void* buffer, size_t n) override;
    int64_t Seek(int64_t offset, SeekOrigin origin) override;
    int64_t Size() const override;
    void SetSize(int64_t size) override;

    void Flush();
    // A reader that wants only a small head of the file (a header) asks for less.
    void SetFirstFill(size_t n) { firstFill_ = n > 0 ? n : DefaultFirstFill; }
    // Up to n bytes at offset, straight from the file: neither the position
    // nor the buffer is touched, so readers on several threads may share the
    // file (pending writes are not seen).
    size_t ReadAt(int64_t offset, void* buffer, size_t n) const;
    int Handle() const { return fd_; }
    const std::filesystem::path& Path() const { return path_; }

protected:
    // Fills the read buffer with up to n bytes from offset (the position
    // stays); returns how many the file gave.
    size_t FillAt(int64_t offset, size_t n);
    // A read that comes short at or past stopAt_ has found the end of the
    // file: reads from endFound_ on give nothing without asking the system
    // again (a file whose size is taken once, at the open).
    int64_t stopAt_ = INT64_MAX;
    int64_t endFound_ = INT64_MAX;

private:
    void DropReadBuffer();

    std::filesystem::path path_;
    int fd_ = -1;
    int64_t pos_ = 0;  // logical position
    // Read buffer: bytes [bufStart_, bufStart_ + bufLen_) of the file.
    uint8_t* buf_ = nullptr;  // owned, bufCap_ bytes (see the buffer cache in stream.cpp)
    size_t bufCap_ = 0;
    int64_t bufStart_ = 0;
    size_t bufLen_ = 0;
    size_t fill_ = 0;        // bytes asked for by the last fill
    size_t firstFill_ = DefaultFirstFill;
    int64_t readEnd_ = -1;  // where the last read from the file ended
    // Write buffer: pending bytes starting at wStart_.
    std::vector<uint8_t> wbuf_;
    int64_t wStart_ = 0;
};

// One version of a file: its device and inode, size and modification time.
// A file replaced (renamed over, or rewritten in place) has another.
struct TFileIdentity {
    uint64_t device = 0, inode = 0;
    int64_t size = -1, mtimeNs = 0;
    bool operator==(const TFileIdentity&) const = default;
};
// The identity of the file f holds open (fstat of its descriptor).
TFileIdentity FileIdentityOf(const TFileStream& f);

// A file opened for reading whose size is taken once at the open: readers of
// many small values learn it without a system call each, and a read that
// reaches that size and comes short ends the file (no empty read follows).
class TReadFileStream final : public TFileStream {
public:
    explicit TReadFileStream(const std::filesystem::path& path)
        : TFileStream(path, OpenRead), size_(TFileStream::Size()) {
        stopAt_ = size_;
    }
    // Opened with its first `head` bytes read at once, where reads take them
    // from: a file shorter than that learns its size from that read, with no
    // system call of its own (a reader of whole small files pays the open,
    // one read and the close).
    TReadFileStream(const std::filesystem::path& path, size_t head);
    int64_t Size() const override { return size_; }

private:
    int64_t size_;
};

// A read-only cursor of its own over a file that others read too: every read
// is positional (ReadAt), so no reader moves another's position. The file
// stays open while any view holds it.
class TFileReadView final : public TStream {
public:
    explicit TFileReadView(std::shared_ptr<const TFileStream> file)
        : file_(std::move(file)), size_(file_->Size()) {}
    size_t Read(void* buffer, size_t n) override;
    size_t Write(const void* buffer, size_t n) override;
    int64_t Seek(int64_t offset, SeekOrigin origin) override;
    int64_t Size() const override { return size_; }
    void SetSize(int64_t size) override;
    const std::shared_ptr<const TFileStream>& File() const { return file_; }

private:
    std::shared_ptr<const TFileStream> file_;
    int64_t size_;
    int64_t pos_ = 0;
};

} // namespace korva
