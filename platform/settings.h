#pragma once
// A hierarchical settings store of keys and typed values (text, 32-bit
// integer, bytes), the kind of store the archive keeps its configuration in.
//
// TSettingsKey is one key of an in-memory tree. A TSettingsStore holds a whole
// tree: Read gives a snapshot (nothing is locked or written), Update changes
// the stored tree as one step under the writers' lock, so a failure anywhere
// in between leaves the stored tree as it was. TMemorySettings keeps the tree
// in memory (tests); TFileSettings keeps it in a text file of the ".reg"
// export syntax ("REGEDIT4", "[key path]" sections, "name"="text",
// "name"=dword:0000002a, "name"=hex:01,02), written through a temporary file
// that replaces it (mode 0600: settings may hold passwords) while a lock file
// beside it keeps concurrent savers apart.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace korva {

// A settings key or value that cannot be read, opened or written.
class ESettingsError : public EKorva {
public:
    using EKorva::EKorva;
};

enum class TSettingType : uint8_t { String, Integer, Binary };

struct TSettingValue {
    TSettingType Type = TSettingType::String;
    std::string Data;   // text (UTF-8) or bytes
    uint32_t Int = 0;   // Integer
    bool operator==(const TSettingValue&) const = default;
};

class TSettingsKey {
public:
    TSettingsKey() = default;
    TSettingsKey(const TSettingsKey& other);
    TSettingsKey& operator=(const TSettingsKey& other);
    TSettingsKey(TSettingsKey&&) noexcept = default;
    TSettingsKey& operator=(TSettingsKey&&) noexcept = default;
    bool operator==(const TSettingsKey& other) const;

    // Paths are key names joined by "\"; names ignore case. An empty path is this key.
    TSettingsKey* OpenKey(std::string_view path);
    const TSettingsKey* OpenKey(std::string_view path) const;
    bool KeyExists(std::string_view path) const { return OpenKey(path) != nullptr; }
    // Opens the key, creating what is missing; an empty name in the path raises.
    TSettingsKey& CreateKey(std::string_view path);
    // Removes the key with everything under it; false when it was not there.
    bool DeleteKey(std::string_view path);
    // Names of the sub-keys in the order a registry lists them: alphabetical,
    // ignoring case (so "10" comes before "2").
    std::vector<std::string> SubKeyNames() const;
    bool HasSubKeys() const { return !FKeys.empty(); }

    // Value names in the order they were first written.
    std::vector<std::string> ValueNames() const;
    bool ValueExists(std::string_view name) const { return Find(name) != nullptr; }
    const TSettingValue* Find(std::string_view name) const;
    bool DeleteValue(std::string_view name);

    void Write(std::string_view name, TSettingValue v);
    void WriteString(std::string_view name, std::string_view s);
    void WriteInteger(std::string_view name, int32_t v);
    void WriteBool(std::string_view name, bool v) { WriteInteger(name, v ? 1 : 0); }
    void WriteBinary(std::string_view name, std::string_view bytes);
    // A date-time as the 8 bytes of its IEEE double, little-endian.
    void WriteDateTime(std::string_view name, double dt);

    // A missing text reads as empty text. For the others a missing value raises
    // ESettingsError("Missing value '<name>'" + Where()), and a value of
    // another type (or, for the forms with a size, of another size)
    // ESettingsError("Invalid data type for '<name>'" + Where() + ": " + what
    // is stored and what was expected).
    std::string ReadString(std::string_view name) const;
    int32_t ReadInteger(std::string_view name) const;
    bool ReadBool(std::string_view name) const { return ReadInteger(name) != 0; }
    std::string ReadBinary(std::string_view name) const;
    // Exactly `size` bytes.
    std::string ReadBinary(std::string_view name, size_t size) const;
    double ReadDateTime(std::string_view name) const;

    // Where the key lies, for messages: its full path and the file that holds
    // it (empty when not known). A store's Read sets them on the whole tree;
    // a key made with CreateKey takes its parent's, with its own name added.
    // Copies keep them; comparisons ignore them.
    const std::string& Path() const { return FPath; }
    const std::string& Source() const { return FSource; }
    void SetPlace(const std::string& path, const std::string& source);
    // " in section [<path>]" and " of settings file \"<source>\"", each when known.
    std::string Where() const;

private:
    std::vector<std::pair<std::string, TSettingValue>> FValues;
    std::vector<std::pair<std::string, std::unique_ptr<TSettingsKey>>> FKeys;  // sorted as SubKeyNames
    std::string FPath, FSource;
    TSettingsKey* Child(std::string_view name) const;
    const TSettingValue& Typed(std::string_view name, TSettingType type) const;
};

class TSettingsStore {
public:
    virtual ~TSettingsStore() = default;
    // The stored tree now (an empty key when nothing is stored).
    virtual TSettingsKey Read() const = 0;
    // Replaces the stored tree by what `change` makes of a fresh copy of it, as
    // one step; when `change` or the writing fails, the store keeps what it had.
    virtual void Update(const std::function<void(TSettingsKey& root)>& change) = 0;
    // The full path of a key under the store's root, for messages.
    std::string KeyPath(std::string_view path) const {
        return path.empty() ? RootName : RootName + "\\" + std::string(path);
    }
    std::string RootName;
};

class TMemorySettings final : public TSettingsStore {
public:
    explicit TMemorySettings(std::string rootName = {}) { RootName = std::move(rootName); }
    TSettingsKey Read() const override;
    void Update(const std::function<void(TSettingsKey& root)>& change) override;

private:
    mutable std::mutex FLock;
    TSettingsKey FRoot;
};

class TFileSettings final : public TSettingsStore {
public:
    // file: the settings file; rootName: the full path of its root key, which
    // heads every section of the file.
    TFileSettings(std::filesystem::path file, std::string rootName);
    // A missing file reads as an empty tree; an empty or unreadable one raises
    // ESettingsError.
    TSettingsKey Read() const override;
    // Saves through a synced temporary file renamed over the old one; the
    // folder is synced after the rename.
    void Update(const std::function<void(TSettingsKey& root)>& change) override;
    const std::filesystem::path& File() const { return FFile; }

    // The file text of a tree, and the tree of a file text (ESettingsError with
    // the line number for text that is not of this syntax, or whose sections lie
    // outside the root).
    static std::string ToText(const TSettingsKey& root, const std::string& rootName);
    static TSettingsKey FromText(std::string_view text, const std::string& rootName);

    // Called after the new text is written and before it replaces the file;
    // a test makes a save fail there.
    std::function<void()> BeforeReplace;

private:
    std::filesystem::path FFile;
};

} // namespace korva
