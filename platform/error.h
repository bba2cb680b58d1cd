#pragma once
// The one exception type of the system. Messages are UTF-8 and byte-exact.
#include <stdexcept>
#include <string>

namespace korva {

class EKorva : public std::runtime_error {
public:
    explicit EKorva(const std::string& msg) : std::runtime_error(msg) {}
};

// The platform's text-to-number conversion failed ("'x' is not a valid integer value").
class EConvertError : public EKorva {
public:
    using EKorva::EKorva;
};

// A stream could not read or write what was asked.
class EStreamError : public EKorva {
public:
    using EKorva::EKorva;
};

// A file could not be opened or created.
class EFOpenError : public EStreamError {
public:
    using EStreamError::EStreamError;
};

// A file could not be opened for lack of descriptors (of the process or of
// the system): nothing is wrong with the file, and a later open may succeed.
class ETooManyOpenFiles : public EFOpenError {
public:
    using EFOpenError::EFOpenError;
};

} // namespace korva
