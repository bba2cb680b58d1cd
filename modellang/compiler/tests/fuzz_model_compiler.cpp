// libFuzzer target: any bytes as a model file, an expression, a statement or
// a visual object, chosen by the first byte. Failures must be the compiler's
// own exceptions; deep or long input must neither overflow the stack nor hang.
#include <cstdint>
#include <string_view>

#include "modellang/compiler/Compilers.h"
#include "platform/error.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t mode = data[0] % 4;
    std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    try {
        korva::modellang::TCompiler c;
        c.Init(text);
        switch (mode) {
        case 0: {
            korva::modellang::TwcProgram prog;
            c.Scan_program(prog);
            break;
        }
        case 1: {
            korva::modellang::TExpression e;
            c.Scan_expression(e);
            korva::modellang::TExpression copy;
            e.CopyTo(copy);
            break;
        }
        case 2: {
            korva::modellang::TInstruction st;
            c.Scan_statement(st);
            break;
        }
        default: {
            korva::modellang::TwcProgram owner;
            while (c.Is_VisualObj()) c.Scan_VisualObj(owner);
            korva::modellang::TwcTable t(nullptr);
            korva::modellang::CompileProperty(t, text);
            break;
        }
        }
    } catch (const korva::EKorva&) {
    }
    return 0;
}
