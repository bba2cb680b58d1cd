/*
 * Keeps settings as a tree of keys that hold named, typed values and named subkeys, found by
 * backslash-separated paths with ASCII case ignored. Two stores hand out copies of that tree: a
 * memory store under a lock, and a file store that reads and writes REGEDIT4 text. Every change
 * goes through Update, which runs the caller's function on a fresh copy and keeps the result only
 * if that function returns. The file store parses the whole file on each read. On update it
 * serializes the tree into a temporary sibling, syncs it and renames it over the file.
 */
#include "platform/settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/PlatformMessages.h"
#include "platform/asciicase.h"
#include "platform/lockfile.h"
#include "platform/replacefile.h"
#include "platform/system.h"

namespace korva {

namespace {

// Registry order of names: alphabetical without regard to ASCII case.
bool NameLess(std::string_view a, std::string_view b) {
    // Compares upper-cased bytes, so "beta" sorts between "Alpha" and "Gamma". It only orders
    // names; lookups use SameTextAscii.
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                        [](char x, char y) { return UpperAsciiChar(x) < UpperAsciiChar(y); });
}

// Splits at the first backslash: "a\b\c" gives "a" with rest "b\c". Without a backslash the whole
// path is returned and rest becomes empty, which ends the callers' loops.
std::string_view FirstPart(std::string_view path, std::string_view& rest) {
    const size_t p = path.find('\\');
    if (p == std::string_view::npos) {
        rest = {};
        return path;
    }
    rest = path.substr(p + 1);
    return path.substr(0, p);
}

const char* TypeText(TSettingType t) {
    switch (t) {
    case TSettingType::String: return msg::SettingsKindText;
    case TSettingType::Integer: return msg::SettingsKindInteger;
    default: return msg::SettingsKindBytes;
    }
}

// An empty parent path adds no backslash, so children of an unnamed root don't start with one.
std::string ChildPath(const std::string& parent, std::string_view name) {
    return parent.empty() ? std::string(name) : parent + "\\" + std::string(name);
}

} // namespace

// Deep copy: each subkey is cloned into a newly owned node, recursively.
TSettingsKey::TSettingsKey(const TSettingsKey& other) : FValues(other.FValues), FPath(other.FPath), FSource(other.FSource) {
    for (const auto& [name, key] : other.FKeys) FKeys.emplace_back(name, std::make_unique<TSettingsKey>(*key));
}

// The full copy is built before it is moved in, so an exception while copying leaves this key
// unchanged.
TSettingsKey& TSettingsKey::operator=(const TSettingsKey& other) {
    if (this != &other) {
        TSettingsKey copy(other);
        *this = std::move(copy);
    }
    return *this;
}

// Compares values and subkey names in stored order and with exact case, then subtrees recursively.
// FPath and FSource are ignored, but the same values written in another order compare unequal.
bool TSettingsKey::operator==(const TSettingsKey& other) const {
    if (FValues != other.FValues || FKeys.size() != other.FKeys.size()) return false;
    for (size_t i = 0; i < FKeys.size(); ++i)
        if (FKeys[i].first != other.FKeys[i].first || !(*FKeys[i].second == *other.FKeys[i].second)) return false;
    return true;
}

TSettingsKey* TSettingsKey::Child(std::string_view name) const {
    for (const auto& [n, k] : FKeys)
        if (SameTextAscii(n, name)) return k.get();
    return nullptr;
}

TSettingsKey* TSettingsKey::OpenKey(std::string_view path) {
    return const_cast<TSettingsKey*>(static_cast<const TSettingsKey*>(this)->OpenKey(path));
}

// Takes one path part per step. An empty path returns this key, and a missing part makes k null,
// which ends the loop and is returned. A trailing backslash leaves an empty rest and is ignored.
const TSettingsKey* TSettingsKey::OpenKey(std::string_view path) const {
    const TSettingsKey* k = this;
    while (k && !path.empty()) {
        std::string_view rest;
        const std::string_view name = FirstPart(path, rest);
        k = k->Child(name);
        path = rest;
    }
    return k;
}

// Walks like OpenKey but creates each missing part, so the returned key exists. An empty part,
// from a leading or doubled backslash, throws, and any parts created before it stay.
TSettingsKey& TSettingsKey::CreateKey(std::string_view path) {
    TSettingsKey* k = this;
    while (!path.empty()) {
        std::string_view rest;
        const std::string_view name = FirstPart(path, rest);
        if (name.empty()) throw ESettingsError(msg::SettingsEmptyKeyName + std::string(path) + "\"");
        TSettingsKey* c = k->Child(name);
        if (!c) {
            // A new subkey goes before the first name that sorts after it, which keeps FKeys in
            // NameLess order: "beta" added to "Alpha", "Gamma" lands second. SubKeyNames and the
            // file output follow this order.
            auto it = std::find_if(k->FKeys.begin(), k->FKeys.end(), [&](const auto& e) { return NameLess(name, e.first); });
            c = k->FKeys.emplace(it, std::string(name), std::make_unique<TSettingsKey>())->second.get();
            // The child gets its full path and source now, so errors it raises later can say where
            // it is.
            c->FPath = ChildPath(k->FPath, name);
            c->FSource = k->FSource;
        }
        k = c;
        path = rest;
    }
    return *k;
}

// Splits at the last backslash: "a\b" removes b from a, while a bare name removes a direct subkey.
// An empty name or a missing parent returns false. Erasing the entry destroys the whole subtree it
// owns.
bool TSettingsKey::DeleteKey(std::string_view path) {
    const size_t p = path.rfind('\\');
    TSettingsKey* parent = p == std::string_view::npos ? this : OpenKey(path.substr(0, p));
    const std::string_view name = p == std::string_view::npos ? path : path.substr(p + 1);
    if (!parent || name.empty()) return false;
    auto it = std::find_if(parent->FKeys.begin(), parent->FKeys.end(), [&](const auto& e) { return SameTextAscii(e.first, name); });
    if (it == parent->FKeys.end()) return false;
    parent->FKeys.erase(it);
    return true;
}

std::vector<std::string> TSettingsKey::SubKeyNames() const {
    std::vector<std::string> r;
    for (const auto& e : FKeys) r.push_back(e.first);
    return r;
}

std::vector<std::string> TSettingsKey::ValueNames() const {
    std::vector<std::string> r;
    for (const auto& e : FValues) r.push_back(e.first);
    return r;
}

const TSettingValue* TSettingsKey::Find(std::string_view name) const {
    for (const auto& e : FValues)
        if (SameTextAscii(e.first, name)) return &e.second;
    return nullptr;
}

bool TSettingsKey::DeleteValue(std::string_view name) {
    auto it = std::find_if(FValues.begin(), FValues.end(), [&](const auto& e) { return SameTextAscii(e.first, name); });
    if (it == FValues.end()) return false;
    FValues.erase(it);
    return true;
}

// A value with the same name in any case is replaced where it stands, keeping its position and
// stored spelling. Otherwise the value is appended, so output lists values in the order they were
// first written.
void TSettingsKey::Write(std::string_view name, TSettingValue v) {
    for (auto& e : FValues)
        if (SameTextAscii(e.first, name)) {
            e.second = std::move(v);
            return;
        }
    FValues.emplace_back(std::string(name), std::move(v));
}

void TSettingsKey::WriteString(std::string_view name, std::string_view s) {
    Write(name, TSettingValue{TSettingType::String, std::string(s), 0});
}

// Stores the bit pattern: -1 becomes 0xFFFFFFFF, and the cast in ReadInteger turns it back into
// -1.
void TSettingsKey::WriteInteger(std::string_view name, int32_t v) {
    Write(name, TSettingValue{TSettingType::Integer, {}, static_cast<uint32_t>(v)});
}

void TSettingsKey::WriteBinary(std::string_view name, std::string_view bytes) {
    Write(name, TSettingValue{TSettingType::Binary, std::string(bytes), 0});
}

// The double's 8 raw bytes are stored as binary, so ReadDateTime rejects any other length.
void TSettingsKey::WriteDateTime(std::string_view name, double dt) {
    unsigned char b[8];
    std::memcpy(b, &dt, 8);  // the platform is little-endian
    WriteBinary(name, std::string_view(reinterpret_cast<const char*>(b), 8));
}

// Rewrites paths through the whole subtree. Copied or parsed nodes carry another path or none.
void TSettingsKey::SetPlace(const std::string& path, const std::string& source) {
    FPath = path;
    FSource = source;
    for (auto& [name, key] : FKeys) key->SetPlace(ChildPath(path, name), source);
}

// Builds the suffix for error messages and leaves out empty parts, such as the memory store's
// source.
std::string TSettingsKey::Where() const {
    std::string w;
    if (!FPath.empty()) w += msg::SettingsInSection + FPath + "]";
    if (!FSource.empty()) w += msg::SettingsOfFile + FSource + "\"";
    return w;
}

const TSettingValue& TSettingsKey::Typed(std::string_view name, TSettingType type) const {
    const TSettingValue* v = Find(name);
    if (!v) throw ESettingsError(msg::SettingsValueMissing + std::string(name) + "'" + Where());
    if (v->Type != type)
        throw ESettingsError(msg::SettingsInvalidType + std::string(name) + "'" + Where() + msg::SettingsStoredAs +
                             TypeText(v->Type) + msg::SettingsExpected + TypeText(type));
    return *v;
}

std::string TSettingsKey::ReadString(std::string_view name) const {
    // Only an absent value reads as an empty string. A value stored with another type still throws
    // through Typed.
    return ValueExists(name) ? Typed(name, TSettingType::String).Data : std::string();
}

int32_t TSettingsKey::ReadInteger(std::string_view name) const {
    return static_cast<int32_t>(Typed(name, TSettingType::Integer).Int);
}

std::string TSettingsKey::ReadBinary(std::string_view name) const { return Typed(name, TSettingType::Binary).Data; }

// A length mismatch is reported like a wrong type, with both byte counts.
std::string TSettingsKey::ReadBinary(std::string_view name, size_t size) const {
    const std::string& b = Typed(name, TSettingType::Binary).Data;
    if (b.size() != size)
        throw ESettingsError(msg::SettingsInvalidType + std::string(name) + "'" + Where() + msg::SettingsStoredAs +
                             std::to_string(b.size()) + msg::SettingsBytesExpected + std::to_string(size) + msg::SettingsBytes);
    return b;
}

double TSettingsKey::ReadDateTime(std::string_view name) const {
    const std::string b = ReadBinary(name, 8);
    double d;
    std::memcpy(&d, b.data(), 8);
    return d;
}

// ---------------------------------------------------------------- memory store

TSettingsKey TMemorySettings::Read() const {
    std::lock_guard lock(FLock);
    TSettingsKey root(FRoot);
    root.SetPlace(RootName, {});
    return root;
}

// The stored root is replaced only after change returns, so an exception leaves it as it was. The
// lock is held throughout, so updates run one at a time.
void TMemorySettings::Update(const std::function<void(TSettingsKey& root)>& change) {
    std::lock_guard lock(FLock);
    TSettingsKey copy(FRoot);
    copy.SetPlace(RootName, {});
    change(copy);
    FRoot = std::move(copy);
}

// ---------------------------------------------------------------- file store

namespace {

const char kHexDigits[] = "0123456789abcdef";

// Escapes exactly the two characters Unquote treats specially.
std::string Quoted(std::string_view s) {
    std::string r("\"");
    for (char c : s) {
        if (c == '\\' || c == '"') r += '\\';
        r += c;
    }
    return r + "\"";
}

// Each byte adds three columns including its comma, and the line breaks after a comma once it
// reaches 76. With the prefix "Key"=hex: (10 columns), the first line holds 22 bytes (10+66=76),
// and each continuation line holds 25 (2+75=77).
void AppendHex(std::string& out, std::string_view bytes, size_t prefixLen) {
    // Continuation lines keep a line within 80 columns.
    size_t col = prefixLen;
    for (size_t i = 0; i < bytes.size(); ++i) {
        const unsigned char b = static_cast<unsigned char>(bytes[i]);
        out += kHexDigits[b >> 4];
        out += kHexDigits[b & 15];
        col += 2;
        if (i + 1 < bytes.size()) {
            out += ',';
            ++col;
            if (col >= 76) {
                out += "\\\n  ";
                col = 2;
            }
        }
    }
}

// Writes the key's section, then its values in stored order and a blank line, then each subkey
// recursively under the path extended by a backslash.
void WriteKey(std::string& out, const TSettingsKey& key, const std::string& path) {
    out += "[" + path + "]\n";
    for (const std::string& name : key.ValueNames()) {
        // A name is written quoted on one line and could not be read back if it held a control
        // character, so such a name stops the whole write.
        for (char c : name)
            if (static_cast<unsigned char>(c) < 32) throw ESettingsError(msg::SettingsInvalidValueName + name + "\"");
        const TSettingValue& v = *key.Find(name);
        std::string line = Quoted(name) + "=";
        switch (v.Type) {
        case TSettingType::String:
            // A newline or other control character would break the line format, so such text
            // becomes hex(1) bytes with one zero appended. The parser drops exactly one zero, so
            // "a\0" is written as 61,00,00 and reads back unchanged.
            if (std::any_of(v.Data.begin(), v.Data.end(), [](char c) { return static_cast<unsigned char>(c) < 32; })) {
                line += "hex(1):";
                AppendHex(line, v.Data + std::string(1, '\0'), line.size());
            } else {
                line += Quoted(v.Data);
            }
            break;
        case TSettingType::Integer: {
            char buf[16];
            // Eight lowercase digits, so 255 becomes dword:000000ff.
            std::snprintf(buf, sizeof buf, "dword:%08x", v.Int);
            line += buf;
            break;
        }
        case TSettingType::Binary:
            line += "hex:";
            AppendHex(line, v.Data, line.size());
            break;
        }
        out += line + "\n";
    }
    out += "\n";
    for (const std::string& sub : key.SubKeyNames()) WriteKey(out, *key.OpenKey(sub), path + "\\" + sub);
}

// Reads REGEDIT4 text into a fresh tree. Every error throws ESettingsError prefixed with the
// number of the last line read.
class Parser {
public:
    Parser(std::string_view text, const std::string& rootName) : FText(text), FRoot(rootName) {}

    TSettingsKey Parse() {
        TSettingsKey root;
        TSettingsKey* current = nullptr;
        std::string line;
        bool header = false;
        while (NextLine(line)) {
            if (!header) {
                // Strips a UTF-8 byte-order mark from lines before the header.
                if (line.rfind("\xEF\xBB\xBF", 0) == 0) line.erase(0, 3);
                if (Trim(line).empty()) continue;
                if (Trim(line) != "REGEDIT4") Fail(msg::SettingsNoHeader);
                header = true;
                continue;
            }
            const std::string_view t = Trim(line);
            if (t.empty() || t[0] == ';') continue;
            if (t[0] == '[') {
                if (t.back() != ']' || t.size() < 2) Fail(msg::SettingsKeyUnclosed);
                const std::string_view path = t.substr(1, t.size() - 2);
                // A section must be the root name or lie below it, with ASCII case ignored. With
                // root "App", "[APP\Win]" opens Win and "[Other]" fails. Sections may repeat or
                // come in any order, since CreateKey returns an existing key.
                if (path.size() == FRoot.size() && SameTextAscii(path, FRoot))
                    current = &root;
                else if (path.size() > FRoot.size() + 1 && SameTextAscii(path.substr(0, FRoot.size()), FRoot) &&
                         path[FRoot.size()] == '\\')
                    current = &CreateKey(root, path.substr(FRoot.size() + 1));
                else
                    Fail(msg::SettingsKeyOutside + std::string(path) + msg::SettingsKeyLiesOutside + FRoot + "\"");
                continue;
            }
            if (!current) Fail(msg::SettingsValueBeforeKey);
            ParseValue(t, *current);
        }
        // Reached without a header only when every line was blank. Text that is empty or holds
        // only spaces and tabs gives an empty root, but blank lines with line breaks fail, because
        // Trim keeps newlines.
        if (!header && !FText.empty() && !Trim(FText).empty()) Fail(msg::SettingsNoHeader);
        return root;
    }

private:
    // Adds the line number to key-creation errors. Fail never returns, so control can't run off
    // the end.
    TSettingsKey& CreateKey(TSettingsKey& root, std::string_view path) {
        try {
            return root.CreateKey(path);
        } catch (const ESettingsError& e) {
            Fail(e.what());
        }
    }

    [[noreturn]] void Fail(const std::string& what) const {
        throw ESettingsError(msg::SettingsFileLine + std::to_string(FLineNo) + ": " + what);
    }

    static std::string_view Trim(std::string_view s) {
        size_t b = 0, e = s.size();
        while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
        while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
        return s.substr(b, e - b);
    }

    // Splits at '\n' and drops one trailing '\r', so CRLF files read the same. A final line
    // without a newline is still returned, and FPos may then step past the end, which ends
    // reading.
    bool NextLine(std::string& line) {
        if (FPos >= FText.size()) return false;
        size_t e = FText.find('\n', FPos);
        if (e == std::string_view::npos) e = FText.size();
        line.assign(FText.substr(FPos, e - FPos));
        if (!line.empty() && line.back() == '\r') line.pop_back();
        FPos = e + 1;
        ++FLineNo;
        return true;
    }

    // A quoted text starting at s[i] == '"'; i ends past the closing quote.
    std::string Unquote(std::string_view s, size_t& i) {
        std::string r;
        ++i;
        for (; i < s.size(); ++i) {
            // A backslash takes the next character literally. A backslash at the end or a missing
            // closing quote fails.
            if (s[i] == '\\') {
                if (i + 1 >= s.size()) break;
                r += s[++i];
            } else if (s[i] == '"') {
                ++i;
                return r;
            } else {
                r += s[i];
            }
        }
        Fail(msg::SettingsQuoteUnclosed);
    }

    // While the text ends with a backslash, the backslash is dropped and the next trimmed line is
    // appended, so errors report the last line joined. Bytes are exactly two digits separated by
    // commas, with spaces and a trailing comma allowed: "01, 2f" gives two bytes, and "1,2f" fails
    // on the comma.
    std::string HexBytes(std::string_view first) {
        std::string all(first);
        std::string next;
        while (!all.empty() && Trim(all).back() == '\\') {
            all = std::string(Trim(all));
            all.pop_back();
            if (!NextLine(next)) Fail(msg::SettingsContinuedAtEnd);
            all += Trim(next);
        }
        std::string out;
        std::string_view s = Trim(all);
        size_t i = 0;
        while (i < s.size()) {
            while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
            if (i >= s.size()) break;
            auto digit = [&](char c) -> int {
                if (c >= '0' && c <= '9') return c - '0';
                if (c >= 'a' && c <= 'f') return c - 'a' + 10;
                if (c >= 'A' && c <= 'F') return c - 'A' + 10;
                Fail("\"" + std::string(1, c) + msg::SettingsNotHexDigit);
            };
            if (i + 1 >= s.size()) Fail(msg::SettingsHalfByte);
            out += static_cast<char>(digit(s[i]) * 16 + digit(s[i + 1]));
            i += 2;
            while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
            if (i < s.size()) {
                if (s[i] != ',') Fail(msg::SettingsBytesNoCommas);
                ++i;
            }
        }
        return out;
    }

    // The name is @ (empty) or quoted, and spaces may come before '='. The data's prefix chooses
    // the kind and is matched case-sensitively.
    void ParseValue(std::string_view t, TSettingsKey& key) {
        size_t i = 0;
        std::string name;
        if (t[0] == '@')
            i = 1;
        else if (t[0] == '"')
            name = Unquote(t, i);
        else
            Fail(msg::SettingsNeitherKeyNorValue);
        while (i < t.size() && (t[i] == ' ' || t[i] == '\t')) ++i;
        if (i >= t.size() || t[i] != '=') Fail(msg::SettingsEqualsExpected);
        std::string_view data = Trim(t.substr(i + 1));
        if (!data.empty() && data[0] == '"') {
            size_t k = 0;
            std::string s = Unquote(data, k);
            // Text after the closing quote other than spaces fails rather than being dropped.
            if (!Trim(data.substr(k)).empty()) Fail(msg::SettingsTextAfterQuote);
            key.WriteString(name, s);
        } else if (data.rfind("dword:", 0) == 0) {
            const std::string_view h = data.substr(6);
            uint32_t v = 0;
            // At most eight digits keeps v within 32 bits, so ffffffff is the largest value.
            if (h.empty() || h.size() > 8) Fail(msg::SettingsDwordDigits);
            for (char c : h) {
                int d = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
                if (d < 0) Fail(msg::SettingsDwordDigits);
                v = v * 16 + static_cast<uint32_t>(d);
            }
            key.Write(name, TSettingValue{TSettingType::Integer, {}, v});
        } else if (data.rfind("hex:", 0) == 0) {
            key.WriteBinary(name, HexBytes(data.substr(4)));
        } else if (data.rfind("hex(1):", 0) == 0) {
            std::string s = HexBytes(data.substr(7));
            // Drops only the zero that WriteKey appends. Earlier zero bytes stay part of the text.
            if (!s.empty() && s.back() == '\0') s.pop_back();
            key.WriteString(name, s);
        } else {
            Fail(msg::SettingsUnknownKind);
        }
    }

    std::string_view FText;
    std::string FRoot;
    size_t FPos = 0;
    int FLineNo = 0;
};

} // namespace

TFileSettings::TFileSettings(std::filesystem::path file, std::string rootName) : FFile(std::move(file)) {
    RootName = std::move(rootName);
}

std::string TFileSettings::ToText(const TSettingsKey& root, const std::string& rootName) {
    std::string out = "REGEDIT4\n\n";
    WriteKey(out, root, rootName);
    return out;
}

TSettingsKey TFileSettings::FromText(std::string_view text, const std::string& rootName) { return Parser(text, rootName).Parse(); }

TSettingsKey TFileSettings::Read() const {
    std::ifstream in(FFile, std::ios::binary);
    // A missing file reads as an empty tree, that is, the defaults. A file that exists but can't
    // be opened throws.
    if (!in) {
        if (!std::filesystem::exists(FFile)) {
            TSettingsKey root;
            root.SetPlace(RootName, FFile.string());
            return root;
        }
        throw ESettingsError(msg::SettingsCannotOpen + FFile.string() + "\". " + LastErrorText());
    }
    std::stringstream ss;
    ss << in.rdbuf();
    if (in.bad()) throw ESettingsError(msg::SettingsCannotRead + FFile.string() + "\". " + LastErrorText());
    // A settings file that exists holds at least its header: an empty one
    // (cut short by a crash, a full disk) must not load as the defaults.
    const std::string text = ss.str();
    if (text.find_first_not_of(" \t\r\n") == std::string::npos)
        throw ESettingsError(msg::SettingsFile + FFile.string() + msg::SettingsEmptyOrUnreadable);
    // Parsing knows no file name, so the place is set afterwards for later messages.
    TSettingsKey root = FromText(text, RootName);
    root.SetPlace(RootName, FFile.string());
    return root;
}

void TFileSettings::Update(const std::function<void(TSettingsKey& root)>& change) {
    std::error_code ec;
    const std::filesystem::path folder = FFile.has_parent_path() ? FFile.parent_path() : std::filesystem::path(".");
    // The result is ignored. A folder that still doesn't exist makes creating the temporary file
    // fail at the latest.
    std::filesystem::create_directories(folder, ec);
    // Held until Update returns, so the file is read, changed and replaced under one lock.
    const TLockFile lock = TLockFile::Acquire(FFile.string() + ".lock");
    // Reading inside the lock picks up other writers' changes. If change or ToText throws, nothing
    // is written.
    TSettingsKey root = Read();
    change(root);
    const std::string text = ToText(root, RootName);
    // The temporary file sits beside the link-resolved target, and its destructor removes the file
    // on any throw before Commit.
    TReplaceFile replace(FFile);
    int fd;
    // TReplaceFile already created the empty file. It is reopened here, retrying while a signal
    // interrupts.
    do fd = ::open(replace.TempPath().c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) throw ESettingsError(msg::SettingsCannotWrite + replace.TempPath().string() + "\". " + LastErrorText());
    // Only the owner reads the settings: they may hold passwords.
    bool ok = ::fchmod(fd, 0600) == 0;
    size_t done = 0;
    while (ok && done < text.size()) {
        const ssize_t w = ::write(fd, text.data() + done, text.size() - done);
        if (w < 0 && errno == EINTR) continue;
        // A write of zero bytes counts as failure, so the loop can't spin.
        ok = w > 0;
        if (ok) done += static_cast<size_t>(w);
    }
    // The data reaches the disk before the rename, and the rename itself
    // after it (the folder's entry), so a crash leaves the old file or the
    // whole new one, never an empty one.
    if (ok) ok = ::fsync(fd) == 0;
    // errno is saved before close, so the reported error is that of the failed write or sync.
    const int err = errno;
    if (::close(fd) != 0) ok = false;
    if (!ok) throw ESettingsError(msg::SettingsCannotWrite + FFile.string() + "\". " + LastErrorText(err));
    // Runs when the new file is complete and synced but not yet in place.
    if (BeforeReplace) BeforeReplace();
    replace.Commit();
    // The rename happened in the folder of the resolved target, which may differ from FFile's
    // folder, so that folder is synced.
    const std::filesystem::path target = replace.Target();
    const std::filesystem::path targetFolder = target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
    int dirFd;
    do dirFd = ::open(targetFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    while (dirFd < 0 && errno == EINTR);
    if (dirFd < 0) throw ESettingsError(msg::SettingsCannotWrite + FFile.string() + "\". " + LastErrorText());
    const bool synced = ::fsync(dirFd) == 0;
    const int dirErr = errno;
    ::close(dirFd);
    if (!synced) throw ESettingsError(msg::SettingsCannotWrite + FFile.string() + "\". " + LastErrorText(dirErr));
}

} // namespace korva
