#pragma once
// A per-thread cache of freed fixed-size blocks for classes that are made and
// freed in large numbers (tree cells and nodes): reading and freeing a large
// tree then costs few calls into the general allocator, whose coalescing of
// many small blocks otherwise dominates. Blocks may be freed on any thread.
// Off under AddressSanitizer so that it still sees every use after free,
// unless KORVA_BLOCKCACHE=1 is set: a test run of the sanitizer build then
// takes the caches' path under UndefinedBehaviorSanitizer.
#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <new>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define KORVA_BLOCKCACHE_OFF 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KORVA_BLOCKCACHE_OFF 1
#endif
#endif

namespace korva {

// Whether freed memory is kept per thread for reuse (this cache and the DICOM
// value cache).
#ifdef KORVA_BLOCKCACHE_OFF
inline bool BlockCacheOn() noexcept {
    static const bool on = [] {
        const char* e = std::getenv("KORVA_BLOCKCACHE");
        return e != nullptr && e[0] == '1';
    }();
    return on;
}
#else
constexpr bool BlockCacheOn() noexcept { return true; }
#endif

// The calling thread's T, made on its first use and destroyed when the thread
// ends; nullptr once it is gone. The pointer is a constant-initialised
// thread-local: the common path costs no check of a dynamic initialisation.
template <class T>
class TPerThread {
public:
    static T* Get() noexcept {
        if (T* p = ptr) return p;
        return Make();
    }

private:
    struct Owner {
        T* p = nullptr;
        ~Owner() {
            gone = true;
            ptr = nullptr;
            delete p;
        }
    };
    // nullptr as well when there is no memory for it: callers do without.
    static T* Make() noexcept {
        if (gone) return nullptr;
        static thread_local Owner owner;
        owner.p = ptr = new (std::nothrow) T();
        return ptr;
    }
    static inline thread_local T* ptr = nullptr;
    static inline thread_local bool gone = false;
};

template <size_t Size>
class TBlockCache {
public:
    static void* Get() {
        if (BlockCacheOn())
            if (Cache* c = Instance(); c && !c->blocks.empty()) {
                void* p = c->blocks.back();
                c->blocks.pop_back();
                return p;
            }
        return ::operator new(Size);
    }

    static void Put(void* p) noexcept {
        if (BlockCacheOn())
            if (Cache* c = Instance(); c && c->blocks.size() < MaxBlocks) {
                try {
                    c->blocks.push_back(p);
                    return;
                } catch (...) {
                }
            }
        ::operator delete(p);
    }

    // Blocks waiting for reuse on the calling thread.
    static size_t Cached() noexcept {
        const Cache* c = BlockCacheOn() ? Instance() : nullptr;
        return c ? c->blocks.size() : 0;
    }

    // Bodies of the class-specific operator new and delete of a class of this
    // size: a block of any other size (a derived class) is the general allocator's.
    static void* New(size_t n) { return n == Size ? Get() : ::operator new(n); }
    static void Delete(void* p, size_t n) noexcept {
        if (n == Size)
            Put(p);
        else
            ::operator delete(p);
    }

private:
    // At most this many blocks wait for reuse per thread and size: 128 KiB of
    // them (a few of the largest).
    static constexpr size_t MaxBlocks = std::max<size_t>(8, (size_t{128} << 10) / Size);

    struct Cache {
        std::vector<void*> blocks;
        ~Cache() {
            for (void* p : blocks) ::operator delete(p);
        }
    };
    // The cache of this thread, or nullptr once the thread's cache is gone.
    static Cache* Instance() { return TPerThread<Cache>::Get(); }
};

} // namespace korva
