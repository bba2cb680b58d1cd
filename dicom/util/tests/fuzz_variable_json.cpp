// libFuzzer target: JSON text into the value tree. Reading refuses by its
// result, never by an exception; whatever it accepts must write back to JSON
// that reads to the same tree, and to source text that the constant grammar
// reads to the same tree, without any exception.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "dicom/util/Variable.h"

namespace {

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "round trip failed: %s\n", what);
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    korva::TVariable v;
    try {
        if (!v.ParseJson(text)) return 0;
        std::string json = v.to_json_str();
        korva::TVariable w;
        if (!w.ParseJson(json) || w.to_json_str() != json) Fail("JSON");
        std::string src = v.ToStringSource();
        korva::TVariable s;
        s.Compile(src);
        if (s.ToStringSource() != src) Fail("source form");
        (void)v.Log();
    } catch (const korva::EKorva& e) {
        Fail(e.what());
    }
    return 0;
}
