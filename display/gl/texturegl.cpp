/*
 * Reads and writes the texture state of the OpenGL context that is current on the calling thread.
 * Each accessor gets the function table from CurrentGL and issues one query or set call, after
 * which CheckGL turns a raised error flag into an exception named after the operation. The
 * anonymous target table maps each TTarget to its enable enum, its binding query and its name
 * suffix, so the per-target getters and setters share one body. Uploads wrap glTexImage* in an
 * unpack TPixelStoreGuard and check for errors only once that guard has gone out of scope.
 */
#include "display/gl/texturegl.h"

#include <QOpenGLContext>

#include <string>

#include "display/gl/glcurrent_detail.h"
#include "display/gl/glerrors.h"
#include "imaging/core/codetype.h"
#include "platform/error.h"

namespace korva {

using gl_detail::CheckGL;
using gl_detail::CurrentGL;
using gl_detail::TPixelStoreGuard;

namespace {

// Per-target data: the enum passed to glEnable and glBindTexture, the enum that queries the
// current binding, and the text that error labels append for this target.
struct TTargetInfo {
    GLenum target, binding;
    const char* suffix;
};
// Indexed by the TTarget value, so the rows must stay in the enum's order 1D, 2D, 3D, cube map; a
// new target needs a row at the matching position.
constexpr TTargetInfo kTargets[] = {
    {GL_TEXTURE_1D, GL_TEXTURE_BINDING_1D, "1D"},
    {GL_TEXTURE_2D, GL_TEXTURE_BINDING_2D, "2D"},
    {GL_TEXTURE_3D, GL_TEXTURE_BINDING_3D, "3D"},
    {GL_TEXTURE_CUBE_MAP, GL_TEXTURE_BINDING_CUBE_MAP, "CubeMap"},
};
// Precondition: t is one of the four enumerators, because its value indexes kTargets directly.
const TTargetInfo& Info(TKernelTextureGL::TTarget t) { return kTargets[static_cast<int>(t)]; }

// Shared body of the integer queries: it reads one state value and raises an error labelled op if
// the query set the error flag.
int32_t GetInt(GLenum name, std::string_view op) {
    auto& gl = CurrentGL();
    GLint v = 0;
    gl.glGetIntegerv(name, &v);
    CheckGL(gl, op);
    return v;
}

} // namespace

int32_t TKernelTextureGL::CurrentUnitTexture() const {
    // GL_ACTIVE_TEXTURE yields the unit's enum, for example GL_TEXTURE0 + 3, so subtracting
    // GL_TEXTURE0 gives the index 3.
    return GetInt(GL_ACTIVE_TEXTURE, "GetCurrentUnitTexture") - static_cast<int32_t>(GL_TEXTURE0);
}

void TKernelTextureGL::SetCurrentUnitTexture(int32_t value) const {
    auto& gl = CurrentGL();
    // A unit outside the implementation's range wraps to an invalid enum, which OpenGL reports.
    gl.glActiveTexture(static_cast<GLenum>(GL_TEXTURE0 + static_cast<uint32_t>(value)));
    CheckGL(gl, "SetCurrentUnitTexture");
}

bool TKernelTextureGL::Enable(TTarget t) const {
    auto& gl = CurrentGL();
    const GLboolean on = gl.glIsEnabled(Info(t).target);
    CheckGL(gl, "GetEnable_", Info(t).suffix);
    // Any non-zero GLboolean counts as enabled.
    return on != GL_FALSE;
}

void TKernelTextureGL::SetEnable(TTarget t, bool on) const {
    auto& gl = CurrentGL();
    if (on)
        gl.glEnable(Info(t).target);
    else
        gl.glDisable(Info(t).target);
    CheckGL(gl, "SetEnable_", Info(t).suffix);
}

int32_t TKernelTextureGL::Link_TexObj(TTarget t) const {
    auto& gl = CurrentGL();
    GLint v = 0;
    gl.glGetIntegerv(Info(t).binding, &v);
    // The label is assembled from the suffix, giving for example "GetLink_2D_TexObj" for the 2D
    // target.
    CheckGL(gl, std::string("GetLink_") + Info(t).suffix, "_TexObj");
    // The binding query returns the bound texture name, which is 0 while only the default texture
    // is bound.
    return v;
}

void TKernelTextureGL::SetLink_TexObj(TTarget t, int32_t hndTex) const {
    auto& gl = CurrentGL();
    // Handles cross the interface as int32_t and are cast back to GLuint, so a name from
    // CreateTextureObj round-trips unchanged.
    gl.glBindTexture(Info(t).target, static_cast<GLuint>(hndTex));
    CheckGL(gl, std::string("SetLink_") + Info(t).suffix, "_TexObj");
}

int32_t TKernelTextureGL::Mode() const {
    auto& gl = CurrentGL();
    GLint v = 0;
    gl.glGetTexEnviv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, &v);
    CheckGL(gl, "GetMode");
    return v;
}

void TKernelTextureGL::SetMode(int32_t value) const {
    auto& gl = CurrentGL();
    gl.glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, value);
    CheckGL(gl, "SetMode");
}

// The limits are read from the current context on every call and are not cached, so they follow
// context switches.
int32_t TKernelTextureGL::MaxSizeTexture() const { return GetInt(GL_MAX_TEXTURE_SIZE, "GetMaxSizeTexture"); }
int32_t TKernelTextureGL::MaxSizeTexture3D() const { return GetInt(GL_MAX_3D_TEXTURE_SIZE, "GetMaxSizeTexture3D"); }
int32_t TKernelTextureGL::MaxSizeTextureCubeMap() const {
    return GetInt(GL_MAX_CUBE_MAP_TEXTURE_SIZE, "GetMaxSizeTextureCubeMap");
}
int32_t TKernelTextureGL::MaxUnitTexture() const { return GetInt(GL_MAX_TEXTURE_UNITS, "MaxUnitTexture"); }

void TKernelTextureGL::Disable() const {
    // SetEnable runs once per target in order, so an error on one target throws before the later
    // targets are disabled.
    for (auto t : {TTarget::T1D, TTarget::T2D, TTarget::T3D, TTarget::CubeMap}) SetEnable(t, false);
}

int32_t TKernelTextureGL::CreateTextureObj() const {
    auto& gl = CurrentGL();
    GLuint h = 0;
    // Reserves one unused name. The object takes its target when it is first bound through
    // SetLink_TexObj.
    gl.glGenTextures(1, &h);
    CheckGL(gl, "CreateTextureObj");
    return static_cast<int32_t>(h);
}

void TKernelTextureGL::DestroyTextureObj(int32_t hndTex) const {
    auto& gl = CurrentGL();
    const GLuint h = static_cast<GLuint>(hndTex);
    // OpenGL silently ignores name 0 and unknown names, and deleting a bound texture reverts that
    // binding to 0.
    gl.glDeleteTextures(1, &h);
    CheckGL(gl, "DestroyTextureObj");
}

void TKernelTextureGL::SetTexture2D(const TMappa& mappa) const {
    auto& gl = CurrentGL();
    {
        TPixelStoreGuard store(gl, TPixelStoreGuard::TDir::Unpack);
        // The width and height are not checked against MaxSizeTexture here, so an oversize map
        // shows up as the OpenGL error that CheckGL reports.
        gl.glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, mappa.Width(), mappa.Height(), 0, GL_RGBA, GL_UNSIGNED_BYTE,
                        mappa.PtrDati());
    }
    CheckGL(gl, "SetTexture2D");
}

void TKernelTextureGL::SetTexture2D(const TMatrice2D& M) const {
    GLint internal = 0;
    GLenum format = 0, type = 0;
    switch (M.CodeType()) {
    // A UINT32 element uploads as its four bytes in RGBA order, and a UINT16 element uploads as a
    // single luminance value.
    case ct::UINT32: internal = GL_RGBA, format = GL_RGBA, type = GL_UNSIGNED_BYTE; break;
    case ct::UINT16: internal = GL_LUMINANCE, format = GL_LUMINANCE, type = GL_UNSIGNED_SHORT; break;
    default: throw EKorva(std::string(MsgTipoMatriceGL));
    }
    auto& gl = CurrentGL();
    // Reads and discards any error left by earlier calls, so the CheckGL below reports only what
    // this upload raised.
    gl.glGetError();
    {
        TPixelStoreGuard store(gl, TPixelStoreGuard::TDir::Unpack);
        gl.glTexImage2D(GL_TEXTURE_2D, 0, internal, M.SizeX(), M.SizeY(), 0, format, type, M.PtrDati());
    }
    CheckGL(gl, "SetTexture2D");
}

void TKernelTextureGL::SetTexture1D(const TMatrice1D& M) const {
    if (M.CodeType() != ct::UINT32) throw EKorva(std::string(MsgTipoMatriceUInt32));
    auto& gl = CurrentGL();
    {
        TPixelStoreGuard store(gl, TPixelStoreGuard::TDir::Unpack);
        gl.glTexImage1D(GL_TEXTURE_1D, 0, GL_RGBA, M.SizeX(), 0, GL_RGBA, GL_UNSIGNED_BYTE, M.PtrDati());
    }
    CheckGL(gl, "SetTexture2D");
}

void TKernelTextureGL::SetTexture3D(const TMatrice3D& M) const {
    if (M.CodeType() != ct::UINT32) throw EKorva(std::string(MsgTipoMatriceUInt32));
    auto& gl = CurrentGL();
    // The 3D upload is an entry of its own: core from OpenGL 1.2, an extension before.
    QOpenGLContext* ctx = QOpenGLContext::currentContext();
    // The entry point is looked up on every call from whichever context is current at that moment.
    auto texImage3D = reinterpret_cast<PFNGLTEXIMAGE3DPROC>(ctx->getProcAddress("glTexImage3D"));
    if (!texImage3D) texImage3D = reinterpret_cast<PFNGLTEXIMAGE3DPROC>(ctx->getProcAddress("glTexImage3DEXT"));
    if (!texImage3D) throw EKorva(std::string(MsgTexImage3D));
    {
        TPixelStoreGuard store(gl, TPixelStoreGuard::TDir::Unpack);
        texImage3D(GL_TEXTURE_3D, 0, GL_RGBA, M.SizeX(), M.SizeY(), M.SizeZ(), 0, GL_RGBA, GL_UNSIGNED_BYTE,
                   M.PtrDati());
    }
    CheckGL(gl, "SetTexture3D");
}

} // namespace korva
