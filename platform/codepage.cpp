#include "platform/codepage.h"

#include <iconv.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace korva::codepage {

namespace {

struct NameRow {
    uint16_t cp;
    const char* name;
};

constexpr NameRow kNames[] = {
    {20127, "ASCII"},       {65001, "UTF-8"},       {28591, "ISO-8859-1"},  {28592, "ISO-8859-2"},
    {28593, "ISO-8859-3"},  {28594, "ISO-8859-4"},  {28595, "ISO-8859-5"},  {28596, "ISO-8859-6"},
    {28597, "ISO-8859-7"},  {28598, "ISO-8859-8"},  {28599, "ISO-8859-9"},  {28603, "ISO-8859-13"},
    {28605, "ISO-8859-15"}, {874, "CP874"},         {932, "CP932"},         {936, "GBK"},
    {949, "CP949"},         {950, "BIG5"},          {1250, "CP1250"},       {1251, "CP1251"},
    {1252, "CP1252"},       {1253, "CP1253"},       {1254, "CP1254"},       {1255, "CP1255"},
    {1256, "CP1256"},       {1257, "CP1257"},       {1258, "CP1258"},       {437, "CP437"},
    {850, "CP850"},         {866, "CP866"},         {20866, "KOI8-R"},      {54936, "GB18030"},
    {1200, "UTF-16LE"},     {1201, "UTF-16BE"},
};

uint16_t Resolve(uint16_t cp) { return cp == System ? Utf8 : cp; }

// Decoding table of a single-byte code page: the UTF-8 form of each byte.
struct ByteTable {
    std::array<std::array<char, 4>, 256> utf8{};
    std::array<uint8_t, 256> len{};
    std::unordered_map<char32_t, uint8_t> reverse;
};

void Append(std::string& out, char32_t cp) { AppendUtf8(out, cp); }

std::string IconvConvert(std::string_view in, const char* from, const char* to, bool lossyToQuestion) {
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::string(in);
    std::unique_ptr<void, int (*)(iconv_t)> guard(cd, iconv_close);
    std::string out;
    out.resize(in.size() * 4 + 16);
    char* inp = const_cast<char*>(in.data());
    size_t inLeft = in.size();
    size_t used = 0;
    while (inLeft > 0) {
        char* outp = out.data() + used;
        size_t outLeft = out.size() - used;
        size_t r = iconv(cd, &inp, &inLeft, &outp, &outLeft);
        used = out.size() - outLeft;
        if (r != static_cast<size_t>(-1)) break;
        if (errno == E2BIG) {
            out.resize(out.size() * 2);
        } else if (errno == EILSEQ || errno == EINVAL) {
            // Skip one unit of input and put a replacement in its place.
            if (out.size() - used < 8) out.resize(out.size() * 2);
            if (lossyToQuestion) {
                out[used++] = '?';
                // Skip one whole UTF-8 character of input.
                size_t i = 0;
                std::string_view rest(inp, inLeft);
                NextCodePoint(rest, i);
                inp += i;
                inLeft -= i;
            } else {
                std::string rep;
                Append(rep, 0xFFFD);
                out.replace(used, rep.size(), rep);
                used += rep.size();
                ++inp;
                --inLeft;
            }
        } else {
            break;
        }
    }
    out.resize(used);
    return out;
}

const ByteTable* SingleByteTable(uint16_t cp) {
    static std::mutex mu;
    static std::unordered_map<uint16_t, std::unique_ptr<ByteTable>> tables;
    std::lock_guard lock(mu);
    auto it = tables.find(cp);
    if (it != tables.end()) return it->second.get();
    auto t = std::make_unique<ByteTable>();
    const char* name = IconvName(cp);
    iconv_t cd = iconv_open("UTF-32LE", name);
    for (int b = 0; b < 256; ++b) {
        char32_t u = 0xFFFD;
        if (cp == Ascii || cp == Latin1) {
            u = static_cast<char32_t>(b);
        } else if (cd != reinterpret_cast<iconv_t>(-1)) {
            char in = static_cast<char>(b);
            char* inp = &in;
            size_t inLeft = 1;
            uint32_t w = 0;
            char* outp = reinterpret_cast<char*>(&w);
            size_t outLeft = 4;
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
            if (iconv(cd, &inp, &inLeft, &outp, &outLeft) != static_cast<size_t>(-1) && outLeft == 0) u = w;
        }
        std::string s;
        Append(s, u);
        t->len[b] = static_cast<uint8_t>(s.size());
        for (size_t k = 0; k < s.size(); ++k) t->utf8[b][k] = s[k];
        if (u != 0xFFFD) t->reverse.emplace(u, static_cast<uint8_t>(b));
    }
    if (cd != reinterpret_cast<iconv_t>(-1)) iconv_close(cd);
    auto* p = t.get();
    tables.emplace(cp, std::move(t));
    return p;
}

} // namespace

const char* IconvName(uint16_t codePage) {
    const uint16_t cp = Resolve(codePage);
    for (const auto& r : kNames)
        if (r.cp == cp) return r.name;
    return nullptr;
}

bool IsSingleByte(uint16_t codePage) {
    const uint16_t cp = Resolve(codePage);
    if (cp == Ascii || (cp >= 28591 && cp <= 28605) || cp == 874 || (cp >= 1250 && cp <= 1258) || cp == 437 ||
        cp == 850 || cp == 866 || cp == 20866)
        return IconvName(cp) != nullptr;
    return false;
}

char32_t NextCodePoint(std::string_view s, size_t& i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    int n = 0;
    char32_t cp = 0;
    char32_t min = 0;
    if ((b0 & 0xE0) == 0xC0) {
        n = 1;
        cp = b0 & 0x1F;
        min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        n = 2;
        cp = b0 & 0x0F;
        min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        n = 3;
        cp = b0 & 0x07;
        min = 0x10000;
    } else {
        ++i;
        return 0xFFFD;
    }
    if (i + static_cast<size_t>(n) >= s.size()) {
        ++i;
        return 0xFFFD;
    }
    for (int k = 1; k <= n; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) {
            ++i;
            return 0xFFFD;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++i;
        return 0xFFFD;
    }
    i += n + 1;
    return cp;
}

void AppendUtf8(std::string& out, char32_t cp) {
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

std::u32string ToUtf32(std::string_view utf8) {
    std::u32string out;
    out.reserve(utf8.size());
    size_t i = 0;
    while (i < utf8.size()) out.push_back(NextCodePoint(utf8, i));
    return out;
}

std::string FromUtf32(std::u32string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char32_t c : text) AppendUtf8(out, c);
    return out;
}

std::string SanitizeUtf8(std::string_view bytes) {
    size_t i = 0;
    // Fast path: pure ASCII or already valid text is returned as it stands.
    while (i < bytes.size() && static_cast<unsigned char>(bytes[i]) < 0x80) ++i;
    if (i == bytes.size()) return std::string(bytes);
    std::string out(bytes.substr(0, i));
    out.reserve(bytes.size() + 8);
    while (i < bytes.size()) {
        const size_t start = i;
        const char32_t cp = NextCodePoint(bytes, i);
        if (cp == 0xFFFD && !(i - start == 3 && bytes.substr(start, 3) == "\xEF\xBF\xBD"))
            Append(out, 0xFFFD);
        else
            out.append(bytes.substr(start, i - start));
    }
    return out;
}

size_t Utf8Length(std::string_view utf8) {
    size_t n = 0;
    size_t i = 0;
    while (i < utf8.size()) {
        NextCodePoint(utf8, i);
        ++n;
    }
    return n;
}

size_t Utf8Offset(std::string_view utf8, size_t n) {
    size_t i = 0;
    while (n > 0 && i < utf8.size()) {
        NextCodePoint(utf8, i);
        --n;
    }
    return i;
}

std::string Decode(std::string_view bytes, uint16_t codePage) {
    if (bytes.empty()) return {};
    const uint16_t cp = Resolve(codePage);
    if (cp == Utf8) return SanitizeUtf8(bytes);
    if (IsSingleByte(cp)) {
        const ByteTable* t = SingleByteTable(cp);
        const bool asciiSame = cp != 20866 && cp != 437 && cp != 850 && cp != 866;
        const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
        const auto* end = p + bytes.size();
        // Each byte gives at most 3 UTF-8 bytes; 4 more let every table entry be
        // stored whole. The scratch buffer is left uninitialized on purpose.
        std::unique_ptr<char[]> buf(new char[bytes.size() * 3 + 4]);
        char* o = buf.get();
        auto one = [&](unsigned char b) {
            std::memcpy(o, t->utf8[b].data(), 4);
            o += t->len[b];
        };
        // Eight bytes at a time: copied whole when all are ASCII, else through the table.
        while (end - p >= 8) {
            uint64_t w;
            std::memcpy(&w, p, 8);
            if (asciiSame && !(w & 0x8080808080808080ull)) {
                std::memcpy(o, p, 8);
                o += 8;
            } else {
                for (int k = 0; k < 8; ++k) one(p[k]);
            }
            p += 8;
        }
        while (p < end) one(*p++);
        return std::string(buf.get(), static_cast<size_t>(o - buf.get()));
    }
    const char* name = IconvName(cp);
    if (!name) return SanitizeUtf8(bytes);
    return IconvConvert(bytes, name, "UTF-8", false);
}

std::string Encode(std::string_view utf8, uint16_t codePage) {
    if (utf8.empty()) return {};
    const uint16_t cp = Resolve(codePage);
    if (cp == Utf8) return SanitizeUtf8(utf8);
    if (IsSingleByte(cp)) {
        const ByteTable* t = SingleByteTable(cp);
        std::string out;
        out.reserve(utf8.size());
        size_t i = 0;
        while (i < utf8.size()) {
            const char32_t c = NextCodePoint(utf8, i);
            if (c < 0x80 && t->len[c] == 1 && static_cast<unsigned char>(t->utf8[c][0]) == c) {
                out.push_back(static_cast<char>(c));
                continue;
            }
            auto it = t->reverse.find(c);
            out.push_back(it != t->reverse.end() ? static_cast<char>(it->second) : '?');
        }
        return out;
    }
    const char* name = IconvName(cp);
    if (!name) return std::string(utf8);
    return IconvConvert(SanitizeUtf8(utf8), "UTF-8", name, true);
}

} // namespace korva::codepage
