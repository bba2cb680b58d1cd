/*
 * Turns one stored frame into a picture. RenderFrameToBitmap calls RenderFrameToMappa, which
 * checks the photometric interpretation and reads the frame through ReadFrameForDrawing. Colour
 * frames become R, G, B bytes through SamplesToBytes, YbrToRgb, ReadYbr422 or PaletteToRgb, and
 * monochrome frames keep their stored values. The frame and its overlay mask are then fitted into
 * the requested size. Monochrome values are windowed, with WindowOfPixels as the fallback,
 * inverted for MONOCHROME1 and given black padding by FillOutsideImage. The same stream is shared
 * by frame, palette and overlay reads, and each of them sets its own position.
 */
#include "display/render/RenderFrame.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>
#include <limits>
#include <memory>

#include "display/render/DisplayRenderMessages.h"
#include "imaging/core/codetype.h"
#include "imaging/core/resampling.h"
#include "imaging/core/sistemacoordinate.h"
#include "platform/error.h"

namespace korva {

bool IsMonochrome1(const TRecImagePixel& ip) { return ip.photometricInterpretation == "MONOCHROME1"; }
bool IsMonochrome2(const TRecImagePixel& ip) { return ip.photometricInterpretation == "MONOCHROME2"; }
bool IsRGBImage(const TRecImagePixel& ip) { return ip.photometricInterpretation == "RGB"; }
// Exact, case-sensitive comparisons: any other spelling is not a colour image.
bool IsColourImage(const TRecImagePixel& ip) {
    const std::string& pi = ip.photometricInterpretation;
    return pi == "RGB" || pi == "YBR_FULL" || pi == "YBR_FULL_422" || pi == "PALETTE COLOR";
}
bool IsDrawnPhotometric(const TRecImagePixel& ip) {
    return IsMonochrome1(ip) || IsMonochrome2(ip) || IsColourImage(ip);
}

void CheckDrawnPhotometric(const TRecImagePixel& ip) {
    if (!IsDrawnPhotometric(ip)) throw EKorva(msg::PhotometricNotDrawable);
}

namespace {

// Stored samples (bitsStored significant bits) to bytes in one step: their
// top 8 bits, or shifted up to 8 bits when fewer are stored. Negative
// samples (signed colour) show as 0.
void SamplesToBytes(TMatrice2D& M, uint16_t bitsStored) {
    // Bytes with all 8 bits stored are already in final form and are left untouched.
    if (M.CodeType() == ct::UINT8 && bitsStored == 8) return;
    TMatrice2D B;
    B.SetDims(ct::UINT8, M.SizeX(), M.SizeY());
    uint8_t* d = B.Data<uint8_t>();
    const int64_t n = M.Count();
    // For example, 12 bits stored give down 4 and up 0, so sample 4095 becomes 255; 6 bits stored
    // give up 2, so 63 becomes 252.
    const int down = bitsStored > 8 ? bitsStored - 8 : 0, up = bitsStored < 8 ? 8 - bitsStored : 0;
    DispatchCodeType(M.CodeType(), [&](auto tag) {
        using T = typename decltype(tag)::type;
        if constexpr (IntegerElem<T>) {
            const T* s = M.Data<T>();
            for (int64_t i = 0; i < n; ++i) {
                // The shift is done on int64_t, so a negative signed sample stays negative and the
                // clamp then turns it into 0.
                const int64_t v = (static_cast<int64_t>(s[i]) >> down) << up;
                d[i] = static_cast<uint8_t>(std::clamp<int64_t>(v, 0, 255));
            }
        }
    });
    // The byte matrix replaces M, so callers see UINT8 data with the same dimensions.
    B.CloneTo(M);
}

uint8_t ClampByte(double v) {
    // Rounds half up inside the range: 127.5 gives 128, and anything at 255 or above gives 255.
    return static_cast<uint8_t>(v <= 0 ? 0 : v >= 255 ? 255 : static_cast<int>(v + 0.5));
}

// One full-range YCbCr triple to RGB, as the standard defines YBR_FULL.
void YbrPixelToRgb(int y, int cb, int cr, uint8_t* rgb) {
    // Worked case: y 100, cb 128, cr 200 give R 100 + 1.402 * 72 = 200.9, so 201; G 100 - 0.714 *
    // 72 = 48.6, so 49; B 100.
    rgb[0] = ClampByte(y + 1.402 * (cr - 128));
    rgb[1] = ClampByte(y - 0.3441362862 * (cb - 128) - 0.7141362862 * (cr - 128));
    rgb[2] = ClampByte(y + 1.772 * (cb - 128));
}

// Interleaved Y, Cb, Cr bytes to R, G, B in place.
void YbrToRgb(TMatrice2D& M) {
    uint8_t* p = M.Data<uint8_t>();
    // Works in place: the three values are passed by value before any byte is written. A trailing
    // incomplete triple is skipped.
    for (int64_t i = 0, n = M.Count(); i + 2 < n; i += 3) YbrPixelToRgb(p[i], p[i + 1], p[i + 2], p + i);
}

// YBR_FULL_422: each pair of pixels is stored as Y1 Y2 Cb Cr. The frame is
// read as that many single samples and widened to three bytes a pixel.
void ReadYbr422(TStream& stream, TMatrice2D& M, const TRecImagePixel& ip, int32_t frame) {
    // Each pair of pixels shares one Cb and one Cr, so the column count must be even.
    if (ip.planes != 3 || ip.cols % 2 != 0) throw EKorva(msg::Ybr422Invalid);
    // A copy describing the same bytes as unsigned one-sample data, so the reader returns the raw
    // Y, Y, Cb, Cr sequence. The rows are doubled when the doubled value fits in 16 bits, for
    // example 512 becomes 1024; otherwise the columns are doubled.
    TRecImagePixel raw = ip;
    raw.photometricInterpretation = "MONOCHROME2";
    raw.planes = 1;
    raw.pixelRepresentation = 0;
    raw.overlays.clear();
    // Two samples a pixel: the same bytes read as twice the rows (or columns).
    if (ip.rows <= 0x7FFF)
        raw.rows = static_cast<uint16_t>(ip.rows * 2);
    else if (ip.cols <= 0x7FFF)
        raw.cols = static_cast<uint16_t>(ip.cols * 2);
    else
        throw EKorva(msg::Ybr422Invalid);
    TMatrice2D S;
    ReadFrameToMatrice2D(stream, S, raw, frame);
    SamplesToBytes(S, ip.bitsStored);
    // Three bytes a pixel, so each output row is cols * 3 bytes wide.
    M.SetDims(ct::UINT8, int32_t{ip.cols} * 3, ip.rows);
    const uint8_t* s = S.Data<uint8_t>();
    uint8_t* d = M.Data<uint8_t>();
    // With an even column count, no pair crosses a row. For example, 4 columns by 2 rows give 4
    // pairs, read from 16 samples into 24 bytes.
    const int64_t pairs = int64_t{ip.cols} * ip.rows / 2;
    for (int64_t k = 0; k < pairs; ++k, s += 4, d += 6) {
        // Both pixels of the pair take the shared chroma samples s[2] and s[3].
        YbrPixelToRgb(s[0], s[2], s[3], d);
        YbrPixelToRgb(s[1], s[2], s[3], d + 3);
    }
}

// The three palette tables (red, green, blue) as bytes, indexed from the
// first mapped value; values below it take the first entry, above the last
// one the last entry.
struct TPalette {
    std::array<std::vector<uint8_t>, 3> lut;
    std::array<int32_t, 3> first{};
};

TPalette ReadPalette(TStream& stream, const TRecImagePixel& ip) {
    TPalette pal;
    for (size_t i = 0; i < 3; ++i) {
        const auto& desc = ip.paletteColorDescriptor[i];
        // A descriptor entry count of 0 stands for 65536 entries.
        const int64_t entries = desc[0] == 0 ? 65536 : desc[0];
        const int64_t pos = ip.PositionTableColor[i], size = ip.SizeTableColor[i];
        // A table must have some bytes and at most 2 * 65536 + 2 of them.
        if (pos < 0 || size <= 0 || size > 2 * 65536 + 2) throw EKorva(msg::PaletteLutInvalid);
        // Written as a subtraction so that pos + size cannot overflow.
        if (pos > stream.Size() || size > stream.Size() - pos) throw EKorva(msg::PaletteLutInvalid);
        std::vector<uint8_t> raw(static_cast<size_t>(size));
        stream.SetPosition(pos);
        stream.ReadBuffer(raw.data(), raw.size());
        const bool big = ip.syntaxDati == SYNTAX_EXPLICIT_BE;
        const auto word = [&](int64_t k) -> uint16_t {
            const uint8_t a = raw[static_cast<size_t>(2 * k)], b = raw[static_cast<size_t>(2 * k + 1)];
            return big ? static_cast<uint16_t>(a << 8 | b) : static_cast<uint16_t>(b << 8 | a);
        };
        std::vector<uint8_t>& out = pal.lut[i];
        out.resize(static_cast<size_t>(entries));
        // Eight-bit entries stored in fewer than two bytes each are packed. With 256 entries, a
        // table of 256 bytes takes this path, and one of 512 bytes takes the word path.
        if (desc[2] <= 8 && size < 2 * entries) {
            // 8-bit entries packed two to a word, in byte order.
            if (size < entries) throw EKorva(msg::PaletteLutInvalid);
            for (int64_t k = 0; k < entries; ++k) {
                // In big-endian data, entry 0 sits at byte 1 and entry 1 at byte 0.
                const size_t at = static_cast<size_t>(big ? k ^ 1 : k);  // big-endian words swap their bytes
                // With an odd entry count in big-endian data, the last index can fall past the
                // end: 3 entries in 3 bytes put k = 2 at byte 3, which yields 0.
                out[static_cast<size_t>(k)] = at < raw.size() ? raw[at] : 0;
            }
        } else {
            if (size < 2 * entries) throw EKorva(msg::PaletteLutInvalid);
            for (int64_t k = 0; k < entries; ++k) {
                const uint16_t v = word(k);
                // In the word path, 8-bit entries keep the low byte and 16-bit entries keep the
                // high byte, so 0xABCD gives 0xAB.
                out[static_cast<size_t>(k)] = desc[2] <= 8 ? static_cast<uint8_t>(v & 0xFF) : static_cast<uint8_t>(v >> 8);
            }
        }
        // The first mapped value is signed for signed pixel data.
        pal.first[i] = ip.pixelRepresentation == 1 ? int32_t{static_cast<int16_t>(desc[1])} : int32_t{desc[1]};
    }
    return pal;
}

void PaletteToRgb(TStream& stream, TMatrice2D& M, const TRecImagePixel& ip) {
    // Called after the frame has been read, because reading the tables moves the stream position.
    const TPalette pal = ReadPalette(stream, ip);
    TMatrice2D C;
    C.SetDims(ct::UINT8, M.SizeX() * 3, M.SizeY());
    uint8_t* d = C.Data<uint8_t>();
    const int64_t n = M.Count();
    DispatchCodeType(M.CodeType(), [&](auto tag) {
        using T = typename decltype(tag)::type;
        if constexpr (IntegerElem<T>) {
            const T* s = M.Data<T>();
            for (int64_t p = 0; p < n; ++p)
                for (size_t c = 0; c < 3; ++c) {
                    const std::vector<uint8_t>& lut = pal.lut[c];
                    // Values are taken relative to the first mapped value and clamped. With first
                    // 100 and 256 entries, 50 maps to entry 0 and 400 to entry 255.
                    const int64_t k = std::clamp<int64_t>(static_cast<int64_t>(s[p]) - pal.first[c], 0,
                                                          static_cast<int64_t>(lut.size()) - 1);
                    d[3 * p + c] = lut[static_cast<size_t>(k)];
                }
        }
    });
    C.CloneTo(M);
}

} // namespace

void ReadFrameForDrawing(TStream& stream, TMatrice2D& M, const TRecImagePixel& ip, int32_t frame) {
    const std::string& pi = ip.photometricInterpretation;
    // YBR_FULL is read as RGB, brought to bytes, and only then converted, because YbrToRgb works
    // on UINT8 data.
    if (pi == "YBR_FULL") {
        TRecImagePixel asRgb = ip;
        asRgb.photometricInterpretation = "RGB";
        ReadFrameToMatrice2D(stream, M, asRgb, frame);
        SamplesToBytes(M, ip.bitsStored);
        YbrToRgb(M);
    } else if (pi == "YBR_FULL_422") {
        ReadYbr422(stream, M, ip, frame);
    } else {
        // Monochrome and palette frames keep their stored element type; palette indices are looked
        // up afterwards.
        ReadFrameToMatrice2D(stream, M, ip, frame);
        if (pi == "RGB")
            SamplesToBytes(M, ip.bitsStored);
        else if (pi == "PALETTE COLOR")
            PaletteToRgb(stream, M, ip);
    }
}

void OverlayMask(TStream& stream, const TRecImagePixel& ip, TMatrice2D& mask) {
    // Zeroed at the image's size, so a frame without overlay bits stays 0 everywhere.
    mask.SetDims(ct::UINT8, ip.cols, ip.rows);
    mask.Fill(int64_t{0});
    for (const TRecOverlay& ov : ip.overlays) {
        TMatrice2D plane;
        ReadOverlayToMatrice2D(stream, plane, ov);
        // Overlay origins are 1-based, hence the minus 1.
        OverlayFrom(mask, plane, ov.colOrigine - 1, ov.rowOrigine - 1, 255);
    }
}

bool WindowOfPixels(const TMatrice2D& M, const TMatrice2D* mask, float slope, float intercept, double& width,
                    double& level) {
    double mn = std::numeric_limits<double>::max();
    double mx = std::numeric_limits<double>::lowest();
    // A mask whose count differs from M's makes the function return false without scanning.
    const uint8_t* in = mask && mask->Count() == M.Count() ? mask->Data<uint8_t>() : nullptr;
    if (mask && !in) return false;
    const int64_t n = M.Count();
    DispatchCodeType(M.CodeType(), [&](auto tag) {
        using T = typename decltype(tag)::type;
        if constexpr (IntegerElem<T> || RealElem<T>) {
            const T* p = M.Data<T>();
            for (int64_t i = 0; i < n; ++i) {
                if (in && !in[i]) continue;
                const double v = static_cast<double>(p[i]);
                mn = std::min(mn, v);
                mx = std::max(mx, v);
            }
        }
    });
    // Also false when every value is masked out, M is empty, or its element type is neither
    // integer nor real.
    if (!(mn <= mx)) return false;
    // Example: stored values 0 to 1000 with slope 1 and intercept -1024 give level -524 and width
    // 1000. A constant picture gets width 1.
    level = (mn + mx) / 2 * slope + intercept;
    // A negative slope spans the same distance, reversed.
    width = std::max((mx - mn) * std::fabs(double(slope)), 1.0);
    return true;
}

void FillOutsideImage(TMappa& map, const TMatrice2D& inside, uint32_t colour) {
    // Does nothing unless the mask is UINT8 and matches the map's size.
    if (inside.CodeType() != ct::UINT8 || inside.SizeX() != map.Width() || inside.SizeY() != map.Height()) return;
    const uint8_t* in = inside.Data<uint8_t>();
    uint32_t* d = map.PtrDati();
    for (int64_t i = 0, n = map.PixelCount(); i < n; ++i)
        if (!in[i]) d[i] = colour;
}

void RenderFrameToMappa(TStream& stream, const TRecImagePixel& ip, int32_t W, int32_t H, int32_t frame, TMappa& map) {
    CheckDrawnPhotometric(ip);
    if (ip.cols == 0 || ip.rows == 0) throw EKorva(msg::ImageSizeInvalid);
    // The map is cleared even when nothing is drawn, so W or H of 0 or less returns an empty map.
    map.SetDims(std::max(W, 0), std::max(H, 0));
    map.Fill(0);
    if (W <= 0 || H <= 0) return;
    TMatrice2D M;
    ReadFrameForDrawing(stream, M, ip, frame);
    std::unique_ptr<TMatrice2D> ov;
    if (!ip.overlays.empty()) {
        ov = std::make_unique<TMatrice2D>();
        OverlayMask(stream, ip, *ov);
    }
    // Copies, because WindowOfPixels may overwrite them.
    double win = ip.Window, lev = ip.Level;
    // The picture keeps its pixel aspect and fits the area whole, centred.
    const double ratio = ip.PixelSize.x > 0 && ip.PixelSize.y > 0 ? double(ip.PixelSize.y) / ip.PixelSize.x : 1.0;
    // Example: 512 x 256 pixels, ratio 1, into 256 x 256 gives t = min(0.5, 1.0) = 0.5, so the
    // picture is 256 x 128.
    const double t = std::min(double(W) / ip.cols, double(H) / (ip.rows * ratio));
    const TRefGlobale refOut =
        ZoomRefGlobale(RefGlobaleIdentity, static_cast<float>(t), static_cast<float>(t * ratio), 1);
    if (IsColourImage(ip)) {
        TMappa colour;
        colour.SetFromBGR(M, 0);
        colour.TrasformaMappa(RefGlobaleIdentity, map, refOut, 0);
    } else {
        const bool mono1 = IsMonochrome1(ip);
        const float slope = ip.RescaleSlope, intercept = ip.RescaleIntercept;
        // Chooses which end of the stored range fills the padding before windowing;
        // FillOutsideImage blackens it afterwards anyway.
        const bool minIsBlack = (!mono1 && slope >= 0) || (mono1 && slope < 0);
        const double outVal = minIsBlack ? MinPixelValue(ip) : MaxPixelValue(ip);
        TMatrice2D Z, inside;
        Z.SetDims(M.CodeType(), W, H);
        // inside marks the output pixels that map onto the frame, for the window fallback and the
        // padding.
        TrasformaMatrice(M, RefGlobaleIdentity, Z, refOut, outVal, &inside);
        // No window, or one that leaves the picture nearly black: the window
        // spans the picture's own values (the padding around it does not count).
        // The default window from the bits is no window of this picture:
        // only a stored one is kept, as the panel keeps it.
        const bool stored = ip.IsWindow && win >= 1;
        // The stored window is applied first so the brightness test below can judge it.
        if (stored) map.SetFromWindowLevel(Z, slope, intercept, lev - win / 2, lev + win / 2, 0, 255, 255);
        if ((!stored || map.CountPixelsOn(16) < 0.01f) && WindowOfPixels(Z, &inside, slope, intercept, win, lev))
            map.SetFromWindowLevel(Z, slope, intercept, lev - win / 2, lev + win / 2, 0, 255, 255);
        // Inverts after windowing and before the padding is filled, so the padding stays black.
        if (mono1) map.InvertARGB();
        // The padding is black whatever the window makes of its value.
        FillOutsideImage(map, inside, 0);
    }
    if (ov) {
        TMatrice2D Zov;
        Zov.SetDims(ct::UINT8, W, H);
        // Uses the same mapping as the picture, so overlay bits land on their pixels.
        TrasformaMatriceRep(*ov, RefGlobaleIdentity, Zov, refOut, 0);
        // Draws the overlay in white.
        map.CopyOverlayFrom(Zov, 0xFFFFFF, 0, 0);
    }
}

void CheckPreviewSize(int32_t W, int32_t H) {
    if (W < 1 || H < 1) throw EKorva(MsgPreviewSize);
}

bool RenderFrameToBitmap(TStream& stream, const TRecImagePixel& rec, int32_t AWidth, int32_t AHeight,
                         TStream& outStream, int32_t frame) {
    CheckPreviewSize(AWidth, AHeight);
    // The output is emptied before drawing, so only this call's BMP ends up in it.
    outStream.SetSize(0);
    outStream.SetPosition(0);
    TMappa map(TMappaBuild::Print);
    bool drawn = true;
    try {
        RenderFrameToMappa(stream, rec, AWidth, AHeight, frame, map);
    } catch (const std::exception&) {
        drawn = false;
    }
    if (!drawn) {
        // The map may hold a partly drawn picture, so it is resized and filled with the error
        // colour.
        map.SetDims(std::max(AWidth, 0), std::max(AHeight, 0));
        map.Fill(RenderErrorColor);
    }
    map.ToBitmap(outStream);
    return drawn;
}

} // namespace korva
