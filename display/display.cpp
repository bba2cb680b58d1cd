/*
 * TDisplay owns a TQtCanvas surface and sends its drawing and copying through Dc(). SetDcTap can
 * put a TRecordingCanvas wired to that surface in between, so calls are logged and still painted.
 * Creating or resizing builds a new black surface and throws EKorva when the size is over
 * TMappa::MaxPixels or cannot be allocated. Pen and font settings are kept in FPen and FFont and
 * reach the canvas only through ApplyPen and ApplyFont, while brush, colour and text settings go
 * to the canvas at once. AcquireToMappa reads the surface back through Image(), not Dc().
 */
#include "display/display.h"

#include <algorithm>

#include "display/DisplayMessages.h"
#include "platform/error.h"

namespace korva {

namespace {
// Surfaces share the pixel maps' bound so that any of them can be acquired.
bool SurfaceSizeOk(int64_t w, int64_t h) { return w * h <= TMappa::MaxPixels; }
} // namespace

// A size below 1 becomes 1 and a failure throws, so a constructed display always has a surface.
TDisplay::TDisplay(int32_t AWidth, int32_t AHeight) { NewSurface(AWidth, AHeight); }

void TDisplay::SetDims(int32_t AWidth, int32_t AHeight) {
    // An unchanged size keeps the surface and its pixels; any other size starts over with a black
    // surface.
    if (AWidth == FWidth && AHeight == FHeight) return;
    NewSurface(AWidth, AHeight);
}

void TDisplay::NewSurface(int32_t AWidth, int32_t AHeight) {
    const int32_t w = std::max(AWidth, 1), h = std::max(AHeight, 1);
    // On failure, FWidth and FHeight keep their old values and the old surface stays.
    if (!SurfaceSizeOk(w, h) || !FSurface.Resize(w, h)) throw EKorva(msg::SurfaceCreate);
    FWidth = w;
    FHeight = h;
}

void TDisplay::SetDcTap(TRecordingCanvas* tap) {
    // The tap is pointed at this display's surface; a null tap sends drawing straight to the
    // surface again.
    if (tap) tap->Target = &FSurface;
    FDc = tap ? static_cast<TCanvas*>(tap) : &FSurface;
}

// ---- Copies onto the surface

void TDisplay::DrawMappa(int32_t X, int32_t Y, int32_t AWidth, int32_t AHeight, const TMappa& mappa, int32_t XSrg,
                         int32_t YSrg) {
    Dc().SetPixels(X, Y, AWidth, AHeight, mappa.Pixels(), XSrg, YSrg);
}
void TDisplay::DrawMappa(int32_t X, int32_t Y, const TMappa& mappa) {
    DrawMappa(X, Y, mappa.Width(), mappa.Height(), mappa, 0, 0);
}
void TDisplay::DrawMappa(const TMappa& mappa) { DrawMappa(0, 0, mappa); }

void TDisplay::DrawBitmap(int32_t X, int32_t Y, int32_t AWidth, int32_t AHeight, const QImage& Bitmap, int32_t XSrg,
                          int32_t YSrg) {
    if (Bitmap.isNull()) return;
    // A device-independent 32-bit copy, rows top-down.
    const QImage dib = Bitmap.format() == QImage::Format_RGB32 ? Bitmap : Bitmap.convertToFormat(QImage::Format_RGB32);
    if (dib.isNull()) return;
    // Rows of an RGB32 image are exactly width words long.
    const TPixelBlock block{reinterpret_cast<const uint32_t*>(dib.constBits()), dib.width(), dib.height()};
    Dc().SetPixels(X, Y, AWidth, AHeight, block, XSrg, YSrg);
}
void TDisplay::DrawBitmap(int32_t X, int32_t Y, const QImage& Bitmap) {
    DrawBitmap(X, Y, Bitmap.width(), Bitmap.height(), Bitmap, 0, 0);
}
void TDisplay::DrawBitmap(const QImage& Bitmap) { DrawBitmap(0, 0, Bitmap); }

void TDisplay::DrawDisplay(int32_t X, int32_t Y, int32_t AWidth, int32_t AHeight, const TDisplay& display,
                           int32_t XSrg, int32_t YSrg) {
    // Reads the other display's surface itself, not through its tap. A display drawn onto itself
    // is handled by BitBlt's snapshot.
    Dc().BitBlt(X, Y, AWidth, AHeight, display.FSurface, XSrg, YSrg);
}
void TDisplay::DrawDisplay(int32_t X, int32_t Y, const TDisplay& display) {
    DrawDisplay(X, Y, display.Width(), display.Height(), display, 0, 0);
}
void TDisplay::DrawDisplay(const TDisplay& display) { DrawDisplay(0, 0, display); }

// ---- Copies from the surface

void TDisplay::AcquireToMappa(TRect R, TMappa& mappa) const {
    R.Left = std::max(R.Left, 0);
    R.Top = std::max(R.Top, 0);
    // R is inclusive, so Right and Bottom are clamped to the last column and row.
    R.Right = std::min(R.Right, FWidth - 1);
    R.Bottom = std::min(R.Bottom, FHeight - 1);
    if (R.Right < R.Left || R.Bottom < R.Top) {
        // A reversed rectangle, or one wholly outside the surface, yields an empty 0 x 0 map.
        mappa.SetDims(0, 0);
        return;
    }
    const int32_t w = R.Right - R.Left + 1, h = R.Bottom - R.Top + 1;
    mappa.SetDims(w, h);
    const QImage& img = Image();
    uint32_t* d = mappa.PtrDati();
    for (int32_t a = 0; a < h; ++a) {
        const auto* s = reinterpret_cast<const uint32_t*>(img.constScanLine(R.Top + a)) + R.Left;
        // The alpha byte is cleared, so the map holds 0x00RRGGBB words. The index is 64-bit so
        // that a * w cannot overflow.
        for (int32_t x = 0; x < w; ++x) d[static_cast<int64_t>(a) * w + x] = s[x] & 0x00FFFFFFu;
    }
}

void TDisplay::AcquireToMappa(TMappa& mappa) const { AcquireToMappa({0, 0, FWidth - 1, FHeight - 1}, mappa); }

// ---- Drawing

void TDisplay::Clear(uint32_t color) { Dc().FillRect({0, 0, FWidth, FHeight}, color); }

void TDisplay::ContornRect(int32_t X, int32_t Y, int32_t AWidth, int32_t AHeight, uint32_t colore) {
    FPen.Style = TPenStyle::psSolid;
    FPen.Width = 1;
    FPen.Color = colore;
    ApplyPen();
    SetNullBrush();
    // After the call the canvas brush stays clear and FPen keeps these values; FBrush is not
    // touched.
    Dc().Rectangle(X, Y, SaturateInt32(int64_t{X} + AWidth), SaturateInt32(int64_t{Y} + AHeight));
}

void TDisplay::ContornRect(const TRect& rect, uint32_t colore) {
    // rect is inclusive, so {0,0,9,9} becomes a 10 x 10 outline over 0..9.
    ContornRect(rect.Left, rect.Top, SaturateInt32(int64_t{rect.Right} - rect.Left + 1),
                SaturateInt32(int64_t{rect.Bottom} - rect.Top + 1), colore);
}

void TDisplay::ContornRect(const TRect& rect) {
    // Uses whatever pen and brush the canvas holds. The +1 turns the inclusive Right and Bottom
    // into Rectangle's exclusive edges.
    Dc().Rectangle(rect.Left, rect.Top, SaturateInt32(int64_t{rect.Right} + 1), SaturateInt32(int64_t{rect.Bottom} + 1));
}

void TDisplay::Circle(const TVector2f& C, float raggio) {
    // Sums are taken in long double before narrowing to float. Because Ellipse excludes the right
    // and bottom edges, the box spans from C - r to one less than C + r.
    Dc().Ellipse(RoundSingle(ToSingle((long double)C.x - raggio)), RoundSingle(ToSingle((long double)C.y - raggio)),
                 RoundSingle(ToSingle((long double)C.x + raggio)), RoundSingle(ToSingle((long double)C.y + raggio)));
}

void TDisplay::ApplyPen() { Dc().SelectPen(FPen); }
void TDisplay::ApplyBrush() { Dc().SelectBrush(FBrush); }
void TDisplay::ApplyFont() { Dc().SelectFont(FFont); }

void TDisplay::SetFontPoints(int32_t points) {
    // Points are 1/72 inch; halves round away from zero.
    const int64_t pixels = (int64_t{std::max(points, 0)} * FPixelsPerInch + 36) / 72;
    FFont.Height = -static_cast<int32_t>(std::min<int64_t>(pixels, 1 << 16));
}
// Selects a clear brush on the canvas without changing FBrush, so ApplyBrush brings back the
// stored brush.
void TDisplay::SetNullBrush() { Dc().SelectBrush({0, TBrushStyle::bsClear}); }
void TDisplay::SetColor(uint32_t color) { Dc().SetTextColor(color); }
void TDisplay::SetBackColor(uint32_t color) {
    // Setting a background colour also turns the background opaque.
    Dc().SetBkMode(true);
    Dc().SetBkColor(color);
}
void TDisplay::SetBackTrasparent() { Dc().SetBkMode(false); }
void TDisplay::SetTextAlign(uint32_t align) { Dc().SetTextAlign(align); }

void TDisplay::Text(int32_t X, int32_t Y, std::string_view S) {
    // Empty text is stopped before it reaches the canvas, so a tap records nothing for it.
    if (S.empty()) return;
    Dc().TextOut(X, Y, S);
}

void TDisplay::Text(int32_t X, int32_t Y, std::string_view S, const TRect& Rect, bool RectTrasparent) {
    // The text is always clipped to Rect; unless RectTrasparent is set, Rect is also filled with
    // the background colour.
    Dc().ExtTextOut(X, Y, ETO_CLIPPED | (RectTrasparent ? 0u : ETO_OPAQUE), Rect, S);
}

} // namespace korva
