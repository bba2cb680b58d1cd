#pragma once
// Insertion-ordered hash table of owned objects under text keys (djb2 hash,
// chained buckets, a power-of-two bucket count that grows with the count).
// The list order is the order of iteration and of indices.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "dicom/util/DicomUtilMessages.h"
#include "platform/blockcache.h"
#include "platform/error.h"

namespace korva::HashTables {

inline constexpr const char* ErrKeyMissing = msg::KeyMissing;

// djb2 over the key's bytes taken as signed 8-bit values, 32-bit wrap-around.
// The text tables of varHashTables hash with it too.
inline uint32_t HashKey(std::string_view key) {
    uint32_t h = 5381;
    for (char c : key) h = h * 33u + static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(c)));
    return h;
}

// Untyped core; THashTable<T> below gives it types and ownership.
class THashTableBase {
public:
    struct TNode {
        static void* operator new(size_t n) { return TBlockCache<sizeof(TNode)>::New(n); }
        static void operator delete(void* p, size_t n) noexcept { TBlockCache<sizeof(TNode)>::Delete(p, n); }
        uint32_t hCode;
        std::string key;
        void* obj;
        TNode* pNext = nullptr;
        TNode* pLast = nullptr;
    };

    int Count() const { return static_cast<int>(FList.size()); }
    uint32_t TableSize() const { return nTableSize; }
    TNode* FindNode(std::string_view key) const;
    bool ExistsKey(std::string_view key) const { return FindNode(key) != nullptr; }
    int IndexOf(std::string_view key) const;
    const std::string& KeyAt(int idx) const { return NodeAt(idx)->key; }
    // Moves the node at idxFrom to idxTo (clamped to 0..Count-1).
    void MoveTo(int idxFrom, int idxTo);
    void Exchange(int idx1, int idx2);
    // The largest key that reads as an integer and does not start with "0"; 0 when none is larger.
    int32_t MaxKeyInteger() const;
    void ResizeTable(uint32_t newSizeTable);

protected:
    using FreeFn = void (*)(void*) noexcept;
    THashTableBase(int nSizeTable, FreeFn freeObj);
    ~THashTableBase();
    THashTableBase(const THashTableBase&) = delete;
    THashTableBase& operator=(const THashTableBase&) = delete;

    TNode* NodeAt(int idx) const;
    // Stores obj under key; the previous object of an existing key is freed.
    // idx < 0 appends a new node; otherwise a new node goes to idx and an
    // existing one moves there. True for a new key.
    bool Put(std::string_view key, void* obj, int idx);
    void* Unlink(TNode* node, int idx);
    void* RemoveKey(std::string_view key);
    void* RemoveIdx(int idx);
    void ClearAll(bool resize = true);
    // Frees the nodes without touching their objects (they were taken).
    void DropNodes();

    std::vector<TNode*> FList;
    uint32_t nTableSize = 8;
    uint32_t nTableMask = 7;
    std::vector<TNode*> ptrTable;
    FreeFn FFree;
};

template <class T>
class THashTable : public THashTableBase {
public:
    explicit THashTable(int nSizeTable = 8) : THashTableBase(nSizeTable, &FreeObj) {}
    ~THashTable() { ClearAll(false); }

    // Raises "Key non specificata" for an empty key (obj stays the caller's).
    // An existing key: its object is freed and obj takes its place; false.
    bool Add(std::string_view key, std::unique_ptr<T>&& obj) {
        if (key.empty()) throw EKorva(ErrKeyMissing);
        return Put(key, obj.release(), -1);
    }
    // As Add, but a new node goes to position idx (appended when idx >= Count)
    // and an existing node moves to idx.
    bool Insert(int idx, std::string_view key, std::unique_ptr<T>&& obj) {
        if (key.empty()) throw EKorva(ErrKeyMissing);
        return Put(key, obj.release(), idx < 0 ? 0 : idx);
    }
    std::unique_ptr<T> Remove(std::string_view key) { return std::unique_ptr<T>(static_cast<T*>(RemoveKey(key))); }
    std::unique_ptr<T> RemoveFromIdx(int idx) { return std::unique_ptr<T>(static_cast<T*>(RemoveIdx(idx))); }
    bool Delete(std::string_view key) { return Remove(key) != nullptr; }
    void DeleteFromIdx(int idx) { RemoveFromIdx(idx); }
    T* GetObject(std::string_view key) const {
        TNode* n = FindNode(key);
        return n ? static_cast<T*>(n->obj) : nullptr;
    }
    T* ObjectAt(int idx) const { return static_cast<T*>(NodeAt(idx)->obj); }
    // Frees every object and node; back to 8 buckets.
    void Clear() { ClearAll(); }
    // Hands every object to f (as an owning pointer) and empties the table.
    template <class F>
    void Drain(F&& f) {
        for (TNode* n : FList) {
            void* o = n->obj;
            n->obj = nullptr;
            f(std::unique_ptr<T>(static_cast<T*>(o)));
        }
        DropNodes();
    }

private:
    static void FreeObj(void* p) noexcept { delete static_cast<T*>(p); }
};

} // namespace korva::HashTables
