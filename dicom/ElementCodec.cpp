// How one element reads itself from a stream and writes itself to one, in the
// three uncompressed transfer syntaxes, with the loading states of lazy values.
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <exception>
#include <type_traits>

#include "dicom/Dataset.h"
#include "dicom/DicomCodec_detail.h"
#include "dicom/DicomMessages.h"
#include "dicom/Element.h"
#include "dicom/Tags.h"
#include "platform/PlatformMessages.h"
#include "platform/codepage.h"
#include "platform/error.h"
#include "platform/largeblock.h"
#include "platform/numconv.h"

namespace korva {

using codec::Get16;
using codec::Get32;
using codec::Put16;
using codec::Put32;
using codec::ReadCtx;
using codec::Write32At;
using tag::Item;
using tag::ItemDelimitationItem;
using tag::SequenceDelimitationItem;

namespace {

[[noreturn]] void Raise(const char* msg) { throw EKorva(msg); }

constexpr const char* kMsgEndValue = msg::EndValue;
constexpr const char* kMsgMultifragmentRead = msg::MultifragmentRead;
constexpr const char* kMsgFragmentHeader = msg::FragmentHeader;
constexpr const char* kMsgFragmentDelimLen = msg::FragmentDelimLen;
constexpr const char* kMsgFragmentNoDelim = msg::FragmentNoDelim;
constexpr const char* kMsgUnknownSyntax = msg::UnknownSyntaxCode;

// The VRs whose explicit header has a 4-byte length.
constexpr uint32_t kLongHeaderVRs = 1u << VR_UNDEF | 1u << VR_OB | 1u << VR_OF | 1u << VR_OW | 1u << VR_SQ |
                                    1u << VR_UN | 1u << VR_UT;
static_assert(VR_LAST < 32);
inline bool IsLongHeaderVR(TVRCode vr) { return vr < 32 && (kLongHeaderVRs >> vr & 1u); }
inline bool IsItemTag(uint32_t tag) {
    return tag == tag::Item || tag == tag::ItemDelimitationItem || tag == tag::SequenceDelimitationItem;
}

// Big-endian OW/OF bytes: every whole word of `unit` bytes reversed; a
// trailing partial word stays as it is. Words of 2 and 4 bytes go sixteen
// bytes at a time, in vector registers (a value of pixels is megabytes).
typedef uint16_t U16x8 __attribute__((vector_size(16)));
typedef uint32_t U32x4 __attribute__((vector_size(16)));
void SwapWords(char* p, size_t n, size_t unit) {
    size_t i = 0;
    if (unit == 2) {
        for (; i + 16 <= n; i += 16) {
            U16x8 w;
            std::memcpy(&w, p + i, 16);
            w = (w << 8) | (w >> 8);
            std::memcpy(p + i, &w, 16);
        }
    } else if (unit == 4) {
        for (; i + 16 <= n; i += 16) {
            U32x4 w;
            std::memcpy(&w, p + i, 16);
            w = (w << 16) | (w >> 16);
            w = ((w & 0x00FF00FFu) << 8) | ((w >> 8) & 0x00FF00FFu);
            std::memcpy(p + i, &w, 16);
        }
    }
    for (; i + unit <= n; i += unit) std::reverse(p + i, p + i + unit);
}

// The bytes of a partial last value, kept as they are.
void ReadTail(TElement& el, ReadCtx& ctx, size_t rest) {
    el.FTail.resize(rest);
    if (rest) ctx.Read(el.FTail.data(), rest);
}

// The array of type Arr that new values go into: the element's own when it
// holds one (a kept element's values, written over by the caller), else an
// empty one with memory from the cache when values will follow.
template <class Arr>
Arr& ArrayForValues(TElement& el, bool values) {
    auto* held = std::get_if<Arr>(&el.FValues);
    if (!held) {
        codec::GiveBackValues(el.FValues);
        held = &el.FValues.emplace<Arr>();
    }
    auto& a = *held;
    if (values && a.capacity() == 0) {
        if constexpr (std::is_same_v<Arr, TVR_AnsiString> || std::is_same_v<Arr, TVR_WideString>)
            codec::TakeTextList(a);
        else
            codec::TakeNumbers(a);
    }
    return a;
}

// Text values written over those of an array from ArrayForValues: strings
// keep their memory, and the values of before that are left over go at Finish.
class TextOut {
public:
    explicit TextOut(std::vector<std::string>& list) : list_(list) {}
    void Add(std::string_view v) {
        if (n_ < list_.size()) {
            // Over a string of the same place in the file read before:
            // its memory holds the value nearly always.
            std::string& s = list_[n_];
            s.clear();
            s.append(v.data(), v.size());
        } else
            codec::AppendText(list_, v);
        ++n_;
    }
    void Add(std::string&& v) {
        if (n_ < list_.size())
            list_[n_] = std::move(v);
        else
            list_.push_back(std::move(v));
        ++n_;
    }
    // Room for this many values more.
    void Reserve(size_t more) {
        if (n_ + more > list_.capacity()) list_.reserve(n_ + more);
    }
    void Finish() {
        if (n_ < list_.size()) codec::TruncateText(list_, n_);
    }

private:
    std::vector<std::string>& list_;
    size_t n_ = 0;
};

// Values of a fixed size, reversed whole in big endian.
template <class Arr, class T = typename Arr::value_type>
void ReadNumbers(TElement& el, ReadCtx& ctx, bool big) {
    const size_t n = el.FLen / sizeof(T);
    auto& arr = ArrayForValues<Arr>(el, n != 0);
    arr.resize(n);
    if (n) {
        ctx.Read(arr.data(), n * sizeof(T));
        if (big && sizeof(T) > 1)
            for (auto& v : arr) TElement::SwapEndian(&v, sizeof(T));
    }
    ReadTail(el, ctx, el.FLen - n * sizeof(T));
    // The half of a 16-bit value is kept as little-endian bytes, as the
    // writer pads it: read big endian, the byte is the high one.
    if (big && sizeof(T) == 2 && el.FTail.size() == 1) el.FTail.insert(el.FTail.begin(), '\0');
}

std::string ReadBlock(ReadCtx& ctx, uint32_t n) {
    if (n > ctx.Left()) Raise(kMsgEndValue);
    std::string b;
    if (n) {
        // The pixels of a multi-frame image are tens of megabytes: their
        // pages are first written here, a fault each unless they are huge.
        ReserveLarge(b, n);
#ifdef __cpp_lib_string_resize_and_overwrite
        // The bytes come straight from the stream: filling them with zeros
        // first would cost as much again as a copy.
        // The operation must not throw: a failed read is raised afterwards.
        std::exception_ptr failed;
        b.resize_and_overwrite(n, [&](char* p, size_t k) {
            try {
                ctx.Read(p, k);
                return k;
            } catch (...) {
                failed = std::current_exception();
                return size_t{0};
            }
        });
        if (failed) std::rethrow_exception(failed);
#else
        constexpr size_t kChunk = size_t{1} << 20;
        if (n > kChunk) {
            // A megabyte at a time, zeros and then the bytes over them while
            // they are still in the processor's cache: zeroing the whole value
            // first would write its megabytes to memory twice, and reading
            // through a buffer of its own would copy them twice and cost a
            // read of the file per slice of that buffer.
            while (b.size() < n) {
                const size_t at = b.size(), k = std::min(kChunk, n - at);
                b.append(k, '\0');
                ctx.Read(b.data() + at, k);
            }
        } else {
            b.resize(n);
            ctx.Read(b.data(), n);
        }
#endif
    }
    return b;
}

// Bytes of a value: seen where the reader's window holds them, else read into
// a caller's buffer (short values) or a string (longer ones).
class ValueBytes {
public:
    ValueBytes(ReadCtx& ctx, uint32_t n) {
        if (n > ctx.Left()) Raise(kMsgEndValue);
        if (const char* p = ctx.Take(n)) {
            view_ = std::string_view(p, n);
        } else if (n <= sizeof small_) {
            ctx.Read(small_, n);
            view_ = std::string_view(small_, n);
        } else {
            big_ = ReadBlock(ctx, n);
            view_ = big_;
        }
    }
    std::string_view view() const { return view_; }

private:
    char small_[256];
    std::string big_;
    std::string_view view_;
};

// VR code of two letters through a table of every pair of capitals, made
// when the program starts (no test of a first use on every call).
const std::array<TVRCode, 26 * 26> kVRByLetters = [] {
    std::array<TVRCode, 26 * 26> t{};
    for (int a = 0; a < 26; ++a)
        for (int b = 0; b < 26; ++b) {
            const char name[2] = {char('A' + a), char('A' + b)};
            t[size_t(a * 26 + b)] = VRCodeFromName(std::string_view(name, 2));
        }
    return t;
}();

TVRCode FastVRCode(const uint8_t* h) {
    const unsigned a = h[0] - 'A', b = h[1] - 'A';
    if (a >= 26 || b >= 26) return VR_UNDEF;
    return kVRByLetters[a * 26 + b];
}

// Text that reads the same in every character set: ASCII without ESC.
// Eight bytes at a time: a byte with its high bit set, or one equal to ESC.
bool IsPlain(std::string_view s) {
    constexpr uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull, esc = 0x1B1B1B1B1B1B1B1Bull;
    const char* p = s.data();
    size_t n = s.size();
    for (; n >= 8; p += 8, n -= 8) {
        uint64_t w;
        std::memcpy(&w, p, 8);
        const uint64_t e = w ^ esc;  // a zero byte where w holds ESC
        if ((w | ((e - ones) & ~e)) & highs) return false;
    }
    for (; n; ++p, --n) {
        const auto c = static_cast<unsigned char>(*p);
        if (c >= 0x80 || c == 0x1B) return false;
    }
    return true;
}

// Where ISO 2022 designations return to the initial sets: between values
// and, in a person name, between groups and components.
std::string_view TextDelimiters(TVRCode vr) {
    if (vr == VR_PN) return "\\^=";
    if (vr == VR_LO || vr == VR_SH) return "\\";
    return {};
}

std::string DecodeText(std::string_view bytes, uint8_t cs, TVRCode vr) {
    if (IsPlain(bytes)) return std::string(bytes);
    std::string_view g0, g1;
    if (CharSetIso2022Initial(cs, g0, g1)) return codepage::DecodeIso2022(bytes, {g0, g1}, TextDelimiters(vr));
    return TElement::CodeChd_to_string(bytes, cs);
}

std::string EncodeText(std::string_view text, uint8_t cs, TVRCode vr) {
    if (IsPlain(text)) return std::string(text);
    std::string_view g0, g1;
    if (CharSetIso2022Initial(cs, g0, g1))
        return codepage::EncodeIso2022(text, {g0, g1}, TextDelimiters(vr), CharSetIso2022Extra(cs));
    return TElement::string_to_CodeChd(text, cs);
}

// Values of multi-valued text, trimmed as each VR is trimmed.
void SplitInto(TextOut& out, std::string_view text, char sep, bool uid) {
    const auto add = [&](std::string_view v) { out.Add(uid ? codec::TrimRightNullSpace(v) : codec::TrimText(v)); };
    const size_t first = text.find(sep);
    if (first == std::string_view::npos) {  // most texts hold one value
        if (!text.empty()) add(text);
        return;
    }
    // One allocation for the values, not one per doubling.
    out.Reserve(static_cast<size_t>(std::count(text.begin() + first, text.end(), sep)) + 1);
    codec::ForEachValue(text, sep, add);
}

// LO, SH values split at "\\", PN groups at "=". A person name whose last
// group is empty ("A^B=") keeps it, so that it is written back as read; the
// padding after it ("A^B= ") is no group.
void SplitText(TextOut& out, std::string_view text, TVRCode vr) {
    if (vr != VR_PN) return SplitInto(out, text, '\\', false);
    text = codec::TrimRightNullSpace(text);
    SplitInto(out, text, '=', false);
    if (text.ends_with('=')) out.Add(std::string_view{});
}

// The values of a text element from its bytes (LO, SH at "\\", PN into
// groups at "=", trimmed; LT, ST, UT one value as it stands). True when the
// bytes cannot be had back by encoding the values: the element then keeps them.
bool DecodeTextValues(TextOut& out, std::string_view bytes, uint8_t cs, TVRCode vr) {
    const bool single = vr == VR_LT || vr == VR_ST || vr == VR_UT;
    if (IsPlain(bytes)) {
        if (single)
            out.Add(bytes);
        else
            SplitText(out, bytes, vr);
        return false;
    }
    std::string text = DecodeText(bytes, cs, vr);
    const TRecCharSetDicom& row = CharSetsDicom[CharSetRow(cs)];
    const bool keep = row.MultiCh || (row.codePage != codepage::Utf8 && !codepage::IsSingleByte(row.codePage)) ||
                      text.find("\xEF\xBF\xBD") != std::string::npos;
    if (single)
        out.Add(std::move(text));
    else
        SplitText(out, text, vr);
    return keep;
}

// True while the element's kept bytes still decode to its values in the
// character set it is written in.
bool RawTextHolds(const TElement& el, uint8_t cs) {
    if (!el.FRawText || el.FRawCharSet != cs) return false;
    const auto* now = std::get_if<TVR_WideString>(&el.FValues);
    if (!now) return false;
    TVR_WideString read;
    TextOut out(read);
    DecodeTextValues(out, *el.FRawText, cs, el.FVR);
    out.Finish();
    return read == *now;
}

// The VRs whose values a read writes over those the element holds (numbers
// and text); every other read starts from empty values.
constexpr uint32_t kWritesOver = 1u << VR_UL | 1u << VR_SL | 1u << VR_FL | 1u << VR_FD | 1u << VR_SS |
                                 1u << VR_US | 1u << VR_LO | 1u << VR_SH | 1u << VR_PN | 1u << VR_LT |
                                 1u << VR_ST | 1u << VR_UT | 1u << VR_AE | 1u << VR_AS | 1u << VR_CS |
                                 1u << VR_DA | 1u << VR_DS | 1u << VR_DT | 1u << VR_IS | 1u << VR_TM |
                                 1u << VR_UI;
inline bool WritesOverValues(TVRCode vr) { return vr < 32 && (kWritesOver >> vr & 1u); }

// Frees the values (SQ items included) and leaves an empty array.
void DropValues(TElement& el) {
    // A new element has nothing to free.
    if (const auto* a = std::get_if<TVR_AnsiString>(&el.FValues); !a || a->capacity() != 0) {
        codec::GiveBackValues(el.FValues);
        el.FValues.emplace<TVR_AnsiString>();
    }
    el.FTail.clear();
    el.FRawText.reset();
}

void UnlinkFields(TElement& el) {
    el.FStato = STATO_UNLINKED;
    el.FStream = nullptr;
    el.FStreamOwner.reset();
}

// An OB/OW of undefined length read lazily: the fragments were scanned, not loaded.
bool IsScannedOnly(const TElement& el) {
    if (el.FStato != STATO_LINKED || el.FLen != UNDEFINED_LENGTH || (el.FVR != VR_OB && el.FVR != VR_OW) ||
        el.FStream == nullptr)
        return false;
    const auto* a = std::get_if<TVR_AnsiString>(&el.FValues);
    return a == nullptr || a->empty();
}

struct NestGuard {
    ReadCtx& ctx;
    explicit NestGuard(ReadCtx& c) : ctx(c) {
        if (++ctx.depth > codec::MaxNesting) {
            --ctx.depth;
            Raise(msg::NestingTooDeep);
        }
    }
    ~NestGuard() { --ctx.depth; }
};

// Walks the fragments of an encapsulated value: onItem(len) is called with the
// stream at the start of each item's bytes and must leave it at their end.
template <class OnItem>
void ForEachFragment(const TElement& el, ReadCtx& ctx, OnItem onItem) {
    if (el.FSyntaxCode != SYNTAX_EXPLICIT_LE) Raise(kMsgMultifragmentRead);
    for (;;) {
        if (ctx.Left() < 8) Raise(kMsgFragmentHeader);
        uint8_t h[8];
        ctx.Read(h, 8);
        const uint32_t tag = uint32_t(Get16(h, false)) << 16 | Get16(h + 2, false);
        const uint32_t len = Get32(h + 4, false);
        if (tag == tag::Item) {
            onItem(len);
        } else if (tag == tag::SequenceDelimitationItem) {
            if (len != 0) Raise(kMsgFragmentDelimLen);
            break;
        } else {
            Raise(kMsgFragmentNoDelim);
        }
    }
}

TTableFrameImage ScanFragments(TElement& el, ReadCtx& ctx) {
    TTableFrameImage t;
    ForEachFragment(el, ctx, [&](uint32_t len) {
        if (len > ctx.Left()) Raise(kMsgEndValue);
        t.push_back({ctx.Pos(), len});
        ctx.Skip(len);
    });
    return t;
}

void LoadFromStream(TElement& el, ReadCtx& ctx, int32_t LimitLen);

// Whether the items of a sequence of defined length, stepped over by their
// headers, end exactly where the sequence ends (none of undefined length).
// The stream is left where it was.
bool ItemsEndWithSequence(const TElement& el, ReadCtx& ctx) {
    const bool big = el.FSyntaxCode == SYNTAX_EXPLICIT_BE;
    const int64_t start = ctx.Pos(), end = start + el.FLen;
    bool fits = true;
    for (int64_t pos = start; pos < end;) {
        if (end - pos < 8) {
            fits = false;
            break;
        }
        uint8_t h[8];
        ctx.SetPos(pos);
        ctx.Read(h, 8);
        const uint32_t tag = uint32_t(Get16(h, big)) << 16 | Get16(h + 2, big);
        const uint32_t len = Get32(h + 4, big);
        if (tag != tag::Item || len == UNDEFINED_LENGTH || len > end - pos - 8) {
            fits = false;
            break;
        }
        pos += 8 + int64_t{len};
    }
    ctx.SetPos(start);
    return fits;
}

void LoadByLimit(TElement& el, ReadCtx& ctx, int32_t LimitLen) {
    const bool sqUndefined = el.FVR == VR_SQ && el.FLen == UNDEFINED_LENGTH;
    if (LimitLen < LOAD_ALL_LINKED) {
        LoadFromStream(el, ctx, LimitLen);
        UnlinkFields(el);
    } else if (LimitLen == LOAD_ALL_LINKED) {
        LoadFromStream(el, ctx, LimitLen);
        if (sqUndefined)
            UnlinkFields(el);
        else
            el.FStato = STATO_LINKED;
    } else if (sqUndefined) {
        LoadFromStream(el, ctx, LimitLen);
        UnlinkFields(el);
    } else if (el.FLen == UNDEFINED_LENGTH) {
        if (el.FVR != VR_OB && el.FVR != VR_OW)
            Raise(msg::UndefinedLengthVR);
        ScanFragments(el, ctx);
        DropValues(el);
        el.FStato = STATO_LINKED;
    } else if (el.FLen > static_cast<uint32_t>(LimitLen)) {
        if (el.FLen > ctx.Left()) Raise(kMsgEndValue);
        if (el.FVR == VR_SQ && !ItemsEndWithSequence(el, ctx)) {
            // Skipped by its length, the sequence would leave the stream inside
            // an item: it is read as a full read reads it.
            LoadFromStream(el, ctx, LimitLen);
            el.FStato = STATO_LINKED;
            return;
        }
        ctx.Skip(el.FLen);
        DropValues(el);
        el.FStato = STATO_NOT_LOADED;
    } else {
        LoadFromStream(el, ctx, LimitLen);
        el.FStato = STATO_LINKED;
    }
}

// The elements of an item cut by the end of the stream, up to the first one
// that is not whole (or cannot be read): the item keeps those before it.
void ReadWholeElements(TDataset& item, ReadCtx& ctx, const TElement& el, int64_t bytes, int32_t LimitLen) {
    if (bytes <= 0) return;
    try {
        codec::ReadDataset(item, ctx, el.FSyntaxCode, static_cast<uint32_t>(bytes), LimitLen, el.FCharSetDicom);
    } catch (const EKorva&) {
        // The elements read before the cut stay in the item.
    }
}

void LoadSequence(TElement& el, ReadCtx& ctx, int32_t LimitLen) {
    NestGuard guard(ctx);
    const bool big = el.FSyntaxCode == SYNTAX_EXPLICIT_BE;
    const bool defined = el.FLen != UNDEFINED_LENGTH;
    const int64_t end = defined ? ctx.Pos() + el.FLen : -1;
    auto* held = std::get_if<TVR_Dataset>(&el.FValues);
    auto& items = held ? *held : el.FValues.emplace<TVR_Dataset>();
    items.clear();
    for (;;) {
        if (defined) {
            const int64_t pos = ctx.Pos();
            if (pos >= end) break;
            if (end - pos < 8 || ctx.Left() < 8) Raise(msg::ItemHeaderMissing);
        } else if (ctx.Left() < 8) {
            Raise(msg::ItemHeaderMissing);
        }
        uint8_t h[8];
        ctx.Read(h, 8);
        const uint32_t tag = uint32_t(Get16(h, big)) << 16 | Get16(h + 2, big);
        const uint32_t len = Get32(h + 4, big);
        if (tag == tag::Item) {
            const int64_t at = ctx.Pos() - 8;
            items.push_back(codec::NewItem());
            items.back()->FItemPosition = at;
            if (len != UNDEFINED_LENGTH && len > ctx.Left()) {
                // An item cut by the end of the stream ends the sequence, as an
                // item past its sequence's length does; its elements that are
                // whole stand, so that what was read is written back (one with
                // none is left out). Those after a sequence's length are not
                // the item's.
                const int64_t left = ctx.Left();
                ReadWholeElements(*items.back(), ctx, el, defined ? std::min(left, end - ctx.Pos()) : left, LimitLen);
                const size_t kept = static_cast<size_t>(items.back()->Count());
                if (kept == 0) items.pop_back();
                char text[256];
                if (kept == 0)
                    std::snprintf(text, sizeof text, msg::ItemCutLeftOut, items.size() + 1, el.FTag >> 16,
                                  el.FTag & 0xFFFFu, static_cast<long long>(at), len, static_cast<long long>(left));
                else
                    std::snprintf(text, sizeof text, msg::ItemCutKeptWhole, items.size(), el.FTag >> 16,
                                  el.FTag & 0xFFFFu, static_cast<long long>(at), len, static_cast<long long>(left),
                                  kept);
                codec::Warn(ctx, text);
                ctx.SetPos(defined ? std::min(end, ctx.size) : ctx.size);
                return;
            }
            if (len != 0)
                codec::ReadDataset(*items.back(), ctx, el.FSyntaxCode, len, LimitLen, el.FCharSetDicom);
        } else if (tag == tag::SequenceDelimitationItem) {
            if (defined) Raise(msg::SequenceDelimiterUnexpected);
            if (len != 0) Raise(msg::SequenceDelimiterLength);
            break;
        } else {
            Raise(msg::TagUnexpectedInSequence);
        }
    }
    // An item that ran past the sequence's length is read whole and ends the
    // sequence, as other readers take it.
    if (defined && ctx.Pos() > end) {
        char text[112];
        std::snprintf(text, sizeof text, "Item oltre la lunghezza della sequenza (%04X,%04X): la sequenza termina in %lld",
                      el.FTag >> 16, el.FTag & 0xFFFFu, static_cast<long long>(ctx.Pos()));
        codec::Warn(ctx, text);
    }
}

void LoadFromStream(TElement& el, ReadCtx& ctx, int32_t LimitLen) {
    const TVRCode vr = el.FVR;
    const uint32_t len = el.FLen;
    if (len == UNDEFINED_LENGTH) {
        if (vr != VR_SQ && vr != VR_OB && vr != VR_OW)
            Raise(msg::UndefinedLengthVR);
    } else if (len > ctx.Left()) {
        Raise(kMsgEndValue);
    }
    if (vr > VR_LAST) Raise(msg::UnknownVR);
    if (WritesOverValues(vr) || (vr == VR_SQ && std::holds_alternative<TVR_Dataset>(el.FValues))) {
        // A sequence keeps the memory of its list of items (a kept element's
        // is empty).
        el.FTail.clear();
        el.FRawText.reset();
    } else {
        DropValues(el);
    }
    const bool big = el.FSyntaxCode == SYNTAX_EXPLICIT_BE;
    const int64_t start = ctx.Pos();
    switch (vr) {
    case VR_SQ:
        LoadSequence(el, ctx, LimitLen);
        return;  // the items end where the sequence ends
    case VR_AT: {
        auto& arr = el.FValues.emplace<TVR_LongWord>();
        const size_t n = len / 4;
        if (n) {
            std::string raw = ReadBlock(ctx, static_cast<uint32_t>(n * 4));
            arr.resize(n);
            const auto* p = reinterpret_cast<const uint8_t*>(raw.data());
            for (size_t i = 0; i < n; ++i)
                arr[i] = uint32_t(Get16(p + 4 * i, big)) << 16 | Get16(p + 4 * i + 2, big);
        }
        ReadTail(el, ctx, len - n * 4);
        break;
    }
    case VR_UL: ReadNumbers<TVR_LongWord>(el, ctx, big); break;
    case VR_SL: ReadNumbers<TVR_LongInt>(el, ctx, big); break;
    case VR_FL: ReadNumbers<TVR_Single>(el, ctx, big); break;
    case VR_FD: ReadNumbers<TVR_Double>(el, ctx, big); break;
    case VR_SS: ReadNumbers<TVR_SmallInt>(el, ctx, big); break;
    case VR_US: ReadNumbers<TVR_Word>(el, ctx, big); break;
    case VR_LO:
    case VR_SH:
    case VR_PN:
    case VR_LT:
    case VR_ST:
    case VR_UT: {
        TextOut out(ArrayForValues<TVR_WideString>(el, len != 0));
        if (len) {
            const auto decode = [&](std::string_view raw) {
                if (DecodeTextValues(out, raw, el.FCharSetDicom, vr)) {
                    el.FRawText = std::make_shared<const std::string>(raw);
                    el.FRawCharSet = el.FCharSetDicom;
                }
            };
            if (const char* p = ctx.Take(len))
                decode(std::string_view(p, len));
            else
                decode(ValueBytes(ctx, len).view());
        }
        out.Finish();
        break;
    }
    case VR_OB:
    case VR_OW:
    case VR_OF:
    case VR_UN:
    case VR_UNDEF: {
        auto& arr = ArrayForValues<TVR_AnsiString>(el, len && len != UNDEFINED_LENGTH);
        if (len == UNDEFINED_LENGTH) {
            // Encapsulated: one block per fragment, the offset table first.
            ForEachFragment(el, ctx, [&](uint32_t flen) { arr.push_back(ReadBlock(ctx, flen)); });
            return;
        }
        if (len) {
            std::string& b = arr.emplace_back(ReadBlock(ctx, len));
            if (big && (vr == VR_OW || vr == VR_OF)) SwapWords(b.data(), b.size(), vr == VR_OW ? 2 : 4);
        }
        break;
    }
    default: {  // AE AS CS DA DS DT IS TM UI: 8-bit text
        TextOut out(ArrayForValues<TVR_AnsiString>(el, len != 0));
        if (len) {
            // Nearly always in the reader's window: no copy of the bytes.
            if (const char* p = ctx.Take(len))
                SplitInto(out, std::string_view(p, len), '\\', vr == VR_UI);
            else
                SplitInto(out, ValueBytes(ctx, len).view(), '\\', vr == VR_UI);
        }
        out.Finish();
        break;
    }
    }
    // Bytes of a remainder that no value used are skipped, so that the next
    // element's tag is read where it is.
    ctx.SetPos(start + len);
}

// (gggg,0010)..(gggg,00FF) of an odd group: the element that reserves a
// block of private elements.
bool IsPrivateCreator(uint32_t tag) {
    const uint32_t element = tag & 0xFFFFu;
    return (tag >> 16 & 1u) && (tag >> 16) > 0x0008u && (tag >> 16) != 0xFFFFu && element >= 0x0010u &&
           element <= 0x00FFu;
}

// Header after the tag. unAsSequence: an explicit-VR UN of undefined length,
// whose content is a sequence in implicit VR little endian.
void ReadVrAndLenSlow(ReadCtx& ctx, uint8_t codeSyntax, uint32_t tag, uint32_t& len, TVRCode& vr,
                      bool& unAsSequence) {
    unAsSequence = false;
    const bool big = codeSyntax == SYNTAX_EXPLICIT_BE;
    if (codeSyntax == SYNTAX_EXPLICIT_LE || codeSyntax == SYNTAX_EXPLICIT_BE) {
        const int64_t left = ctx.Left();
        if (left < 2) Raise(msg::VRNotRead);
        uint8_t h[8];
        if (left >= 4) {
            ctx.Read(h, 4);
        } else {
            ctx.Read(h, 2);
        }
        vr = FastVRCode(h);
        if (IsLongHeaderVR(vr)) {
            if (left < 8) Raise(msg::LengthNotRead);
            ctx.Read(h + 4, 4);
            len = Get32(h + 4, big);
        } else {
            if (left < 4) Raise(msg::LengthNotRead);
            len = Get16(h + 2, big);
        }
        if (vr == VR_UN && len == UNDEFINED_LENGTH) {
            vr = VR_SQ;
            unAsSequence = true;
        }
    } else if (codeSyntax == SYNTAX_IMPLICIT_LE) {
        const TDictionaryRecord* rec = FindDictionaryRecord(tag);
        vr = rec ? rec->VRCode : TVRCode{VR_UN};
        if (rec && rec->VRMultiSign && vr == VR_SS) {
            vr = codec::UsOrSs(tag, ctx.pixelSigned);
            ctx.usOrSsBeforePixelRepresentation = true;
        }
        if (ctx.Left() < 4) Raise(msg::LengthNotRead);
        uint8_t h[4];
        ctx.Read(h, 4);
        len = Get32(h, false);
        if (!rec && len == UNDEFINED_LENGTH)
            vr = VR_SQ;
        else if (!rec && IsPrivateCreator(tag))
            vr = VR_LO;  // the name of a private block, which explicit VR must write as LO
    } else {
        Raise(kMsgUnknownSyntax);
    }
    if (len == UNDEFINED_LENGTH && vr != VR_SQ && vr != VR_OB && vr != VR_OW && !IsItemTag(tag))
        Raise(msg::UndefinedLengthRefused);
}

// The usual case in line: an explicit VR with a 2-byte length, in the window.
inline void ReadVrAndLen(ReadCtx& ctx, uint8_t codeSyntax, uint32_t tag, uint32_t& len, TVRCode& vr,
                         bool& unAsSequence) {
    if (codeSyntax == SYNTAX_EXPLICIT_LE || codeSyntax == SYNTAX_EXPLICIT_BE) {
        if (const auto* p = reinterpret_cast<const uint8_t*>(ctx.Take(4))) {
            const TVRCode code = FastVRCode(p);
            if (!IsLongHeaderVR(code)) {
                vr = code;
                len = Get16(p + 2, codeSyntax == SYNTAX_EXPLICIT_BE);
                unAsSequence = false;
                return;
            }
            ctx.Skip(-4);
        }
    } else if (codeSyntax == SYNTAX_IMPLICIT_LE) {
        // A tag the dictionary gives one VR, with a defined length.
        if (const auto* p = reinterpret_cast<const uint8_t*>(ctx.Take(4))) {
            const TDictionaryRecord* rec = FindDictionaryRecord(tag);
            const uint32_t n = Get32(p, false);
            if (rec && !rec->VRMultiSign && n != UNDEFINED_LENGTH) {
                vr = rec->VRCode;
                len = n;
                unAsSequence = false;
                return;
            }
            ctx.Skip(-4);
        }
    }
    ReadVrAndLenSlow(ctx, codeSyntax, tag, len, vr, unAsSequence);
}

} // namespace

// ---- codec internals shared with the data set ------------------------------

bool codec::IsLutDescriptor(uint32_t tag) {
    return (tag >= tag::GrayLookupTableDescriptor && tag <= tag::BluePaletteColorLookupTableDescriptor) || (tag >= tag::LargeRedPaletteColorLookupTableDescriptor && tag <= tag::LargeBluePaletteColorLookupTableDescriptor) ||
           tag == tag::LUTDescriptor;
}

void ReadCtx::ReadSlow(void* out, size_t n) {
    auto* dst = static_cast<uint8_t*>(out);
    // The part of the window that holds the first bytes asked for.
    if (pos_ >= winStart_ && pos_ < winStart_ + static_cast<int64_t>(winLen_)) {
        const size_t k = winLen_ - static_cast<size_t>(pos_ - winStart_);
        std::memcpy(dst, win_ + (pos_ - winStart_), k);
        dst += k;
        n -= k;
        pos_ += static_cast<int64_t>(k);
    }
    const bool onward = winLen_ != 0 && pos_ == winStart_ + static_cast<int64_t>(winLen_);
    fill_ = onward && fill_ != 0 ? std::min(fill_ * 2, kMaxFill) : kFirstFill;
    s.SetPosition(pos_);
    const size_t want = fill_;
    if (n >= want) {
        // A long value goes straight to the caller's memory.
        s.ReadBuffer(dst, n);
        pos_ += static_cast<int64_t>(n);
        winLen_ = 0;
        return;
    }
    size_t got = 0;
    while (got < want) {
        const size_t r = s.Read(win_ + got, want - got);
        if (r == 0) break;
        got += r;
    }
    winStart_ = pos_;
    winLen_ = got;
    if (got < n) throw EStreamError(msg::StreamReadError);
    std::memcpy(dst, win_, n);
    pos_ += static_cast<int64_t>(n);
}

uint32_t codec::ReadTagSlow(ReadCtx& ctx, uint8_t codeSyntax) {
    if (codeSyntax == SYNTAX_UNDEF) Raise(msg::SyntaxUndefined);
    if (ctx.Left() < 4) Raise(msg::TagNotRead);
    uint8_t h[4];
    ctx.Read(h, 4);
    const bool big = codeSyntax == SYNTAX_EXPLICIT_BE;
    return uint32_t(Get16(h, big)) << 16 | Get16(h + 2, big);
}

void codec::ReadElementAfterTag(TElement& el, ReadCtx& ctx, uint32_t tag, uint8_t codeSyntax, int32_t LimitLen,
                                uint8_t CharSetDicom) {
    // Every field is set below; the readers of data sets pass new elements
    // and TElement::Read clears the one it is given.
    uint32_t len = 0;
    TVRCode vr = VR_UNDEF;
    bool unAsSequence = false;
    ReadVrAndLen(ctx, codeSyntax, tag, len, vr, unAsSequence);
    el.FTag = tag;
    el.FVR = vr;
    el.FLen = len;
    el.FStream = &ctx.s;
    // A read that unlinks every value leaves the stream's keeper unset: two
    // atomic counts per element for nothing otherwise.
    if (LimitLen >= LOAD_ALL_LINKED) el.FStreamOwner = ctx.owner;
    el.FPosition = ctx.Pos();
    el.FValueOffset = 0;
    // The items of an explicit-VR UN of undefined length are implicit VR
    // little endian; such a sequence is read whole and unlinked, so the
    // element keeps the syntax of its data set afterwards.
    el.FSyntaxCode = unAsSequence ? uint8_t{SYNTAX_IMPLICIT_LE} : codeSyntax;
    el.FCharSetDicom = CharSetDicom;
    if (LimitLen >= 0 && len <= static_cast<uint32_t>(LimitLen) && vr != VR_SQ) {
        // LoadByLimit's last case, the usual one, without the others' tests.
        LoadFromStream(el, ctx, LimitLen);
        el.FStato = STATO_LINKED;
    } else if (LimitLen < LOAD_ALL_LINKED) {
        // LoadByLimit's first case, a whole read's only one.
        LoadFromStream(el, ctx, LimitLen);
        el.FStato = STATO_UNLINKED;
        el.FStream = nullptr;
    } else {
        LoadByLimit(el, ctx, LimitLen);
    }
    el.FSyntaxCode = codeSyntax;
}

// ---- class-level readers ----------------------------------------------------

uint32_t TElement::ReadTagElementFromStream(TStream& stream, uint8_t codeSyntax) {
    ReadCtx ctx(stream, nullptr);
    return codec::ReadTag(ctx, codeSyntax);
}

void TElement::ReadVrAndLenElementFromStream(TStream& stream, uint8_t codeSyntax, uint32_t tag, uint32_t& len,
                                             TVRCode& vr) {
    ReadCtx ctx(stream, nullptr);
    bool unAsSequence = false;
    ReadVrAndLen(ctx, codeSyntax, tag, len, vr, unAsSequence);
}

void TElement::ReadHeadElementFromStream(TStream& stream, uint8_t codeSyntax, uint32_t& tag, TVRCode& vr,
                                         uint32_t& len) {
    ReadCtx ctx(stream, nullptr);
    tag = codec::ReadTag(ctx, codeSyntax);
    bool unAsSequence = false;
    ReadVrAndLen(ctx, codeSyntax, tag, len, vr, unAsSequence);
}

int TElement::LenBytesHeadElement(uint8_t codeSyntax, TVRCode vr) {
    switch (codeSyntax) {
    case SYNTAX_IMPLICIT_LE: return 8;
    case SYNTAX_EXPLICIT_LE:
    case SYNTAX_EXPLICIT_BE: return IsLongHeaderVR(vr) ? 12 : 8;  // "??" is read and written with a 4-byte length
    default: Raise(kMsgUnknownSyntax);
    }
}

// ---- element reading and the loading states ---------------------------------

void TElement::Read(TStream& stream, uint8_t codeSyntax, int32_t LimitLen, uint8_t CharSetDicom) {
    ReadCtx ctx(stream, nullptr);
    const uint32_t tag = codec::ReadTag(ctx, codeSyntax);
    Clear();
    TagChanged();
    codec::ReadElementAfterTag(*this, ctx, tag, codeSyntax, LimitLen, CharSetDicom);
}

void TElement::LoadValueByLimit(int32_t LimitLen) {
    if (!FStream) Raise(msg::ElementNotLinked);
    ReadCtx ctx(*FStream, FStreamOwner);
    LoadByLimit(*this, ctx, LimitLen);
}

void TElement::LoadValueFromStream(int32_t LimitLen) {
    if (!FStream) Raise(msg::ElementNotLinked);
    ReadCtx ctx(*FStream, FStreamOwner);
    LoadFromStream(*this, ctx, LimitLen);
}

namespace {
// Undefined-length SQ: its items carry the states.
template <class F>
bool ForEachItem(TElement& el, F&& f) {
    if (el.FVR != VR_SQ || el.FLen != UNDEFINED_LENGTH) return false;
    if (auto* items = std::get_if<TVR_Dataset>(&el.FValues))
        for (const auto& d : *items)
            if (d) f(*d);
    return true;
}
} // namespace

void TElement::UploadValue(int32_t LimitLen) {
    if (ForEachItem(*this, [&](TDataset& d) { d.UploadValue(LimitLen); })) return;
    if (FStato != STATO_NOT_LOADED) return;
    if (!FStream) Raise(msg::ElementNotLinked);
    FStato = STATO_LINKED;
    ReadCtx ctx(*FStream, FStreamOwner);
    ctx.SetPos(FPosition + FValueOffset);
    try {
        LoadByLimit(*this, ctx, LimitLen);
    } catch (...) {
        // still not in memory: the next use tries again and raises again
        DropValues(*this);
        FStato = STATO_NOT_LOADED;
        throw;
    }
}

void TElement::DownLoadValue() {
    if (ForEachItem(*this, [](TDataset& d) { d.DownLoadValue(); })) return;
    if (FStato != STATO_LINKED || !FStream) return;
    DropValues(*this);
    FStato = STATO_NOT_LOADED;
}

void TElement::LoadScannedFragments() {
    if (!IsScannedOnly(*this)) return;
    ReadCtx ctx(*FStream, FStreamOwner);
    ctx.SetPos(FPosition + FValueOffset);
    LoadFromStream(*this, ctx, LOAD_ALL_LINKED);
}

TTableFrameImage TElement::GetTableFrameImage() {
    if (FVR != VR_OB && FVR != VR_OW) Raise(msg::FrameTableWrongVR);
    if (FStato == STATO_UNLINKED || !FStream) return {};
    ReadCtx ctx(*FStream, FStreamOwner);
    const int64_t value = FPosition + FValueOffset;
    ctx.SetPos(value);
    if (FLen != UNDEFINED_LENGTH) return {{value, FLen}};
    return ScanFragments(*this, ctx);
}

// ---- writing ------------------------------------------------------------------

namespace {

void WriteTagTo(std::string& out, uint32_t tag, bool big) {
    uint8_t h[4];
    Put16(h, static_cast<uint16_t>(tag >> 16), big);
    Put16(h + 2, static_cast<uint16_t>(tag), big);
    out.append(reinterpret_cast<const char*>(h), 4);
}
void Append32(std::string& out, uint32_t v, bool big) {
    uint8_t h[4];
    Put32(h, v, big);
    out.append(reinterpret_cast<const char*>(h), 4);
}
// An item or sequence delimiter: the tag and a zero length.
void WriteDelimiter(TStream& stream, uint32_t tag, bool big) {
    std::string t;
    WriteTagTo(t, tag, big);
    Append32(t, 0, big);
    stream.WriteBuffer(t.data(), t.size());
}

char SeparatorOf(TVRCode vr) {
    switch (vr) {
    case VR_AE: case VR_AS: case VR_CS: case VR_DA: case VR_DS: case VR_DT: case VR_IS: case VR_LO:
    case VR_LT: case VR_SH: case VR_ST: case VR_TM: case VR_UI: case VR_UT:
        return '\\';
    case VR_PN: return '=';
    default: return 0;
    }
}

char PadOf(TVRCode vr) {
    switch (vr) {
    case VR_AE: case VR_AS: case VR_CS: case VR_DA: case VR_DS: case VR_DT: case VR_IS: case VR_LO:
    case VR_LT: case VR_PN: case VR_SH: case VR_ST: case VR_TM: case VR_UT:
        return ' ';
    default: return '\0';
    }
}

template <class Arr>
void AppendNumbers(std::string& out, const Arr& arr, bool big) {
    using T = typename Arr::value_type;
    const size_t at = out.size();
    out.append(reinterpret_cast<const char*>(arr.data()), arr.size() * sizeof(T));
    if (big && sizeof(T) > 1)
        for (size_t i = 0; i < arr.size(); ++i) TElement::SwapEndian(out.data() + at + i * sizeof(T), sizeof(T));
}

// The value array of the expected type; empty when the element holds another
// (an element whose values were never set).
template <class Arr>
const Arr& Vals(const TElement& el) {
    static const Arr empty;
    const auto* a = std::get_if<Arr>(&el.FValues);
    return a ? *a : empty;
}

// The value bytes of an element that is neither a sequence nor fragments.
void AppendValues(std::string& out, TElement& el, bool big, uint8_t cs) {
    const char sep = SeparatorOf(el.FVR);
    auto joinStrings = [&](const std::vector<std::string>& arr, bool encode) {
        for (size_t i = 0; i < arr.size(); ++i) {
            if (i && sep) out += sep;
            if (encode)
                out += EncodeText(arr[i], cs, el.FVR);
            else
                out += arr[i];
        }
    };
    switch (el.FVR) {
    case VR_AT: {
        const auto& arr = Vals<TVR_LongWord>(el);
        for (uint32_t v : arr) WriteTagTo(out, v, big);
        break;
    }
    case VR_UL: AppendNumbers(out, Vals<TVR_LongWord>(el), big); break;
    case VR_SL: AppendNumbers(out, Vals<TVR_LongInt>(el), big); break;
    case VR_FL: AppendNumbers(out, Vals<TVR_Single>(el), big); break;
    case VR_FD: AppendNumbers(out, Vals<TVR_Double>(el), big); break;
    case VR_SS: AppendNumbers(out, Vals<TVR_SmallInt>(el), big); break;
    case VR_US: AppendNumbers(out, Vals<TVR_Word>(el), big); break;
    default: break;
    }
    switch (el.FVR) {
    case VR_SS: case VR_US:
        if (big && !el.FTail.empty()) {
            // Padded to a whole value of the byte order written.
            const char lo = el.FTail[0], hi = el.FTail.size() > 1 ? el.FTail[1] : '\0';
            out += hi;
            out += lo;
            return;
        }
        out += el.FTail;
        return;
    case VR_AT: case VR_UL: case VR_SL: case VR_FL: case VR_FD:
        out += el.FTail;
        return;
    case VR_LO: case VR_LT: case VR_PN: case VR_SH: case VR_ST: case VR_UT:
        if (RawTextHolds(el, cs))
            out += *el.FRawText;
        else
            joinStrings(Vals<TVR_WideString>(el), true);
        break;
    case VR_OW:
    case VR_OF: {
        const auto& arr = Vals<TVR_AnsiString>(el);
        const size_t unit = el.FVR == VR_OW ? 2 : 4;
        for (const auto& b : arr) {
            const size_t at = out.size();
            out += b;
            if (big) SwapWords(out.data() + at, b.size(), unit);
        }
        break;
    }
    default:
        joinStrings(Vals<TVR_AnsiString>(el), false);
        break;
    }
}

bool IsFragments(const TElement& el) {
    if (el.FVR != VR_OB && el.FVR != VR_OW) return false;
    const auto* a = std::get_if<TVR_AnsiString>(&el.FValues);
    return a && a->size() >= 2;
}

} // namespace

bool codec::HasFragments(TElement& el) {
    // Fragments only scanned (a lazy read) are fragments still.
    if ((el.FVR == VR_OB || el.FVR == VR_OW) && el.FStato != STATO_UNLINKED && el.FLen == UNDEFINED_LENGTH)
        return true;
    el.EnsureLoaded();
    if (IsFragments(el)) return true;
    if (const auto* items = std::get_if<TVR_Dataset>(&el.FValues))
        for (const auto& d : *items)
            if (HasFragments(*d)) return true;
    return false;
}

bool codec::HasFragments(TDataset& ds) {
    for (const auto& el : ds.FList)
        if (HasFragments(*el)) return true;
    return false;
}

std::string codec::FragmentsHolder(TDataset& ds) {
    for (const auto& el : ds.FList) {
        if (!HasFragments(*el)) continue;
        const auto* items = std::get_if<TVR_Dataset>(&el->FValues);
        if (!items) return msg::FragmentsElement + TagText(el->FTag);
        for (size_t i = 0; i < items->size(); ++i) {
            TDataset& item = *(*items)[i];
            if (!HasFragments(item)) continue;
            std::string where = msg::FragmentsItem + std::to_string(i + 1) + msg::FragmentsOfSequence + TagText(el->FTag);
            const std::string inner = FragmentsHolder(item);
            return inner.empty() ? where : inner + msg::FragmentsWithin + where.substr(2);
        }
    }
    return {};
}

void TElement::WriteDatasetInSQ(TStream& stream, TDataset& dataset, uint8_t codeSyntax, bool LinkOnStream,
                                bool SQLengthEsplicito, bool InsertLengthGroup, uint32_t lenDati,
                                uint8_t CharSetDicom) {
    const bool big = codeSyntax == SYNTAX_EXPLICIT_BE;
    std::string h;
    WriteTagTo(h, tag::Item, big);
    if (SQLengthEsplicito) {
        const int64_t lenPos = stream.Position() + 4;
        Append32(h, 0, big);
        stream.WriteBuffer(h.data(), h.size());
        dataset.Write(stream, codeSyntax, LinkOnStream, true, InsertLengthGroup, lenDati, CharSetDicom);
        const int64_t n = stream.Position() - lenPos - 4;
        if (n >= UNDEFINED_LENGTH) Raise(msg::ItemTooLong);
        Write32At(stream, lenPos, static_cast<uint32_t>(n), big);
    } else {
        Append32(h, UNDEFINED_LENGTH, big);
        stream.WriteBuffer(h.data(), h.size());
        dataset.Write(stream, codeSyntax, LinkOnStream, false, InsertLengthGroup, lenDati, CharSetDicom);
        WriteDelimiter(stream, tag::ItemDelimitationItem, big);
    }
}

int64_t TElement::WriteHeadElementSQ(TStream& stream, uint8_t codeSyntax, uint16_t group, uint16_t element) {
    if (codeSyntax < SYNTAX_IMPLICIT_LE || codeSyntax > SYNTAX_EXPLICIT_BE) Raise(kMsgUnknownSyntax);
    const bool big = codeSyntax == SYNTAX_EXPLICIT_BE;
    std::string h;
    WriteTagTo(h, uint32_t(group) << 16 | element, big);
    if (codeSyntax != SYNTAX_IMPLICIT_LE) h.append("SQ\0\0", 4);
    const int64_t lenPos = stream.Position() + static_cast<int64_t>(h.size());
    Append32(h, UNDEFINED_LENGTH, big);
    stream.WriteBuffer(h.data(), h.size());
    return lenPos;
}

void TElement::WriteTailElementSQ(TStream& stream, uint8_t codeSyntax, int64_t posLenStream) {
    const bool big = codeSyntax == SYNTAX_EXPLICIT_BE;
    if (posLenStream == -1) {
        WriteDelimiter(stream, tag::SequenceDelimitationItem, big);
        return;
    }
    const int64_t n = stream.Position() - posLenStream - 4;
    Write32At(stream, posLenStream, static_cast<uint32_t>(n), big);
}

void TElement::Write(TStream& stream, uint8_t codeSyntax, bool LinkOnStream, bool SQLengthEsplicito,
                     bool InsertLengthGroup, uint32_t lenDati, uint8_t CharSetDicom) {
    if (codeSyntax < SYNTAX_IMPLICIT_LE || codeSyntax > SYNTAX_EXPLICIT_BE) Raise(kMsgUnknownSyntax);
    EnsureLoaded();
    if (FVR > VR_LAST) RaiseVRNonEsistente();
    const bool big = codeSyntax == SYNTAX_EXPLICIT_BE;
    const bool implicit = codeSyntax == SYNTAX_IMPLICIT_LE;
    const int64_t start = stream.Position();
    // An unknown VR goes out as UN: its letters and 4-byte length can be read back.
    const TVRCode vr = FVR == VR_UNDEF ? TVRCode{VR_UN} : FVR;
    if (LinkOnStream) {
        // FPosition is the header, where a caller finds the element; values
        // reloaded later are read after it, in the syntax written.
        FStream = &stream;
        FStreamOwner.reset();
        FPosition = start;
        FValueOffset = static_cast<uint8_t>(LenBytesHeadElement(codeSyntax, vr));
        FSyntaxCode = codeSyntax;
        FCharSetDicom = CharSetDicom;
        FStato = STATO_LINKED;
    }
    std::string h;
    h.reserve(16);
    WriteTagTo(h, FTag, big);
    if (!implicit) {
        h.append(VRNames[vr].data(), 2);
        if (IsLongHeaderVR(vr)) h.append(2, '\0');
    }

    if (vr == VR_SQ) {
        auto* items = std::get_if<TVR_Dataset>(&FValues);
        if (SQLengthEsplicito) {
            const int64_t lenPos = start + static_cast<int64_t>(h.size());
            Append32(h, 0, big);
            stream.WriteBuffer(h.data(), h.size());
            if (items)
                for (const auto& d : *items)
                    WriteDatasetInSQ(stream, *d, codeSyntax, LinkOnStream, true, InsertLengthGroup, 0, CharSetDicom);
            const int64_t n = stream.Position() - lenPos - 4;
            if (n >= UNDEFINED_LENGTH) Raise(msg::SequenceTooLong);
            Write32At(stream, lenPos, static_cast<uint32_t>(n), big);
            if (LinkOnStream) FLen = static_cast<uint32_t>(n);
        } else {
            Append32(h, UNDEFINED_LENGTH, big);
            stream.WriteBuffer(h.data(), h.size());
            if (LinkOnStream) FLen = UNDEFINED_LENGTH;
            // Nested pixel data (icons) keep their values: lenDati is for the top level.
            if (items)
                for (const auto& d : *items)
                    WriteDatasetInSQ(stream, *d, codeSyntax, LinkOnStream, false, InsertLengthGroup, 0, CharSetDicom);
            WriteTailElementSQ(stream, codeSyntax, -1);
            // As after reading: the items' elements carry the links, the
            // sequence itself is in memory (unlinking it would drop their
            // values that were moved out of memory).
            if (LinkOnStream) UnlinkFields(*this);
        }
        return;
    }

    if (IsFragments(*this)) {
        if (codeSyntax != SYNTAX_EXPLICIT_LE)
            Raise(msg::MultifragmentWrite);
        Append32(h, UNDEFINED_LENGTH, false);
        stream.WriteBuffer(h.data(), h.size());
        if (LinkOnStream) FLen = UNDEFINED_LENGTH;
        for (const std::string& b : Vals<TVR_AnsiString>(*this)) {
            const uint64_t even = (uint64_t(b.size()) + 1) & ~uint64_t(1);
            if (even >= UNDEFINED_LENGTH) Raise(msg::FragmentTooLong);
            std::string fh;
            WriteTagTo(fh, tag::Item, false);
            Append32(fh, static_cast<uint32_t>(even), false);
            stream.WriteBuffer(fh.data(), fh.size());
            stream.WriteBuffer(b.data(), b.size());
            if (b.size() & 1) stream.WriteBuffer("", 1);
        }
        WriteDelimiter(stream, tag::SequenceDelimitationItem, false);
        return;
    }

    const bool longLen = implicit || IsLongHeaderVR(vr);
    const size_t lenAt = h.size();
    h.append(longLen ? 4 : 2, '\0');
    uint64_t count = 0;
    if (lenDati > 0 && FTag == tag::PixelData && (vr == VR_OB || vr == VR_OF || vr == VR_OW)) {
        // Room for the caller's pixel bytes, even so that the length written is
        // the length reserved; the last byte is the pad until the caller fills it.
        count = (uint64_t(lenDati) + 1) & ~uint64_t(1);
        if (count >= UNDEFINED_LENGTH) Raise(msg::PixelDataLength);
        if (longLen)
            Put32(reinterpret_cast<uint8_t*>(h.data() + lenAt), static_cast<uint32_t>(count), big);
        stream.WriteBuffer(h.data(), h.size());
        stream.Seek(static_cast<int64_t>(count) - 1, SeekOrigin::Current);
        stream.WriteBuffer("", 1);
    } else {
        AppendValues(h, *this, big, CharSetDicom);
        count = h.size() - lenAt - (longLen ? 4 : 2);
        if (count & 1) {
            h += PadOf(vr);
            ++count;
        }
        if (longLen) {
            if (count >= UNDEFINED_LENGTH) Raise(msg::ValueTooLong);
            Put32(reinterpret_cast<uint8_t*>(h.data() + lenAt), static_cast<uint32_t>(count), big);
        } else {
            // A 2-byte length cannot hold more; writing its low bits would corrupt the file.
            if (count > 0xFFFF) Raise(msg::ValueTooLongShortVR);
            Put16(reinterpret_cast<uint8_t*>(h.data() + lenAt), static_cast<uint16_t>(count), big);
        }
        stream.WriteBuffer(h.data(), h.size());
    }
    if (LinkOnStream) FLen = static_cast<uint32_t>(count);
}

} // namespace korva
