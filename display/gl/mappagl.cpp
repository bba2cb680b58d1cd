#include "display/gl/mappagl.h"

#include "display/gl/glcurrent_detail.h"

namespace korva {

using gl_detail::CheckGL;
using gl_detail::CurrentGL;
using gl_detail::TPixelStoreGuard;

namespace {

void ReadPixels(TMappa& mappa, int32_t X, int32_t Y, GLenum format, const char* op) {
    auto& gl = CurrentGL();
    if (mappa.PixelCount() == 0) return;
    gl.glGetError();
    {
        TPixelStoreGuard store(gl, TPixelStoreGuard::TDir::Pack);
        gl.glReadPixels(X, Y, mappa.Width(), mappa.Height(), format, GL_UNSIGNED_BYTE, mappa.PtrDati());
    }
    CheckGL(gl, op);
    // OpenGL hands the rows bottom-up; the map keeps them top-down.
    mappa.FlipY();
}

void WritePixels(const TMappa& mappa, int32_t X, int32_t Y, GLenum format, const char* op) {
    auto& gl = CurrentGL();
    if (mappa.PixelCount() == 0) return;
    GLint vp[4] = {};
    gl.glGetIntegerv(GL_VIEWPORT, vp);
    if (vp[2] <= 0 || vp[3] <= 0) return;
    // OpenGL takes the rows bottom-up: a copy in that order keeps the map's
    // top row on top. Flipping by a negative pixel zoom would instead depend
    // on the caller's zoom and move the raster position off the block.
    TMappa bottomUp;
    mappa.CopyTo(bottomUp);
    bottomUp.FlipY();
    gl.glGetError();
    gl.glRasterPos2d(2.0 * (X - vp[0]) / vp[2] - 1.0, 2.0 * (Y - vp[1]) / vp[3] - 1.0);
    {
        TPixelStoreGuard store(gl, TPixelStoreGuard::TDir::Unpack);
        gl.glDrawPixels(bottomUp.Width(), bottomUp.Height(), format, GL_UNSIGNED_BYTE, bottomUp.PtrDati());
    }
    CheckGL(gl, op);
}

} // namespace

void ReadPixelsFromGL_ARGB(TMappa& mappa, int32_t X, int32_t Y) {
    ReadPixels(mappa, X, Y, GL_BGRA, "ReadPixelsFromGL_ARGB");
}
void ReadPixelsFromGL_ABGR(TMappa& mappa, int32_t X, int32_t Y) {
    ReadPixels(mappa, X, Y, GL_RGBA, "ReadPixelsFromGL_ABGR");
}
void WritePixelsToGL_BGRA(const TMappa& mappa, int32_t X, int32_t Y) {
    WritePixels(mappa, X, Y, GL_BGRA, "WritePixelsToGL_BGRA");
}
void WritePixelsToGL_RGBA(const TMappa& mappa, int32_t X, int32_t Y) {
    WritePixels(mappa, X, Y, GL_RGBA, "WritePixelsToGL_RGBA");
}

} // namespace korva
