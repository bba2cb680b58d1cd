// Square, 3 x 3 and separable convolution, Gaussian blur, quadrant swap.
#include "imaging/core/convolution.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "imaging/core/ImagingCoreMessages.h"
#include "imaging/core/numeric_detail.h"
#include "imaging/core/submatrix.h"
#include "platform/error.h"

namespace korva {

namespace {

using numeric_detail::Dbl;
using numeric_detail::ForElements;
using numeric_detail::kTipoNonPrevisto;
using numeric_detail::Unaliased;

constexpr const char* kNotFloat32 = msg::TipoNonFloat32;

void CheckKernel(const TKernel& kernel, uint8_t dim) {
    if (kernel.size() != static_cast<size_t>(dim) * dim) throw EKorva(msg::KernelSizeMismatch);
    if (dim % 2 == 0) throw EKorva(msg::KernelDimEven);
}

void CheckScalar(const TMatrice& M) {
    if (M.CodeType() < ct::INT8 || M.CodeType() > ct::FLOAT64) throw EKorva(kTipoNonPrevisto);
}

template <ScalarElem T>
inline T StoreSum(double v) {
    if constexpr (IntegerElem<T>)
        return SaturateToElement<T>(v);
    else
        return static_cast<T>(v);
}

// out = correlation of the W x H image `in` with a dim x dim kernel on the
// pixels it reaches; the others get edge(x, y).
template <class T, class D, class Edge>
void Correlate(const T* in, D* out, int32_t W, int32_t H, const double* kernel, int32_t dim, Edge&& edge) {
    const int32_t h = (dim - 1) / 2;
    for (int32_t y = 0; y < H; ++y) {
        for (int32_t x = 0; x < W; ++x) {
            D& o = out[x + static_cast<ptrdiff_t>(y) * W];
            if (x < h || y < h || x >= W - h || y >= H - h) {
                o = edge(x, y);
                continue;
            }
            double sum = 0;
            for (int32_t l = -h; l <= h; ++l) {
                const T* row = in + static_cast<ptrdiff_t>(y + l) * W + x;
                const double* k = kernel + (l + h) * dim + h;
                for (int32_t m = -h; m <= h; ++m) sum += Dbl(row[m]) * k[m];
            }
            o = StoreSum<D>(sum);
        }
    }
}

// ---- Separable filtering of float lines

// One line of L values (stride 1) into out (not in): the symmetric sum of the
// half kernel, the line extended by repeating its first and last value. Each
// output accumulates centre, then distance 1, 2, ..., then the two edge
// weights, in single precision.
void ConvolveLine(const float* in, float* out, int32_t L, const THalfKernel& hk) {
    const int32_t R = hk.Radius();
    const float* k = hk.k.data();
    for (int32_t i = 0; i < L; ++i) out[i] = k[0] * in[i];
    for (int32_t j = 1; j < R; ++j) {
        const float kj = k[j];
        const int32_t midEnd = L - j;  // both neighbours exist for j <= i < L - j
        for (int32_t i = 0; i < std::min(j, L); ++i)
            if (i + j < L) out[i] += kj * in[i + j];
        for (int32_t i = j; i < midEnd; ++i) out[i] += kj * (in[i - j] + in[i + j]);
        for (int32_t i = std::max(j, midEnd); i < L; ++i)
            if (i - j >= 0) out[i] += kj * in[i - j];
    }
    const float first = in[0], last = in[L - 1];
    for (int32_t i = 0; i < std::min(R - 1, L); ++i) out[i] += hk.s[static_cast<size_t>(i)] * first;
    for (int32_t i = std::max(0, L - R + 1); i < L; ++i) out[i] += hk.s[static_cast<size_t>(L - i - 1)] * last;
}

// The same along the columns of a W-wide block of L rows (in and out
// distinct): every column is a line, worked a row at a time.
void ConvolveColumns(const float* in, float* out, int32_t W, int32_t L, const THalfKernel& hk) {
    const int32_t R = hk.Radius();
    const float* k = hk.k.data();
    const float* first = in;
    const float* last = in + static_cast<ptrdiff_t>(L - 1) * W;
    for (int32_t i = 0; i < L; ++i) {
        float* o = out + static_cast<ptrdiff_t>(i) * W;
        const float* c = in + static_cast<ptrdiff_t>(i) * W;
        for (int32_t x = 0; x < W; ++x) o[x] = k[0] * c[x];
        for (int32_t j = 1; j < R; ++j) {
            const float kj = k[j];
            const bool up = i - j >= 0, down = i + j < L;
            const float* a = up ? c - static_cast<ptrdiff_t>(j) * W : c;
            const float* b = down ? c + static_cast<ptrdiff_t>(j) * W : c;
            if (up && down)
                for (int32_t x = 0; x < W; ++x) o[x] += kj * (a[x] + b[x]);
            else if (down)
                for (int32_t x = 0; x < W; ++x) o[x] += kj * b[x];
            else if (up)
                for (int32_t x = 0; x < W; ++x) o[x] += kj * a[x];
        }
        if (i < R - 1) {
            const float s = hk.s[static_cast<size_t>(i)];
            for (int32_t x = 0; x < W; ++x) o[x] += s * first[x];
        }
        if (i + R > L) {
            const float s = hk.s[static_cast<size_t>(L - i - 1)];
            for (int32_t x = 0; x < W; ++x) o[x] += s * last[x];
        }
    }
}

// The half kernel of a full symmetric kernel: its centre and right half, with
// the running tail sums.
THalfKernel HalfOf(const TKernelFloat& full) {
    const size_t c = full.size() / 2;
    THalfKernel hk;
    hk.k.assign(full.begin() + static_cast<ptrdiff_t>(c), full.end());
    hk.s.resize(hk.k.size());
    double total = 0;
    for (float v : hk.k) total += v;
    double prefix = 0;
    for (size_t j = 0; j < hk.k.size(); ++j) {
        prefix += hk.k[j];
        hk.s[j] = static_cast<float>(total - prefix);
    }
    return hk;
}

// ---- Gaussian blur of one direction

// The downscaled path: the line is reduced by r with a quadratic spline,
// filtered with sd' and brought back with a cubic spline.
struct Resampler {
    int32_t r = 1, n = 0, cacheLen = 0, p0 = 0;
    std::vector<float> down, up;  // 3r and 4r weights
    THalfKernel hk;

    Resampler(double sd, double accuracy, int32_t L) {
        // Taken to the line's length before it becomes an integer: a deviation
        // of any size (infinity too) gives a factor in range.
        r = std::max(1, static_cast<int32_t>(std::min(std::floor(sd / 4), static_cast<double>(L))));
        const double rd = r;
        const double sd2 = std::sqrt(sd * sd / (rd * rd) - 1.0 / 3 - 1.0 / 4);
        n = (L + r - 1) / r;
        cacheLen = n + 6;
        p0 = -3 * r - r / 2;
        hk = MakeGaussianKernel(sd2, accuracy, cacheLen);
        down.assign(static_cast<size_t>(3 * r), 0.0f);
        const int32_t c = 3 * r / 2;
        for (int32_t i = 0; i <= r / 2; ++i) {
            const double x = i / rd;
            const float w = static_cast<float>((0.75 - x * x) / rd);
            down[static_cast<size_t>(c + i)] = down[static_cast<size_t>(c - i)] = w;
        }
        for (int32_t i = r / 2 + 1; i <= (3 * r + 1) / 2 - 1; ++i) {
            const double x = i / rd;
            const float w = static_cast<float>((0.125 + 0.5 * (x - 1) * (x - 2)) / rd);
            down[static_cast<size_t>(c + i)] = w;
            if (c - i >= 0) down[static_cast<size_t>(c - i)] = w;
        }
        up.assign(static_cast<size_t>(4 * r), 0.0f);
        for (int32_t i = 0; i < r; ++i) {
            const double x = i / rd;
            const float w = static_cast<float>(2.0 / 3 - x * x * (1 - x / 2));
            up[static_cast<size_t>(2 * r + i)] = up[static_cast<size_t>(2 * r - i)] = w;
        }
        for (int32_t i = r; i < 2 * r; ++i) {
            const double x = i / rd;
            const float w = static_cast<float>((2 - x) * (2 - x) * (2 - x) / 6);
            up[static_cast<size_t>(2 * r + i)] = w;
            up[static_cast<size_t>(2 * r - i)] = w;
        }
        up[0] = 0;
    }

    // First input position a cache value reads, and one past the last.
    int32_t FirstPos() const { return p0 - r; }
    int32_t EndPos() const { return p0 + (cacheLen - 1) * r + (r - 1) + r + 1; }

    // Upscale taps of output position x: the cache index ci and weight offset u.
    void Tap(int32_t x, int32_t& ci, int32_t& u) const {
        const int32_t q = x + 4 * r - 1;
        ci = q / r;
        u = r - 1 - q % r;
    }
};

// Blurs every row of a W x H image (rows contiguous).
void BlurRows(const float* in, float* out, int32_t W, int32_t H, double sd, double accuracy) {
    if (W == 0) return;
    if (sd <= 2 * 4 + 0.5) {
        const THalfKernel hk = MakeGaussianKernel(sd, accuracy, W);
        for (int32_t y = 0; y < H; ++y)
            ConvolveLine(in + static_cast<ptrdiff_t>(y) * W, out + static_cast<ptrdiff_t>(y) * W, W, hk);
        return;
    }
    const Resampler rs(sd, accuracy, W);
    const int32_t r = rs.r, first = rs.FirstPos();
    std::vector<float> line(static_cast<size_t>(rs.EndPos() - first));
    std::vector<float> cache(static_cast<size_t>(rs.cacheLen)), cache2(cache.size());
    for (int32_t y = 0; y < H; ++y) {
        const float* src = in + static_cast<ptrdiff_t>(y) * W;
        float* dst = out + static_cast<ptrdiff_t>(y) * W;
        // The line extended by its first and last value, from position `first`.
        for (size_t i = 0; i < line.size(); ++i) line[i] = src[std::clamp<int32_t>(first + int32_t(i), 0, W - 1)];
        const float* at = line.data() - first;  // at[p] for any position p the cache reads
        for (int32_t m = 0; m < rs.cacheLen; ++m) {
            float acc = 0;
            for (int32_t j = 0; j < r; ++j) {
                const int32_t p = rs.p0 + m * r + j;
                acc += rs.down[size_t(j)] * at[p - r];
                acc += rs.down[size_t(r + j)] * at[p];
                acc += rs.down[size_t(2 * r + j)] * at[p + r];
            }
            cache[size_t(m)] = acc;
        }
        ConvolveLine(cache.data(), cache2.data(), rs.cacheLen, rs.hk);
        const float* c2 = cache2.data();
        const float* U = rs.up.data();
        for (int32_t x = 0; x < W; ++x) {
            int32_t ci, u;
            rs.Tap(x, ci, u);
            dst[x] = c2[ci - 2] * U[u] + c2[ci - 1] * U[r + u] + c2[ci] * U[2 * r + u] + c2[ci + 1] * U[3 * r + u];
        }
    }
}

// Blurs every column of a W x H image (in and out distinct), a row at a time.
void BlurColumns(const float* in, float* out, int32_t W, int32_t H, double sd, double accuracy) {
    if (H == 0) return;
    if (sd <= 2 * 4 + 0.5) {
        ConvolveColumns(in, out, W, H, MakeGaussianKernel(sd, accuracy, H));
        return;
    }
    const Resampler rs(sd, accuracy, H);
    const int32_t r = rs.r;
    const auto row = [&](int32_t p) { return in + static_cast<ptrdiff_t>(std::clamp(p, 0, H - 1)) * W; };
    std::vector<float> cache(static_cast<size_t>(rs.cacheLen) * W), cache2(cache.size());
    for (int32_t m = 0; m < rs.cacheLen; ++m) {
        float* acc = cache.data() + static_cast<ptrdiff_t>(m) * W;
        std::fill(acc, acc + W, 0.0f);
        for (int32_t j = 0; j < r; ++j) {
            const int32_t p = rs.p0 + m * r + j;
            const float* a = row(p - r);
            const float* b = row(p);
            const float* c = row(p + r);
            const float da = rs.down[size_t(j)], db = rs.down[size_t(r + j)], dc = rs.down[size_t(2 * r + j)];
            for (int32_t x = 0; x < W; ++x) {
                acc[x] += da * a[x];
                acc[x] += db * b[x];
                acc[x] += dc * c[x];
            }
        }
    }
    ConvolveColumns(cache.data(), cache2.data(), W, rs.cacheLen, rs.hk);
    const float* U = rs.up.data();
    for (int32_t y = 0; y < H; ++y) {
        int32_t ci, u;
        rs.Tap(y, ci, u);
        const float* c0 = cache2.data() + static_cast<ptrdiff_t>(ci - 2) * W;
        const float* c1 = c0 + W;
        const float* c2 = c1 + W;
        const float* c3 = c2 + W;
        const float u0 = U[u], u1 = U[r + u], u2 = U[2 * r + u], u3 = U[3 * r + u];
        float* o = out + static_cast<ptrdiff_t>(y) * W;
        for (int32_t x = 0; x < W; ++x) o[x] = c0[x] * u0 + c1[x] * u1 + c2[x] * u2 + c3[x] * u3;
    }
}

} // namespace

// ---- Square kernels

namespace {

enum class EdgeRule { CopyInput, Zero };

// outMat = M correlated with a dim x dim kernel, in M's code type or in
// FLOAT32; the pixels the kernel cannot reach follow the edge rule.
void SquareFilter(const TMatrice2D& M, TMatrice2D& outMat, const double* kernel, int32_t dim, bool toFloat,
                  EdgeRule rule) {
    CheckScalar(M);
    const int32_t W = M.SizeX(), H = M.SizeY();
    TMatrice1D keep;
    const TMatrice& src = Unaliased(M, outMat, keep);
    outMat.SetDims(toFloat ? uint8_t{ct::FLOAT32} : M.CodeType(), W, H);
    ForElements(src.CodeType(), [&](auto tag) {
        using T = typename decltype(tag)::type;
        if constexpr (ScalarElem<T>) {
            const T* in = src.Data<T>();
            const auto run = [&](auto* out) {
                using D = std::remove_pointer_t<decltype(out)>;
                Correlate(in, out, W, H, kernel, dim, [&](int32_t x, int32_t y) {
                    D v{};
                    if (rule == EdgeRule::CopyInput) ConvertElement(v, in[x + static_cast<ptrdiff_t>(y) * W]);
                    return v;
                });
            };
            if (toFloat)
                run(outMat.Data<float>());
            else
                run(outMat.Data<T>());
        }
    });
}

} // namespace

void Convolution(const TMatrice2D& M, TMatrice2D& outMat, const TKernel& kernel, uint8_t dim) {
    CheckKernel(kernel, dim);
    SquareFilter(M, outMat, kernel.data(), dim, false, EdgeRule::CopyInput);
}

void ConvolFloat32(const TMatrice2D& M, TMatrice2D& outMat, const TKernel& kernel, uint8_t dim) {
    CheckKernel(kernel, dim);
    SquareFilter(M, outMat, kernel.data(), dim, true, EdgeRule::CopyInput);
}

void Convolution(const TMatrice2D& M, TMatrice2D& outMat, const TKernel_3x3& kernel) {
    SquareFilter(M, outMat, kernel.data(), 3, false, EdgeRule::Zero);
}

// ---- Separable kernels

THalfKernel MakeGaussianKernel(double sd, double accuracy, int32_t maxRadius) {
    const int32_t M = std::max(maxRadius, 50);
    const double want = std::ceil(std::sqrt(-2 * std::log(accuracy)) * sd) + 1;
    // A NaN (accuracy outside 0..1) or a radius beyond the limit takes the limit.
    const int32_t R = !(want < M) ? M : std::max(1, static_cast<int32_t>(want));
    THalfKernel hk;
    hk.k.resize(static_cast<size_t>(R));
    hk.s.resize(static_cast<size_t>(R));
    std::vector<float>& k = hk.k;
    // i/sd first: 2·sd² of a deviation below about 1e-154 is 0, and 0/0 a NaN
    // in every weight; this way such a kernel is [1, 0, ...], no blur.
    for (int32_t i = 0; i < R; ++i) {
        const double u = double(i) / sd;
        k[size_t(i)] = static_cast<float>(std::exp(-u * u / 2));
    }
    if (R < M && R > 3) {
        // Bend the tail so that it reaches 0 at R with a continuous slope.
        double slope = 1.7E308;
        int32_t r = R;
        while (r > R / 2.0) {
            --r;
            const double q = std::sqrt(double(k[size_t(r)])) / (R - r);
            if (q >= slope) break;
            slope = q;
            for (int32_t i = r + 2; i < R; ++i)
                k[size_t(i)] = static_cast<float>(double(R - i) * (R - i) * slope * slope);
        }
    }
    double sum;
    if (R < M) {
        double tail = 0;
        for (int32_t i = 1; i < R; ++i) tail += k[size_t(i)];
        sum = k[0] + 2 * tail;
    } else {
        sum = sd * std::sqrt(2 * std::numbers::pi);
    }
    double t = 0.5 + 0.5 * k[0] / sum;
    for (int32_t i = 0; i < R; ++i) {
        const double v = k[size_t(i)] / sum;
        k[size_t(i)] = static_cast<float>(v);
        t -= v;
        hk.s[size_t(i)] = static_cast<float>(t);
    }
    return hk;
}

void ConvolutionSym(const TMatrice2D& M, TMatrice2D& outMat, const TKernelFloat& Kernel_col,
                    const TKernelFloat& kernel_row) {
    if (Kernel_col.size() != kernel_row.size()) throw EKorva(msg::KernelColRowLengths);
    if (kernel_row.size() % 2 == 0) throw EKorva(msg::KernelEvenLength);
    if (M.CodeType() != ct::FLOAT32) throw EKorva(kNotFloat32);
    const int32_t W = M.SizeX(), H = M.SizeY();
    if (W == 0 || H == 0) {
        outMat.SetDims(ct::FLOAT32, W, H);
        return;
    }
    std::vector<float> rows(static_cast<size_t>(M.Count()));
    const THalfKernel hr = HalfOf(kernel_row), hc = HalfOf(Kernel_col);
    for (int32_t y = 0; y < H; ++y)
        ConvolveLine(M.Data<float>() + static_cast<ptrdiff_t>(y) * W, rows.data() + static_cast<ptrdiff_t>(y) * W, W,
                     hr);
    outMat.SetDims(ct::FLOAT32, W, H);
    ConvolveColumns(rows.data(), outMat.Data<float>(), W, H, hc);
}

void blurGaussian(const TMatrice2D& M, TMatrice2D& outMat, double sx, double sy, double accuracy) {
    if (M.CodeType() != ct::FLOAT32) throw EKorva(kNotFloat32);
    const int32_t W = M.SizeX(), H = M.SizeY();
    const bool rows = sx > 0, cols = sy > 0;
    TMatrice1D keep;
    const TMatrice& src = Unaliased(M, outMat, keep);
    outMat.SetDims(ct::FLOAT32, W, H);
    const float* in = src.Data<float>();
    float* out = outMat.Data<float>();
    if (!rows && !cols) {
        if (out != in && M.Count() > 0) std::memcpy(out, in, static_cast<size_t>(M.Count()) * sizeof(float));
        return;
    }
    if (rows && cols) {
        std::vector<float> tmp(static_cast<size_t>(M.Count()));
        BlurRows(in, tmp.data(), W, H, sx, accuracy);
        BlurColumns(tmp.data(), out, W, H, sy, accuracy);
    } else if (rows) {
        BlurRows(in, out, W, H, sx, accuracy);
    } else {
        BlurColumns(in, out, W, H, sy, accuracy);
    }
}

// ---- Quadrant swap

namespace {

void Swap2(const TMatrice& M, TMatrice& outMat, int32_t W, int32_t H) {
    ForElements(M.CodeType(), [&](auto tag) {
        using T = typename decltype(tag)::type;
        const T* s = M.Data<T>();
        T* d = outMat.Data<T>();
        for (int32_t y = 0; y < H; ++y) {
            const int32_t ty = (y + H / 2) % H;
            for (int32_t x = 0; x < W; ++x)
                TUtilMat<T>::Assign(d[(x + W / 2) % W + static_cast<ptrdiff_t>(ty) * W],
                                    s[x + static_cast<ptrdiff_t>(y) * W]);
        }
    });
}

} // namespace

void freqTrasla(const TMatrice2D& M, TMatrice2D& outMat) {
    if (&outMat == &M) {
        TMatrice2D tmp;
        freqTrasla(M, tmp);
        CopyFromMatrix(outMat, tmp, {0, 0, M.SizeX() - 1, M.SizeY() - 1}, {0, 0});
        return;
    }
    outMat.SetDims(M.CodeType(), M.SizeX(), M.SizeY());
    Swap2(M, outMat, M.SizeX(), M.SizeY());
}

void freqTrasla(const TMatrice1D& M, TMatrice1D& outMat) {
    if (&outMat == &M) {
        TMatrice1D tmp;
        freqTrasla(M, tmp);
        ForElements(M.CodeType(), [&](auto tag) {
            using T = typename decltype(tag)::type;
            for (int32_t i = 0; i < M.Count(); ++i) TUtilMat<T>::Assign(outMat.Data<T>()[i], tmp.Data<T>()[i]);
        });
        return;
    }
    outMat.SetDims(M.CodeType(), M.Count());
    Swap2(M, outMat, M.Count(), M.Count() > 0 ? 1 : 0);
}

} // namespace korva
