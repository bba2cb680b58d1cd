// tls_exit_probe MODULE hold|drop: loads MODULE (tls_probe_module), has this
// thread's block of its thread-local storage allocated 16 bytes into a memory
// page, keeps one heap block reachable only through that storage and, with
// "drop", leaves one more block unreachable; then returns, so that the leak
// check at exit runs. Exit 0 when the block was so placed and nothing failed
// before the exit (the leak check may still end the process otherwise); 2 on
// wrong arguments or a module that does not load; 3 when the block could not
// be placed.
#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr std::uintptr_t kPage = 4096;
constexpr std::uintptr_t kWanted = 16;  // the block's offset in its page
constexpr std::size_t kBlock = 40;      // the module's thread-local block

std::uintptr_t Offset(const void* p) { return reinterpret_cast<std::uintptr_t>(p) % kPage; }

constexpr std::size_t kTries = 4096;
void* gTaken[kTries];  // the blocks taken to place the module's block, kept reachable
void* volatile gDropped = nullptr;

// A block nothing refers to once this returns: the leak the check must report.
__attribute__((noinline)) void Drop() {
    gDropped = std::malloc(24);
    gDropped = nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 || (std::strcmp(argv[2], "hold") != 0 && std::strcmp(argv[2], "drop") != 0)) return 2;
    void* module = dlopen(argv[1], RTLD_NOW);
    auto slotsOf = module ? reinterpret_cast<void** (*)()>(dlsym(module, "korva_tls_probe_slots")) : nullptr;
    if (!slotsOf) return 2;
    // Blocks of the module's block size come out of one run of equal slots,
    // one step apart; take them until the next one starts at the wanted
    // offset, so that the module's block (the next allocation of that size on
    // this thread) lands there.
    std::size_t n = 0;
    gTaken[n++] = std::malloc(kBlock);
    while (n < kTries) {
        void* p = gTaken[n++] = std::malloc(kBlock);
        const std::intptr_t step = reinterpret_cast<std::intptr_t>(p) - reinterpret_cast<std::intptr_t>(gTaken[n - 2]);
        if ((step == 64 || step == -64) && Offset(static_cast<char*>(p) + step) == kWanted) break;
    }
    void** slots = slotsOf();
    if (Offset(slots) != kWanted) {
        std::fprintf(stderr, "thread-local block at page offset %zu\n", static_cast<std::size_t>(Offset(slots)));
        return 3;
    }
    slots[0] = std::malloc(24);  // reachable through the thread-local block only
    if (std::strcmp(argv[2], "drop") == 0) Drop();
    std::fputs("placed\n", stderr);  // unbuffered: the check at exit may end the process
    return 0;
}
