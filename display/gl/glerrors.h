#pragma once
// The messages of the OpenGL path of the display.
#include <string_view>

namespace korva {

// A surface's context call without a context, or any OpenGL call on a thread
// where no context is current.
inline constexpr std::string_view MsgContextGLMissing = "Context GL non è stato creato";
// The context (or its frame buffer) could not be made: no OpenGL driver, no
// display server, no application object, or not the GUI thread.
inline constexpr std::string_view MsgContextGLCreate = "Non posso creare il context GL";
// The context exists but cannot be made current.
inline constexpr std::string_view MsgContextGLActivate = "Non posso attivare il context GL";
// The current context offers no compatibility-profile OpenGL 1.3 (an OpenGL ES
// or core-profile context): no fixed-function texturing or pixel drawing.
inline constexpr std::string_view MsgContextGLLegacy = "Il context GL non supporta OpenGL 1.3";
// Texture uploads.
inline constexpr std::string_view MsgTipoMatriceGL = "Il tipo della matrice non è compatibile";
inline constexpr std::string_view MsgTipoMatriceUInt32 = "Il tipo della matrice deve essere UInt32";
inline constexpr std::string_view MsgTexImage3D = "glTexImage3DEXT non supportato";

} // namespace korva
