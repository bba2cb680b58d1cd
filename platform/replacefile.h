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
    // Reserves a fresh temporary name in the folder of target. Symbolic links are
    // followed, also one whose file does not exist yet: the link stays and the file
    // it names is replaced or created. Throws EFOpenError when the folder is not
    // writable, the file is write-protected, or target names something that exists
    // but is not a regular file (a folder, FIFO, device, socket), which is left alone.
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
