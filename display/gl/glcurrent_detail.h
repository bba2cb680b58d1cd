#pragma once
// What the OpenGL routines of the display share: the functions of the context
// current on this thread, the error check after a call and the pixel-store
// state of a transfer between the map's memory and OpenGL.
#include <QOpenGLFunctions_1_3>

#include <string_view>

namespace korva::gl_detail {

// The compatibility-profile functions of the current context; MsgContextGLMissing
// when none is current, MsgContextGLLegacy when it has none.
QOpenGLFunctions_1_3& CurrentGL();

// Reads the error flag; a non-zero error raises "Errore <op><suffix>: <number>".
void CheckGL(QOpenGLFunctions_1_3& gl, std::string_view op, std::string_view suffix = {});

// Rows of our buffers are tightly packed from the first pixel on: for the
// lifetime of the guard the pack (or unpack) alignment is 1 and row length and
// skips are 0, whatever the caller left there; the caller's values come back
// afterwards. Without it an odd-width 16-bit upload or a caller's row length
// would make OpenGL read or write past the end of the buffer.
class TPixelStoreGuard {
public:
    enum class TDir { Pack, Unpack };
    TPixelStoreGuard(QOpenGLFunctions_1_3& gl, TDir dir);
    ~TPixelStoreGuard();
    TPixelStoreGuard(const TPixelStoreGuard&) = delete;
    TPixelStoreGuard& operator=(const TPixelStoreGuard&) = delete;

private:
    static constexpr int kNames = 6;
    QOpenGLFunctions_1_3& FGl;
    GLenum FNames[kNames];
    GLint FSaved[kNames] = {};
};

} // namespace korva::gl_detail
