// libFuzzer target: delimited-text field coding. The first two bytes pick the
// separator and the escape character; the rest is one field as a file holds
// it. Decoding gives text or EConvertError; any text encodes to a token with
// no raw separator, CR or LF that decodes back to the very same bytes.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "archive/db/IBDati.h"
#include "platform/error.h"

using namespace korva;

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
    return 0;
}
