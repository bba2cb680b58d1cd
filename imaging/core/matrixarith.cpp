// Element-wise matrix arithmetic.
#include "imaging/core/matrixarith.h"

#include <cmath>

#include "imaging/core/ImagingCoreMessages.h"
#include "imaging/core/numeric_detail.h"
#include "platform/error.h"

namespace korva {

namespace {

using numeric_detail::ForElements;
using numeric_detail::kTipoNonCompatibile;
using numeric_detail::Unaliased;

// UNDEFINED and STR hold no numbers to compute with, so every operation here refuses them before
// touching its output.
void CheckNumeric(const TMatrice& M) {
    if (M.CodeType() == ct::UNDEFINED || M.CodeType() == ct::STR) throw EKorva(kTipoNonCompatibile);
}

// Only the code type and Count are compared, so a 4x3 and a 12x1 matrix combine element by
// element. M2 needs no numeric check because its code equals M1's.
void CheckCompatible(const TMatrice& M1, const TMatrice& M2) {
    if (M1.CodeType() != M2.CodeType() || M1.Count() != M2.Count())
        throw EKorva(msg::M1M2NotSameTypeOrSize);
    CheckNumeric(M1);
}

// A scalar element as an extended value.
template <ScalarElem T>
inline long double Ext(T v) {
    return static_cast<long double>(ScalarValue(v));
}

// An extended result stored in a real or integer element.
template <ScalarElem T>
inline T Store(long double v) {
    // Integer elements go through SaturateToElement, which rounds half to even and clamps to the
    // range, so 300 into UINT8 becomes 255. Real elements get a plain cast.
    if constexpr (IntegerElem<T>)
        return SaturateToElement<T>(v);
    else
        return static_cast<T>(v);
}

// d[i] = fa*a[i] + fb*b[i] over n elements of one code type; without b,
// d[i] = fa*a[i].
void Weighted(uint8_t code, void* dst, const void* a, const void* b, int32_t n, long double fa, long double fb) {
    // Codes that are not numeric write nothing. A null b selects the single-term form, which Mult
    // uses. Element i reads only element i of a and b, so dst may be either of them.
    ForElements(code, [&](auto tag) {
        using T = typename decltype(tag)::type;
        if constexpr (NumericElem<T>) {
            T* d = static_cast<T*>(dst);
            const T* x = static_cast<const T*>(a);
            const T* y = static_cast<const T*>(b);
            for (int32_t i = 0; i < n; ++i) {
                // Complex parts are combined in long double and cast to the part type without
                // saturation.
                if constexpr (ComplexElem<T>) {
                    using P = decltype(T{}.re);
                    if (y) {
                        d[i].re = static_cast<P>(fa * x[i].re + fb * y[i].re);
                        d[i].im = static_cast<P>(fa * x[i].im + fb * y[i].im);
                    } else {
                        d[i].re = static_cast<P>(fa * x[i].re);
                        d[i].im = static_cast<P>(fa * x[i].im);
                    }
                } else {
                    d[i] = Store<T>(y ? fa * Ext(x[i]) + fb * Ext(y[i]) : fa * Ext(x[i]));
                }
            }
        }
    });
}

// When out is M1 or M2, ShapeLike sees the same code and Count and keeps the block, so the
// operands are still intact when Weighted reads them.
void CombineInto(TMatrice& out, const TMatrice& M1, const TMatrice& M2, long double f1, long double f2) {
    CheckCompatible(M1, M2);
    out.ShapeLike(M1, M1.CodeType());
    Weighted(M1.CodeType(), out.PtrDati(), M1.PtrDati(), M2.PtrDati(), M1.Count(), f1, f2);
}

// out = op(M1, M2) element by element, FLOAT32 from scalar sources and
// COMPLEX32 from complex ones; op takes and gives long double (scalar) or
// Complex64 (complex) values.
template <class ScalarOp, class ComplexOp>
void Binary32(TMatrice& out, const TMatrice& M1, const TMatrice& M2, ScalarOp scalarOp, ComplexOp complexOp) {
    CheckCompatible(M1, M2);
    // ShapeLike may give out a new block or reread its bytes as FLOAT32. When out is M1 or M2, the
    // sources are therefore taken through Unaliased, with keep1 and keep2 as holders, before out
    // is reshaped.
    TMatrice1D keep1, keep2;
    const TMatrice& a = Unaliased(M1, out, keep1);
    const TMatrice& b = Unaliased(M2, out, keep2);
    const bool complex = M1.CodeType() == ct::COMPLEX32 || M1.CodeType() == ct::COMPLEX64;
    out.ShapeLike(M1, complex ? ct::COMPLEX32 : ct::FLOAT32);
    const int32_t n = a.Count();
    ForElements(a.CodeType(), [&](auto tag) {
        using T = typename decltype(tag)::type;
        const T* x = a.Data<T>();
        const T* y = b.Data<T>();
        if constexpr (ComplexElem<T>) {
            Complex32* d = out.Data<Complex32>();
            for (int32_t i = 0; i < n; ++i) {
                const Complex64 r = complexOp(Complex64{x[i].re, x[i].im}, Complex64{y[i].re, y[i].im});
                d[i] = {static_cast<float>(r.re), static_cast<float>(r.im)};
            }
        } else if constexpr (ScalarElem<T>) {
            float* d = out.Data<float>();
            for (int32_t i = 0; i < n; ++i) d[i] = static_cast<float>(scalarOp(Ext(x[i]), Ext(y[i])));
        }
    });
}

// outMat = f(re, im) as FLOAT32, a real value being (v, 0).
template <class F>
void Polar32(const TMatrice& M, TMatrice& outMat, F f) {
    CheckNumeric(M);
    TMatrice1D keep;
    const TMatrice& src = Unaliased(M, outMat, keep);
    outMat.ShapeLike(M, ct::FLOAT32);
    float* d = outMat.Data<float>();
    ForElements(src.CodeType(), [&](auto tag) {
        using T = typename decltype(tag)::type;
        const T* s = src.Data<T>();
        // A real value enters as (v, 0): Modulo32 of -3 gives 3, and Fase32 gives pi.
        for (int32_t i = 0; i < src.Count(); ++i) {
            if constexpr (ComplexElem<T>)
                d[i] = static_cast<float>(f(static_cast<long double>(s[i].re), static_cast<long double>(s[i].im)));
            else if constexpr (ScalarElem<T>)
                d[i] = static_cast<float>(f(Ext(s[i]), 0.0L));
        }
    });
}

} // namespace

// V is both the destination and the first operand with weight 1, and is not reshaped. For INT16
// values 3 and 3 with c = 0.5, the sum 4.5 rounds half to even to 4.
void Accumula(TMatrice& V, const TMatrice& M, float c) {
    CheckCompatible(V, M);
    Weighted(V.CodeType(), V.PtrDati(), V.PtrDati(), M.PtrDati(), V.Count(), 1.0L, c);
}

void Combina(TMatrice& out, const TMatrice& M1, const TMatrice& M2, float c1, float c2) {
    CombineInto(out, M1, M2, c1, c2);
}

// M1 gets weight t and M2 weight 1 - t: t = 1 gives M1, and t = 0.25 gives a quarter of M1 plus
// three quarters of M2.
void Combina(TMatrice& out, const TMatrice& M1, const TMatrice& M2, float t) {
    CombineInto(out, M1, M2, t, 1.0L - t);
}

void Sum32(TMatrice& out, const TMatrice& M1, const TMatrice& M2) {
    Binary32(
        out, M1, M2, [](long double a, long double b) { return a + b; },
        [](Complex64 a, Complex64 b) { return Complex64{a.re + b.re, a.im + b.im}; });
}

void Diff32(TMatrice& out, const TMatrice& M1, const TMatrice& M2) {
    Binary32(
        out, M1, M2, [](long double a, long double b) { return a - b; },
        [](Complex64 a, Complex64 b) { return Complex64{a.re - b.re, a.im - b.im}; });
}

void Div32(TMatrice& out, const TMatrice& M1, const TMatrice& M2) {
    Binary32(
        out, M1, M2, [](long double a, long double b) { return a / b; },
        [](Complex64 a, Complex64 b) {
            // The quotient multiplies by the conjugate over |b|^2: (1+2i)/(1+i) has d = 2, re = (1
            // + 2)/2 = 1.5 and im = (2 - 1)/2 = 0.5. The test !(d > 0) also catches a NaN divisor,
            // giving (0, 0).
            const double d = b.re * b.re + b.im * b.im;
            if (!(d > 0)) return Complex64{0, 0};
            return Complex64{(b.re * a.re + b.im * a.im) / d, (a.im * b.re - a.re * b.im) / d};
        });
}

void Mult(TMatrice& M, double a) {
    CheckNumeric(M);
    // Passing nullptr as the second operand selects the single-term loop, so only a is applied.
    Weighted(M.CodeType(), M.PtrDati(), M.PtrDati(), nullptr, M.Count(), a, 0.0L);
}

void Modulo32(const TMatrice& M, TMatrice& outMat) {
    Polar32(M, outMat, [](long double re, long double im) { return std::sqrt(re * re + im * im); });
}

void Fase32(const TMatrice& M, TMatrice& outMat) {
    Polar32(M, outMat, [](long double re, long double im) { return std::atan2(im, re); });
}

} // namespace korva
