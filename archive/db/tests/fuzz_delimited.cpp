// libFuzzer target: delimited-text field coding and row splitting. The first
// two bytes pick the separator and the escape character; the rest is one field
// as a file holds it. Decoding gives text or EConvertError; any text encodes
// to a token with no raw separator, CR or LF that decodes back to the very
// same bytes. The same rest is then a whole file, read line by line through a
// small buffer (so that line ends fall across its refills) and split into
// tokens as the import does: the lines must be the file's, and the tokens of
// a line must join back into it.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "archive/db/DelimitedText_detail.h"
#include "archive/db/IBDati.h"
#include "platform/error.h"
#include "testsupport/fuzz_support.h"

using namespace korva;

namespace {

// The lines of a file: each ends at a CR, and an LF right after the CR
// belongs to that end; bytes after the last end are one more line.
std::vector<std::string_view> Lines(std::string_view file) {
    std::vector<std::string_view> lines;
    for (size_t at = 0; at < file.size();) {
        const size_t cr = file.find('\r', at);
        lines.push_back(file.substr(at, cr == std::string_view::npos ? std::string_view::npos : cr - at));
        if (cr == std::string_view::npos) break;
        at = cr + 1;
        if (at < file.size() && file[at] == '\n') ++at;
    }
    return lines;
}

void SplitRows(std::string_view file, char sep, char esc) {
    const std::filesystem::path path = fuzz::ProcessTempDir() / "rows.txt";
    fuzz::WriteFile(path, file);
    delimited_detail::LineReader reader(path.string(), file.size() % 17 + 1);
    const std::vector<std::string_view> want = Lines(file);
    std::string line;
    size_t row = 0;
    for (; reader.ReadLine(line); ++row) {
        if (row >= want.size() || line != want[row]) std::abort();
        // Tokens hold no separator and join back into the line; a separator
        // ending the line starts no token.
        std::string joined;
        size_t cursor = 0;
        std::string_view token;
        for (bool first = true; delimited_detail::NextToken(line, cursor, sep, token); first = false) {
            if (token.find(sep) != std::string_view::npos) std::abort();
            if (!first) joined += sep;
            joined += token;
            try {
                (void)DecodeDelimited(token, esc, "row");
            } catch (const EConvertError&) {
            }
            (void)delimited_detail::TrimControls(token);
        }
        if (joined != line && joined + sep != line) std::abort();
    }
    if (row != want.size()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const char sep = static_cast<char>(data[0]);
    const char esc = static_cast<char>(data[1]);
    // The two must differ, and neither may be a line end or a hexadecimal
    // digit (which an escape writes), for the format to mean anything.
    const auto unfit = [](char c) { return c == '\r' || c == '\n' || std::isxdigit(static_cast<unsigned char>(c)); };
    if (sep == esc || unfit(sep) || unfit(esc)) return 0;
    const std::string_view token(reinterpret_cast<const char*>(data) + 2, size - 2);

    try {
        const std::string text = DecodeDelimited(token, esc, "row 1, column 1");
        // What decodes encodes back to a token that decodes the same.
        if (DecodeDelimited(EncodeDelimited(text, sep, esc), esc, "again") != text) std::abort();
    } catch (const EConvertError&) {
    }

    // The raw bytes as a value: its token holds no separator, CR or LF and
    // decodes to those bytes.
    const std::string encoded = EncodeDelimited(token, sep, esc);
    if (encoded.find_first_of(std::string{sep, '\r', '\n'}) != std::string::npos) std::abort();
    if (DecodeDelimited(encoded, esc, "encoded") != token) std::abort();

    SplitRows(token, sep, esc);
    return 0;
}
