/*
 * Manages the storage and shape of typed matrices. Blocks are allocated with alignment slack
 * through a replaceable allocator, and each change of code type or Count either keeps, relabels or
 * replaces the block. The 2D and 3D classes keep their sizes in line with Count through FitDims
 * after each count change and ResetDims after a failed allocation. CopyDims picks how to copy
 * sizes by the exact class of the destination, and ShapeLike and CloneTo build on it; 2D matrices
 * also load through a temporary, so a failed load leaves the target as it was.
 */
#include "imaging/core/matrixes.h"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <typeinfo>
#include <utility>

#include "imaging/core/ImagingCoreMessages.h"
#include "platform/PlatformMessages.h"
#include "platform/error.h"
#include "platform/largeblock.h"
#include "platform/stream.h"

namespace korva {

namespace {

// FreeStorage releases blocks from this hook with std::free, so a replacement must return memory
// that free accepts.
testing_hooks::MatrixAllocFn gAlloc = nullptr;

void* RawAlloc(size_t n) { return gAlloc ? gAlloc(n) : std::malloc(n); }

// Storage slack: up to 16 bytes in front for the alignment, 128 behind.
constexpr size_t kSlack = 144;

[[noreturn]] void ThrowTooLarge() { throw EKorva(msg::MatrixTooLarge); }
[[noreturn]] void ThrowBadType() { throw EKorva(msg::TipoNonPrevisto); }

// Callers reject negative sizes first, so only the upper bound is checked: 65536 x 65536 is 2^32
// and raises.
int32_t Product(int32_t a, int32_t b) {
    const int64_t p = static_cast<int64_t>(a) * b;
    if (p > std::numeric_limits<int32_t>::max()) ThrowTooLarge();
    return static_cast<int32_t>(p);
}

} // namespace

namespace testing_hooks {
MatrixAllocFn SetMatrixAllocator(MatrixAllocFn fn) { return std::exchange(gAlloc, fn); }
} // namespace testing_hooks

// ---- Storage

TMatrice::~TMatrice() { FreeStorage(); }

// STR texts are released before the block goes. FTipo is left as it is, so Allocate or Reallocate
// decides the next code, and shape sizes are not touched.
void TMatrice::FreeStorage() noexcept {
    if (FTipo == ct::STR && FPtrDati) {
        MatStr* s = Data<MatStr>();
        for (int32_t i = 0; i < FCount; ++i) MatStrRelease(s[i]);
    }
    std::free(FPtrDati16);
    FPtrDati16 = nullptr;
    FPtrDati = nullptr;
    FCount = 0;
}

void TMatrice::Allocate(uint8_t t, int32_t n) {
    FTipo = t;
    // An UNDEFINED code always gets Count 0, and Count 0 allocates nothing, leaving both pointers
    // null.
    FCount = t == ct::UNDEFINED ? 0 : n;
    if (FCount == 0) return;
    const size_t bytes = static_cast<size_t>(FCount) * static_cast<size_t>(CodeTypeSizes[t]) + kSlack;
    void* raw = RawAlloc(bytes);
    if (!raw) {
        FCount = 0;
        ResetDims();
        throw EKorva(msg::GlobalMemoryExhausted);
    }
    if (t == ct::STR) std::memset(raw, 0, bytes);
    // A matrix of megabytes is fresh memory: one fault per huge page, not per 4 KiB.
    if (bytes >= kLargeBlock) AdviseHugePages(raw, bytes);
    const uintptr_t a = reinterpret_cast<uintptr_t>(raw);
    FPtrDati16 = raw;
    // The offset 16 - a % 16 is 1 to 16: a block at a % 16 == 8 moves 8 bytes, an aligned one a
    // full 16, which still leaves 128 of the 144 slack bytes behind the data.
    FPtrDati = static_cast<uint8_t*>(raw) + (16 - a % 16);
}

void TMatrice::Reallocate(uint8_t t, int32_t n) {
    const uint8_t old = FTipo;
    // The old block is freed before the new one is requested, so a failure leaves the matrix
    // empty, with its shape zeroed by Allocate and its old code restored, not with its old data.
    FreeStorage();
    try {
        Allocate(t, n);
    } catch (...) {
        FTipo = old;
        throw;
    }
}

void TMatrice::SwapStorage(TMatrice& other) noexcept {
    std::swap(FTipo, other.FTipo);
    std::swap(FCount, other.FCount);
    std::swap(FPtrDati, other.FPtrDati);
    std::swap(FPtrDati16, other.FPtrDati16);
}

void TMatrice::SetCount(int32_t n) {
    if (n < 0) throw EKorva(msg::NegativeCount);
    // An unchanged Count keeps the elements; any other Count frees them without copying.
    if (n == FCount) return;
    FreeStorage();
    Allocate(FTipo, n);
    FitDims();
}

void TMatrice::SetCodeType(uint8_t t) {
    if (!IsValidCodeType(t)) ThrowBadType();
    if (t == FTipo) return;
    // Same-size codes share the block and reinterpret its bytes, so a 4-byte integer code switched
    // to a 4-byte real code keeps the bits. STR on either side always reallocates because its
    // elements own texts.
    if (CodeTypeSizes[t] != CodeTypeSizes[FTipo] || t == ct::STR || FTipo == ct::STR) {
        Reallocate(t, FCount);
    } else {
        FTipo = t;
    }
}

void TMatrice::SetCodeTypeAndCount(uint8_t t, int32_t n) {
    if (n < 0) throw EKorva(msg::NegativeCount);
    if (!IsValidCodeType(t)) ThrowBadType();
    // The block is kept when the byte size matches: INT16 x 10 to UINT8 x 20 is 20 bytes both
    // ways, so only the code and Count change.
    const bool realloc = t == ct::UNDEFINED || FTipo == ct::UNDEFINED || t == ct::STR || FTipo == ct::STR ||
                         static_cast<int64_t>(CodeTypeSizes[t]) * n != sizeBytes();
    if (!realloc) {
        FTipo = t;
        FCount = n;
        FitDims();
        return;
    }
    // This is reached only when STR or UNDEFINED is involved. With the code and Count unchanged,
    // the texts are kept and nothing is reallocated.
    if (n == FCount && t == FTipo) return;
    Reallocate(t, n);
    FitDims();
}

// ---- Element access

void* TMatrice::GetPtrIdx(int32_t i) const {
    if (i < 0 || i >= FCount) return nullptr;
    return FPtrDati + static_cast<ptrdiff_t>(i) * CodeTypeSizes[FTipo];
}

double TMatrice::GetValue(int32_t i) const {
    if (i < 0 || i >= FCount) throw EKorva(msg::MatrixIndexOutOfRange);
    // A code with no element type reads as 0; unlike GetPtrIdx, a bad index raises.
    return DispatchCodeType(FTipo, [&](auto tag) -> double {
        using T = typename decltype(tag)::type;
        if constexpr (std::is_void_v<T>) {
            return 0;
        } else {
            const T& e = Data<T>()[i];
            if constexpr (ScalarElem<T>)
                return static_cast<double>(ScalarValue(e));
            else if constexpr (ComplexElem<T>)
                return static_cast<double>(e.re);
            else
                return StrToFloatDef(MatStrText(e), 0);
        }
    });
}

// ---- Classes, dimensions, clones

std::unique_ptr<TMatrice> TMatrice::NewEmpty() const { return std::make_unique<TMatrice>(); }
std::unique_ptr<TMatrice> TMatrice1D::NewEmpty() const { return std::make_unique<TMatrice1D>(); }
std::unique_ptr<TMatrice> TMatrice2D::NewEmpty() const { return std::make_unique<TMatrice2D>(); }
std::unique_ptr<TMatrice> TMatrice3D::NewEmpty() const { return std::make_unique<TMatrice3D>(); }

// The dispatch is on the exact dynamic class, so a plain TMatrice or a further subclass raises. A
// 4x3x2 source gives a 2D 4x6 and a 2D 4x6 gives a 3D 4x6x1. An empty 3D source or a 1D one gives
// Count x 1, or 0 x 0 when empty.
void TMatrice::CopyDims(const TMatrice& src, TMatrice& dst) {
    const std::type_info& td = typeid(dst);
    const std::type_info& ts = typeid(src);
    // A source of another class gives a shape with the same Count.
    if (td == typeid(TMatrice1D)) return;
    if (td == typeid(TMatrice2D)) {
        auto& d = static_cast<TMatrice2D&>(dst);
        if (ts == typeid(TMatrice2D)) {
            const auto& s = static_cast<const TMatrice2D&>(src);
            d.FSizeX = s.FSizeX;
            d.FSizeY = s.FSizeY;
        } else if (ts == typeid(TMatrice3D) && src.FCount > 0) {
            const auto& s = static_cast<const TMatrice3D&>(src);
            d.FSizeX = s.FSizeX;
            d.FSizeY = s.FSizeY * s.FSizeZ;
        } else {
            d.FSizeX = src.FCount;
            d.FSizeY = src.FCount > 0 ? 1 : 0;
        }
        return;
    }
    if (td == typeid(TMatrice3D)) {
        auto& d = static_cast<TMatrice3D&>(dst);
        if (ts == typeid(TMatrice3D)) {
            const auto& s = static_cast<const TMatrice3D&>(src);
            d.FSizeX = s.FSizeX;
            d.FSizeY = s.FSizeY;
            d.FSizeZ = s.FSizeZ;
        } else if (ts == typeid(TMatrice2D) && src.FCount > 0) {
            const auto& s = static_cast<const TMatrice2D&>(src);
            d.FSizeX = s.FSizeX;
            d.FSizeY = s.FSizeY;
            d.FSizeZ = 1;
        } else {
            d.FSizeX = src.FCount;
            d.FSizeY = d.FSizeZ = src.FCount > 0 ? 1 : 0;
        }
        return;
    }
    throw EKorva(msg::MatrixClassUnknown);
}

void TMatrice::ZeroDims(TMatrice& dst) {
    const std::type_info& td = typeid(dst);
    if (td == typeid(TMatrice1D)) return;
    if (td == typeid(TMatrice2D) || td == typeid(TMatrice3D)) {
        dst.ResetDims();
        return;
    }
    throw EKorva(msg::MatrixClassUnknown);
}

void TMatrice::ShapeLike(const TMatrice& src, uint8_t codeType) {
    SetCodeTypeAndCount(codeType, src.FCount);
    // With src as this matrix, the sizes already belong to it and Count is unchanged, so the copy
    // is skipped.
    if (&src != this) CopyDims(src, *this);
}

std::unique_ptr<TMatrice> TMatrice::CreateClone() const {
    const std::type_info& t = typeid(*this);
    if (t != typeid(TMatrice1D) && t != typeid(TMatrice2D) && t != typeid(TMatrice3D))
        throw EKorva(msg::MatrixClassUnknownOne);
    std::unique_ptr<TMatrice> m = NewEmpty();
    CloneTo(*m);
    return m;
}

void TMatrice::CloneTo(TMatrice& M) const {
    if (typeid(*this) != typeid(M)) throw EKorva(msg::MatrixClassDifferent);
    if (&M == this) return;
    M.SetCodeTypeAndCount(FTipo, FCount);
    if (FTipo == ct::STR) {
        const MatStr* s = Data<MatStr>();
        MatStr* d = M.Data<MatStr>();
        // STR elements go through MatStrAssign one by one; every other code is a single memcpy of
        // sizeBytes.
        for (int32_t i = 0; i < FCount; ++i) MatStrAssign(d[i], s[i]);
    } else if (FCount > 0) {
        std::memcpy(M.FPtrDati, FPtrDati, static_cast<size_t>(sizeBytes()));
    }
    CopyDims(*this, M);
}

// ---- 2D

void TMatrice2D::SetDims(int32_t sizeX, int32_t sizeY) {
    // Count is set before the sizes. A failure in Product changes nothing, and a failed allocation
    // zeroes both Count and sizes, so the two never disagree.
    if (sizeX < 0 || sizeY < 0) throw EKorva(msg::NegativeSizes);
    SetCount(Product(sizeX, sizeY));
    FSizeX = sizeX;
    FSizeY = sizeY;
}

void TMatrice2D::SetDims(uint8_t codeType, int32_t sizeX, int32_t sizeY) {
    if (sizeX < 0 || sizeY < 0) throw EKorva(msg::NegativeSizes);
    SetCodeTypeAndCount(codeType, Product(sizeX, sizeY));
    FSizeX = sizeX;
    FSizeY = sizeY;
}

void TMatrice2D::FitDims() {
    // The product is taken in 64 bits so sizes such as 65536 x 65536 cannot wrap around to a
    // matching Count.
    if (CodeType() == ct::UNDEFINED || int64_t{FSizeX} * FSizeY == Count()) return;
    FSizeX = Count();
    FSizeY = Count() > 0 ? 1 : 0;
}

void* TMatrice2D::GetPtrXY(int32_t x, int32_t y) const {
    if (!PointInMatrice(x, y) || !PtrDati()) return nullptr;
    // Storage is row-major: element (2, 1) of a 4-wide matrix is at index 2 + 1*4 = 6. The
    // ptrdiff_t product keeps large offsets from overflowing int32.
    return static_cast<uint8_t*>(PtrDati()) + (x + static_cast<ptrdiff_t>(y) * FSizeX) * ElementSize();
}

void TMatrice2D::SaveToStream(TStream& stream) const {
    if (CodeType() == ct::STR) ThrowBadType();
    uint8_t hdr[9];
    hdr[0] = CodeType();
    for (int k = 0; k < 4; ++k) {
        // Each size is written low byte first: SizeX 300 is written as 2C 01 00 00.
        hdr[1 + k] = static_cast<uint8_t>(static_cast<uint32_t>(FSizeX) >> (8 * k));
        hdr[5 + k] = static_cast<uint8_t>(static_cast<uint32_t>(FSizeY) >> (8 * k));
    }
    stream.WriteBuffer(hdr, sizeof hdr);
    // Elements are stored little-endian, which is this machine's order.
    if (sizeBytes() > 0) stream.WriteBuffer(PtrDati(), static_cast<size_t>(sizeBytes()));
}

void TMatrice2D::LoadFromStream(TStream& stream) {
    uint8_t hdr[9];
    stream.ReadBuffer(hdr, sizeof hdr);
    uint32_t ux = 0, uy = 0;
    for (int k = 0; k < 4; ++k) {
        ux |= static_cast<uint32_t>(hdr[1 + k]) << (8 * k);
        uy |= static_cast<uint32_t>(hdr[5 + k]) << (8 * k);
    }
    const uint8_t code = hdr[0];
    const auto sx = static_cast<int32_t>(ux), sy = static_cast<int32_t>(uy);
    // A STR element is a pointer: it has no meaning in a stream.
    if (!IsValidCodeType(code) || code == ct::STR) ThrowBadType();
    if (sx < 0 || sy < 0) throw EKorva(msg::NegativeSizes);
    const int32_t n = Product(sx, sy);
    // The header values come from the stream, so the byte count is checked against what remains
    // before anything is allocated; sizes above INT32_MAX have already become negative and been
    // refused.
    const int64_t bytes = static_cast<int64_t>(n) * CodeTypeSizes[code];
    if (bytes > stream.Remaining()) throw EStreamError(msg::StreamReadError);

    // Loading into a temporary and then swapping means any earlier throw leaves this matrix
    // untouched; the old block is freed when tmp is destroyed.
    TMatrice2D tmp;
    tmp.SetDims(code, sx, sy);
    if (tmp.sizeBytes() > 0) stream.ReadBuffer(tmp.PtrDati(), static_cast<size_t>(tmp.sizeBytes()));
    SwapStorage(tmp);
    // SwapStorage does not exchange sizes, so they are copied from tmp here.
    FSizeX = tmp.FSizeX;
    FSizeY = tmp.FSizeY;
}

void TMatrice2D::SaveToFile(const std::filesystem::path& pathName) const {
    TFileStream f(pathName, TFileStream::Create);
    SaveToStream(f);
    f.Flush();
}

void TMatrice2D::LoadFromFile(const std::filesystem::path& pathName) {
    TFileStream f(pathName, TFileStream::OpenRead);
    LoadFromStream(f);
}

// ---- 3D

void TMatrice3D::FitDims() {
    if (CodeType() == ct::UNDEFINED) return;
    // Sizes are never negative; a first product beyond Count cannot come back to it.
    const int64_t xy = int64_t{FSizeX} * FSizeY;
    // A zero Z fits only Count 0. Otherwise X*Y must not exceed Count and X*Y*Z must equal it:
    // 4x3x2 with Count 24 stays, and with Count 30 it becomes 30x1x1.
    if (FSizeZ == 0 ? Count() == 0 : xy <= Count() && xy * FSizeZ == Count()) return;
    FSizeX = Count();
    FSizeY = FSizeZ = Count() > 0 ? 1 : 0;
}

void TMatrice3D::SetDims(int32_t sizeX, int32_t sizeY, int32_t sizeZ) {
    SetDims(CodeType(), sizeX, sizeY, sizeZ);
}

void TMatrice3D::SetDims(uint8_t codeType, int32_t sizeX, int32_t sizeY, int32_t sizeZ) {
    if (sizeX < 0 || sizeY < 0 || sizeZ < 0) throw EKorva(msg::NegativeSizes);
    // A zero size gives Count 0 before any product, so 0 x 70000 x 70000 is accepted even though
    // 70000 x 70000 alone exceeds int32.
    const int32_t n = (sizeX == 0 || sizeY == 0 || sizeZ == 0) ? 0 : Product(Product(sizeX, sizeY), sizeZ);
    SetCodeTypeAndCount(codeType, n);
    FSizeX = sizeX;
    FSizeY = sizeY;
    FSizeZ = sizeZ;
}

} // namespace korva
