#pragma once
// The off-screen drawing surface of one image panel. A renderer draws the
// pixel map, the measurement graphics and the corner texts on it; the panel
// then puts Image() on the screen in one copy. Drawing state (pen, brush,
// font, colours, background mode, text alignment) persists between calls, so
// each drawing routine sets what it needs before drawing.
//
// Colours are COLORREF values ($00BBGGRR).
#include <QImage>

#include <cstdint>
#include <string_view>

#include "display/canvas.h"
#include "display/mappa.h"
#include "imaging/core/geometria.h"

namespace korva {

class TDisplay {
public:
    // Sizes of 0 or less become 1. "Non posso creare compatibile Bitmap" when
    // the surface cannot be allocated.
    TDisplay(int32_t AWidth, int32_t AHeight);
    TDisplay(const TDisplay&) = delete;
    TDisplay& operator=(const TDisplay&) = delete;

    int32_t Width() const { return FWidth; }
    int32_t Height() const { return FHeight; }
    TVector2i Dims() const { return {FWidth, FHeight}; }
    // Nothing when the requested size equals the current one (compared before
    // raising to 1); otherwise a new black surface. On failure the surface
    // keeps its old size and pixels.
    void SetDims(int32_t AWidth, int32_t AHeight);

    TPen& Pen() { return FPen; }
    TBrush& Brush() { return FBrush; }
    TFont& Font() { return FFont; }
    // The vertical resolution of the screen the surface is shown on (its
    // logicalDpiY; 96 until the widget says otherwise).
    int32_t PixelsPerInch() const { return FPixelsPerInch; }
    void SetPixelsPerInch(int32_t ppi) { FPixelsPerInch = ppi > 0 ? ppi : 96; }
    // The font's character height = a size in points at that resolution.
    void SetFontPoints(int32_t points);
    // What the drawing goes through, and the pixels it lands on.
    TCanvas& Dc() { return *FDc; }
    const QImage& Image() const { return *FSurface.Surface(); }
    // Every later call is also written down by tap (which passes it on to the
    // surface); nullptr stops that.
    void SetDcTap(TRecordingCanvas* tap);

    // ---- Copies onto the surface, 1:1
    void DrawMappa(int32_t X, int32_t Y, int32_t AWidth, int32_t AHeight, const TMappa& mappa, int32_t XSrg,
                   int32_t YSrg);
    void DrawMappa(int32_t X, int32_t Y, const TMappa& mappa);
    void DrawMappa(const TMappa& mappa);
    void DrawBitmap(int32_t X, int32_t Y, int32_t AWidth, int32_t AHeight, const QImage& Bitmap, int32_t XSrg,
                    int32_t YSrg);
    void DrawBitmap(int32_t X, int32_t Y, const QImage& Bitmap);
    void DrawBitmap(const QImage& Bitmap);
    void DrawDisplay(int32_t X, int32_t Y, int32_t AWidth, int32_t AHeight, const TDisplay& display, int32_t XSrg,
                     int32_t YSrg);
    void DrawDisplay(int32_t X, int32_t Y, const TDisplay& display);
    void DrawDisplay(const TDisplay& display);

    // ---- Copies from the surface
    // The inclusive rectangle R, clipped to the surface; alpha bytes 0.
    void AcquireToMappa(TRect R, TMappa& mappa) const;
    void AcquireToMappa(TMappa& mappa) const;

    // ---- Drawing
    void Clear(uint32_t color);
    // Outline of Width x Height pixels at (X, Y), pen set to solid, width 1, colore.
    void ContornRect(int32_t X, int32_t Y, int32_t AWidth, int32_t AHeight, uint32_t colore);
    // The same for an inclusive rectangle.
    void ContornRect(const TRect& rect, uint32_t colore);
    // An inclusive rectangle with the selected pen and brush.
    void ContornRect(const TRect& rect);
    void Circle(const TVector2f& C, float raggio);
    void ApplyPen();
    void ApplyBrush();
    void ApplyFont();
    void SetNullBrush();
    void SetColor(uint32_t color);
    void SetBackColor(uint32_t color);
    void SetBackTrasparent();
    void SetTextAlign(uint32_t align);
    // UTF-8 text; an empty text draws nothing.
    void Text(int32_t X, int32_t Y, std::string_view S);
    // Clipped to Rect (Right and Bottom excluded), which is first filled with
    // the background colour unless RectTrasparent, even for an empty text.
    void Text(int32_t X, int32_t Y, std::string_view S, const TRect& Rect, bool RectTrasparent);

private:
    // A new black surface of the size raised to 1, or the old one kept and
    // "Non posso creare compatibile Bitmap".
    void NewSurface(int32_t AWidth, int32_t AHeight);

    TQtCanvas FSurface;
    TCanvas* FDc = &FSurface;
    int32_t FWidth = 1;
    int32_t FHeight = 1;
    TPen FPen;
    TBrush FBrush;
    TFont FFont;
    int32_t FPixelsPerInch = 96;
};

} // namespace korva
