// The per-thread store of value memory and retired elements (the contract is
// in ValueCache_detail.h). Whether anything is kept is decided once, in
// TValueCache::Of: where reuse is off (or the thread's store is gone) callers
// get a store that keeps nothing, so none of them asks.
#include <tuple>
#include <type_traits>
#include <utility>

#include "dicom/Dataset.h"
#include "dicom/DicomCodec_detail.h"
#include "dicom/ValueCache_detail.h"
#include "platform/blockcache.h"

namespace korva::codec {

namespace {

// Lists and arrays kept per thread, and the largest kept (one of many values
// is rare); spare strings kept, and the largest kept (a UID, a name).
constexpr size_t kMaxCachedLists = 256;
constexpr size_t kMaxCachedCapacity = 16;
constexpr size_t kMaxSpares = 512;
constexpr size_t kMaxSpareCapacity = 256;
// Element lists of data sets kept, and the largest kept.
constexpr size_t kMaxElementLists = 16;
constexpr size_t kMaxElementListCapacity = 1024;
// Retired elements kept (see NewElement), the memory they may hold with their
// values (a DICOMDIR of a few hundred records, or a large header, fits), and
// the longest string one keeps (a UID).
constexpr size_t kMaxRetired = 4096;
constexpr size_t kMaxRetiredBytes = size_t{448} << 10;
constexpr size_t kMaxRetiredString = 64;
// Sequence items kept with the memory of their element lists, and the
// longest list one keeps.
constexpr size_t kMaxItems = 256;
constexpr size_t kMaxItemList = 64;
// The most all of it can hold: about a megabyte per thread.
constexpr size_t kNumberArrays = 6;
constexpr size_t kMostCached =
    kMaxCachedLists * kMaxCachedCapacity * (sizeof(std::string) + kNumberArrays * sizeof(double)) +
    kMaxSpares * kMaxSpareCapacity + kMaxElementLists * kMaxElementListCapacity * sizeof(void*) +
    kMaxRetired * sizeof(void*) * 2 + kMaxRetiredBytes + kMaxItems * (sizeof(TDataset) + kMaxItemList * sizeof(void*));
static_assert(kMostCached <= (size_t{1} << 20) + (size_t{1} << 18));

template <class Arr>
using TArrays = std::vector<Arr>;

// Whether a string's memory is worth keeping as a spare.
bool SpareSized(const std::string& s) { return s.capacity() > kShortText && s.capacity() <= kMaxSpareCapacity; }

// The memory of an element whose values are few and short enough to be kept
// while it waits for reuse; 0 when they are not.
size_t RetiredBytes(const TElement& el) {
    const size_t values = std::visit(
        [](const auto& a) -> size_t {
            using Arr = std::decay_t<decltype(a)>;
            if constexpr (std::is_same_v<Arr, TVR_Dataset>) {
                // The list of a sequence's items (retired before it).
                return a.empty() && a.capacity() <= kMaxElementListCapacity ? a.capacity() * sizeof(void*) + 1 : 0;
            } else if (a.capacity() > kMaxCachedCapacity) {
                return 0;
            } else if constexpr (std::is_same_v<Arr, TVR_AnsiString> || std::is_same_v<Arr, TVR_WideString>) {
                size_t n = a.capacity() * sizeof(std::string) + 1;
                for (const std::string& s : a) {
                    if (s.capacity() > kMaxRetiredString) return 0;
                    if (s.capacity() > kShortText) n += s.capacity();
                }
                return n;
            } else {
                return a.capacity() * sizeof(typename Arr::value_type) + 1;
            }
        },
        el.FValues);
    return values ? sizeof(TElement) + values : 0;
}

// The memory an array or a store of arrays holds.
template <class T>
size_t Bytes(const std::vector<T>& a) {
    size_t n = a.capacity() * sizeof(T);
    if constexpr (std::is_same_v<T, std::string>)
        for (const std::string& s : a) n += s.capacity() > kShortText ? s.capacity() : 0;
    else if constexpr (requires(const T& x) { x.capacity(); })
        for (const auto& x : a) n += Bytes(x);
    return n;
}

class TValueCache {
public:
    constexpr explicit TValueCache(bool keeps = true) : keeps_(keeps) {}
    TValueCache(const TValueCache&) = delete;
    TValueCache& operator=(const TValueCache&) = delete;

    // The calling thread's store, or one that keeps nothing (reuse off, the
    // thread's store gone or not made for want of memory). That one is
    // shared and never changes: Keep refuses, Take finds nothing.
    static TValueCache& Of() noexcept {
        static TValueCache none(false);
        TValueCache* mine = BlockCacheOn() ? TPerThread<TValueCache>::Get() : nullptr;
        return mine ? *mine : none;
    }

    // Moves x into the store unless it is full or cannot grow.
    template <class T>
    bool Keep(std::vector<T>& store, T&& x, size_t max) noexcept {
        if (!keeps_ || store.size() >= max) return false;
        try {
            store.push_back(std::move(x));
            return true;
        } catch (...) {
            return false;
        }
    }

    // The last one kept, moved into `out` (which is empty); false when there is none.
    template <class T>
    static bool Take(std::vector<T>& store, T& out) noexcept {
        if (store.empty()) return false;
        out = std::move(store.back());
        store.pop_back();
        return true;
    }

    // Takes the element whole, values in place, when they are small: the
    // cache owns it from then on and `el` is left empty.
    bool Retire(std::unique_ptr<TElement>& el) noexcept {
        if (!el || !keeps_ || retired.size() >= kMaxRetired) return false;
        size_t bytes = RetiredBytes(*el);
        if (bytes == 0 || retiredBytes + bytes > kMaxRetiredBytes) {
            // Kept without its values (too many or too long to wait here), so
            // that the elements read after it still meet those at their place.
            constexpr size_t bare = sizeof(TElement) + 1;
            if (retiredBytes + bare > kMaxRetiredBytes) return false;
            GiveBackValues(el->FValues);
            el->FValues.emplace<TVR_AnsiString>();
            bytes = bare;
        }
        try {
            retired.push_back({std::move(el), bytes});
        } catch (...) {
            return false;
        }
        retiredBytes += bytes;
        // Everything but the values as a new element has it; the stream it
        // kept open is let go.
        TElement& kept = *retired.back().el;
        ResetLinkFields(kept);
        kept.FTag = 0xFFFFFFFFu;
        kept.FVR = VR_UNDEF;
        kept.FLen = 0;
        kept.FRawCharSet = 0;
        return true;
    }

    // The element retired last, or none.
    std::unique_ptr<TElement> TakeRetired() noexcept {
        if (retired.empty()) return nullptr;
        TRetired& r = retired.back();
        retiredBytes -= r.bytes;
        std::unique_ptr<TElement> el = std::move(r.el);
        retired.pop_back();
        return el;
    }

    // Keeps a sequence item whose elements have gone, with its list's memory.
    bool KeepItem(std::unique_ptr<TDataset>& item) noexcept {
        if (!item || item->FList.capacity() > kMaxItemList || !item->FList.empty()) return false;
        return Keep(items, std::move(item), kMaxItems);
    }

    // Long strings of a list as spares, as many as there is room for.
    void KeepSpares(std::vector<std::string>& list, size_t from) noexcept {
        for (size_t i = from; i < list.size(); ++i)
            if (SpareSized(list[i]) && !Keep(spares, std::move(list[i]), kMaxSpares)) break;
    }

    std::vector<std::vector<std::string>> lists;
    // Emptied strings that keep their memory, for long values read later.
    std::vector<std::string> spares;
    std::tuple<TArrays<TVR_LongWord>, TArrays<TVR_Single>, TArrays<TVR_Double>, TArrays<TVR_LongInt>,
               TArrays<TVR_SmallInt>, TArrays<TVR_Word>>
        numbers;
    std::vector<std::vector<std::unique_ptr<TElement>>> elementLists;
    // Elements of data sets that went, with their small values in place, in
    // the reverse of the order they were read in (the next read takes them
    // in that order), and the memory they hold.
    struct TRetired {
        std::unique_ptr<TElement> el;
        size_t bytes;
    };
    std::vector<TRetired> retired;
    size_t retiredBytes = 0;
    // Sequence items that went, empty, last read first.
    std::vector<std::unique_ptr<TDataset>> items;

private:
    const bool keeps_;
};

// A text list's strings as spares and the list itself, emptied.
void GiveBackText(TValueCache& cache, std::vector<std::string>& list) noexcept {
    if (list.capacity() == 0 || list.capacity() > kMaxCachedCapacity) return;
    cache.KeepSpares(list, 0);
    list.clear();
    cache.Keep(cache.lists, std::move(list), kMaxCachedLists);
}

} // namespace

void TakeTextList(std::vector<std::string>& list) noexcept { TValueCache::Take(TValueCache::Of().lists, list); }

void AppendLongText(std::vector<std::string>& list, std::string_view v) {
    std::string spare;
    if (TValueCache::Take(TValueCache::Of().spares, spare)) {
        std::string& s = list.emplace_back(std::move(spare));
        s.assign(v.data(), v.size());
        return;
    }
    list.emplace_back(v);
}

template <class Arr>
void TakeNumbers(Arr& arr) noexcept {
    TValueCache::Take(std::get<TArrays<Arr>>(TValueCache::Of().numbers), arr);
}
template void TakeNumbers(TVR_LongWord&) noexcept;
template void TakeNumbers(TVR_Single&) noexcept;
template void TakeNumbers(TVR_Double&) noexcept;
template void TakeNumbers(TVR_LongInt&) noexcept;
template void TakeNumbers(TVR_SmallInt&) noexcept;
template void TakeNumbers(TVR_Word&) noexcept;

void GiveBackValues(TElementValues& values) noexcept {
    std::visit(
        [&](auto& a) {
            using Arr = std::decay_t<decltype(a)>;
            if constexpr (std::is_same_v<Arr, TVR_Dataset>) {
                a.clear();  // the items go first, before the element's other members
            } else {
                if (a.capacity() == 0 || a.capacity() > kMaxCachedCapacity) return;
                TValueCache& cache = TValueCache::Of();
                if constexpr (std::is_same_v<Arr, TVR_AnsiString> || std::is_same_v<Arr, TVR_WideString>) {
                    GiveBackText(cache, a);
                } else {
                    a.clear();
                    cache.Keep(std::get<TArrays<Arr>>(cache.numbers), std::move(a), kMaxCachedLists);
                }
            }
        },
        values);
}

void TruncateText(std::vector<std::string>& list, size_t n) noexcept {
    TValueCache::Of().KeepSpares(list, n);
    list.erase(list.begin() + static_cast<std::ptrdiff_t>(n), list.end());
}

std::unique_ptr<TElement> NewElement() {
    if (std::unique_ptr<TElement> el = TValueCache::Of().TakeRetired()) return el;
    return std::make_unique<TElement>();
}

std::unique_ptr<TDataset> NewItem() {
    std::unique_ptr<TDataset> item;
    if (TValueCache::Take(TValueCache::Of().items, item)) {
        item->Clear();
        return item;
    }
    return std::make_unique<TDataset>();
}

std::vector<std::unique_ptr<TElement>> TakeElementList(size_t capacity) {
    auto& store = TValueCache::Of().elementLists;
    std::vector<std::unique_ptr<TElement>> list;
    if (!store.empty()) {
        // Lists come back in the order their data sets went: the last few
        // hold the one of the size asked for.
        const size_t last = store.size() - 1;
        for (size_t k = 0; k < 4 && k <= last; ++k) {
            if (store[last - k].capacity() >= capacity) {
                std::swap(store[last - k], store[last]);
                break;
            }
        }
        TValueCache::Take(store, list);
    }
    return list;
}

namespace {

void RetireItems(TValueCache& cache, TVR_Dataset& items) noexcept;

// The elements of a list retired in the reverse of the order a read met them
// (a sequence's items before the sequence, which precedes them in the
// stream), so that the next read, taking the last retired first, meets its
// elements in the order they were read before: reading a file of a series
// after another, each element finds the strings and arrays of the one at the
// same place. Those not kept are freed; the list is left empty.
void RetireElements(TValueCache& cache, std::vector<std::unique_ptr<TElement>>& list) noexcept {
    for (auto it = list.rbegin(); it != list.rend(); ++it) {
        if (!*it) continue;
        if (auto* items = std::get_if<TVR_Dataset>(&(*it)->FValues)) RetireItems(cache, *items);
        cache.Retire(*it);
    }
    list.clear();
}

// A sequence's items, last first, their elements retired and the items kept
// for the next sequence read; those not kept are freed.
void RetireItems(TValueCache& cache, TVR_Dataset& items) noexcept {
    for (auto it = items.rbegin(); it != items.rend(); ++it) {
        if (!*it) continue;
        RetireElements(cache, (*it)->FList);
        cache.KeepItem(*it);
    }
    items.clear();
}

} // namespace

void GiveBackElementList(std::vector<std::unique_ptr<TElement>>& list) noexcept {
    TValueCache& cache = TValueCache::Of();
    RetireElements(cache, list);
    if (list.capacity() == 0 || list.capacity() > kMaxElementListCapacity) return;
    cache.Keep(cache.elementLists, std::move(list), kMaxElementLists);
}

size_t CachedValueBytes() noexcept {
    const TValueCache& cache = TValueCache::Of();
    size_t n = 0;
    for (const auto& l : cache.lists) n += l.capacity() * sizeof(std::string);
    for (const auto& s : cache.spares) n += s.capacity();
    std::apply([&](const auto&... stores) { ((n += Bytes(stores)), ...); }, cache.numbers);
    for (const auto& l : cache.elementLists) n += l.capacity() * sizeof(void*);
    for (const auto& r : cache.retired) {
        n += sizeof(TElement);
        std::visit([&](const auto& a) { n += Bytes(a); }, r.el->FValues);
    }
    for (const auto& item : cache.items) n += sizeof(TDataset) + item->FList.capacity() * sizeof(void*);
    return n + TBlockCache<sizeof(TElement)>::Cached() * sizeof(TElement);
}

} // namespace korva::codec
