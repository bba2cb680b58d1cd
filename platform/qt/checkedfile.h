#pragma once
// A file for Qt writers (a PDF writer, an image writer) written straight
// through to the system, which keeps its first failure: a short or failed
// write (a full disk, a file size limit) is never forgotten, as a buffered
// QFile forgets it once a later flush succeeds.
#include <QIODevice>

#include <filesystem>
#include <string>

namespace korva {

class TCheckedFile : public QIODevice {
public:
    // Creates or empties path and opens it for writing; Ok() tells whether it could.
    explicit TCheckedFile(const std::filesystem::path& path);
    ~TCheckedFile() override;
    TCheckedFile(const TCheckedFile&) = delete;
    TCheckedFile& operator=(const TCheckedFile&) = delete;
    // Closes the file; false when opening, any write or the close failed.
    bool Close();
    bool Ok() const { return why_.empty(); }
    // The system's words for the first failure; empty while none.
    const std::string& Why() const { return why_; }

protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char* data, qint64 n) override;

private:
    void Failed(int err);
    int fd_ = -1;
    std::string why_;
};

} // namespace korva
