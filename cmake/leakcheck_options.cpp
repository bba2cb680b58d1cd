// Linked into every program of the address-sanitizer build (CMakeLists.txt).
//
// The leak checker's record of each thread's dynamic thread-local blocks (those
// of libraries loaded with dlopen, such as the database engine and its
// plugins) guesses, for a block 16 bytes into a memory page, that the 16 bytes
// before it are a header giving the block's address and size. The C library
// has had no such header since version 2.25: it allocates the block with
// malloc, so the checker reads the allocator's own chunk header instead and,
// at exit, scans from a near-null address and dies ("Tracer caught signal 11").
// Where a block lands depends on every earlier allocation, hence on the
// environment and the working folder. Without that record nothing is lost: the
// C library allocates these blocks from the dynamic loader, whose allocations
// the checker scans as live, so what they point to is still found.
extern "C" __attribute__((used, visibility("default"))) const char* __lsan_default_options() {
    return "intercept_tls_get_addr=0";
}
