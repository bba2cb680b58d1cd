/*
 * Converts between UTF-8 byte strings and QString, passing lengths explicitly so embedded zero
 * bytes survive both ways.
 */
#include "platform/qt/qtext.h"

namespace korva {

QString ToQString(std::string_view utf8) {
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

std::string FromQString(const QString& s) {
    const QByteArray bytes = s.toUtf8();
    return std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
}

} // namespace korva
