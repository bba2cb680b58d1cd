#pragma once
// Small fixed-size vectors, their arithmetic and the rounding helpers that take
// every floating-point pixel position to an integer index.
//
// Arithmetic runs in x87 extended precision (long double) and each stored
// component is rounded once to its type, so that results do not depend on
// the compiler or the machine. The float-to-int conversions use the SSE conversion
// instructions: they round in the MXCSR mode (nearest, ties to even) or
// truncate, and give -2147483648 for NaN and out-of-range values (the
// integer-indefinite value). Never replace them with a C++ cast.
#include <immintrin.h>

#include <cmath>
#include <cstdint>

#include "platform/numconv.h"

namespace korva {

struct TVector2i {
    int32_t x = 0, y = 0;
    int32_t& operator[](int i) { return i == 0 ? x : y; }
    int32_t operator[](int i) const { return i == 0 ? x : y; }
    bool operator==(const TVector2i&) const = default;
};

struct TVector2f {
    float x = 0, y = 0;
    float& operator[](int i) { return i == 0 ? x : y; }
    float operator[](int i) const { return i == 0 ? x : y; }
    bool operator==(const TVector2f&) const = default;
};

struct TVector2d {
    double x = 0, y = 0;
    bool operator==(const TVector2d&) const = default;
};

struct TVector3f {
    float x = 0, y = 0, z = 0;
    float& operator[](int i) { return i == 0 ? x : (i == 1 ? y : z); }
    float operator[](int i) const { return i == 0 ? x : (i == 1 ? y : z); }
    bool operator==(const TVector3f&) const = default;
};

// 32-bit pixel buffers and colour tables are addressed element by element.
using PCardinalVector = uint32_t*;

inline constexpr TVector3f ZeroVector3f{0, 0, 0};

// The 3DNow! fast normalisation cannot run on x86-64 processors: only the
// exact path exists.
inline constexpr bool Use3DNow = false;

// ---- Floating-point environment

// True when the calling thread runs in the environment the numeric core is
// specified for: SSE and x87 rounding to nearest (ties to even), every
// floating-point exception masked, x87 precision 64 bits, no flush-to-zero or
// denormals-are-zero. This is the x86-64 Linux default; nothing sets it.
bool FloatEnvironmentIsStandard();
// Raises EKorva when FloatEnvironmentIsStandard() is false. The module also
// checks once at start-up and stops the program with a message, because every
// pixel value would silently differ.
void CheckFloatEnvironment();

// ---- Rounding

// Round in the current mode (nearest, ties to even): 2.5 -> 2, 3.5 -> 4.
inline int32_t RoundSingle(float x) { return _mm_cvtss_si32(_mm_set_ss(x)); }
// A double rounded the same way, straight to 32 bits (no detour through float).
// The platform layer beneath holds the one implementation.
inline int32_t RoundDouble(double x) { return numconv::RoundToInt32(x); }
// Toward zero; NaN and out-of-range values give -2147483648. The instruction
// is written out: an optimiser folds the intrinsic of a constant as a C++
// cast, which saturates (or gives 0 for NaN) instead.
inline int32_t TruncSingle(float x) {
    int32_t r;
    __asm__("cvttss2si %1, %0" : "=r"(r) : "x"(x));
    return r;
}
// x - trunc(x), with the sign of x; NaN and infinities give NaN.
inline long double FracSingle(float x) {
    const long double lx = x;
    return lx - std::trunc(lx);
}
// Smallest integer not below x; NaN and out-of-range values give -2147483648.
inline int32_t CeilSingle(float x) {
    // A float with a fraction lies well inside the int32 range, so the +1 cannot overflow.
    return FracSingle(x) > 0 ? TruncSingle(x) + 1 : TruncSingle(x);
}
// 64-bit round in the current mode; NaN and out-of-range give INT64_MIN.
inline int64_t RoundExtended(long double x) { return numconv::RoundToInt64(x); }

// ---- Construction

inline TVector3f MakeVector3f(float x, float y, float z) { return {x, y, z}; }
inline TVector2f MakeVector2f(float x, float y) { return {x, y}; }
inline TVector3f Vector2fTo3f(const TVector2f& v) { return {v.x, v.y, 0}; }
inline TVector2i MakeVector2i(int32_t x, int32_t y) { return {x, y}; }

// ---- Arithmetic (extended precision, one rounding per stored component)

inline float ToSingle(long double v) { return static_cast<float>(v); }

inline TVector3f AddVector3f(const TVector3f& a, const TVector3f& b) {
    return {ToSingle((long double)a.x + b.x), ToSingle((long double)a.y + b.y), ToSingle((long double)a.z + b.z)};
}
inline TVector2f AddVector2f(const TVector2f& a, const TVector2f& b) {
    return {ToSingle((long double)a.x + b.x), ToSingle((long double)a.y + b.y)};
}
inline void AddToVector2f(TVector2f& a, const TVector2f& b) { a = AddVector2f(a, b); }
inline TVector3f SubVector3f(const TVector3f& a, const TVector3f& b) {
    return {ToSingle((long double)a.x - b.x), ToSingle((long double)a.y - b.y), ToSingle((long double)a.z - b.z)};
}
inline TVector2f SubVector2f(const TVector2f& a, const TVector2f& b) {
    return {ToSingle((long double)a.x - b.x), ToSingle((long double)a.y - b.y)};
}
// fa*a + fb*b, the sum of the products formed in extended precision.
inline TVector3f CombineVector3f(const TVector3f& a, const TVector3f& b, float fa, float fb) {
    const long double la = fa, lb = fb;
    return {ToSingle(la * a.x + lb * b.x), ToSingle(la * a.y + lb * b.y), ToSingle(la * a.z + lb * b.z)};
}
inline TVector3f Combine3Vector3f(const TVector3f& a, const TVector3f& b, const TVector3f& c, float fa, float fb,
                                  float fc) {
    const long double la = fa, lb = fb, lc = fc;
    return {ToSingle(la * a.x + lb * b.x + lc * c.x), ToSingle(la * a.y + lb * b.y + lc * c.y),
            ToSingle(la * a.z + lb * b.z + lc * c.z)};
}
inline long double DotVector3f(const TVector3f& a, const TVector3f& b) {
    return (long double)a.x * b.x + (long double)a.y * b.y + (long double)a.z * b.z;
}
inline TVector3f CrossVector3f(const TVector3f& a, const TVector3f& b) {
    return {ToSingle((long double)a.y * b.z - (long double)a.z * b.y),
            ToSingle((long double)a.z * b.x - (long double)a.x * b.z),
            ToSingle((long double)a.x * b.y - (long double)a.y * b.x)};
}
inline long double LengthVector2f(const TVector2f& v) {
    return std::sqrt((long double)v.x * v.x + (long double)v.y * v.y);
}
inline long double LengthVector3f(const TVector3f& v) { return std::sqrt(DotVector3f(v, v)); }
// Scales by 1/length, the reciprocal rounded to Single first. A zero vector gives NaN.
void NormalizeVector2f(TVector2f& v);
// Scales by 1/sqrt(x^2+y^2+z^2) in extended precision. A zero vector gives NaN.
void NormalizeVector3f(TVector3f& v);
inline void ScaleVector2fInPlace(TVector2f& v, float s) {
    v = {ToSingle((long double)s * v.x), ToSingle((long double)s * v.y)};
}
inline TVector2f ScaleVector2f(const TVector2f& v, float s) {
    return {ToSingle((long double)s * v.x), ToSingle((long double)s * v.y)};
}
// x^n by squaring in extended precision; x^0 is 1 (also for x = 0).
long double IntPowerSingle(float x, int32_t n);

} // namespace korva

namespace korva {

// ---- Viewer helpers: scaling, projection on a plane, point to pixel

inline TVector3f ScaleVector3f(const TVector3f& v, float s) {
    return {ToSingle((long double)v.x * s), ToSingle((long double)v.y * s), ToSingle((long double)v.z * s)};
}
// P - normal * (normal . (P - origin)): the orthogonal projection onto the
// plane through origin when normal has length 1.
inline TVector3f ProjectPointOnPlane(const TVector3f& P, const TVector3f& origin, const TVector3f& normal) {
    // Composed from the vector routines, each rounding its result to Single.
    return SubVector3f(P, ScaleVector3f(normal, ToSingle(DotVector3f(normal, SubVector3f(P, origin)))));
}
// The pixel that holds a top-left point: v >= 0 gives RoundSingle(v - 0.5)
// (half to even: 1.0 -> 0, 2.0 -> 2, 3.0 -> 2), v < 0 gives -CeilSingle(-v).
inline TVector2i PointToPixel(const TVector2f& p) {
    const auto axis = [](float v) -> int32_t {
        if (v >= 0) return RoundSingle(ToSingle((long double)v - 0.5L));
        // -CeilSingle is at most 2^31 for a finite float; wrap as the processor did.
        return static_cast<int32_t>(0u - static_cast<uint32_t>(CeilSingle(-v)));
    };
    return {axis(p.x), axis(p.y)};
}

} // namespace korva
