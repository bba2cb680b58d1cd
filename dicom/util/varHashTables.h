#pragma once
// An insertion-ordered hash table that keeps fixed-size data records inside its
// nodes, the reference-counted typed value cell built on it, and the loader of
// indented text files (language files) into trees of such cells.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "dicom/util/TipoVar.h"

namespace korva::varHashTables {

using TProcData = void (*)(void* pData);
using TProcKeyData = void (*)(const std::string& key, void* pData);
using TProcKeyDataUser = void (*)(const std::string& key, void* pData, void* pUser);
using TFuncDataData = int (*)(const void* pData1, const void* pData2);
// Copies from pData1 into pData2.
using TProcDataData = void (*)(const void* pData1, void* pData2);

// Keys are 8-bit strings compared byte by byte. Records are copied bytewise into
// the node; fCopyData (on copying adds) and fDestroyData (whenever data is
// dropped) let records own resources.
class THashTable {
public:
    THashTable(TProcDataData funcCopy, TProcData funcDestroy, uint32_t dataSizeBuffer, uint32_t nSize);
    ~THashTable();
    THashTable(const THashTable&) = delete;
    THashTable& operator=(const THashTable&) = delete;

    static uint32_t HashKey(std::string_view key);

    // Stores dataSize bytes from pData under key. True when the key is new.
    // Raises EKorva("Key a lunghezza 0 in table hash") for an empty key.
    bool Add(std::string_view key, const void* pData, uint32_t dataSize, bool isInsert);
    bool Del(std::string_view key);
    void* GetData(std::string_view key) const;
    bool ExistsKey(std::string_view key) const { return GetData(key) != nullptr; }
    void Resize(uint32_t newSize);
    void Clear();

    // Cursor over the insertion order.
    void* First();
    void* Last();
    void* Next();
    void* Prec();
    void* PtrData() const;
    std::string Key() const;
    bool Eof() const { return pCursor == nullptr; }

    void Scan(TProcData op) const;
    void Scan(TProcKeyData op) const;
    void Scan(TProcKeyDataUser op, void* pUser) const;
    // Stable ascending order by cmp over the records.
    void Sort(TFuncDataData cmp);

    uint32_t Count() const { return nNumOfElements; }
    uint32_t TableSize() const { return nTableSize; }
    uint32_t DataSizeBuffer() const { return nSizeData; }

private:
    struct Node;
    Node* FindNode(std::string_view key, uint32_t hash) const;
    void StoreData(Node* node, const void* pData, uint32_t dataSize, bool isInsert);
    void LinkBucket(Node* node);
    void FreeNode(Node* node);
    void FreeNodes();
    void SetBuckets(uint32_t size);

    uint32_t nTableSize = 0;
    uint32_t nTableMask = 0;
    uint32_t nSizeData = 0;
    uint32_t nNumOfElements = 0;
    Node* pCursor = nullptr;
    Node* pListHead = nullptr;
    Node* pListTail = nullptr;
    std::vector<Node*> pArrayNodi;
    TProcData fDestroyData = nullptr;
    TProcDataData fCopyData = nullptr;
};

// Cell types: the value tree's.
using korva::TTipoVar;
using korva::TIPO_NULL;
using korva::TIPO_INTEGER;
using korva::TIPO_BOOLEAN;
using korva::TIPO_FLOAT;
using korva::TIPO_STRING;
using korva::TIPO_ARRAY;
using korva::TIPO_RESOURCE;

// A shared typed value. An array's table holds references to child cells.
struct TValueCell {
    uint32_t RefCount;  // 32-bit so that it cannot wrap and free a shared cell early
    uint8_t Tipo;
    union {
        int32_t Integer;
        bool Boolean;
        double Float;
        std::string* String;
        THashTable* Table;
        void* Pointer;
    };
};

// A new table whose slots hold child cell references.
THashTable* NewCellTable();
void CellTableCopyData(const void* pData1, void* pData2);
void CellTableDestroyData(void* pData);
// A new table holding deep copies of the source's children in order.
THashTable* CopyCellTable(const THashTable* src);

TValueCell* NewValueCell();
TValueCell* ValueCellAddRef(TValueCell* cell);
// Drops one reference; the last frees the cell with its payload. cell becomes null.
void ValueCellRelease(TValueCell*& cell);
void CopyValueCell(const TValueCell* src, TValueCell* dst);
void ConvertValueCell(TValueCell* cell, uint8_t tipo);
void CopyValueCellAs(const TValueCell* src, TValueCell* dst, uint8_t tipo);

// 1 + the largest key made only of digits and not beginning with "0"; "0" when none.
std::string NextIntegerKey(const THashTable& table);
// Stores child's reference under key (the next integer key when empty), releasing
// a child it replaces. False, and child left to the caller, when cell is no array.
bool ValueCellAddChild(TValueCell* cell, std::string_view key, TValueCell* child);
bool ValueCellAddChildRef(TValueCell* cell, std::string_view key, TValueCell* child);
TValueCell* ValueCellChild(const TValueCell* cell, std::string_view key);
std::string ValueCellChildAsString(const TValueCell* cell, std::string_view key);
TValueCell* ValueCellAddArray(TValueCell* cell, std::string_view key);
bool ValueCellSetChildString(TValueCell* cell, std::string_view key, std::string_view text);
void ValueCellSetString(TValueCell* cell, std::string_view text);
std::string ValueCellAsString(const TValueCell* cell);
bool ValueCellIsTrue(const TValueCell* cell);
uint32_t ValueCellCount(const TValueCell* cell);

int32_t ParseIntPrefix(std::string_view text);
double ParseFloatPrefix(std::string_view text);
// Float text with "." as decimal separator, 15 significant digits, general form.
std::string ValueFloatToStr(double x);

// The cell becomes an array holding the file's text tree. Raises EFOpenError
// when the file cannot be opened.
void LoadValueTreeFromFile(TValueCell* cell, const std::filesystem::path& fileName);
// Reads lines from index into cell (an array) until a "." line closes the
// level or the lines end; index ends past the last line read.
void LoadValueTreeFromLines(TValueCell* cell, const std::vector<std::string>& lines, size_t& index);

// Owns one reference to a cell.
class TValueCellRef {
public:
    TValueCellRef() = default;
    explicit TValueCellRef(TValueCell* adopt) : cell_(adopt) {}
    ~TValueCellRef() { ValueCellRelease(cell_); }
    TValueCellRef(const TValueCellRef&) = delete;
    TValueCellRef& operator=(const TValueCellRef&) = delete;
    TValueCellRef(TValueCellRef&& other) noexcept : cell_(other.release()) {}
    TValueCellRef& operator=(TValueCellRef&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    TValueCell* get() const { return cell_; }
    TValueCell* operator->() const { return cell_; }
    TValueCell* release() {
        TValueCell* c = cell_;
        cell_ = nullptr;
        return c;
    }
    void reset(TValueCell* adopt = nullptr) {
        ValueCellRelease(cell_);
        cell_ = adopt;
    }

private:
    TValueCell* cell_ = nullptr;
};

} // namespace korva::varHashTables
