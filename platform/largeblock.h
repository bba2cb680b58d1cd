#pragma once
// Memory for values of many megabytes (the pixels of a multi-frame image).
// Backed by 4 KiB pages, such a block costs one page fault per page the first
// time it is written, and on virtual machines a fault costs microseconds: the
// faults, not the copy, then decide how fast a file of 40 MiB reads. Where the
// kernel offers transparent huge pages on request, a block asks for them and
// its first write costs a fault per 2 MiB.
#include <cstddef>
#include <string>

namespace korva {

// Blocks from this size on ask for huge pages: two of them at least fit.
inline constexpr size_t kLargeBlock = size_t{4} << 20;

// Asks for huge pages over the whole pages inside [p, p + n), before they are
// first written; nothing where the system offers none. Contents and
// ownership are unchanged.
void AdviseHugePages(void* p, size_t n) noexcept;

// Room for n bytes in an empty s; from kLargeBlock on, asking for huge pages
// before anything is written there.
void ReserveLarge(std::string& s, size_t n);

} // namespace korva
