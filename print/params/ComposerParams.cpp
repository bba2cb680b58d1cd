/*
 * Reads and writes the record's length-prefixed string fields, builds the record the library uses
 * when it was given none, and copies the whole record to and from a byte string. The string
 * helpers take the length byte, the bytes and the capacity separately, so one copy serves every
 * TShortString size. Text goes through the system code page and is cut to fit. Paths keep their
 * raw bytes and are refused when they do not fit. The byte conversions are plain memory copies,
 * which depend on the record being trivially copyable and exactly 868 bytes.
 */
#include "print/params/ComposerParams.h"

#include <algorithm>
#include <cstring>

#include "platform/codepage.h"
#include "platform/error.h"
#include "print/params/PrintParamsMessages.h"

namespace korva {

namespace shortstring {

std::string Read(uint8_t len, const char* chars, size_t capacity) {
    // A faulty length byte is clamped so that reading never passes the field: 201 in a string[200]
    // reads 200 bytes.
    const size_t n = std::min<size_t>(len, capacity);
    return codepage::Decode(std::string_view(chars, n), codepage::System);
}

void Write(std::string_view utf8, uint8_t& len, char* chars, size_t capacity) {
    const std::string bytes = codepage::Encode(utf8, codepage::System);
    // Worked example: 19 ASCII bytes plus C3 A8 is 21 bytes for capacity 20, so n starts at 20.
    // bytes[20] is A8, a continuation byte, so n becomes 19. bytes[19] is the lead byte C3, so the
    // loop stops and 19 bytes are kept.
    size_t n = std::min(bytes.size(), capacity);
    // The system code page is UTF-8: step back over continuation bytes so
    // that the cut falls between characters.
    if (n < bytes.size())
        while (n > 0 && (static_cast<unsigned char>(bytes[n]) & 0xC0) == 0x80) --n;
    std::memcpy(chars, bytes.data(), n);
    // Zero-filling the tail removes the bytes of any longer text written before. n never exceeds
    // capacity, so the size cannot wrap.
    std::memset(chars + n, 0, capacity - n);
    // n ≤ capacity ≤ 255, so the length fits its byte.
    len = static_cast<uint8_t>(n);
}

void WritePath(const std::filesystem::path& path, uint8_t& len, char* chars, size_t capacity,
               std::string_view fieldName) {
    // File names are the system's bytes, which is also the record's code page.
    const std::string& bytes = path.native();
    // The check comes before any write, so a path that is too long leaves both the length byte and
    // the bytes untouched.
    if (bytes.size() > capacity)
        throw EKorva(msg::PathTooLongFor + std::string(fieldName) + msg::PathTooLongMax + std::to_string(capacity) +
                     msg::PathTooLongBytes + bytes + "\"");
    std::memcpy(chars, bytes.data(), bytes.size());
    std::memset(chars + bytes.size(), 0, capacity - bytes.size());
    len = static_cast<uint8_t>(bytes.size());
}

} // namespace shortstring

TComposerParams ComposerParamsDefaults() {
    // Value-initialisation zeroes every field, including the reserved bytes and unused string
    // bytes, so only the non-zero defaults need setting below.
    TComposerParams p{};
    p.Width = 400;
    p.Height = 800;
    p.CountX = 1;
    p.CountY = 1;
    p.TypeView = tvWholePage;
    p.ViewZoom = 150;
    p.IsVertical = 1;
    p.IdFilmSize = 12;
    p.OverlayVisible = 1;
    p.fontOverlay.Set("Arial");
    p.mmHeightOverlay = 7;
    // Colours are 0x00BBGGRR, so 0x0000FF is pure red and 0xFFFF00 (colorBorderBox) is green plus
    // blue.
    p.coloreOverlay = 0x0000FF;
    p.fontMisure.Set("Arial");
    p.mmHeightMisure = 5;
    p.coloreMisure = 0x00FFFF;
    p.coloreMisureSel = 0x0000FF;
    p.LabelDefault.Set("NEW LABEL");
    p.fontLabel.Set("Arial");
    p.mmHeightLabel = 6;
    p.coloreLabel = 0xFFFFFF;
    p.bkColorLabel = 0x000000;
    p.trasparentLabel = 1;
    p.AETitle.Set("KORVAPRINT");
    p.Timeout = 5000;
    p.colorBorderBox = 0xFFFF00;
    return p;
}

std::string ComposerParamsToBytes(const TComposerParams& p) {
    return std::string(reinterpret_cast<const char*>(&p), sizeof p);
}

TComposerParams ComposerParamsFromBytes(std::string_view bytes) {
    // Only an exact size is accepted. An 867-byte record raises EKorva, with no partial copy.
    if (bytes.size() != sizeof(TComposerParams))
        throw EKorva(msg::ParamsRecordSize + std::to_string(bytes.size()) + msg::ParamsRecordInstead +
                     std::to_string(sizeof(TComposerParams)));
    // p is left uninitialised on purpose, because the memcpy below overwrites all of its bytes.
    TComposerParams p;
    std::memcpy(&p, bytes.data(), sizeof p);
    return p;
}

} // namespace korva
