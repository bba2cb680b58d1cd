#pragma once
// The per-thread store of value memory for reuse. Values are made and freed by
// the thousand while headers are read one file after the other: an element
// gives the memory of its values back here when it goes (its lists and arrays
// emptied, the strings of long values as spares), a data set its element list
// and its elements with small values whole, and the reader takes from here.
// Every store has its bound: at most about a megabyte waits per thread, and it
// goes with the thread. Nothing is kept under AddressSanitizer unless
// KORVA_BLOCKCACHE=1 (see platform/blockcache.h).
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "dicom/Element.h"

namespace korva::codec {

// Gives an empty list (a value array of an element) the memory of a list given back.
void TakeTextList(std::vector<std::string>& list) noexcept;
// The longest text a string holds without memory of its own.
inline const size_t kShortText = std::string().capacity();
// Appends a value too long for a string's own room, in a spare's memory where
// there is one.
void AppendLongText(std::vector<std::string>& list, std::string_view v);
inline void AppendText(std::vector<std::string>& list, std::string_view v) {
    if (v.size() > kShortText)
        AppendLongText(list, v);
    else
        list.emplace_back(v);
}
// Gives an empty array of numbers (TVR_LongWord ... TVR_Word) the memory of one given back.
template <class Arr>
void TakeNumbers(Arr& arr) noexcept;
// Drops the values from index n on (the memory of long ones kept for reuse).
void TruncateText(std::vector<std::string>& list, size_t n) noexcept;
// Leaves the values empty (sequence items freed), their memory kept for reuse.
void GiveBackValues(TElementValues& values) noexcept;
// The element list of a data set, preferably with room for this many.
std::vector<std::unique_ptr<TElement>> TakeElementList(size_t capacity);
// Frees the list's elements and keeps its memory. Elements with small values
// are kept whole, values in place, for NewElement, in the reverse of the order
// a read meets them (a sequence's items, kept for NewItem, before the
// sequence); ownership passes to the cache, and the list is left empty.
void GiveBackElementList(std::vector<std::unique_ptr<TElement>>& list) noexcept;
// An element for a reader: every field as a new element has it, except the
// values of a kept element, which the reader writes over (a series of files
// holds the same elements in the same order: their strings and arrays fit).
std::unique_ptr<TElement> NewElement();
// An empty data set for a sequence item: one kept with its list's memory, the
// last kept first, or a new one.
std::unique_ptr<TDataset> NewItem();
// The memory the calling thread's cache holds for reuse (values, lists, kept
// elements and freed element blocks).
size_t CachedValueBytes() noexcept;

} // namespace korva::codec
