#pragma once
// Internals shared by the element codec, the data set and the Part 10 file:
// a read context that knows the stream's size once (so that every length read
// from the stream is checked against the bytes left without asking the stream
// each time) and the stream's keeper for lazily loaded values.
#include <cstdint>
#include <memory>

#include "dicom/Element.h"
#include "platform/stream.h"

namespace korva {

class TDataset;

namespace codec {

constexpr uint32_t TagItem = 0xFFFEE000u;
constexpr uint32_t TagItemDelimitation = 0xFFFEE00Du;
constexpr uint32_t TagSequenceDelimitation = 0xFFFEE0DDu;
constexpr uint32_t TagPixelData = 0x7FE00010u;
// Sequences nested deeper than this are refused (a hostile file could
// otherwise exhaust the stack).
constexpr int MaxNesting = 200;

struct ReadCtx {
    TStream& s;
    int64_t size;
    std::shared_ptr<TStream> owner;  // empty when the caller owns the stream
    int depth = 0;

    ReadCtx(TStream& stream, std::shared_ptr<TStream> keeper)
        : s(stream), size(stream.Size()), owner(std::move(keeper)) {}
    int64_t Pos() { return s.Position(); }
    int64_t Left() {
        const int64_t r = size - s.Position();
        return r > 0 ? r : 0;
    }
};

// Reads the element whose tag was just read (the stream stands after the tag).
void ReadElementAfterTag(TElement& el, ReadCtx& ctx, uint32_t tag, uint8_t codeSyntax, int32_t LimitLen,
                         uint8_t CharSetDicom);
// TDataset::Read over a context.
void ReadDataset(TDataset& ds, ReadCtx& ctx, uint8_t codeSyntax, uint32_t bytes, int32_t LimitLen,
                 uint8_t CharSetDicom);
// Tag in the given syntax; raises the element codec's messages.
uint32_t ReadTag(ReadCtx& ctx, uint8_t codeSyntax);

} // namespace codec
} // namespace korva
