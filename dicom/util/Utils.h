#pragma once
// Shared utility routines: code-page text, rectangles, day-first dates and
// times, a cursor-based token scanner, lock files, window lookup, directory
// deletion, hexadecimal and fixed-width text, and float text in the module's
// own number format ("," decimal, "." thousands).
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/datetime.h"
#include "platform/geometry.h"
#include "platform/lockfile.h"
#include "platform/windows.h"
// The string cipher belongs to this module; its code lives in its own file.
#include "dicom/util/UtilsCipher.h"

namespace korva {

// Code pages (0: the system code page, UTF-8 here). Text is UTF-8.
std::string UnicodeToCodePage(std::string_view s, uint16_t codePage);
std::string CodePageToUnicode(std::string_view s, uint16_t codePage);

// Geometry.
bool PointInRect(const TPoint& pt, const TRect& rect, bool inclusive);
void GrowRect(TRect& rect, int32_t n);
void ShrinkRect(TRect& rect, int32_t n);

// Day-first dates ("d/m/yyyy") and times ("h:n:s" or "h.n.s").
bool TryParseDate(std::string_view s, TDateTime& date);
TDateTime ParseDate(std::string_view s);  // raises "Formato data non corretto"
bool TryParseTime(std::string_view s, TDateTime& time);
TDateTime ParseTime(std::string_view s);  // raises "Formato time non corretto"

// Token scanner. Positions are 1-based character indices kept by the caller;
// characters are Unicode characters of the UTF-8 text.
void ReadToken(std::string_view s, int& pos, char32_t sep, std::string& token, int maxLen = 0);
bool TryChar(std::string_view s, int& pos, char32_t c);
void ExpectChar(std::string_view s, int& pos, char32_t c);  // raises "Carattere non trovato"
int32_t ScanInt(std::string_view s, int& pos, int maxDigits);  // raises "ScanInt error"
void ReadEscapedToken(std::string_view s, int& pos, char32_t sep, std::string& token, char32_t esc);
std::string UnescapeString(std::string_view s, char32_t esc);

// Exclusive lock on bytes 0..3 of a lock file, across threads and processes
// (TLockFile::Acquire, whose guard releases the lock when it dies). Raises
// "Fallito creazione handle file di lock: " or "Fallito lock file: " followed
// by the system's error text.
TLockFile LockFileAcquire(const std::filesystem::path& fileName);
// Releases before the guard dies.
void LockFileRelease(TLockFile& lock);

// The first registered window of the thread with that class name; 0 when none.
WindowHandle FindThreadWindowByClass(ThreadId threadId, std::string_view className);

// Recursive deletion; symbolic links are removed, never followed.
bool DeleteDirContents(const std::filesystem::path& dir);
bool DeleteDirTree(const std::filesystem::path& dir);

// The system's text for the calling thread's last error (strerror_r).
std::string GetLastErrorText();
// '\0': there are no drive letters on this platform.
char FirstFixedDrive();

// Hexadecimal and fixed width. Byte strings are std::string of raw bytes.
std::string BytesToHex(const void* buffer, size_t n);
std::string StrToHex(std::string_view s);
std::string HexToBytes(std::string_view s);  // raises "Atteso esadecimale con due cifre"
std::string TruncateStr(std::string_view s, int n);
std::string PadRight(std::string_view s, int n, char32_t fill);
std::string PadLeft(std::string_view s, int n, char32_t fill);

// Float text with the module format: "," decimal, "." thousands.
std::string FloatToStrDec(double x, int decimals);
double StrToFloatDec(std::string_view text);

} // namespace korva
