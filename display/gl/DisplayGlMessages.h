#pragma once

// The fixed texts of the OpenGL path of the display.

namespace korva {

namespace msg {

// A surface's context call without a context, or any OpenGL call on a thread
// where no context is current.
inline constexpr char ContextGLMissing[] = "Context GL non è stato creato";
// The context (or its frame buffer) could not be made: no OpenGL driver, no
// display server, no application object, or not the GUI thread.
inline constexpr char ContextGLCreate[] = "Non posso creare il context GL";
// The context exists but cannot be made current.
inline constexpr char ContextGLActivate[] = "Non posso attivare il context GL";
// The current context offers no compatibility-profile OpenGL 1.3 (an OpenGL ES
// or core-profile context): no fixed-function texturing or pixel drawing.
inline constexpr char ContextGLLegacy[] = "Il context GL non supporta OpenGL 1.3";
// Texture uploads.
inline constexpr char TipoMatriceGL[] = "Il tipo della matrice non è compatibile";
inline constexpr char TipoMatriceUInt32[] = "Il tipo della matrice deve essere UInt32";
inline constexpr char TexImage3D[] = "glTexImage3DEXT non supportato";
// A call that left the error flag set: this, the call's name, then the error number.
inline constexpr char GlCallError[] = "Errore ";
} // namespace msg

} // namespace korva
