#pragma once
// Element code types of the typed matrices, the one dispatch from a code byte
// to the element type, and the element converter that every operation moving
// elements between code types uses.
#include <atomic>
#include <charconv>
#include <cmath>
#include <concepts>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "imaging/core/geometria.h"
#include "imaging/core/valuetext.h"
#include "platform/convert.h"
#include "platform/numconv.h"

namespace korva {

namespace ct {
enum Code : uint8_t {
    UNDEFINED = 0,
    INT8 = 1,
    UINT8 = 2,
    INT16 = 3,
    UINT16 = 4,
    INT32 = 5,
    UINT32 = 6,
    INT64 = 7,
    UINT64 = 8,
    FLOAT32 = 9,
    FLOAT64 = 10,
    COMPLEX32 = 11,
    COMPLEX64 = 12,
    STR = 13,
};
inline constexpr uint8_t Last = STR;
} // namespace ct

struct Complex32 {
    float re = 0, im = 0;
    bool operator==(const Complex32&) const = default;
};
struct Complex64 {
    double re = 0, im = 0;
    bool operator==(const Complex64&) const = default;
};
using PArrayComplex32 = Complex32*;
// Counters of a histogram and integer lookup tables.
using TIntegerDynArray = std::vector<int32_t>;

// One shared, reference-counted text. The element of a STR matrix is a
// pointer to it; nullptr is the empty text, so a zeroed block holds empty texts.
struct TStrCell {
    std::atomic<int32_t> refs{1};
    std::string text;
};
struct MatStr {
    TStrCell* cell = nullptr;
};
static_assert(std::is_trivially_copyable_v<MatStr>);

inline std::string_view MatStrText(const MatStr& s) { return s.cell ? std::string_view(s.cell->text) : ""; }
inline void MatStrRelease(MatStr& s) {
    if (s.cell && s.cell->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete s.cell;
    s.cell = nullptr;
}
// dst = src, sharing the text.
inline void MatStrAssign(MatStr& dst, const MatStr& src) {
    if (dst.cell == src.cell) return;
    if (src.cell) src.cell->refs.fetch_add(1, std::memory_order_relaxed);
    MatStrRelease(dst);
    dst.cell = src.cell;
}
// dst = a new text (an empty text is no cell).
inline void MatStrSet(MatStr& dst, std::string text) {
    TStrCell* c = nullptr;
    if (!text.empty()) {
        c = new TStrCell;
        c->text = std::move(text);
    }
    MatStrRelease(dst);
    dst.cell = c;
}

inline constexpr const char* CodeTypeNames[ct::Last + 1] = {
    "UNDEFINED", "INT8",   "UINT8",   "INT16",     "UINT16",    "INT32", "UINT32",
    "INT64",     "UINT64", "FLOAT32", "FLOAT64",   "COMPLEX32", "COMPLEX64", "STR"};
// A STR element is one reference: a pointer, 8 bytes on this platform.
inline constexpr int32_t CodeTypeSizes[ct::Last + 1] = {0, 1, 1, 2, 2, 4, 4, 8, 8, 4, 8, 8, 16, sizeof(MatStr)};

inline bool IsValidCodeType(uint8_t code) { return code <= ct::Last; }

// ---- Element kinds

template <class T>
concept IntegerElem = std::is_integral_v<T> && !std::is_same_v<T, bool>;
template <class T>
concept RealElem = std::is_same_v<T, float> || std::is_same_v<T, double>;
template <class T>
concept ComplexElem = std::is_same_v<T, Complex32> || std::is_same_v<T, Complex64>;
template <class T>
concept StrElem = std::is_same_v<T, MatStr>;
// Integer and real: the code types INT8 to FLOAT64.
template <class T>
concept ScalarElem = IntegerElem<T> || RealElem<T>;
template <class T>
concept NumericElem = ScalarElem<T> || ComplexElem<T>;

template <class T>
struct ElemTag {
    using type = T;
};

// The one dispatch over the code byte: calls f(ElemTag<T>{}) with T the
// element type of code (void for UNDEFINED and for a code that is not valid).
// Per-type operations branch on T with `if constexpr` and the concepts above.
template <class F>
decltype(auto) DispatchCodeType(uint8_t code, F&& f) {
    switch (code) {
    case ct::INT8: return f(ElemTag<int8_t>{});
    case ct::UINT8: return f(ElemTag<uint8_t>{});
    case ct::INT16: return f(ElemTag<int16_t>{});
    case ct::UINT16: return f(ElemTag<uint16_t>{});
    case ct::INT32: return f(ElemTag<int32_t>{});
    case ct::UINT32: return f(ElemTag<uint32_t>{});
    case ct::INT64: return f(ElemTag<int64_t>{});
    case ct::UINT64: return f(ElemTag<uint64_t>{});
    case ct::FLOAT32: return f(ElemTag<float>{});
    case ct::FLOAT64: return f(ElemTag<double>{});
    case ct::COMPLEX32: return f(ElemTag<Complex32>{});
    case ct::COMPLEX64: return f(ElemTag<Complex64>{});
    case ct::STR: return f(ElemTag<MatStr>{});
    default: return f(ElemTag<void>{});
    }
}

template <class T>
inline constexpr uint8_t CodeOf = std::is_same_v<T, int8_t>      ? ct::INT8
                                  : std::is_same_v<T, uint8_t>   ? ct::UINT8
                                  : std::is_same_v<T, int16_t>   ? ct::INT16
                                  : std::is_same_v<T, uint16_t>  ? ct::UINT16
                                  : std::is_same_v<T, int32_t>   ? ct::INT32
                                  : std::is_same_v<T, uint32_t>  ? ct::UINT32
                                  : std::is_same_v<T, int64_t>   ? ct::INT64
                                  : std::is_same_v<T, uint64_t>  ? ct::UINT64
                                  : std::is_same_v<T, float>     ? ct::FLOAT32
                                  : std::is_same_v<T, double>    ? ct::FLOAT64
                                  : std::is_same_v<T, Complex32> ? ct::COMPLEX32
                                  : std::is_same_v<T, Complex64> ? ct::COMPLEX64
                                  : std::is_same_v<T, MatStr>    ? ct::STR
                                                                 : ct::UNDEFINED;

// ---- Element values

// The value of an integer or real element as read by arithmetic: UINT32 as
// unsigned, INT64 and UINT64 as signed 64-bit.
template <ScalarElem S>
inline auto ScalarValue(S v) {
    if constexpr (std::is_same_v<S, uint64_t>)
        return static_cast<int64_t>(v);
    else
        return v;
}

// Round half to even, saturating at the type's range (NaN gives 0).
using numconv::RoundSaturate;

// Round a real value into an integer element and saturate at the element's
// range (UINT64 as signed 64-bit, like every operation on it); NaN gives 0.
// 8- and 16-bit elements round through Single with RoundSingle, wider ones
// from the value itself, so that large results keep every bit.
template <IntegerElem T>
inline T SaturateToElement(long double v) {
    using S = std::conditional_t<std::is_same_v<T, uint64_t>, int64_t, T>;
    if (std::isnan(v)) return 0;
    if constexpr (sizeof(T) < 4) {
        const float f = static_cast<float>(v);
        if (f <= static_cast<float>(std::numeric_limits<T>::min())) return std::numeric_limits<T>::min();
        if (f >= static_cast<float>(std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
        return static_cast<T>(RoundSingle(f));
    } else {
        const long double r = std::nearbyint(v);
        constexpr long double lo = static_cast<long double>(std::numeric_limits<S>::min());
        constexpr long double hi = static_cast<long double>(std::numeric_limits<S>::max());
        if (r <= lo) return static_cast<T>(std::numeric_limits<S>::min());
        if (r >= hi) return static_cast<T>(std::numeric_limits<S>::max());
        return static_cast<T>(static_cast<S>(r));
    }
}

// Round a real value into an integer element: for 8- and 16-bit types the
// value goes to Single and through RoundSingle, then keeps its low-order bytes;
// 32- and 64-bit types round in 64 bits and saturate.
template <IntegerElem D>
inline D RoundToElement(double v) {
    if constexpr (sizeof(D) >= 4)
        return RoundSaturate<D>(v);
    else
        return static_cast<D>(RoundSingle(static_cast<float>(v)));
}
template <IntegerElem D>
inline D RoundToElement(float v) {
    if constexpr (sizeof(D) >= 4)
        return RoundSaturate<D>(v);
    else
        return static_cast<D>(RoundSingle(v));
}

// ---- The element converter: dst = src converted to dst's code type.

template <class D, class S>
inline void ConvertElement(D& dst, const S& src) {
    if constexpr (StrElem<D>) {
        if constexpr (StrElem<S>)
            MatStrAssign(dst, src);
        else if constexpr (IntegerElem<S>) {
            char buf[24];
            const auto r = std::to_chars(buf, buf + sizeof buf, ScalarValue(src));
            MatStrSet(dst, std::string(buf, r.ptr));
        } else if constexpr (RealElem<S>)
            MatStrSet(dst, FloatToStrGeneral(src));
        else
            MatStrSet(dst, ComplexToStr(src.re, src.im));
    } else if constexpr (StrElem<S>) {
        const std::string_view t = MatStrText(src);
        if constexpr (std::is_same_v<D, int64_t>) {
            int64_t v = 0;
            if (!TryStrToInt64(t, v)) v = 0;
            dst = v;
        } else if constexpr (IntegerElem<D>) {
            int32_t v = 0;
            if (!TryStrToInt(t, v)) v = 0;
            dst = static_cast<D>(v);
        } else if constexpr (RealElem<D>) {
            dst = static_cast<D>(StrToFloatDef(t, 0));
        } else {
            double re, im;
            StrToComplex(t, 0, 0, re, im);
            dst.re = static_cast<decltype(dst.re)>(re);
            dst.im = static_cast<decltype(dst.im)>(im);
        }
    } else if constexpr (ComplexElem<D>) {
        using P = decltype(dst.re);
        if constexpr (ComplexElem<S>) {
            dst.re = static_cast<P>(src.re);
            dst.im = static_cast<P>(src.im);
        } else {
            dst.re = static_cast<P>(ScalarValue(src));
            dst.im = 0;
        }
    } else if constexpr (RealElem<D>) {
        if constexpr (ComplexElem<S>)
            dst = static_cast<D>(src.re);
        else
            dst = static_cast<D>(ScalarValue(src));
    } else {  // integer destination
        if constexpr (IntegerElem<S>)
            dst = static_cast<D>(src);  // two's complement: low-order bytes, sign or zero extension
        else if constexpr (RealElem<S>)
            dst = RoundToElement<D>(src);
        else
            dst = RoundToElement<D>(src.re);
    }
}

} // namespace korva
