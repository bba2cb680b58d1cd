#pragma once
// Typed matrices: one flat buffer of elements of a code type chosen at run
// time, with a 1D, 2D or 3D shape on top. Every pixel buffer of the system
// lives in one.
//
// Storage: one block of Count*size + 144 bytes; the data start on the first
// 16-byte boundary strictly above the block's start, so there are 1 to 16
// spare bytes in front and at least 128 behind (vector loops may read past the
// last element). Contents are uninitialised except for STR (all empty texts).
#include <cstddef>
#include <filesystem>
#include <memory>
#include <string_view>

#include "imaging/core/codetype.h"
#include "imaging/core/geometria.h"

namespace korva {

class TStream;

class TMatrice {
public:
    TMatrice() = default;
    virtual ~TMatrice();
    TMatrice(const TMatrice&) = delete;
    TMatrice& operator=(const TMatrice&) = delete;

    uint8_t CodeType() const { return FTipo; }
    // Same code: nothing. Different element size, or STR on either side: a new
    // uninitialised block for the same Count. Otherwise the bytes are kept and
    // read as the new type. Raises "Tipo non previsto" for a code above STR.
    void SetCodeType(uint8_t t);
    int32_t Count() const { return FCount; }
    void* PtrDati() const { return FPtrDati; }
    int64_t sizeBytes() const { return static_cast<int64_t>(FCount) * CodeTypeSizes[FTipo]; }
    int32_t ElementSize() const { return CodeTypeSizes[FTipo]; }

    // Resize; element values are not kept. "Count non può essere negativo".
    // A 2D or 3D matrix whose sizes no longer give the new Count takes the
    // shape Count x 1 (x 1), or zero sizes for Count 0, so that Count is
    // always the product of its sizes.
    void SetCount(int32_t n);
    // Code and count together; the block is kept when the byte size is the
    // same and neither code is UNDEFINED or STR. Shapes as SetCount (an
    // UNDEFINED matrix keeps its sizes with Count 0).
    void SetCodeTypeAndCount(uint8_t t, int32_t n);

    // Element i as a double (UINT32 unsigned, 64-bit types signed, complex the
    // real part, STR its text as a number or 0, UNDEFINED 0). Raises when i is
    // outside 0..Count-1.
    double GetValue(int32_t i) const;
    // Address of element i, nullptr outside 0..Count-1.
    void* GetPtrIdx(int32_t i) const;

    template <class T>
    T* Data() {
        return reinterpret_cast<T*>(FPtrDati);
    }
    template <class T>
    const T* Data() const {
        return reinterpret_cast<const T*>(FPtrDati);
    }

    // This matrix = code codeType with src's Count and dimensions (set by
    // this matrix's class, as CloneTo sets them); the elements are not
    // written. src may be this matrix. How every operation shapes its result.
    void ShapeLike(const TMatrice& src, uint8_t codeType);

    // The virtual constructor: an empty matrix of the same class.
    virtual std::unique_ptr<TMatrice> NewEmpty() const;
    // A copy of this matrix in a new object of the same class.
    std::unique_ptr<TMatrice> CreateClone() const;
    // M (of exactly this class) takes this matrix's code, count, elements (STR
    // texts shared) and dimensions.
    virtual void CloneTo(TMatrice& M) const;

    // ---- Element conversion and filling

    // In place. The elements are converted into a new block, which replaces
    // the old one only when the whole conversion succeeded. To UNDEFINED:
    // Count 0, dimensions kept.
    void ConvertType(uint8_t newCodeType);
    // M (of exactly this class) = this converted to newCodeType, with this
    // matrix's dimensions (0 when M ends up with no element).
    void ConvertTo(TMatrice& M, uint8_t newCodeType) const;

    void Fill(int64_t value);
    void Fill(double value);
    void Fill(const Complex32& value);
    void Fill(const Complex64& value);
    void Fill(std::string_view value);
    template <std::integral I>
    void Fill(I value) {
        Fill(static_cast<int64_t>(value));
    }
    void Fill(float value) { Fill(static_cast<double>(value)); }
    void Fill(const char* value) { Fill(std::string_view(value)); }
    // Element i = i.
    void FillIndex();
    // Count Complex32 values out of and into caller arrays of at least Count entries.
    void CopyToComplex32(Complex32* pDest) const;
    void CopyFromComplex32(const Complex32* pSorg);

protected:
    // Called when an allocation failed and the matrix was emptied: shapes
    // must drop to zero too.
    virtual void ResetDims() {}
    // The sizes as Count x 1 (x 1), or zero, unless they already give Count.
    virtual void FitDims() {}
    // Dimensions copied by the exact class of dst (Count already set).
    static void CopyDims(const TMatrice& src, TMatrice& dst);
    // Dimensions of dst set to zero, by its exact class.
    static void ZeroDims(TMatrice& dst);
    // Exchanges storage, code and count with another matrix.
    void SwapStorage(TMatrice& other) noexcept;

private:
    void FreeStorage() noexcept;
    // Allocates a block for n elements of code t into this matrix, which has
    // no storage. On failure the matrix is left empty with zero shape.
    void Allocate(uint8_t t, int32_t n);
    // Frees the block and allocates n elements of code t; when that fails the
    // matrix is left empty with its old code.
    void Reallocate(uint8_t t, int32_t n);
    template <class D>
    void FillWith(const D& v);

    uint8_t FTipo = ct::UNDEFINED;
    int32_t FCount = 0;
    uint8_t* FPtrDati = nullptr;
    void* FPtrDati16 = nullptr;
};

class TMatrice1D : public TMatrice {
public:
    int32_t SizeX() const { return Count(); }
    void SetSizeX(int32_t n) { SetCount(n); }
    void SetDims(int32_t sizeX) { SetCount(sizeX); }
    void SetDims(uint8_t codeType, int32_t sizeX) { SetCodeTypeAndCount(codeType, sizeX); }
    std::unique_ptr<TMatrice> NewEmpty() const override;
};

class TMatrice2D : public TMatrice {
public:
    TVector2i Dims() const { return {FSizeX, FSizeY}; }
    int32_t SizeX() const { return FSizeX; }
    int32_t SizeY() const { return FSizeY; }
    void SetSizeX(int32_t x) { SetDims(x, FSizeY); }
    void SetSizeY(int32_t y) { SetDims(FSizeX, y); }
    // "Domensioni negative" for a negative size; a product beyond 32 bits
    // raises "Dimensioni matrice troppo grandi".
    void SetDims(int32_t sizeX, int32_t sizeY);
    void SetDims(uint8_t codeType, int32_t sizeX, int32_t sizeY);

    // Address of element (x, y), nullptr outside the matrix.
    void* GetPtrXY(int32_t x, int32_t y) const;
    template <class T>
    T& At(int32_t x, int32_t y) {
        return Data<T>()[x + static_cast<ptrdiff_t>(y) * FSizeX];
    }
    template <class T>
    const T& At(int32_t x, int32_t y) const {
        return Data<T>()[x + static_cast<ptrdiff_t>(y) * FSizeX];
    }
    bool IsEmpty() const { return FSizeX < 1 || FSizeY < 1; }
    bool PointInMatrice(int32_t x, int32_t y) const { return x >= 0 && x < FSizeX && y >= 0 && y < FSizeY; }

    // Stream form: code byte, SizeX and SizeY as little-endian int32, then the
    // raw elements row by row. STR matrices hold pointers and are refused.
    void SaveToStream(TStream& stream) const;
    // The header is checked (known code, non-negative sizes, a byte count that
    // fits and that the stream still holds) before anything is allocated; on
    // any failure the matrix keeps what it held.
    void LoadFromStream(TStream& stream);
    void SaveToFile(const std::filesystem::path& pathName) const;
    void LoadFromFile(const std::filesystem::path& pathName);

    std::unique_ptr<TMatrice> NewEmpty() const override;

protected:
    void ResetDims() override { FSizeX = FSizeY = 0; }
    void FitDims() override;

private:
    friend class TMatrice;
    int32_t FSizeX = 0;
    int32_t FSizeY = 0;
};

class TMatrice3D : public TMatrice {
public:
    int32_t SizeX() const { return FSizeX; }
    int32_t SizeY() const { return FSizeY; }
    int32_t SizeZ() const { return FSizeZ; }
    void SetSizeX(int32_t x) { SetDims(x, FSizeY, FSizeZ); }
    void SetSizeY(int32_t y) { SetDims(FSizeX, y, FSizeZ); }
    void SetSizeZ(int32_t z) { SetDims(FSizeX, FSizeY, z); }
    void SetDims(int32_t sizeX, int32_t sizeY, int32_t sizeZ);
    void SetDims(uint8_t codeType, int32_t sizeX, int32_t sizeY, int32_t sizeZ);
    std::unique_ptr<TMatrice> NewEmpty() const override;

protected:
    void ResetDims() override { FSizeX = FSizeY = FSizeZ = 0; }
    void FitDims() override;

private:
    friend class TMatrice;
    int32_t FSizeX = 0;
    int32_t FSizeY = 0;
    int32_t FSizeZ = 0;
};

namespace testing_hooks {
// Replaces the block allocator (nullptr restores malloc); returns the previous one.
using MatrixAllocFn = void* (*)(size_t);
MatrixAllocFn SetMatrixAllocator(MatrixAllocFn fn);
} // namespace testing_hooks

} // namespace korva
