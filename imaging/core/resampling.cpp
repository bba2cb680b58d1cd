// Resampling between frames, overlay burning, weighted difference and bit shifts.
#include "imaging/core/resampling.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "imaging/core/ImagingCoreMessages.h"
#include "imaging/core/resampling_detail.h"
#include "imaging/core/resampling_planes.h"
#include "platform/error.h"

namespace korva {

namespace {

using resampling_detail::OutsideValue;
using resampling_detail::StoreInterpolated;

// The loops read and write one element type T in both matrices, so the codes must match.
void CheckSameType(const TMatrice2D& a, const TMatrice2D& b) {
    if (a.CodeType() != b.CodeType()) throw EKorva(msg::TwoMatricesNotSameType);
}

// Reading and writing one buffer would mix new values into what is read (and a
// mask reshaped over the source would change what the reading addresses): an
// aliased source is read from a copy.
template <class F>
void WithCopy(const TMatrice2D& m, F&& run) {
    // The copy has m's code and size and receives m at offset 0,0; it lives only until run
    // returns.
    TMatrice2D copy;
    copy.SetDims(m.CodeType(), m.SizeX(), m.SizeY());
    CopyTo(m, copy, 0, 0);
    run(copy);
}

// The weighted sum of the four neighbours. Products of a Single weight with an
// 8- or 16-bit integer or a Single value are exact in double, and the sum is
// rounded to Single or to a 16-bit integer afterwards, so double gives the
// extended result but for a sum within 2^-37 of a Single rounding midpoint;
// wider elements sum in extended precision.
template <class T>
using SumType = std::conditional_t<(IntegerElem<T> && sizeof(T) <= 2) || std::is_same_v<T, float> ||
                                       std::is_same_v<T, Complex32>,
                                   double, long double>;

// Weights of the corner pixel (w00), its x neighbour (w10), its y neighbour (w01) and the diagonal
// one (w11).
struct Weights {
    float w00, w10, w01, w11;
};

// The four weights, each formed in extended precision and rounded to Single.
inline Weights ExtendedWeights(float fx, float fy) {
    // 1 - f is formed exactly in long double and each product is rounded once to Single; fx is
    // widened for w11 so that product is not formed in float.
    const long double gx = 1.0L - fx, gy = 1.0L - fy;
    return {static_cast<float>(gx * gy), static_cast<float>(fx * gy), static_cast<float>(gx * fy),
            static_cast<float>((long double)fx * fy)};
}

// The same weights, in double where that is exact: when 1 - fx and 1 - fy are
// Singles every product is of two Singles, exact in double and rounded once.
// (A fraction below 2^-29 may pass the test without 1 - f being a Single;
// its products then round to the same Singles anyway.)
inline Weights MakeWeights(float fx, float fy) {
    // gx equals the exact 1 - fx in double only when the float subtraction lost nothing; e.g. fx =
    // fy = 0.25 passes and gives weights 0.5625, 0.1875, 0.1875 and 0.0625.
    const float gx = 1.0f - fx, gy = 1.0f - fy;
    if (static_cast<double>(gx) == 1.0 - static_cast<double>(fx) &&
        static_cast<double>(gy) == 1.0 - static_cast<double>(fy)) {
        const double dgx = gx, dgy = gy, dfx = fx, dfy = fy;
        return {static_cast<float>(dgx * dgy), static_cast<float>(dfx * dgy), static_cast<float>(dgx * dfy),
                static_cast<float>(dfx * dfy)};
    }
    return ExtendedWeights(fx, fy);
}

// The weighted sum of the element at q and its neighbours at +stepX, +stepY.
template <class T, class A>
inline T Blend(const T* q, ptrdiff_t stepX, ptrdiff_t stepY, const Weights& w) {
    // Real and imaginary parts are blended separately with the same weights in A, then each is
    // cast to the component type.
    if constexpr (ComplexElem<T>) {
        using P = decltype(T{}.re);
        const A re = A(w.w00) * q[0].re + A(w.w10) * q[stepX].re + A(w.w01) * q[stepY].re +
                     A(w.w11) * q[stepX + stepY].re;
        const A im = A(w.w00) * q[0].im + A(w.w10) * q[stepX].im + A(w.w01) * q[stepY].im +
                     A(w.w11) * q[stepX + stepY].im;
        return T{static_cast<P>(re), static_cast<P>(im)};
    } else {
        // Scalars are widened to A through ScalarValue, and StoreInterpolated turns the sum back
        // into T.
        const A v = A(w.w00) * A(ScalarValue(q[0])) + A(w.w10) * A(ScalarValue(q[stepX])) +
                    A(w.w01) * A(ScalarValue(q[stepY])) + A(w.w11) * A(ScalarValue(q[stepX + stepY]));
        return StoreInterpolated<T>(v);
    }
}

// One axis of a source point: the pixel index (-1 outside the pixels'
// extent), the step to the neighbour (0 at the last pixel: its weight is 0
// there, so 1xN sources render), the fraction f and 1 - f, and whether 1 - f is a Single.
struct AxisSample {
    // -1 marks a point outside the source; a default AxisSample is therefore the outside result.
    int32_t idx = -1;
    ptrdiff_t step = 0;
    float f = 0;
    float g = 0;
    bool exact = false;
};

// Example: p = 1.25, size 3, stride 1 gives idx 1, step 1, f 0.25, g 0.75, exact true.
inline AxisSample SampleAxis(float p, int32_t size, ptrdiff_t stride) {
    AxisSample a;
    if (!HoldOnPixelExtent(p, size)) return a;
    a.idx = TruncSingle(p);
    // At the last pixel the neighbour is the pixel itself, so no read goes past the source.
    a.step = a.idx < size - 1 ? stride : 0;
    a.f = p - static_cast<float>(a.idx);
    const long double g = 1.0L - a.f;
    a.g = static_cast<float>(g);
    // exact holds when the long double 1 - f survives rounding to Single.
    a.exact = a.g == g;
    return a;
}

// Frames whose rows stay rows (no rotation): every output row reads the same
// source columns, so the column samples are worked out once. The weights are
// those of the general loop: when both 1 - f are Singles their products are
// exact in double and rounded once, as in extended precision.
template <class T, class A>
void BilinearAxisAligned(const TMatrice2D& src, TMatrice2D& out, const TPixelMapping& m, double outVal,
                         uint8_t* mask) {
    const int32_t sx = src.SizeX(), sy = src.SizeY();
    const int32_t ox = out.SizeX(), oy = out.SizeY();
    const T outside = OutsideValue<T>(outVal);
    const T* in = src.Data<T>();
    T* dst = out.Data<T>();
    // px is accumulated in Single column by column, the same way the general loop advances.
    std::vector<AxisSample> cols(static_cast<size_t>(ox));
    float px = m.start.x;
    for (int32_t x = 0; x < ox; ++x) {
        cols[static_cast<size_t>(x)] = SampleAxis(px, sx, 1);
        px += m.dx.x;
    }
    float py = m.start.y;
    for (int32_t y = 0; y < oy; ++y, py += m.dy.y) {
        T* d = dst + static_cast<ptrdiff_t>(y) * ox;
        uint8_t* mk = mask ? mask + static_cast<ptrdiff_t>(y) * ox : nullptr;
        // The row sample uses stride sx, so its step moves one whole source row.
        const AxisSample r = SampleAxis(py, sy, sx);
        // A row outside the source is filled with the outside value, and its mask row is zeroed.
        if (r.idx < 0) {
            std::fill(d, d + ox, outside);
            if (mk) std::memset(mk, 0, static_cast<size_t>(ox));
            continue;
        }
        const T* rowp = in + static_cast<ptrdiff_t>(r.idx) * sx;
        // The row terms are held as double for the exact-product path below.
        const double gy = r.g, fy = r.f;
        for (int32_t x = 0; x < ox; ++x) {
            const AxisSample& c = cols[static_cast<size_t>(x)];
            if (c.idx < 0) {
                d[x] = outside;
                if (mk) mk[x] = 0;
                continue;
            }
            Weights w;
            // When both 1 - f are exact, the double products match MakeWeights; otherwise the
            // extended-precision weights are used.
            if (c.exact && r.exact) {
                const double gx = c.g, fx = c.f;
                w = {static_cast<float>(gx * gy), static_cast<float>(fx * gy), static_cast<float>(gx * fy),
                     static_cast<float>(fx * fy)};
            } else {
                w = ExtendedWeights(c.f, r.f);
            }
            // rowp + c.idx is the corner pixel; the steps reach its right and lower neighbours.
            d[x] = Blend<T, A>(rowp + c.idx, c.step, r.step, w);
            if (mk) mk[x] = 1;
        }
    }
}

template <class T, class A>
void BilinearLoop(const TMatrice2D& src, TMatrice2D& out, const TPixelMapping& m, double outVal, uint8_t* mask) {
    // Without rotation or shear terms, each output row reads fixed source columns, so the cheaper
    // path is taken.
    if (m.dx.y == 0 && m.dy.x == 0) return BilinearAxisAligned<T, A>(src, out, m, outVal, mask);
    const int32_t sx = src.SizeX(), sy = src.SizeY();
    const int32_t ox = out.SizeX(), oy = out.SizeY();
    const T outside = OutsideValue<T>(outVal);
    const T* in = src.Data<T>();
    T* dst = out.Data<T>();
    // row advances by dy once per output row, and p advances by dx once per column, both in
    // Single.
    TVector2f row = m.start;
    for (int32_t y = 0; y < oy; ++y) {
        TVector2f p = row;
        T* d = dst + static_cast<ptrdiff_t>(y) * ox;
        uint8_t* mk = mask ? mask + static_cast<ptrdiff_t>(y) * ox : nullptr;
        for (int32_t x = 0; x < ox; ++x) {
            TVector2f q = p;
            // A point is blended only when both coordinates are on the pixel extent; otherwise it
            // takes the outside value and mask 0.
            if (HoldOnPixelExtent(q.x, sx) && HoldOnPixelExtent(q.y, sy)) {
                const int32_t ix = TruncSingle(q.x), iy = TruncSingle(q.y);
                const float fx = q.x - static_cast<float>(ix), fy = q.y - static_cast<float>(iy);
                // The steps are zero at the last column or row, so the neighbour reads stay inside
                // the source.
                const ptrdiff_t stepX = ix < sx - 1 ? 1 : 0;
                const ptrdiff_t stepY = iy < sy - 1 ? sx : 0;
                d[x] = Blend<T, A>(in + ix + static_cast<ptrdiff_t>(iy) * sx, stepX, stepY, MakeWeights(fx, fy));
                if (mk) mk[x] = 1;
            } else {
                d[x] = outside;
                if (mk) mk[x] = 0;
            }
            p.x += m.dx.x;  // single precision: rounding accumulates along the row
            p.y += m.dx.y;
        }
        row.x += m.dy.x;
        row.y += m.dy.y;
    }
}

// Nearest neighbour: a source point is inside when 0 <= p < size on both axes, and it reads the
// pixel at the truncated coordinates.
template <class T>
void NearestLoop(const TMatrice2D& src, TMatrice2D& out, const TPixelMapping& m, double outVal) {
    const int32_t sx = src.SizeX(), sy = src.SizeY();
    const int32_t ox = out.SizeX(), oy = out.SizeY();
    const float limX = static_cast<float>(sx), limY = static_cast<float>(sy);
    const T outside = OutsideValue<T>(outVal);
    const T* in = src.Data<T>();
    T* dst = out.Data<T>();
    if (m.dx.y == 0 && m.dy.x == 0) {
        // Rows stay rows: the source column of every output column is worked out once.
        std::vector<int32_t> cols(static_cast<size_t>(ox));
        float px = m.start.x;
        // -1 marks a column outside [0, sx); a NaN coordinate fails both comparisons and also
        // lands there.
        for (int32_t x = 0; x < ox; ++x, px += m.dx.x) cols[static_cast<size_t>(x)] = px >= 0 && px < limX ? TruncSingle(px) : -1;
        float py = m.start.y;
        for (int32_t y = 0; y < oy; ++y, py += m.dy.y) {
            T* d = dst + static_cast<ptrdiff_t>(y) * ox;
            // The test is negated, so a NaN py also fills the row with the outside value.
            if (!(py >= 0 && py < limY)) {
                std::fill(d, d + ox, outside);
                continue;
            }
            const T* rowp = in + static_cast<ptrdiff_t>(TruncSingle(py)) * sx;
            for (int32_t x = 0; x < ox; ++x) {
                const int32_t c = cols[static_cast<size_t>(x)];
                d[x] = c >= 0 ? rowp[c] : outside;
            }
        }
        return;
    }
    TVector2f row = m.start;
    for (int32_t y = 0; y < oy; ++y) {
        TVector2f p = row;
        T* d = dst + static_cast<ptrdiff_t>(y) * ox;
        for (int32_t x = 0; x < ox; ++x) {
            // Negative coordinates are rejected here before truncation, so e.g. -0.5 never
            // truncates to column 0.
            if (p.x >= 0 && p.x < limX && p.y >= 0 && p.y < limY)
                d[x] = in[TruncSingle(p.x) + static_cast<ptrdiff_t>(TruncSingle(p.y)) * sx];
            else
                d[x] = outside;
            p.x += m.dx.x;
            p.y += m.dx.y;
        }
        row.x += m.dy.x;
        row.y += m.dy.y;
    }
}

// The output frame of a parallelogram source, in src's centred pixel units.
TRefGlobale RectFrame(const TQudrilatero& Rect, const TMatrice2D& out) {
    // Corner 0 is the origin; the edges to corners 1 and 3 give the unit X and Y axes.
    const TVector2f c0{Rect[0][0], Rect[0][1]};
    const TVector2f e1 = SubVector2f({Rect[1][0], Rect[1][1]}, c0);
    const TVector2f e2 = SubVector2f({Rect[3][0], Rect[3][1]}, c0);
    TRefGlobale r;
    r.AsseX = Vector2fTo3f(e1);
    NormalizeVector3f(r.AsseX);
    r.AsseY = Vector2fTo3f(e2);
    NormalizeVector3f(r.AsseY);
    r.AsseZ = {0, 0, 1};
    // Pixel size is edge length over output size, e.g. a 100-unit edge over 50 columns gives 2.
    r.PixelSize = {ToSingle(LengthVector2f(e1) / out.SizeX()), ToSingle(LengthVector2f(e2) / out.SizeY()), 1};
    // The origin stays zero here; each caller sets it.
    r.Origine = ZeroVector3f;
    return r;
}

} // namespace

void TrasformaMatrice(const TMatrice2D& src, const TRefGlobale& refMat, TMatrice2D& outMatrice,
                      const TRefGlobale& refOut, double outVal, TMatrice2D* outMask) {
    CheckSameType(src, outMatrice);
    // When the output or the mask is the source, reshaping it would alter the pixels being read,
    // so the call reruns on a copy.
    if (&src == &outMatrice || outMask == &src) {
        WithCopy(src, [&](const TMatrice2D& s) { TrasformaMatrice(s, refMat, outMatrice, refOut, outVal, outMask); });
        return;
    }
    const uint8_t code = src.CodeType();
    // Strings and undefined codes are rejected; only numeric element types have a loop.
    if (code == ct::UNDEFINED || code == ct::STR || !IsValidCodeType(code)) throw EKorva(msg::TipoNonPrevisto);
    // The mask is shaped to the output before the empty check, so an empty output still gets a
    // mask of its dimensions.
    if (outMask) outMask->SetDims(ct::UINT8, outMatrice.SizeX(), outMatrice.SizeY());
    if (outMatrice.IsEmpty()) return;
    // The offset passed here is 0.5, while the nearest-neighbour version passes 0.
    const TPixelMapping m = BuildPixelMapping(refMat, src.Dims(), refOut, outMatrice.Dims(), 0.5f);
    uint8_t* mask = outMask ? outMask->Data<uint8_t>() : nullptr;
    DispatchCodeType(code, [&](auto tag) {
        using T = typename decltype(tag)::type;
        // SumType chooses double or long double accumulation per element type.
        if constexpr (NumericElem<T>) BilinearLoop<T, SumType<T>>(src, outMatrice, m, outVal, mask);
    });
}

// Same checks and aliasing copy as TrasformaMatrice, with nearest-neighbour sampling and no mask.
void TrasformaMatriceRep(const TMatrice2D& src, const TRefGlobale& refMat, TMatrice2D& outMatrice,
                         const TRefGlobale& refOut, double outVal) {
    CheckSameType(src, outMatrice);
    if (&src == &outMatrice) {
        WithCopy(src, [&](const TMatrice2D& s) { TrasformaMatriceRep(s, refMat, outMatrice, refOut, outVal); });
        return;
    }
    const uint8_t code = src.CodeType();
    if (code == ct::UNDEFINED || code == ct::STR || !IsValidCodeType(code)) throw EKorva(msg::TipoNonPrevisto);
    if (outMatrice.IsEmpty()) return;
    const TPixelMapping m = BuildPixelMapping(refMat, src.Dims(), refOut, outMatrice.Dims(), 0.0f);
    DispatchCodeType(code, [&](auto tag) {
        using T = typename decltype(tag)::type;
        if constexpr (NumericElem<T>) NearestLoop<T>(src, outMatrice, m, outVal);
    });
}

void TrasformaMatriceFromRect(const TMatrice2D& src, const TQudrilatero& Rect, TMatrice2D& outMatrice,
                              double outVal, TMatrice2D* outMask) {
    TRefGlobale refOut = RectFrame(Rect, outMatrice);
    // With a zero origin, q is where point {0,0} of the output maps in src; subtracting q from
    // corner 0 shifts the frame so that point lands on corner 0.
    const TVector2f q = MapPointBetweenRefs({0, 0}, refOut, RefGlobaleIdentity, outMatrice.Dims(), src.Dims());
    refOut.Origine = Vector2fTo3f(SubVector2f({Rect[0][0], Rect[0][1]}, q));
    TrasformaMatrice(src, RefGlobaleIdentity, outMatrice, refOut, outVal, outMask);
}

void TrasformaMatriceRepFromRect(const TMatrice2D& src, const TQudrilatero& Rect, TMatrice2D& outMatrice,
                                 double outVal) {
    TRefGlobale refOut = RectFrame(Rect, outMatrice);
    // The nearest-neighbour version uses corner 0 directly as the origin, without the correction
    // above.
    refOut.Origine = {Rect[0][0], Rect[0][1], 0};
    TrasformaMatriceRep(src, RefGlobaleIdentity, outMatrice, refOut, outVal);
}

// ---- Overlays

namespace {

// The overlay placed at dX, dY is clipped to [0, width) x [0, height), in int64 so dX plus the
// size cannot overflow; only nonzero overlay bytes call set.
template <class F>
void ForOverlayPixels(int32_t width, int32_t height, const TMatrice2D& matOverlay, int32_t dX, int32_t dY, F&& set) {
    if (matOverlay.CodeType() != ct::UINT8) throw EKorva(msg::OverlayNotUInt8);
    const int64_t x0 = std::max<int64_t>(dX, 0), y0 = std::max<int64_t>(dY, 0);
    // Example: width 10, dX -3, overlay 5 wide gives x from 0 to 1, reading overlay columns 3 and
    // 4.
    const int64_t x1 = std::min<int64_t>(width - 1, int64_t{dX} + matOverlay.SizeX() - 1);
    const int64_t y1 = std::min<int64_t>(height - 1, int64_t{dY} + matOverlay.SizeY() - 1);
    const uint8_t* ov = matOverlay.Data<uint8_t>();
    for (int64_t y = y0; y <= y1; ++y) {
        const uint8_t* orow = ov + (y - dY) * matOverlay.SizeX();
        for (int64_t x = x0; x <= x1; ++x)
            if (orow[x - dX] != 0) set(static_cast<ptrdiff_t>(x), static_cast<ptrdiff_t>(y));
    }
}

// Only integer codes of at most 4 bytes are painted; any other code leaves M unchanged.
template <class T>
concept OverlayTarget = IntegerElem<T> && (sizeof(T) <= 4);

} // namespace

// The overlay type is checked before the aliasing copy, so a non-UInt8 overlay throws in either
// case.
void OverlayFrom(TMatrice2D& M, const TMatrice2D& matOverlay, int32_t dX, int32_t dY, int32_t value) {
    if (matOverlay.CodeType() != ct::UINT8) throw EKorva(msg::OverlayNotUInt8);
    if (&M == &matOverlay) {
        WithCopy(matOverlay, [&](const TMatrice2D& o) { OverlayFrom(M, o, dX, dY, value); });
        return;
    }
    DispatchCodeType(M.CodeType(), [&](auto tag) {
        using T = typename decltype(tag)::type;
        if constexpr (OverlayTarget<T>) {
            T* d = M.Data<T>();
            const ptrdiff_t sx = M.SizeX();
            // The value is converted to T once, before the pixel loop.
            const T v = static_cast<T>(value);
            ForOverlayPixels(M.SizeX(), M.SizeY(), matOverlay, dX, dY,
                             [&](ptrdiff_t x, ptrdiff_t y) { d[x + y * sx] = v; });
        }
    });
}

// M is interleaved with three elements per pixel, so clipping is done in pixels, SizeX / 3 (e.g.
// 30 elements give 10), and pixel x starts at element 3 * x.
void RGBOverlayFrom(TMatrice2D& M, const TMatrice2D& matOverlay, int32_t dX, int32_t dY, int32_t rvalue,
                    int32_t gvalue, int32_t bvalue) {
    if (matOverlay.CodeType() != ct::UINT8) throw EKorva(msg::OverlayNotUInt8);
    if (&M == &matOverlay) {
        WithCopy(matOverlay, [&](const TMatrice2D& o) { RGBOverlayFrom(M, o, dX, dY, rvalue, gvalue, bvalue); });
        return;
    }
    DispatchCodeType(M.CodeType(), [&](auto tag) {
        using T = typename decltype(tag)::type;
        if constexpr (OverlayTarget<T>) {
            T* d = M.Data<T>();
            const ptrdiff_t sx = M.SizeX();
            const T r = static_cast<T>(rvalue), g = static_cast<T>(gvalue), b = static_cast<T>(bvalue);
            ForOverlayPixels(M.SizeX() / 3, M.SizeY(), matOverlay, dX, dY, [&](ptrdiff_t x, ptrdiff_t y) {
                T* p = d + 3 * x + y * sx;
                p[0] = r;
                p[1] = g;
                p[2] = b;
            });
        }
    });
}

// ---- Weighted difference

namespace {

// Clamps into T's range, e.g. 70000 becomes 65535 and -5 becomes 0 for uint16.
template <class T>
inline T Saturate16(int32_t v) {
    return static_cast<T>(std::clamp<int32_t>(v, std::numeric_limits<T>::min(), std::numeric_limits<T>::max()));
}

// Where M2, placed at shift, overlaps M1, each value becomes (v - weight * m) * 0.499 + mid;
// elsewhere v * 0.499 + mid. Both are rounded through Single and saturated.
template <class T>
void DiffShiftLoop(TMatrice2D& M1, const TMatrice2D& M2, float weight, const TPoint& shift, long double mid) {
    const int64_t sx1 = M1.SizeX(), sy1 = M1.SizeY(), sx2 = M2.SizeX(), sy2 = M2.SizeY();
    // x1 and y1 are inclusive bounds of the overlap in M1 coordinates.
    const int64_t x0 = std::max<int64_t>(shift.X, 0), x1 = std::min<int64_t>(sx1, shift.X + sx2) - 1;
    const int64_t y0 = std::max<int64_t>(shift.Y, 0), y1 = std::min<int64_t>(sy1, shift.Y + sy2) - 1;
    const bool overlap = x0 <= x1 && y0 <= y1;
    const long double w = weight;
    // Example for uint16 with mid 32768: v = 1000 outside the overlap gives 33267, and v = m =
    // 1000 with weight 1 gives 32768.
    const auto scaled = [&](T v) { return Saturate16<T>(RoundSingle(ToSingle(v * 0.499L + mid))); };
    const auto diff = [&](T v, T m) { return Saturate16<T>(RoundSingle(ToSingle((v - w * m) * 0.499L + mid))); };
    T* d1 = M1.Data<T>();
    const T* d2 = M2.Data<T>();
    for (int64_t y = 0; y < sy1; ++y) {
        T* r1 = d1 + y * sx1;
        if (!overlap || y < y0 || y > y1) {
            for (int64_t x = 0; x < sx1; ++x) r1[x] = scaled(r1[x]);
            continue;
        }
        // The M2 row is y - shift.Y, and its column is x - shift.X below.
        const T* r2 = d2 + (y - shift.Y) * sx2;
        for (int64_t x = 0; x < x0; ++x) r1[x] = scaled(r1[x]);
        for (int64_t x = x0; x <= x1; ++x) r1[x] = diff(r1[x], r2[x - shift.X]);
        for (int64_t x = x1 + 1; x < sx1; ++x) r1[x] = scaled(r1[x]);
    }
}

} // namespace

void DiffShift(TMatrice2D& M1, const TMatrice2D& M2, float weight, const TPoint& shift, uint8_t bits) {
    // An empty M2 returns before any work, so M1 is not even rescaled.
    if (M2.IsEmpty()) return;
    if (M1.CodeType() != M2.CodeType()) throw EKorva(msg::M1M2NotSameType);
    if (&M1 == &M2) {
        WithCopy(M2, [&](const TMatrice2D& m) { DiffShift(M1, m, weight, shift, bits); });
        return;
    }
    // bits 0 counts as 64, so uint16 gets mid 2^15 = 32768; bits 8 gives 128, and int16 always
    // uses 0. Other codes leave M1 unchanged.
    const int nb = bits == 0 ? 64 : bits;
    if (M1.CodeType() == ct::INT16)
        DiffShiftLoop<int16_t>(M1, M2, weight, shift, 0.0L);
    else if (M1.CodeType() == ct::UINT16)
        DiffShiftLoop<uint16_t>(M1, M2, weight, shift, static_cast<long double>(1u << (std::min(nb, 16) - 1)));
}

// ---- Bit shifts

namespace {

// Shifts act on the unsigned representation, so right shifts fill with zeros, e.g. int8 -128 >> 1
// gives 64.
template <bool Left>
void ShiftBits(TMatrice& M, uint8_t nBit) {
    DispatchCodeType(M.CodeType(), [&](auto tag) {
        using T = typename decltype(tag)::type;
        if constexpr (IntegerElem<T>) {
            using U = std::make_unsigned_t<T>;
            T* d = M.Data<T>();
            const int32_t n = M.Count();
            if constexpr (sizeof(T) == 8) {
                for (int32_t i = 0; i < n; ++i) {
                    const uint64_t u = static_cast<U>(d[i]);
                    // For 64-bit elements a count of 64 or more yields 0.
                    d[i] = static_cast<T>(nBit >= 64 ? 0 : (Left ? u << nBit : u >> nBit));
                }
            } else {
                // Narrower elements shift in 32 bits with the count taken modulo 32, e.g. 33
                // shifts by 1, and the result is cut back to the element width, e.g. uint8 0x81 <<
                // 1 gives 0x02.
                const unsigned c = nBit & 31u;
                for (int32_t i = 0; i < n; ++i) {
                    const uint32_t u = static_cast<U>(d[i]);
                    d[i] = static_cast<T>(static_cast<U>(Left ? u << c : u >> c));
                }
            }
        }
    });
}

} // namespace

// Non-integer codes are left unchanged by both shifts.
void ShiftBitLeft(TMatrice& M, uint8_t nBit) { ShiftBits<true>(M, nBit); }
void ShiftBitRight(TMatrice& M, uint8_t nBit) { ShiftBits<false>(M, nBit); }

} // namespace korva
