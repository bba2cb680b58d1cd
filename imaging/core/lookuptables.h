#pragma once
// Value-to-value and value-to-colour tables: TTableLUT builds a table of
// 32-bit colours by interpolating between reference colours set at chosen
// indices; ApplyLUT_TO_RGBA resamples a volume and colours it through such a
// table; ApplyLUT and ApplyLUTInterpolate map the elements of an integer
// matrix through a table of integers.
#include <cstdint>
#include <vector>

#include "imaging/core/matrixes.h"

namespace korva {

// A table of Count 32-bit colours (four bytes, one per channel) and the
// reference colours it is interpolated from.
class TTableLUT {
public:
    // Entries of the table: at most one per 16-bit value.
    static constexpr int32_t MaxCount = 65536;

    int32_t Count() const { return static_cast<int32_t>(FLUT.size()); }
    // "Valore negativo di count LUT non accettato" below 0, "Valore di count
    // LUT oltre 65536 non accettato" above MaxCount. The entries are 0 until
    // CalcolaLUT.
    void SetCount(int32_t n);
    int32_t CountRef() const { return static_cast<int32_t>(FIndici.size()); }
    // Reference number i (0-based): its index and colour.
    int32_t RefIndex(int32_t i) const { return FIndici.at(static_cast<size_t>(i)); }
    uint32_t RefColour(int32_t i) const { return FRef.at(static_cast<size_t>(i)); }
    // The value that maps to entry 0 in ApplyLUT_TO_RGBA.
    int32_t BaseTable() const { return FBaseTable; }
    void SetBaseTable(int32_t v) { FBaseTable = v; }
    // The entries; nullptr when Count is 0.
    const uint32_t* PtrLUT() const { return FLUT.empty() ? nullptr : FLUT.data(); }

    // No entries, no references, BaseTable 0.
    void Clear();
    // Sets the colour at idxValue, replacing one already there; references
    // stay in ascending order of index.
    void AddRef(uint16_t idxValue, uint32_t RGBA);
    // Removes reference number idxRef; outside 0..CountRef-1 raises
    // "Indice riferimento LUT non valido".
    void DelRef(int32_t idxRef);
    // Fills the table: the colours ramp linearly, byte by byte, between
    // consecutive references, from 0 at entry 0 up to the first reference
    // when it lies above 0, and down to 0 at the last entry after the last one.
    void CalcolaLUT();

private:
    std::vector<uint32_t> FLUT;
    std::vector<int32_t> FIndici;
    std::vector<uint32_t> FRef;
    int32_t FBaseTable = 0;
};

// outMat = M with every element v of an integer matrix mapped to
// LUT[v - minValX], the index clamped to the table (outMat may be M); an empty
// table raises "LUT vuota". The table's values are stored in the element's
// width (low-order bytes). Elements of other code types (reals, complex, text)
// are left unchanged: outMat becomes a copy of M, and in place nothing happens.
void ApplyLUT(const TMatrice& M, TMatrice& outMat, const TIntegerDynArray& LUT, int32_t minValX);
// The same with the nearest entry of minVal..maxVal spread over the table:
// LUT[round((L - 1)*(v - minVal)/(maxVal - minVal))], the index clamped to the
// table (NaN to entry 0); other code types left unchanged alike.
void ApplyLUTInterpolate(const TMatrice& M, TMatrice& outMat, const TIntegerDynArray& LUT, double minVal,
                         double maxVal);

// Vout (keeping its sizes) = UINT32 colours of V (INT8, UINT8, INT16 or
// UINT16, else "Tipo non previsto" before Vout is touched) resampled
// trilinearly onto Vout's grid: the value e of a voxel takes the entry
// e - BaseTable, clamped to the table. Neighbours past the last column, row or
// slice read the last one. An empty table raises "LUT vuota", an empty V with
// a non-empty Vout "Matrice vuota".
void ApplyLUT_TO_RGBA(const TMatrice3D& V, TMatrice3D& Vout, const TTableLUT& LUT);

} // namespace korva
