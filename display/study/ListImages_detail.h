#pragma once
// Internals shared by the image and the object records of a study: opening a
// linked file for reading, with the one message every failure to open gives.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <stop_token>
#include <string>
#include <system_error>

#include "dicom/DicomMessages.h"
#include "display/study/DisplayStudyMessages.h"
#include "platform/error.h"
#include "platform/stream.h"

namespace korva::study_detail {

inline constexpr const auto& kImpossibileAprire = msg::CannotOpenDicomFile;

// What an open of a linked file raises when the process has no descriptor left.
[[noreturn]] inline void ThrowNoDescriptorLeft() {
    throw ETooManyOpenFiles(std::string(kImpossibileAprire) + ": " + msg::TooManyOpenFiles);
}

// A lack of descriptors says so (ETooManyOpenFiles): the file is not to be
// called unreadable for it.
inline std::shared_ptr<TFileStream> OpenForReading(const std::filesystem::path& path) {
    if (path.empty()) throw EKorva(kImpossibileAprire);
    try {
        return std::make_shared<TReadFileStream>(path);
    } catch (const ETooManyOpenFiles&) {
        ThrowNoDescriptorLeft();
    } catch (const std::exception&) {
        throw EKorva(kImpossibileAprire);
    }
}

// A loader's read was ended by its stop: not a fault of the file.
class ELinkStopped : public EKorva {
public:
    ELinkStopped() : EKorva("lettura interrotta") {}
};

// A file read by a loader: every read checks the loader's stop first, a large
// one slice by slice, so that the read of a huge file ends at once when the
// loaders stop (ELinkStopped).
class TStoppableRead final : public TStream {
public:
    static constexpr size_t kSlice = size_t{1} << 20;
    TStoppableRead(TStream& s, std::stop_token stop) : s_(s), stop_(std::move(stop)) {}
    size_t Read(void* buffer, size_t n) override {
        auto* out = static_cast<uint8_t*>(buffer);
        size_t done = 0;
        while (done < n) {
            if (stop_.stop_requested()) {
                stopped_ = true;
                throw ELinkStopped();
            }
            const size_t k = std::min(n - done, kSlice);
            const size_t r = s_.Read(out + done, k);
            done += r;
            if (r < k) break;
        }
        return done;
    }
    size_t Write(const void*, size_t) override { throw EStreamError("Stream write error"); }
    int64_t Seek(int64_t offset, SeekOrigin origin) override { return s_.Seek(offset, origin); }
    int64_t Size() const override { return s_.Size(); }
    void SetSize(int64_t) override { throw EStreamError("Stream write error"); }
    // Whether a read was refused because the loaders stop (whatever the
    // reader made of the exception).
    bool Stopped() const { return stopped_; }

private:
    TStream& s_;
    std::stop_token stop_;
    bool stopped_ = false;
};

// The text of the exception being handled (inside a catch).
inline std::string CaughtText() {
    try {
        throw;
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return msg::UnknownError;
    }
}

inline bool FileExists(const std::string& path) {
    std::error_code ec;
    return !path.empty() && std::filesystem::is_regular_file(path, ec);
}

} // namespace korva::study_detail
