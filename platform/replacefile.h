#pragma once
// Writes a file through a temporary sibling that replaces it only on success, so a
// failed write never destroys what the name held before (which may be the input
// the writer is still reading from). The rename is atomic; the data is not forced
// to disk first (no fsync), which keeps a call as fast as a plain write.
#include <filesystem>
#include <string>

namespace korva {

class TReplaceFile {
public:
    // Reserves a fresh temporary name in the folder of target (a symbolic link is
    // followed, so the link stays and its target is replaced). Throws EFOpenError
    // when the folder is not writable.
    explicit TReplaceFile(const std::filesystem::path& target);
    ~TReplaceFile();
    TReplaceFile(const TReplaceFile&) = delete;
    TReplaceFile& operator=(const TReplaceFile&) = delete;

    // Where the caller writes.
    const std::filesystem::path& TempPath() const { return FTemp; }
    const std::filesystem::path& Target() const { return FTarget; }

    // Moves the written temporary file over the target. Throws EFOpenError on failure
    // (the temporary file is then removed and the target is untouched).
    void Commit();

private:
    std::filesystem::path FTarget;
    std::filesystem::path FTemp;
    bool FDone = false;
};

} // namespace korva
