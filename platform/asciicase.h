#pragma once
// Letter case of ASCII letters only, for the names, keys and keywords that the
// system compares without regard to case; every other byte stays as it is.
#include <algorithm>
#include <string>
#include <string_view>

namespace korva {

inline char UpperAsciiChar(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
inline char LowerAsciiChar(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

inline std::string UpperAscii(std::string_view s) {
    std::string r(s);
    for (char& c : r) c = UpperAsciiChar(c);
    return r;
}

inline bool SameTextAscii(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return LowerAsciiChar(x) == LowerAsciiChar(y); });
}

} // namespace korva
