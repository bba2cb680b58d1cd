#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

#include "platform/error.h"
#include "platform/stream.h"

using namespace korva;

TEST(MemoryStream, WritePastEndZeroFills) {
    TMemoryStream m;
    m.SetPosition(4);
    const uint8_t b = 7;
    m.WriteBuffer(&b, 1);
    ASSERT_EQ(m.Size(), 5);
    EXPECT_EQ(m.Bytes(), (std::vector<uint8_t>{0, 0, 0, 0, 7}));
    m.SetPosition(0);
    uint8_t buf[8];
    EXPECT_EQ(m.Read(buf, 8), 5u);
    m.SetPosition(3);
    EXPECT_THROW(m.ReadBuffer(buf, 3), EStreamError);
}

TEST(FileStream, BufferedReadWriteSeek) {
    const auto path = std::filesystem::temp_directory_path() / ("korva_fs_" + std::to_string(::getpid()));
    {
        TFileStream f(path, TFileStream::Create);
        std::vector<uint8_t> data(200000);
        for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 31);
        f.WriteBuffer(data.data(), data.size());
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
    r.Seek(-1, SeekOrigin::End);
    uint8_t last = 0;
    r.ReadBuffer(&last, 1);
    EXPECT_EQ(last, static_cast<uint8_t>(199999 * 31));
    EXPECT_EQ(r.Read(&last, 1), 0u);
    std::filesystem::remove(path);
    EXPECT_THROW(TFileStream(path, TFileStream::OpenRead), EFOpenError);
}
