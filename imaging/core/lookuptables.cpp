// Lookup tables: colour tables from reference points and their application.
#include "imaging/core/lookuptables.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "imaging/core/ImagingCoreMessages.h"
#include "imaging/core/numeric_detail.h"
#include "imaging/core/table_detail.h"
#include "platform/error.h"

namespace korva {

namespace {

using numeric_detail::ForElements;
using numeric_detail::kTipoNonPrevisto;
using numeric_detail::Unaliased;
using table_detail::MapClampedElements;
using table_detail::MapElements;

// Message raised for a table without entries, both by MapIntegers and by ApplyLUT_TO_RGBA.
constexpr const char* kLutVuota = msg::LutEmpty;

// out = M's elements as they are, shaped like M; nothing when out is M.
void CopyUnchanged(const TMatrice& M, TMatrice& out) {
    // When out is M its elements already hold the wanted values, so nothing is reshaped or copied.
    if (&M == &out) return;
    out.ShapeLike(M, M.CodeType());
    // String elements are assigned one by one through MatStrAssign rather than copied as bytes.
    if (M.CodeType() == ct::STR) {
        const MatStr* s = M.Data<MatStr>();
        MatStr* d = out.Data<MatStr>();
        for (int32_t i = 0; i < M.Count(); ++i) MatStrAssign(d[i], s[i]);
    } else if (M.sizeBytes() > 0) {
        // The size check keeps memcpy from being handed the data pointers of an empty matrix.
        std::memcpy(out.PtrDati(), M.PtrDati(), static_cast<size_t>(M.sizeBytes()));
    }
}

// out = LUT[index(element)] in M's integer code type, shaped like M (M may
// be out). index is constant below low and above high. A table maps integers
// only: elements of any other code type keep their values.
template <class F>
void MapIntegers(const TMatrice& M, TMatrice& out, const TIntegerDynArray& LUT, int64_t low, int64_t high,
                 F&& index) {
    // Only code types from INT8 to UINT64 are mapped; any other code type, strings included, is
    // copied unchanged before the empty-table check, so an empty LUT raises only for integer
    // input.
    if (M.CodeType() < ct::INT8 || M.CodeType() > ct::UINT64) {
        CopyUnchanged(M, out);
        return;
    }
    if (LUT.empty()) throw EKorva(kLutVuota);
    TMatrice1D keep;
    const TMatrice& src = Unaliased(M, out, keep);
    // src is fixed before out is reshaped, and every read below goes through src, which matters
    // when M and out are the same matrix.
    out.ShapeLike(M, M.CodeType());
    const int32_t* lut = LUT.data();
    ForElements(src.CodeType(), [&](auto tag) {
        using T = typename decltype(tag)::type;
        if constexpr (IntegerElem<T>) {
            // The int32 table entry is converted to T, so it wraps in a narrower type: 300 stored
            // into UINT8 gives 44.
            const auto f = [&](T v) { return static_cast<T>(lut[index(static_cast<int64_t>(ScalarValue(v)))]); };
            if constexpr (sizeof(T) == 2) {
                // The span where index varies, within T's values (never empty: low <= high).
                constexpr int64_t first = std::numeric_limits<T>::min(), most = std::numeric_limits<T>::max();
                // Both ends are clamped into T's range: for UINT16 and a span of -10..-6 both
                // become 0.
                const int64_t lo = std::clamp(low, first, most), hi = std::clamp(high, first, most);
                MapClampedElements(src.Data<T>(), out.Data<T>(), src.Count(), static_cast<T>(lo),
                                   static_cast<T>(hi), f);
                return;
            }
            // Other integer widths pass every element through f.
            MapElements(src.Data<T>(), out.Data<T>(), src.Count(), f);
        }
    });
}

} // namespace

// ---- TTableLUT

void TTableLUT::SetCount(int32_t n) {
    if (n < 0) throw EKorva(msg::LutCountNegative);
    if (n > MaxCount) throw EKorva(msg::LutCountTooLarge);
    // The same count keeps the entries; any other count resets every entry to 0, so growing from 4
    // to 6 zeroes all six until CalcolaLUT runs again.
    if (n == Count()) return;
    FLUT.assign(static_cast<size_t>(n), 0);
}

void TTableLUT::Clear() {
    FLUT.clear();
    FIndici.clear();
    FRef.clear();
    FBaseTable = 0;
}

// FIndici stays sorted ascending with no repeats, and FRef holds each colour at its index's
// position: with indices {2, 9}, AddRef(5, c) inserts at position 1, giving {2, 5, 9}.
void TTableLUT::AddRef(uint16_t idxValue, uint32_t RGBA) {
    const auto it = std::lower_bound(FIndici.begin(), FIndici.end(), int32_t{idxValue});
    const auto pos = static_cast<size_t>(it - FIndici.begin());
    // An index already present only has its colour replaced.
    if (it != FIndici.end() && *it == idxValue) {
        FRef[pos] = RGBA;
        return;
    }
    FIndici.insert(it, idxValue);
    FRef.insert(FRef.begin() + static_cast<ptrdiff_t>(pos), RGBA);
}

void TTableLUT::DelRef(int32_t idxRef) {
    // idxRef is a position in the sorted list, not an index value.
    if (idxRef < 0 || idxRef >= CountRef()) throw EKorva(msg::LutRefIndexInvalid);
    FIndici.erase(FIndici.begin() + idxRef);
    FRef.erase(FRef.begin() + idxRef);
}

void TTableLUT::CalcolaLUT() {
    const int32_t n = Count();
    if (n == 0) return;
    struct Point {
        int32_t idx;
        uint32_t colour;
    };
    const Point end{n - 1, 0};
    Point lower{0, 0}, upper = end;
    size_t next = 0;
    if (!FIndici.empty()) {
        // A first reference at or below 0 opens the table itself, and the second one, if present,
        // becomes its upper end.
        if (FIndici[0] <= 0) {
            lower = {FIndici[0], FRef[0]};
            next = 1;
            if (FIndici.size() > 1) {
                upper = {FIndici[1], FRef[1]};
                next = 2;
            }
        } else {
            upper = {FIndici[0], FRef[0]};
            next = 1;
        }
    }
    for (int32_t i = 0; i < n; ++i) {
        // Once i passes upper, the pair slides one reference on, and past the last reference the
        // end point closes the table.
        if (i > upper.idx) {
            lower = upper;
            upper = next < FIndici.size() ? Point{FIndici[next], FRef[next]} : end;
            ++next;
        }
        // Both points on one index (a reference on the last entry): its colour.
        const double t =
            upper.idx == lower.idx ? 0.0 : static_cast<double>(i - lower.idx) / (upper.idx - lower.idx);
        uint32_t c = 0;
        for (int b = 0; b < 4; ++b) {
            const double lo = (lower.colour >> (8 * b)) & 0xFF, hi = (upper.colour >> (8 * b)) & 0xFF;
            const int32_t v = RoundSingle(static_cast<float>((1 - t) * lo + t * hi));
            // The clamp keeps a channel from spilling into the next byte.
            c |= static_cast<uint32_t>(std::clamp(v, 0, 255)) << (8 * b);
        }
        FLUT[static_cast<size_t>(i)] = c;
    }
}

// ---- Application

void ApplyLUT(const TMatrice& M, TMatrice& outMat, const TIntegerDynArray& LUT, int32_t minValX) {
    // Example with minValX 10 and 4 entries: 9 maps to entry 0, 12 to entry 2 and 20 to entry 3;
    // an empty LUT gives last -1, but MapIntegers raises before any index is computed.
    const int64_t last = static_cast<int64_t>(LUT.size()) - 1;
    // Elements at or below minValX take the first entry, at or above
    // minValX + last the last one.
    MapIntegers(M, outMat, LUT, minValX, minValX + last, [&](int64_t v) {
        // v - minValX clamped to 0..last; a 64-bit v far below minValX must not wrap.
        if (v <= minValX) return int64_t{0};
        // v is above minValX here, so the unsigned difference is exact even for INT64_MAX minus a
        // negative minValX.
        const uint64_t d = static_cast<uint64_t>(v) - static_cast<uint64_t>(int64_t{minValX});
        return d >= static_cast<uint64_t>(last) ? last : static_cast<int64_t>(d);
    });
}

void ApplyLUTInterpolate(const TMatrice& M, TMatrice& outMat, const TIntegerDynArray& LUT, double minVal,
                         double maxVal) {
    const int64_t last = static_cast<int64_t>(LUT.size()) - 1;
    // Example with 5 entries, minVal 0 and maxVal 8: c is 0.5; v = 3 gives 1.5, which rounds to 2,
    // v = 5 gives 2.5, which also rounds to 2, v = -2 gives 0 and v = 9 gives 4.5, capped at 4.
    const double c = static_cast<double>(last) / (maxVal - minVal);
    constexpr int64_t kAll = std::numeric_limits<int64_t>::max();
    // The span is the whole int64 range, so the 16-bit path covers all of T's values.
    MapIntegers(M, outMat, LUT, -kAll - 1, kAll, [&](int64_t v) {
        const double q = c * (static_cast<double>(v) - minVal);
        // The negated test also sends NaN to entry 0: when maxVal equals minVal, c is infinite and
        // v = minVal gives infinity times 0.
        if (!(q > 0)) return int64_t{0};
        if (q >= static_cast<double>(last)) return last;
        return std::min<int64_t>(RoundSingle(static_cast<float>(q)), last);
    });
}

// Vout's dimensions on entry give the output shape; V is sampled with trilinear interpolation at
// the centre of each output cell, and the result is looked up in the colour table offset by
// BaseTable.
void ApplyLUT_TO_RGBA(const TMatrice3D& V, TMatrice3D& Vout, const TTableLUT& LUT) {
    const uint8_t code = V.CodeType();
    if (code != ct::INT8 && code != ct::UINT8 && code != ct::INT16 && code != ct::UINT16)
        throw EKorva(kTipoNonPrevisto);
    if (LUT.Count() == 0) throw EKorva(kLutVuota);
    const int32_t ox = Vout.SizeX(), oy = Vout.SizeY(), oz = Vout.SizeZ();
    // An empty V raises only if some output is wanted; an empty output returns once it has been
    // reshaped to UINT32.
    if (V.Count() == 0 && int64_t{ox} * oy * oz > 0) throw EKorva(msg::EmptyMatrix);
    Vout.SetDims(ct::UINT32, ox, oy, oz);
    if (Vout.Count() == 0) return;
    const int32_t sx = V.SizeX(), sy = V.SizeY(), sz = V.SizeZ();
    // Sample positions start at r/2 and advance by r in float: sx = 4 and ox = 2 sample at 1 and
    // 3.
    const float rx = static_cast<float>(sx) / static_cast<float>(ox);
    const float ry = static_cast<float>(sy) / static_cast<float>(oy);
    const float rz = static_cast<float>(sz) / static_cast<float>(oz);
    const uint32_t* table = LUT.PtrLUT();
    const int64_t base = LUT.BaseTable(), last = LUT.Count() - 1;
    // One axis of a sample: the index, its neighbour (the last index past the
    // end) and the fraction.
    struct Axis {
        int32_t i0, i1;
        float f;
    };
    const auto axis = [](float p, int32_t size) {
        int32_t i = TruncSingle(p);
        float f = p - static_cast<float>(i);
        // A position outside the axis is clamped to its nearest index with no fraction; a NaN
        // truncates to -2147483648 and so clamps to 0.
        if (i < 0 || i >= size) {
            i = std::clamp(i, 0, size - 1);
            f = 0;
        }
        return Axis{i, std::min(i + 1, size - 1), f};
    };
    uint32_t* out = Vout.Data<uint32_t>();
    ForElements(code, [&](auto tag) {
        using T = typename decltype(tag)::type;
        if constexpr (IntegerElem<T>) {
            const T* in = V.Data<T>();
            const ptrdiff_t planeStride = static_cast<ptrdiff_t>(sx) * sy;
            float pz = rz / 2;
            for (int32_t k = 0; k < oz; ++k, pz += rz) {
                const Axis az = axis(pz, sz);
                float py = ry / 2;
                for (int32_t j = 0; j < oy; ++j, py += ry) {
                    const Axis ay = axis(py, sy);
                    float px = rx / 2;
                    for (int32_t i = 0; i < ox; ++i, px += rx) {
                        const Axis ax = axis(px, sx);
                        const auto at = [&](int32_t x, int32_t y, int32_t z) -> long double {
                            return in[x + static_cast<ptrdiff_t>(y) * sx + z * planeStride];
                        };
                        // The eight neighbours are weighted in extended precision and rounded
                        // once.
                        const long double gx = 1.0L - ax.f, gy = 1.0L - ay.f, gz = 1.0L - az.f;
                        const long double v =
                            gz * (gy * (gx * at(ax.i0, ay.i0, az.i0) + ax.f * at(ax.i1, ay.i0, az.i0)) +
                                  ay.f * (gx * at(ax.i0, ay.i1, az.i0) + ax.f * at(ax.i1, ay.i1, az.i0))) +
                            az.f * (gy * (gx * at(ax.i0, ay.i0, az.i1) + ax.f * at(ax.i1, ay.i0, az.i1)) +
                                    ay.f * (gx * at(ax.i0, ay.i1, az.i1) + ax.f * at(ax.i1, ay.i1, az.i1)));
                        const int64_t e = RoundSingle(static_cast<float>(v));
                        // Example with base 100 and 256 entries: e = 50 gives entry 0, e = 130
                        // gives entry 30 and e = 400 gives entry 255.
                        const int64_t idx = e <= base ? 0 : (e >= base + last ? last : e - base);
                        *out++ = table[idx];
                    }
                }
            }
        }
    });
}

} // namespace korva
