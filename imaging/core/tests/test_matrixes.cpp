/*
 * Checks the matrix classes: shaped storage, code type changes, refused calls, clones and the
 * stream format. SetDims allocates a block aligned to 16 bytes with 128 bytes of slack. The count
 * setters of the base class keep the product of the sizes equal to Count. A refused call raises
 * EKorva with a message and leaves the matrix as it was. A failed allocation empties the matrix
 * but keeps its code type. SaveToStream writes a one-byte code, two signed 32-bit little-endian
 * sizes, then the raw elements. LoadFromStream checks that header before it touches the matrix.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <vector>

#include "imaging/core/matrixes.h"
#include "platform/error.h"
#include "platform/stream.h"
#include "testsupport/korva_test.h"

using namespace korva;

namespace {

// Runs f and compares the message of the EKorva it raises with msg.
template <class F>
void ExpectMessage(F&& f, const char* msg) {
    EXPECT_EQ(test::ErrorMessage<EKorva>(f), msg);
}

// Makes every block allocation fail while alive.
struct FailingAllocator {
    // The allocator in place before this one; the destructor puts it back, or every later test
    // would keep failing to allocate.
    testing_hooks::MatrixAllocFn prev;
    FailingAllocator() : prev(testing_hooks::SetMatrixAllocator([](size_t) -> void* { return nullptr; })) {}
    ~FailingAllocator() { testing_hooks::SetMatrixAllocator(prev); }
};

// Serialises m into memory so the tests can compare the exact bytes.
std::vector<uint8_t> Saved(const TMatrice2D& m) {
    TMemoryStream s;
    m.SaveToStream(s);
    return s.Bytes();
}

} // namespace

TEST(Matrix, StorageAndShape) {
    TMatrice2D m;
    EXPECT_EQ(m.CodeType(), ct::UNDEFINED);
    EXPECT_EQ(m.Count(), 0);
    EXPECT_EQ(m.PtrDati(), nullptr);
    EXPECT_TRUE(m.IsEmpty());

    // 3 x 2 UINT16 gives 6 elements of 2 bytes, so 12 bytes.
    m.SetDims(ct::UINT16, 3, 2);
    EXPECT_EQ(m.Count(), 6);
    EXPECT_EQ(m.sizeBytes(), 12);
    auto* base = static_cast<uint8_t*>(m.PtrDati());
    EXPECT_EQ(reinterpret_cast<uintptr_t>(base) % 16, 0u);
    // Rows are contiguous in X: (2,1) is element 1*3 + 2 = 5, at byte 5*2 = 10, the same address
    // as GetPtrIdx(5).
    EXPECT_EQ(m.GetPtrXY(2, 1), base + 10);
    // Coordinates or indices out of range give nullptr rather than raising.
    EXPECT_EQ(m.GetPtrXY(3, 0), nullptr);
    EXPECT_EQ(m.GetPtrXY(0, -1), nullptr);
    EXPECT_EQ(m.GetPtrIdx(5), base + 10);
    EXPECT_EQ(m.GetPtrIdx(6), nullptr);
    EXPECT_TRUE(m.PointInMatrice(2, 1));
    EXPECT_FALSE(m.PointInMatrice(3, 1));
    // The 128 bytes of slack behind the data belong to the block (checked under ASan).
    std::memset(base + m.sizeBytes(), 0xAB, 128);

    // A zero size frees the block, but the other size is kept.
    m.SetDims(ct::FLOAT32, 0, 5);
    EXPECT_EQ(m.Count(), 0);
    EXPECT_EQ(m.PtrDati(), nullptr);
    EXPECT_TRUE(m.IsEmpty());
    EXPECT_EQ(m.SizeY(), 5);

    // UNDEFINED keeps the requested sizes but has no element type, so no elements and no block.
    m.SetDims(ct::UNDEFINED, 4, 4);
    EXPECT_EQ(m.Dims(), (TVector2i{4, 4}));
    EXPECT_EQ(m.Count(), 0);
    EXPECT_EQ(m.PtrDati(), nullptr);

    TMatrice3D v;
    v.SetDims(ct::INT8, 2, 3, 4);
    EXPECT_EQ(v.Count(), 24);
    // Shrinking Z from 4 to 1 leaves 2*3*1 = 6 elements.
    v.SetSizeZ(1);
    EXPECT_EQ(v.Count(), 6);
    TMatrice1D l;
    l.SetDims(ct::FLOAT64, 7);
    EXPECT_EQ(l.SizeX(), 7);
}

// The count setters of the base class, called on a shaped matrix, leave sizes
// whose product is the count: the resamplers trust the sizes to address the block.
TEST(Matrix, CountSettersKeepTheShapeConsistent) {
    struct Case {
        const char* name;
        void (*set)(TMatrice&);
        int32_t count;
    } const cases[] = {
        {"SetCount larger", [](TMatrice& m) { m.SetCount(10); }, 10},
        {"SetCount smaller", [](TMatrice& m) { m.SetCount(2); }, 2},
        {"SetCount 0", [](TMatrice& m) { m.SetCount(0); }, 0},
        {"same bytes, other type", [](TMatrice& m) { m.SetCodeTypeAndCount(ct::UINT8, 24); }, 24},
        {"new block", [](TMatrice& m) { m.SetCodeTypeAndCount(ct::FLOAT64, 5); }, 5},
        {"same count", [](TMatrice& m) { m.SetCodeTypeAndCount(ct::INT16, 12); }, 12},
    };
    // Each setter runs on a 4x3 UINT16 matrix (12 elements, 24 bytes) and a 2x3x2 one; 24 UINT8
    // fill the same 24 bytes, and 5 FLOAT64 is no product of 4 and 3, so the sizes must change.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TMatrice2D m;
        m.SetDims(ct::UINT16, 4, 3);
        c.set(m);
        EXPECT_EQ(m.Count(), c.count);
        // The widening to int64 keeps the product from overflowing int32.
        EXPECT_EQ(int64_t{m.SizeX()} * m.SizeY(), c.count);
        TMatrice3D v;
        v.SetDims(ct::UINT16, 2, 3, 2);
        c.set(v);
        EXPECT_EQ(v.Count(), c.count);
        EXPECT_EQ(int64_t{v.SizeX()} * v.SizeY() * v.SizeZ(), c.count);
    }
    // A count that the sizes already give keeps them; UNDEFINED keeps its sizes with Count 0.
    TMatrice2D m;
    m.SetDims(ct::UINT16, 4, 3);
    // 12 is already 4*3, so the sizes stay as they were.
    m.SetCodeTypeAndCount(ct::INT16, 12);
    EXPECT_EQ(m.Dims(), (TVector2i{4, 3}));
    m.SetCodeTypeAndCount(ct::UNDEFINED, 12);
    EXPECT_EQ(m.Dims(), (TVector2i{4, 3}));
    EXPECT_EQ(m.Count(), 0);
}

TEST(Matrix, CodeTypeChanges) {
    TMatrice2D m;
    m.SetDims(ct::INT16, 2, 2);
    m.Data<int16_t>()[0] = -1;
    void* const block = m.PtrDati();
    m.SetCodeType(ct::UINT16);  // same size: bytes are read as the new type
    EXPECT_EQ(m.PtrDati(), block);
    // The INT16 value -1 is stored as 0xFFFF, which reads as 65535.
    EXPECT_EQ(m.Data<uint16_t>()[0], 65535);
    m.SetCodeType(ct::INT32);  // new block, same Count
    EXPECT_EQ(m.Count(), 4);
    // 4 INT32 elements of 4 bytes each.
    EXPECT_EQ(m.sizeBytes(), 16);
    EXPECT_EQ(m.Dims(), (TVector2i{2, 2}));

    // Same byte size through SetCodeTypeAndCount keeps the block.
    TMatrice1D l;
    l.SetDims(ct::INT16, 4);
    void* const b2 = l.PtrDati();
    // 4 INT16 take 8 bytes, the same as 2 INT32, so the block is reused.
    l.SetCodeTypeAndCount(ct::INT32, 2);
    EXPECT_EQ(l.PtrDati(), b2);
    EXPECT_EQ(l.Count(), 2);
    l.SetCodeTypeAndCount(ct::UNDEFINED, 9);
    EXPECT_EQ(l.Count(), 0);
    EXPECT_EQ(l.PtrDati(), nullptr);

    // STR blocks start with empty texts.
    l.SetDims(ct::STR, 3);
    EXPECT_EQ(MatStrText(l.Data<MatStr>()[2]), "");
}

TEST(Matrix, RejectedCallsLeaveTheMatrixAsItWas) {
    TMatrice2D m;
    m.SetDims(ct::INT16, 3, 2);
    // FillIndex sets element i to i, so the check on element 5 at the end proves no refused call
    // touched the data.
    m.FillIndex();
    ExpectMessage([&] { m.SetCount(-1); }, "Count non può essere negativo");
    // The two-argument SetDims keeps the current code type.
    ExpectMessage([&] { m.SetDims(-1, 2); }, "Domensioni negative");
    ExpectMessage([&] { m.SetDims(ct::INT8, 2, -2); }, "Domensioni negative");
    // 65536 * 65536 = 2^32 elements is over the limit, as is 2048*2048*1024 = 2^32 for the 3D
    // case.
    ExpectMessage([&] { m.SetDims(65536, 65536); }, "Dimensioni matrice troppo grandi");
    // In the stream cases 0x0D is STR, so 14 is the first code past it.
    ExpectMessage([&] { m.SetCodeType(14); }, "Tipo non previsto");
    TMatrice3D v;
    ExpectMessage([&] { v.SetDims(ct::INT8, 2048, 2048, 1024); }, "Dimensioni matrice troppo grandi");
    ExpectMessage([&] { v.SetDims(ct::INT8, 1, 1, -1); }, "Domensioni negative");
    EXPECT_EQ(m.Dims(), (TVector2i{3, 2}));
    EXPECT_EQ(m.CodeType(), ct::INT16);
    EXPECT_EQ(m.Data<int16_t>()[5], 5);
}

TEST(Matrix, AllocationFailureLeavesAnEmptyConsistentMatrix) {
    TMatrice2D m;
    m.SetDims(ct::INT16, 4, 4);
    {
        // The guard's scope ends before the checks, so the real allocator is back in place.
        FailingAllocator fail;
        // The two-argument SetDims keeps INT16; the failure zeroes the sizes and the count.
        ExpectMessage([&] { m.SetDims(8, 8); }, "Global Memory esaurita");
    }
    EXPECT_EQ(m.Count(), 0);
    EXPECT_EQ(m.Dims(), (TVector2i{0, 0}));
    EXPECT_EQ(m.PtrDati(), nullptr);
    EXPECT_EQ(m.CodeType(), ct::INT16);
    EXPECT_TRUE(m.IsEmpty());

    m.SetDims(ct::INT16, 4, 4);
    {
        FailingAllocator fail;
        // A failed type change keeps the old type with empty sizes, and that state is visible
        // while the guard is still alive.
        ExpectMessage([&] { m.SetCodeType(ct::FLOAT64); }, "Global Memory esaurita");
        EXPECT_EQ(m.Count(), 0);
        EXPECT_EQ(m.Dims(), (TVector2i{0, 0}));
        EXPECT_EQ(m.CodeType(), ct::INT16);
    }
    TMatrice3D v;
    {
        FailingAllocator fail;
        ExpectMessage([&] { v.SetDims(ct::UINT8, 2, 2, 2); }, "Global Memory esaurita");
    }
    // All four values are non-negative, so a zero sum means each is zero.
    EXPECT_EQ(v.SizeX() + v.SizeY() + v.SizeZ() + v.Count(), 0);
}

TEST(Matrix, Clones) {
    TMatrice2D m;
    m.SetDims(ct::STR, 2, 1);
    m.Fill(std::string_view("abc"));
    // CreateClone returns an owning pointer with the same dynamic class as the source.
    const auto c = m.CreateClone();
    auto* c2 = dynamic_cast<TMatrice2D*>(c.get());
    ASSERT_NE(c2, nullptr);
    EXPECT_EQ(c2->Dims(), (TVector2i{2, 1}));
    EXPECT_EQ(MatStrText(c2->Data<MatStr>()[1]), "abc");
    // The clone copies the cell handle of each STR element instead of duplicating the text.
    EXPECT_EQ(c2->Data<MatStr>()[1].cell, m.Data<MatStr>()[1].cell);  // shared, not copied

    TMatrice3D v;
    // CloneTo needs both matrices to be the same class; the bare base class cannot clone at all.
    ExpectMessage([&] { m.CloneTo(v); }, "Matrici di classe diversa");
    TMatrice plain;
    ExpectMessage([&] { plain.CreateClone(); }, "Classe matrice sconosciuta");

    TMatrice3D src;
    src.SetDims(ct::FLOAT64, 2, 3, 2);
    src.FillIndex();
    TMatrice3D dst;
    src.CloneTo(dst);
    EXPECT_EQ(dst.SizeZ(), 2);
    // FillIndex makes the last element of a 2x3x2 matrix, index 11, equal to 11.0.
    EXPECT_EQ(dst.GetValue(11), 11.0);
}

TEST(MatrixStream, ThirteenBytes) {
    TMatrice2D m;
    m.SetDims(ct::INT16, 2, 1);
    m.Data<int16_t>()[0] = 1;
    m.Data<int16_t>()[1] = -2;
    // Code 0x03 for INT16, X = 2 and Y = 1 as 32-bit little-endian, then 1 and -2 as 16-bit
    // little-endian: 9 + 4 = 13 bytes.
    const std::vector<uint8_t> expect{0x03, 0x02, 0, 0, 0, 0x01, 0, 0, 0, 0x01, 0x00, 0xFE, 0xFF};
    EXPECT_EQ(Saved(m), expect);

    TMatrice2D back;
    TMemoryStream s(expect);
    back.LoadFromStream(s);
    EXPECT_EQ(back.CodeType(), ct::INT16);
    EXPECT_EQ(back.Dims(), (TVector2i{2, 1}));
    EXPECT_EQ(back.Data<int16_t>()[1], -2);
    // The load consumes exactly the 13 bytes and no more.
    EXPECT_EQ(s.Position(), 13);

    // An UNDEFINED matrix keeps its sizes and has no element bytes.
    TMatrice2D u;
    u.SetDims(ct::UNDEFINED, 4, 3);
    const auto bytes = Saved(u);
    // Only the 9-byte header is written, because the element count is 0.
    EXPECT_EQ(bytes.size(), 9u);
    TMemoryStream us(bytes);
    back.LoadFromStream(us);
    EXPECT_EQ(back.Dims(), (TVector2i{4, 3}));
    EXPECT_EQ(back.Count(), 0);

    TMatrice2D str;
    str.SetDims(ct::STR, 1, 1);
    // STR matrices have no stream form, so saving one raises.
    ExpectMessage([&] { Saved(str); }, "Tipo non previsto");
}

TEST(MatrixStream, FileRoundTrip) {
    // The process id in the name keeps parallel test runs from sharing the file.
    const auto path = std::filesystem::temp_directory_path() / ("korva_mat_" + std::to_string(::getpid()));
    TMatrice2D m;
    m.SetDims(ct::FLOAT64, 3, 5);
    m.FillIndex();
    m.SaveToFile(path);
    // A 9-byte header plus 15 FLOAT64 elements of 8 bytes each.
    EXPECT_EQ(std::filesystem::file_size(path), 9u + 15 * 8);
    TMatrice2D back;
    back.LoadFromFile(path);
    std::filesystem::remove(path);
    EXPECT_EQ(back.Dims(), m.Dims());
    EXPECT_EQ(std::memcmp(back.PtrDati(), m.PtrDati(), 15 * 8), 0);
    // The file was removed, so opening it again raises EFOpenError.
    EXPECT_THROW(back.LoadFromFile(path), EFOpenError);
}

TEST(MatrixStream, HostileHeadersAreRefusedBeforeAllocating) {
    struct Case {
        std::vector<uint8_t> bytes;
        const char* message;
    };
    // Sizes are read as signed little-endian: FF FF FF FF is -1 and 00 00 00 80 is -2^31, both
    // negative; 00 00 01 00 is 65536. Sizes that claim more bytes than the stream holds, such as
    // 1000 x 1000 INT16 wanting 2,000,000 bytes when 3 follow, fail as read errors.
    const Case cases[] = {
        {{0x0E, 1, 0, 0, 0, 1, 0, 0, 0, 0}, "Tipo non previsto"},           // code beyond STR
        {{0xFF, 1, 0, 0, 0, 1, 0, 0, 0, 0}, "Tipo non previsto"},
        {{0x0D, 1, 0, 0, 0, 1, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8}, "Tipo non previsto"},  // STR: pointers
        {{0x03, 0xFF, 0xFF, 0xFF, 0xFF, 1, 0, 0, 0}, "Domensioni negative"},
        {{0x03, 1, 0, 0, 0, 0, 0, 0, 0x80}, "Domensioni negative"},
        {{0x0C, 0, 0, 1, 0, 0, 0, 1, 0}, "Dimensioni matrice troppo grandi"},  // 65536 x 65536
        {{0x0C, 0xFF, 0xFF, 0xFF, 0x7F, 1, 0, 0, 0}, "Stream read error"},     // 2^31-1 x 16 bytes claimed
        {{0x03, 0xE8, 0x03, 0, 0, 0xE8, 0x03, 0, 0, 1, 2, 3}, "Stream read error"},
        {{0x03, 2, 0, 0, 0, 1, 0, 0, 0, 1, 0, 2}, "Stream read error"},  // one byte short
        {{0x03, 2, 0, 0}, "Stream read error"},                         // truncated header
        {{}, "Stream read error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        TMatrice2D m;
        m.SetDims(ct::UINT8, 2, 2);
        m.FillIndex();
        TMemoryStream s(c.bytes);
        ExpectMessage([&] { m.LoadFromStream(s); }, c.message);
        // What the matrix held is still there.
        EXPECT_EQ(m.CodeType(), ct::UINT8);
        EXPECT_EQ(m.Dims(), (TVector2i{2, 2}));
        EXPECT_EQ(m.Data<uint8_t>()[3], 3);
    }
}

TEST(Matrix, GetValueByType) {
    struct Case {
        uint8_t code;
        std::vector<uint8_t> raw;
        double value;
    };
    const Case cases[] = {
        {ct::INT8, {0xFF}, -1},
        {ct::UINT8, {0xFF}, 255},
        {ct::INT16, {0x00, 0x80}, -32768},
        {ct::UINT32, {0xFF, 0xFF, 0xFF, 0xFF}, 4294967295.0},
        {ct::INT64, {0, 0, 0, 0, 1, 0, 0, 0}, 4294967296.0},
        {ct::UINT64, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, -1},  // read as signed
        {ct::FLOAT32, {0, 0, 0xC0, 0x3F}, 1.5},
        {ct::COMPLEX32, {0, 0, 0x20, 0x40, 0, 0, 0x80, 0x3F}, 2.5},  // the real part
    };
    for (const Case& c : cases) {
        TMatrice1D m;
        m.SetDims(c.code, 1);
        // This stops the case before the memcpy if the element size differs from the raw byte
        // count.
        ASSERT_EQ(static_cast<size_t>(m.sizeBytes()), c.raw.size());
        std::memcpy(m.PtrDati(), c.raw.data(), c.raw.size());
        EXPECT_EQ(m.GetValue(0), c.value) << CodeTypeNames[c.code];
    }
    TMatrice1D s;
    s.SetDims(ct::STR, 2);
    // STR elements are parsed as numbers, with surrounding spaces allowed, so " 2.5e1 " gives 25;
    // text that does not parse, such as "x", gives 0. Index 2 is past Count 2 and raises.
    s.Fill(std::string_view(" 2.5e1 "));
    EXPECT_EQ(s.GetValue(1), 25.0);
    s.Fill(std::string_view("x"));
    EXPECT_EQ(s.GetValue(0), 0.0);
    EXPECT_THROW(s.GetValue(2), EKorva);
}
