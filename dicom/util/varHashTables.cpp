/*
 * Stores fixed-size records under byte-string keys in a hash table whose nodes are each one block,
 * chained both into a bucket and into an ordered list that drives the cursor, Scan and Sort. Value
 * cells are reference-counted typed values; an array cell owns a table whose records are single
 * TValueCell pointers, each holding one reference to a child. Release and deep copy walk cell
 * trees with explicit work lists rather than recursion, and a release started during another on
 * the same thread is queued for the outer one to finish. Type conversions follow PHP-like rules,
 * and the text loader builds a tree of array and string cells from "[name]", "." and "key=value"
 * lines.
 */
#include "dicom/util/varHashTables.h"

#include "dicom/util/DicomUtilMessages.h"
#include "dicom/util/HashTables.h"
#include "platform/convert.h"
#include "platform/error.h"
#include "platform/numconv.h"
#include "platform/textfile.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace korva::varHashTables {

// ---- table

// One allocation per node: this header, then nSizeData bytes of inline data
// (aligned for any record), then the key bytes.
struct THashTable::Node {
    // Full hash kept so FindNode can reject most nodes without comparing keys and SetBuckets can
    // rehash without recomputing it.
    uint32_t hash;
    uint32_t keyLen;
    // Points either at the inline area or at a separate block of exactly the record's size when it
    // exceeds nSizeData; DataIsInline tells FreeNode which.
    void* data;
    // Bucket chains are doubly linked so Del can unlink a node it already holds without walking
    // its bucket.
    Node* bucketNext;
    Node* bucketPrev;
    // The list keeps insertion order (or Sort's order); a key replaced by Add keeps its place.
    Node* listNext;
    Node* listPrev;

    // Offset of the inline data: the header rounded up to the strictest alignment.
    static constexpr size_t Header() {
        constexpr size_t a = alignof(std::max_align_t);
        // Rounds up to a multiple of the alignment, e.g. a 44-byte header with 16-byte alignment
        // gives (44 + 15) / 16 * 16 = 48.
        return (sizeof(Node) + a - 1) / a * a;
    }
    std::byte* Inline() { return reinterpret_cast<std::byte*>(this) + Header(); }
    bool DataIsInline() { return data == Inline(); }
    std::string_view KeyView(uint32_t sizeData) const {
        // The key lies after the whole inline area, so sizeData must be the owning table's
        // nSizeData even when the record is stored outside the node.
        return {reinterpret_cast<const char*>(this) + Header() + sizeData, keyLen};
    }
};

namespace {

// Returns the smallest power of two not below n, at least 8 and at most 2^31, e.g. n = 20 goes 8,
// 16, 32; a power of two lets nTableMask replace a modulo.
uint32_t BucketCountFor(uint32_t n) {
    uint32_t size = 8;
    while (size < n && size < (1u << 31)) size <<= 1;
    return size;
}

} // namespace

THashTable::THashTable(TProcDataData funcCopy, TProcData funcDestroy, uint32_t dataSizeBuffer, uint32_t nSize)
    : nSizeData(dataSizeBuffer), fDestroyData(funcDestroy), fCopyData(funcCopy) {
    // nSize is only a hint rounded by BucketCountFor; either callback may be null.
    SetBuckets(nSize);
}

THashTable::~THashTable() { FreeNodes(); }

uint32_t THashTable::HashKey(std::string_view key) { return HashTables::HashKey(key); }

// Rebuilds every chain from the ordered list, so all nodes stay reachable after a resize; each
// node is pushed at its bucket head, so chains end up in reverse list order.
void THashTable::SetBuckets(uint32_t size) {
    nTableSize = BucketCountFor(size);
    nTableMask = nTableSize - 1;
    pArrayNodi.assign(nTableSize, nullptr);
    for (Node* n = pListHead; n; n = n->listNext) LinkBucket(n);
}

void THashTable::LinkBucket(Node* node) {
    // A reference into the vector, so assigning head updates the bucket itself.
    Node*& head = pArrayNodi[node->hash & nTableMask];
    node->bucketPrev = nullptr;
    node->bucketNext = head;
    if (head) head->bucketPrev = node;
    head = node;
}

THashTable::Node* THashTable::FindNode(std::string_view key, uint32_t hash) const {
    for (Node* n = pArrayNodi[hash & nTableMask]; n; n = n->bucketNext) {
        // Hash and length are compared first, so the byte comparison runs only on likely matches.
        if (n->hash == hash && n->keyLen == key.size() && n->KeyView(nSizeData) == key) return n;
    }
    return nullptr;
}

// Records up to nSizeData bytes go inline, larger ones into their own block; with a null pData or
// size 0 no bytes are copied.
void THashTable::StoreData(Node* node, const void* pData, uint32_t dataSize, bool isInsert) {
    if (dataSize <= nSizeData) {
        node->data = node->Inline();
    } else {
        node->data = ::operator new(dataSize);
    }
    if (dataSize > 0 && pData) std::memcpy(node->data, pData, dataSize);
    // For a copying add the callback runs after the bytewise copy and may overwrite the stored
    // bytes with a record of its own, as CellTableCopyData does.
    if (!isInsert && fCopyData) fCopyData(pData, node->data);
}

// A present key is overwritten in place and false is returned; only a new key grows the table and
// may trigger a resize.
bool THashTable::Add(std::string_view key, const void* pData, uint32_t dataSize, bool isInsert) {
    if (key.empty()) throw EKorva(msg::EmptyHashKey);
    const uint32_t hash = HashKey(key);
    if (Node* node = FindNode(key, hash)) {
        // The old record is destroyed before its block is freed, so the callback can still read
        // it.
        if (fDestroyData) fDestroyData(node->data);
        if (!node->DataIsInline()) ::operator delete(node->data);
        // Resetting to the inline area first means a throwing allocation in StoreData leaves no
        // pointer to the freed block.
        node->data = node->Inline();
        StoreData(node, pData, dataSize, isInsert);
        return false;
    }
    // Keeps header, inline area and key within 32 bits, so keyLen's cast cannot truncate.
    if (key.size() > UINT32_MAX - nSizeData - Node::Header()) throw std::bad_alloc();
    void* block = ::operator new(Node::Header() + nSizeData + key.size());
    Node* node = ::new (block) Node{hash, static_cast<uint32_t>(key.size()), nullptr, nullptr, nullptr, nullptr, nullptr};
    std::memcpy(node->Inline() + nSizeData, key.data(), key.size());
    // The node is not yet linked, so on a failure freeing the block leaves the table as it was.
    try {
        StoreData(node, pData, dataSize, isInsert);
    } catch (...) {
        ::operator delete(block);
        throw;
    }
    LinkBucket(node);
    node->listPrev = pListTail;
    if (pListTail) pListTail->listNext = node;
    else pListHead = node;
    pListTail = node;
    // A cursor that had run past the end (Eof) now stands on the added node.
    if (!pCursor) pCursor = node;
    ++nNumOfElements;
    // Keeps at most one node per bucket on average: the ninth add to 8 buckets calls Resize(9),
    // giving 16.
    if (nNumOfElements > nTableSize) Resize(nNumOfElements);
    return true;
}

// Frees storage only; callers run fDestroyData first.
void THashTable::FreeNode(Node* node) {
    if (!node->DataIsInline()) ::operator delete(node->data);
    node->~Node();
    ::operator delete(static_cast<void*>(node));
}

// Unlinks the node from its bucket and the list, moving the cursor on to the next node if it stood
// on it.
bool THashTable::Del(std::string_view key) {
    if (key.empty()) return false;
    Node* node = FindNode(key, HashKey(key));
    if (!node) return false;
    if (node->bucketPrev) node->bucketPrev->bucketNext = node->bucketNext;
    else pArrayNodi[node->hash & nTableMask] = node->bucketNext;
    if (node->bucketNext) node->bucketNext->bucketPrev = node->bucketPrev;
    if (node->listPrev) node->listPrev->listNext = node->listNext;
    else pListHead = node->listNext;
    if (node->listNext) node->listNext->listPrev = node->listPrev;
    else pListTail = node->listPrev;
    if (pCursor == node) pCursor = node->listNext;
    --nNumOfElements;
    // The node is already unlinked and counted out, so the table is consistent while the callback
    // runs.
    if (fDestroyData) fDestroyData(node->data);
    FreeNode(node);
    return true;
}

// Returns the record's address inside the table (for cell tables, the address of the child
// pointer), valid until the key is deleted or replaced.
void* THashTable::GetData(std::string_view key) const {
    if (key.empty()) return nullptr;
    Node* node = FindNode(key, HashKey(key));
    return node ? node->data : nullptr;
}

// May also shrink below the element count, which only lengthens chains; the minimum stays 8
// buckets.
void THashTable::Resize(uint32_t newSize) { SetBuckets(newSize); }

void THashTable::Clear() {
    FreeNodes();
    SetBuckets(8);
}

void THashTable::FreeNodes() {
    // Detach the list first: a destroy callback must not see half-freed nodes.
    Node* n = pListHead;
    pListHead = pListTail = pCursor = nullptr;
    nNumOfElements = 0;
    // The bucket count is kept; Clear shrinks it afterwards.
    pArrayNodi.assign(pArrayNodi.size(), nullptr);
    while (n) {
        Node* next = n->listNext;
        if (fDestroyData) fDestroyData(n->data);
        FreeNode(n);
        n = next;
    }
}

// Each cursor move returns the record at the new position, or null once the cursor leaves the
// list.
void* THashTable::First() {
    pCursor = pListHead;
    return PtrData();
}

void* THashTable::Last() {
    pCursor = pListTail;
    return PtrData();
}

void* THashTable::Next() {
    // At Eof the cursor stays null; First or Last is needed to restart.
    if (pCursor) pCursor = pCursor->listNext;
    return PtrData();
}

void* THashTable::Prec() {
    if (pCursor) pCursor = pCursor->listPrev;
    return PtrData();
}

void* THashTable::PtrData() const { return pCursor ? pCursor->data : nullptr; }

// Empty text when the cursor is at Eof.
std::string THashTable::Key() const { return pCursor ? std::string(pCursor->KeyView(nSizeData)) : std::string(); }

void THashTable::Scan(TProcData op) const {
    if (!op) return;
    // Visits records in list order, the same order as the cursor.
    for (Node* n = pListHead; n; n = n->listNext) op(n->data);
}

void THashTable::Scan(TProcKeyData op) const {
    if (!op) return;
    for (Node* n = pListHead; n; n = n->listNext) op(std::string(n->KeyView(nSizeData)), n->data);
}

void THashTable::Scan(TProcKeyDataUser op, void* pUser) const {
    if (!op) return;
    for (Node* n = pListHead; n; n = n->listNext) op(std::string(n->KeyView(nSizeData)), n->data, pUser);
}

// Reorders only the list links; bucket chains depend on the hash alone, and the cursor stays on
// the same node.
void THashTable::Sort(TFuncDataData cmp) {
    if (!cmp || nNumOfElements < 2) return;
    std::vector<Node*> nodes;
    nodes.reserve(nNumOfElements);
    for (Node* n = pListHead; n; n = n->listNext) nodes.push_back(n);
    // A node moves before its predecessor only when the predecessor compares
    // greater, so equal records keep their order.
    std::stable_sort(nodes.begin(), nodes.end(), [cmp](Node* a, Node* b) { return cmp(b->data, a->data) > 0; });
    Node* prev = nullptr;
    for (Node* n : nodes) {
        n->listPrev = prev;
        n->listNext = nullptr;
        if (prev) prev->listNext = n;
        prev = n;
    }
    // Two or more nodes are present here, so front and back exist.
    pListHead = nodes.front();
    pListTail = nodes.back();
}

// ---- cells

namespace {

// Releases cells without recursion: a release made while another is running
// (a table freeing its children) is queued and done by the outermost one, so
// that a deep tree cannot exhaust the stack.
thread_local std::vector<TValueCell*>* gPendingRelease = nullptr;

// Deleting a table destroys its child slots through CellTableDestroyData, whose releases are
// queued when a release is running.
void FreePayload(TValueCell* cell) {
    switch (cell->Tipo) {
    case TIPO_STRING:
        delete cell->String;
        break;
    case TIPO_ARRAY:
        delete cell->Table;
        break;
    default:
        break;
    }
    cell->Tipo = TIPO_NULL;
    // Clears the union through its double member, so later reads of Integer or Boolean see zero.
    cell->Float = 0;
}

std::string Trim(std::string_view s) { return std::string(numconv::TrimBlanks(s)); }

// Truncation toward zero; NaN and values outside 32 bits give the processor's
// integer indefinite.
int32_t TruncToInt32(double x) {
    // NaN fails both tests; 2147483647.9 gives 2147483647, -2147483648.5 gives -2147483648,
    // 2147483648.0 gives INT32_MIN.
    if (!(x > -2147483649.0 && x < 2147483648.0)) return INT32_MIN;
    return static_cast<int32_t>(x);
}

// false and NULL become "", true "1", an array "Array", a resource its pointer value in decimal
// after "Resource id #".
std::string ScalarText(const TValueCell* cell) {
    switch (cell->Tipo) {
    case TIPO_INTEGER:
        return std::to_string(cell->Integer);
    case TIPO_BOOLEAN:
        return cell->Boolean ? "1" : "";
    case TIPO_FLOAT:
        return ValueFloatToStr(cell->Float);
    case TIPO_STRING:
        return *cell->String;
    case TIPO_ARRAY:
        return "Array";
    case TIPO_RESOURCE:
        return "Resource id #" + std::to_string(reinterpret_cast<uintptr_t>(cell->Pointer));
    default:
        return {};
    }
}

// Only valid for array cells: it reads Table unchecked.
bool HasChildren(const TValueCell* cell) { return cell->Table->Count() > 0; }

} // namespace

// The caller owns the single reference.
TValueCell* NewValueCell() {
    auto* cell = new TValueCell;
    cell->RefCount = 1;
    cell->Tipo = TIPO_NULL;
    cell->Float = 0;
    return cell;
}

TValueCell* ValueCellAddRef(TValueCell* cell) {
    if (cell) ++cell->RefCount;
    return cell;
}

// The caller's pointer is cleared before anything else, so it never dangles even when other
// references remain.
void ValueCellRelease(TValueCell*& cell) {
    TValueCell* c = cell;
    cell = nullptr;
    if (!c) return;
    if (c->RefCount > 1) {
        --c->RefCount;
        return;
    }
    // Only the outermost release on this thread drains the list; nested ones, such as those from a
    // table's destroy callback, just add to it.
    if (gPendingRelease) {
        gPendingRelease->push_back(c);
        return;
    }
    std::vector<TValueCell*> pending{c};
    gPendingRelease = &pending;
    // Clears the shared pointer even if freeing throws, so later releases do not push into a dead
    // vector.
    struct Reset {
        ~Reset() { gPendingRelease = nullptr; }
    } reset;
    // Freeing a table may push its children here, so the loop runs until the whole subtree is
    // gone.
    while (!pending.empty()) {
        TValueCell* x = pending.back();
        pending.pop_back();
        FreePayload(x);
        delete x;
    }
}

// Each slot holds one reference, dropped when the table removes or replaces the record.
void CellTableDestroyData(void* pData) {
    auto* slot = static_cast<TValueCell**>(pData);
    ValueCellRelease(*slot);
}

// Replaces the bytewise-copied pointer with a new cell holding a deep copy, so a copying add never
// shares the source cell; a null source gives a NULL cell.
void CellTableCopyData(const void* pData1, void* pData2) {
    const TValueCell* src = *static_cast<TValueCell* const*>(pData1);
    TValueCell* copy = NewValueCell();
    if (src) CopyValueCell(src, copy);
    *static_cast<TValueCell**>(pData2) = copy;
}

// Records are single pointers and so always stored inline.
THashTable* NewCellTable() { return new THashTable(CellTableCopyData, CellTableDestroyData, sizeof(TValueCell*), 8); }

namespace {

// Deep copy without recursion: arrays met on the way are filled from a work list.
struct CopyJob {
    const TValueCell* from;
    TValueCell* to;
};

// Copies type and payload; an array gets an empty table and a job to fill it.
void CopyShallow(const TValueCell* s, TValueCell* d, std::vector<CopyJob>& jobs) {
    // The destination's old payload must already be freed: every case overwrites the union.
    d->Tipo = s->Tipo;
    switch (s->Tipo) {
    case TIPO_STRING:
        d->String = new std::string(*s->String);
        break;
    case TIPO_ARRAY:
        d->Table = NewCellTable();
        jobs.push_back({s, d});
        break;
    case TIPO_INTEGER:
        d->Integer = s->Integer;
        break;
    case TIPO_BOOLEAN:
        d->Boolean = s->Boolean;
        break;
    case TIPO_FLOAT:
        d->Float = s->Float;
        break;
    case TIPO_RESOURCE:
        d->Pointer = s->Pointer;
        break;
    default:
        d->Float = 0;
        break;
    }
}

// Children shared by several references become separate copies, since every child is copied
// afresh.
void DeepCopyInto(const TValueCell* src, TValueCell* dst) {
    std::vector<CopyJob> jobs;
    CopyShallow(src, dst, jobs);
    struct Ctx {
        TValueCell* to;
        std::vector<CopyJob>* jobs;
    };
    while (!jobs.empty()) {
        const CopyJob job = jobs.back();
        jobs.pop_back();
        Ctx ctx{job.to, &jobs};
        // Scan leaves the source's cursor where it is.
        job.from->Table->Scan(
            [](const std::string& key, void* pData, void* pUser) {
                auto* c = static_cast<Ctx*>(pUser);
                const TValueCell* child = *static_cast<TValueCell* const*>(pData);
                TValueCell* copy = NewValueCell();
                // The table takes the new cell's reference as is; the copy is filled only after it
                // is owned, and child arrays queue their own jobs.
                c->to->Table->Add(key, &copy, sizeof copy, true);
                if (child) CopyShallow(child, copy, *c->jobs);
            },
            &ctx);
    }
}

} // namespace

// Wraps the source in a stack cell holding no reference, so nothing is released; the new table is
// taken from the result cell.
THashTable* CopyCellTable(const THashTable* src) {
    TValueCell from{};
    from.Tipo = TIPO_ARRAY;
    from.Table = const_cast<THashTable*>(src);
    TValueCell to{};
    DeepCopyInto(&from, &to);
    return to.Table;
}

// dst keeps its reference count; only its payload is replaced.
void CopyValueCell(const TValueCell* src, TValueCell* dst) {
    if (!src || !dst || src == dst) return;
    FreePayload(dst);
    DeepCopyInto(src, dst);
}

void ConvertValueCell(TValueCell* cell, uint8_t tipo) {
    if (!cell || cell->Tipo == tipo) return;
    // Any type code past TIPO_RESOURCE is treated as NULL.
    if (tipo > TIPO_RESOURCE) tipo = TIPO_NULL;
    if (cell->Tipo == tipo) return;
    const uint8_t from = cell->Tipo;
    switch (tipo) {
    case TIPO_NULL:
        FreePayload(cell);
        return;
    case TIPO_ARRAY: {
        THashTable* table = NewCellTable();
        if (from != TIPO_NULL) {
            // The old value moves into child "0".
            TValueCell* child = NewValueCell();
            child->Tipo = cell->Tipo;
            // Copies the whole union, so a string or table moves into the child without
            // duplication.
            std::memcpy(&child->Float, &cell->Float, sizeof cell->Float);
            table->Add("0", &child, sizeof child, true);
        }
        cell->Tipo = TIPO_ARRAY;
        cell->Table = table;
        return;
    }
    default:
        break;
    }
    // The result is built before FreePayload because strings and tables are read from the old
    // payload.
    TValueCell result{};
    result.Tipo = tipo;
    switch (tipo) {
    case TIPO_INTEGER:
        switch (from) {
        case TIPO_BOOLEAN: result.Integer = cell->Boolean ? 1 : 0; break;
        case TIPO_FLOAT: result.Integer = TruncToInt32(cell->Float); break;
        // The leading number is read, e.g. " 42abc" gives 42 and "abc" gives 0.
        case TIPO_STRING: result.Integer = ParseIntPrefix(*cell->String); break;
        case TIPO_ARRAY: result.Integer = HasChildren(cell) ? 1 : 0; break;
        case TIPO_RESOURCE:
            // Keeps the pointer's low 32 bits.
            result.Integer = static_cast<int32_t>(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(cell->Pointer)));
            break;
        default: result.Integer = 0; break;
        }
        break;
    case TIPO_BOOLEAN:
        switch (from) {
        case TIPO_INTEGER: result.Boolean = cell->Integer != 0; break;
        case TIPO_FLOAT: result.Boolean = cell->Float != 0; break;
        // Only "" and "0" are false; "0.0" and " 0" are true.
        case TIPO_STRING: result.Boolean = !cell->String->empty() && *cell->String != "0"; break;
        case TIPO_ARRAY: result.Boolean = HasChildren(cell); break;
        case TIPO_RESOURCE: result.Boolean = true; break;
        default: result.Boolean = false; break;
        }
        break;
    case TIPO_FLOAT:
        switch (from) {
        case TIPO_INTEGER: result.Float = cell->Integer; break;
        case TIPO_BOOLEAN: result.Float = cell->Boolean ? 1 : 0; break;
        case TIPO_STRING: result.Float = ParseFloatPrefix(*cell->String); break;
        case TIPO_ARRAY: result.Float = HasChildren(cell) ? 1 : 0; break;
        case TIPO_RESOURCE: result.Float = 1; break;
        default: result.Float = 0; break;
        }
        break;
    case TIPO_STRING:
        result.String = new std::string(ScalarText(cell));
        break;
    case TIPO_RESOURCE:
        // Only integers give a non-null resource.
        result.Pointer = from == TIPO_INTEGER ? reinterpret_cast<void*>(static_cast<intptr_t>(cell->Integer)) : nullptr;
        break;
    default:
        break;
    }
    FreePayload(cell);
    cell->Tipo = result.Tipo;
    // Moves the whole union at once, whatever member the result set.
    std::memcpy(&cell->Float, &result.Float, sizeof result.Float);
}

// dst ends NULL when tipo is unknown or is NULL.
void CopyValueCellAs(const TValueCell* src, TValueCell* dst, uint8_t tipo) {
    if (!src || !dst || src == dst) return;
    FreePayload(dst);
    if (tipo > TIPO_RESOURCE) return;
    if (src->Tipo == tipo) {
        CopyValueCell(src, dst);
        return;
    }
    if (src->Tipo != TIPO_ARRAY) {
        CopyValueCell(src, dst);
        ConvertValueCell(dst, tipo);
        return;
    }
    // dst is NULL here, so the conversion yields the type's empty value, which the switch then
    // sets from whether the source has children: an array to a string gives "Array".
    ConvertValueCell(dst, tipo);
    const bool has = HasChildren(src);
    switch (tipo) {
    case TIPO_INTEGER: dst->Integer = has ? 1 : 0; break;
    case TIPO_FLOAT: dst->Float = has ? 1.0 : 0.0; break;
    case TIPO_BOOLEAN: dst->Boolean = has; break;
    case TIPO_STRING: *dst->String = "Array"; break;
    case TIPO_RESOURCE: dst->Pointer = nullptr; break;
    default: break;
    }
}

// Only canonical positive decimal keys count, e.g. keys "3", "10", "x", "07" give "11"; the
// 18-digit limit keeps the value and its increment within 64 bits.
std::string NextIntegerKey(const THashTable& table) {
    struct Ctx {
        bool found = false;
        uint64_t max = 0;
    } ctx;
    table.Scan(
        [](const std::string& key, void*, void* pUser) {
            if (key.empty() || key[0] == '0' || key.size() > 18) return;
            uint64_t v = 0;
            for (const char ch : key) {
                if (ch < '0' || ch > '9') return;
                v = v * 10 + static_cast<uint64_t>(ch - '0');
            }
            auto* c = static_cast<Ctx*>(pUser);
            if (!c->found || v > c->max) c->max = v;
            c->found = true;
        },
        &ctx);
    return ctx.found ? std::to_string(ctx.max + 1) : std::string("0");
}

bool ValueCellAddChild(TValueCell* cell, std::string_view key, TValueCell* child) {
    if (!cell || cell->Tipo != TIPO_ARRAY) return false;
    if (key.empty()) {
        const std::string k = NextIntegerKey(*cell->Table);
        // Appending scans every key, so each keyless add costs time linear in the table's size.
        cell->Table->Add(k, &child, sizeof child, true);
    } else {
        // Not a copying add, so child's reference passes to the table; a child already under key
        // is released.
        cell->Table->Add(key, &child, sizeof child, true);
    }
    return true;
}

bool ValueCellAddChildRef(TValueCell* cell, std::string_view key, TValueCell* child) {
    if (!cell || cell->Tipo != TIPO_ARRAY) return false;
    // The check runs before the extra reference is taken, so a refused call leaves the count
    // unchanged.
    return ValueCellAddChild(cell, key, ValueCellAddRef(child));
}

TValueCell* ValueCellChild(const TValueCell* cell, std::string_view key) {
    if (!cell || cell->Tipo != TIPO_ARRAY) return nullptr;
    // The returned cell is borrowed: no reference is added.
    auto* slot = static_cast<TValueCell**>(cell->Table->GetData(key));
    return slot ? *slot : nullptr;
}

std::string ValueCellChildAsString(const TValueCell* cell, std::string_view key) {
    return ValueCellAsString(ValueCellChild(cell, key));
}

// Returns a borrowed pointer to the new child, which the table owns.
TValueCell* ValueCellAddArray(TValueCell* cell, std::string_view key) {
    if (!cell || cell->Tipo != TIPO_ARRAY) return nullptr;
    TValueCell* child = NewValueCell();
    child->Tipo = TIPO_ARRAY;
    child->Table = NewCellTable();
    ValueCellAddChild(cell, key, child);
    return child;
}

bool ValueCellSetChildString(TValueCell* cell, std::string_view key, std::string_view text) {
    if (!cell || cell->Tipo != TIPO_ARRAY) return false;
    TValueCell* child = NewValueCell();
    child->Tipo = TIPO_STRING;
    child->String = new std::string(text);
    return ValueCellAddChild(cell, key, child);
}

// A new string is allocated before the old payload is freed, so a failed allocation leaves the
// cell unchanged.
void ValueCellSetString(TValueCell* cell, std::string_view text) {
    if (!cell) return;
    if (cell->Tipo == TIPO_STRING) {
        cell->String->assign(text);
        return;
    }
    auto* s = new std::string(text);
    FreePayload(cell);
    cell->Tipo = TIPO_STRING;
    cell->String = s;
}

std::string ValueCellAsString(const TValueCell* cell) { return cell ? ScalarText(cell) : std::string(); }

// Uses the same rules as a conversion to boolean.
bool ValueCellIsTrue(const TValueCell* cell) {
    if (!cell) return false;
    switch (cell->Tipo) {
    case TIPO_INTEGER: return cell->Integer != 0;
    case TIPO_BOOLEAN: return cell->Boolean;
    case TIPO_FLOAT: return cell->Float != 0;
    case TIPO_STRING: return !cell->String->empty() && *cell->String != "0";
    case TIPO_ARRAY: return HasChildren(cell);
    case TIPO_RESOURCE: return true;
    default: return false;
    }
}

uint32_t ValueCellCount(const TValueCell* cell) {
    return cell && cell->Tipo == TIPO_ARRAY ? cell->Table->Count() : 0;
}

// ---- number texts

// The text tree reads the number at the start of a text (PHP-style), so these
// differ from the platform readers only in ignoring what follows the number.

int32_t ParseIntPrefix(std::string_view text) {
    // Keeps leading blanks, one sign and the digits, e.g. "  -12px" passes "  -12" to StrToIntDef,
    // and 0 when that fails.
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    return StrToIntDef(text.substr(0, i), 0);
}

// Skips blanks and tabs, then reads a float with "." as separator; 0 when no number is read.
double ParseFloatPrefix(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    double v = 0;
    size_t used = 0;
    return ReadFloatPrefix(text.substr(i), v, used, '.') ? v : 0;
}

std::string ValueFloatToStr(double x) { return FormatFloatGeneral(x, kFloatToStrDigits, '.'); }

// ---- text trees

void LoadValueTreeFromFile(TValueCell* cell, const std::filesystem::path& fileName) {
    // Replaces the payload with an empty array; the cell's reference count is unchanged.
    if (!cell) return;
    FreePayload(cell);
    cell->Tipo = TIPO_ARRAY;
    cell->Table = NewCellTable();
    const std::vector<std::string> lines = ReadTextFileLines(fileName);
    size_t index = 0;
    LoadValueTreeFromLines(cell, lines, index);
}

void LoadValueTreeFromLines(TValueCell* cell, const std::vector<std::string>& lines, size_t& index) {
    // Levels are kept on a list rather than the call stack, so that a file of
    // nothing but "[" lines cannot exhaust it. A level that is no array (the
    // caller gave one) still consumes its lines.
    std::vector<TValueCell*> levels{cell};
    while (index < lines.size()) {
        const std::string& line = lines[index++];
        TValueCell* level = levels.back();
        if (!line.empty() && line[0] == '.') {
            // A "." at the top level ends the call with index past that line.
            if (levels.size() == 1) return;
            levels.pop_back();
            continue;
        }
        if (!line.empty() && line[0] == '[') {
            // A "[" line without "]" takes the rest of the line as the name; an empty name appends
            // the array under the next integer key.
            const size_t close = line.find(']', 1);
            const std::string name =
                Trim(close == std::string::npos ? std::string_view(line).substr(1)
                                                : std::string_view(line).substr(1, close - 1));
            levels.push_back(ValueCellAddArray(level, name));
            continue;
        }
        // Values are kept untrimmed; only keys are trimmed, and a repeated key replaces the
        // earlier value in its original place.
        const size_t eq = line.find('=');
        if (eq == std::string::npos) {
            // A blank line has an empty key, so it appends an empty string under the next integer
            // key.
            ValueCellSetChildString(level, Trim(line), "");
        } else {
            ValueCellSetChildString(level, Trim(std::string_view(line).substr(0, eq)),
                                    std::string_view(line).substr(eq + 1));
        }
    }
}

} // namespace korva::varHashTables
