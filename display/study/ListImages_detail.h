#pragma once
// Internals shared by the image and the object records of a study: opening a
// linked file for reading, with the one message every failure to open gives.
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include "dicom/DicomMessages.h"
#include "platform/error.h"
#include "platform/stream.h"

namespace korva::study_detail {

inline constexpr const auto& kImpossibileAprire = msg::CannotOpenDicomFile;

inline std::shared_ptr<TFileStream> OpenForReading(const std::filesystem::path& path) {
    if (path.empty()) throw EKorva(kImpossibileAprire);
    try {
        return std::make_shared<TReadFileStream>(path);
    } catch (const std::exception&) {
        throw EKorva(kImpossibileAprire);
    }
}

inline bool FileExists(const std::string& path) {
    std::error_code ec;
    return !path.empty() && std::filesystem::is_regular_file(path, ec);
}

} // namespace korva::study_detail
