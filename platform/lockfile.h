#pragma once
// Exclusive byte-range locks on files with fcntl open-file-description locks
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

} // namespace korva
