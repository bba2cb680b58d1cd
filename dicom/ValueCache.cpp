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
// Retired elements kept (see NewElement), and the longest string one keeps (a UID).
constexpr size_t kMaxRetired = 256;
constexpr size_t kMaxRetiredString = 64;
// The most all of it can hold: about a megabyte per thread.
constexpr size_t kNumberArrays = 6;
constexpr size_t kMostCached =
    kMaxCachedLists * kMaxCachedCapacity * (sizeof(std::string) + kNumberArrays * sizeof(double)) +
    kMaxSpares * kMaxSpareCapacity + kMaxElementLists * kMaxElementListCapacity * sizeof(void*) +
    kMaxRetired * (sizeof(TElement) + kMaxCachedCapacity * (sizeof(std::string) + kMaxRetiredString));
static_assert(kMostCached <= (size_t{1} << 20) + (size_t{1} << 18));

template <class Arr>
using TArrays = std::vector<Arr>;

// Whether a string's memory is worth keeping as a spare.
bool SpareSized(const std::string& s) { return s.capacity() > kShortText && s.capacity() <= kMaxSpareCapacity; }

// Whether the element's values are few and short enough to be kept while it
// waits for reuse.
bool SmallValues(const TElementValues& values) {
    return std::visit(
        [](const auto& a) {
            using Arr = std::decay_t<decltype(a)>;
            if constexpr (std::is_same_v<Arr, TVR_Dataset>) {
                return a.empty();
            } else if constexpr (std::is_same_v<Arr, TVR_AnsiString> || std::is_same_v<Arr, TVR_WideString>) {
                if (a.capacity() > kMaxCachedCapacity) return false;
                for (const std::string& s : a)
                    if (s.capacity() > kMaxRetiredString) return false;
                return true;
            } else {
                return a.capacity() <= kMaxCachedCapacity;
            }
        },
        values);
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
        if (!el || retired.size() >= kMaxRetired || !SmallValues(el->FValues) ||
            !Keep(retired, std::move(el), kMaxRetired))
            return false;
        // Everything but the values as a new element has it; the stream it
        // kept open is let go.
        TElement& kept = *retired.back();
        ResetLinkFields(kept);
        kept.FTag = 0xFFFFFFFFu;
        kept.FVR = VR_UNDEF;
        kept.FLen = 0;
        kept.FRawCharSet = 0;
        return true;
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
    // Elements of data sets that went, with their small values in place.
    std::vector<std::unique_ptr<TElement>> retired;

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
    std::unique_ptr<TElement> el;
    if (TValueCache::Take(TValueCache::Of().retired, el)) return el;
    return std::make_unique<TElement>();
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

void GiveBackElementList(std::vector<std::unique_ptr<TElement>>& list) noexcept {
    TValueCache& cache = TValueCache::Of();
    // Last first: the next data set read on this thread takes the first one
    // first, most often an element of the same tag and VR.
    for (auto it = list.rbegin(); it != list.rend(); ++it) cache.Retire(*it);
    if (list.capacity() == 0 || list.capacity() > kMaxElementListCapacity) return;
    list.clear();
    cache.Keep(cache.elementLists, std::move(list), kMaxElementLists);
}

size_t CachedValueBytes() noexcept {
    const TValueCache& cache = TValueCache::Of();
    size_t n = 0;
    for (const auto& l : cache.lists) n += l.capacity() * sizeof(std::string);
    for (const auto& s : cache.spares) n += s.capacity();
    std::apply([&](const auto&... stores) { ((n += Bytes(stores)), ...); }, cache.numbers);
    for (const auto& l : cache.elementLists) n += l.capacity() * sizeof(void*);
    for (const auto& el : cache.retired) {
        n += sizeof(TElement);
        std::visit([&](const auto& a) { n += Bytes(a); }, el->FValues);
    }
    return n + TBlockCache<sizeof(TElement)>::Cached() * sizeof(TElement);
}

} // namespace korva::codec
