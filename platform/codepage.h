#pragma once
// Conversion between UTF-8 text and 8-bit text in a numbered code page (1252,
// 28591, 65001 ...), the identity under which code pages travel through the
// system's records and files.
// Code page 0 is the system code page, which on this platform is UTF-8.
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace korva::codepage {

constexpr uint16_t System = 0;
constexpr uint16_t Utf8 = 65001;
constexpr uint16_t Ascii = 20127;
constexpr uint16_t Latin1 = 28591;

// iconv name for a code page number; nullptr when it has none.
const char* IconvName(uint16_t codePage);

// True when bytes of this code page decode one byte at a time.
bool IsSingleByte(uint16_t codePage);

// Bytes of the code page to UTF-8. Bytes with no meaning in the code page become
// U+FFFD. US-ASCII (20127) reads bytes of 0x80 and above as ISO 8859-1, so that
// text written without a declared repertoire is never dropped.
std::string Decode(std::string_view bytes, uint16_t codePage);

// UTF-8 to bytes of the code page. Characters the code page cannot hold become
// '?' (what readers of these files expect for a lost character); US-ASCII writes
// ISO 8859-1 bytes so that what Decode read writes back unchanged.
std::string Encode(std::string_view utf8, uint16_t codePage);

// ISO 2022 text in its 8-bit form: the G0 set in bytes 0x21..0x7E, the G1 set
// in 0xA0..0xFF, switched by escape sequences. A set is named by what follows
// ESC to designate it: "(B" ASCII, "(J" JIS X 0201 Roman, ")I" JIS X 0201
// katakana, "$B" JIS X 0208, "$(D" JIS X 0212, "$)C" KS X 1001, "$)A"
// GB 2312, "-A", "-B", "-C", "-D", "-L", "-G", "-F", "-H", "-M" the ISO 8859
// sets 1, 2, 3, 4, 5, 6, 7, 8, 9 and "-T" TIS 620. An empty G1 is none.
struct Iso2022Sets {
    std::string_view g0 = "(B";
    std::string_view g1;
};

// ISO 2022 text to UTF-8. The designations start as `initial` and return to
// it at every control character and at every byte of `resetAt` (such a byte
// is a delimiter only while G0 is a one-byte set: a two-byte set uses the
// same byte values for its characters). Bytes of 0x80 and above with no G1
// read as ISO 8859-1; bytes that no designated set defines, and escape
// sequences of unknown sets, become U+FFFD.
std::string DecodeIso2022(std::string_view bytes, const Iso2022Sets& initial, std::string_view resetAt);

// UTF-8 to ISO 2022 text: a character outside the sets in force takes the
// first of `extra` that holds it, designated by its escape sequence; the
// initial designations are restored before every control character and
// every character of `resetAt`, and at the end. Characters that no set holds
// become '?'.
std::string EncodeIso2022(std::string_view utf8, const Iso2022Sets& initial, std::string_view resetAt,
                          const std::vector<std::string_view>& extra);

// Whether every byte is ASCII (text that reads the same in UTF-8 and in every
// single-byte code page). Whole words at a time, the last one overlapping the
// one before: most texts tested are short header values.
inline bool IsAscii(std::string_view s) {
    const char* const p = s.data();
    const size_t n = s.size();
    if (n >= 8) {
        uint64_t acc = 0, w = 0;
        for (size_t i = 0; i + 8 <= n; i += 8) {
            std::memcpy(&w, p + i, 8);
            acc |= w;
        }
        std::memcpy(&w, p + n - 8, 8);
        return ((acc | w) & 0x8080808080808080ull) == 0;
    }
    if (n >= 4) {
        uint32_t a = 0, b = 0;
        std::memcpy(&a, p, 4);
        std::memcpy(&b, p + n - 4, 4);
        return ((a | b) & 0x80808080u) == 0;
    }
    unsigned acc = 0;
    for (size_t i = 0; i < n; ++i) acc |= static_cast<unsigned char>(p[i]);
    return acc < 0x80;
}

// Replaces invalid UTF-8 sequences with U+FFFD.
std::string SanitizeUtf8(std::string_view bytes);
// Whether the bytes are valid UTF-8 throughout (what SanitizeUtf8 leaves as it is).
bool IsValidUtf8(std::string_view bytes);
// The bytes for a message: valid UTF-8 as it is, NUL and every byte that is
// not valid UTF-8 as "\xHH" (upper-case digits), so that a name that is not
// text can be told from the one SanitizeUtf8 would make of it.
std::string ShowBytes(std::string_view bytes);

// Number of Unicode characters in UTF-8 text (invalid bytes count one each).
size_t Utf8Length(std::string_view utf8);

// Byte offset of the character with index n (0-based); utf8.size() when past the end.
size_t Utf8Offset(std::string_view utf8, size_t n);

// Decodes the UTF-8 sequence at utf8[i] (i < utf8.size()) and advances i past
// it. A byte that starts no valid sequence gives U+FFFD and advances i by one
// only, so a real U+FFFD (three bytes) can be told from it.
char32_t NextCodePoint(std::string_view utf8, size_t& i);

// Appends the UTF-8 form of a code point (U+FFFD for invalid ones).
void AppendUtf8(std::string& out, char32_t cp);

// Decodes UTF-8 into code points (invalid bytes become U+FFFD).
std::u32string ToUtf32(std::string_view utf8);
std::string FromUtf32(std::u32string_view text);

} // namespace korva::codepage
