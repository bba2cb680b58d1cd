// libFuzzer target: the tokenizer over any bytes, then the constant grammar's
// element list. Failures must be the grammar's own exceptions.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "modellang/grammar/ConstGrammar.h"

namespace {

// Discards every value. NewValue returns another NullBuilder, so nested arrays still have a
// builder to fill.
class NullBuilder : public korva::modellang::TConstBuilder {
public:
    void AssignNull() override {}
    void AssignInteger(int32_t) override {}
    void AssignFloat(double) override {}
    void AssignBoolean(bool) override {}
    void AssignString(std::string) override {}
    void AssignArray() override {}
    std::unique_ptr<TConstBuilder> NewValue() override { return std::make_unique<NullBuilder>(); }
    void AddElement(const std::string&, std::unique_ptr<TConstBuilder>) override {}
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    // Only EKorva is caught, so any other exception escapes to the fuzzer as a failure.
    try {
        korva::modellang::TConstCompiler c;
        c.Init(text);
        // Monitor runs the tokenizer to the end of the text; restoring this cursor re-reads the
        // first token, so the grammar starts from the beginning.
        korva::modellang::TParserCursor start = c.GetCursor();
        std::vector<std::string> lines;
        c.Monitor(lines);
        c.SetCursor(start);
        NullBuilder b;
        c.Scan_listElem(b);
    } catch (const korva::EKorva&) {
    }
    return 0;
}
