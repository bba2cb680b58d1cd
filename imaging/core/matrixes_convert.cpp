// Element conversion between code types, filling, and the Complex32 copies.
#include <algorithm>
#include <cstring>
#include <typeinfo>

#include "imaging/core/ImagingCoreMessages.h"
#include "imaging/core/matrixes.h"
#include "platform/error.h"

namespace korva {

namespace {

// n elements of code sc at src into code dc at dst, with the element converter.
void ConvertRun(uint8_t sc, const void* src, uint8_t dc, void* dst, int32_t n) {
    // A non-positive count or an undefined code on either side writes nothing, so callers may pass
    // a zero count without checking.
    if (n <= 0 || sc == ct::UNDEFINED || dc == ct::UNDEFINED) return;
    // Equal codes are byte-copied, but string elements are excluded and go through ConvertElement
    // one by one like any mixed pair.
    if (sc == dc && sc != ct::STR) {
        std::memcpy(dst, src, static_cast<size_t>(n) * static_cast<size_t>(CodeTypeSizes[sc]));
        return;
    }
    // The nested dispatch instantiates ConvertElement for every source/destination element-type
    // pair; codes whose tag type is void compile to nothing.
    DispatchCodeType(sc, [&](auto stag) {
        using S = typename decltype(stag)::type;
        if constexpr (!std::is_void_v<S>) {
            DispatchCodeType(dc, [&](auto dtag) {
                using D = typename decltype(dtag)::type;
                if constexpr (!std::is_void_v<D>) {
                    const S* s = static_cast<const S*>(src);
                    D* d = static_cast<D*>(dst);
                    for (int32_t i = 0; i < n; ++i) ConvertElement(d[i], s[i]);
                }
            });
        }
    });
}

} // namespace

void TMatrice::ConvertType(uint8_t newCodeType) {
    // The code is checked before anything changes, so an invalid code leaves the matrix untouched.
    if (!IsValidCodeType(newCodeType)) throw EKorva(msg::TipoNonPrevisto);
    if (newCodeType == FTipo) return;
    // Convert into a block of its own; the old data stay until it is complete.
    TMatrice1D fresh;
    // The result is built in a separate block, so if conversion throws, the matrix keeps its old
    // code type and data.
    fresh.SetCodeTypeAndCount(newCodeType, FCount);
    // The min bounds the run to the elements both blocks actually hold.
    ConvertRun(FTipo, FPtrDati, newCodeType, fresh.FPtrDati, std::min(fresh.FCount, FCount));
    SwapStorage(fresh);  // fresh now holds the old block and frees it
}

void TMatrice::ConvertTo(TMatrice& M, uint8_t newCodeType) const {
    // Source and target must be the same dynamic class, so the copied dims fit the target.
    if (typeid(*this) != typeid(M)) throw EKorva(msg::MatrixClassDifferent);
    // Reshaping M first would destroy the source when M is this matrix, so that case converts in
    // place instead.
    if (&M == this) {
        M.ConvertType(newCodeType);
        return;
    }
    if (!IsValidCodeType(newCodeType)) throw EKorva(msg::TipoNonPrevisto);
    // M is reshaped before the run, so M.FTipo and M.FCount below are already the new ones.
    M.SetCodeTypeAndCount(newCodeType, FCount);
    ConvertRun(FTipo, FPtrDati, M.FTipo, M.FPtrDati, std::min(M.FCount, FCount));
    // An empty result gets zero dims; otherwise M takes this matrix's dims.
    if (M.FCount == 0)
        ZeroDims(M);
    else
        CopyDims(*this, M);
}

template <class V>
void TMatrice::FillWith(const V& value) {
    // The value is converted once to the element type and that single result is copied into every
    // element.
    DispatchCodeType(FTipo, [&](auto tag) {
        using D = typename decltype(tag)::type;
        if constexpr (!std::is_void_v<D>) {
            D* d = Data<D>();
            if constexpr (StrElem<D>) {
                // String elements are assigned through MatStrAssign and the temporary is released
                // afterwards, instead of being copied bytewise by std::fill.
                MatStr v;
                ConvertElement(v, value);
                for (int32_t i = 0; i < FCount; ++i) MatStrAssign(d[i], v);
                MatStrRelease(v);
            } else {
                // Zero-initialised before conversion, so any part the converter leaves unwritten
                // is zero.
                D v{};
                ConvertElement(v, value);
                std::fill(d, d + FCount, v);
            }
        }
    });
}

void TMatrice::Fill(int64_t value) { FillWith(value); }
void TMatrice::Fill(double value) { FillWith(value); }
void TMatrice::Fill(const Complex32& value) { FillWith(value); }
void TMatrice::Fill(const Complex64& value) { FillWith(value); }

void TMatrice::Fill(std::string_view value) {
    // A string matrix stores the text unchanged; any other code parses it as a complex number and
    // fills with that number's conversion.
    if (FTipo == ct::STR) {
        MatStr v;
        MatStrSet(v, std::string(value));
        MatStr* d = Data<MatStr>();
        for (int32_t i = 0; i < FCount; ++i) MatStrAssign(d[i], v);
        MatStrRelease(v);
        return;
    }
    Complex64 c;
    StrToComplex(value, 0, 0, c.re, c.im);
    FillWith(c);
}

void TMatrice::FillIndex() {
    // Element i receives i converted to the element type, e.g. 0, 1, 2, 3 for four elements.
    DispatchCodeType(FTipo, [&](auto tag) {
        using D = typename decltype(tag)::type;
        if constexpr (!std::is_void_v<D>) {
            D* d = Data<D>();
            for (int32_t i = 0; i < FCount; ++i) ConvertElement(d[i], static_cast<int64_t>(i));
        }
    });
}

void TMatrice::CopyToComplex32(Complex32* pDest) const {
    // pDest must hold FCount elements; non-numeric codes write nothing.
    DispatchCodeType(FTipo, [&](auto tag) {
        using S = typename decltype(tag)::type;
        if constexpr (NumericElem<S>) {
            const S* s = Data<S>();
            for (int32_t i = 0; i < FCount; ++i) ConvertElement(pDest[i], s[i]);
        }
    });
}

void TMatrice::CopyFromComplex32(const Complex32* pSorg) {
    // pSorg must hold FCount values; non-numeric codes leave the matrix unchanged.
    DispatchCodeType(FTipo, [&](auto tag) {
        using D = typename decltype(tag)::type;
        if constexpr (NumericElem<D>) {
            D* d = Data<D>();
            for (int32_t i = 0; i < FCount; ++i) ConvertElement(d[i], pSorg[i]);
        }
    });
}

} // namespace korva
