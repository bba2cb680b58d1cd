#include "display/render/RenderFrame.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

#include "imaging/core/codetype.h"
#include "imaging/core/resampling.h"
#include "imaging/core/sistemacoordinate.h"
#include "platform/error.h"

namespace korva {

bool IsMonochrome1(const TRecImagePixel& ip) { return ip.photometricInterpretation == "MONOCHROME1"; }
bool IsMonochrome2(const TRecImagePixel& ip) { return ip.photometricInterpretation == "MONOCHROME2"; }
bool IsRGBImage(const TRecImagePixel& ip) { return ip.photometricInterpretation == "RGB"; }
bool IsDrawnPhotometric(const TRecImagePixel& ip) {
    return IsMonochrome1(ip) || IsMonochrome2(ip) || IsRGBImage(ip);
}

void CheckDrawnPhotometric(const TRecImagePixel& ip) {
    if (!IsDrawnPhotometric(ip)) throw EKorva("Photometric Interpretation non disegnabile");
}

void NormaliseStoredSamples(TMatrice2D& M, const TRecImagePixel& ip) {
    if (!IsRGBImage(ip) || ip.bitsStored == 8 || ip.bitsStored == 0 || ip.bitsStored > 32) return;
    if (ip.bitsStored > 8)
        ShiftBitRight(M, static_cast<uint8_t>(ip.bitsStored - 8));
    else
        ShiftBitLeft(M, static_cast<uint8_t>(8 - ip.bitsStored));
}

void OverlayMask(TStream& stream, const TRecImagePixel& ip, TMatrice2D& mask) {
    mask.SetDims(ct::UINT8, ip.cols, ip.rows);
    mask.Fill(int64_t{0});
    for (const TRecOverlay& ov : ip.overlays) {
        TMatrice2D plane;
        ReadOverlayToMatrice2D(stream, plane, ov);
        OverlayFrom(mask, plane, ov.colOrigine - 1, ov.rowOrigine - 1, 255);
    }
}

bool WindowOfPixels(const TMatrice2D& M, const TMatrice2D* mask, float slope, float intercept, double& width,
                    double& level) {
    double mn = std::numeric_limits<double>::max();
    double mx = std::numeric_limits<double>::lowest();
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
    if (!(mn <= mx)) return false;
    level = (mn + mx) / 2 * slope + intercept;
    // A negative slope spans the same distance, reversed.
    width = std::max((mx - mn) * std::fabs(double(slope)), 1.0);
    return true;
}

void RenderFrameToMappa(TStream& stream, const TRecImagePixel& ip, int32_t W, int32_t H, int32_t frame, TMappa& map) {
    CheckDrawnPhotometric(ip);
    if (ip.cols == 0 || ip.rows == 0) throw EKorva("Dimensioni immagine non valide");
    map.SetDims(std::max(W, 0), std::max(H, 0));
    map.Fill(0);
    if (W <= 0 || H <= 0) return;
    TMatrice2D M;
    ReadFrameToMatrice2D(stream, M, ip, frame);
    NormaliseStoredSamples(M, ip);
    std::unique_ptr<TMatrice2D> ov;
    if (!ip.overlays.empty()) {
        ov = std::make_unique<TMatrice2D>();
        OverlayMask(stream, ip, *ov);
    }
    double win = ip.Window, lev = ip.Level;
    // The picture keeps its pixel aspect and fits the area whole, centred.
    const double ratio = ip.PixelSize.x > 0 && ip.PixelSize.y > 0 ? double(ip.PixelSize.y) / ip.PixelSize.x : 1.0;
    const double t = std::min(double(W) / ip.cols, double(H) / (ip.rows * ratio));
    const TRefGlobale refOut =
        ZoomRefGlobale(RefGlobaleIdentity, static_cast<float>(t), static_cast<float>(t * ratio), 1);
    if (IsRGBImage(ip)) {
        TMappa colour;
        colour.SetFromBGR(M, 0);
        colour.TrasformaMappa(RefGlobaleIdentity, map, refOut, 0);
    } else {
        const bool mono1 = IsMonochrome1(ip);
        const float slope = ip.RescaleSlope, intercept = ip.RescaleIntercept;
        const bool minIsBlack = (!mono1 && slope >= 0) || (mono1 && slope < 0);
        const double outVal = minIsBlack ? MinPixelValue(ip) : MaxPixelValue(ip);
        TMatrice2D Z, inside;
        Z.SetDims(M.CodeType(), W, H);
        TrasformaMatrice(M, RefGlobaleIdentity, Z, refOut, outVal, &inside);
        // No window, or one that leaves the picture nearly black: the window
        // spans the picture's own values (the padding around it does not count).
        const bool stored = win >= 1;
        if (stored) map.SetFromWindowLevel(Z, slope, intercept, lev - win / 2, lev + win / 2, 0, 255, 255);
        if ((!stored || map.CountPixelsOn(16) < 0.01f) && WindowOfPixels(Z, &inside, slope, intercept, win, lev))
            map.SetFromWindowLevel(Z, slope, intercept, lev - win / 2, lev + win / 2, 0, 255, 255);
        if (mono1) map.InvertARGB();
    }
    if (ov) {
        TMatrice2D Zov;
        Zov.SetDims(ct::UINT8, W, H);
        TrasformaMatriceRep(*ov, RefGlobaleIdentity, Zov, refOut, 0);
        map.CopyOverlayFrom(Zov, 0xFFFFFF, 0, 0);
    }
}

bool RenderFrameToBitmap(TStream& stream, const TRecImagePixel& rec, int32_t AWidth, int32_t AHeight,
                         TStream& outStream, int32_t frame) {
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
        map.SetDims(std::max(AWidth, 0), std::max(AHeight, 0));
        map.Fill(RenderErrorColor);
    }
    map.ToBitmap(outStream);
    return drawn;
}

} // namespace korva
