// libFuzzer target: a language file as the program loads it. The input's bytes
// are the file "English.lang" of a language folder; a second part, when there
// is one, is the language asked for (a missing or unsafe name falls back to
// English). The file reader may refuse with the library's own exceptions;
// whatever it loads must apply to a window consistently: every label of a
// window made from a section's keys takes the text GetLanguageText gives for
// its key, and its hint that of key + "_Hint".
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "dicom/util/Languange.h"
#include "platform/error.h"
#include "testsupport/fuzz_support.h"

using namespace korva;
using namespace korva::varHashTables;

namespace {

[[noreturn]] void Finding(const std::string& what) {
    std::fprintf(stderr, "finding: %s\n", what.c_str());
    std::abort();
}

std::vector<std::string> Keys(TValueCell* cell, size_t most) {
    std::vector<std::string> keys;
    if (!cell || cell->Tipo != TIPO_ARRAY) return keys;
    for (cell->Table->First(); !cell->Table->Eof() && keys.size() < most; cell->Table->Next())
        keys.push_back(cell->Table->Key());
    return keys;
}

void CheckWindows() {
    for (const std::string& section : Keys(LanguageTree(), 16)) {
        TLangNode form(section, TLangKind::Form);
        const std::vector<std::string> keys = Keys(ValueCellChild(LanguageTree(), section), 64);
        for (const std::string& key : keys) form.AddControl(key, TLangKind::Label);
        ApplyLanguageToForm(form);
        for (const std::string& key : keys) {
            TLangNode* label = form.Find(key);
            if (label == &form) continue;  // a key named as its section is the form's
            std::string text = "unset", hint = "unset";
            GetLanguageText(key, section, text);
            GetLanguageText(key + "_Hint", section, hint);
            if (label->Caption() != text || label->Hint() != hint)
                Finding("section [" + section + "] key " + key + ": the window shows other texts than the file holds");
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::filesystem::path dir = fuzz::ProcessTempDir() / "Lang";
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    std::filesystem::create_directories(dir);
    std::string language = "English";
    size_t part = 0;
    fuzz::ForEachPart(input, [&](std::string_view bytes) {
        if (part == 0) fuzz::WriteFile(dir / "English.lang", bytes);
        if (part == 1) language.assign(bytes);
        ++part;
    });
    try {
        LoadLanguageFile(language, dir, [](TValueCell* tree) { ConvertValueCell(tree, TIPO_ARRAY); });
    } catch (const EKorva&) {
        return 0;
    }
    CheckWindows();
    return 0;
}
