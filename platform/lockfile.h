#pragma once
// Exclusive locks on lock files with fcntl open-file-description locks
// (F_OFD_SETLKW): they belong to the open file, so two threads of one process
// exclude each other just as two processes do.
#include <cstdint>
#include <filesystem>

namespace korva {

// Opens (creating with mode 0644 when missing) a file for reading and writing.
// Returns the descriptor (O_CLOEXEC) or -1 with errno set.
int OfdOpen(const std::filesystem::path& path);
// Locks [start, start + len) exclusively, waiting until granted. Returns false
// with errno set on failure.
bool OfdLockExclusive(int fd, int64_t start, int64_t len);
bool OfdUnlock(int fd, int64_t start, int64_t len);

// An exclusive lock on bytes 0..3 of a lock file, held until the guard is
// released or destroyed (which unlocks and closes the file). Move-only.
class TLockFile {
public:
    TLockFile() noexcept = default;  // holds no lock
    TLockFile(TLockFile&& other) noexcept;
    TLockFile& operator=(TLockFile&& other) noexcept;
    TLockFile(const TLockFile&) = delete;
    TLockFile& operator=(const TLockFile&) = delete;
    ~TLockFile();

    // Creates the file holding 4 zero bytes when missing, opens it and waits
    // for the lock. Raises "Fallito creazione handle file di lock: " or
    // "Fallito lock file: " followed by the system's error text; on failure
    // nothing stays open.
    static TLockFile Acquire(const std::filesystem::path& fileName);

    bool Held() const noexcept { return handle_ >= 0; }
    int Handle() const noexcept { return handle_; }
    // Unlocks and closes now; a guard that holds nothing is left alone.
    void Release() noexcept;

private:
    explicit TLockFile(int handle) noexcept : handle_(handle) {}
    int handle_ = -1;
};

} // namespace korva
