#include "platform/largeblock.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace korva {

void AdviseHugePages(void* p, size_t n) noexcept {
#ifdef MADV_HUGEPAGE
    static const uintptr_t page = [] {
        const long s = ::sysconf(_SC_PAGESIZE);
        return s > 0 ? static_cast<uintptr_t>(s) : uintptr_t{4096};
    }();
    const auto start = reinterpret_cast<uintptr_t>(p);
    const uintptr_t from = (start + page - 1) & ~(page - 1);
    const uintptr_t to = (start + n) & ~(page - 1);
    // Advice only: a kernel without transparent huge pages refuses it and the
    // block stays as it is.
    if (to > from) static_cast<void>(::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE));
#else
    static_cast<void>(p);
    static_cast<void>(n);
#endif
}

void ReserveLarge(std::string& s, size_t n) {
    if (n <= s.capacity()) return;
    s.reserve(n);
    if (n >= kLargeBlock) AdviseHugePages(s.data(), s.capacity());
}

} // namespace korva
