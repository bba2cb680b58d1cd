#pragma once
// TComposerParams: the settings a host hands to the print library. The host
// passes the record's address across the library boundary, so its bytes are
// fixed: 868 bytes, 32-bit little-endian integers, one-byte booleans (any
// non-zero byte is true), colours as 0x00BBGGRR, and length-prefixed 8-bit
// strings in the system code page (UTF-8 here).
#include <bit>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <type_traits>

namespace korva {

static_assert(std::endian::native == std::endian::little,
              "the record's integers are stored in host order, which must be little endian");

// The byte-level helpers behind TShortString (one copy for every capacity).
namespace shortstring {
// The first min(len, capacity) bytes of chars as UTF-8 text.
std::string Read(uint8_t len, const char* chars, size_t capacity);
// Encodes utf8 in the system code page, cuts it to capacity bytes without
// splitting a character, and zero-fills the rest of the field.
void Write(std::string_view utf8, uint8_t& len, char* chars, size_t capacity);
// Stores the path's bytes as they are; a path longer than capacity bytes
// raises EKorva naming the field, and leaves the field unchanged.
void WritePath(const std::filesystem::path& path, uint8_t& len, char* chars, size_t capacity,
               std::string_view fieldName);
} // namespace shortstring

// string[N]: one length byte, then N bytes of which the first Len are the text.
template <size_t N>
struct TShortString {
    static_assert(N >= 1 && N <= 255, "a length byte counts at most 255 bytes");
    static constexpr size_t Capacity = N;

    uint8_t Len;
    char Chars[N];

    // A length byte above N is a faulty record: it reads N bytes, never past the field.
    size_t Length() const { return Len <= N ? Len : N; }
    std::string_view Bytes() const { return {Chars, Length()}; }
    std::string Get() const { return shortstring::Read(Len, Chars, N); }
    // Text longer than N bytes keeps its first whole characters that fit.
    void Set(std::string_view utf8) { shortstring::Write(utf8, Len, Chars, N); }
    // A path is never cut into a different path: too long raises EKorva.
    void SetPath(const std::filesystem::path& path, std::string_view fieldName) {
        shortstring::WritePath(path, Len, Chars, N, fieldName);
    }
};

using TRecBool = uint8_t;   // 0 false, anything else true
using TRecColor = int32_t;  // 0x00BBGGRR: red in the low byte

// The film view of all pages.
enum TTypeView : uint8_t {
    tvWholePage = 0,
    tvWidth = 1,
    tvHeight = 2,
    tvZoom = 3,
};

struct TComposerParams {
    int32_t Left;    // window bounds at the first show after start
    int32_t Top;
    int32_t Width;
    int32_t Height;
    TShortString<200> PathConfigOverlay;  // corner-text model file
    uint8_t Reserved217[3];
    int32_t MaxFilms;  // film pages; 0 or less: no limit
    int32_t CountX;    // panel columns of the current page, 1..8
    int32_t CountY;    // panel rows, 1..8
    uint8_t TypeView;  // TTypeView
    uint8_t Reserved233[3];
    int32_t ViewZoom;  // page zoom in percent for tvZoom, 50..200
    TRecBool IsVertical;
    uint8_t Reserved241[3];
    int32_t IdFilmSize;  // SizeId of the film size table
    TRecBool OverlayVisible;
    TRecBool IsSaveToner;
    uint8_t Reserved250[2];
    int32_t mmSpazioFraImages;
    TShortString<100> fontOverlay;
    uint8_t Reserved357[3];
    int32_t mmHeightOverlay;
    TRecColor coloreOverlay;
    TShortString<100> fontMisure;
    uint8_t Reserved469[3];
    int32_t mmHeightMisure;
    TRecColor coloreMisure;
    TRecColor coloreMisureSel;
    TShortString<100> LabelDefault;
    TShortString<100> fontLabel;
    uint8_t Reserved686[2];
    int32_t mmHeightLabel;
    TRecColor coloreLabel;
    TRecColor bkColorLabel;
    TRecBool trasparentLabel;
    TRecBool corsiveLabel;
    TRecBool boldLabel;
    uint8_t Reserved703;
    TShortString<20> AETitle;
    TShortString<64> ImplementationClassUID;
    TShortString<64> ImplementationVersionName;
    uint8_t Reserved855;
    int32_t Timeout;  // read time-out of DICOM print associations, ms
    int32_t dmmBorderBox;  // tenths of mm
    TRecColor colorBorderBox;
};

static_assert(std::is_standard_layout_v<TComposerParams> && std::is_trivially_copyable_v<TComposerParams>);
static_assert(sizeof(TComposerParams) == 868);
static_assert(offsetof(TComposerParams, Left) == 0);
static_assert(offsetof(TComposerParams, Top) == 4);
static_assert(offsetof(TComposerParams, Width) == 8);
static_assert(offsetof(TComposerParams, Height) == 12);
static_assert(offsetof(TComposerParams, PathConfigOverlay) == 16);
static_assert(offsetof(TComposerParams, MaxFilms) == 220);
static_assert(offsetof(TComposerParams, CountX) == 224);
static_assert(offsetof(TComposerParams, CountY) == 228);
static_assert(offsetof(TComposerParams, TypeView) == 232);
static_assert(offsetof(TComposerParams, ViewZoom) == 236);
static_assert(offsetof(TComposerParams, IsVertical) == 240);
static_assert(offsetof(TComposerParams, IdFilmSize) == 244);
static_assert(offsetof(TComposerParams, OverlayVisible) == 248);
static_assert(offsetof(TComposerParams, IsSaveToner) == 249);
static_assert(offsetof(TComposerParams, mmSpazioFraImages) == 252);
static_assert(offsetof(TComposerParams, fontOverlay) == 256);
static_assert(offsetof(TComposerParams, mmHeightOverlay) == 360);
static_assert(offsetof(TComposerParams, coloreOverlay) == 364);
static_assert(offsetof(TComposerParams, fontMisure) == 368);
static_assert(offsetof(TComposerParams, mmHeightMisure) == 472);
static_assert(offsetof(TComposerParams, coloreMisure) == 476);
static_assert(offsetof(TComposerParams, coloreMisureSel) == 480);
static_assert(offsetof(TComposerParams, LabelDefault) == 484);
static_assert(offsetof(TComposerParams, fontLabel) == 585);
static_assert(offsetof(TComposerParams, mmHeightLabel) == 688);
static_assert(offsetof(TComposerParams, coloreLabel) == 692);
static_assert(offsetof(TComposerParams, bkColorLabel) == 696);
static_assert(offsetof(TComposerParams, trasparentLabel) == 700);
static_assert(offsetof(TComposerParams, corsiveLabel) == 701);
static_assert(offsetof(TComposerParams, boldLabel) == 702);
static_assert(offsetof(TComposerParams, AETitle) == 704);
static_assert(offsetof(TComposerParams, ImplementationClassUID) == 725);
static_assert(offsetof(TComposerParams, ImplementationVersionName) == 790);
static_assert(offsetof(TComposerParams, Timeout) == 856);
static_assert(offsetof(TComposerParams, dmmBorderBox) == 860);
static_assert(offsetof(TComposerParams, colorBorderBox) == 864);

// What the print library uses for a record it was never given.
TComposerParams ComposerParamsDefaults();

// The record as it stands in memory, and back; FromBytes raises EKorva
// unless given exactly 868 bytes.
std::string ComposerParamsToBytes(const TComposerParams& p);
TComposerParams ComposerParamsFromBytes(std::string_view bytes);

} // namespace korva
