#include "imaging/core/resampling_planes.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "imaging/core/ImagingCoreMessages.h"
#include "imaging/core/resampling_detail.h"
#include "imaging/core/resampling_planes_detail.h"
#include "platform/error.h"

namespace korva {

namespace resampling_detail {

namespace {

// One output pixel inside the source, every sample by the reference
// arithmetic: weights formed in extended precision and rounded to Single,
// sums in extended precision.
template <class T>
inline void ReferencePixel(const T* in, int32_t sw, int32_t sh, int32_t planes, TVector2f p, T* d) {
    const ptrdiff_t stride = static_cast<ptrdiff_t>(sw) * planes;
    const int32_t ix = TruncSingle(p.x), iy = TruncSingle(p.y);
    const float fx = ToSingle((long double)p.x - ix), fy = ToSingle((long double)p.y - iy);
    const long double gx = 1.0L - fx, gy = 1.0L - fy;
    const long double w00 = ToSingle(gx * gy), w10 = ToSingle(fx * gy), w01 = ToSingle(gx * fy),
                      w11 = ToSingle((long double)fx * fy);
    const ptrdiff_t sx = ix < sw - 1 ? planes : 0, sy = iy < sh - 1 ? stride : 0;
    const T* q = in + static_cast<ptrdiff_t>(iy) * stride + static_cast<ptrdiff_t>(ix) * planes;
    for (int32_t k = 0; k < planes; ++k, ++q) {
        const long double v = w00 * (long double)ScalarValue(q[0]) + w10 * (long double)ScalarValue(q[sx]) +
                              w01 * (long double)ScalarValue(q[sy]) + w11 * (long double)ScalarValue(q[sx + sy]);
        d[k] = StoreInterpolated<T>(v);
    }
}

template <class T>
void ReferenceLoop(const TMatrice2D& src, TMatrice2D& out, int32_t planes, const TPixelMapping& m, double outVal) {
    const int32_t sw = src.SizeX() / planes, sh = src.SizeY();
    const int32_t ow = out.SizeX() / planes, oh = out.SizeY();
    const TVector2f dx = m.dx, dy = m.dy;
    TVector2f row = m.start;
    // Inside on the pixels' whole extent, as the grey resampling does.
    const T outside = OutsideValue<T>(outVal);
    const T* in = src.Data<T>();
    T* dst = out.Data<T>();
    for (int32_t y = 0; y < oh; ++y, AddToVector2f(row, dy)) {
        TVector2f p = row;
        T* d = dst + static_cast<ptrdiff_t>(y) * ow * planes;
        for (int32_t x = 0; x < ow; ++x, d += planes, AddToVector2f(p, dx)) {
            TVector2f q = p;
            if (HoldOnPixelExtent(q.x, sw) && HoldOnPixelExtent(q.y, sh))
                ReferencePixel(in, sw, sh, planes, q, d);
            else
                std::fill(d, d + planes, outside);
        }
    }
}

// ---- The fast loop for 8-bit samples
//
// Along a row of the output one source axis (the fast axis) is walked and the
// other (the slow axis) stays; the positions are accumulated exactly as the
// reference loop accumulates them, so every pixel reads the same neighbours
// with the same fractions f. A line is one slow-axis index interpolated along
// the fast axis for every output column: h = a + (b - a) * f in Single; an
// output row blends its two lines the same way, v = h0 + (h1 - h0) * g.
//
// Bound: with samples below 256, |v - v*| < 2^-13, v* being the exact
// bilinear value of the same fractions; the reference result (weights rounded
// to Single, one more rounding to Single) differs from v* by less than 2^-15.
// Both therefore round to the same integer whenever the computed v lies at
// least 2^-12 from a midpoint k + 0.5; the samples that do not (exact ties
// among them) are recomputed by the reference arithmetic.
constexpr float kNearMidpoint = 1.0f / 4096;

// t = v + 0.5 truncated (v > -0.5 here); whether t lies too near an integer
// for the truncation to be sure.
inline bool BlendSample(float h0, float h1, float g, int32_t& r) {
    const float t = h0 + (h1 - h0) * g + 0.5f;
    r = static_cast<int32_t>(t);
    const float frac = t - static_cast<float>(r);
    return frac < kNearMidpoint || frac > 1 - kNearMidpoint;
}

// n samples of one output row from its two lines; the indices of the samples
// left undecided go to undecided.
void BlendRow(const float* l0, const float* l1, float g, uint8_t* d, int32_t n, std::vector<int32_t>& undecided) {
    int32_t i = 0;
#if defined(__SSE2__)
    const __m128 vg = _mm_set1_ps(g), half = _mm_set1_ps(0.5f);
    const __m128 lo = _mm_set1_ps(kNearMidpoint), hi = _mm_set1_ps(1 - kNearMidpoint);
    for (; i + 16 <= n; i += 16) {
        __m128i r[4];
        int mask = 0;
        for (int q = 0; q < 4; ++q) {
            const __m128 h0 = _mm_loadu_ps(l0 + i + 4 * q), h1 = _mm_loadu_ps(l1 + i + 4 * q);
            const __m128 t = _mm_add_ps(_mm_add_ps(h0, _mm_mul_ps(_mm_sub_ps(h1, h0), vg)), half);
            r[q] = _mm_cvttps_epi32(t);
            const __m128 frac = _mm_sub_ps(t, _mm_cvtepi32_ps(r[q]));
            mask |= _mm_movemask_ps(_mm_or_ps(_mm_cmplt_ps(frac, lo), _mm_cmpgt_ps(frac, hi))) << (4 * q);
        }
        const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(r[0], r[1]), _mm_packs_epi32(r[2], r[3]));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), bytes);
        for (; mask != 0; mask &= mask - 1) undecided.push_back(i + __builtin_ctz(static_cast<unsigned>(mask)));
    }
#endif
    for (; i < n; ++i) {
        int32_t r;
        if (BlendSample(l0[i], l1[i], g, r)) undecided.push_back(i);
        d[i] = static_cast<uint8_t>(r);
    }
}

} // namespace

void PlanesReference(const TMatrice2D& src, TMatrice2D& out, int32_t planes, const TPixelMapping& m, double outVal) {
    DispatchCodeType(src.CodeType(), [&](auto tag) {
        using T = typename decltype(tag)::type;
        if constexpr (ScalarElem<T>) ReferenceLoop<T>(src, out, planes, m, outVal);
    });
}

namespace {

// Any mapping: each pixel's own position and fractions, its samples by the
// same single-precision interpolation and check as the separable loop.
template <int32_t P>
void PerPixelU8(const TMatrice2D& src, TMatrice2D& out, int32_t planes, const TPixelMapping& m, double outVal) {
    const int32_t np = P > 0 ? P : planes;
    const int32_t sw = src.SizeX() / np, sh = src.SizeY();
    const int32_t ow = out.SizeX() / np, oh = out.SizeY();
    const ptrdiff_t stride = static_cast<ptrdiff_t>(sw) * np;
    const uint8_t outside = OutsideValue<uint8_t>(outVal);
    const uint8_t* in = src.Data<uint8_t>();
    uint8_t* d = out.Data<uint8_t>();
    TVector2f row = m.start;
    for (int32_t y = 0; y < oh; ++y, AddToVector2f(row, m.dy)) {
        TVector2f p = row;
        for (int32_t x = 0; x < ow; ++x, d += np, AddToVector2f(p, m.dx)) {
            TVector2f at = p;
            if (!(HoldOnPixelExtent(at.x, sw) && HoldOnPixelExtent(at.y, sh))) {
                std::fill(d, d + np, outside);
                continue;
            }
            const int32_t ix = TruncSingle(at.x), iy = TruncSingle(at.y);
            const float fx = at.x - static_cast<float>(ix), fy = at.y - static_cast<float>(iy);
            const uint8_t* q = in + static_cast<ptrdiff_t>(iy) * stride + static_cast<ptrdiff_t>(ix) * np;
            const ptrdiff_t sx = ix < sw - 1 ? np : 0, sy = iy < sh - 1 ? stride : 0;
            for (int32_t k = 0; k < np; ++k) {
                const float a = q[k], b = q[k + sx], c = q[k + sy], e = q[k + sx + sy];
                int32_t r;
                if (BlendSample(a + (b - a) * fx, c + (e - c) * fx, fy, r)) {
                    ReferencePixel(in, sw, sh, np, at, d);
                    break;
                }
                d[k] = static_cast<uint8_t>(r);
            }
        }
    }
}

// Output rows along source rows or columns: lines interpolated once along
// the fast axis, blended row by row. False, with nothing written, for other
// mappings and where the inside columns do not form one run.
bool SeparableU8(const TMatrice2D& src, TMatrice2D& out, int32_t planes, const TPixelMapping& m, double outVal) {
    const bool rowsOnRows = m.dx.y == 0 && m.dy.x == 0;
    if (!rowsOnRows && !(m.dx.x == 0 && m.dy.y == 0)) return false;
    const int32_t sw = src.SizeX() / planes, sh = src.SizeY();
    const int32_t ow = out.SizeX() / planes, oh = out.SizeY();
    const ptrdiff_t stride = static_cast<ptrdiff_t>(sw) * planes;
    // Fast axis: the source axis an output row walks; slow: the one it keeps.
    const int32_t nFast = rowsOnRows ? sw : sh, nSlow = rowsOnRows ? sh : sw;
    const ptrdiff_t stepFast = rowsOnRows ? planes : stride, stepSlow = rowsOnRows ? stride : planes;

    // The output columns: position, source offset, neighbour step and fraction
    // along the fast axis. The inside ones form one run [x0, x1) because the
    // position moves one way; anything else is left to the reference loop.
    std::vector<float> pos(static_cast<size_t>(ow)), frac(static_cast<size_t>(ow));
    std::vector<ptrdiff_t> offset(static_cast<size_t>(ow)), next(static_cast<size_t>(ow));
    int32_t x0 = 0, x1 = 0;
    {
        TVector2f p = m.start;
        const TVector2f step = rowsOnRows ? TVector2f{m.dx.x, 0} : TVector2f{0, m.dx.y};
        bool seen = false;
        for (int32_t x = 0; x < ow; ++x, AddToVector2f(p, step)) {
            float a = rowsOnRows ? p.x : p.y;
            if (!HoldOnPixelExtent(a, nFast)) continue;
            pos[static_cast<size_t>(x)] = a;
            if (!seen) {
                x0 = x;
                seen = true;
            } else if (x != x1) {
                return false;
            }
            x1 = x + 1;
            const int32_t i = TruncSingle(a);
            offset[static_cast<size_t>(x)] = i * stepFast;
            next[static_cast<size_t>(x)] = i < nFast - 1 ? stepFast : 0;
            frac[static_cast<size_t>(x)] = a - static_cast<float>(i);
        }
    }
    const uint8_t outside = OutsideValue<uint8_t>(outVal);
    const uint8_t* in = src.Data<uint8_t>();
    uint8_t* dst = out.Data<uint8_t>();
    const int32_t n = (x1 - x0) * planes;

    // Two cached lines: zooming in reuses each for several output rows.
    std::vector<float> lines[2] = {std::vector<float>(static_cast<size_t>(n)), std::vector<float>(static_cast<size_t>(n))};
    int32_t held[2] = {-1, -1};
    auto buildLine = [&]<int32_t P>(const uint8_t* base, float* l, std::integral_constant<int32_t, P>) {
        const int32_t np = P > 0 ? P : planes;
        for (int32_t x = x0; x < x1; ++x) {
            const uint8_t* a = base + offset[static_cast<size_t>(x)];
            const uint8_t* b = a + next[static_cast<size_t>(x)];
            const float f = frac[static_cast<size_t>(x)];
            for (int32_t k = 0; k < np; ++k) *l++ = static_cast<float>(a[k]) + static_cast<float>(b[k] - a[k]) * f;
        }
    };
    auto build = [&](int32_t j, int32_t slot) {
        const uint8_t* base = in + static_cast<ptrdiff_t>(j) * stepSlow;
        // Colour and grey lines with the sample count known to the compiler.
        if (planes == 3)
            buildLine(base, lines[slot].data(), std::integral_constant<int32_t, 3>{});
        else if (planes == 1)
            buildLine(base, lines[slot].data(), std::integral_constant<int32_t, 1>{});
        else
            buildLine(base, lines[slot].data(), std::integral_constant<int32_t, 0>{});
        held[slot] = j;
    };
    auto slotOf = [&](int32_t j) { return held[0] == j ? 0 : held[1] == j ? 1 : -1; };

    std::vector<int32_t> undecided;
    TVector2f row = m.start;
    const TVector2f rowStep = rowsOnRows ? TVector2f{0, m.dy.y} : TVector2f{m.dy.x, 0};
    for (int32_t y = 0; y < oh; ++y, AddToVector2f(row, rowStep)) {
        uint8_t* d = dst + static_cast<ptrdiff_t>(y) * ow * planes;
        float b = rowsOnRows ? row.y : row.x;
        if (!HoldOnPixelExtent(b, nSlow) || n == 0) {
            std::fill(d, d + static_cast<ptrdiff_t>(ow) * planes, outside);
            continue;
        }
        std::fill(d, d + static_cast<ptrdiff_t>(x0) * planes, outside);
        std::fill(d + static_cast<ptrdiff_t>(x1) * planes, d + static_cast<ptrdiff_t>(ow) * planes, outside);
        const int32_t j = TruncSingle(b), jn = j < nSlow - 1 ? j + 1 : j;
        int32_t s0 = slotOf(j);
        if (s0 < 0) {
            s0 = slotOf(jn) == 0 ? 1 : 0;
            build(j, s0);
        }
        int32_t s1 = slotOf(jn);
        if (s1 < 0) {
            s1 = 1 - s0;
            build(jn, s1);
        }
        undecided.clear();
        BlendRow(lines[s0].data(), lines[s1].data(), b - static_cast<float>(j), d + static_cast<ptrdiff_t>(x0) * planes,
                 n, undecided);
        int32_t last = -1;
        for (const int32_t i : undecided) {
            const int32_t x = x0 + i / planes;
            if (x == last) continue;
            last = x;
            const float a = pos[static_cast<size_t>(x)];
            ReferencePixel(in, sw, sh, planes, rowsOnRows ? TVector2f{a, b} : TVector2f{b, a},
                           d + static_cast<ptrdiff_t>(x) * planes);
        }
    }
    return true;
}

} // namespace

bool PlanesFastU8(const TMatrice2D& src, TMatrice2D& out, int32_t planes, const TPixelMapping& m, double outVal) {
    if (src.CodeType() != ct::UINT8 || out.CodeType() != ct::UINT8) return false;
    if (SeparableU8(src, out, planes, m, outVal)) return true;
    if (planes == 3)
        PerPixelU8<3>(src, out, planes, m, outVal);
    else if (planes == 1)
        PerPixelU8<1>(src, out, planes, m, outVal);
    else
        PerPixelU8<0>(src, out, planes, m, outVal);
    return true;
}

} // namespace resampling_detail

void TrasformaMatriceWhitPlanes(const TMatrice2D& src, const TRefGlobale& refMat, TMatrice2D& outMatrice,
                                int32_t Planes, const TRefGlobale& refOut, double outVal) {
    if (src.CodeType() != outMatrice.CodeType()) throw EKorva(msg::TwoMatricesNotSameType);
    if (Planes < 1 || src.SizeX() % Planes != 0 || outMatrice.SizeX() % Planes != 0)
        throw EKorva(msg::SizeXNotMultipleOfPlanes);
    const uint8_t code = src.CodeType();
    if (code < ct::INT8 || code > ct::FLOAT64) throw EKorva(msg::TipoNonPrevisto);
    if (&src == &outMatrice) {
        // Reading and writing one buffer would mix new values into the sampling.
        TMatrice2D copy;
        src.CloneTo(copy);
        TrasformaMatriceWhitPlanes(copy, refMat, outMatrice, Planes, refOut, outVal);
        return;
    }
    const int32_t ow = outMatrice.SizeX() / Planes, oh = outMatrice.SizeY();
    if (ow < 1 || oh < 1) return;
    const TPixelMapping m =
        BuildPixelMapping(refMat, {src.SizeX() / Planes, src.SizeY()}, refOut, {ow, oh}, 0.5f);
    if (resampling_detail::PlanesFastU8(src, outMatrice, Planes, m, outVal)) return;
    resampling_detail::PlanesReference(src, outMatrice, Planes, m, outVal);
}

void ReBin(const TMatrice2D& src, TMatrice2D& outMatrice, uint8_t N) {
    if (N == 0) throw EKorva(msg::NZero);
    const int64_t ox = int64_t{src.SizeX()} * N, oy = int64_t{src.SizeY()} * N;
    if (ox > std::numeric_limits<int32_t>::max() || oy > std::numeric_limits<int32_t>::max())
        throw EKorva(msg::MatrixTooLarge);
    if (&src == &outMatrice) {
        TMatrice2D copy;
        src.CloneTo(copy);
        ReBin(copy, outMatrice, N);
        return;
    }
    const uint8_t code = src.CodeType();
    outMatrice.SetDims(code, static_cast<int32_t>(ox), static_cast<int32_t>(oy));
    if (code == ct::UNDEFINED || code == ct::STR || ox * oy == 0) return;
    const size_t es = static_cast<size_t>(src.ElementSize());
    const auto* in = static_cast<const uint8_t*>(src.PtrDati());
    auto* out = static_cast<uint8_t*>(outMatrice.PtrDati());
    const size_t outRow = static_cast<size_t>(ox) * es;
    for (int32_t y = 0; y < src.SizeY(); ++y) {
        uint8_t* first = out + static_cast<size_t>(y) * N * outRow;
        uint8_t* d = first;
        const uint8_t* s = in + static_cast<size_t>(y) * src.SizeX() * es;
        for (int32_t x = 0; x < src.SizeX(); ++x, s += es)
            for (int r = 0; r < N; ++r, d += es) std::memcpy(d, s, es);
        for (int r = 1; r < N; ++r) std::memcpy(first + r * outRow, first, outRow);
    }
}

void CopyTo(const TMatrice2D& src, TMatrice2D& outMat, int32_t X, int32_t Y) {
    if (src.CodeType() != outMat.CodeType()) throw EKorva(msg::TipoDiverso);
    if (&src == &outMat) {
        TMatrice2D copy;
        src.CloneTo(copy);
        CopyTo(copy, outMat, X, Y);
        return;
    }
    const int64_t c0 = std::max<int64_t>(-int64_t{X}, 0), r0 = std::max<int64_t>(-int64_t{Y}, 0);
    const int64_t w = std::min<int64_t>(src.SizeX() - c0, outMat.SizeX() - int64_t{X} - c0);
    const int64_t h = std::min<int64_t>(src.SizeY() - r0, outMat.SizeY() - int64_t{Y} - r0);
    if (w <= 0 || h <= 0 || src.ElementSize() == 0) return;
    for (int64_t j = 0; j < h; ++j) {
        const int64_t si = (r0 + j) * src.SizeX() + c0;
        const int64_t di = (int64_t{Y} + r0 + j) * outMat.SizeX() + int64_t{X} + c0;
        if (src.CodeType() == ct::STR) {
            const MatStr* s = src.Data<MatStr>() + si;
            MatStr* d = outMat.Data<MatStr>() + di;
            for (int64_t i = 0; i < w; ++i) MatStrAssign(d[i], s[i]);
        } else {
            const size_t es = static_cast<size_t>(src.ElementSize());
            std::memcpy(static_cast<uint8_t*>(outMat.PtrDati()) + di * es,
                        static_cast<const uint8_t*>(src.PtrDati()) + si * es, static_cast<size_t>(w) * es);
        }
    }
}

} // namespace korva
