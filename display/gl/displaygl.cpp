#include "display/gl/displaygl.h"

#include <QGuiApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>
#include <QOpenGLFunctions>
#include <QSurfaceFormat>
#include <QThread>

#include <string>

#include "display/gl/glcurrent_detail.h"
#include "display/gl/glerrors.h"
#include "display/gl/mappagl.h"
#include "platform/error.h"

namespace korva {

namespace {
[[noreturn]] void Fail(std::string_view msg) { throw EKorva(std::string(msg)); }
} // namespace

// The Qt objects of one context. Members are destroyed in reverse order: the
// frame buffer (with the context current), then the context, then the surface.
struct TDisplayGL::TContext {
    QOffscreenSurface surface;
    QOpenGLContext context;
    std::unique_ptr<QOpenGLFramebufferObject> fbo;
    int32_t width = 0, height = 0;
    // Making the context current resets the viewport to the platform surface's
    // size; the one in use is kept across deactivation instead.
    GLint viewport[4] = {};

    TContext(int32_t w, int32_t h) : width(w), height(h), viewport{0, 0, w, h} {
        if (!qGuiApp || QThread::currentThread() != qGuiApp->thread()) Fail(MsgContextGLCreate);
        QSurfaceFormat format;
        format.setRenderableType(QSurfaceFormat::OpenGL);
        format.setProfile(QSurfaceFormat::CompatibilityProfile);
        format.setRedBufferSize(8);
        format.setGreenBufferSize(8);
        format.setBlueBufferSize(8);
        format.setAlphaBufferSize(8);
        format.setDepthBufferSize(32);
        context.setFormat(format);
        if (!context.create()) Fail(MsgContextGLCreate);
        surface.setFormat(context.format());
        surface.create();
        if (!surface.isValid() || !context.makeCurrent(&surface)) Fail(MsgContextGLCreate);
        QOpenGLFramebufferObjectFormat fboFormat;
        fboFormat.setAttachment(QOpenGLFramebufferObject::Depth);
        fboFormat.setInternalTextureFormat(GL_RGBA8);
        fbo = std::make_unique<QOpenGLFramebufferObject>(w, h, fboFormat);
        if (!fbo->isValid()) {
            fbo.reset();
            context.doneCurrent();
            Fail(MsgContextGLCreate);
        }
        context.doneCurrent();
    }

    ~TContext() {
        if (fbo && context.makeCurrent(&surface)) {
            fbo.reset();
            context.doneCurrent();
        }
    }

    // Current, drawing into the frame buffer over its whole size.
    void Activate() {
        if (!context.makeCurrent(&surface)) Fail(MsgContextGLActivate);
        if (!fbo->bind()) {
            context.doneCurrent();
            Fail(MsgContextGLActivate);
        }
        context.functions()->glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
    }
    void Deactivate() {
        if (QOpenGLContext::currentContext() != &context) return;
        context.functions()->glGetIntegerv(GL_VIEWPORT, viewport);
        fbo->release();
        context.doneCurrent();
    }
};

TDisplayGL::TDisplayGL(TDisplay& display) : FDisplay(display) {}

TDisplayGL::~TDisplayGL() = default;

void TDisplayGL::SetIsContexGL(bool on) {
    if (on && !FContext)
        CreateContexGL();
    else if (!on)
        DestroyContexGL();
}

void TDisplayGL::CreateContexGL() {
    DestroyContexGL();
    auto ctx = std::make_unique<TContext>(FDisplay.Width(), FDisplay.Height());
    // A new context starts red with alpha 0 and a cleared depth buffer; a
    // failure here leaves the context as it is.
    try {
        ctx->Activate();
        auto& gl = gl_detail::CurrentGL();
        gl.glClearColor(1, 0, 0, 0);
        gl.glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    } catch (const EKorva&) {
    }
    ctx->Deactivate();
    FContext = std::move(ctx);
}

void TDisplayGL::DestroyContexGL() { FContext.reset(); }

void TDisplayGL::ActivateGL() {
    if (!FContext) Fail(MsgContextGLMissing);
    if (FContext->width != FDisplay.Width() || FContext->height != FDisplay.Height()) CreateContexGL();
    FContext->Activate();
}

void TDisplayGL::DeactiveGL() {
    if (!FContext) Fail(MsgContextGLMissing);
    FContext->Deactivate();
}

void TDisplayGL::SwapBuffersGL() {
    if (!FContext) Fail(MsgContextGLMissing);
    if (!FMappaTem) FMappaTem = std::make_unique<TMappa>();
    FMappaTem->SetDims(FDisplay.Width(), FDisplay.Height());
    ActivateGL();
    try {
        ReadPixelsFromGL_ARGB(*FMappaTem);
    } catch (...) {
        FContext->Deactivate();
        throw;
    }
    FContext->Deactivate();
    FDisplay.DrawMappa(*FMappaTem);
}

} // namespace korva
