// Frames and overlays read through the image records, against DCMTK as the
// oracle: fixtures are written as dumps, made into files by dump2dcm in each
// transfer syntax, and read both ways. Pixel values must equal DCMTK's stored
// values (its intermediate data without modality transform); overlays must
// burn where dcm2pnm draws them.
#include <gtest/gtest.h>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmimage/diregist.h>
#include <dcmtk/dcmimgle/dcmimage.h>
#include <dcmtk/dcmimgle/dipixel.h>
#include <dcmtk/oflog/oflog.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "imaging/dicom/DicomRecords.h"
#include "dicom/FileDicom.h"
#include "dicom/tests/dcmtk_oracle.h"
#include "platform/error.h"
#include "testsupport/korva_test.h"

using namespace korva;
namespace fs = std::filesystem;

namespace {

class TempDir : public test::ScopedTempDir {
public:
    TempDir() : ScopedTempDir("korva_records") {}
};

bool HaveTools() {
    OFLog::configure(OFLogger::WARN_LOG_LEVEL);
    return korva::testing::HaveTool("dump2dcm") && korva::testing::HaveTool("dcm2pnm");
}

// Deterministic bytes that set the bits above the stored ones too.
std::vector<uint8_t> NoiseBytes(size_t n, uint32_t seed) {
    // The multiplied seed becomes the first state, so consecutive seeds such as 7 and 8 start far
    // apart; the +1 keeps seed 0 from starting at state 0.
    std::vector<uint8_t> v(n);
    uint32_t x = seed * 2654435761u + 1;
    for (auto& b : v) {
        // This is a linear congruential step with unsigned 32-bit wraparound. Each byte is the top
        // 8 bits of the new state, so every byte value can occur. For the 12-in-16 cases the upper
        // nibble of each word is random, which makes the reader discard it just as DCMTK does.
        x = x * 1664525u + 1013904223u;
        b = static_cast<uint8_t>(x >> 24);
    }
    return v;
}

// Formats bytes as the backslash-separated hex list that dump2dcm reads. In word mode each byte
// pair becomes one 16-bit value with the high byte first, so {0x34, 0x12} gives "1234" and the
// input's little-endian sample order survives any transfer syntax. A lone trailing byte is ignored
// in word mode, so callers pad first.
std::string HexValues(const std::vector<uint8_t>& bytes, bool words) {
    std::ostringstream o;
    // Eight chars fit the widest item: a separator, four hex digits and the terminating NUL.
    char b[8];
    if (words) {
        for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
            std::snprintf(b, sizeof b, "%s%02x%02x", i ? "\\" : "", bytes[i + 1], bytes[i]);
            o << b;
        }
    } else {
        for (size_t i = 0; i < bytes.size(); ++i) {
            std::snprintf(b, sizeof b, "%s%02x", i ? "\\" : "", bytes[i]);
            o << b;
        }
    }
    return o.str();
}

// Parameters of one synthetic image. The defaults describe a single-frame, 7×5, unsigned 16-bit
// monochrome image. high is not derived from stored, so callers set both.
struct Image {
    std::string photometric = "MONOCHROME2";
    int cols = 7, rows = 5, planes = 1, planar = 0, frames = 1;
    int alloc = 16, stored = 16, high = 15, repr = 0;
    std::string extra;  // more dump lines
};

// The dump of an image whose pixel data are `pixels` (little-endian samples).
std::string Dump(const Image& im, const std::vector<uint8_t>& pixels) {
    std::ostringstream d;
    // The instance UID ends with the process id, so every fixture written by one run shares it.
    d << "(0008,0016) UI [1.2.840.10008.5.1.4.1.1.7]\n"
      << "(0008,0018) UI [1.2.826.0.1.3680043.2.1125.1." << ::getpid() << "]\n"
      << "(0008,0060) CS [OT]\n"
      << "(0028,0002) US " << im.planes << "\n"
      << "(0028,0004) CS [" << im.photometric << "]\n";
    // The planar configuration is written only for 3-sample images, and the frame count only above
    // one, so single-frame dumps omit it.
    if (im.planes == 3) d << "(0028,0006) US " << im.planar << "\n";
    if (im.frames > 1) d << "(0028,0008) IS [" << im.frames << "]\n";
    d << "(0028,0010) US " << im.rows << "\n"
      << "(0028,0011) US " << im.cols << "\n"
      << "(0028,0100) US " << im.alloc << "\n"
      << "(0028,0101) US " << im.stored << "\n"
      << "(0028,0102) US " << im.high << "\n"
      << "(0028,0103) US " << im.repr << "\n"
      << im.extra;
    std::vector<uint8_t> px = pixels;
    // Odd-length data get one zero byte: the 35 bytes of a 7×5 8-bit image become 36. Without it,
    // word mode would drop the last sample.
    if (px.size() % 2) px.push_back(0);
    // 8-bit data are listed byte by byte as OB; all other sizes are listed as 16-bit words as OW.
    d << "(7fe0,0010) " << (im.alloc == 8 ? "OB " : "OW ") << HexValues(px, im.alloc != 8) << "\n";
    return d.str();
}

// Converts a dump into a file in the given transfer syntax and returns its path. It returns an
// empty path when dump2dcm fails or leaves no file, and every caller asserts against that.
fs::path MakeFile(const fs::path& dir, const std::string& name, const std::string& dump, const std::string& xfer) {
    const fs::path txt = dir / (name + ".txt"), dcm = dir / (name + ".dcm");
    // The temporary stream is flushed and closed at the end of this statement, before dump2dcm
    // reads the file.
    std::ofstream(txt) << dump;
    // "+l 1000000" raises dump2dcm's line-length limit, so the single pixel-data line is accepted.
    const int rc = korva::testing::Run({"dump2dcm", "+l", "1000000", xfer, txt.string(), dcm.string()});
    if (rc == 0 && !fs::exists(dcm)) return {};
    if (rc != 0) return {};
    return dcm;
}

// DCMTK's stored values of one frame, samples interleaved as ours are.
std::vector<double> DcmtkValues(const fs::path& file, int frame, std::string& error) {
    // Only the requested frame is decoded (count 1), and the modality transform is skipped, so the
    // values are the stored ones. On failure, error holds DCMTK's status text and the result is
    // empty.
    DicomImage img(file.c_str(), CIF_IgnoreModalityTransformation, frame, 1);
    if (img.getStatus() != EIS_Normal) {
        error = DicomImage::getString(img.getStatus());
        return {};
    }
    const DiPixel* px = img.getInterData();
    if (!px) {
        error = "no intermediate data";
        return {};
    }
    // getCount is pixels per plane. Multi-sample data come back as one array per plane and are
    // re-interleaved, so with 3 planes the green sample of pixel 2 lands at index 7.
    const size_t n = px->getCount();
    const int planes = px->getPlanes();
    std::vector<double> out(n * static_cast<size_t>(planes));
    // The tag argument carries only its type, which selects the element type used to read DCMTK's
    // buffer.
    const auto take = [&](auto tag) {
        using T = decltype(tag);
        if (planes == 1) {
            const T* d = static_cast<const T*>(px->getData());
            for (size_t i = 0; i < n; ++i) out[i] = d[i];
        } else {
            const T* const* d = static_cast<const T* const*>(px->getData());
            for (int k = 0; k < planes; ++k)
                for (size_t i = 0; i < n; ++i) out[i * static_cast<size_t>(planes) + static_cast<size_t>(k)] = d[k][i];
        }
    };
    switch (px->getRepresentation()) {
    case EPR_Uint8: take(Uint8{}); break;
    case EPR_Sint8: take(Sint8{}); break;
    case EPR_Uint16: take(Uint16{}); break;
    case EPR_Sint16: take(Sint16{}); break;
    case EPR_Uint32: take(Uint32{}); break;
    case EPR_Sint32: take(Sint32{}); break;
    }
    return out;
}

// name labels the generated files and the failure traces.
struct OracleCase {
    const char* name;
    Image im;
};

} // namespace

TEST(RecordsVsDcmtk, FramesEqualDcmtkStoredValues) {
    if (!HaveTools()) GTEST_SKIP() << "DCMTK tools not found";
    const TempDir dir;
    // Bits are right-aligned: the high bit is stored−1, so 12 stored bits occupy bits 0..11.
    const auto mono = [](int alloc, int stored, int repr, const char* pi = "MONOCHROME2") {
        Image im;
        im.alloc = alloc;
        im.stored = stored;
        im.high = stored - 1;
        im.repr = repr;
        im.photometric = pi;
        return im;
    };
    // 8-bit RGB. planar 0 interleaves the samples, and planar 1 stores three separate planes.
    const auto rgb = [](int planar) {
        Image im;
        im.photometric = "RGB";
        im.planes = 3;
        im.planar = planar;
        im.alloc = im.stored = 8;
        im.high = 7;
        return im;
    };
    // Three 12-bit frames, so frames after the first are read at their offsets.
    Image multi = mono(16, 12, 0);
    multi.frames = 3;
    const OracleCase cases[] = {
        {"u8", mono(8, 8, 0)},         {"s8", mono(8, 8, 1)},          {"u16", mono(16, 16, 0)},
        {"s16", mono(16, 16, 1)},      {"u12in16", mono(16, 12, 0)},   {"s12in16", mono(16, 12, 1)},
        {"rgb_interleaved", rgb(0)},   {"rgb_planar", rgb(1)},         {"mono1", mono(16, 12, 0, "MONOCHROME1")},
        {"multiframe", multi},
    };
    int compared = 0;
    for (const auto& c : cases) {
        // Pixel-data length before padding. u8 gives 35 bytes, and multiframe gives 7×5×1×2×3 =
        // 210.
        const size_t bytes =
            size_t(c.im.cols) * c.im.rows * c.im.planes * (c.im.alloc / 8) * static_cast<size_t>(c.im.frames);
        // The seed is compared+7 at the start of each case, so cases get different noise: u8 uses
        // 7, s8 uses 13 after u8's 6 comparisons.
        const std::string dump = Dump(c.im, NoiseBytes(bytes, static_cast<uint32_t>(compared + 7)));
        // One file per case in each dump2dcm output syntax: explicit little-endian, explicit
        // big-endian and implicit little-endian.
        for (const char* xfer : {"+te", "+tb", "+ti"}) {
            SCOPED_TRACE(std::string(c.name) + " " + xfer);
            const fs::path file = MakeFile(dir.path(), std::string(c.name) + xfer, dump, xfer);
            ASSERT_FALSE(file.empty()) << "dump2dcm failed";
            // Lazy values: the pixel data stay in the file until a frame is read.
            for (int32_t limit : {LOAD_ALL_LINKED, 64}) {
                TFileDicom f;
                f.Load(file, SYNTAX_UNDEF, limit);
                TRecImagePixel rec;
                DatasetToRecImagePixel(rec, f.Dataset());
                ASSERT_EQ(rec.frames, c.im.frames);
                // Frames are read from the loaded file's own stream, so Load must keep one in both
                // loading modes.
                ASSERT_TRUE(f.OwnedStream());
                for (int frame = 0; frame < c.im.frames; ++frame) {
                    TMatrice2D m;
                    ReadFrameToMatrice2D(*f.OwnedStream(), m, rec, frame);
                    std::string err;
                    const std::vector<double> ref = DcmtkValues(file, frame, err);
                    ASSERT_TRUE(err.empty()) << err;
                    // SizeX counts samples per row, not pixels: 21 for a 7-column RGB image.
                    ASSERT_EQ(m.SizeX(), c.im.cols * c.im.planes);
                    ASSERT_EQ(m.SizeY(), c.im.rows);
                    ASSERT_EQ(static_cast<size_t>(m.Count()), ref.size());
                    // At most five mismatches are reported per frame, so one bad layout does not
                    // flood the output.
                    int diffs = 0;
                    for (int32_t i = 0; i < m.Count() && diffs < 5; ++i)
                        if (m.GetValue(i) != ref[static_cast<size_t>(i)]) {
                            ADD_FAILURE() << "frame " << frame << " sample " << i << ": " << m.GetValue(i)
                                          << " != " << ref[static_cast<size_t>(i)];
                            ++diffs;
                        }
                    ++compared;
                }
            }
        }
    }
    // Ten cases hold 12 frames in all, read in 3 syntaxes with 2 limits, giving 72. More than 60
    // shows nearly all loops ran.
    EXPECT_GT(compared, 60);
}

namespace {

// Pixels of a binary PGM (P5, maxval 255).
std::vector<uint8_t> ReadPgm(const fs::path& p, int& w, int& h) {
    std::ifstream in(p, std::ios::binary);
    std::string magic;
    int maxval = 0;
    in >> magic >> w >> h >> maxval;
    in.get();
    // Any other format, or a short read below, gives an empty vector. w and h may still have been
    // set.
    if (magic != "P5" || maxval != 255 || w <= 0 || h <= 0) return {};
    std::vector<uint8_t> px(size_t(w) * size_t(h));
    in.read(reinterpret_cast<char*>(px.data()), static_cast<std::streamsize>(px.size()));
    return in ? px : std::vector<uint8_t>{};
}

// Packed overlay bits (little-endian words) of a pattern.
std::vector<uint8_t> OverlayBits(int cols, int rows, int seed) {
    // Bits are rounded up to whole 16-bit words. A 9×5 plane needs 45 bits, so 3 words or 6 bytes;
    // 16×12 needs 24 bytes. Bit i is bit i%8 of byte i/8, least significant first.
    std::vector<uint8_t> b((size_t(cols) * rows + 15) / 16 * 2, 0);
    for (int i = 0; i < cols * rows; ++i)
        if ((i * 7 + seed) % 5 < 2) b[size_t(i) / 8] |= static_cast<uint8_t>(1u << (i % 8));
    return b;
}

// Writes one overlay group: rows, columns, type "G", origin as 1-based row then column, one bit
// allocated at position 0, and the packed bits as words.
std::string OverlayDump(int group, int rows, int cols, int rowOrigin, int colOrigin, const std::vector<uint8_t>& bits) {
    char g[8];
    std::snprintf(g, sizeof g, "%04x", group);
    std::ostringstream d;
    d << "(" << g << ",0010) US " << rows << "\n"
      << "(" << g << ",0011) US " << cols << "\n"
      << "(" << g << ",0040) CS [G]\n"
      << "(" << g << ",0050) SS " << rowOrigin << "\\" << colOrigin << "\n"
      << "(" << g << ",0100) US 1\n"
      << "(" << g << ",0102) US 0\n"
      << "(" << g << ",3000) OW " << HexValues(bits, true) << "\n";
    return d.str();
}

} // namespace

TEST(RecordsVsDcmtk, OverlaysBurnWhereDcm2pnmDrawsThem) {
    if (!HaveTools()) GTEST_SKIP() << "DCMTK tools not found";
    const TempDir dir;
    Image im;
    im.cols = 16;
    im.rows = 12;
    im.alloc = im.stored = 8;
    im.high = 7;
    // A partly outside plane at (row 3, column 10), and a whole-image plane.
    im.extra = "(0028,1050) DS [128]\n(0028,1051) DS [256]\n" + OverlayDump(0x6000, 5, 9, 3, 10, OverlayBits(9, 5, 1)) +
               OverlayDump(0x6002, 12, 16, 1, 1, OverlayBits(16, 12, 3));
    std::vector<uint8_t> px(size_t(im.cols) * im.rows);
    // Pixel values stay under 100, so none can be mistaken for a burnt overlay pixel.
    for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<uint8_t>(i % 100);
    const std::string dump = Dump(im, px);
    for (const char* xfer : {"+te", "+tb"}) {
        SCOPED_TRACE(xfer);
        const fs::path file = MakeFile(dir.path(), std::string("ovl") + xfer, dump, xfer);
        ASSERT_FALSE(file.empty());
        const fs::path pgm = dir.path() / (std::string("ovl") + xfer + ".pgm");
        // "+Wi 1" makes dcm2pnm apply the file's first window, the one set in extra.
        ASSERT_EQ(korva::testing::Run({"dcm2pnm", "+Wi", "1", file.string(), pgm.string()}), 0);
        int w = 0, h = 0;
        // Pixel values are discarded; only the 255 overlay positions are compared below.
        const std::vector<uint8_t> shown = ReadPgm(pgm, w, h);
        ASSERT_EQ(w, im.cols);
        ASSERT_EQ(h, im.rows);

        TFileDicom f;
        f.Load(file, SYNTAX_UNDEF, 64);
        TRecImagePixel rec;
        DatasetToRecImagePixel(rec, f.Dataset());
        ASSERT_EQ(rec.overlays.size(), 2u);
        TMatrice2D m;
        ReadFrameToMatrice2D(*f.OwnedStream(), m, rec, 0);
        // Overlays are burnt into the matrix read just before it; the pixels they cover become
        // 255.
        DrawOverlaysOnMatrice(*f.OwnedStream(), m, rec);
        int burnt = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const bool ours = m.At<uint8_t>(x, y) == 255;
                const bool theirs = shown[size_t(y) * size_t(w) + size_t(x)] == 255;
                EXPECT_EQ(ours, theirs) << x << "," << y;
                burnt += ours;
            }
        // The whole-image plane alone sets about 76 bits, so a count above 40 shows overlays were
        // drawn at all.
        EXPECT_GT(burnt, 40);
    }
}

// A file cut inside its pixel data, and an encapsulated one, give errors.
TEST(RecordsVsDcmtk, TruncatedAndEncapsulatedFiles) {
    if (!HaveTools()) GTEST_SKIP() << "DCMTK tools not found";
    const TempDir dir;
    Image im;
    im.cols = 32;
    im.rows = 32;
    im.frames = 2;
    // Two 32×32 16-bit frames, each 2048 bytes, for 4096 bytes of pixel data. The pixel data are
    // the last element of the dump.
    const fs::path file = MakeFile(dir.path(), "full", Dump(im, NoiseBytes(32 * 32 * 2 * 2, 5)), "+te");
    ASSERT_FALSE(file.empty());
    std::vector<uint8_t> bytes(fs::file_size(file));
    std::ifstream(file, std::ios::binary).read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));

    TFileDicom whole;
    whole.Load(file, SYNTAX_UNDEF, 64);
    TRecImagePixel rec;
    DatasetToRecImagePixel(rec, whole.Dataset());
    // The same record over a stream that lost the end of the second frame.
    for (size_t cut : {bytes.size() - 1, bytes.size() - 2048, size_t(rec.PositionDati) + 10}) {
        SCOPED_TRACE(cut);
        TMemoryStream truncated(std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(cut)));
        TMatrice2D m;
        // Frame 0 needs PositionDati+2048 bytes, so it is read only for the first two cuts.
        if (static_cast<int64_t>(cut) >= rec.PositionDati + 2048) {
            ReadFrameToMatrice2D(truncated, m, rec, 0);
            EXPECT_EQ(m.Count(), 32 * 32);
        }
        try {
            ReadFrameToMatrice2D(truncated, m, rec, 1);
            ADD_FAILURE() << "no error";
        } catch (const EKorva& e) {
            EXPECT_STREQ(e.what(), "Frame non contenuto interamente nel file");
        }
        // Reading the truncated file itself fails cleanly too (or leaves the frame unreadable).
        const fs::path cutFile = dir.path() / "cut.dcm";
        std::ofstream(cutFile, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(cut));
        // Either the load or the frame read must throw EKorva; reaching the failure line means
        // neither did.
        try {
            TFileDicom f;
            f.Load(cutFile, SYNTAX_UNDEF, 64);
            TRecImagePixel r2;
            DatasetToRecImagePixel(r2, f.Dataset());
            TMatrice2D m2;
            ReadFrameToMatrice2D(*f.OwnedStream(), m2, r2, 1);
            ADD_FAILURE() << "truncated frame read";
        } catch (const EKorva&) {
        }
    }

    // The encapsulated case runs only when dcmcjpeg is installed; otherwise the test ends here
    // without failing.
    if (!korva::testing::HaveTool("dcmcjpeg")) return;
    Image small;
    small.alloc = small.stored = 8;
    small.high = 7;
    // A 7×5 8-bit image needs exactly 35 bytes.
    const fs::path raw = MakeFile(dir.path(), "raw8", Dump(small, NoiseBytes(35, 9)), "+te");
    const fs::path jpg = dir.path() / "jpeg.dcm";
    ASSERT_EQ(korva::testing::Run({"dcmcjpeg", raw.string(), jpg.string()}), 0);
    TFileDicom f;
    f.Load(jpg, SYNTAX_UNDEF, 64);
    TRecImagePixel r;
    DatasetToRecImagePixel(r, f.Dataset());
    // Encapsulated pixel data have undefined length, which the record keeps in SizeDati.
    EXPECT_EQ(r.SizeDati, UNDEFINED_LENGTH);
    TMatrice2D m;
    try {
        ReadFrameToMatrice2D(*f.OwnedStream(), m, r, 0);
        ADD_FAILURE() << "no error";
    } catch (const EKorva& e) {
        EXPECT_STREQ(e.what(), "Pixel data incapsulati (compressi): il frame non può essere letto direttamente");
    }
}

// Every native image of the real-world corpus reads as DCMTK reads it; damaged
// files and unsupported layouts raise (never crash).
TEST(RecordsVsDcmtk, Corpus) {
    const fs::path dir = test::CorpusDir();
    if (dir.empty() || !fs::is_directory(dir)) GTEST_SKIP() << "no corpus at " << dir;
    // Only fatal DCMTK messages are shown, since many corpus files are damaged on purpose.
    OFLog::configure(OFLogger::FATAL_LOG_LEVEL);
    std::vector<fs::path> files;
    for (const auto& e : fs::recursive_directory_iterator(dir, fs::directory_options::skip_permission_denied))
        if (e.is_regular_file()) files.push_back(e.path());
    // Sorting makes the order of files and messages the same on every run.
    std::sort(files.begin(), files.end());
    int compared = 0, refused = 0;
    for (const fs::path& file : files) {
        SCOPED_TRACE(file.string());
        TFileDicom f;
        TRecImagePixel rec;
        try {
            f.Load(file, SYNTAX_UNDEF, 64);
            DatasetToRecImagePixel(rec, f.Dataset());
        } catch (const EKorva& e) {
            // Not a data set we read: right when DCMTK does not read it either,
            // or when a documented refusal names it.
            DcmFileFormat ff;
            // A refusal counts as a failure only when DCMTK loads the file and it is not listed as
            // a required refusal.
            if (ff.loadFile(file.string().c_str()).good() && !korva::testing::RequiredRefusal(file, ff))
                ADD_FAILURE() << "DCMTK reads it, we do not: " << e.what();
            continue;
        }
        // Files without pixel data in the stream, or with encapsulated data, are not read as
        // frames.
        if (rec.PositionDati < 0 || rec.SizeDati == UNDEFINED_LENGTH || !f.OwnedStream()) continue;
        // At most four frames per file are compared.
        const int frames = std::min<int>(rec.frames, 4);
        for (int frame = 0; frame < frames; ++frame) {
            TMatrice2D m;
            try {
                ReadFrameToMatrice2D(*f.OwnedStream(), m, rec, frame);
                DrawOverlaysOnMatrice(*f.OwnedStream(), m, rec);  // must not fail on a readable frame's overlays
            } catch (const EKorva& e) {
                if (std::getenv("KORVA_VERBOSE")) std::printf("refused %s: %s\n", file.c_str(), e.what());
                ++refused;
                // The first refused frame ends the file; later frames are not tried.
                break;
            }
            // DCMTK reads 32-bit big-endian pixel data as 16-bit words; the files
            // here hold whole 32-bit words (checked against their little-endian twin below).
            if (rec.syntaxDati == SYNTAX_EXPLICIT_BE && rec.bitsAllocated == 32) continue;
            std::string err;
            const std::vector<double> ref = DcmtkValues(file, frame, err);
            // Files with overlays are not compared, since DrawOverlaysOnMatrice has already
            // changed m.
            if (!err.empty() || !rec.overlays.empty()) continue;  // overlays changed our pixels
            ASSERT_EQ(static_cast<size_t>(m.Count()), ref.size());
            int diffs = 0;
            for (int32_t i = 0; i < m.Count() && diffs < 3; ++i)
                if (m.GetValue(i) != ref[static_cast<size_t>(i)]) {
                    ADD_FAILURE() << "frame " << frame << " sample " << i << ": " << m.GetValue(i) << " != "
                                  << ref[static_cast<size_t>(i)];
                    ++diffs;
                }
            ++compared;
        }
    }
    std::printf("corpus: %d frames equal to DCMTK's, %d files refused\n", compared, refused);
    // Skips rather than passes when the corpus held no comparable frame and nothing failed.
    if (compared == 0 && !HasFailure()) GTEST_SKIP() << "no native image frame in " << dir;  // any folder holds

    // The big-endian RT dose reads as the little-endian file it was made from.
    const fs::path le = dir / "test_files" / "rtdose.dcm", be = dir / "test_files" / "rtdose_expb.dcm";
    // The twin check runs only when both files exist.
    if (!fs::exists(le) || !fs::exists(be)) return;
    TFileDicom fl, fb;
    fl.Load(le, SYNTAX_UNDEF, 64);
    fb.Load(be, SYNTAX_UNDEF, 64);
    TRecImagePixel rl, rb;
    DatasetToRecImagePixel(rl, fl.Dataset());
    DatasetToRecImagePixel(rb, fb.Dataset());
    ASSERT_EQ(rb.syntaxDati, SYNTAX_EXPLICIT_BE);
    ASSERT_EQ(rl.frames, rb.frames);
    for (int frame = 0; frame < rl.frames; ++frame) {
        TMatrice2D ml, mb;
        ReadFrameToMatrice2D(*fl.OwnedStream(), ml, rl, frame);
        ReadFrameToMatrice2D(*fb.OwnedStream(), mb, rb, frame);
        ASSERT_EQ(ml.Count(), mb.Count());
        // The byte-wise comparison also covers the 32-bit big-endian frames that the loop above
        // skipped.
        EXPECT_EQ(std::memcmp(ml.PtrDati(), mb.PtrDati(), static_cast<size_t>(ml.sizeBytes())), 0) << frame;
    }
}
