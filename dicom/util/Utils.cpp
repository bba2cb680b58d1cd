/*
 * Helpers that sit between callers and the platform layer, most of them thin wrappers around
 * platform calls. The token scanner measures a 1-based cursor, kept by the caller, in Unicode
 * characters rather than bytes, and the date and time parsers are built on it. Directory deletion
 * works through open descriptors so that no symbolic link is followed. The hexadecimal and padding
 * routines also count characters, so multibyte UTF-8 text is never cut inside a sequence.
 */
#include "dicom/util/Utils.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

#include "dicom/util/DicomUtilMessages.h"
#include "platform/codepage.h"
#include "platform/convert.h"
#include "platform/error.h"
#include "platform/system.h"

namespace korva {

namespace fs = std::filesystem;

// ---- Code pages -------------------------------------------------------------

std::string UnicodeToCodePage(std::string_view s, uint16_t codePage) { return codepage::Encode(s, codePage); }

std::string CodePageToUnicode(std::string_view s, uint16_t codePage) { return codepage::Decode(s, codePage); }

// ---- Geometry -----------------------------------------------------------------

bool PointInRect(const TPoint& pt, const TRect& rect, bool inclusive) {
    // Left and Top are always inclusive bounds; only the Right/Bottom edge depends on the flag.
    if (pt.X < rect.Left || pt.Y < rect.Top) return false;
    // With inclusive false, the point (10,10) lies outside a rect whose Right and Bottom are 10;
    // with inclusive true it lies inside.
    return inclusive ? pt.X <= rect.Right && pt.Y <= rect.Bottom : pt.X < rect.Right && pt.Y < rect.Bottom;
}

// A negative n moves every edge inward, which is how ShrinkRect is built.
void GrowRect(TRect& rect, int32_t n) {
    rect.Left -= n;
    rect.Top -= n;
    rect.Right += n;
    rect.Bottom += n;
}

void ShrinkRect(TRect& rect, int32_t n) { GrowRect(rect, -n); }

// ---- Token scanner ------------------------------------------------------------

void ReadToken(std::string_view s, int& pos, char32_t sep, std::string& token, int maxLen) {
    // The whole text is decoded so that the cursor and maxLen count characters; each call pays for
    // a full decode.
    const std::u32string u = codepage::ToUtf32(s);
    const size_t len = u.size();
    // pos is 1-based; any pos below 1 is treated as the first character, and a pos beyond the end
    // yields an empty token.
    size_t start = pos > 0 ? static_cast<size_t>(pos - 1) : 0;
    if (start > len) start = len;
    size_t i = start;
    while (i < len && u[i] != sep && (maxLen <= 0 || i - start < static_cast<size_t>(maxLen))) ++i;
    token = codepage::FromUtf32(std::u32string_view(u).substr(start, i - start));
    // After a separator, pos skips it: "12/05/2024" from pos 1 gives token "12" and pos 4. When
    // maxLen or the end of text stops the scan, pos is the 1-based index of the character that
    // stopped it.
    pos = static_cast<int>(i < len && u[i] == sep ? i + 2 : i + 1);
}

// Consumes exactly one character when it matches. pos is left untouched on failure, so the caller
// can try another character at the same place.
bool TryChar(std::string_view s, int& pos, char32_t c) {
    if (pos < 1) return false;
    // The character index is turned into a byte offset, and at most 4 bytes are decoded, which is
    // the longest UTF-8 sequence, to read one character.
    const size_t off = codepage::Utf8Offset(s, static_cast<size_t>(pos - 1));
    if (off >= s.size()) return false;
    const std::u32string u = codepage::ToUtf32(s.substr(off, 4));
    if (u.empty() || u[0] != c) return false;
    ++pos;
    return true;
}

void ExpectChar(std::string_view s, int& pos, char32_t c) {
    if (!TryChar(s, pos, c)) throw EKorva(msg::CharNotFound);
}

// Only ASCII digits are taken, with no sign. Because each digit is one byte, the byte count n is
// also the number of characters the cursor advances.
int32_t ScanInt(std::string_view s, int& pos, int maxDigits) {
    size_t off = pos >= 1 ? codepage::Utf8Offset(s, static_cast<size_t>(pos - 1)) : s.size();
    size_t end = off;
    while (end < s.size() && s[end] >= '0' && s[end] <= '9') ++end;
    const size_t n = end - off;
    // The digit limit is checked before conversion, so "12345" with maxDigits 4 raises instead of
    // returning a truncated value.
    if (maxDigits > 0 && n > static_cast<size_t>(maxDigits)) throw EKorva(msg::ScanIntError);
    const int32_t v = StrToInt(s.substr(off, n));
    pos += static_cast<int>(n);
    return v;
}

// esc followed by two hex digits becomes the character with that code: with esc '%', "a%41b" gives
// "aAb", and "%E9" gives U+00E9, stored as two UTF-8 bytes.
std::string UnescapeString(std::string_view s, char32_t esc) {
    const std::u32string u = codepage::ToUtf32(s);
    std::u32string out;
    out.reserve(u.size());
    auto hex = [](char32_t c) -> int {
        if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
        if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
        if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
        return -1;
    };
    for (size_t i = 0; i < u.size(); ++i) {
        // Fewer than two characters after esc, or a non-hex digit, leaves esc in the output as a
        // literal.
        if (u[i] == esc && i + 2 < u.size() && hex(u[i + 1]) >= 0 && hex(u[i + 2]) >= 0) {
            out.push_back(static_cast<char32_t>(hex(u[i + 1]) * 16 + hex(u[i + 2])));
            i += 2;
        } else {
            out.push_back(u[i]);
        }
    }
    return codepage::FromUtf32(out);
}

// The token is cut at the separator first and unescaped afterwards, so an escaped separator such
// as "%2F" for '/' stays inside the token.
void ReadEscapedToken(std::string_view s, int& pos, char32_t sep, std::string& token, char32_t esc) {
    const std::u32string u = codepage::ToUtf32(s);
    // A cursor past the last character gives an empty token and leaves pos unchanged.
    if (pos < 1 || static_cast<size_t>(pos) > u.size()) {
        token.clear();
        return;
    }
    const size_t start = static_cast<size_t>(pos - 1);
    size_t j = start;
    while (j < u.size() && u[j] != sep) ++j;
    token = UnescapeString(codepage::FromUtf32(std::u32string_view(u).substr(start, j - start)), esc);
    // pos lands one character past the separator, or two past the end of text when there is no
    // separator.
    pos = static_cast<int>(j + 2);
}

// ---- Dates and times ----------------------------------------------------------

bool TryParseDate(std::string_view s, TDateTime& date) {
    // Day first: each part is read up to '/', at most 2 characters for day and month and 4 for
    // year. "1/5/2024" gives day 1, month 5 and year 2024.
    int pos = 1;
    std::string tok;
    ReadToken(s, pos, U'/', tok, 2);
    // A day or month that does not parse becomes 0, which is passed to TryEncodeDate as it is.
    const int day = StrToIntDef(tok, 0);
    ReadToken(s, pos, U'/', tok, 2);
    const int month = StrToIntDef(tok, 0);
    ReadToken(s, pos, U'/', tok, 4);
    int year = 0;
    // "d/m" with no year takes the current year, while a year that is present but not numeric
    // fails.
    if (tok.empty()) {
        year = CurrentYear();
    } else {
        int32_t y = 0;
        if (!TryStrToInt(tok, y)) return false;
        year = y;
    }
    return TryEncodeDate(year, month, day, date);
}

TDateTime ParseDate(std::string_view s) {
    TDateTime d = 0;
    if (!TryParseDate(s, d)) throw EKorva(msg::DateFormatWrong);
    return d;
}

bool TryParseTime(std::string_view s, TDateTime& time) {
    // '.' is accepted as a time separator by rewriting it to ':' before scanning, so "10.30.15"
    // reads like "10:30:15".
    std::string t(s);
    for (char& c : t)
        if (c == '.') c = ':';
    int pos = 1;
    std::string tok;
    ReadToken(t, pos, U':', tok, 2);
    // A missing or unreadable hour becomes -1 instead of 0, while minutes and seconds default to
    // 0, so "10" alone means 10:00:00.
    const int h = StrToIntDef(tok, -1);
    ReadToken(t, pos, U':', tok, 2);
    const int n = StrToIntDef(tok, 0);
    // Seconds stop at a blank, so anything after the time such as "10:30:15 AM" is ignored.
    ReadToken(t, pos, U' ', tok, 2);
    const int sec = StrToIntDef(tok, 0);
    return TryEncodeTime(h, n, sec, 0, time);
}

TDateTime ParseTime(std::string_view s) {
    TDateTime t = 0;
    if (!TryParseTime(s, t)) throw EKorva(msg::TimeFormatWrong);
    return t;
}

// ---- Files and processes ------------------------------------------------------

TLockFile LockFileAcquire(const fs::path& fileName) { return TLockFile::Acquire(fileName); }

void LockFileRelease(TLockFile& lock) { lock.Release(); }

WindowHandle FindThreadWindowByClass(ThreadId threadId, std::string_view className) {
    return FindRegisteredWindow(threadId, className);
}

namespace {
// Trailing '/' characters are stripped, but a lone "/" is kept, so the root still names a
// directory.
fs::path WithoutTrailingDelimiter(const fs::path& dir) {
    std::string s = dir.string();
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return fs::path(s);
}

// Deletes what the open directory holds, working relative to its descriptor so
// that no path is resolved twice and no symbolic link is ever entered: links
// are entries to unlink, and sub-directories are opened with O_NOFOLLOW.
bool DeleteContentsAt(int dirfd) {
    // fdopendir takes over the descriptor it is given, and closedir closes it. A duplicate keeps
    // dirfd open for the unlinkat and openat calls that follow.
    const int dupfd = ::dup(dirfd);
    if (dupfd < 0) return false;
    DIR* d = ::fdopendir(dupfd);
    if (!d) {
        ::close(dupfd);
        return false;
    }
    // All names are collected before anything is removed, so deleting entries never disturbs the
    // readdir scan.
    std::vector<std::string> dirs, others;
    while (dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        unsigned char type = e->d_type;
        // When the file system gives no type, fstatat without following links decides. A link to a
        // directory therefore counts as a non-directory and is unlinked. If fstatat fails, the
        // entry also falls to the unlink list.
        if (type == DT_UNKNOWN) {
            struct stat st {};
            if (::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
                type = S_ISDIR(st.st_mode) ? DT_DIR : DT_REG;
        }
        (type == DT_DIR ? dirs : others).push_back(name);
    }
    ::closedir(d);
    // Sub-directories are emptied depth-first through their own descriptors and then removed. The
    // first failure stops everything and returns false, so a partly deleted tree can remain.
    for (const auto& name : dirs) {
        const int sub = ::openat(dirfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (sub < 0) return false;
        const bool ok = DeleteContentsAt(sub);
        ::close(sub);
        // The sub-directory is closed before unlinkat, whatever the result of emptying it.
        if (!ok || ::unlinkat(dirfd, name.c_str(), AT_REMOVEDIR) != 0) return false;
    }
    for (const auto& name : others)
        if (::unlinkat(dirfd, name.c_str(), 0) != 0) return false;
    return true;
}
} // namespace

bool DeleteDirContents(const fs::path& dirIn) {
    const fs::path dir = WithoutTrailingDelimiter(dirIn);
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return true;  // nothing could be enumerated, so nothing failed
    const bool ok = DeleteContentsAt(fd);
    ::close(fd);
    return ok;
}

// Returns true when the path does not exist.
bool DeleteDirTree(const fs::path& dirIn) {
    const fs::path dir = WithoutTrailingDelimiter(dirIn);
    struct stat st {};
    // lstat, not stat, is used so that a symbolic link is seen as a link.
    if (::lstat(dir.c_str(), &st) != 0) return true;
    if (S_ISLNK(st.st_mode)) return ::unlink(dir.c_str()) == 0;  // the link goes, its target stays
    // A path that is neither a link nor a directory is left in place and reported as success.
    if (!S_ISDIR(st.st_mode)) return true;
    return DeleteDirContents(dir) && ::rmdir(dir.c_str()) == 0;
}

std::string GetLastErrorText() { return LastErrorText(); }

char FirstFixedDrive() { return FixedDriveLetter(); }

// ---- Hexadecimal and fixed width ---------------------------------------------

std::string BytesToHex(const void* buffer, size_t n) {
    // Output is upper-case pairs separated by single spaces, with no trailing space: the bytes
    // 0xAB, 0x01 give "AB 01", which is 3n-1 characters.
    static const char digits[] = "0123456789ABCDEF";
    if (n == 0) return {};
    const auto* p = static_cast<const unsigned char*>(buffer);
    std::string out(3 * n - 1, ' ');
    for (size_t i = 0; i < n; ++i) {
        out[3 * i] = digits[p[i] >> 4];
        out[3 * i + 1] = digits[p[i] & 15];
    }
    return out;
}

std::string StrToHex(std::string_view s) { return BytesToHex(s.data(), s.size()); }

// Reverses BytesToHex. Any byte up to 32 (space, tab, newline and other control characters) is
// skipped between pairs, and adjacent pairs need no separator, so "AB 01" and "AB01" both give two
// bytes.
std::string HexToBytes(std::string_view s) {
    std::string out;
    size_t i = 0;
    while (i < s.size()) {
        if (static_cast<unsigned char>(s[i]) <= 32) {
            ++i;
            continue;
        }
        // A single digit left at the end, as in "AB 0", raises instead of being ignored.
        if (i + 1 >= s.size()) throw EKorva(msg::TwoDigitHexExpected);
        // Each pair is passed to StrToInt with a '$' prefix, which marks it as hexadecimal.
        const std::string pair = "$" + std::string(s.substr(i, 2));
        out.push_back(static_cast<char>(StrToInt(pair)));
        i += 2;
    }
    return out;
}

// n counts characters, not bytes, so a multibyte character is never split.
std::string TruncateStr(std::string_view s, int n) {
    if (n <= 0) return {};
    return std::string(s.substr(0, codepage::Utf8Offset(s, static_cast<size_t>(n))));
}

std::string PadRight(std::string_view s, int n, char32_t fill) {
    if (n <= 0) return {};
    // Text that is too long is cut to n characters on the right; shorter text is filled with fill
    // on the right until it has n characters.
    std::string out = TruncateStr(s, n);
    for (size_t len = codepage::Utf8Length(out); len < static_cast<size_t>(n); ++len) codepage::AppendUtf8(out, fill);
    return out;
}

// Pads on the left, as for numbers: PadLeft("7", 3, '0') gives "007".
std::string PadLeft(std::string_view s, int n, char32_t fill) {
    if (n <= 0) return {};
    const size_t len = codepage::Utf8Length(s);
    // Text that is too long keeps its last n characters, so PadLeft("12345", 3, '0') gives "345".
    if (len >= static_cast<size_t>(n)) return std::string(s.substr(codepage::Utf8Offset(s, len - static_cast<size_t>(n))));
    std::string out;
    for (size_t k = len; k < static_cast<size_t>(n); ++k) codepage::AppendUtf8(out, fill);
    out += s;
    return out;
}

// ---- Numbers with the module format ------------------------------------------

std::string FloatToStrDec(double x, int decimals) { return FloatToStrFixed(x, decimals, ','); }

// ',' is the decimal separator and '.' the thousands separator, matching FloatToStrDec.
double StrToFloatDec(std::string_view text) { return StrToFloat(text, ',', '.'); }

} // namespace korva
