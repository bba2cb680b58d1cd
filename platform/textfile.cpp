/*
 * Turns file bytes into UTF-8 text and the text into lines. The encoding is chosen by a leading
 * byte-order mark; without one, the bytes are checked as UTF-8. A file is refused before opening
 * unless it is a regular file. The same module finds a file in a folder by name, ignoring ASCII
 * case.
 */
#include "platform/textfile.h"

#include "platform/asciicase.h"
#include "platform/codepage.h"
#include "platform/stream.h"

#include <system_error>

namespace korva {

// The three-byte UTF-8 mark is tested first. FF FE selects code page 1200 and FE FF code page
// 1201; the tests show these as little- and big-endian UTF-16.
std::string DecodeTextBytes(std::string_view bytes) {
    if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF")
        return codepage::SanitizeUtf8(bytes.substr(3));
    if (bytes.size() >= 2 && bytes.substr(0, 2) == "\xFF\xFE")
        return codepage::Decode(bytes.substr(2), 1200);
    if (bytes.size() >= 2 && bytes.substr(0, 2) == "\xFE\xFF")
        return codepage::Decode(bytes.substr(2), 1201);
    // With no mark, invalid sequences are replaced by U+FFFD.
    return codepage::SanitizeUtf8(bytes);
}

std::vector<std::string> SplitTextLines(std::string_view text) {
    std::vector<std::string> lines;
    size_t start = 0;
    const size_t n = text.size();
    for (size_t i = 0; i < n; ++i) {
        const char ch = text[i];
        // For example, with "a\n\nb": at index 1 "a" is pushed and start becomes 2; at index 2 ""
        // is pushed and start becomes 3; after the loop "b" is pushed.
        if (ch != '\r' && ch != '\n') continue;
        lines.emplace_back(text.substr(start, i - start));
        // CR LF is one break, but CR CR is two, which leaves an empty line between them.
        if (ch == '\r' && i + 1 < n && text[i + 1] == '\n') ++i;
        start = i + 1;
    }
    // Text after the last break becomes a line; a final break adds nothing.
    if (start < n) lines.emplace_back(text.substr(start));
    return lines;
}

std::string ReadTextFile(const std::filesystem::path& path) {
    // The check comes before opening, because opening a FIFO that has no writer would block.
    RequireRegularFile(path);
    TFileStream f(path, TFileStream::OpenRead);
    const int64_t size = f.Size();
    std::string bytes;
    // A negative size is treated as empty.
    bytes.resize(static_cast<size_t>(size > 0 ? size : 0));
    // A file that shrinks while it is read gives what is there.
    bytes.resize(f.Read(bytes.data(), bytes.size()));
    return DecodeTextBytes(bytes);
}

std::vector<std::string> ReadTextFileLines(const std::filesystem::path& path) {
    return SplitTextLines(ReadTextFile(path));
}

std::filesystem::path FindFileNoCase(const std::filesystem::path& dir, std::string_view name) {
    namespace fs = std::filesystem;
    // Names that could step outside dir are refused.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos) return {};
    std::error_code ec;
    // The error_code overloads report failure without throwing.
    fs::path exact = dir / fs::path(std::string(name));
    if (fs::exists(exact, ec)) return exact;
    // An iterator error ends the loop and returns an empty path. When several entries match, the
    // first in directory order wins.
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        if (SameTextAscii(it->path().filename().native(), name)) return it->path();
    }
    return {};
}

} // namespace korva
