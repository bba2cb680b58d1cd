#pragma once
// Byte builder for hand-made data sets and files in the tests: the smallest
// stream that shows a fault, written out byte by byte.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/stream.h"

namespace korva::testing {

struct Bytes {
    std::string b;
    bool big = false;
    Bytes& u16(uint16_t v) {
        if (big) {
            b += char(v >> 8);
            b += char(v);
        } else {
            b += char(v);
            b += char(v >> 8);
        }
        return *this;
    }
    Bytes& u32(uint32_t v) {
        if (big) {
            u16(uint16_t(v >> 16));
            u16(uint16_t(v));
        } else {
            u16(uint16_t(v));
            u16(uint16_t(v >> 16));
        }
        return *this;
    }
    Bytes& tag(uint32_t t) { return u16(uint16_t(t >> 16)).u16(uint16_t(t)); }
    Bytes& raw(std::string_view s) {
        b += s;
        return *this;
    }
    // Explicit VR element.
    Bytes& ex(uint32_t t, const char* vr, std::string_view value) {
        tag(t).raw(vr);
        const std::string_view v(vr);
        if (v == "OB" || v == "OW" || v == "OF" || v == "SQ" || v == "UN" || v == "UT" || v == "XX" || v == "UC" ||
            v == "UR" || v == "OD" || v == "OL" || v == "OV" || v == "SV" || v == "UV")
            u16(0).u32(uint32_t(value.size()));
        else
            u16(uint16_t(value.size()));
        return raw(value);
    }
    // Explicit VR sequence header, item header, delimiter (tag and zero length).
    Bytes& sq(uint32_t t, uint32_t len) { return tag(t).raw("SQ").u16(0).u32(len); }
    Bytes& item(uint32_t len) { return tag(0xFFFEE000u).u32(len); }
    Bytes& delim(uint32_t t) { return tag(t).u32(0); }
    // Implicit VR element.
    Bytes& im(uint32_t t, std::string_view value) { return tag(t).u32(uint32_t(value.size())).raw(value); }
    TMemoryStream stream() const { return TMemoryStream(std::vector<uint8_t>(b.begin(), b.end())); }
};

// A Part 10 file: zero preamble, "DICM" and the meta information holding
// only the transfer syntax, then the data set's bytes.
inline std::string Part10(std::string_view transferSyntax, std::string_view dataset) {
    std::string uid(transferSyntax);
    if (uid.size() & 1) uid += '\0';
    Bytes m;
    m.ex(0x00020010, "UI", uid);
    Bytes f;
    f.raw(std::string(128, '\0')).raw("DICM").tag(0x00020000).raw("UL").u16(4).u32(uint32_t(m.b.size()));
    return f.raw(m.b).raw(dataset).b;
}

} // namespace korva::testing
