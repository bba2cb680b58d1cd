// libFuzzer target: any bytes as ISO 2022 text under each initial designation,
// decoded, encoded again with every set, and decoded once more: what the
// encoder wrote must read back as the text it was given.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/codepage.h"

using namespace korva;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    static const codepage::Iso2022Sets initial[] = {
        {"(B", ""}, {"(B", "-A"}, {"(J", ")I"}, {"(B", "$)C"}, {"(B", "$)A"}, {"$B", ""}, {"(B", "-T"},
    };
    static const std::vector<std::string_view> all = {"$B", "$(D", ")I", "$)C", "$)A", "-A", "-F", "-L", "-T"};
    const auto& sets = initial[data[0] % std::size(initial)];
    const std::string_view resetAt = data[0] & 0x80 ? "\\^=" : "";
    const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::string text = codepage::DecodeIso2022(bytes, sets, resetAt);
    const std::string encoded = codepage::EncodeIso2022(text, sets, resetAt, all);
    const std::string back = codepage::DecodeIso2022(encoded, sets, resetAt);
    // Characters no set holds come back as '?'; every other one as it was.
    const std::u32string a = codepage::ToUtf32(text), b = codepage::ToUtf32(back);
    if (a.size() != b.size()) std::abort();
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i] && b[i] != U'?') std::abort();
    return 0;
}
