#pragma once
// The one crossing between the system's UTF-8 text and Qt's strings.
#include <QString>

#include <string>
#include <string_view>

namespace korva {

inline QString ToQString(std::string_view utf8) {
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

inline std::string FromQString(const QString& s) {
    const QByteArray bytes = s.toUtf8();
    return std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
}

} // namespace korva
