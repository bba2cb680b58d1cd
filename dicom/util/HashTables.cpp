/*
 * Implements the untyped core of an insertion-ordered hash table: each node sits both in a bucket
 * chain, reached by hash & mask, and in FList, whose order gives indices and iteration. Lookups by
 * key walk one chain, and lookups by index read FList. Finding a node's index from the node is a
 * linear search of FList. Put, Unlink and ResizeTable are the only code that edits the chains, and
 * each of them keeps chain and list in step. Objects are freed only through the FFree function the
 * typed table supplies.
 */
#include "dicom/util/HashTables.h"

#include <algorithm>
#include <limits>

#include "dicom/util/DicomUtilMessages.h"
#include "platform/numconv.h"

namespace korva::HashTables {

namespace {

// Gives the smallest power of two from 8 up that is at least n, capped at 2^30; n = 20 goes 8, 16,
// 32 and gives 32, while zero or negative n gives 8. A power of two lets the hash be reduced with
// a mask instead of a modulo.
uint32_t BucketCount(int64_t n) {
    uint32_t size = 8;
    while (size < n && size < (1u << 30)) size <<= 1;
    return size;
}

[[noreturn]] void IndexError(int idx) {
    throw EKorva(msg::ListIndexOutOfBounds + std::to_string(idx) + ")");
}

} // namespace

THashTableBase::THashTableBase(int nSizeTable, FreeFn freeObj) : FFree(freeObj) {
    nTableSize = BucketCount(nSizeTable);
    nTableMask = nTableSize - 1;
    ptrTable.assign(nTableSize, nullptr);
    FList.reserve(std::max(nSizeTable, 8));
}

// THashTable's destructor has already emptied FList with ClearAll(false), so for that class this
// deletes no nodes and frees no objects.
THashTableBase::~THashTableBase() { DropNodes(); }

THashTableBase::TNode* THashTableBase::FindNode(std::string_view key) const {
    // Add and Insert reject empty keys, so an empty key cannot match any stored node.
    if (key.empty()) return nullptr;
    uint32_t h = HashKey(key);
    // The stored hash is compared first, so most non-matching nodes are skipped without a string
    // compare.
    for (TNode* n = ptrTable[h & nTableMask]; n; n = n->pNext)
        if (n->hCode == h && n->key == key) return n;
    return nullptr;
}

int THashTableBase::IndexOf(std::string_view key) const {
    TNode* n = FindNode(key);
    if (!n) return -1;
    // This is an O(Count) scan because nodes do not record their position.
    auto it = std::find(FList.begin(), FList.end(), n);
    return static_cast<int>(it - FList.begin());
}

THashTableBase::TNode* THashTableBase::NodeAt(int idx) const {
    if (idx < 0 || idx >= Count()) IndexError(idx);
    return FList[static_cast<size_t>(idx)];
}

void THashTableBase::MoveTo(int idxFrom, int idxTo) {
    if (idxFrom < 0 || idxFrom >= Count()) IndexError(idxFrom);
    // Out-of-range targets are clamped, not rejected: with 4 nodes, MoveTo(1, 9) moves the node to
    // 3.
    idxTo = std::clamp(idxTo, 0, Count() - 1);
    if (idxFrom == idxTo) return;
    auto first = FList.begin();
    // The rotation shifts the nodes in between by one: A B C D with MoveTo(0, 2) gives B C A D,
    // and MoveTo(3, 1) gives A D B C.
    if (idxFrom < idxTo)
        std::rotate(first + idxFrom, first + idxFrom + 1, first + idxTo + 1);
    else
        std::rotate(first + idxTo, first + idxFrom, first + idxFrom + 1);
}

void THashTableBase::Exchange(int idx1, int idx2) {
    if (idx1 < 0 || idx1 >= Count()) IndexError(idx1);
    if (idx2 < 0 || idx2 >= Count()) IndexError(idx2);
    // Only the list order changes; the bucket chains do not hold positions, so they stay as they
    // are.
    std::swap(FList[static_cast<size_t>(idx1)], FList[static_cast<size_t>(idx2)]);
}

int32_t THashTableBase::MaxKeyInteger() const {
    int32_t best = 0;
    for (const TNode* n : FList) {
        int32_t v = 0;
        // Keys starting with '0' are skipped, so "0" and "007" never count, and negative values
        // never beat the starting 0. key[0] relies on keys being non-empty.
        if (n->key[0] != '0' && numconv::TryTextToInt32(n->key, v) && v > best) best = v;
    }
    return best;
}

void THashTableBase::ResizeTable(uint32_t newSizeTable) {
    nTableSize = BucketCount(newSizeTable);
    nTableMask = nTableSize - 1;
    ptrTable.assign(nTableSize, nullptr);
    // Each node is pushed at the front of its new chain, so a chain ends up in reverse list order.
    // pLast is reset because the old links point into the old chains.
    for (TNode* n : FList) {
        TNode*& head = ptrTable[n->hCode & nTableMask];
        n->pLast = nullptr;
        n->pNext = head;
        if (head) head->pLast = n;
        head = n;
    }
}

bool THashTableBase::Put(std::string_view key, void* obj, int idx) {
    uint32_t h = HashKey(key);
    TNode*& head = ptrTable[h & nTableMask];
    for (TNode* n = head; n; n = n->pNext) {
        if (n->hCode == h && n->key == key) {
            void* old = n->obj;
            n->obj = obj;
            // The old object is freed unless it is null or is the very object being stored again,
            // which would otherwise be freed while still held.
            if (old && old != obj) FFree(old);
            if (idx >= 0) {
                auto it = std::find(FList.begin(), FList.end(), n);
                MoveTo(static_cast<int>(it - FList.begin()), idx);
            }
            return false;
        }
    }
    TNode* n = new TNode{h, std::string(key), obj};
    n->pNext = head;
    if (head) head->pLast = n;
    head = n;
    // Insert passes an idx >= 0 and Add passes -1; an idx at or past Count appends.
    if (idx < 0 || idx >= Count())
        FList.push_back(n);
    else
        FList.insert(FList.begin() + idx, n);
    // Keeps at most one node per bucket on average: a ninth node in 8 buckets calls
    // ResizeTable(9), which gives 16 buckets.
    if (FList.size() > nTableSize) ResizeTable(static_cast<uint32_t>(FList.size()));
    return true;
}

void* THashTableBase::Unlink(TNode* node, int idx) {
    // A node with no pLast is the head of its chain, so the bucket slot itself must move on to the
    // next node.
    if (node->pLast)
        node->pLast->pNext = node->pNext;
    else
        ptrTable[node->hCode & nTableMask] = node->pNext;
    if (node->pNext) node->pNext->pLast = node->pLast;
    // idx must be this node's position in FList. The object is returned, not freed, so the caller
    // owns it.
    FList.erase(FList.begin() + idx);
    void* obj = node->obj;
    delete node;
    return obj;
}

void* THashTableBase::RemoveKey(std::string_view key) {
    TNode* n = FindNode(key);
    if (!n) return nullptr;
    auto it = std::find(FList.begin(), FList.end(), n);
    return Unlink(n, static_cast<int>(it - FList.begin()));
}

void* THashTableBase::RemoveIdx(int idx) { return Unlink(NodeAt(idx), idx); }

void THashTableBase::ClearAll(bool resize) {
    // Objects are freed after the table is empty, so that nothing can reach a
    // half-freed table through them.
    std::vector<TNode*> nodes;
    nodes.swap(FList);
    if (resize)
        ResizeTable(8);
    else
        std::fill(ptrTable.begin(), ptrTable.end(), nullptr);
    for (TNode* n : nodes) {
        if (n->obj) FFree(n->obj);
        delete n;
    }
}

void THashTableBase::DropNodes() {
    for (TNode* n : FList) delete n;
    FList.clear();
    std::fill(ptrTable.begin(), ptrTable.end(), nullptr);
}

} // namespace korva::HashTables
