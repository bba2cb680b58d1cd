/*
 * Looks up the OpenGL 1.3 functions of the context current on this thread, turns a set error flag
 * into an exception naming the call, and holds six pack or unpack parameters at tight-row values
 * while one transfer runs.
 */
#include "display/gl/glcurrent_detail.h"

#include <QOpenGLContext>
#include <QOpenGLVersionFunctionsFactory>

#include <string>

#include "display/gl/DisplayGlMessages.h"
#include "display/gl/glerrors.h"
#include "platform/error.h"

namespace korva::gl_detail {

QOpenGLFunctions_1_3& CurrentGL() {
    QOpenGLContext* ctx = QOpenGLContext::currentContext();
    if (!ctx) throw EKorva(std::string(MsgContextGLMissing));
    // The factory keeps one resolved set per context.
    auto* gl = ctx->isOpenGLES() ? nullptr : QOpenGLVersionFunctionsFactory::get<QOpenGLFunctions_1_3>(ctx);
    // An OpenGL ES context is never looked up and raises the same message as one without 1.3
    // functions.
    if (!gl) throw EKorva(std::string(MsgContextGLLegacy));
    return *gl;
}

void CheckGL(QOpenGLFunctions_1_3& gl, std::string_view op, std::string_view suffix) {
    const GLenum err = gl.glGetError();
    if (err == GL_NO_ERROR) return;
    std::string text = msg::GlCallError;
    // With op "SetMode", no suffix and error 1280, the text is "Errore SetMode: 1280".
    text.append(op).append(suffix).append(": ").append(std::to_string(err));
    throw EKorva(text);
}

TPixelStoreGuard::TPixelStoreGuard(QOpenGLFunctions_1_3& gl, TDir dir)
    : FGl(gl),
      FNames{dir == TDir::Pack ? GLenum(GL_PACK_ALIGNMENT) : GLenum(GL_UNPACK_ALIGNMENT),
             dir == TDir::Pack ? GLenum(GL_PACK_ROW_LENGTH) : GLenum(GL_UNPACK_ROW_LENGTH),
             dir == TDir::Pack ? GLenum(GL_PACK_SKIP_ROWS) : GLenum(GL_UNPACK_SKIP_ROWS),
             dir == TDir::Pack ? GLenum(GL_PACK_SKIP_PIXELS) : GLenum(GL_UNPACK_SKIP_PIXELS),
             dir == TDir::Pack ? GLenum(GL_PACK_IMAGE_HEIGHT) : GLenum(GL_UNPACK_IMAGE_HEIGHT),
             dir == TDir::Pack ? GLenum(GL_PACK_SKIP_IMAGES) : GLenum(GL_UNPACK_SKIP_IMAGES)} {
    for (int i = 0; i < kNames; ++i) {
        FGl.glGetIntegerv(FNames[i], &FSaved[i]);
        // Index 0 is the alignment, set to 1; row length, skips and image height become 0.
        FGl.glPixelStorei(FNames[i], i == 0 ? 1 : 0);
    }
}

TPixelStoreGuard::~TPixelStoreGuard() {
    // The saved values are restored even when the transfer between construction and destruction
    // failed.
    for (int i = 0; i < kNames; ++i) FGl.glPixelStorei(FNames[i], FSaved[i]);
}

} // namespace korva::gl_detail
