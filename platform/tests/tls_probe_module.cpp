// A module loaded with dlopen whose thread-local block is 40 bytes: glibc
// allocates such a block with malloc the first time a thread uses it.
namespace {
thread_local void* slots[5];
}

extern "C" __attribute__((visibility("default"))) void** korva_tls_probe_slots() { return slots; }
