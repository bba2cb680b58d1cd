// The OpenGL path of the display, drawn with the fixed-function pipeline on
// whatever driver the machine has (Mesa's software renderer under Xvfb in CI).
// Where no context can be made the tests say why and skip; under CI they fail.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QOpenGLContext>
#include <QOpenGLFunctions_1_3>
#include <QOpenGLVersionFunctionsFactory>

#include <cstdlib>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "display/display.h"
#include "display/gl/displaygl.h"
#include "display/gl/glerrors.h"
#include "display/gl/mappagl.h"
#include "display/gl/texturegl.h"
#include "imaging/core/codetype.h"
#include "platform/error.h"
#include "testsupport/korva_test.h"

using namespace korva;

// The OpenGL driver, loaded and unloaded by the platform, keeps a few blocks
// of its own to the end; once it is unloaded the leak checker cannot tell them
// from ours, so this program leaves the check at exit out (address and
// undefined-behaviour checks stay on).
extern "C" __attribute__((visibility("default"))) int __lsan_is_turned_off() { return 1; }

namespace {

[[maybe_unused]] const auto* const kEnv =
    ::testing::AddGlobalTestEnvironment(new test::QtEnvironment<QGuiApplication>);

std::string Message(auto&& f) { return test::ErrorMessage<EKorva>(f); }

const TKernelTextureGL& K = KernelTextureGL;

// A map whose every pixel differs, alpha included.
void Pattern(TMappa& m, int w, int h) {
    m.SetDims(w, h);
    for (int i = 0; i < w * h; ++i) m.PtrDati()[i] = 0x80000000u + uint32_t(i) * 0x01030507u;
}

std::vector<uint32_t> Words(const TMappa& m) { return {m.PtrDati(), m.PtrDati() + m.PixelCount()}; }

uint32_t SwapBR(uint32_t w) { return (w & 0xFF00FF00u) | (w & 0xFF) << 16 | (w >> 16 & 0xFF); }

// A surface with a live context, made current for the test's drawing.
class DisplayGL : public ::testing::Test {
protected:
    void SetUp() override {
        try {
            gl_.SetIsContexGL(true);
        } catch (const EKorva& e) {
            if (std::getenv("CI")) FAIL() << "no OpenGL context under CI: " << e.what();
            GTEST_SKIP() << "no OpenGL context can be created here (" << e.what()
                         << "): install the Mesa drivers and Xvfb (scripts/install-deps.sh)";
        }
        gl_.ActivateGL();
        f_ = QOpenGLVersionFunctionsFactory::get<QOpenGLFunctions_1_3>(QOpenGLContext::currentContext());
        ASSERT_NE(f_, nullptr);
        static bool said = false;
        if (!said) {
            said = true;
            std::cout << "OpenGL renderer: " << reinterpret_cast<const char*>(f_->glGetString(GL_RENDERER)) << " | "
                      << reinterpret_cast<const char*>(f_->glGetString(GL_VERSION)) << "\n";
        }
    }
    void TearDown() override {
        if (gl_.IsContexGL()) gl_.DeactiveGL();
    }

    // A resized surface (the context follows on activation), cleared to clear.
    void Size(int w, int h, uint32_t clear = 0) {
        gl_.DeactiveGL();
        display_.SetDims(w, h);
        gl_.ActivateGL();
        f_ = QOpenGLVersionFunctionsFactory::get<QOpenGLFunctions_1_3>(QOpenGLContext::currentContext());
        f_->glClearColor((clear >> 16 & 0xFF) / 255.f, (clear >> 8 & 0xFF) / 255.f, (clear & 0xFF) / 255.f,
                         (clear >> 24) / 255.f);
        f_->glClear(GL_COLOR_BUFFER_BIT);
        f_->glViewport(0, 0, w, h);
    }

    // A texture object bound to target with nearest sampling, replacing the fragment's colour.
    int32_t Texture(TKernelTextureGL::TTarget t, GLenum target) {
        const int32_t h = K.CreateTextureObj();
        K.Disable();
        K.SetEnable(t, true);
        K.SetLink_TexObj(t, h);
        K.SetMode(GL_REPLACE);
        f_->glTexParameteri(target, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        f_->glTexParameteri(target, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        return h;
    }

    // The whole viewport, texture coordinate (0, 0) at its top left, so that
    // a texture's first row (a map's top row) is drawn on top and reads back
    // as the map's row 0; r picks the 3D slice.
    void Quad(float r = 0) {
        f_->glBegin(GL_QUADS);
        f_->glTexCoord3f(0, 1, r), f_->glVertex2f(-1, -1);
        f_->glTexCoord3f(1, 1, r), f_->glVertex2f(1, -1);
        f_->glTexCoord3f(1, 0, r), f_->glVertex2f(1, 1);
        f_->glTexCoord3f(0, 0, r), f_->glVertex2f(-1, 1);
        f_->glEnd();
    }

    TDisplay display_{7, 5};
    TDisplayGL gl_{display_};
    QOpenGLFunctions_1_3* f_ = nullptr;
};

} // namespace

TEST(DisplayGLNoContext, CallsRaise) {
    TDisplay d(4, 4);
    TDisplayGL gl(d);
    EXPECT_FALSE(gl.IsContexGL());
    EXPECT_EQ(gl.MappaTem(), nullptr);
    TMappa m;
    m.SetDims(2, 2);
    TMatrice1D m1;
    m1.SetDims(ct::UINT32, 3);
    const std::function<void()> calls[] = {
        [&] { gl.ActivateGL(); },
        [&] { gl.DeactiveGL(); },
        [&] { gl.SwapBuffersGL(); },
        [&] { ReadPixelsFromGL_ARGB(m); },
        [&] { WritePixelsToGL_RGBA(m, 1, 1); },
        [&] { K.CreateTextureObj(); },
        [&] { K.SetEnable_2D(true); },
        [&] { K.SetTexture1D(m1); },
    };
    for (size_t i = 0; i < std::size(calls); ++i) EXPECT_EQ(Message(calls[i]), MsgContextGLMissing) << "call " << i;
    gl.SetIsContexGL(false);  // nothing to free
    gl.DestroyContexGL();
    EXPECT_FALSE(gl.IsContexGL());
}

TEST_F(DisplayGL, NewContextIsRedAndSwapsUpright) {
    gl_.DeactiveGL();
    gl_.SwapBuffersGL();
    ASSERT_NE(gl_.MappaTem(), nullptr);
    EXPECT_EQ(gl_.MappaTem()->Dims(), (TVector2i{7, 5}));
    for (uint32_t w : Words(*gl_.MappaTem())) ASSERT_EQ(w, 0x00FF0000u);  // red, alpha 0
    EXPECT_EQ(display_.Image().pixel(6, 4) & 0xFFFFFF, 0xFF0000u);

    // Clear to a colour, then the top two frame-buffer rows to another: the
    // map and the surface show the frame as OpenGL has it, top row on top.
    gl_.ActivateGL();
    f_->glClearColor(0, 1, 0, 1);
    f_->glClear(GL_COLOR_BUFFER_BIT);
    f_->glEnable(GL_SCISSOR_TEST);
    f_->glScissor(0, 3, 7, 2);
    f_->glClearColor(0, 0, 1, 0.2f);
    f_->glClear(GL_COLOR_BUFFER_BIT);
    f_->glDisable(GL_SCISSOR_TEST);
    gl_.DeactiveGL();
    gl_.SwapBuffersGL();
    const TMappa& m = *gl_.MappaTem();
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 7; ++x) {
            const uint32_t want = y < 2 ? 0x330000FFu : 0xFF00FF00u;
            ASSERT_EQ(m.PtrDati()[y * 7 + x], want) << x << "," << y;
            ASSERT_EQ(display_.Image().pixel(x, y) & 0xFFFFFF, want & 0xFFFFFF) << x << "," << y;
        }

    // A resized surface gets a new context of its size on the next swap.
    display_.SetDims(3, 9);
    gl_.SwapBuffersGL();
    EXPECT_EQ(gl_.MappaTem()->Dims(), (TVector2i{3, 9}));
    for (uint32_t w : Words(*gl_.MappaTem())) ASSERT_EQ(w, 0x00FF0000u);
    gl_.ActivateGL();  // for TearDown
}

TEST_F(DisplayGL, KernelState) {
    EXPECT_GE(K.MaxSizeTexture(), 64);
    EXPECT_GE(K.MaxSizeTexture3D(), 16);
    EXPECT_GE(K.MaxSizeTextureCubeMap(), 16);
    const int32_t units = K.MaxUnitTexture();
    ASSERT_GE(units, 2);
    K.SetCurrentUnitTexture(units - 1);
    EXPECT_EQ(K.CurrentUnitTexture(), units - 1);
    K.SetCurrentUnitTexture(0);

    using T = TKernelTextureGL::TTarget;
    for (T t : {T::T1D, T::T2D, T::T3D, T::CubeMap}) {
        K.SetEnable(t, true);
        EXPECT_TRUE(K.Enable(t)) << int(t);
    }
    EXPECT_TRUE(K.Enable_1D() && K.Enable_2D() && K.Enable_3D() && K.Enable_CubeMap());
    K.Disable();
    EXPECT_FALSE(K.Enable_1D() || K.Enable_2D() || K.Enable_3D() || K.Enable_CubeMap());

    for (T t : {T::T1D, T::T2D, T::T3D, T::CubeMap}) {
        const int32_t h = K.CreateTextureObj();
        EXPECT_GT(h, 0);
        K.SetLink_TexObj(t, h);
        EXPECT_EQ(K.Link_TexObj(t), h) << int(t);
        K.DestroyTextureObj(h);  // unbinds it
        EXPECT_EQ(K.Link_TexObj(t), 0) << int(t);
    }
    for (int32_t mode : {GL_MODULATE, GL_REPLACE, GL_DECAL}) {
        K.SetMode(mode);
        EXPECT_EQ(K.Mode(), mode);
    }
}

TEST_F(DisplayGL, KernelErrors) {
    const int32_t h1 = K.CreateTextureObj();
    K.SetLink_1D_TexObj(h1);  // now a 1D texture: it cannot be bound as 2D
    TMatrice2D f2;
    f2.SetDims(ct::FLOAT32, 2, 2);
    TMatrice1D u16;
    u16.SetDims(ct::UINT16, 2);
    TMatrice3D u8;
    u8.SetDims(ct::UINT8, 2, 2, 2);
    TMatrice2D big;
    big.SetDims(ct::UINT32, K.MaxSizeTexture() + 1, 1);
    struct Case {
        std::function<void()> call;
        std::string message;
    } cases[] = {
        {[] { K.SetMode(12345); }, "Errore SetMode: 1280"},
        {[] { K.SetCurrentUnitTexture(1 << 20); }, "Errore SetCurrentUnitTexture: 1280"},
        {[&] { K.SetLink_2D_TexObj(h1); }, "Errore SetLink_2D_TexObj: 1282"},
        {[&] { K.SetTexture2D(big); }, "Errore SetTexture2D: 1281"},
        {[&] { K.SetTexture2D(f2); }, std::string(MsgTipoMatriceGL)},
        {[&] { K.SetTexture1D(u16); }, std::string(MsgTipoMatriceUInt32)},
        {[&] { K.SetTexture3D(u8); }, std::string(MsgTipoMatriceUInt32)},
    };
    for (const auto& c : cases) EXPECT_EQ(Message(c.call), c.message);
    // A matrix upload discards an error left pending by someone else.
    K.SetLink_2D_TexObj(K.CreateTextureObj());
    f_->glEnable(0xFFFF);
    TMatrice2D ok;
    ok.SetDims(ct::UINT32, 1, 1);
    EXPECT_EQ(Message([&] { K.SetTexture2D(ok); }), "(no exception)");
}

// Uploaded, drawn over the whole viewport and read back: the map's bytes come
// back in RGBA order (they went up as RGBA), swapped in BGRA order. Odd sizes
// check the row packing.
TEST_F(DisplayGL, TextureOfMapDrawsBack) {
    TMappa m, back;
    Pattern(m, 7, 5);
    Texture(TKernelTextureGL::TTarget::T2D, GL_TEXTURE_2D);
    K.SetTexture2D(m);
    Quad();
    back.SetDims(7, 5);
    ReadPixelsFromGL_ABGR(back);
    EXPECT_EQ(Words(back), Words(m));
    ReadPixelsFromGL_ARGB(back);
    for (int i = 0; i < 35; ++i) ASSERT_EQ(back.PtrDati()[i], SwapBR(m.PtrDati()[i])) << i;

    // The same words in a UINT32 matrix go up the same way.
    TMatrice2D u32;
    u32.SetDims(ct::UINT32, 7, 5);
    for (int i = 0; i < 35; ++i) u32.Data<uint32_t>()[i] = ~m.PtrDati()[i];
    K.SetTexture2D(u32);
    Quad();
    ReadPixelsFromGL_ABGR(back);
    for (int i = 0; i < 35; ++i) ASSERT_EQ(back.PtrDati()[i], ~m.PtrDati()[i]) << i;

    // A UINT16 matrix is luminance: k * 257 reads back as grey k, opaque.
    Size(3, 2);
    Texture(TKernelTextureGL::TTarget::T2D, GL_TEXTURE_2D);
    TMatrice2D u16;
    u16.SetDims(ct::UINT16, 3, 2);
    const uint16_t greys[] = {0, 1, 127, 128, 254, 255};
    for (int i = 0; i < 6; ++i) u16.Data<uint16_t>()[i] = uint16_t(greys[i] * 257);
    K.SetTexture2D(u16);
    Quad();
    back.SetDims(3, 2);
    ReadPixelsFromGL_ARGB(back);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(back.PtrDati()[i], 0xFF000000u | greys[i] * 0x010101u) << i;
}

TEST_F(DisplayGL, Textures1DAnd3DSampleBack) {
    Size(5, 3);
    Texture(TKernelTextureGL::TTarget::T1D, GL_TEXTURE_1D);
    TMatrice1D line;
    line.SetDims(ct::UINT32, 5);
    for (int i = 0; i < 5; ++i) line.Data<uint32_t>()[i] = 0x11223344u * uint32_t(i + 1);
    K.SetTexture1D(line);
    Quad();
    TMappa back;
    back.SetDims(5, 3);
    ReadPixelsFromGL_ABGR(back);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x) ASSERT_EQ(back.PtrDati()[y * 5 + x], line.Data<uint32_t>()[x]) << x << "," << y;

    // A 4 x 3 x 2 volume: each slice drawn at its texture depth is that slice.
    Size(4, 3);
    Texture(TKernelTextureGL::TTarget::T3D, GL_TEXTURE_3D);
    TMatrice3D vol;
    vol.SetDims(ct::UINT32, 4, 3, 2);
    for (int i = 0; i < 24; ++i) vol.Data<uint32_t>()[i] = 0x01000000u * uint32_t(i + 1) + 0x00030507u * uint32_t(i);
    K.SetTexture3D(vol);
    back.SetDims(4, 3);
    for (int z = 0; z < 2; ++z) {
        Quad((z + 0.5f) / 2);
        ReadPixelsFromGL_ABGR(back);
        for (int i = 0; i < 12; ++i) ASSERT_EQ(back.PtrDati()[i], vol.Data<uint32_t>()[z * 12 + i]) << z << ":" << i;
    }
}

// A map drawn through the OpenGL path (written to the frame buffer, then
// swapped onto the surface) shows exactly as the same map drawn straight onto
// a surface: upright, every pixel in its place. A smaller map at (X, Y), the
// bottom left of its block in OpenGL's window coordinates, lands where the
// software path puts it at (X, Height - Y - its height).
TEST_F(DisplayGL, AMapThroughOpenGLShowsAsDrawnDirectly) {
    const uint32_t clear = 0xFF102030u;
    TMappa whole, part, rgba;
    Pattern(whole, 7, 5);
    Pattern(part, 4, 3);
    rgba.SetDims(7, 5);
    for (int i = 0; i < 35; ++i) rgba.PtrDati()[i] = SwapBR(whole.PtrDati()[i]);
    struct Case {
        const char* what;
        void (*write)(const TMappa&, int32_t, int32_t);
        const TMappa& map;
        int X, Y;
    } cases[] = {
        {"whole BGRA", WritePixelsToGL_BGRA, whole, 0, 0},
        {"whole RGBA", WritePixelsToGL_RGBA, rgba, 0, 0},
        {"part at (2, 1)", WritePixelsToGL_BGRA, part, 2, 1},
    };
    for (const Case& c : cases) {
        Size(7, 5, clear);
        c.write(c.map, c.X, c.Y);
        TMappa back;
        back.SetDims(c.map.Width(), c.map.Height());
        ReadPixelsFromGL_ARGB(back, c.X, c.Y);
        gl_.DeactiveGL();
        gl_.SwapBuffersGL();

        TDisplay soft(7, 5);
        TMappa bg;
        bg.SetDims(7, 5);
        bg.Fill(clear);
        soft.DrawMappa(bg);
        const TMappa& shown = c.write == WritePixelsToGL_RGBA ? whole : c.map;
        soft.DrawMappa(c.X, 5 - c.Y - shown.Height(), shown);
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 7; ++x)
                ASSERT_EQ(display_.Image().pixel(x, y), soft.Image().pixel(x, y)) << c.what << " at " << x << "," << y;
        // The block read back is the map written, row for row.
        EXPECT_EQ(Words(back), Words(shown)) << c.what;
        gl_.ActivateGL();
    }
}

// Written at (X, Y) through a viewport that does not start at the origin: the
// block lands at window (X, Y), its first row on top; the rest keeps the clear
// colour. The frame read whole is top-down too: its row y is window row 11 - y.
TEST_F(DisplayGL, WritePixelsLandAtTheirPosition) {
    const uint32_t clear = 0xFF102030u;
    struct Case {
        void (*write)(const TMappa&, int32_t, int32_t);
        void (*read)(TMappa&, int32_t, int32_t);
        bool swapped;  // the written bytes read back with red and blue exchanged
    } cases[] = {
        {WritePixelsToGL_BGRA, ReadPixelsFromGL_ARGB, false},
        {WritePixelsToGL_RGBA, ReadPixelsFromGL_ABGR, false},
        {WritePixelsToGL_BGRA, ReadPixelsFromGL_ABGR, true},
    };
    TMappa m, frame;
    Pattern(m, 4, 3);
    const int X = 9, Y = 6;
    for (const auto& c : cases) {
        Size(20, 12, clear);
        f_->glViewport(2, 3, 16, 8);
        c.write(m, X, Y);
        frame.SetDims(20, 12);
        c.read(frame, 0, 0);
        for (int y = 0; y < 12; ++y)
            for (int x = 0; x < 20; ++x) {
                const int wy = 11 - y;
                const bool in = x >= X && x < X + 4 && wy >= Y && wy < Y + 3;
                const uint32_t src = in ? m.PtrDati()[(Y + 2 - wy) * 4 + (x - X)] : clear;
                const bool swap = in ? c.swapped : c.read == ReadPixelsFromGL_ABGR;
                ASSERT_EQ(frame.PtrDati()[y * 20 + x], swap ? SwapBR(src) : src) << x << "," << y;
            }
        // Read at the offset: the block alone.
        TMappa block;
        block.SetDims(4, 3);
        c.read(block, X, Y);
        for (int i = 0; i < 12; ++i) ASSERT_EQ(block.PtrDati()[i], c.swapped ? SwapBR(m.PtrDati()[i]) : m.PtrDati()[i]);
    }
    // A position outside the viewport draws nothing.
    Size(20, 12, clear);
    f_->glViewport(2, 3, 16, 8);
    WritePixelsToGL_BGRA(m, 0, 0);
    frame.SetDims(20, 12);
    ReadPixelsFromGL_ARGB(frame);
    for (uint32_t w : Words(frame)) ASSERT_EQ(w, clear);
}
