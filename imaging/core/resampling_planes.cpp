#include "imaging/core/resampling_planes.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "imaging/core/resampling_detail.h"
#include "platform/error.h"

namespace korva {

namespace {

using resampling_detail::OutsideValue;
using resampling_detail::StoreInterpolated;

template <class T>
void PlanesLoop(const TMatrice2D& src, TMatrice2D& out, int32_t planes, const TRefGlobale& refMat,
                const TRefGlobale& refOut, double outVal) {
    const int32_t sw = src.SizeX() / planes, sh = src.SizeY();
    const int32_t ow = out.SizeX() / planes, oh = out.SizeY();
    if (ow < 1 || oh < 1) return;
    const TPixelMapping m = BuildPixelMapping(refMat, {sw, sh}, refOut, {ow, oh}, 0.5f);
    const TVector2f dx = m.dx, dy = m.dy;
    TVector2f row = m.start;
    // Inside up to and including the centre of the last column and row, the
    // neighbour index held there, as the grey resampling does: no image
    // loses its last row and column, and 1 x N sources render.
    const float limX = static_cast<float>(sw - 1), limY = static_cast<float>(sh - 1);
    const T outside = OutsideValue<T>(outVal);
    const T* in = src.Data<T>();
    T* dst = out.Data<T>();
    const ptrdiff_t stride = static_cast<ptrdiff_t>(sw) * planes;
    for (int32_t y = 0; y < oh; ++y, AddToVector2f(row, dy)) {
        TVector2f p = row;
        T* d = dst + static_cast<ptrdiff_t>(y) * ow * planes;
        for (int32_t x = 0; x < ow; ++x, d += planes, AddToVector2f(p, dx)) {
            if (!(p.x >= 0 && p.x <= limX && p.y >= 0 && p.y <= limY)) {
                std::fill(d, d + planes, outside);
                continue;
            }
            const int32_t ix = TruncSingle(p.x), iy = TruncSingle(p.y);
            const float fx = ToSingle((long double)p.x - ix), fy = ToSingle((long double)p.y - iy);
            const long double gx = 1.0L - fx, gy = 1.0L - fy;
            const long double w00 = ToSingle(gx * gy), w10 = ToSingle(fx * gy), w01 = ToSingle(gx * fy),
                              w11 = ToSingle((long double)fx * fy);
            const ptrdiff_t sx = ix < sw - 1 ? planes : 0, sy = iy < sh - 1 ? stride : 0;
            const T* q = in + static_cast<ptrdiff_t>(iy) * stride + static_cast<ptrdiff_t>(ix) * planes;
            for (int32_t k = 0; k < planes; ++k, ++q) {
                const long double v = w00 * (long double)ScalarValue(q[0]) + w10 * (long double)ScalarValue(q[sx]) +
                                      w01 * (long double)ScalarValue(q[sy]) +
                                      w11 * (long double)ScalarValue(q[sx + sy]);
                d[k] = StoreInterpolated<T>(v);
            }
        }
    }
}

} // namespace

void TrasformaMatriceWhitPlanes(const TMatrice2D& src, const TRefGlobale& refMat, TMatrice2D& outMatrice,
                                int32_t Planes, const TRefGlobale& refOut, double outVal) {
    if (src.CodeType() != outMatrice.CodeType()) throw EKorva("Le due matrici non sono dello stesso tipo");
    if (Planes < 1 || src.SizeX() % Planes != 0 || outMatrice.SizeX() % Planes != 0)
        throw EKorva("Size X non multipla di planes");
    const uint8_t code = src.CodeType();
    if (code < ct::INT8 || code > ct::FLOAT64) throw EKorva("Tipo non previsto");
    if (&src == &outMatrice) {
        // Reading and writing one buffer would mix new values into the sampling.
        TMatrice2D copy;
        src.CloneTo(copy);
        TrasformaMatriceWhitPlanes(copy, refMat, outMatrice, Planes, refOut, outVal);
        return;
    }
    DispatchCodeType(code, [&](auto tag) {
        using T = typename decltype(tag)::type;
        if constexpr (ScalarElem<T>) PlanesLoop<T>(src, outMatrice, Planes, refMat, refOut, outVal);
    });
}

void ReBin(const TMatrice2D& src, TMatrice2D& outMatrice, uint8_t N) {
    if (N == 0) throw EKorva("N non può essere nullo");
    const int64_t ox = int64_t{src.SizeX()} * N, oy = int64_t{src.SizeY()} * N;
    if (ox > std::numeric_limits<int32_t>::max() || oy > std::numeric_limits<int32_t>::max())
        throw EKorva("Dimensioni matrice troppo grandi");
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
    if (src.CodeType() != outMat.CodeType()) throw EKorva("Tipo diverso");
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
