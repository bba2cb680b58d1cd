// Frames read from a pipe: a body arrives whole across many reads, and a
// length that promises more than the writer sends is not allocated up front.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "platform/process.h"

using namespace korva;

namespace {

struct Pipe {
    int fds[2] = {-1, -1};
    Pipe() { EXPECT_EQ(pipe(fds), 0); }
    ~Pipe() {
        for (int fd : fds)
            if (fd >= 0) close(fd);
    }
    void CloseWriter() {
        close(fds[1]);
        fds[1] = -1;
    }
};

std::string Header(uint32_t n) {
    return {static_cast<char>(n & 0xFF), static_cast<char>(n >> 8 & 0xFF), static_cast<char>(n >> 16 & 0xFF),
            static_cast<char>(n >> 24)};
}

}  // namespace

TEST(PipeReader, FrameLargerThanThePipeReadsWhole) {
    Pipe p;
    std::string body(3 * 1024 * 1024 + 17, '\0');
    for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 7 + i / 4096);
    std::thread writer([&] {
        EXPECT_TRUE(WriteFrame(p.fds[1], body));
        EXPECT_TRUE(WriteFrame(p.fds[1], ""));
        p.CloseWriter();
    });
    TPipeReader reader(p.fds[0]);
    std::string got;
    EXPECT_EQ(reader.ReadFrame(got), TReadResult::Ok);
    EXPECT_TRUE(got == body);
    EXPECT_EQ(reader.ReadFrame(got), TReadResult::Ok);
    EXPECT_EQ(got, "");
    EXPECT_EQ(reader.ReadFrame(got), TReadResult::End);
    writer.join();
}

// A writer that claims the largest frame and then ends after a few bytes: the
// read ends, having allocated about what came, not 64 MB.
TEST(PipeReader, LyingLengthAllocatesOnlyWhatArrives) {
    Pipe p;
    const std::string bytes = Header(MaxFrameLength) + "only a few bytes";
    ASSERT_TRUE(WriteAll(p.fds[1], bytes.data(), bytes.size()));
    p.CloseWriter();
    TPipeReader reader(p.fds[0]);
    std::string body;
    EXPECT_EQ(reader.ReadFrame(body), TReadResult::End);
    EXPECT_LE(body.capacity(), size_t{2} << 20);
}
