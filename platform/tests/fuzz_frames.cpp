// libFuzzer target: the child-process channel's framing. The bytes (after the
// first, which picks how they are cut) go into a pipe in pieces of varying
// size, as a child's writes would arrive, and the reader takes frames until
// the end. Lying lengths must give End or TooLong, never a hang, a crash or
// an allocation above the frame limit; what it reads must be exactly the
// frames that the bytes hold.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <unistd.h>

#include "platform/process.h"

using namespace korva;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const size_t step = data[0] % 16 + 1;  // piece size; 1 cuts at every byte
    const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);

    int fds[2];
    if (pipe(fds) != 0) std::abort();
    std::thread writer([&] {
        for (size_t p = 0; p < bytes.size(); p += step) {
            const size_t n = std::min(step, bytes.size() - p);
            if (!WriteAll(fds[1], bytes.data() + p, n)) break;
        }
        close(fds[1]);
    });

    TPipeReader reader(fds[0]);
    std::string body;
    size_t pos = 0;
    TReadResult r;
    while ((r = reader.ReadFrame(body)) == TReadResult::Ok) {
        // The frame the bytes hold at this point, read independently.
        if (bytes.size() - pos < 4) std::abort();
        uint32_t len = 0;
        for (int k = 0; k < 4; ++k) len |= static_cast<uint32_t>(static_cast<uint8_t>(bytes[pos + k])) << (8 * k);
        if (len > bytes.size() - pos - 4 || body != bytes.substr(pos + 4, len)) std::abort();
        pos += 4 + len;
    }
    if (r != TReadResult::End && r != TReadResult::TooLong) std::abort();
    if (r == TReadResult::TooLong) {
        // Only a claimed length above the limit is refused.
        uint32_t len = 0;
        for (int k = 0; k < 4; ++k) len |= static_cast<uint32_t>(static_cast<uint8_t>(bytes[pos + k])) << (8 * k);
        if (len <= MaxFrameLength) std::abort();
    }
    close(fds[0]);  // a writer still blocked on a full pipe gets EPIPE and stops
    writer.join();
    return 0;
}
