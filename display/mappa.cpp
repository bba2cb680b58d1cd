/*
 * TMappa holds an image of one 32-bit word per pixel, with blue in the low byte, then green, red
 * and alpha. The words live in an aligned malloc'd buffer that SetDims sizes, and the other
 * methods assume it holds Width*Height words. The window/level conversions turn scalar matrices
 * into grey words through one word function. Elements of 8 and 16 bits pass through the object's
 * cached table FLut, so a repeated window reuses its entries. The remaining groups edit channels
 * in place, import interleaved samples, resample with bilinear weights, stamp overlays, and write
 * pixels to memory, a BMP stream or a canvas.
 */
#include "display/mappa.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "display/DisplayMessages.h"
#include "display/windowrun_detail.h"
#include "display/windowtest.h"
#include "imaging/core/ImagingCoreMessages.h"
#include "platform/error.h"
#include "platform/largeblock.h"
#include "platform/stream.h"

namespace korva {

namespace {

// Copies one byte into the three colour bytes and leaves alpha at 0, so Grey(0x80) is 0x808080.
constexpr uint32_t Grey(uint32_t g) { return g * 0x010101u; }

using detail::TWindowTest;

// Element value as the window arithmetic reads it (UINT64 unsigned).
template <ScalarElem T>
inline long double AsLong(T v) {
    // Every element type goes through the window arithmetic as long double, so all types share one
    // formula.
    return static_cast<long double>(v);
}

// Integer element types of 8 and 16 bits, each of whose values can index the 65536-entry table.
template <class T>
concept SmallIntElem = IntegerElem<T> && (sizeof(T) <= 2);
template <class T>
constexpr bool SmallInt = SmallIntElem<T>;
// The integer types that the LUT and sample importers accept. For any other type their dispatch
// body is empty and the pixels are not written.
template <class T>
concept Int32OrLess = IntegerElem<T> && (sizeof(T) <= 4);

// dst[i] = lut[src[i]] for n elements, eight at a time: the loads of the
// indices and of the table entries issue side by side.
template <class U>
void LookUpRun(const U* src, uint32_t* dst, int64_t n, const uint32_t* lut) {
    int64_t i = 0;
    // The main loop covers n rounded down to a multiple of 8. For n = 21 it runs for i = 0 and 8,
    // and the tail loop then handles 16 to 20.
    for (; i + 8 <= n; i += 8) {
        const uint32_t a0 = lut[src[i]], a1 = lut[src[i + 1]], a2 = lut[src[i + 2]], a3 = lut[src[i + 3]];
        const uint32_t a4 = lut[src[i + 4]], a5 = lut[src[i + 5]], a6 = lut[src[i + 6]], a7 = lut[src[i + 7]];
        dst[i] = a0;
        dst[i + 1] = a1;
        dst[i + 2] = a2;
        dst[i + 3] = a3;
        dst[i + 4] = a4;
        dst[i + 5] = a5;
        dst[i + 6] = a6;
        dst[i + 7] = a7;
    }
    for (; i < n; ++i) dst[i] = lut[src[i]];
}

// Entries lut[v - off] for v in (a, b), a < b, from word(v). When the words
// are monotone in v (the window's ramp with Bottom 0) equal ends mean an
// equal run, so only the steps are looked for: about 256 * log2(range)
// evaluations in place of one per value.
template <class WordFn>
void FillRamp(uint32_t* lut, int32_t a, int32_t b, uint32_t wa, uint32_t wb, bool monotone, WordFn& word,
              auto&& at) {
    // When a and b are fewer than two apart, no value lies strictly between them.
    if (b - a < 2) return;
    // Without monotone words, or for fewer than 8 values, each value is evaluated, because the
    // bisection only pays off on longer runs.
    if (!monotone || b - a < 8) {
        for (int32_t v = a + 1; v < b; ++v) at(v) = word(static_cast<long double>(v));
        return;
    }
    // With monotone words and equal ends, every word in between equals them, so the entries are
    // copied without calling word.
    if (wa == wb) {
        for (int32_t v = a + 1; v < b; ++v) at(v) = wa;
        return;
    }
    // Splits at the midpoint: (0, 100) evaluates 50, then recurses into (0, 50) and (50, 100). The
    // caller writes the two outer ends.
    const int32_t m = a + (b - a) / 2;
    const uint32_t wm = word(static_cast<long double>(m));
    at(m) = wm;
    FillRamp(lut, a, m, wa, wm, monotone, word, at);
    FillRamp(lut, m, b, wm, wb, monotone, word, at);
}

// Writes grey words of every element of M into dst at c0 + x*dx + y*dy.
// Elements of 16 bits or less go through a table filled by the same
// function, so every path gives the same bits: for maps of at least as many
// pixels as the type has values, a table over every bit pattern (refilled
// only where the window moved); for smaller ones, a table of the values
// between the window's ends, with the elements clamped to them.
template <class T, class WordFn>
void MapElements(const TMatrice2D& M, uint32_t* dst, int64_t c0, int64_t dx, int64_t dy, const TWindowTest& test,
                 WordFn word, bool monotone, TGreyTable& table, const detail::TWideRamp* wide) {
    const int64_t W = M.SizeX(), H = M.SizeY();
    const T* src = M.Data<T>();
    int32_t base = 0, top = 0;
    if constexpr (SmallInt<T>) {
        using U = std::make_unsigned_t<T>;
        // N is the number of bit patterns of T: 256 for 8-bit types and 65536 for 16-bit types.
        constexpr int64_t N = int64_t{1} << (8 * sizeof(T));
        // The table is allocated once at 65536 entries, so one buffer serves both widths and
        // persists in the TGreyTable between calls.
        if (!table.words) table.words = std::make_unique<uint32_t[]>(65536);
        uint32_t* lut = table.words.get();
        // The full-table path runs when SaturatedRange supplies the window ends and the map has at
        // least N pixels. A 256 x 256 image of 16-bit values just qualifies.
        if (test.SaturatedRange<T>(base, top) && N <= W * H) {
            // Indexes by the unsigned bit pattern, so an int16 value of -1 lands at entry 65535.
            const auto at = [lut](int32_t v) -> uint32_t& { return lut[static_cast<U>(v)]; };
            // Value range [a, b] = w, by bit pattern (negative values sit in the upper half).
            const auto fill = [lut](int32_t a, int32_t b, uint32_t w) {
                if (a > b) return;
                // A range that spans zero wraps in bit-pattern order. For int8, [-3, 2] fills
                // entries 253 to 255 and then 0 to 2.
                if (a < 0 && b >= 0) {
                    std::fill(lut + static_cast<U>(a), lut + N, w);
                    std::fill(lut, lut + b + 1, w);
                } else {
                    std::fill(lut + static_cast<U>(a), lut + static_cast<U>(b) + 1, w);
                }
            };
            constexpr int32_t tmin = std::numeric_limits<T>::min(), tmax = std::numeric_limits<T>::max();
            const uint32_t wBase = word(static_cast<long double>(base)), wTop = word(static_cast<long double>(top));
            // When the type and both end words match the stored table, entries outside the old
            // ramp already hold wBase or wTop. Only the stretch between the old and new ends is
            // then rewritten: old base 100 and new base 120 rewrite entries 100 to 120.
            if (table.code == CodeOf<T> && table.wBase == wBase && table.wTop == wTop) {
                // Outside both the old and the new ramp the entries stand.
                fill(std::min(table.base, base), base, wBase);
                fill(top, std::max(table.top, top), wTop);
            } else {
                // Otherwise every entry from the type's minimum up to base, and from top up to its
                // maximum, is rewritten.
                fill(tmin, base, wBase);
                fill(top, tmax, wTop);
            }
            table.code = 0;  // a failure below leaves no stale description
            // FillRamp writes only values strictly between base and top. Those two entries already
            // hold wBase and wTop from fill.
            FillRamp(lut, base, top, wBase, wTop, monotone, word, at);
            table.code = CodeOf<T>;
            table.base = base;
            table.top = top;
            table.wBase = wBase;
            table.wTop = wTop;
            // Orientation 0 without a flip writes the destination in source order, so the whole
            // image is one contiguous run.
            if (c0 == 0 && dx == 1 && dy == W) {
                // The wide path checks the whole ramp first: worth it only
                // when the ramp is short beside the image.
                if (wide && sizeof(T) == 2 && (int64_t{top} - base + 1) * 8 <= W * H) {
                    // A copy of the shared coefficients, completed with this table's ends and end
                    // words.
                    detail::TWideRamp r = *wide;
                    r.base = base, r.top = top, r.wBase = wBase, r.wTop = wTop;
                    // A false result sends control to the plain table lookup below.
                    if (detail::WideWindowRun(reinterpret_cast<const uint16_t*>(src), std::is_signed_v<T>, dst, W * H,
                                              r, lut))
                        return;
                }
                LookUpRun(reinterpret_cast<const U*>(src), dst, W * H, lut);
                return;
            }
            // A rotated or flipped orientation reads rows in order and writes through the strides
            // dx and dy.
            for (int64_t y = 0; y < H; ++y) {
                const U* s = reinterpret_cast<const U*>(src + y * W);
                uint32_t* d = dst + c0 + y * dy;
                for (int64_t x = 0; x < W; ++x) d[x * dx] = lut[s[x]];
            }
            return;
        }
        // The short-table path holds only base to top. An int16 window of 0 to 999 needs 1000
        // entries and is used when the map has at least 1000 pixels.
        if (test.SaturatedRange<T>(base, top) && static_cast<int64_t>(top) - base + 1 <= W * H) {
            // The table no longer follows the bit-pattern layout, so the next call must not reuse
            // it.
            table.code = 0;
            const auto at = [lut, base](int32_t v) -> uint32_t& { return lut[v - base]; };
            const uint32_t wBase = word(static_cast<long double>(base)), wTop = word(static_cast<long double>(top));
            // Both ends are written here, because FillRamp fills only strictly inside them.
            lut[0] = wBase;
            lut[top - base] = wTop;
            FillRamp(lut, base, top, wBase, wTop, monotone, word, at);
            for (int64_t y = 0; y < H; ++y) {
                const T* s = src + y * W;
                uint32_t* d = dst + c0 + y * dy;
                for (int64_t x = 0; x < W; ++x) {
                    int32_t v = s[x];
                    // Each element is clamped to [base, top] so that every index falls within the
                    // entries just filled.
                    v = v < base ? base : v;
                    v = v > top ? top : v;
                    d[x * dx] = lut[v - base];
                }
            }
            return;
        }
    }
    // The path for wider and floating types, and for windows without a saturated range: word is
    // evaluated once per element.
    for (int64_t y = 0; y < H; ++y) {
        const T* s = src + y * W;
        uint32_t* d = dst + c0 + y * dy;
        for (int64_t x = 0; x < W; ++x) d[x * dx] = word(AsLong(s[x]));
    }
}

[[noreturn]] void ThrowSize() { throw EKorva(msg::WidthHeightWrong); }

// Byte of one colour sample.
template <class T>
inline uint8_t SampleByte(T s) {
    // Signed samples are offset by half their range before the top byte is taken. int8 -128 gives
    // 0, int16 0 gives 128, and uint16 0xABCD gives 0xAB.
    if constexpr (std::is_same_v<T, int8_t>) return static_cast<uint8_t>(s + 128);
    else if constexpr (std::is_same_v<T, uint8_t>) return s;
    else if constexpr (std::is_same_v<T, int16_t>) return static_cast<uint8_t>((s + 32768) >> 8);
    else if constexpr (std::is_same_v<T, uint16_t>) return static_cast<uint8_t>(s >> 8);
    else if constexpr (std::is_same_v<T, int32_t>) return static_cast<uint8_t>((s >> 24) + 128);
    else return static_cast<uint8_t>(s >> 24);
}

// Overlap of [0, n) with [-off, m - off): map index range whose partner
// index (index + off) lies in [0, m).
inline void Overlap(int64_t n, int64_t m, int64_t off, int64_t& a, int64_t& b) {
    // Example: with n = 100, m = 50 and off = -20, a is 20 and b is 70, so indices 20 to 69 pair
    // with 0 to 49.
    a = std::max<int64_t>(0, -off);
    b = std::min<int64_t>(n, m - off);
}

inline uint8_t Luminance(uint32_t w) {
    // Uses the Rec. 601 luma weights. Pure red, 0x00FF0000, gives 0.299 * 255 = 76.245, which
    // rounds to 76.
    const long double r = (w >> 16) & 0xFF, g = (w >> 8) & 0xFF, b = w & 0xFF;
    return static_cast<uint8_t>(RoundSingle(ToSingle(0.299L * r + 0.587L * g + 0.114L * b)));
}

} // namespace

// ---- Lifetime and geometry

TMappa::TMappa(TMappaBuild build) : FBuild(build) {}

TMappa::~TMappa() { FreeBuffer(); }

// Resetting the pointer lets a later SetDims or the destructor free it again without harm.
void TMappa::FreeBuffer() noexcept {
    std::free(FPtrDati);
    FPtrDati = nullptr;
}

QImage TMappa::AsQImage() const {
    // The QImage uses the map's buffer without copying, so it must not outlive the map or a later
    // SetDims that reallocates.
    if (!FPtrDati) return QImage();
    return QImage(reinterpret_cast<const uchar*>(FPtrDati), Width(), Height(), Width() * 4, QImage::Format_RGB32);
}

void TMappa::SetDims(int32_t AWidth, int32_t AHeight) {
    // The product is computed in 64 bits, so 65536 x 65536 cannot wrap before the MaxPixels test.
    if (AWidth < 0 || AHeight < 0) ThrowSize();
    const int64_t n = static_cast<int64_t>(AWidth) * AHeight;
    if (n > MaxPixels) ThrowSize();
    // The buffer is reallocated only when the pixel count changes. Going from 100 x 200 to 200 x
    // 100 keeps the buffer and its words.
    if (n != PixelCount()) {
        FreeBuffer();
        // The dimensions are zeroed before allocating, so if the allocation throws the map is left
        // empty with no buffer.
        FImgInfo.biWidth = 0;
        FImgInfo.biHeight = 0;
        if (n > 0) {
            // 64-byte aligned for the vector loops; malloc'd memory is not initialised.
            const size_t bytes = (static_cast<size_t>(n) * 4 + 63) & ~size_t{63};
            FPtrDati = static_cast<uint32_t*>(std::aligned_alloc(64, bytes));
            if (!FPtrDati) throw EKorva(msg::GlobalMemoryExhausted);
            // A page-sized map is fresh memory: one fault per huge page, not per 4 KiB.
            if (bytes >= kLargeBlock) AdviseHugePages(FPtrDati, bytes);
        }
    }
    FImgInfo.biWidth = AWidth;
    // The height is stored negated, which is the top-down form of the bitmap header that ToBitmap
    // writes out unchanged.
    FImgInfo.biHeight = -AHeight;
}

void TMappa::CopyTo(TMappa& M) const {
    // Copying onto itself is skipped.
    if (&M == this) return;
    M.SetDims(Width(), Height());
    if (PixelCount() > 0) std::memcpy(M.FPtrDati, FPtrDati, static_cast<size_t>(PixelCount()) * 4);
}

// ---- Pixel-wise edits

namespace {
template <class F>
inline void ForEachPixel(uint32_t* p, int64_t n, F f) {
    for (int64_t i = 0; i < n; ++i) p[i] = f(p[i]);
}
} // namespace

// Fill overwrites alpha along with the colour, while FillColor and the single-channel fills keep
// each pixel's other bytes.
void TMappa::Fill(uint32_t color) { std::fill_n(FPtrDati, PixelCount(), color); }
void TMappa::FillColor(uint32_t color) {
    const uint32_t c = color & 0x00FFFFFF;
    ForEachPixel(FPtrDati, PixelCount(), [c](uint32_t w) { return (w & 0xFF000000u) | c; });
}
void TMappa::FillRed(uint8_t red) {
    ForEachPixel(FPtrDati, PixelCount(), [red](uint32_t w) { return (w & 0xFF00FFFFu) | uint32_t{red} << 16; });
}
void TMappa::FillGreen(uint8_t green) {
    ForEachPixel(FPtrDati, PixelCount(), [green](uint32_t w) { return (w & 0xFFFF00FFu) | uint32_t{green} << 8; });
}
void TMappa::FillBlu(uint8_t blu) {
    ForEachPixel(FPtrDati, PixelCount(), [blu](uint32_t w) { return (w & 0xFFFFFF00u) | blu; });
}
void TMappa::FillAlpha(uint8_t alpha) {
    ForEachPixel(FPtrDati, PixelCount(), [alpha](uint32_t w) { return (w & 0x00FFFFFFu) | uint32_t{alpha} << 24; });
}

// The mask must match the map's size and pixel order: pixel i takes color where mask byte i equals
// idxMask.
void TMappa::FillMask(const TMatrice2D& Mask, uint8_t idxMask, uint32_t color) {
    if (Mask.CodeType() != ct::UINT8) throw EKorva(msg::MaskNotUInt8);
    if (Mask.SizeX() != Width() || Mask.SizeY() != Height())
        throw EKorva(msg::MaskSizeDiffers);
    const uint8_t* m = Mask.Data<uint8_t>();
    const int64_t n = PixelCount();
    for (int64_t i = 0; i < n; ++i)
        if (m[i] == idxMask) FPtrDati[i] = color;
}

void TMappa::ApplyLUT(const TLut& rLut, const TLut& gLut, const TLut& bLut) {
    ForEachPixel(FPtrDati, PixelCount(), [&](uint32_t w) {
        // Each colour byte is looked up in its own table, and the alpha byte passes through
        // unchanged.
        return (w & 0xFF000000u) | uint32_t{rLut[(w >> 16) & 0xFF]} << 16 | uint32_t{gLut[(w >> 8) & 0xFF]} << 8 |
               bLut[w & 0xFF];
    });
}
void TMappa::ApplyMonoLUT(const TLut& Lut) { ApplyLUT(Lut, Lut, Lut); }
void TMappa::InvertARGB() {
    // Complements the alpha byte as well as the colour bytes.
    ForEachPixel(FPtrDati, PixelCount(), [](uint32_t w) { return ~w; });
}
// Swaps bytes 0 and 2, so 0x11223344 becomes 0x11443322.
void TMappa::Swap_BR() {
    ForEachPixel(FPtrDati, PixelCount(),
                 [](uint32_t w) { return (w & 0xFF00FF00u) | (w >> 16 & 0xFF) | (w & 0xFF) << 16; });
}

void TMappa::FlipY() {
    const int64_t W = Width(), H = Height();
    // With no width, or fewer than two rows, there is nothing to swap.
    if (W == 0 || H < 2) return;
    std::vector<uint32_t> row;
    try {
        row.resize(static_cast<size_t>(W));
    } catch (const std::bad_alloc&) {
        throw EKorva(msg::MemoryUnavailable);
    }
    // Swaps rows inward from both ends. The middle row of an odd height stays in place.
    for (int64_t a = 0, b = H - 1; a < b; ++a, --b) {
        uint32_t* ra = FPtrDati + a * W;
        uint32_t* rb = FPtrDati + b * W;
        std::memcpy(row.data(), ra, static_cast<size_t>(W) * 4);
        std::memcpy(ra, rb, static_cast<size_t>(W) * 4);
        std::memcpy(rb, row.data(), static_cast<size_t>(W) * 4);
    }
}

void TMappa::SetMonochrome() {
    // Grey leaves alpha at 0, so every pixel's alpha becomes 0.
    ForEachPixel(FPtrDati, PixelCount(), [](uint32_t w) { return Grey(Luminance(w)); });
}

// ---- Window and level

void TMappa::SetFromWindowLevel(const TMatrice2D& M, double gain, double offset, double minVal, double MaxVal,
                                uint8_t Bottom, uint8_t Top, uint8_t alpha) {
    SetFromWindowLevel(M, false, 0, gain, offset, minVal, MaxVal, Bottom, Top, alpha);
}

void TMappa::SetFromWindowLevel(const TMatrice2D& M, double minVal, double MaxVal, uint8_t Bottom, uint8_t Top,
                                uint8_t alpha) {
    // Gain 1 and offset 0 give exactly the arithmetic without rescale.
    SetFromWindowLevel(M, false, 0, 1.0, 0.0, minVal, MaxVal, Bottom, Top, alpha);
}

void TMappa::SetFromWindowLevel(const TMatrice2D& M, bool flipOr, int32_t idxRotate, double minVal, double MaxVal,
                                uint8_t Bottom, uint8_t Top, uint8_t alpha) {
    SetFromWindowLevel(M, flipOr, idxRotate, 1.0, 0.0, minVal, MaxVal, Bottom, Top, alpha);
}

void TMappa::SetFromWindowLevel(const TMatrice2D& M, bool flipOr, int32_t idxRotate, double gain, double offset,
                                double minVal, double MaxVal, uint8_t Bottom, uint8_t Top, uint8_t alpha) {
    // Normalises any rotation count, including negative ones, to 0 through 3: -1 gives 3 and 6
    // gives 2.
    const int32_t r = ((idxRotate % 4) + 4) % 4;
    const int64_t W = M.SizeX(), H = M.SizeY();
    // Odd quarter turns swap the width and height.
    if (r & 1)
        SetDims(M.SizeY(), M.SizeX());
    else
        SetDims(M.SizeX(), M.SizeY());
    // SetDims has already left an empty map here.
    if (W * H == 0) return;
    // Destination index c0 + x*dx + y*dy of source element (x, y).
    int64_t c0 = 0, dx = 1, dy = W;
    // The case number is 2 * rotation + flip. Case 2 with W = 3 and H = 2 produces a map 2 wide:
    // source (0, 0) goes to index 1, each x step moves down one row (dx = H), and each y step
    // moves one column left (dy = -1).
    switch (r * 2 + (flipOr ? 1 : 0)) {
    case 0: c0 = 0, dx = 1, dy = W; break;
    case 1: c0 = W - 1, dx = -1, dy = W; break;
    case 2: c0 = H - 1, dx = H, dy = -1; break;
    case 3: c0 = 0, dx = H, dy = 1; break;
    case 4: c0 = W * H - 1, dx = -1, dy = -W; break;
    case 5: c0 = (H - 1) * W, dx = 1, dy = -W; break;
    case 6: c0 = (W - 1) * H, dx = -H, dy = 1; break;
    default: c0 = W * H - 1, dx = -H, dy = -1; break;
    }
    const TWindowTest test(gain, offset, minVal, MaxVal);
    const uint32_t a = uint32_t{alpha} << 24;
    // The words for values below and above the window, with alpha already in the top byte.
    const uint32_t low = a | Grey(Bottom), high = a | Grey(Top);
    const long double lb = Bottom, lt = Top, lg = gain, lOff = offset, lm = minVal, ls = test.span;
    const auto word = [&](long double v) -> uint32_t {
        switch (test.Classify(v)) {
        case TWindowTest::Low: return low;
        case TWindowTest::High: return high;
        default: {
            // The grey is Bottom + Top * (offset + gain * v - minVal) / span. Bottom 0, Top 255,
            // gain 1, offset 0, minVal 0 and span 1000 with v = 500 give 127.5 before RoundSingle.
            const int32_t g = RoundSingle(ToSingle(lb + lt * (lOff + lg * v - lm) / ls));
            return a | Grey(static_cast<uint8_t>(g));
        }
        }
    };
    // The ramp as one product and sum, for the wide path (which checks it
    // against the table before use).
    detail::TWideRamp wide;
    // Only a rising or falling window has a linear middle, so other kinds pass no coefficients to
    // MapElements.
    const bool ramp = test.kind == TWindowTest::Rising || test.kind == TWindowTest::Falling;
    if (ramp) {
        wide.alpha = a;
        // The same formula rearranged as a * v + b, with a = Top * gain / span and b = Bottom +
        // Top * (offset - minVal) / span.
        wide.a = static_cast<double>(lt * lg / ls);
        wide.b = static_cast<double>(lb + lt * (lOff - lm) / ls);
    }
    DispatchCodeType(M.CodeType(), [&](auto tag) {
        using T = typename decltype(tag)::type;
        // Bottom == 0 is what MapElements takes as monotone words. For a non-scalar element type
        // the body is empty and the pixels are left unwritten.
        if constexpr (ScalarElem<T>)
            MapElements<T>(M, FPtrDati, c0, dx, dy, test, word, Bottom == 0, FLut, ramp ? &wide : nullptr);
    });
}

namespace {
void CheckPlanes(const TMatrice2D& M, int32_t Planes) {
    // Only three planes are accepted, and SizeX must be three times the pixel width.
    if (Planes != 3) throw EKorva(msg::PlanesPrefix + std::to_string(Planes) + msg::PlanesNotSupported);
    if (M.SizeX() % Planes != 0) throw EKorva(msg::SizeNotMultipleOfPlanes);
}
} // namespace

void TMappa::SetFromWindowLevelPlanes(const TMatrice2D& M, int32_t Planes, double gain, double offset,
                                      double minVal, double MaxVal, uint8_t alpha) {
    CheckPlanes(M, Planes);
    SetDims(M.SizeX() / 3, M.SizeY());
    // Width() serves as the stride because this map's rows are contiguous.
    WindowLevelPlanesInto(M, Planes, gain, offset, minVal, MaxVal, alpha, FPtrDati, Width());
}

void TMappa::WindowLevelPlanesInto(const TMatrice2D& M, int32_t Planes, double gain, double offset, double minVal,
                                   double MaxVal, uint8_t alpha, uint32_t* dst, int64_t stride) {
    CheckPlanes(M, Planes);
    const int64_t W = M.SizeX() / 3, H = M.SizeY();
    const TWindowTest test(gain, offset, minVal, MaxVal);
    const long double lo = test.lo;
    // The scale maps [lo, hi] onto 0 to 255: lo 0 and hi 1020 give 0.25.
    const double scale = static_cast<double>(255.0L / ((long double)test.hi - test.lo));
    const auto channel = [&](long double v) -> uint32_t {
        switch (test.Classify(v)) {
        case TWindowTest::Low: return 0;
        case TWindowTest::High: return 255;
        default: return static_cast<uint8_t>(RoundSingle(ToSingle((v - lo) * scale)));
        }
    };
    const int64_t n = W * H;
    const uint32_t a = uint32_t{alpha} << 24;
    DispatchCodeType(M.CodeType(), [&](auto tag) {
        using T = typename decltype(tag)::type;
        if constexpr (ScalarElem<T>) {
            const T* s = M.Data<T>();
            int32_t base = 0, top = 0;
            if constexpr (SmallInt<T>) {
                // A per-channel table from base to top, used when that range holds no more entries
                // than there are samples, three per pixel.
                if (test.SaturatedRange<T>(base, top) && static_cast<int64_t>(top) - base + 1 <= 3 * n) {
                    if (!FLut.words) FLut.words = std::make_unique<uint32_t[]>(65536);
                    // These entries are channel bytes and not grey words, so the table's
                    // description is cleared.
                    FLut.code = 0;
                    uint32_t* lut = FLut.words.get();
                    for (int32_t v = base; v <= top; ++v) lut[v - base] = channel(v);
                    const auto at = [&](T v) {
                        int32_t i = v;
                        i = i < base ? base : i;
                        i = i > top ? top : i;
                        return lut[i - base];
                    };
                    for (int64_t y = 0; y < H; ++y) {
                        const T* r = s + 3 * W * y;
                        uint32_t* d = dst + stride * y;
                        // Samples 0, 1 and 2 go to bits 16, 8 and 0, the red, green and blue
                        // bytes.
                        for (int64_t x = 0; x < W; ++x)
                            d[x] = a | at(r[3 * x]) << 16 | at(r[3 * x + 1]) << 8 | at(r[3 * x + 2]);
                    }
                    return;
                }
            }
            for (int64_t y = 0; y < H; ++y) {
                const T* r = s + 3 * W * y;
                uint32_t* d = dst + stride * y;
                for (int64_t x = 0; x < W; ++x)
                    d[x] = a | channel(AsLong(r[3 * x])) << 16 | channel(AsLong(r[3 * x + 1])) << 8 |
                           channel(AsLong(r[3 * x + 2]));
            }
        }
    });
}

void TMappa::SetFromLUT(const TMatrice2D& M, int32_t minVal, std::span<const uint8_t> LUT, bool Invert) {
    SetDims(M.SizeX(), M.SizeY());
    const int64_t n = static_cast<int64_t>(LUT.size());
    // The last value with an entry: minVal 100 with 256 entries covers 100 to 355.
    const int64_t last = static_cast<int64_t>(minVal) + n - 1;
    const uint8_t inv = Invert ? 0xFF : 0;
    uint32_t below, above;
    // Values out of range take the grey of the nearest end entry. With an empty LUT, last is
    // minVal - 1, so every value at or above minVal counts as above.
    if (n >= 1) {
        below = Grey(LUT[0]);
        above = Grey(LUT[static_cast<size_t>(n - 1)]);
    } else {
        below = 0;
        above = FBuild == TMappaBuild::Print ? 0 : 0xFFFFFF;
    }
    // Inversion flips only the colour bytes. Alpha stays 0 in every word this method writes.
    if (Invert) {
        below ^= 0xFFFFFF;
        above ^= 0xFFFFFF;
    }
    const int64_t count = PixelCount();
    DispatchCodeType(M.CodeType(), [&](auto tag) {
        using T = typename decltype(tag)::type;
        if constexpr (Int32OrLess<T>) {
            const T* s = M.Data<T>();
            for (int64_t i = 0; i < count; ++i) {
                // Held in 64 bits, so last and v - minVal cannot overflow for 32-bit element
                // types.
                const int64_t v = s[i];
                if (v < minVal)
                    FPtrDati[i] = below;
                else if (v > last)
                    FPtrDati[i] = above;
                else
                    FPtrDati[i] = Grey(static_cast<uint8_t>(LUT[static_cast<size_t>(v - minVal)] ^ inv));
            }
        }
    });
}

void TMappa::SetFromLuminance(const TMatrice2D& M, uint8_t alpha) {
    // INT8 bytes are read as unsigned, so -1 becomes grey 255.
    if (M.CodeType() != ct::UINT8 && M.CodeType() != ct::INT8)
        throw EKorva(msg::MatrixNotInt8);
    SetDims(M.SizeX(), M.SizeY());
    const uint8_t* s = static_cast<const uint8_t*>(M.PtrDati());
    const uint32_t a = uint32_t{alpha} << 24;
    const int64_t n = PixelCount();
    for (int64_t i = 0; i < n; ++i) FPtrDati[i] = a | Grey(s[i]);
}

namespace {
// Interleaved colour samples into words; Order gives the byte shift of
// samples 0..3 (-1: the fixed alpha).
template <int S0, int S1, int S2, int S3>
void ImportSamples(TMappa& map, const TMatrice2D& M, uint8_t alpha) {
    // A negative S3 means three samples per pixel, with alpha taken from the argument.
    constexpr int n = S3 >= 0 ? 4 : 3;
    if (M.SizeX() % n != 0)
        throw EKorva(n == 3 ? msg::SizeXNot3Nx : msg::SizeXNot4Nx);
    const uint8_t code = M.CodeType();
    // Codes outside INT8 to UINT32 are rejected before the map is resized.
    if (code < ct::INT8 || code > ct::UINT32)
        throw EKorva(msg::MatrixNotIntegerType);
    map.SetDims(M.SizeX() / n, M.SizeY());
    uint32_t* d = map.PtrDati();
    const int64_t count = map.PixelCount();
    DispatchCodeType(code, [&](auto tag) {
        using T = typename decltype(tag)::type;
        if constexpr (Int32OrLess<T>) {
            const T* s = M.Data<T>();
            for (int64_t i = 0; i < count; ++i, s += n) {
                uint32_t w = uint32_t{SampleByte(s[0])} << S0 | uint32_t{SampleByte(s[1])} << S1 |
                             uint32_t{SampleByte(s[2])} << S2;
                if constexpr (S3 >= 0)
                    w |= uint32_t{SampleByte(s[3])} << S3;
                else
                    w |= uint32_t{alpha} << 24;
                d[i] = w;
            }
        }
    });
}
} // namespace

// The template arguments are the left shifts of samples 0 to 3 within the word. A last argument of
// -1 means three samples plus the alpha argument.
void TMappa::SetFromRGB(const TMatrice2D& M, uint8_t alpha) { ImportSamples<0, 8, 16, -1>(*this, M, alpha); }
void TMappa::SetFromBGR(const TMatrice2D& M, uint8_t alpha) { ImportSamples<16, 8, 0, -1>(*this, M, alpha); }
void TMappa::SetFromARGB(const TMatrice2D& M) { ImportSamples<0, 8, 16, 24>(*this, M, 0); }
void TMappa::SetFromABGR(const TMatrice2D& M) { ImportSamples<16, 8, 0, 24>(*this, M, 0); }

void TMappa::AdattaWindowLevel(const TMatrice2D& MSorg, TRect RSorg, TRect RDest, double gain, double offset,
                               double minVal, double MaxVal, bool IsMonochrome2) {
    if (PixelCount() == 0) return;
    const int64_t sw = static_cast<int64_t>(RSorg.Right) - RSorg.Left + 1;
    const int64_t sh = static_cast<int64_t>(RSorg.Bottom) - RSorg.Top + 1;
    const int64_t dw = static_cast<int64_t>(RDest.Right) - RDest.Left + 1;
    const int64_t dh = static_cast<int64_t>(RDest.Bottom) - RDest.Top + 1;
    if (dw <= 0 || dh <= 0) return;
    // Source pixels per destination pixel: a source rectangle 512 wide drawn into 256 columns
    // gives sx = 2.
    const float sx = ToSingle((long double)sw / dw), sy = ToSingle((long double)sh / dh);
    // The first destination pixel samples the middle of its footprint, so sx = 2 starts at Left +
    // 1.
    float x0 = ToSingle(RSorg.Left + (long double)sx / 2), y0 = ToSingle(RSorg.Top + (long double)sy / 2);
    int64_t left = RDest.Left, top = RDest.Top;
    // A destination that starts off the map is clipped, and the start point is advanced by the
    // columns or rows skipped.
    if (left < 0) {
        x0 = ToSingle(x0 + (long double)(-left) * sx);
        left = 0;
    }
    if (top < 0) {
        y0 = ToSingle(y0 + (long double)(-top) * sy);
        top = 0;
    }
    // Clips the destination to the map's last column and row.
    const int64_t right = std::min<int64_t>(RDest.Right, Width() - 1);
    const int64_t bottom = std::min<int64_t>(RDest.Bottom, Height() - 1);
    if (right < left || bottom < top) return;

    const TWindowTest test(gain, offset, minVal, MaxVal);
    const uint32_t lowColour = IsMonochrome2 ? 0x000000 : 0xFFFFFF;
    const uint32_t highColour = IsMonochrome2 ? 0xFFFFFF : 0x000000;
    const long double lo = test.lo, range = (long double)test.hi - test.lo;
    const int64_t SX = MSorg.SizeX(), SY = MSorg.SizeY(), W = Width();
    DispatchCodeType(MSorg.CodeType(), [&](auto tag) {
        using T = typename decltype(tag)::type;
        if constexpr (ScalarElem<T>) {
            const T* m = MSorg.Data<T>();
            float y = y0;
            for (int64_t row = top; row <= bottom; ++row, y = ToSingle((long double)y + sy)) {
                uint32_t* d = FPtrDati + row * W;
                const int32_t iy = TruncSingle(y);
                // The last row and column are inside, their missing neighbour held
                // at the edge, as in every other resampler: a 1:1 fit keeps them.
                if (iy < 0 || iy > SY - 1) {
                    // Rows whose sample point falls outside the source take lowColour across the
                    // clipped span.
                    std::fill(d + left, d + right + 1, lowColour);
                    continue;
                }
                const long double fy = (long double)y - iy;
                // On the last source row and column, down and next are 0, so the missing neighbour
                // repeats the edge pixel.
                const int64_t down = iy < SY - 1 ? SX : 0;
                float x = x0;
                for (int64_t col = left; col <= right; ++col, x = ToSingle((long double)x + sx)) {
                    const int32_t ix = TruncSingle(x);
                    if (ix < 0 || ix > SX - 1) {
                        d[col] = lowColour;
                        continue;
                    }
                    const long double fx = (long double)x - ix;
                    const int64_t next = ix < SX - 1 ? 1 : 0;
                    const T* p = m + static_cast<int64_t>(iy) * SX + ix;
                    // Bilinear mix of the four neighbours: fx = 0.25 and fy = 0 give 0.75 * p[0] +
                    // 0.25 * p[next].
                    const long double v = (1 - fx) * (1 - fy) * AsLong(p[0]) + fx * (1 - fy) * AsLong(p[next]) +
                                          (1 - fx) * fy * AsLong(p[down]) + fx * fy * AsLong(p[down + next]);
                    switch (test.Classify(v)) {
                    case TWindowTest::Low: d[col] = lowColour; break;
                    case TWindowTest::High: d[col] = highColour; break;
                    default: {
                        uint8_t g = static_cast<uint8_t>(RoundSingle(ToSingle((v - lo) * 255 / range)));
                        // Without MONOCHROME2 the ramp is reversed to match the white low colour
                        // and black high colour.
                        if (!IsMonochrome2) g = 255 - g;
                        d[col] = Grey(g);
                    }
                    }
                }
            }
        }
    });
}

// ---- Overlays

void TMappa::CopyOverlayFrom(const TMatrice2D& M, uint32_t color, int32_t X, int32_t Y) {
    if (M.CodeType() != ct::INT8 && M.CodeType() != ct::UINT8) throw EKorva(msg::OverlayNot8Bit);
    int64_t x0, x1, y0, y1;
    Overlap(Width(), M.SizeX(), X, x0, x1);
    Overlap(Height(), M.SizeY(), Y, y0, y1);
    const uint8_t* o = static_cast<const uint8_t*>(M.PtrDati());
    for (int64_t y = y0; y < y1; ++y) {
        // s[x] is the overlay element at column x + X of overlay row y + Y.
        const uint8_t* s = o + (y + Y) * M.SizeX() + X;
        uint32_t* d = FPtrDati + y * Width();
        // Only non-zero overlay bytes paint, so zero is transparent.
        for (int64_t x = x0; x < x1; ++x)
            if (s[x]) d[x] = color;
    }
}

void TMappa::WriteOverlayToMatrice(int32_t XDest, int32_t YDest, TMatrice2D& M, uint32_t col1, uint32_t col2,
                                   uint32_t val1, uint32_t val2) const {
    // The print build compares the colour as a signed number with the
    // unsigned pixel word, so a negative first colour never matches.
    const bool col1Matches = !(FBuild == TMappaBuild::Print && static_cast<int32_t>(col1) < 0);
    int64_t x0, x1, y0, y1;
    Overlap(Width(), M.SizeX(), XDest, x0, x1);
    Overlap(Height(), M.SizeY(), YDest, y0, y1);
    DispatchCodeType(M.CodeType(), [&](auto tag) {
        using T = typename decltype(tag)::type;
        if constexpr (ScalarElem<T>) {
            T* m = M.Data<T>();
            for (int64_t y = y0; y < y1; ++y) {
                const uint32_t* s = FPtrDati + y * Width();
                T* d = m + (y + YDest) * M.SizeX() + XDest;
                for (int64_t x = x0; x < x1; ++x) {
                    uint32_t v;
                    // col1 is tested first, so when the two colours are equal val1 wins.
                    if (col1Matches && s[x] == col1)
                        v = val1;
                    else if (s[x] == col2)
                        v = val2;
                    else
                        continue;
                    d[x] = static_cast<T>(v);  // low bytes for narrow types; zero-extended for 64-bit
                }
            }
        }
    });
}

// ---- Resampling

void TMappa::TrasformaMappa(const TRefGlobale& refMappa, TMappa& outMappa, const TRefGlobale& refOut,
                            uint32_t outVal) const {
    // A transform into itself works from a copy, so output pixels never overwrite source pixels
    // that are still to be read.
    if (&outMappa == this) {
        TMappa copy(FBuild);
        CopyTo(copy);
        copy.TrasformaMappa(refMappa, outMappa, refOut, outVal);
        return;
    }
    const int64_t OW = outMappa.Width(), OH = outMappa.Height();
    if (OW * OH == 0) return;
    // The mapping gives the source position of output pixel (0, 0) and the source steps for one
    // output column and one output row.
    const TPixelMapping m = BuildPixelMapping(refMappa, Dims(), refOut, outMappa.Dims(), 0.5f);
    const TVector2f dX = m.dx, dY = m.dy;
    TVector2f rowStart = m.start;
    const int64_t W = Width();
    const int32_t w32 = Width(), h32 = Height();
    uint32_t* out = outMappa.FPtrDati;
    // Positions advance by repeated float addition and are not recomputed from the indices.
    for (int64_t j = 0; j < OH; ++j, AddToVector2f(rowStart, dY)) {
        TVector2f p = rowStart;
        uint32_t* d = out + j * OW;
        for (int64_t i = 0; i < OW; ++i, AddToVector2f(p, dX)) {
            // Inside on the pixels' whole extent, as in the matrix resampling.
            TVector2f q = p;
            if (!(HoldOnPixelExtent(q.x, w32) && HoldOnPixelExtent(q.y, h32))) {
                d[i] = outVal;
                continue;
            }
            const int32_t ix = TruncSingle(q.x), iy = TruncSingle(q.y);
            // On the last column or row the neighbour offsets drop to 0, so reads stay inside the
            // buffer.
            const int64_t sx = ix < W - 1 ? 1 : 0, sy = iy < Height() - 1 ? W : 0;
            const float fx = ToSingle((long double)q.x - ix), fy = ToSingle((long double)q.y - iy);
            // Each weight is rounded to float before use.
            const long double w00 = ToSingle((1 - (long double)fx) * (1 - (long double)fy));
            const long double w10 = ToSingle((long double)fx * (1 - (long double)fy));
            const long double w01 = ToSingle((1 - (long double)fx) * fy);
            const long double w11 = ToSingle((long double)fx * fy);
            const uint32_t* s = FPtrDati + static_cast<int64_t>(iy) * W + ix;
            const uint32_t a = s[0], b = s[sx], c = s[sy], e = s[sx + sy];
            uint32_t word = 0;
            // Each of the four bytes, alpha included, is interpolated separately and clamped to 0
            // to 255.
            for (int sh = 0; sh < 32; sh += 8) {
                const long double v = w00 * ((a >> sh) & 0xFF) + w10 * ((b >> sh) & 0xFF) +
                                      w01 * ((c >> sh) & 0xFF) + w11 * ((e >> sh) & 0xFF);
                const int32_t g = std::clamp(RoundSingle(ToSingle(v)), 0, 255);
                word |= static_cast<uint32_t>(g) << sh;
            }
            d[i] = word;
        }
    }
}

void TMappa::TrasformaMappaFromRect(const TQudrilatero& Rect, TMappa& outMappa, uint32_t outVal) const {
    // Corner 0 is the origin, and the edges to corners 1 and 3 give the output's x and y axes.
    const TVector2f c0{Rect[0][0], Rect[0][1]};
    TVector2f e1 = SubVector2f({Rect[1][0], Rect[1][1]}, c0);
    TVector2f e2 = SubVector2f({Rect[3][0], Rect[3][1]}, c0);
    TRefGlobale refOut;
    refOut.AsseZ = {0, 0, 1};
    // Pixel size is edge length over output pixels: an edge of 200 units over an output 100 wide
    // gives 2.
    refOut.PixelSize = {ToSingle(LengthVector2f(e1) / outMappa.Width()), ToSingle(LengthVector2f(e2) / outMappa.Height()), 1};
    NormalizeVector2f(e1);
    NormalizeVector2f(e2);
    refOut.AsseX = {e1.x, e1.y, 0};
    refOut.AsseY = {e2.x, e2.y, 0};
    refOut.Origine = ZeroVector3f;
    // With the origin at zero, this finds where output (0, 0) lands. The origin is then shifted so
    // that it lands on corner 0.
    const TVector2f q = MapPointBetweenRefs({0, 0}, refOut, RefGlobaleIdentity, outMappa.Dims(), Dims());
    const TVector2f o = SubVector2f(c0, q);
    refOut.Origine = {o.x, o.y, 0};
    TrasformaMappa(RefGlobaleIdentity, outMappa, refOut, outVal);
}

// ---- Output

void TMappa::WriteToMemoryLuminance(uint8_t* pDest) const {
    const int64_t n = PixelCount();
    for (int64_t i = 0; i < n; ++i) pDest[i] = Luminance(FPtrDati[i]);
}

void TMappa::WriteToMemoryRGB(uint8_t* pDest) const {
    const int64_t n = PixelCount();
    for (int64_t i = 0; i < n; ++i, pDest += 3) {
        const uint32_t w = FPtrDati[i];
        // Writes 3 bytes per pixel, low byte first: blue, green, red.
        pDest[0] = w & 0xFF;
        pDest[1] = (w >> 8) & 0xFF;
        pDest[2] = (w >> 16) & 0xFF;
    }
}

void TMappa::WriteToMemoryRGBPlanar(uint8_t* pDest) const {
    const int64_t n = PixelCount();
    for (int64_t i = 0; i < n; ++i) {
        const uint32_t w = FPtrDati[i];
        // Writes three planes of n bytes each: red, then green, then blue.
        pDest[i] = (w >> 16) & 0xFF;
        pDest[n + i] = (w >> 8) & 0xFF;
        pDest[2 * n + i] = w & 0xFF;
    }
}

namespace {
// Little-endian writers for the header fields.
void Put16(uint8_t* p, uint16_t v) {
    p[0] = v & 0xFF;
    p[1] = v >> 8;
}
void Put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = (v >> (8 * i)) & 0xFF;
}
} // namespace

void TMappa::ToBitmap(TStream& f) const {
    uint8_t h[54] = {};
    h[0] = 'B';
    h[1] = 'M';
    // The file size is the 54-byte header plus 4 bytes per pixel with no palette, and the pixel
    // data starts at offset 54.
    Put32(h + 2, static_cast<uint32_t>(54 + PixelCount() * 4));
    Put32(h + 10, 54);
    // The remaining fields are copied from FImgInfo as stored, including the negated height.
    Put32(h + 14, FImgInfo.biSize);
    Put32(h + 18, static_cast<uint32_t>(FImgInfo.biWidth));
    Put32(h + 22, static_cast<uint32_t>(FImgInfo.biHeight));
    Put16(h + 26, FImgInfo.biPlanes);
    Put16(h + 28, FImgInfo.biBitCount);
    Put32(h + 30, FImgInfo.biCompression);
    Put32(h + 34, FImgInfo.biSizeImage);
    Put32(h + 38, static_cast<uint32_t>(FImgInfo.biXPelsPerMeter));
    Put32(h + 42, static_cast<uint32_t>(FImgInfo.biYPelsPerMeter));
    Put32(h + 46, FImgInfo.biClrUsed);
    Put32(h + 50, FImgInfo.biClrImportant);
    f.WriteBuffer(h, sizeof h);
    // The words are little-endian in memory, which is the file's order.
    if (PixelCount() > 0) f.WriteBuffer(FPtrDati, static_cast<size_t>(PixelCount()) * 4);
}

void TMappa::ReadFromBitmap(const QImage& Bitmap) {
    // A null or empty image leaves the map empty.
    if (Bitmap.isNull() || Bitmap.height() < 1 || Bitmap.width() < 1) {
        SetDims(0, 0);
        return;
    }
    QImage img = Bitmap;
    // Any format other than the three 32-bit ones is converted to ARGB32, so each scan line holds
    // one word per pixel in the map's layout.
    const auto f = img.format();
    if (f != QImage::Format_RGB32 && f != QImage::Format_ARGB32 && f != QImage::Format_ARGB32_Premultiplied)
        img = img.convertToFormat(QImage::Format_ARGB32);
    if (img.isNull() || img.depth() != 32) throw EKorva(msg::BitmapNot32Bit);
    SetDims(img.width(), img.height());
    // Copies line by line through constScanLine, so the image's bytesPerLine does not matter.
    for (int y = 0; y < img.height(); ++y)
        std::memcpy(FPtrDati + static_cast<int64_t>(y) * Width(), img.constScanLine(y),
                    static_cast<size_t>(Width()) * 4);
}

float TMappa::CountPixelsOn(uint8_t soglia) const {
    const int64_t n = PixelCount();
    if (n == 0) return 0;
    int64_t on = 0;
    for (int64_t i = 0; i < n; ++i) {
        const uint32_t w = FPtrDati[i];
        // A pixel counts as on when any colour byte reaches soglia. Alpha is ignored.
        on += ((w & 0xFF) >= soglia || ((w >> 8) & 0xFF) >= soglia || ((w >> 16) & 0xFF) >= soglia) ? 1 : 0;
    }
    // Returns a fraction of the pixel count: 25 on out of 100 gives 0.25.
    return ToSingle((long double)on / n);
}

// ---- Drawing on a canvas

void TMappa::CopyToDc(int32_t X, int32_t Y, int32_t AWidth, int32_t AHeight, TCanvas& dc, int32_t XDest,
                      int32_t YDest) const {
    dc.SetPixels(XDest, YDest, AWidth, AHeight, Pixels(), X, Y);
}

void TMappa::CopyToDc(TCanvas& dc, int32_t XDest, int32_t YDest) const {
    CopyToDc(0, 0, Width(), Height(), dc, XDest, YDest);
}

void TMappa::StretchDrawToDC(TCanvas& dc, const TRect& RDest) const {
    // Sizes are computed in 64 bits and saturated to int32.
    dc.StretchPixels(RDest.Left, RDest.Top, SaturateInt32(int64_t{RDest.Right} - RDest.Left + 1),
                     SaturateInt32(int64_t{RDest.Bottom} - RDest.Top + 1), Pixels(), 0, 0, Width(), Height());
}

namespace {
// The destination narrowed to the source's aspect; k is the scale.
void Narrow(TRect& RDest, int64_t sw, int64_t sh, long double& k) {
    // k is the smaller of dw/sw and dh/sh, and the other dimension is narrowed and centred. A 100
    // x 50 source into 0..299 square gives k = 3, with Top 75 and Bottom 224.
    const long double dw = (long double)RDest.Right - RDest.Left + 1, dh = (long double)RDest.Bottom - RDest.Top + 1;
    const long double rw = dw / sw, rh = dh / sh;
    k = rw;
    if (rh < rw) {
        k = rh;
        const int32_t l = RoundSingle(ToSingle(((long double)RDest.Left + RDest.Right) / 2 - sw * k / 2 + 0.5L));
        RDest.Left = l;
        RDest.Right = SaturateInt32(int64_t{l} + RoundSingle(ToSingle(sw * k)) - 1);
    } else if (rh > rw) {
        const int32_t t = RoundSingle(ToSingle(((long double)RDest.Top + RDest.Bottom) / 2 - sh * k / 2 + 0.5L));
        RDest.Top = t;
        RDest.Bottom = SaturateInt32(int64_t{t} + RoundSingle(ToSingle(sh * k)) - 1);
    }
}
} // namespace

void TMappa::DrawToDc(TRect RSorg, TCanvas& dc, TRect RDest, uint8_t mode) const {
    const int64_t sw = static_cast<int64_t>(RSorg.Right) - RSorg.Left + 1;
    const int64_t sh = static_cast<int64_t>(RSorg.Bottom) - RSorg.Top + 1;
    const int64_t dw = static_cast<int64_t>(RDest.Right) - RDest.Left + 1;
    const int64_t dh = static_cast<int64_t>(RDest.Bottom) - RDest.Top + 1;
    if (sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0) return;
    // Mode 0 copies at 1:1, centred and cropped to the centre. Mode 1 stretches into the
    // aspect-kept rectangle, mode 2 resamples bilinearly through a temporary map, and other modes
    // draw nothing.
    switch (mode) {
    case 0: {
        if (dw < sw) {
            RSorg.Left = RoundSingle(ToSingle(((long double)RSorg.Left + RSorg.Right) / 2 - (long double)dw / 2 + 0.5L));
            // Sums here are in 64 bits because dw is int64_t, and the result is saturated to
            // int32.
            RSorg.Right = SaturateInt32(RSorg.Left + dw - 1);
        }
        if (dh < sh) {
            RSorg.Top = RoundSingle(ToSingle(((long double)RSorg.Top + RSorg.Bottom) / 2 - (long double)dh / 2 + 0.5L));
            RSorg.Bottom = SaturateInt32(RSorg.Top + dh - 1);
        }
        const int64_t w = static_cast<int64_t>(RSorg.Right) - RSorg.Left + 1;
        const int64_t h = static_cast<int64_t>(RSorg.Bottom) - RSorg.Top + 1;
        // Centres the copied block by splitting the leftover (dw - w) evenly on both sides.
        CopyToDc(RSorg.Left, RSorg.Top, SaturateInt32(w), SaturateInt32(h), dc, SaturateInt32(RDest.Left + (dw - w) / 2),
                 SaturateInt32(RDest.Top + (dh - h) / 2));
        break;
    }
    case 1: {
        long double k;
        Narrow(RDest, sw, sh, k);
        dc.StretchPixels(RDest.Left, RDest.Top, SaturateInt32(int64_t{RDest.Right} - RDest.Left + 1),
                         SaturateInt32(int64_t{RDest.Bottom} - RDest.Top + 1), Pixels(), RSorg.Left, RSorg.Top,
                         SaturateInt32(sw), SaturateInt32(sh));
        break;
    }
    case 2: {
        long double k;
        Narrow(RDest, sw, sh, k);
        const int64_t w = static_cast<int64_t>(RDest.Right) - RDest.Left + 1;
        const int64_t h = static_cast<int64_t>(RDest.Bottom) - RDest.Top + 1;
        // Keeps the temporary map within MaxPixels, so SetDims cannot throw on size.
        if (w <= 0 || h <= 0 || w * h > MaxPixels) return;
        TMappa tmp(FBuild);
        tmp.SetDims(static_cast<int32_t>(w), static_cast<int32_t>(h));
        const float z = ToSingle(k * 1.001L);
        TrasformaMappa(RefGlobaleIdentity, tmp, ZoomRefGlobale(RefGlobaleIdentity, z, z, 1), 0);
        tmp.CopyToDc(dc, RDest.Left, RDest.Top);
        break;
    }
    default: break;
    }
}

void TMappa::DrawToDc(TCanvas& dc, const TRect& RDest, uint8_t mode) const {
    // Uses the whole map as the source rectangle.
    DrawToDc({0, 0, Width() - 1, Height() - 1}, dc, RDest, mode);
}

} // namespace korva
