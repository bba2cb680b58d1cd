/*
 * Converts text between UTF-8 and other encodings: single-byte code pages through cached 256-entry
 * tables, other code pages through iconv, and ISO 2022 text through escape-sequence state
 * machines. NextCodePoint is the single UTF-8 reader under validation, sanitising, counting and
 * encoding, and it turns each bad byte into one U+FFFD so readers resynchronise at the next byte.
 * Decode and Encode first resolve the system code page to UTF-8, then choose UTF-8, a byte table,
 * or an iconv converter named through kNames. DecodeIso2022 and EncodeIso2022 track the sets in G0
 * and G1, send bytes through EUC or single-byte converters, and reset to the initial sets at
 * controls and delimiters.
 */
#include "platform/codepage.h"

#include <iconv.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace korva::codepage {

namespace {

struct NameRow {
    uint16_t cp;
    const char* name;
};

// Maps code page numbers to iconv encoding names; IconvName scans it in order and returns the
// first match.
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

// Only System is redirected, so every later branch treats the system code page as UTF-8.
uint16_t Resolve(uint16_t cp) { return cp == System ? Utf8 : cp; }

// Decoding table of a single-byte code page: the UTF-8 form of each byte.
struct ByteTable {
    // UTF-8 bytes of each byte value; entries are 4 bytes so Decode can copy one with a fixed
    // 4-byte memcpy and advance by len.
    std::array<std::array<char, 4>, 256> utf8{};
    std::array<uint8_t, 256> len{};
    // Code point to byte, holding only bytes that decoded to something other than U+FFFD; Encode
    // uses it to find the byte for a character.
    std::unordered_map<char32_t, uint8_t> reverse;
};

void Append(std::string& out, char32_t cp) { AppendUtf8(out, cp); }

// Converts all of in with an open converter, growing the output as needed; an error other than
// E2BIG, EILSEQ or EINVAL stops it with what was converted so far.
std::string IconvRun(iconv_t cd, std::string_view in, bool lossyToQuestion) {
    // Resets the converter's shift state, because converters held in IconvCache are reused across
    // calls.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    std::string out;
    // Four output bytes per input byte plus slack covers most conversions without a resize.
    out.resize(in.size() * 4 + 16);
    char* inp = const_cast<char*>(in.data());
    size_t inLeft = in.size();
    size_t used = 0;
    while (inLeft > 0) {
        char* outp = out.data() + used;
        size_t outLeft = out.size() - used;
        size_t r = iconv(cd, &inp, &inLeft, &outp, &outLeft);
        used = out.size() - outLeft;
        // Any result other than -1 means all remaining input was consumed.
        if (r != static_cast<size_t>(-1)) break;
        if (errno == E2BIG) {
            out.resize(out.size() * 2);
        } else if (errno == EILSEQ || errno == EINVAL) {
            // Skip one unit of input and put a replacement in its place.
            if (out.size() - used < 8) out.resize(out.size() * 2);
            // Used by Encode, whose input is sanitised UTF-8, so the unconvertible unit is one
            // whole UTF-8 character and it becomes a single '?'.
            if (lossyToQuestion) {
                out[used++] = '?';
                // Skip one whole UTF-8 character of input.
                size_t i = 0;
                std::string_view rest(inp, inLeft);
                NextCodePoint(rest, i);
                inp += i;
                inLeft -= i;
            } else {
                // Decoding writes U+FFFD (three bytes, room made above) and skips only one input
                // byte, so conversion restarts at the very next byte.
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

// When iconv has no converter for the pair, the input is returned unchanged instead of raising.
std::string IconvConvert(std::string_view in, const char* from, const char* to, bool lossyToQuestion) {
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::string(in);
    std::unique_ptr<void, int (*)(iconv_t)> guard(cd, iconv_close);
    return IconvRun(cd, in, lossyToQuestion);
}

// Builds the table of a single-byte code page once, under a mutex, and keeps it for the rest of
// the process; the returned pointer stays valid because the map owns each table through
// unique_ptr.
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
        // Both are read as byte b being code point b, without iconv, so Ascii also maps bytes 0x80
        // to 0xFF to U+0080 to U+00FF.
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
            // The byte counts only when it produced exactly one UTF-32 unit (four bytes);
            // otherwise it stays U+FFFD.
            if (iconv(cd, &inp, &inLeft, &outp, &outLeft) != static_cast<size_t>(-1) && outLeft == 0) u = w;
        }
        std::string s;
        Append(s, u);
        t->len[b] = static_cast<uint8_t>(s.size());
        for (size_t k = 0; k < s.size(); ++k) t->utf8[b][k] = s[k];
        // emplace keeps the first entry, so when two bytes decode to the same code point, Encode
        // writes the lower byte.
        if (u != 0xFFFD) t->reverse.emplace(u, static_cast<uint8_t>(b));
    }
    if (cd != reinterpret_cast<iconv_t>(-1)) iconv_close(cd);
    auto* p = t.get();
    tables.emplace(cp, std::move(t));
    return p;
}

} // namespace

// Returns nullptr for a code page not in kNames; System resolves to UTF-8's name.
const char* IconvName(uint16_t codePage) {
    const uint16_t cp = Resolve(codePage);
    for (const auto& r : kNames)
        if (r.cp == cp) return r.name;
    return nullptr;
}

// The ranges include numbers with no row in kNames, such as 28600, and the IconvName check turns
// those into false.
bool IsSingleByte(uint16_t codePage) {
    const uint16_t cp = Resolve(codePage);
    if (cp == Ascii || (cp >= 28591 && cp <= 28605) || cp == 874 || (cp >= 1250 && cp <= 1258) || cp == 437 ||
        cp == 850 || cp == 866 || cp == 20866)
        return IconvName(cp) != nullptr;
    return false;
}

// Precondition: i < s.size(). A valid sequence advances i by its length; a bad lead byte, a
// truncated sequence, a bad continuation byte, an overlong form, a surrogate or a value above
// U+10FFFF advances by one and gives U+FFFD.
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
    // The n continuation bytes must all lie before the end: a lone C3 as the last byte gives
    // U+FFFD.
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
    // The min check rejects overlong forms: C0 80 builds 0, below 0x80, so it is replaced.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++i;
        return 0xFFFD;
    }
    i += n + 1;
    return cp;
}

// Surrogates and values above U+10FFFF are written as U+FFFD; for example 0xE9 becomes C3 A9 (0xE9
// >> 6 = 3, 0xE9 & 0x3F = 0x29).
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

// Each invalid byte becomes its own U+FFFD, so the result may be longer than the number of valid
// characters.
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

namespace {
// Whether the code point NextCodePoint read from bytes[start, i) stands for
// bytes that are no valid sequence (a real U+FFFD is three bytes).
bool Invalid(std::string_view bytes, size_t start, size_t i, char32_t cp) {
    return cp == 0xFFFD && !(i - start == 3 && bytes.substr(start, 3) == "\xEF\xBF\xBD");
}
} // namespace

// All-ASCII input skips decoding; otherwise the first byte that NextCodePoint rejects makes it
// false, while an encoded U+FFFD is accepted.
bool IsValidUtf8(std::string_view bytes) {
    if (IsAscii(bytes)) return true;
    size_t i = 0;
    while (i < bytes.size()) {
        const size_t start = i;
        const char32_t cp = NextCodePoint(bytes, i);
        if (Invalid(bytes, start, i, cp)) return false;
    }
    return true;
}

// Copies valid characters as they stand and writes NUL and each invalid byte as \x and two
// uppercase hex digits, so byte FF shows as \xFF and NUL as \x00.
std::string ShowBytes(std::string_view bytes) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size());
    size_t i = 0;
    while (i < bytes.size()) {
        const size_t start = i;
        const char32_t cp = NextCodePoint(bytes, i);
        // NUL is escaped too, so the result never holds a zero byte.
        if (cp != 0 && !Invalid(bytes, start, i, cp)) {
            out.append(bytes.substr(start, i - start));
            continue;
        }
        const auto b = static_cast<unsigned char>(bytes[start]);
        ((out += "\\x") += hex[b >> 4]) += hex[b & 15];
    }
    return out;
}

// Each invalid byte becomes the three bytes of U+FFFD, so the result can be up to three times
// longer than the input.
std::string SanitizeUtf8(std::string_view bytes) {
    // Most texts are ASCII: returned as they stand.
    if (IsAscii(bytes)) return std::string(bytes);
    std::string out;
    out.reserve(bytes.size() + 8);
    size_t i = 0;
    while (i < bytes.size()) {
        const size_t start = i;
        const char32_t cp = NextCodePoint(bytes, i);
        if (Invalid(bytes, start, i, cp))
            Append(out, 0xFFFD);
        else
            out.append(bytes.substr(start, i - start));
    }
    return out;
}

// Counts code points as NextCodePoint reads them; each invalid byte counts as one.
size_t Utf8Length(std::string_view utf8) {
    size_t n = 0;
    size_t i = 0;
    while (i < utf8.size()) {
        NextCodePoint(utf8, i);
        ++n;
    }
    return n;
}

// Byte offset of the n-th code point, clamped to the size: for "aé" (61 C3 A9), n = 2 gives 3 and
// n = 5 also gives 3.
size_t Utf8Offset(std::string_view utf8, size_t n) {
    size_t i = 0;
    while (n > 0 && i < utf8.size()) {
        NextCodePoint(utf8, i);
        --n;
    }
    return i;
}

// Empty input gives empty output before any table or converter is made.
std::string Decode(std::string_view bytes, uint16_t codePage) {
    if (bytes.empty()) return {};
    const uint16_t cp = Resolve(codePage);
    if (cp == Utf8) return SanitizeUtf8(bytes);
    if (IsSingleByte(cp)) {
        const ByteTable* t = SingleByteTable(cp);
        // For these four code pages every byte goes through the table; for the others, ASCII bytes
        // are copied as they stand.
        const bool asciiSame = cp != 20866 && cp != 437 && cp != 850 && cp != 866;
        const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
        const auto* end = p + bytes.size();
        // Each byte gives at most 3 UTF-8 bytes; 4 more let every table entry be
        // stored whole. The scratch buffer is left uninitialized on purpose.
        std::unique_ptr<char[]> buf(new char[bytes.size() * 3 + 4]);
        char* o = buf.get();
        // Always copies all 4 bytes of the entry but advances only by its length, which is why the
        // buffer has 4 spare bytes.
        auto one = [&](unsigned char b) {
            std::memcpy(o, t->utf8[b].data(), 4);
            o += t->len[b];
        };
        // Eight bytes at a time: copied whole when all are ASCII, else through the table.
        while (end - p >= 8) {
            uint64_t w;
            std::memcpy(&w, p, 8);
            // The mask tests the top bit of each of the eight bytes, so one high byte sends all
            // eight through the table.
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
    // A code page with no iconv name is taken as UTF-8.
    if (!name) return SanitizeUtf8(bytes);
    return IconvConvert(bytes, name, "UTF-8", false);
}

// Unmappable characters become '?'; empty input gives empty output.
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
            // An ASCII character passes through only when the table maps that same byte back to
            // it; otherwise the reverse map decides.
            if (c < 0x80 && t->len[c] == 1 && static_cast<unsigned char>(t->utf8[c][0]) == c) {
                out.push_back(static_cast<char>(c));
                continue;
            }
            auto it = t->reverse.find(c);
            // U+FFFD is never in reverse, so invalid input bytes, already turned into U+FFFD by
            // NextCodePoint, become '?'.
            out.push_back(it != t->reverse.end() ? static_cast<char>(it->second) : '?');
        }
        return out;
    }
    const char* name = IconvName(cp);
    // Unlike Decode, an unknown code page leaves the UTF-8 bytes unchanged.
    if (!name) return std::string(utf8);
    // Sanitising first makes IconvRun's one-character skip land on character boundaries.
    return IconvConvert(SanitizeUtf8(utf8), "UTF-8", name, true);
}


// ---- ISO 2022 ---------------------------------------------------------------

namespace {

// Chooses how IsoSegment::Flush converts a set's bytes and how EncodeIn produces them.
enum class IsoKind : uint8_t { Ascii, Roman, Katakana, Kanji, Kanji2, Euc, Single };

struct IsoSet {
    std::string_view esc;  // what follows ESC to designate it
    bool g1;               // designated into G1 (bytes 0xA0..0xFF), else G0
    int width;             // bytes per character
    // Together with g1 and width, decides which byte range the set's characters use and whether
    // they pass through EUC-JP with a lead byte.
    IsoKind kind;
    uint16_t cp;           // Single: code page of its bytes
    const char* iconv;     // the converter of its bytes (Euc: as they stand)
};

// The Japanese sets go through EUC-JP: JIS X 0208 with the high bit set,
// JIS X 0212 after 0x8F, katakana after 0x8E.
constexpr IsoSet kIsoSets[] = {
    {"(B", false, 1, IsoKind::Ascii, 0, nullptr},
    {"(J", false, 1, IsoKind::Roman, 0, "JIS_C6220-1969-RO"},
    {")I", true, 1, IsoKind::Katakana, 0, "EUC-JP"},
    {"$B", false, 2, IsoKind::Kanji, 0, "EUC-JP"},
    {"$@", false, 2, IsoKind::Kanji, 0, "EUC-JP"},  // the 1978 edition, read as its successor
    {"$(B", false, 2, IsoKind::Kanji, 0, "EUC-JP"},
    {"$(D", false, 2, IsoKind::Kanji2, 0, "EUC-JP"},
    {"$)C", true, 2, IsoKind::Euc, 0, "EUC-KR"},
    {"$)A", true, 2, IsoKind::Euc, 0, "GB2312"},
    {"-A", true, 1, IsoKind::Single, 28591, nullptr},
    {"-B", true, 1, IsoKind::Single, 28592, nullptr},
    {"-C", true, 1, IsoKind::Single, 28593, nullptr},
    {"-D", true, 1, IsoKind::Single, 28594, nullptr},
    {"-L", true, 1, IsoKind::Single, 28595, nullptr},
    {"-G", true, 1, IsoKind::Single, 28596, nullptr},
    {"-F", true, 1, IsoKind::Single, 28597, nullptr},
    {"-H", true, 1, IsoKind::Single, 28598, nullptr},
    {"-M", true, 1, IsoKind::Single, 28599, nullptr},
    {"-T", true, 1, IsoKind::Single, 874, nullptr},
};

// Matches the text after ESC exactly; an empty name, used for an absent initial set, gives
// nullptr.
const IsoSet* FindIsoSet(std::string_view esc) {
    if (esc.empty()) return nullptr;
    for (const auto& s : kIsoSets)
        if (s.esc == esc) return &s;
    return nullptr;
}

// The converters of one run of ISO 2022 text, opened on first use.
class IconvCache {
public:
    IconvCache() = default;
    IconvCache(const IconvCache&) = delete;
    IconvCache& operator=(const IconvCache&) = delete;
    // Converters that failed to open are stored as -1 and skipped here.
    ~IconvCache() {
        for (auto* m : {&encoders_, &decoders_})
            for (auto& [name, cd] : *m)
                if (cd != reinterpret_cast<iconv_t>(-1)) iconv_close(cd);
    }
    // Bytes of the named encoding to UTF-8, undecodable bytes as U+FFFD.
    std::string Decode(const char* name, std::string_view bytes) {
        auto it = decoders_.find(name);
        // A failed open is cached too, so a missing encoding is tried once per run.
        if (it == decoders_.end()) it = decoders_.emplace(name, iconv_open("UTF-8", name)).first;
        // With no converter, the bytes are kept as sanitised UTF-8.
        if (it->second == reinterpret_cast<iconv_t>(-1)) return SanitizeUtf8(bytes);
        return IconvRun(it->second, bytes, false);
    }
    // The bytes of one character in the named encoding; false when it has none.
    bool One(const char* name, std::string_view utf8, std::string& bytes) {
        auto it = encoders_.find(name);
        if (it == encoders_.end()) it = encoders_.emplace(name, iconv_open(name, "UTF-8")).first;
        iconv_t cd = it->second;
        if (cd == reinterpret_cast<iconv_t>(-1)) return false;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        char buf[16];
        char* inp = const_cast<char*>(utf8.data());
        size_t inLeft = utf8.size();
        char* outp = buf;
        size_t outLeft = sizeof buf;
        // A conversion that stops early or leaves input unconsumed counts as no encoding, and so
        // does one whose output exceeds 16 bytes.
        if (iconv(cd, &inp, &inLeft, &outp, &outLeft) == static_cast<size_t>(-1) || inLeft != 0) return false;
        bytes.assign(buf, sizeof buf - outLeft);
        return true;
    }

private:
    // Keys are views of the static names in kIsoSets, so they outlive the cache.
    std::unordered_map<std::string_view, iconv_t> encoders_;
    std::unordered_map<std::string_view, iconv_t> decoders_;
};

// Bytes collected under one set (nullptr: high bytes with no G1), converted at once.
struct IsoSegment {
    // Set whose bytes are collected; nullptr stands for high bytes read while G1 holds no set.
    const IsoSet* set = nullptr;
    std::string bytes;

    // Shared with the caller, so each converter is opened once per DecodeIso2022 call.
    IconvCache& cache;

    void Flush(std::string& out) {
        if (bytes.empty()) return;
        // High bytes with no G1 set are read as Latin-1.
        if (!set) {
            out += Decode(bytes, Latin1);
        } else {
            switch (set->kind) {
            case IsoKind::Ascii: out += bytes; break;
            case IsoKind::Single: out += Decode(bytes, set->cp); break;
            case IsoKind::Roman:
            case IsoKind::Euc: out += cache.Decode(set->iconv, bytes); break;
            case IsoKind::Katakana:
            case IsoKind::Kanji:
            // JIS bytes get their high bit set to form EUC-JP: G0 Kanji 30 21 becomes B0 A1,
            // Kanji2 also gets lead 8F, and each katakana byte gets lead 8E.
            case IsoKind::Kanji2: {
                std::string euc;
                euc.reserve(bytes.size() * 2);
                for (size_t i = 0; i < bytes.size(); i += static_cast<size_t>(set->width)) {
                    if (set->kind == IsoKind::Katakana) euc += '\x8E';
                    if (set->kind == IsoKind::Kanji2) euc += '\x8F';
                    for (int k = 0; k < set->width; ++k) euc += static_cast<char>(bytes[i + k] | 0x80);
                }
                out += cache.Decode(set->iconv, euc);
                break;
            }
            }
        }
        bytes.clear();
    }
    // A change of set flushes the bytes collected so far, so each run converts under one set.
    void Add(std::string& out, const IsoSet* s, std::string_view b) {
        if (s != set) {
            Flush(out);
            set = s;
        }
        bytes += b;
    }
};

void AppendReplacement(std::string& out) { AppendUtf8(out, 0xFFFD); }

// True when every byte from index from onwards is at least min; an empty range is true.
bool AllAtLeast(std::string_view b, size_t from, unsigned char min) {
    for (size_t i = from; i < b.size(); ++i)
        if (static_cast<unsigned char>(b[i]) < min) return false;
    return true;
}

// The bytes of character c in set s as they stand in the text (G0 sets in
// 0x21..0x7E, G1 sets in 0xA0..0xFF); false when the set has no such character
// or would write it as one of the delimiters.
bool EncodeIn(const IsoSet& s, char32_t c, std::string_view utf8, IconvCache& cache, std::string& out,
              std::string_view delimiters) {
    std::string b;
    switch (s.kind) {
    case IsoKind::Ascii:
        if (c >= 0x80) return false;
        out += static_cast<char>(c);
        return true;
    case IsoKind::Single: {
        const ByteTable* t = SingleByteTable(s.cp);
        auto it = t->reverse.find(c);
        // A G1 single-byte set can only write bytes from 0xA0, so lower bytes count as absent.
        if (it == t->reverse.end() || it->second < 0xA0) return false;
        out += static_cast<char>(it->second);
        return true;
    }
    case IsoKind::Roman:
        // JIS X 0201 writes "¥" as 0x5C, which a reader takes for the value
        // delimiter: such a character is written in another set.
        if (!cache.One(s.iconv, utf8, b) || b.size() != 1 || static_cast<unsigned char>(b[0]) >= 0x80 ||
            delimiters.find(b[0]) != std::string_view::npos)
            return false;
        break;
    case IsoKind::Euc:
        // Both EUC bytes must lie in A1 to FF to fit a 94-character G1 set.
        if (!cache.One(s.iconv, utf8, b) || b.size() != 2 || !AllAtLeast(b, 0, 0xA1)) return false;
        break;
    case IsoKind::Katakana:
    case IsoKind::Kanji:
    case IsoKind::Kanji2: {
        const char lead = s.kind == IsoKind::Katakana ? '\x8E' : s.kind == IsoKind::Kanji2 ? '\x8F' : 0;
        const size_t n = static_cast<size_t>(s.width) + (lead ? 1 : 0);
        // The EUC-JP result must have the set's width plus its lead byte; the lead byte tells the
        // sets apart, e.g. 8F for Kanji2.
        if (!cache.One(s.iconv, utf8, b) || b.size() != n || (lead && b[0] != lead)) return false;
        b.erase(0, lead ? 1 : 0);
        if (!AllAtLeast(b, 0, 0xA1)) return false;
        // G0 sets use the 7-bit form, so EUC B0 A1 is written as 30 21; katakana is a G1 set and
        // keeps its high bit.
        if (!s.g1)
            for (char& ch : b) ch = static_cast<char>(ch & 0x7F);
        break;
    }
    }
    out += b;
    return true;
}

} // namespace

// Decodes ISO 2022 text: escape sequences change G0 or G1, bytes are grouped by set in an
// IsoSegment, and control bytes or resetAt characters restore the initial sets.
std::string DecodeIso2022(std::string_view bytes, const Iso2022Sets& initial, std::string_view resetAt) {
    const IsoSet* const g0Initial = FindIsoSet(initial.g0);
    const IsoSet* const g1Initial = FindIsoSet(initial.g1);
    const IsoSet* g0 = g0Initial;
    const IsoSet* g1 = g1Initial;
    std::string out;
    out.reserve(bytes.size() * 2);
    IconvCache cache;
    IsoSegment seg{nullptr, {}, cache};
    const size_t n = bytes.size();
    size_t i = 0;
    while (i < n) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        // Intermediate bytes 0x20 to 0x2F are gathered up to a final byte 0x30 to 0x7E; the
        // pending segment is flushed first, so later bytes convert under the new set.
        if (b == 0x1B) {
            size_t j = i + 1;
            while (j < n && bytes[j] >= 0x20 && bytes[j] <= 0x2F) ++j;
            seg.Flush(out);
            if (j < n && bytes[j] >= 0x30 && bytes[j] <= 0x7E) {
                // The name runs from after ESC through the final byte, e.g. "$B".
                if (const IsoSet* s = FindIsoSet(bytes.substr(i + 1, j - i))) {
                    (s->g1 ? g1 : g0) = s;
                    i = j + 1;
                    continue;
                }
            }
            // An unknown or unfinished escape becomes one U+FFFD and only the ESC byte is skipped;
            // the bytes after it are read as text.
            AppendReplacement(out);
            ++i;
            continue;
        }
        const bool g0Wide = g0 && g0->width == 2;
        // Delimiters only count under a one-byte G0, since under a two-byte G0 that byte is half
        // of a character.
        if (b < 0x20 || (!g0Wide && b < 0x80 && resetAt.find(static_cast<char>(b)) != std::string_view::npos)) {
            seg.Flush(out);
            out += static_cast<char>(b);
            g0 = g0Initial;
            g1 = g1Initial;
            ++i;
            continue;
        }
        // A character of a two-byte set, or one byte replaced when the next
        // one cannot complete it.
        auto pair = [&](const IsoSet* set, bool complete) {
            if (complete) {
                seg.Add(out, set, bytes.substr(i, 2));
                i += 2;
            } else {
                seg.Flush(out);
                AppendReplacement(out);
                ++i;
            }
        };
        const auto next = i + 1 < n ? static_cast<unsigned char>(bytes[i + 1]) : 0u;
        if (b < 0x80) {
            // Under a two-byte G0, space and DEL stay single ASCII bytes; with no G0, bytes below
            // 0x80 are read as ASCII.
            if (!g0Wide || b == 0x20 || b == 0x7F) {
                seg.Add(out, g0Wide || !g0 ? &kIsoSets[0] : g0, bytes.substr(i, 1));
                ++i;
            } else {
                // The second byte must lie in 0x21 to 0x7E; at the end of input next is 0, so a
                // lone first byte is replaced.
                pair(g0, next > 0x20 && next < 0x7F);
            }
            continue;
        }
        if (g1 && g1->width == 2) {
            // Both bytes must be at least 0xA1; otherwise one byte becomes U+FFFD and reading
            // resumes at the next.
            pair(g1, b >= 0xA1 && next >= 0xA1);
            continue;
        }
        // A one-byte G1, or none, collects the byte; with none, Flush reads it as Latin-1.
        seg.Add(out, g1, bytes.substr(i, 1));
        ++i;
    }
    seg.Flush(out);
    return out;
}

// Encodes UTF-8 as ISO 2022: each character is tried in the current G0, then the current G1, then
// ASCII if below 0x80, then each of extra in order, and the first set that has it is designated
// and used.
std::string EncodeIso2022(std::string_view utf8, const Iso2022Sets& initial, std::string_view resetAt,
                          const std::vector<std::string_view>& extra) {
    const IsoSet* const g0Initial = FindIsoSet(initial.g0);
    const IsoSet* const g1Initial = FindIsoSet(initial.g1);
    const IsoSet* g0 = g0Initial;
    const IsoSet* g1 = g1Initial;
    std::string out;
    out.reserve(utf8.size() + 8);
    IconvCache cache;
    // Writes the escape and updates the tracked state, so a set already in place is not designated
    // again.
    auto designate = [&](const IsoSet* s) {
        out += '\x1B';
        out += s->esc;
        (s->g1 ? g1 : g0) = s;
    };
    // Designates each initial set again only when it was replaced; with no initial set, only the
    // tracked state is cleared.
    auto restore = [&] {
        if (g0 != g0Initial && g0Initial) designate(g0Initial);
        if (g1 != g1Initial && g1Initial) designate(g1Initial);
        g0 = g0Initial;
        g1 = g1Initial;
    };
    size_t i = 0;
    while (i < utf8.size()) {
        const size_t start = i;
        const char32_t c = NextCodePoint(utf8, i);
        const std::string_view ch = utf8.substr(start, i - start);
        if (c < 0x20 || (c < 0x80 && resetAt.find(static_cast<char>(c)) != std::string_view::npos)) {
            restore();
            // A delimiter counts only under a one-byte G0; after it the
            // reader is back in the initial sets.
            if (c >= 0x20 && g0 && g0->width == 2) {
                designate(&kIsoSets[0]);
                g0 = g0Initial;
            }
            out += static_cast<char>(c);
            continue;
        }
        const bool g0Wide = g0 && g0->width == 2;
        // The decoder reads space as one byte even under a two-byte G0, so it is written without a
        // change of set.
        if (c == 0x20 && g0Wide) {
            out += ' ';
            continue;
        }
        if ((g0 && EncodeIn(*g0, c, ch, cache, out, resetAt)) || (g1 && EncodeIn(*g1, c, ch, cache, out, resetAt)))
            continue;
        bool done = false;
        // ASCII always encodes a character below 0x80, so such a character never reaches the extra
        // sets.
        if (c < 0x80) {
            designate(&kIsoSets[0]);
            done = EncodeIn(kIsoSets[0], c, ch, cache, out, resetAt);
        }
        for (size_t k = 0; !done && k < extra.size(); ++k) {
            const IsoSet* s = FindIsoSet(extra[k]);
            if (!s) continue;
            std::string b;
            // A set is tried into a scratch string, so a failed attempt leaves out unchanged and
            // no escape is written for it.
            if (EncodeIn(*s, c, ch, cache, b, resetAt)) {
                designate(s);
                out += b;
                done = true;
            }
        }
        if (!done) {
            // '?' must be read as one byte, so a two-byte G0 is replaced by ASCII first.
            if (g0Wide) designate(&kIsoSets[0]);
            out += '?';
        }
    }
    // The text ends in the initial sets, so a following piece starts in the state its reader
    // expects.
    restore();
    return out;
}

} // namespace korva::codepage
