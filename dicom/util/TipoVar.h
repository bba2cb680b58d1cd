#pragma once
// The type byte shared by the value tree (TVariable) and the typed value cells
// of the text trees (varHashTables::TValueCell).
#include <cstdint>

namespace korva {

enum TTipoVar : uint8_t {
    TIPO_NULL = 0,
    TIPO_INTEGER = 1,
    TIPO_BOOLEAN = 2,
    TIPO_FLOAT = 3,
    TIPO_STRING = 4,
    TIPO_ARRAY = 5,
    TIPO_RESOURCE = 6,
};

} // namespace korva
