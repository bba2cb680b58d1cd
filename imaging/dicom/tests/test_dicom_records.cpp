/*
 * Tests the DICOM record readers and pixel converters. Raw sample bytes become TMatrice2D
 * matrices, masked to the stored bits and sign-extended. Frames and overlay planes are read from a
 * TMemoryStream by position and size, with big-endian OW words swapped. Overlays are burnt into
 * images with a value chosen from the photometric interpretation. Record builders are checked
 * against data sets made with test::DatasetBuilder, both in insertion order and after OrderdByTag,
 * and every failure is compared by its exact message text through Message.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "imaging/dicom/DicomRecords.h"
#include "dicom/tests/dataset_builder.h"
#include "platform/error.h"
#include "testsupport/korva_test.h"

using namespace korva;

namespace {

// Returns the text of the error that f raises, as test::ErrorMessage reports it; every failure
// case below compares this text exactly, so changing a library message breaks these checks.
std::string Message(const std::function<void()>& f) { return test::ErrorMessage(f, ""); }

// Builds a one-frame, one-sample MONOCHROME2 record of 2x1 pixels by default; highBit is passed on
// its own so a case can make it disagree with bitsStored.
TRecImagePixel Mono(uint16_t alloc, uint16_t stored, uint16_t high, uint16_t repr, uint16_t cols = 2,
                    uint16_t rows = 1) {
    TRecImagePixel r;
    r.cols = cols;
    r.rows = rows;
    r.planes = 1;
    r.frames = 1;
    r.bitsAllocated = alloc;
    r.bitsStored = stored;
    r.highBit = high;
    r.pixelRepresentation = repr;
    r.photometricInterpretation = "MONOCHROME2";
    return r;
}

// Copies the Count elements of m as T; T must be the element type the case expects m to hold.
template <class T>
std::vector<T> Values(const TMatrice2D& m) {
    return std::vector<T>(m.Data<T>(), m.Data<T>() + m.Count());
}

using Dataset = test::DatasetBuilder;

} // namespace

// ---- Conversion of native samples

struct SampleCase {
    // Label shown by SCOPED_TRACE when a case fails.
    const char* name;
    TRecImagePixel rec;
    // Raw little-endian sample bytes, cols × rows × bitsAllocated/8 long for the record.
    std::vector<uint8_t> bytes;
    // Expected CodeType of the result, which follows bitsAllocated and pixelRepresentation.
    uint8_t code;
    // Expected values after masking to bitsStored and sign-extending signed data.
    std::vector<int64_t> expected;
};

TEST(PixelsToMatrice2D, MaskAndSignExtension) {
    // Each sample keeps only its low bitsStored bits and, when pixelRepresentation is 1, is
    // sign-extended from bit highBit. For "s16 stored 12" the words 0x0800, 0x07FF and 0xF7FF mask
    // to 0x800, 0x7FF and 0x7FF, and the first, with bit 11 set, becomes -2048. For "s8 stored 4",
    // 0x08 keeps 1000 and becomes -8, while 0xF7 keeps 0111, that is 7.
    const SampleCase cases[] = {
        {"u8", Mono(8, 8, 7, 0), {0x00, 0xFF}, ct::UINT8, {0, 255}},
        {"s8", Mono(8, 8, 7, 1), {0x7F, 0x80}, ct::INT8, {127, -128}},
        {"u8 stored 4", Mono(8, 4, 3, 0), {0xF5, 0x1F}, ct::UINT8, {5, 15}},
        {"s8 stored 4", Mono(8, 4, 3, 1), {0x08, 0xF7}, ct::INT8, {-8, 7}},
        {"s16 stored 12", Mono(16, 12, 11, 1, 3), {0x00, 0x08, 0xFF, 0x07, 0xFF, 0xF7}, ct::INT16, {-2048, 2047, 2047}},
        {"u16 stored 12", Mono(16, 12, 11, 0), {0xFF, 0xFF, 0x34, 0x12}, ct::UINT16, {4095, 0x234}},
        {"u16", Mono(16, 16, 15, 0), {0xFF, 0xFF, 0x34, 0x12}, ct::UINT16, {65535, 0x1234}},
        {"s16", Mono(16, 16, 15, 1), {0x00, 0x80, 0xFF, 0x7F}, ct::INT16, {-32768, 32767}},
        {"s32 stored 24", Mono(32, 24, 23, 1), {0, 0, 0x80, 0xAB, 0xFF, 0xFF, 0x7F, 0}, ct::INT32, {-8388608, 8388607}},
        {"u32", Mono(32, 32, 31, 0), {0xFF, 0xFF, 0xFF, 0xFF, 1, 0, 0, 0}, ct::UINT32, {4294967295LL, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TMatrice2D m;
        PixelsToMatrice2D(c.bytes.data(), c.bytes.size(), m, c.rec);
        EXPECT_EQ(m.CodeType(), c.code);
        // ASSERT rather than EXPECT, so a wrong count stops the loop before it indexes past the
        // expected values.
        ASSERT_EQ(m.Count(), static_cast<int32_t>(c.expected.size()));
        // GetValue returns a double, so the expected integers are converted; 4294967295 is still
        // exact in a double.
        for (int32_t i = 0; i < m.Count(); ++i) EXPECT_EQ(m.GetValue(i), static_cast<double>(c.expected[i])) << i;
    }
}

// With planarConfiguration 1 the three colour planes are woven into R,G,B triplets per pixel; with
// 0 the bytes are already interleaved and are copied unchanged. The result is cols × planes wide:
// 2 pixels × 3 samples gives SizeX 6.
TEST(PixelsToMatrice2D, RgbInterleavedAndPlanar) {
    TRecImagePixel r = Mono(8, 8, 7, 0);
    r.photometricInterpretation = "RGB";
    r.planes = 3;
    const std::vector<uint8_t> planar{1, 2, 3, 4, 5, 6};  // R = (1, 2), G = (3, 4), B = (5, 6)
    TMatrice2D m;
    r.planarConfiguration = 1;
    PixelsToMatrice2D(planar.data(), planar.size(), m, r);
    EXPECT_EQ(m.SizeX(), 6);
    EXPECT_EQ(m.SizeY(), 1);
    EXPECT_EQ(Values<uint8_t>(m), (std::vector<uint8_t>{1, 3, 5, 2, 4, 6}));
    // The same matrix is reused, so the second call must overwrite it completely.
    r.planarConfiguration = 0;
    PixelsToMatrice2D(planar.data(), planar.size(), m, r);
    EXPECT_EQ(Values<uint8_t>(m), planar);
}

// Each case breaks one field of an otherwise valid 16-bit, 12-stored record, so the message shows
// which check fires. The last case is valid, but 2x1 pixels of 16 bits need 4 bytes and only 2 are
// given.
TEST(PixelsToMatrice2D, FormatChecksInOrder) {
    const auto with = [](std::function<void(TRecImagePixel&)> f) {
        TRecImagePixel r = Mono(16, 12, 11, 0);
        f(r);
        return r;
    };
    // highBit 15 with bitsStored 12 is refused; every passing case here has highBit equal to
    // bitsStored minus 1. RGB with one sample and MONOCHROME2 with three fail the
    // samples-per-pixel check, and RGB with planarConfiguration 2 fails the planar check.
    const std::pair<TRecImagePixel, std::string> cases[] = {
        {with([](auto& r) { r.bitsAllocated = 12; }), "Bits allocati non supportato o non valido"},
        {with([](auto& r) { r.bitsStored = 0; }), "Bits stored non valido"},
        {with([](auto& r) { r.bitsStored = 17; }), "Bits stored non valido"},
        {with([](auto& r) { r.highBit = 15; }), "Bits high non supportato"},
        {with([](auto& r) { r.pixelRepresentation = 65535; }), "Pixel rapresentation non valido"},
        {with([](auto& r) { r.planes = 3; }),
         "Sample per pixel non accettabile per MONOCROME1, MONOCROME2, PALETTE COLOR"},
        {with([](auto& r) { r.photometricInterpretation = "RGB"; }), "Sample per pixel non accettabile per RGB"},
        {with([](auto& r) {
             r.photometricInterpretation = "RGB";
             r.planes = 3;
             r.planarConfiguration = 2;
         }),
         "Planar configuration non valido"},
        {with([](auto& r) { r.photometricInterpretation = "YBR_FULL"; }),
         "Photometric Interpretation \"YBR_FULL\" non supportato o non valido"},
        {with([](auto&) {}), "Frame non contenuto interamente nel file"},  // 4 bytes needed, 2 given
    };
    // Two bytes are enough to pass every field check, so each message comes from the field that
    // was changed and only the valid record reaches the size check.
    const uint8_t bytes[2] = {0, 0};
    for (const auto& [rec, msg] : cases) {
        TMatrice2D m;
        EXPECT_EQ(Message([&] { PixelsToMatrice2D(bytes, sizeof bytes, m, rec); }), msg);
    }
}

// ---- Frames from a stream

TEST(ReadFrameToMatrice2D, FramesBoundsAndByteOrder) {
    // Three 2x1 16-bit frames after 10 bytes of something else.
    std::vector<uint8_t> file(10, 0xEE);
    // Pixel words 1 to 6, little-endian, start at offset 10, so frame k begins at 10 + 4·k.
    for (uint16_t v : {1, 2, 3, 4, 5, 6}) {
        file.push_back(static_cast<uint8_t>(v));
        file.push_back(0);
    }
    TMemoryStream stream(file);
    TRecImagePixel r = Mono(16, 16, 15, 0);
    r.frames = 3;
    r.PositionDati = 10;
    r.SizeDati = 12;
    TMatrice2D m;
    // Frame 2 starts at 10 + 2 × 4 = 18, where the words 5 and 6 lie.
    ReadFrameToMatrice2D(stream, m, r, 2);
    EXPECT_EQ(Values<uint16_t>(m), (std::vector<uint16_t>{5, 6}));
    // With frames = 3 the valid indices are 0 to 2; both 3 and -1 are refused.
    EXPECT_EQ(Message([&] { ReadFrameToMatrice2D(stream, m, r, 3); }), "Indice di frame fuori range");
    EXPECT_EQ(Message([&] { ReadFrameToMatrice2D(stream, m, r, -1); }), "Indice di frame fuori range");

    // Big-endian words are swapped.
    r.syntaxDati = SYNTAX_EXPLICIT_BE;
    r.vrDati = VR_OW;
    // Swapped, the bytes 01 00 give 0x0100 instead of 1.
    ReadFrameToMatrice2D(stream, m, r, 0);
    EXPECT_EQ(Values<uint16_t>(m), (std::vector<uint16_t>{0x100, 0x200}));
    // Little-endian is restored so the later cases fail only for their bounds.
    r.syntaxDati = SYNTAX_EXPLICIT_LE;

    // A frame the pixel data or the stream does not hold raises; nothing uninitialised is shown.
    r.SizeDati = 10;
    // Frame 2 needs pixel-data bytes 8 to 11, but SizeDati 10 declares only 10.
    EXPECT_EQ(Message([&] { ReadFrameToMatrice2D(stream, m, r, 2); }), "Frame non contenuto interamente nel file");
    r.SizeDati = 16;
    r.frames = 4;
    // Frame 3 would start at 10 + 12 = 22, the stream's end, even though SizeDati 16 claims room
    // for it.
    EXPECT_EQ(Message([&] { ReadFrameToMatrice2D(stream, m, r, 3); }), "Frame non contenuto interamente nel file");
    r.PositionDati = -1;
    // A negative position is refused rather than read from.
    EXPECT_EQ(Message([&] { ReadFrameToMatrice2D(stream, m, r, 0); }), "Frame non contenuto interamente nel file");
    // Huge sizes are refused before anything is allocated.
    r = Mono(32, 32, 31, 0, 65535, 65535);
    r.frames = 65535;
    r.PositionDati = 0;
    r.SizeDati = 0xFFFFFFFE;
    // One 65535 × 65535 frame of 32-bit samples is about 17 GB, and frame 65534 starts far past
    // both SizeDati and the 22-byte stream.
    EXPECT_EQ(Message([&] { ReadFrameToMatrice2D(stream, m, r, 65534); }), "Frame non contenuto interamente nel file");
    r.SizeDati = UNDEFINED_LENGTH;
    // UNDEFINED_LENGTH marks encapsulated pixel data, which this reader does not decode; that case
    // has its own message.
    EXPECT_EQ(Message([&] { ReadFrameToMatrice2D(stream, m, r, 0); }),
              "Pixel data incapsulati (compressi): il frame non può essere letto direttamente");
}

// ---- Overlay planes

TEST(OverlayBitsToMatrice, PackedAndEmbedded) {
    // A 3 × 3 plane of 1-bit overlay needs 9 bits, so 2 bytes; the two extra 0xFF bytes must be
    // ignored.
    TRecOverlay ov;
    ov.rows = 3;
    ov.cols = 3;
    ov.bitsAllocated = 1;
    ov.positionDati = 0;
    ov.sizeDati = 4;
    const uint8_t packed[4] = {0b01010101, 0b00000001, 0xFF, 0xFF};  // bits 0..8: 1 0 1 0 1 0 1 0 1
    TMatrice2D m;
    // Bits are taken least significant first. 0b01010101 gives 1,0,1,0,1,0,1,0, and bit 0 of the
    // next byte gives the ninth pixel; set bits become 255.
    OverlayBitsToMatrice(packed, sizeof packed, m, ov);
    EXPECT_EQ(m.CodeType(), ct::UINT8);
    EXPECT_EQ(Values<uint8_t>(m), (std::vector<uint8_t>{255, 0, 255, 0, 255, 0, 255, 0, 255}));
    // Data that cannot hold the plane is refused before the plane is made.
    TMatrice2D untouched;
    // One byte holds only 8 of the 9 bits.
    EXPECT_EQ(Message([&] { OverlayBitsToMatrice(packed, 1, untouched, ov); }),
              "Overlay non contenuto interamente nel file");
    // The matrix keeps its zero count, showing the data was checked before the matrix was sized.
    EXPECT_EQ(untouched.Count(), 0);

    // 8-bit embedded overlay in bit 7: every byte of 128 or more, the last pixel too.
    ov.bitsAllocated = 8;
    ov.bitPosition = 7;
    ov.sizeDati = 9;
    // Only 128, 255, 200 and 129 have bit 7 set, so pixels 1, 3, 5 and 8 are lit.
    const uint8_t embedded[9] = {0, 128, 127, 255, 1, 200, 3, 4, 129};
    OverlayBitsToMatrice(embedded, sizeof embedded, m, ov);
    EXPECT_EQ(Values<uint8_t>(m), (std::vector<uint8_t>{0, 255, 0, 255, 0, 255, 0, 0, 255}));
    // 16-bit words, bit 12.
    ov.bitsAllocated = 16;
    ov.bitPosition = 12;
    ov.rows = 1;
    ov.cols = 2;
    const uint8_t words[4] = {0xFF, 0x0F, 0x00, 0x10};
    // The words read as 0x0FFF and 0x1000, and only the second has bit 12 set.
    OverlayBitsToMatrice(words, sizeof words, m, ov);
    EXPECT_EQ(Values<uint8_t>(m), (std::vector<uint8_t>{0, 255}));

    // Bit 16 does not exist in a 16-bit word.
    ov.bitPosition = 16;
    EXPECT_EQ(Message([&] { OverlayBitsToMatrice(words, 4, m, ov); }),
              "Bits position and allocated for overlay not valided");
    ov.bitsAllocated = 24;
    ov.bitPosition = 1;
    // 1, 8 and 16 bits per overlay sample are accepted in these cases; 24 is refused.
    EXPECT_EQ(Message([&] { OverlayBitsToMatrice(words, 4, m, ov); }), "Bits allocated for overlay not supported");
    ov.sizeDati = 0;  // no data: all clear
    // A null pointer with size 0 is accepted and gives a 1 × 2 plane of zeros.
    OverlayBitsToMatrice(nullptr, 0, m, ov);
    EXPECT_EQ(Values<uint8_t>(m), (std::vector<uint8_t>{0, 0}));
}

TEST(ReadOverlayToMatrice2D, BoundsAndByteOrder) {
    // 2 × 8 bits packed into 2 bytes; the stream holds 4 bytes, so sizeDati 4 fits at position 0.
    TMemoryStream stream(std::vector<uint8_t>{0xAA, 0x01, 0x80, 0x00});
    TRecOverlay ov;
    ov.rows = 2;
    ov.cols = 8;
    ov.bitsAllocated = 1;
    ov.positionDati = 0;
    ov.sizeDati = 4;
    TMatrice2D m;
    ReadOverlayToMatrice2D(stream, m, ov);
    // 0xAA gives 0,1,0,1,0,1,0,1, and 0x01 lights only the first pixel of the second row.
    EXPECT_EQ(Values<uint8_t>(m), (std::vector<uint8_t>{0, 255, 0, 255, 0, 255, 0, 255, 255, 0, 0, 0, 0, 0, 0, 0}));
    ov.syntaxDati = SYNTAX_EXPLICIT_BE;  // OW words stored big-endian
    ov.vrDati = VR_OW;
    ReadOverlayToMatrice2D(stream, m, ov);
    // Swapping the OW words gives 01 AA 00 80, so the two rows trade places.
    EXPECT_EQ(Values<uint8_t>(m), (std::vector<uint8_t>{255, 0, 0, 0, 0, 0, 0, 0, 0, 255, 0, 255, 0, 255, 0, 255}));
    ov.vrDati = VR_OB;  // bytes stay as they are
    ReadOverlayToMatrice2D(stream, m, ov);
    // With OB the bytes are not swapped even under big-endian syntax, so pixel 1 comes from 0xAA
    // again.
    EXPECT_EQ(Values<uint8_t>(m)[1], 255);
    ov.positionDati = 2;  // 4 bytes from 2: past the end
    EXPECT_EQ(Message([&] { ReadOverlayToMatrice2D(stream, m, ov); }), "Overlay non contenuto interamente nel file");
}

// Rows and columns of a few hostile bytes are checked against the overlay's
// data before a plane is allocated; a plane without data is never drawn.
TEST(ReadOverlayToMatrice2D, PlaneBiggerThanItsDataIsRefusedUnallocated) {
    // 64 bytes give 512 overlay bits, and each case needs more than that.
    TMemoryStream stream(std::vector<uint8_t>(64, 0xFF));
    struct Case {
        const char* name;
        uint16_t rows, cols, bitsAllocated, bitPosition;
    };
    // One row of 513 columns needs 513 bits, one more than 64 bytes hold; the 65535-square cases
    // need far more.
    for (const Case& c : {Case{"packed bits", 65535, 65535, 1, 0}, Case{"embedded in 16-bit words", 65535, 65535, 16, 12},
                          Case{"one pixel more than the bits", 1, 8 * 64 + 1, 1, 0}}) {
        SCOPED_TRACE(c.name);
        TRecOverlay ov;
        ov.rows = c.rows;
        ov.cols = c.cols;
        ov.bitsAllocated = c.bitsAllocated;
        ov.bitPosition = c.bitPosition;
        ov.positionDati = 0;
        ov.sizeDati = 64;
        TMatrice2D m;
        EXPECT_EQ(Message([&] { ReadOverlayToMatrice2D(stream, m, ov); }), "Overlay non contenuto interamente nel file");
        // Nothing was allocated for the refused plane.
        EXPECT_EQ(m.Count(), 0);
        TRecImagePixel r = Mono(8, 8, 7, 0, 2, 1);
        r.overlays = {ov};
        TMatrice2D image;
        image.SetDims(ct::UINT8, 2, 1);
        image.Fill(int64_t{0});
        // DrawOverlaysOnMatrice reads each overlay against the same bounds and raises the same
        // error.
        EXPECT_EQ(Message([&] { DrawOverlaysOnMatrice(stream, image, r); }), "Overlay non contenuto interamente nel file");
        ov.sizeDati = 0;  // no data at all: nothing to draw, nothing allocated
        r.overlays = {ov};
        // With sizeDati 0 the image stays as it was.
        DrawOverlaysOnMatrice(stream, image, r);
        EXPECT_EQ(Values<uint8_t>(image), (std::vector<uint8_t>{0, 0}));
    }
}

// A frame of no rows or no columns reads nothing; the copy routines refuse bit
// values they would shift by wrongly, whoever calls them.
TEST(ReadFrameToMatrice2D, EmptyFramesAndBitValuesOfTheCopyRoutines) {
    // 8 zero bytes; nothing should be read for an empty frame.
    TMemoryStream stream(std::vector<uint8_t>(8, 0));
    for (auto [cols, rows] : {std::pair<uint16_t, uint16_t>{0, 4}, {4, 0}}) {
        TRecImagePixel r = Mono(16, 12, 11, 1, cols, rows);
        r.PositionDati = 0;
        // SizeDati 0 matches a frame of no pixels, so the size check passes.
        r.SizeDati = 0;
        TMatrice2D m;
        ReadFrameToMatrice2D(stream, m, r, 0);
        EXPECT_EQ(m.Count(), 0);
        PixelsToMatrice2D(nullptr, 0, m, r);
        EXPECT_EQ(m.Count(), 0);
        // The copy routines leave an empty matrix empty, even with a null source.
        CopyPixelsInterleaved(nullptr, m, r);
        CopyPixelsPlanar(nullptr, m, r);
        EXPECT_EQ(m.Count(), 0);
    }
    const uint8_t px[8] = {};
    struct Case {
        TRecImagePixel rec;
        const char* message;
    };
    // Each record breaks one bit field, and both copy routines raise the same message
    // PixelsToMatrice2D would. Mono(16, 0, 65535, 0) has bitsStored 0 and is caught before its
    // huge highBit.
    for (const Case& c : {Case{Mono(12, 12, 11, 0), "Bits allocati non supportato o non valido"},
                          Case{Mono(16, 17, 16, 0), "Bits stored non valido"},
                          Case{Mono(16, 0, 65535, 0), "Bits stored non valido"},
                          Case{Mono(32, 32, 40, 0), "Bits high non supportato"},
                          Case{Mono(8, 8, 7, 2), "Pixel rapresentation non valido"}}) {
        SCOPED_TRACE(c.message);
        TMatrice2D m;
        EXPECT_EQ(Message([&] { CopyPixelsInterleaved(px, m, c.rec); }), c.message);
        EXPECT_EQ(Message([&] { CopyPixelsPlanar(px, m, c.rec); }), c.message);
    }
}

// ---- Burning overlays

TEST(DrawOverlaysOnMatrice, ValueOriginAndRgb) {
    // Only bit 0 of the overlay data is set, so the single overlay pixel is on.
    TMemoryStream stream(std::vector<uint8_t>{0x01, 0x00, 0x00, 0x00});  // one set pixel at (0, 0)
    TRecImagePixel r = Mono(16, 12, 11, 0, 4, 3);
    TRecOverlay ov;
    ov.rows = 1;
    ov.cols = 1;
    ov.bitsAllocated = 1;
    ov.positionDati = 0;
    ov.sizeDati = 2;
    // rowOrigine and colOrigine are 1-based, so the pixel lands at zero-based x = colOrigine − 1,
    // y = rowOrigine − 1.
    ov.rowOrigine = 3;
    ov.colOrigine = 2;  // column 1, row 2
    r.overlays = {ov};
    TMatrice2D m;
    m.SetDims(ct::UINT16, 4, 3);
    m.Fill(int64_t{0});
    DrawOverlaysOnMatrice(stream, m, r);
    // MONOCHROME2 with 12 unsigned stored bits draws the largest value, 4095.
    EXPECT_EQ(m.At<uint16_t>(1, 2), 4095);
    EXPECT_EQ(m.At<uint16_t>(0, 0), 0);

    r.photometricInterpretation = "MONOCHROME1";
    r.pixelRepresentation = 1;
    TMatrice2D s;
    s.SetDims(ct::INT16, 4, 3);
    s.Fill(int64_t{0});
    DrawOverlaysOnMatrice(stream, s, r);
    // MONOCHROME1 draws the smallest value, which for 12 signed bits is -2048.
    EXPECT_EQ(s.At<int16_t>(1, 2), -2048);

    // An RGB image takes the value in its three samples.
    TRecImagePixel c = Mono(8, 8, 7, 0, 2, 3);
    c.photometricInterpretation = "RGB";
    c.planes = 3;
    c.overlays = {ov};
    TMatrice2D rgb;
    rgb.SetDims(ct::UINT8, 6, 3);
    rgb.Fill(int64_t{0});
    DrawOverlaysOnMatrice(stream, rgb, c);
    EXPECT_EQ(rgb.At<uint8_t>(3, 2), 255);
    EXPECT_EQ(rgb.At<uint8_t>(4, 2), 255);
    EXPECT_EQ(rgb.At<uint8_t>(5, 2), 255);
    // x = 2 is the blue sample of column 0 and is left untouched.
    EXPECT_EQ(rgb.At<uint8_t>(2, 2), 0);
}

// MONOCHROME2 and RGB take the top of the stored range and MONOCHROME1 the bottom. 12 unsigned
// bits give 4095 or 0, 16 signed bits 32767, and 12 signed bits -2048; PALETTE COLOR gives 0 here.
TEST(OverlayDrawValue, ByPhotometric) {
    struct Case {
        const char* pi;
        uint16_t stored, repr;
        int32_t value;
    } cases[] = {
        {"MONOCHROME2", 12, 0, 4095}, {"MONOCHROME2", 16, 1, 32767}, {"MONOCHROME1", 12, 0, 0},
        {"MONOCHROME1", 12, 1, -2048}, {"RGB", 8, 0, 255},         {"PALETTE COLOR", 8, 0, 0},
    };
    for (const auto& c : cases) {
        // highBit is always bitsStored − 1, so only the photometric interpretation and the range
        // differ between cases.
        TRecImagePixel r = Mono(16, c.stored, c.stored - 1, c.repr);
        r.photometricInterpretation = c.pi;
        EXPECT_EQ(OverlayDrawValue(r), c.value) << c.pi;
    }
    TRecImagePixel r = Mono(16, 12, 11, 0);
    r.photometricInterpretation = "YBR_FULL_422";
    EXPECT_EQ(Message([&] { OverlayDrawValue(r); }),
              "Photometric Interpretation \"YBR_FULL_422\" non supportato o non valido");
    // The range functions still answer for an interpretation OverlayDrawValue refuses: 12 unsigned
    // bits span 0 to 4095.
    EXPECT_EQ(MinPixelValue(r), 0);
    EXPECT_EQ(MaxPixelValue(r), 4095);
}

// ---- Records from a data set

TEST(DatasetToRecImagePixel, PixelSpacing) {
    // The expected PixelSize holds the second value first, so "0.5\0.25" gives {0.25, 0.5}. Each
    // failing case here lacks two positive numbers, leaves IsPixelSize false and keeps the size at
    // {1, 1}.
    struct Case {
        const char* text;
        TVRCode vr;
        bool valid;
        TVector2f size;
    } cases[] = {
        {"0.5\\0.25", VR_DS, true, {0.25f, 0.5f}}, {"0\\0.5", VR_DS, false, {1, 1}},
        {"0.5", VR_DS, false, {1, 1}},             {"0.5\\abc", VR_DS, false, {1, 1}},
        {"-1\\2", VR_DS, false, {1, 1}},
        // Three values: the first two; stored as UN (RT dose files): the same text.
        {"0.5\\0.25\\1", VR_DS, true, {0.25f, 0.5f}}, {"2.5\\2.0 ", VR_UN, true, {2.0f, 2.5f}},
        {"2.5\\2.0\\3", VR_UN, true, {2.0f, 2.5f}},   {"2.5", VR_UN, false, {1, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Dataset ds;
        if (c.vr == VR_UN)
            ds.UpdateValueAsString(0x00280030, c.text, VR_UN);  // one block of bytes
        else
            ds.AsRead(0x00280030, c.text, c.vr);
        TRecImagePixel r;
        DatasetToRecImagePixel(r, ds);
        EXPECT_EQ(r.IsPixelSize, c.valid);
        EXPECT_EQ(r.PixelSize, c.size);
    }
    // From the shared functional groups when the top level has none.
    Dataset ds;
    // The path is 5200,9229 item 0, then 0028,9110 item 0, then 0028,0030.
    TElement* shared = ds.UpdateElement(0x52009229, VR_SQ);
    shared->SetCount(1);
    TDataset* item = shared->GetDatasetIdx(0);
    TElement* measures = item->UpdateElement(0x00289110, VR_SQ);
    measures->SetCount(1);
    measures->GetDatasetIdx(0)->UpdateValueAsMultipleString(0x00280030, "0.7\\0.3", VR_DS);
    TRecImagePixel r;
    DatasetToRecImagePixel(r, ds);
    EXPECT_TRUE(r.IsPixelSize);
    EXPECT_EQ(r.PixelSize, (TVector2f{0.3f, 0.7f}));
}

// Without a stored window the default spans the stored range, scaled by the rescale. 12 unsigned
// bits with slope 2 and intercept -1024 give width 4096 × 2 = 8192 and centre 2048 × 2 − 1024 =
// 3072. Signed 12 bits centre on 0, so the level is the intercept, -1024; 8 bits give 255 and
// 127.5, and 16 bits without a pixel representation give 65536 and 0.
TEST(DatasetToRecImagePixel, DefaultWindow) {
    struct Case {
        int stored;
        int repr;  // -1: absent
        const char* slope;
        const char* intercept;
        float window, level;
    } cases[] = {
        {12, 0, "1", "0", 4096, 2048},        {12, 0, "2", "-1024", 8192, 3072},
        {8, 0, "1", "0", 255, 127.5f},        {12, 1, "1", "-1024", 4096, -1024},
        {16, -1, "1", "0", 65536, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.stored) + " " + std::to_string(c.repr) + " " + c.slope);
        Dataset ds;
        ds.I(0x00280101, c.stored, VR_US).S(0x00281053, c.slope, VR_DS).S(0x00281052, c.intercept, VR_DS);
        if (c.repr >= 0) ds.I(0x00280103, c.repr, VR_US);
        TRecImagePixel r;
        DatasetToRecImagePixel(r, ds);
        EXPECT_EQ(r.Window, c.window);
        EXPECT_EQ(r.Level, c.level);
        EXPECT_FALSE(r.IsWindow);  // only the default from the bits
    }
    Dataset ds;
    // Of several stored values the first width and the first centre are used: 400 and 40.
    ds.I(0x00280101, 12, VR_US).S(0x00281051, "400\\1500", VR_DS).S(0x00281050, "40\\-600", VR_DS);
    TRecImagePixel r;
    DatasetToRecImagePixel(r, ds);
    EXPECT_EQ(r.Window, 400);
    EXPECT_EQ(r.Level, 40);
    EXPECT_TRUE(r.IsWindow);
    // A stored width below 1 is no window (DICOM's least width is 1).
    for (const char* width : {"0", "-5", "0.5", ""}) {
        SCOPED_TRACE(width);
        Dataset w;
        w.I(0x00280101, 12, VR_US).S(0x00281051, width, VR_DS).S(0x00281050, "40", VR_DS);
        // r is reused, so each call must set IsWindow from the data set rather than keep the
        // previous true.
        DatasetToRecImagePixel(r, w);
        EXPECT_FALSE(r.IsWindow);
    }
}

// Groups 6000 and 6004 are written with 6002 absent, so only the first becomes an overlay.
TEST(DatasetToRecImagePixel, FieldsAndOverlayGroups) {
    Dataset ds;
    ds.I(0x00280011, 7, VR_US).I(0x00280010, 5, VR_US).I(0x00280100, 16, VR_US).I(0x00280101, 12, VR_US);
    ds.I(0x00280102, 11, VR_US).I(0x00280103, 1, VR_US).S(0x00280004, "MONOCHROME2 ", VR_CS);
    ds.S(0x00280008, "4", VR_IS).S(0x00200032, "1\\2\\3", VR_DS).S(0x00200037, "0\\1\\0\\0\\0\\-1", VR_DS);
    ds.S(0x00280034, "4\\3", VR_IS).S(0x00282112, "10\\2.5", VR_DS).S(0x00282114, "ISO_10918_1", VR_CS);
    for (uint32_t g : {0x6000u, 0x6004u}) {
        ds.I(g << 16 | 0x0010, 2, VR_US).I(g << 16 | 0x0011, 3, VR_US).I(g << 16 | 0x0100, 1, VR_US);
        // The origin is stored as SS, two signed values, row first: 5 and -2.
        TElement* origin = ds.UpdateElement(g << 16 | 0x0050, VR_SS);
        origin->SetCount(2);
        origin->SetAsIntegerIdx(0, 5);
        origin->SetAsIntegerIdx(1, -2);
    }
    TRecImagePixel r;
    DatasetToRecImagePixel(r, ds);
    EXPECT_EQ(r.cols, 7);
    EXPECT_EQ(r.rows, 5);
    EXPECT_EQ(r.planes, 1);
    EXPECT_EQ(r.frames, 4);
    EXPECT_EQ(r.photometricInterpretation, "MONOCHROME2");
    EXPECT_TRUE(r.IsRiferimento);
    // Origine is the three values of 0020,0032, and AsseY is the last three of 0020,0037.
    EXPECT_EQ(r.Origine, (TVector3f{1, 2, 3}));
    EXPECT_EQ(r.AsseY, (TVector3f{0, 0, -1}));
    // The aspect ratio "4\3" comes back as {3, 4}, second value first.
    EXPECT_EQ(r.pixelAspectRatio, (TPoint{3, 4}));
    // planarConfiguration without its element is 65535, not 0.
    EXPECT_EQ(r.planarConfiguration, 65535);
    EXPECT_EQ(r.LossyImageCompressionRatio, (std::vector<float>{10, 2.5f}));
    EXPECT_EQ(r.LossyImageCompressionMethod, (std::vector<std::string>{"ISO_10918_1"}));
    ASSERT_EQ(r.overlays.size(), 1u);  // 6002 missing ends the list
    EXPECT_EQ(r.overlays[0].rows, 2);
    EXPECT_EQ(r.overlays[0].cols, 3);
    EXPECT_EQ(r.overlays[0].rowOrigine, 5);
    EXPECT_EQ(r.overlays[0].colOrigine, -2);
    // No overlay or pixel data element was given, so both positions stay -1.
    EXPECT_EQ(r.overlays[0].positionDati, -1);
    EXPECT_EQ(r.PositionDati, -1);

    // Clearing restores defaults that are not all zero: RescaleSlope 1 and PixelSize {1, 1}.
    ClearRecImagePixel(r);
    EXPECT_EQ(r.planes, 0);
    EXPECT_EQ(r.pixelRepresentation, 0);
    EXPECT_EQ(r.RescaleSlope, 1);
    EXPECT_EQ(r.PixelSize, (TVector2f{1, 1}));
    EXPECT_TRUE(r.overlays.empty());
}

// One data set feeds every record reader, and each reader takes only its own elements.
TEST(DatasetToRecords, PatientStudySeriesCommon) {
    Dataset ds;
    ds.S(0x00100010, "Rossi^Mario^^Dott.=ロッシ^マリオ", VR_PN).S(0x00100020, "PID7", VR_LO);
    ds.S(0x00100030, "19700215", VR_DA).S(0x00101020, "1.82", VR_DS).S(0x00101030, "80.5", VR_DS);
    ds.S(0x0020000D, "1.2.3", VR_UI).S(0x00080030, "123000", VR_TM).S(0x00200011, "12", VR_IS);
    ds.S(0x00080008, "ORIGINAL\\PRIMARY\\AXIAL", VR_CS).S(0x00200020, "L\\P", VR_CS).S(0x00200013, "33", VR_IS);
    ds.S(0x00080060, "CT", VR_CS).S(0x00200052, "1.2.9", VR_UI);
    TRecPatient p;
    DatasetToRecPatient(p, ds);
    EXPECT_EQ(p.Nominativo, "Rossi^Mario^^Dott.=ロッシ^マリオ");
    // Cognome and Nome are the first two ^-separated components, while the full PN, alternative
    // representation included, stays in Nominativo.
    EXPECT_EQ(p.Cognome, "Rossi");
    EXPECT_EQ(p.Nome, "Mario");
    EXPECT_EQ(p.ID, "PID7");
    EXPECT_EQ(p.Nascita, EncodeDate(1970, 2, 15));
    EXPECT_EQ(p.Altezza, 1.82f);
    EXPECT_EQ(p.Peso, 80.5f);
    // Absent elements give empty text or zero.
    EXPECT_EQ(p.Sesso, "");
    TRecStudy st;
    DatasetToRecStudy(st, ds);
    EXPECT_EQ(st.InstanceUID, "1.2.3");
    // Ora is a fraction of a day: 12:30:00 is 12.5 hours of 24.
    EXPECT_DOUBLE_EQ(st.Ora, 12.5 / 24);
    // There is no study date element, so Data is 0.
    EXPECT_EQ(st.Data, 0);
    TRecSerie se;
    DatasetToRecSerie(se, ds);
    EXPECT_EQ(se.Number, 12);
    EXPECT_EQ(se.Modality, "CT");
    TRecCommon co;
    DatasetToRecCommon(co, ds);
    EXPECT_EQ(co.ImageType, "ORIGINAL\\PRIMARY\\AXIAL");
    // The two values of 0020,0020 are kept apart.
    EXPECT_EQ(co.PatientOrientation[0], "L");
    EXPECT_EQ(co.PatientOrientation[1], "P");
    EXPECT_EQ(co.InstanceNumber, 33);
    EXPECT_EQ(co.AcquisizioneNumber, 0);
    TRecFrameReference fr;
    DatasetToRecFrameReference(fr, ds);
    EXPECT_EQ(fr.FrameReferenceUID, "1.2.9");
    ClearRecPatient(p);
    EXPECT_EQ(p.Nominativo, "");
    EXPECT_EQ(p.Peso, 0);
}

// The readers look their elements up in rising tag order through a list kept
// in tag order, and through findElement otherwise: the records are the same
// either way, absent elements, an element that sorts first or last, several
// values, decoded 8-bit text and a palette included.
TEST(DatasetToRecords, SameRecordsFromAListInTagOrderOrNot) {
    // Pixel data is added first, so the list starts out of tag order; after OrderdByTag, 0002,0010
    // sorts first and FFFE,E000 last.
    Dataset ds;
    ds.UpdateElement(0x7FE00010, VR_OW);
    ds.S(0x00200013, "33", VR_IS).S(0x00100010, "Rossi^Mario=ロッシ", VR_PN);
    ds.S(0x00080016, "1.2.840.10008.5.1.4.1.1.2", VR_UI).S(0x00080018, "1.2.826.0.1.3680043.2.1143.7", VR_UI);
    ds.S(0x00080008, "ORIGINAL\\PRIMARY", VR_CS).S(0x00020010, "1.2.840.10008.1.2.1", VR_UI);
    ds.S(0x00080020, "20240131", VR_DA).S(0x00080030, "101530", VR_TM).S(0x00081030, "CT THORAX", VR_LO);
    ds.S(0x0020000D, "1.2.3", VR_UI).S(0x0020000E, "1.2.3.4", VR_UI).S(0x00080060, "CT", VR_CS);
    ds.S(0x00200011, "3", VR_IS).S(0x00200052, "1.2.9", VR_UI).S(0x00200020, "L\\P", VR_CS);
    // An 8-bit value with a byte above 127 is decoded.
    std::get<TVR_AnsiString>(ds.UpdateValueAsString(0x00180015, "x", VR_CS)->Values())[0] = "T\xE9TE";
    ds.S(0x00200032, "-250\\-250.5\\12", VR_DS).S(0x00200037, "1\\0\\0\\0\\1\\0", VR_DS);
    ds.I(0x00280010, 4, VR_US).I(0x00280011, 6, VR_US).I(0x00280100, 16, VR_US).I(0x00280101, 12, VR_US);
    ds.I(0x00280102, 11, VR_US).S(0x00280004, "PALETTE COLOR", VR_CS).S(0x00280030, "0.5\\0.25", VR_DS);
    ds.S(0x00281050, "40\\400", VR_DS).S(0x00281051, "400\\1500", VR_DS).S(0x00281052, "-1024", VR_DS);
    // Palette descriptors 0028,1101 to 0028,1103 hold 10·i + 1, + 2 and + 3, so the record string
    // reads index 2 of the third, 23.
    for (uint32_t i = 0; i < 3; ++i) {
        TElement* d = ds.UpdateElement(0x00281101 + i, VR_US);
        d->SetCount(3);
        for (int k = 0; k < 3; ++k) d->SetAsIntegerIdx(k, static_cast<int32_t>(10 * i) + k + 1);
    }
    // Only the rows and columns of overlay group 6000 are given, and it still counts as one
    // overlay.
    ds.I(0x60000010, 2, VR_US).I(0x60000011, 3, VR_US);
    ds.UpdateElement(0xFFFEE000, VR_UN);
    // Serialises the fields of every record into one string, so a single comparison covers both
    // lookup paths.
    const auto records = [](const TDataset& d) {
        TRecPatient p;
        TRecStudy st;
        TRecSerie se;
        TRecFrameReference fr;
        TRecCommon co;
        TRecImagePixel px;
        DatasetToRecImagePixel(px, d);
        DatasetToRecPatient(p, d);
        DatasetToRecStudy(st, d);
        DatasetToRecSerie(se, d);
        DatasetToRecFrameReference(fr, d);
        DatasetToRecCommon(co, d);
        std::ostringstream o;
        o << p.Nominativo << '|' << p.Cognome << '|' << p.Nome << '|' << st.InstanceUID << '|' << st.Data << '|'
          << st.Ora << '|' << st.Descrizione << '|' << se.InstanceUID << '|' << se.Modality << '|'
          << se.ParteEsaminata << '|' << se.Number << '|' << fr.FrameReferenceUID << '|' << co.ClassUID << '|'
          << co.InstanceUID << '|' << co.ImageType << '|' << co.InstanceNumber << '|' << co.PatientOrientation[0]
          << co.PatientOrientation[1] << '|' << px.cols << 'x' << px.rows << '|' << px.bitsStored << '|'
          << px.Origine[0] << ',' << px.Origine[1] << ',' << px.Origine[2] << '|' << px.AsseY[1] << '|'
          << px.PixelSize[0] << ',' << px.PixelSize[1] << '|' << px.Window << ',' << px.Level << '|'
          << px.RescaleIntercept << '|' << px.photometricInterpretation << '|' << px.paletteColorDescriptor[2][2]
          << '|' << px.overlays.size() << '|' << static_cast<int>(px.vrDati);
        return o.str();
    };
    ASSERT_FALSE(ds.InTagOrder());  // built in this order: the lookups search the list
    const std::string unordered = records(ds);
    ds.OrderdByTag();
    ASSERT_TRUE(ds.InTagOrder());
    // The reordered set must give the same string as the unordered one.
    EXPECT_EQ(records(ds), unordered);
    // Ora 0.427431 is 10:15:30, that is 36930 of 86400 seconds; Window and Level are the first
    // values, 400 and 40.
    EXPECT_EQ(unordered,
              "Rossi^Mario=ロッシ|Rossi|Mario|1.2.3|45322|0.427431|CT THORAX|1.2.3.4|CT|T\xEF\xBF\xBDTE|3|1.2.9|"
              "1.2.840.10008.5.1.4.1.1.2|1.2.826.0.1.3680043.2.1143.7|ORIGINAL\\PRIMARY|33|LP|6x4|12|-250,-250.5,12|"
              "1|0.25,0.5|400,40|-1024|PALETTE COLOR|23|1|" +
                  std::to_string(VR_OW));
}

// Joined fields (the patient's name, the image type) are what
// GetAsMultipleStringDef gives, for one value, several, and VRs that join
// nothing.
TEST(DatasetToRecords, JoinedFieldsAsTheDataSetJoinsThem) {
    // For each VR the patient name is written with the setter that VR takes, and US goes in as the
    // integer 7.
    const struct {
        TVRCode vr;
        const char* text;
    } cases[] = {{VR_PN, "Rossi^Mario"}, {VR_PN, "Rossi^Mario=ロッシ"}, {VR_CS, "ORIGINAL"}, {VR_CS, "A\\B\\C"},
                 {VR_LO, "one"},         {VR_SH, "x\\y"},              {VR_LT, "text"},     {VR_ST, "text"},
                 {VR_UT, "text"},        {VR_UI, "1.2.3"},             {VR_US, "7"},        {VR_DS, "1.5\\2"}};
    for (const auto& c : cases) {
        Dataset ds;
        if (c.vr == VR_US)
            ds.I(0x00100010, 7, VR_US);
        else if (c.vr == VR_LT || c.vr == VR_ST || c.vr == VR_UT)
            ds.UpdateValueAsString(0x00100010, c.text, c.vr);
        else
            ds.S(0x00100010, c.text, c.vr);
        ds.S(0x00100020, "ID", VR_LO);
        // The same data set is read unsorted, then after OrderdByTag; once ordered it stays so.
        for (bool ordered : {false, true}) {
            if (ordered) ds.OrderdByTag();
            TRecPatient p;
            DatasetToRecPatient(p, ds);
            // The record must match the data set's own joining for that VR, whatever it is.
            EXPECT_EQ(p.Nominativo, ds.GetValueAsMultipleStringDef(0x00100010, "")) << c.text << " " << int{c.vr};
        }
    }
}
