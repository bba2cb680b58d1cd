#pragma once
// The compiler's nesting counter, shared by its model and expression readers.
#include <string>

#include "modellang/compiler/Compilers.h"

namespace korva::modellang {

// Counts one level of nesting for the time of one read; past the limit it
// raises before the reader recurses further.
struct TCompiler::Nesting {
    TCompiler& c;
    explicit Nesting(TCompiler& compiler) : c(compiler) {
        if (++c.FNesting > MaxNesting) {
            --c.FNesting;
            c.Error(FormatMsg(msg::ErrDepth, std::to_string(MaxNesting)));
        }
    }
    ~Nesting() { --c.FNesting; }
    Nesting(const Nesting&) = delete;
    Nesting& operator=(const Nesting&) = delete;
};

} // namespace korva::modellang
