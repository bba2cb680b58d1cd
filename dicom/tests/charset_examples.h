#pragma once
// The standard's examples of person names under ISO 2022 code extensions
// (Japanese, Korean, Chinese) and between single-byte sets: the bytes a file
// holds and the text they stand for.
#include <optional>
#include <string>
#include <vector>

namespace korva::testing {

struct CharsetExample {
    const char* what;
    std::string charset;
    std::string name;      // PN bytes
    const char* expected;  // UTF-8
    bool dcmtk;            // DCMTK converts this character set here (its iconv has no
                           // JIS X 0208, and it refuses a lone ISO 2022 term)
};

inline const std::vector<CharsetExample>& CharsetExamples() {
    static const std::string ESC = "\x1B";
    static const std::vector<CharsetExample> cases = {
        {"JIS X 0208 after the default repertoire", "\\ISO 2022 IR 87",
         "Yamada^Tarou=" + ESC + "$B;3ED" + ESC + "(B^" + ESC + "$BB@O:" + ESC + "(B=" + ESC + "$B$d$^$@" + ESC +
             "(B^" + ESC + "$B$?$m$&" + ESC + "(B",
         "Yamada^Tarou=山田^太郎=やまだ^たろう", false},
        {"JIS X 0201 katakana and JIS X 0208", "ISO 2022 IR 13\\ISO 2022 IR 87",
         "\xD4\xCF\xC0\xDE^\xC0\xDB\xB3=" + ESC + "$B;3ED" + ESC + "(J^" + ESC + "$BB@O:" + ESC + "(J=" + ESC +
             "$B$d$^$@" + ESC + "(J^" + ESC + "$B$?$m$&" + ESC + "(J",
         "ﾔﾏﾀﾞ^ﾀﾛｳ=山田^太郎=やまだ^たろう", false},
        {"KS X 1001 in G1", "\\ISO 2022 IR 149",
         "Hong^Gildong=" + ESC + "$)C\xFB\xF3^" + ESC + "$)C\xD1\xCE\xD4\xD7=" + ESC + "$)C\xC8\xAB^" + ESC +
             "$)C\xB1\xE6\xB5\xBF",
         "Hong^Gildong=洪^吉洞=홍^길동", true},
        {"GB 2312 in G1, trailing empty group", "\\ISO 2022 IR 58",
         "Zhang^XiaoDong=" + ESC + "$)A\xD5\xC5^" + ESC + "$)A\xD0\xA1\xB6\xAB=", "Zhang^XiaoDong=张^小东", true},
        {"GB18030 without extensions", "GB18030", "Wang^XiaoDong=\xCD\xF5^\xD0\xA1\xB6\xAB=",
         "Wang^XiaoDong=王^小东", true},
        {"ISO 8859-1 designated by the first value", "ISO 2022 IR 100", "Buc^J\xE9r\xF4me", "Buc^Jérôme", false},
        {"Greek designated within a Latin value", "ISO 2022 IR 100\\ISO 2022 IR 126",
         "M\xFCller=" + ESC + "-F\xC4\xE9\xEF\xED\xF5\xF3\xE9\xEF\xF2", "Müller=Διονυσιος", true},
    };
    return cases;
}

// The text of a value that is one of the examples (trailing padding aside).
inline std::optional<std::string> ExampleText(std::string raw) {
    while (!raw.empty() && (raw.back() == ' ' || raw.back() == '\0')) raw.pop_back();
    for (const CharsetExample& c : CharsetExamples())
        if (c.name == raw) return std::string(c.expected);
    return std::nullopt;
}

}  // namespace korva::testing
