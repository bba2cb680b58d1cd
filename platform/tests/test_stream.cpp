/*
 * Exercises the stream classes through one read/write interface. Read returns a possibly short
 * count, and ReadBuffer throws EStreamError when it cannot fill the whole request. TMemoryStream
 * grows on writes. TFileStream reads and writes through a buffer and seeks. TReadFileStream learns
 * its size and first bytes when it opens, and TFileReadView gives each holder its own read-only
 * cursor over one shared TReadFileStream.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include "platform/error.h"
#include "platform/stream.h"
#include "testsupport/korva_test.h"

using namespace korva;

TEST(MemoryStream, WritePastEndZeroFills) {
    TMemoryStream m;
    // A position past the end is allowed. Writing at 4 zero-fills bytes 0 to 3, giving size 5.
    m.SetPosition(4);
    const uint8_t b = 7;
    m.WriteBuffer(&b, 1);
    ASSERT_EQ(m.Size(), 5);
    EXPECT_EQ(m.Bytes(), (std::vector<uint8_t>{0, 0, 0, 0, 7}));
    m.SetPosition(0);
    uint8_t buf[8];
    EXPECT_EQ(m.Read(buf, 8), 5u);
    m.SetPosition(3);
    // From position 3 only 2 bytes remain, so asking for 3 throws.
    EXPECT_THROW(m.ReadBuffer(buf, 3), EStreamError);
}

TEST(FileStream, BufferedReadWriteSeek) {
    const test::ScopedTempDir tmp("korva_fs");
    const auto path = tmp.path() / "data";
    {
        TFileStream f(path, TFileStream::Create);
        std::vector<uint8_t> data(200000);
        for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 31);
        f.WriteBuffer(data.data(), data.size());
        // Overwriting byte 10 inside the data keeps the size. Reading bytes 9 to 11 right after
        // must see the new byte between two original ones.
        f.SetPosition(10);
        const uint8_t x = 0xAA;
        f.WriteBuffer(&x, 1);
        EXPECT_EQ(f.Size(), 200000);
        f.SetPosition(9);
        uint8_t got[3];
        f.ReadBuffer(got, 3);
        EXPECT_EQ(got[0], static_cast<uint8_t>(9 * 31));
        EXPECT_EQ(got[1], 0xAA);
        EXPECT_EQ(got[2], static_cast<uint8_t>(11 * 31));
    }
    TFileStream r(path, TFileStream::OpenRead);
    EXPECT_EQ(r.Size(), 200000);
    // Seeking -1 from the end lands on byte 199999. After it, Read returns 0.
    r.Seek(-1, SeekOrigin::End);
    uint8_t last = 0;
    r.ReadBuffer(&last, 1);
    EXPECT_EQ(last, static_cast<uint8_t>(199999 * 31));
    EXPECT_EQ(r.Read(&last, 1), 0u);
    std::filesystem::remove(path);
    EXPECT_THROW(TFileStream(path, TFileStream::OpenRead), EFOpenError);
}

// Reads of every size around the buffer's fills, forwards, backwards and
// across the end, against the bytes written: the fill sizes change with the
// reading pattern, the bytes read must not.
TEST(FileStream, ReadsMatchTheFileWhateverTheirSizesAndJumps) {
    const test::ScopedTempDir tmp("korva_fsr");
    const auto path = tmp.path() / "data";
    std::vector<uint8_t> data(300000);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 131 + (i >> 9));
    {
        TFileStream f(path, TFileStream::Create);
        f.WriteBuffer(data.data(), data.size());
    }
    struct Step {
        int64_t at;  // -1: where the last read ended
        size_t n;
    };
    // The steps mix tiny and large reads, backward jumps, whole-file reads and reads that cross or
    // start at the end (300000).
    const std::vector<Step> steps = {
        {0, 132},       {-1, 4},      {-1, 16000},  {-1, 400},    {-1, 70000},  {-1, 8},     {-1, 40000},
        {-1, 65536},    {-1, 1},      {100, 3},     {16383, 2},   {16384, 16384}, {-1, 32768}, {-1, 100},
        {299990, 100},  {0, 300000},  {150000, 1},  {149999, 3},  {5, 299995},  {299999, 1}, {300000, 1},
    };
    TFileStream r(path, TFileStream::OpenRead);
    for (const Step& s : steps) {
        if (s.at >= 0) r.SetPosition(s.at);
        const int64_t from = r.Position();
        std::vector<uint8_t> got(s.n);
        const size_t k = r.Read(got.data(), s.n);
        // The expected count is the bytes left after `from`, clamped to [0, n]. From 299990 with n
        // 100 that gives 10, and from 300000 it gives 0.
        const size_t expect = static_cast<size_t>(std::clamp<int64_t>(static_cast<int64_t>(data.size()) - from, 0, static_cast<int64_t>(s.n)));
        ASSERT_EQ(k, expect) << "at " << from << " n " << s.n;
        EXPECT_TRUE(std::equal(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(k), data.begin() + from)) << "at " << from << " n " << s.n;
        EXPECT_EQ(r.Position(), from + static_cast<int64_t>(k));
    }
    // A write drops what the buffer holds: the next read sees the new byte.
    {
        // Reading byte 20 fills the buffer beyond it. The write at 21 must invalidate that buffer,
        // or the reread would return the old byte.
        TFileStream rw(path, TFileStream::OpenReadWrite);
        uint8_t b;
        rw.SetPosition(20);
        rw.ReadBuffer(&b, 1);
        const uint8_t x = static_cast<uint8_t>(~data[21]);
        rw.WriteBuffer(&x, 1);
        rw.SetPosition(21);
        rw.ReadBuffer(&b, 1);
        EXPECT_EQ(b, x);
    }
}

TEST(FileReadView, CursorsOfTheirOwnOverOneFile) {
    const test::ScopedTempDir tmp("korva_view");
    std::string bytes(10000, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
    const auto path = tmp.Write("data", bytes);
    auto file = std::make_shared<TReadFileStream>(path);
    // A 64-byte first fill and a file cursor at 100 show that views start at 0 and never move the
    // file's own cursor.
    file->SetFirstFill(64);
    file->SetPosition(100);
    TFileReadView a(file), b(file);
    EXPECT_EQ(a.Size(), 10000);
    char x[300], y[300];
    b.SetPosition(5000);
    a.ReadBuffer(x, 300);
    b.ReadBuffer(y, 300);
    EXPECT_EQ(std::string(x, 300), bytes.substr(0, 300));
    EXPECT_EQ(std::string(y, 300), bytes.substr(5000, 300));
    EXPECT_EQ(a.Position(), 300);
    EXPECT_EQ(file->Position(), 100);  // the file's own cursor did not move
    file->ReadBuffer(x, 300);
    EXPECT_EQ(std::string(x, 300), bytes.substr(100, 300));
    // Past the end: what is left, then nothing.
    b.Seek(-10, SeekOrigin::End);
    EXPECT_EQ(b.Read(y, 300), 10u);
    EXPECT_EQ(b.Read(y, 300), 0u);
    // ReadAt reads at an offset without any cursor and returns a short count near the end.
    EXPECT_EQ(file->ReadAt(9990, y, 300), 10u);
    // Read-only.
    EXPECT_EQ(a.Write(x, 1), 0u);
    EXPECT_THROW(a.SetSize(0), EStreamError);
}

TEST(ReadFileStream, HeadReadAtTheOpenGivesSizeAndBytes) {
    const test::ScopedTempDir tmp("korva_head");
    // Shorter than the head, as long, longer, empty.
    for (const size_t n : {size_t{1000}, size_t{4096}, size_t{10000}, size_t{0}}) {
        SCOPED_TRACE(n);
        std::string bytes(n, '\0');
        for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<char>(i * 13 + 1);
        const auto path = tmp.Write("data" + std::to_string(n), bytes);
        TReadFileStream file(path, 4096);
        EXPECT_EQ(file.Size(), static_cast<int64_t>(n));
        std::string got(n + 100, '\0');
        file.SetPosition(0);
        EXPECT_EQ(file.Read(got.data(), got.size()), n);
        EXPECT_EQ(got.substr(0, n), bytes);
        EXPECT_EQ(file.Read(got.data(), 10), 0u);  // at the end, and again
        EXPECT_EQ(file.Read(got.data(), 10), 0u);
        if (n < 10) continue;
        file.SetPosition(static_cast<int64_t>(n) - 10);  // back from the end: the bytes again
        EXPECT_EQ(file.Read(got.data(), 100), 10u);
        EXPECT_EQ(got.substr(0, 10), bytes.substr(n - 10));
    }
    // Cut after the open: a read past the cut finds nothing there.
    const auto path = tmp.Write("cut", std::string(10000, 'x'));
    TReadFileStream file(path, 4096);
    // The file is cut to 5000 bytes after opening. Reads past the cut return 0 and ReadBuffer
    // throws, while a read at 4950 still gets the 50 bytes left.
    std::filesystem::resize_file(path, 5000);
    char b[100];
    file.SetPosition(6000);
    EXPECT_EQ(file.Read(b, sizeof b), 0u);
    EXPECT_THROW(file.ReadBuffer(b, sizeof b), EStreamError);
    file.SetPosition(4950);
    EXPECT_EQ(file.Read(b, sizeof b), 50u);
}
