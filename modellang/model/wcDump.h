#pragma once
// A plain-text picture of a whole model, one object a line, indented by
// depth: for tests (golden files) and diagnostics. Property trees appear in
// the value tree's source form.
#include <string>

#include "modellang/model/wcPrograms.h"

namespace korva::modellang {

// "STRING(40)", "DECIMAL(2)", "ENUM(0=A:Attivo,...)", "INTEGER"...
std::string TypeText(const TwcType& type);
std::string DumpProgram(const TwcProgram& prog);

} // namespace korva::modellang
