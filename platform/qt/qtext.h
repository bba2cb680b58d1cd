#pragma once
// The one crossing between the system's UTF-8 text and Qt's strings.
#include <QString>

#include <string>
#include <string_view>

namespace korva {

QString ToQString(std::string_view utf8);
std::string FromQString(const QString& s);

} // namespace korva
