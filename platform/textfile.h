#pragma once
// Text files read as lists of lines: the encoding is
// taken from a byte-order mark (UTF-8, UTF-16 LE, UTF-16 BE), else the bytes are
// the system code page (UTF-8 here); lines end at CR, LF or CR LF alike.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace korva {

// Bytes of a text file (BOM included) to UTF-8 text. Invalid sequences become U+FFFD.
std::string DecodeTextBytes(std::string_view bytes);

// Splits text into lines at CR, LF and CR LF. A line break at the very end does
// not start another line, so "a\r\n" is one line and "" is none.
std::vector<std::string> SplitTextLines(std::string_view text);

// The whole file as UTF-8 text; raises EFOpenError when it cannot be opened or
// is not a regular file (RequireRegularFile).
std::string ReadTextFile(const std::filesystem::path& path);

// The file's lines; raises EFOpenError when it cannot be opened.
std::vector<std::string> ReadTextFileLines(const std::filesystem::path& path);

// dir / name when that exists; else the entry of dir whose name equals name
// without regard to ASCII case (media written elsewhere differ in case); else
// an empty path. name must be a plain file name.
std::filesystem::path FindFileNoCase(const std::filesystem::path& dir, std::string_view name);

} // namespace korva
