#pragma once
// The messages of the OpenGL path of the display, under the names its callers
// and tests use; the texts are in display/gl/DisplayGlMessages.h.
#include <string_view>

#include "display/gl/DisplayGlMessages.h"

namespace korva {

inline constexpr std::string_view MsgContextGLMissing = msg::ContextGLMissing;
inline constexpr std::string_view MsgContextGLCreate = msg::ContextGLCreate;
inline constexpr std::string_view MsgContextGLActivate = msg::ContextGLActivate;
inline constexpr std::string_view MsgContextGLLegacy = msg::ContextGLLegacy;
inline constexpr std::string_view MsgTipoMatriceGL = msg::TipoMatriceGL;
inline constexpr std::string_view MsgTipoMatriceUInt32 = msg::TipoMatriceUInt32;
inline constexpr std::string_view MsgTexImage3D = msg::TexImage3D;

} // namespace korva
