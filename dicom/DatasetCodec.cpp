// How a data set reads its elements from a stream and writes them to one.
#include "dicom/Dataset.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>

#include "dicom/DicomCodec_detail.h"
#include "dicom/DicomMessages.h"
#include "dicom/FileDicom.h"
#include "dicom/Tags.h"
#include "platform/Logs.h"
#include "platform/error.h"

namespace korva {

using codec::ReadCtx;

namespace {

bool IsCharSetTag(uint32_t tag) { return tag == tag::SpecificCharacterSet || tag == tag::SpecificCharacterSetOfFileSetDescriptorFile; }

// The character set that Specific Character Set selects, without the
// element's getters (which would unlink it in the middle of a read).
uint8_t CharSetOf(TElement& el) {
    el.EnsureLoaded();
    const auto* a = std::get_if<TVR_AnsiString>(&el.FValues);
    return a ? CharSetIndexFromTerms(*a) : 0;
}

// Pixel Representation 1 (signed pixels), read as CharSetOf reads.
bool IsSignedPixelRepresentation(TElement& el) {
    el.EnsureLoaded();
    const auto* a = std::get_if<TVR_Word>(&el.FValues);
    return a && !a->empty() && (*a)[0] == 1;
}

// Implicit VR: the "US or SS" elements read before the Pixel Representation
// was found take the VR it gives, their values as they were in the bytes.
template <class From, class To>
void Relabel(TElement& el, TVRCode vr) {
    el.FVR = vr;
    if (auto* a = std::get_if<From>(&el.FValues)) {
        To v(a->size());
        std::memcpy(v.data(), a->data(), a->size() * sizeof(uint16_t));
        el.FValues = std::move(v);
    }
}
void RelabelUsOrSs(TDataset& ds, bool pixelSigned) {
    for (auto& el : ds.FList) {
        if ((el->FVR != VR_US && el->FVR != VR_SS) || codec::IsLutDescriptor(el->FTag)) continue;
        const TDictionaryRecord* rec = FindDictionaryRecord(el->FTag);
        if (!rec || !rec->VRMultiSign || rec->VRCode != VR_SS) continue;
        if (pixelSigned)
            Relabel<TVR_Word, TVR_SmallInt>(*el, VR_SS);
        else
            Relabel<TVR_SmallInt, TVR_Word>(*el, VR_US);
    }
}

// Implicit VR gives the "OB or OW" elements whose word size a bit depth of
// their own data set decides the dictionary's one VR: written explicit, a 16-
// or 32-bit value labelled OB would be read byte by byte (and not byte-swapped
// in big endian). Bits of 8 or fewer are OB, more are OW.

bool IsBitDepthTag(uint32_t tag) { return tag == tag::BitsAllocated || tag == tag::WaveformBitsAllocated; }

// The bit depth element that decides tag's VR, or 0.
uint32_t BitDepthTagOf(uint32_t tag) {
    if (tag == tag::PixelData) return tag::BitsAllocated;
    if (tag == tag::WaveformData || tag == tag::WaveformPaddingValue) return tag::WaveformBitsAllocated;
    return 0;
}

uint16_t BitDepthOf(TElement& el) {
    el.EnsureLoaded();
    const auto* a = std::get_if<TVR_Word>(&el.FValues);
    return a && !a->empty() ? (*a)[0] : 0;
}

// Values of OB and OW are held alike (little-endian bytes): only the label
// changes. An encapsulated value stays OB.
void SetWordSize(TElement& el, uint16_t bits) {
    if ((el.FVR != VR_OB && el.FVR != VR_OW) || el.FLen == UNDEFINED_LENGTH || bits == 0) return;
    el.FVR = bits > 8 ? VR_OW : VR_OB;
}

// The log of SetDicomReadLog.
std::atomic<TLog*> gReadLog{nullptr};

// Fewer bytes left than the element header that starts there needs.
bool IsPartialHeader(ReadCtx& ctx, uint8_t codeSyntax) {
    const int64_t left = ctx.Left();
    if (left >= 12) return false;
    if (left < 8) return true;
    if (codeSyntax == SYNTAX_IMPLICIT_LE) return false;
    uint8_t h[6];
    const int64_t pos = ctx.Pos();
    ctx.Read(h, 6);
    ctx.SetPos(pos);
    if (codec::Get16(h, codeSyntax == SYNTAX_EXPLICIT_BE) == 0xFFFE) return false;  // item tags have no VR
    const TVRCode vr = VRCodeFromName(std::string_view(reinterpret_cast<const char*>(h + 4), 2));
    return TElement::LenBytesHeadElement(codeSyntax, vr) > left;
}

// How far past the last element of a data set the reader looks to tell zero
// padding from the start of an element cut by the end: a file costs what its
// data set costs, however much follows it (gigabytes of zeros on a medium).
constexpr int64_t kTrailingLook = 64 * 1024;

// The position of the first byte that is not zero among the kTrailingLook
// bytes from pos on; -1 when they are all zeros (padding after the last
// element). The stream is left anywhere.
int64_t FirstNonZero(ReadCtx& ctx, int64_t pos) {
    uint8_t buf[4096];
    const int64_t end = std::min(ctx.size, pos + kTrailingLook);
    for (int64_t at = pos; at < end;) {
        const size_t n = static_cast<size_t>(std::min<int64_t>(sizeof buf, end - at));
        ctx.SetPos(at);
        ctx.Read(buf, n);
        const uint8_t* nz = std::find_if(buf, buf + n, [](uint8_t c) { return c != 0; });
        if (nz != buf + n) return at + (nz - buf);
        at += static_cast<int64_t>(n);
    }
    return -1;
}

// Bytes after the last element of a data set read to the end of its stream
// that cannot be an element end the data set with a warning that says whether
// those looked at were zeros and how many were ignored; the stream then stands
// at its end.
void EndAtTrailingBytes(ReadCtx& ctx, int64_t pos, bool zeros) {
    const int64_t end = ctx.size;
    ctx.SetPos(end);
    std::string text = std::string(zeros ? msg::TrailingZeros : msg::PartialHeaderAtEnd) + ": " +
                       std::to_string(end - pos) + " byte ignorati dalla posizione " + std::to_string(pos);
    if (end - pos > kTrailingLook) text += msg::TrailingBytesLooked + std::to_string(kTrailingLook);
    codec::Warn(ctx, text);
}
} // namespace

void SetDicomReadLog(TLog* log) { gReadLog.store(log, std::memory_order_release); }

void codec::Warn(ReadCtx& ctx, const std::string& text) {
    if (ctx.warnings) ctx.warnings->push_back(text);
    if (TLog* log = gReadLog.load(std::memory_order_acquire)) log->WriteWarning(text);
}

// ---- reading -------------------------------------------------------------------

void codec::ReadDataset(TDataset& ds, ReadCtx& ctx, uint8_t codeSyntax, uint32_t bytes, int32_t LimitLen,
                        uint8_t CharSetDicom) {
    const bool toEnd = bytes == 0;
    const bool toDelimiter = bytes == UNDEFINED_LENGTH;
    if (!toEnd && !toDelimiter && ctx.Left() < static_cast<int64_t>(bytes))
        throw EKorva(msg::StreamTooShort);
    const int64_t start = ctx.Pos();
    uint8_t cs = CharSetDicom;
    // Fewer regrowths: a whole file's data set holds dozens, an item a few.
    const size_t usual = toEnd ? 64 : 16;
    if (ds.FList.capacity() < usual) {
        if (ds.FList.empty()) ds.FList = codec::TakeElementList(usual);
        if (ds.FList.capacity() < usual) ds.FList.reserve(usual);
    }
    ds.ListChanged();
    const bool big = codeSyntax == SYNTAX_EXPLICIT_BE;
    int64_t nonZeroAt = 0;  // a byte that is not zero, found after zero tags
    // A data set's own Pixel Representation holds for it and its items, not
    // for the elements that follow the item holding it.
    struct PixelRepresentationScope {
        ReadCtx& ctx;
        const bool pixelSigned, before;
        explicit PixelRepresentationScope(ReadCtx& c)
            : ctx(c), pixelSigned(c.pixelSigned), before(c.usOrSsBeforePixelRepresentation) {
            ctx.usOrSsBeforePixelRepresentation = false;
        }
        ~PixelRepresentationScope() {
            ctx.pixelSigned = pixelSigned;
            ctx.usOrSsBeforePixelRepresentation = before;
        }
    } scope(ctx);
    // Bits Allocated and Waveform Bits Allocated of this data set, as read.
    uint16_t bitsAllocated = 0, waveformBitsAllocated = 0;
    for (;;) {
        if (toEnd) {
            if (ctx.Left() == 0) break;
            if (IsPartialHeader(ctx, codeSyntax)) {
                const int64_t pos = ctx.Pos();
                EndAtTrailingBytes(ctx, pos, FirstNonZero(ctx, pos) < 0);
                break;
            }
        } else if (!toDelimiter) {
            if (ctx.Pos() - start >= static_cast<int64_t>(bytes)) break;
        }
        const int64_t at = ctx.Pos();
        const uint32_t tag = codec::ReadTag(ctx, codeSyntax);
        if (tag == 0 && toEnd) {
            // Zero elements before a byte already found need no new search: a
            // run of them costs one look, not one per element.
            if (nonZeroAt <= at) nonZeroAt = FirstNonZero(ctx, at);
            if (nonZeroAt < 0) {
                EndAtTrailingBytes(ctx, at, true);
                break;
            }
            ctx.SetPos(at + 4);
        }
        if (tag == tag::ItemDelimitationItem || tag == tag::SequenceDelimitationItem) {
            if (ctx.Left() < 4) throw EKorva(msg::UnexpectedEnd);
            uint8_t h[4];
            ctx.Read(h, 4);
            const uint32_t len = codec::Get32(h, big);
            if (len != 0) throw EKorva(msg::DelimiterLength);
            if (tag == tag::SequenceDelimitationItem)
                throw EKorva(msg::SequenceEndMisplaced);
            if (toDelimiter) break;
            throw EKorva(msg::ItemEndMisplaced);
        }
        auto el = codec::NewElement();
        try {
            codec::ReadElementAfterTag(*el, ctx, tag, codeSyntax, LimitLen, cs);
        } catch (const EKorva& e) {
            // A file cut short says where: the element whose value it cuts
            // (the innermost, for one inside a sequence's item).
            const std::string_view what = e.what();
            if (!what.starts_with(MsgUnexpectedEnd) || what.find(MsgOfElement) != std::string_view::npos) throw;
            throw EKorva(std::string(what) + MsgOfElement + codec::TagText(tag));
        }
        if (IsCharSetTag(tag)) cs = CharSetOf(*el);
        const bool pixelRepresentation = tag == tag::PixelRepresentation && codeSyntax == SYNTAX_IMPLICIT_LE;
        const bool signedPixels = pixelRepresentation && IsSignedPixelRepresentation(*el);
        if (codeSyntax == SYNTAX_IMPLICIT_LE) {
            if (IsBitDepthTag(tag))
                (tag == tag::BitsAllocated ? bitsAllocated : waveformBitsAllocated) = BitDepthOf(*el);
            else if (const uint32_t by = BitDepthTagOf(tag))
                SetWordSize(*el, by == tag::BitsAllocated ? bitsAllocated : waveformBitsAllocated);
        }
        ds.FList.push_back(std::move(el));
        if (pixelRepresentation) {
            if (ctx.usOrSsBeforePixelRepresentation && signedPixels != ctx.pixelSigned)
                RelabelUsOrSs(ds, signedPixels);
            ctx.pixelSigned = signedPixels;
        }
        if (!toEnd && !toDelimiter && ctx.Pos() - start > static_cast<int64_t>(bytes))
            throw EKorva(msg::ElementOverran);
    }
}

void TDataset::Read(TStream& stream, uint8_t codeSyntax, uint32_t bytes, int32_t LimitLen, uint8_t CharSetDicom) {
    ReadCtx ctx(stream, nullptr);
    codec::ReadDataset(*this, ctx, codeSyntax, bytes, LimitLen, CharSetDicom);
}

// ---- writing -------------------------------------------------------------------

void TDataset::Write(TStream& stream, uint8_t codeSyntax, bool LinkOnStream, bool SQLengthEsplicito,
                     bool InsertLengthGroup, uint32_t lenDati, uint8_t CharSetDicom) {
    codec::WriteDataset(*this, stream, codeSyntax, LinkOnStream, SQLengthEsplicito, InsertLengthGroup, lenDati,
                        CharSetDicom, false);
}

void codec::WriteDataset(TDataset& ds, TStream& stream, uint8_t codeSyntax, bool LinkOnStream,
                         bool SQLengthEsplicito, bool InsertLengthGroup, uint32_t lenDati, uint8_t CharSetDicom,
                         bool skipMetaGroup) {
    if (codeSyntax < SYNTAX_IMPLICIT_LE || codeSyntax > SYNTAX_EXPLICIT_BE)
        throw EKorva(msg::UnknownSyntaxCode);
    ds.FInizioDataset = LinkOnStream ? stream.Position() : -1;
    ds.FWrittenAt = stream.Position();
    const bool big = codeSyntax == SYNTAX_EXPLICIT_BE;
    uint8_t cs = CharSetDicom;
    bool groupOpen = false;
    uint16_t group = 0;
    int64_t groupValuePos = 0;  // the group length's value field
    auto finishGroup = [&] {
        const int64_t n = stream.Position() - groupValuePos - 4;
        codec::Write32At(stream, groupValuePos, static_cast<uint32_t>(n), big);
    };
    for (const auto& el : ds.FList) {
        if (el->Element() == 0) continue;  // group lengths are made here, never copied
        if (skipMetaGroup && el->Group() == 0x0002) continue;
        if (InsertLengthGroup && (!groupOpen || el->Group() != group)) {
            if (groupOpen) finishGroup();
            group = el->Group();
            uint8_t h[12];
            size_t n = 0;
            auto put16 = [&](uint16_t x) {
                codec::Put16(h + n, x, big);
                n += 2;
            };
            put16(group);
            put16(0);
            if (codeSyntax == SYNTAX_IMPLICIT_LE) {
                codec::Put32(h + n, 4, false);
                n += 4;
            } else {
                h[n++] = 'U';
                h[n++] = 'L';
                put16(4);
            }
            groupValuePos = stream.Position() + static_cast<int64_t>(n);
            std::fill(h + n, h + n + 4, 0);
            n += 4;
            stream.WriteBuffer(h, n);
            groupOpen = true;
        }
        if (IsCharSetTag(el->FTag)) cs = CharSetOf(*el);
        el->Write(stream, codeSyntax, LinkOnStream, SQLengthEsplicito, InsertLengthGroup, lenDati, cs);
    }
    if (groupOpen) finishGroup();
}

void TDataset::Log(TLog* LogFile, int LevelLog, int32_t LimitLongValue) {
    if (!LogFile || LogFile->MaxLevel() < LevelLog) return;
    TMemoryStream ms;
    Log(ms, 0, LimitLongValue);
    LogFile->WriteBlockStream(LevelLog, ms);
}

} // namespace korva
