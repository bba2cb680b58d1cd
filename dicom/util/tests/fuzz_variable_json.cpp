// libFuzzer target: JSON text into the value tree. Whatever parses must write
// back to JSON that reads to the same tree, and to source text that the
// constant grammar reads to the same tree.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "dicom/util/Variable.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    korva::TVariable v;
    try {
        if (!v.ParseJson(text)) return 0;
    } catch (const korva::EKorva&) {
        return 0;  // an empty key
    }
    std::string json = v.to_json_str();
    korva::TVariable w;
    if (!w.ParseJson(json) || w.to_json_str() != json) std::abort();
    std::string src = v.ToStringSource();
    korva::TVariable s;
    s.Compile(src);
    if (s.ToStringSource() != src) std::abort();
    (void)v.Log();
    return 0;
}
