#pragma once
// Internals shared by the element, its codec, the data set and the Part 10
// file: 16- and 32-bit words in either byte order, the split of multi-valued
// text, a read context that knows the stream's size once (so that every
// length read from the stream is checked against the bytes left without
// asking the stream each time) and the stream's keeper for lazily loaded
// values.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "dicom/Element.h"
#include "dicom/ValueCache_detail.h"
#include "platform/stream.h"

namespace korva {

class TDataset;

namespace codec {

// Sequences nested deeper than this are refused (a hostile file could
// otherwise exhaust the stack).
constexpr int MaxNesting = 200;

inline uint16_t Get16(const uint8_t* p, bool big) {
    return big ? static_cast<uint16_t>(p[0] << 8 | p[1]) : static_cast<uint16_t>(p[1] << 8 | p[0]);
}
inline uint32_t Get32(const uint8_t* p, bool big) {
    return big ? (uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3])
               : (uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0]);
}
inline void Put16(uint8_t* p, uint16_t v, bool big) {
    if (big) {
        p[0] = uint8_t(v >> 8);
        p[1] = uint8_t(v);
    } else {
        p[0] = uint8_t(v);
        p[1] = uint8_t(v >> 8);
    }
}
inline void Put32(uint8_t* p, uint32_t v, bool big) {
    for (int i = 0; i < 4; ++i) p[big ? 3 - i : i] = uint8_t(v >> (8 * i));
}

// Calls f with each value of a multi-valued text: every separator ends a
// value; the text after the last separator is a value only when it is not
// empty (an empty text has none).
template <class F>
void ForEachValue(std::string_view text, char sep, F&& f) {
    size_t p = 0;
    while (p < text.size()) {
        size_t e = text.find(sep, p);
        const bool atSep = e != std::string_view::npos;
        if (!atSep) e = text.size();
        f(text.substr(p, e - p));
        p = atSep ? e + 1 : e;
    }
}

// "(gggg,eeee)", as messages name an element.
inline std::string TagText(uint32_t tag) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string t = "(0000,0000)";
    for (int i = 0; i < 4; ++i) {
        t[4 - i] = hex[(tag >> (16 + 4 * i)) & 0xF];
        t[9 - i] = hex[(tag >> (4 * i)) & 0xF];
    }
    return t;
}

// A text value without leading and trailing blanks and control characters,
// except ESC: it opens the escape sequence of an ISO 2022 value, and a value
// that lost it would no longer read as written.
inline std::string_view TrimText(std::string_view s) {
    auto blank = [](char c) { return static_cast<unsigned char>(c) <= 32 && c != '\x1B'; };
    size_t b = 0, e = s.size();
    while (b < e && blank(s[b])) ++b;
    while (e > b && blank(s[e - 1])) --e;
    return s.substr(b, e - b);
}

// A UI value without its padding: trailing NULs and spaces.
inline std::string_view TrimRightNullSpace(std::string_view s) {
    size_t e = s.size();
    while (e > 0 && (s[e - 1] == '\0' || s[e - 1] == ' ')) --e;
    return s.substr(0, e);
}

// Fills in a length written before its value was known; the position is kept.
inline void Write32At(TStream& s, int64_t at, uint32_t v, bool big) {
    const int64_t back = s.Position();
    uint8_t h[4];
    Put32(h, v, big);
    s.SetPosition(at);
    s.WriteBuffer(h, 4);
    s.SetPosition(back);
}

// The reader's view of its stream. The bytes come through a window of the
// stream read in blocks, and the position is kept here, so that reading an
// element's header is a copy from memory rather than a call into the stream
// for each field. The stream is moved to where the reading ended when the
// context goes; whoever reads the stream directly meanwhile calls Sync first.
struct ReadCtx {
    TStream& s;
    int64_t size;
    std::shared_ptr<TStream> owner;  // empty when the caller owns the stream
    int depth = 0;
    std::vector<std::string>* warnings = nullptr;  // the reader's list, when it keeps one
    // Implicit VR: the Pixel Representation of the data set being read (or of
    // the one holding its item), 1 signed, else unsigned; and whether a "US or
    // SS" element of the data set was read before it was known.
    bool pixelSigned = false;
    bool usOrSsBeforePixelRepresentation = false;

    ReadCtx(TStream& stream, std::shared_ptr<TStream> keeper)
        : s(stream), size(stream.Size()), owner(std::move(keeper)), pos_(stream.Position()) {}
    ~ReadCtx() {
        try {
            Sync();
        } catch (...) {
        }
    }
    ReadCtx(const ReadCtx&) = delete;
    ReadCtx& operator=(const ReadCtx&) = delete;

    int64_t Pos() const { return pos_; }
    int64_t Left() const { return size > pos_ ? size - pos_ : 0; }
    void SetPos(int64_t p) { pos_ = p < 0 ? 0 : p; }
    void Skip(int64_t n) { SetPos(pos_ + n); }
    // Exactly n bytes or EStreamError("Stream read error").
    void Read(void* out, size_t n) {
        if (pos_ >= winStart_ && pos_ - winStart_ + static_cast<int64_t>(n) <= static_cast<int64_t>(winLen_)) {
            if (n) std::memcpy(out, win_ + (pos_ - winStart_), n);
            pos_ += static_cast<int64_t>(n);
            return;
        }
        ReadSlow(out, n);
    }
    // The next n bytes where the window holds them (valid until the next read),
    // the position moved past them; nullptr, and nothing moved, where it does not.
    const char* Take(size_t n) {
        if (pos_ < winStart_ || pos_ - winStart_ + static_cast<int64_t>(n) > static_cast<int64_t>(winLen_))
            return nullptr;
        const char* p = reinterpret_cast<const char*>(win_) + (pos_ - winStart_);
        pos_ += static_cast<int64_t>(n);
        return p;
    }
    // The stream's own position made the context's.
    void Sync() { s.SetPosition(pos_); }

private:
    void ReadSlow(void* out, size_t n);

    // The window: bytes [winStart_, winStart_ + winLen_) of the stream. Its
    // first fill is small (a header is read, not the value after it) and the
    // fills grow while the reading goes on past the window's end.
    static constexpr size_t kFirstFill = 4096;
    static constexpr size_t kMaxFill = 16384;
    int64_t pos_;
    int64_t winStart_ = 0;
    size_t winLen_ = 0;
    size_t fill_ = 0;
    uint8_t win_[kMaxFill];
};

// The fields that link an element to a stream, and its kept bytes, as a new
// element has them.
void ResetLinkFields(TElement& el);

// Implicit VR: the VR of an element the dictionary gives as "US or SS" (the
// row holding SS): SS under a signed Pixel Representation, else US; the
// lookup-table descriptors US always (their first and third values are
// unsigned whatever the pixels are).
bool IsLutDescriptor(uint32_t tag);
inline TVRCode UsOrSs(uint32_t tag, bool pixelSigned) {
    return pixelSigned && !IsLutDescriptor(tag) ? VR_SS : VR_US;
}

// Damaged but readable input: the text goes to the context's list and to the
// process's DICOM log (SetDicomReadLog).
void Warn(ReadCtx& ctx, const std::string& text);

// Reads the element whose tag was just read (the stream stands after the tag).
void ReadElementAfterTag(TElement& el, ReadCtx& ctx, uint32_t tag, uint8_t codeSyntax, int32_t LimitLen,
                         uint8_t CharSetDicom);
// TDataset::Read over a context.
void ReadDataset(TDataset& ds, ReadCtx& ctx, uint8_t codeSyntax, uint32_t bytes, int32_t LimitLen,
                 uint8_t CharSetDicom);
// TDataset::Write; skipMetaGroup leaves out elements of group 0002 (the file
// writes its meta information apart).
void WriteDataset(TDataset& ds, TStream& stream, uint8_t codeSyntax, bool LinkOnStream, bool SQLengthEsplicito,
                  bool InsertLengthGroup, uint32_t lenDati, uint8_t CharSetDicom, bool skipMetaGroup);
// Whether an element of ds or of its items holds fragments (encapsulated
// pixel data), which only an encapsulated transfer syntax can carry.
bool HasFragments(TDataset& ds);
bool HasFragments(TElement& el);
// Which item holds the fragments met first in the items of ds's sequences,
// innermost first ("l'item 1 della sequenza (0088,0200)"); empty when none does.
std::string FragmentsHolder(TDataset& ds);
// Tag in the given syntax; raises the element codec's messages.
uint32_t ReadTagSlow(ReadCtx& ctx, uint8_t codeSyntax);
inline uint32_t ReadTag(ReadCtx& ctx, uint8_t codeSyntax) {
    // The usual case in line: the window holds it.
    if (codeSyntax != SYNTAX_UNDEF)
        if (const auto* p = reinterpret_cast<const uint8_t*>(ctx.Take(4))) {
            const bool big = codeSyntax == SYNTAX_EXPLICIT_BE;
            return uint32_t(Get16(p, big)) << 16 | Get16(p + 2, big);
        }
    return ReadTagSlow(ctx, codeSyntax);
}

} // namespace codec
} // namespace korva
