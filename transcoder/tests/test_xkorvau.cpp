// libxkorvau.so as its host sees it: loaded with dlopen, called through dlsym.
// DCMTK's library (fixtures, reading results) and its tools (dcmcjpeg, dcmdjpeg,
// dcmdump, nm) are the independent oracle.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcmetinf.h>
#include <dcmtk/dcmdata/dcpixel.h>
#include <dcmtk/dcmdata/dcpixseq.h>
#include <dcmtk/dcmdata/dcpxitem.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmdata/dcxfer.h>
#include <dcmtk/oflog/oflog.h>

#include "platform/identity.h"
#include "testsupport/korva_test.h"
#include "testsupport/sample_image.h"
#include "transcoder/xkorvau.h"

// Tests the three C exports of libxkorvau.so the way a host uses them: the library is opened once
// with dlopen and called through the pointers dlsym returns. Every test works in its own temporary
// folder, where fixture images are generated on demand from fixed shapes. Results are checked
// against independent readers: Load reads files with DCMTK's library, and RunTool runs DCMTK's
// command-line tools with their output captured to a file. The tests pin down result codes (-1
// without a dictionary, -2 for unreadable or non-regular input, -3 for JPEG frames that do not fit
// or are damaged, -4 for pixel data no JPEG process can hold, -5 for outputs that cannot be
// written). They also cover in-place calls, links and permissions, overlapping calls from threads,
// and how DCMTK's log lines are forwarded to the host's function.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// SOP Instance UID of every generated fixture; the tests expect it unchanged in the data set
// (0008,0018) and in the meta header (0002,0003) of every output.
constexpr char kSopUid[] = "1.2.826.0.1.3680043.10.1234.1.77";

// ---------------------------------------------------------------- the library

struct Library {
    // Stays null when dlopen fails; SetUp asserts on it and on the three function pointers before
    // any test calls through them.
    void* handle = nullptr;
    korva_encode_jpeg_fn encode = nullptr;
    korva_decode_jpeg_fn decode = nullptr;
    korva_set_log_jpeg_fn setLog = nullptr;

    // The function-local static is initialised once per process, and the initialisation is
    // thread-safe, so the threaded tests share one handle. RTLD_LOCAL keeps the library's symbols
    // out of the global namespace, as a host that dlopens it would see them.
    static Library& Get()
    {
        static Library lib = [] {
            Library l;
            l.handle = dlopen(KORVA_XKORVAU_PATH, RTLD_NOW | RTLD_LOCAL);
            if (l.handle != nullptr) {
                l.encode = reinterpret_cast<korva_encode_jpeg_fn>(dlsym(l.handle, "encode_jpeg"));
                l.decode = reinterpret_cast<korva_decode_jpeg_fn>(dlsym(l.handle, "decode_jpeg"));
                l.setLog = reinterpret_cast<korva_set_log_jpeg_fn>(dlsym(l.handle, "set_log_jpeg"));
            }
            return l;
        }();
        return lib;
    }
};

// Forwards to the encode export with quality 90 and a Part 10 output by default; callers rely on
// SetUp having checked the pointer.
int Encode(const fs::path& in, const fs::path& out, int outsyntax, int quality = 90, int meta = 1)
{
    return Library::Get().encode(in.c_str(), out.c_str(), outsyntax, quality, meta);
}

int Decode(const fs::path& in, const fs::path& out, int outsyntax, int meta = 1)
{
    return Library::Get().decode(in.c_str(), out.c_str(), outsyntax, meta);
}

// ---------------------------------------------------------------- tools

struct ToolResult {
    int status = -1;
    std::string output; // stdout and stderr together
};

// Runs a tool with stderr merged into stdout. The status stays -1 when the spawn fails or the tool
// does not exit normally (for example when a signal kills it), so tests can still print whatever
// output the file holds.
ToolResult RunTool(const std::vector<std::string>& args, const fs::path& scratch)
{
    ToolResult r;
    const fs::path log = scratch / "tool-output.txt";
    int ws = 0;
    if (korva::test::Spawn(args, log, ws, /*errToOut=*/true)) r.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : -1;
    std::ifstream f(log, std::ios::binary);
    r.output.assign(std::istreambuf_iterator<char>(f), {});
    return r;
}

// A missing or unreadable file yields an empty vector.
Bytes ReadFileBytes(const fs::path& p)
{
    std::ifstream f(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), {});
}

// ---------------------------------------------------------------- fixtures

struct ImageShape {
    const char* name;
    // pixelRep 1 marks signed samples; bitsStored may be less than bitsAllocated, as in the
    // 12-of-16-bit shape.
    Uint16 rows, cols, samples, bitsAllocated, bitsStored, pixelRep;
    const char* photometric;
    const char* sopClass;
};

// The odd sizes (37 columns; 33×17 with three samples) give odd row lengths and an odd total byte
// count for 8-bit RGB. The 32-bit shape exists only to get -4.
const ImageShape kCt16{"ct16", 48, 64, 1, 16, 16, 1, "MONOCHROME2", UID_CTImageStorage};
const ImageShape kCr12{"cr12", 40, 37, 1, 16, 12, 0, "MONOCHROME2", UID_ComputedRadiographyImageStorage};
const ImageShape kRgb8{"rgb8", 33, 17, 3, 8, 8, 0, "RGB", UID_SecondaryCaptureImageStorage};
const ImageShape kGray8{"gray8", 32, 32, 1, 8, 8, 0, "MONOCHROME2", UID_SecondaryCaptureImageStorage};
const ImageShape kDose32{"dose32", 8, 8, 1, 32, 32, 0, "MONOCHROME2", UID_RTDoseStorage};

// A deterministic image with smooth structure, texture and both ends of the
// stored range, so that lossless paths have something to lose.
void WriteImage(const fs::path& path, const ImageShape& s)
{
    DcmFileFormat file;
    DcmDataset* ds = file.getDataset();
    ds->putAndInsertString(DCM_SOPClassUID, s.sopClass);
    ds->putAndInsertString(DCM_SOPInstanceUID, kSopUid);
    ds->putAndInsertString(DCM_StudyInstanceUID, "1.2.826.0.1.3680043.10.1234.2");
    ds->putAndInsertString(DCM_SeriesInstanceUID, "1.2.826.0.1.3680043.10.1234.3");
    ds->putAndInsertString(DCM_Modality, "OT");
    ds->putAndInsertString(DCM_PatientName, "Rossi^Mario");
    ds->putAndInsertUint16(DCM_Rows, s.rows);
    ds->putAndInsertUint16(DCM_Columns, s.cols);
    ds->putAndInsertUint16(DCM_SamplesPerPixel, s.samples);
    ds->putAndInsertString(DCM_PhotometricInterpretation, s.photometric);
    ds->putAndInsertUint16(DCM_BitsAllocated, s.bitsAllocated);
    ds->putAndInsertUint16(DCM_BitsStored, s.bitsStored);
    ds->putAndInsertUint16(DCM_HighBit, static_cast<Uint16>(s.bitsStored - 1));
    ds->putAndInsertUint16(DCM_PixelRepresentation, s.pixelRep);
    if (s.samples > 1) ds->putAndInsertUint16(DCM_PlanarConfiguration, 0);
    const std::size_t n = std::size_t(s.rows) * s.cols * s.samples;
    // The 32-bit case is special-cased because 1u << 32 is undefined; otherwise range is the
    // all-ones mask of the stored bits, e.g. 4095 for 12 bits.
    const std::uint32_t range = s.bitsStored >= 32 ? 0xFFFFFFFFu : (1u << s.bitsStored) - 1;
    std::vector<std::uint32_t> v(n);
    for (std::size_t i = 0; i < n; ++i) {
        // Samples are interleaved (PlanarConfiguration 0), so the pixel index is i / samples, and
        // x and y come from that index.
        const std::uint32_t x = std::uint32_t(i / s.samples % s.cols), y = std::uint32_t(i / s.samples / s.cols);
        // The smooth part stays within half the range. The texture term multiplies by a large odd
        // constant to mix bits, staying within an eighth of the range. For RGB, each sample adds a
        // third of the range, so the channels differ.
        const std::uint32_t smooth = (x * 977u + y * 1531u) % (range / 2 + 1);
        const std::uint32_t texture = ((x * x + 3 * y) * 2654435761u >> 7) % (range / 8 + 1);
        // The mask wraps any overflow back into the stored bits instead of clamping.
        v[i] = (smooth + texture + std::uint32_t(i % s.samples) * (range / 3)) & range;
    }
    // Forcing the lowest and highest stored values makes a lossless path that clips or shifts
    // samples fail the comparison.
    v[0] = 0;
    v[n - 1] = range;
    if (s.bitsAllocated == 8) {
        Bytes px(v.begin(), v.end());
        ds->putAndInsertUint8Array(DCM_PixelData, px.data(), px.size());
    } else if (s.bitsAllocated == 16) {
        std::vector<Uint16> px(v.begin(), v.end());
        ds->putAndInsertUint16Array(DCM_PixelData, px.data(), px.size());
    } else {
        // 32-bit samples are stored as two 16-bit words, low word first, which gives the expected
        // byte order in a little-endian file.
        std::vector<Uint16> px;
        for (std::uint32_t w : v) { px.push_back(Uint16(w & 0xFFFF)); px.push_back(Uint16(w >> 16)); }
        ds->putAndInsertUint16Array(DCM_PixelData, px.data(), px.size());
    }
    // A failed assertion here only returns from WriteImage; callers that must stop wrap it in
    // ASSERT_NO_FATAL_FAILURE.
    ASSERT_TRUE(file.saveFile(path.c_str(), EXS_LittleEndianExplicit).good()) << path;
}

// ---------------------------------------------------------------- reading results

struct Loaded {
    bool ok = false;
    E_TransferSyntax xfer = EXS_Unknown;
    std::string sopUid, metaSopUid;
    Uint16 rows = 0, cols = 0, samples = 0, bitsAllocated = 0;
    Bytes pixels;               // uncompressed samples in host order
    std::vector<Bytes> fragments; // encapsulated pixel items, offset table first
};

// Reads a file back as DCMTK sees it. ok is false only when DCMTK cannot load the file at all, and
// then every other field stays empty. Encapsulated pixel data fills fragments, with item 0 being
// the offset table. Native 8-bit data fills pixels byte by byte; anything wider is taken as 16-bit
// words copied in host byte order.
Loaded Load(const fs::path& path)
{
    Loaded r;
    DcmFileFormat file;
    if (file.loadFile(path.c_str()).bad()) return r;
    DcmDataset* ds = file.getDataset();
    r.ok = true;
    // The original transfer syntax is the one the file was written in, which the tests compare
    // against the expected target.
    r.xfer = ds->getOriginalXfer();
    OFString s;
    if (ds->findAndGetOFString(DCM_SOPInstanceUID, s).good()) r.sopUid = s.c_str();
    if (file.getMetaInfo()->findAndGetOFString(DCM_MediaStorageSOPInstanceUID, s).good()) r.metaSopUid = s.c_str();
    ds->findAndGetUint16(DCM_Rows, r.rows);
    ds->findAndGetUint16(DCM_Columns, r.cols);
    ds->findAndGetUint16(DCM_SamplesPerPixel, r.samples);
    ds->findAndGetUint16(DCM_BitsAllocated, r.bitsAllocated);
    DcmElement* elem = nullptr;
    if (ds->findAndGetElement(DCM_PixelData, elem).bad()) return r;
    auto* pixel = static_cast<DcmPixelData*>(elem);
    // Only encapsulated files fill fragments, so comparing fragments of two files also compares
    // their offset tables.
    if (DcmXfer(r.xfer).isEncapsulated()) {
        DcmPixelSequence* seq = nullptr;
        if (pixel->getEncapsulatedRepresentation(r.xfer, nullptr, seq).good() && seq != nullptr) {
            for (unsigned long i = 0; i < seq->card(); ++i) {
                DcmPixelItem* item = nullptr;
                Uint8* p = nullptr;
                if (seq->getItem(item, i).good() && item->getUint8Array(p).good())
                    r.fragments.emplace_back(p, p + item->getLength());
            }
        }
    } else if (r.bitsAllocated == 8) {
        const Uint8* p = nullptr;
        unsigned long count = 0;
        if (ds->findAndGetUint8Array(DCM_PixelData, p, &count).good()) r.pixels.assign(p, p + count);
    } else {
        const Uint16* p = nullptr;
        unsigned long count = 0;
        // count is a number of 16-bit words, so the copy covers 2 × count bytes.
        if (ds->findAndGetUint16Array(DCM_PixelData, p, &count).good())
            r.pixels.assign(reinterpret_cast<const Uint8*>(p), reinterpret_cast<const Uint8*>(p + count));
    }
    return r;
}

// ---------------------------------------------------------------- fixture

class Xkorvau : public ::testing::Test {
protected:
    // Checks that the library loaded, then creates a fresh folder per test, so the fixtures and
    // outputs of different tests never mix.
    void SetUp() override
    {
        ASSERT_NE(Library::Get().handle, nullptr) << dlerror();
        ASSERT_NE(Library::Get().encode, nullptr);
        ASSERT_NE(Library::Get().decode, nullptr);
        ASSERT_NE(Library::Get().setLog, nullptr);
        std::string tmpl = (fs::temp_directory_path() / "xkorvau-XXXXXX").string();
        // mkdtemp overwrites the X's of the template in place, which is why the string's own
        // buffer is passed.
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir = tmpl;
    }
    void TearDown() override
    {
        // Clears the host function, so a sink that lived on a test's stack is not called by a
        // later test.
        Library::Get().setLog(nullptr, nullptr);
        std::error_code ec;
        // Gives the owner full rights on the folder again, because remove_all needs write and
        // search permission on it to delete the entries.
        fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(dir, ec);
    }

    // Writes a fixture the first time a test asks for it and reuses the same file after that, so
    // several calls in one test see identical input.
    fs::path Image(const ImageShape& s)
    {
        fs::path p = dir / (std::string(s.name) + ".dcm");
        if (!fs::exists(p)) WriteImage(p, s);
        return p;
    }

    // The pixels of a file as dcmdjpeg decodes them (uncompressed files as they are).
    Loaded Oracle(const fs::path& p)
    {
        // The output name comes from the input's file name, so oracles of different inputs within
        // one test do not overwrite each other. If dcmdjpeg fails, Load returns ok false with no
        // pixels.
        const fs::path out = dir / ("oracle-" + p.filename().string());
        const ToolResult t = RunTool({"dcmdjpeg", p.string(), out.string()}, dir);
        EXPECT_EQ(t.status, 0) << t.output;
        return Load(out);
    }

    // Prints UIDs as their numbers, which is what the searches for "UI [1.2.840...]" below match.
    ToolResult Dump(const fs::path& p) { return RunTool({"dcmdump", "-Un", "+L", p.string()}, dir); }

    // An image whose patient name has a made-up VR, which DCMTK warns about on
    // reading, uncompressed (plain) and as JPEG lossless (jpeg).
    void MadeUpVrFiles()
    {
        // The helper answers an empty string when it cannot change the VR. The assertion inside
        // the lambda only leaves the lambda, hence the ASSERT_NO_FATAL_FAILURE around each call.
        const auto madeUp = [](const fs::path& from, const fs::path& to) {
            std::ifstream f(from, std::ios::binary);
            const std::string zz =
                korva::test::WithMadeUpPatientNameVr(std::string(std::istreambuf_iterator<char>(f), {}));
            ASSERT_FALSE(zz.empty()) << from;
            std::ofstream(to, std::ios::binary) << zz;
        };
        plain = dir / "zz-plain.dcm";
        jpeg = dir / "zz-jpeg.dcm";
        ASSERT_NO_FATAL_FAILURE(madeUp(Image(kGray8), plain));
        // The JPEG variant is made by the library itself (outsyntax 1), and only then is the VR
        // made up, so both files carry the same warning.
        ASSERT_EQ(Encode(Image(kGray8), dir / "encoded.dcm", 1), 0);
        ASSERT_NO_FATAL_FAILURE(madeUp(dir / "encoded.dcm", jpeg));
    }

    // DCMTK's own warnings on reading a file, as dcmconv prints them ("W: ...").
    std::string OracleWarnings(const fs::path& in)
    {
        // dcmconv only reads and rewrites the file; its merged output is where DCMTK's "W: " lines
        // are collected.
        const ToolResult t = RunTool({"dcmconv", in.string(), (dir / "dcmconv.dcm").string()}, dir);
        EXPECT_EQ(t.status, 0) << t.output;
        return t.output;
    }

    // Used to check that a call leaves no temporary or partial files in the folder.
    std::set<std::string> Listing()
    {
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
        return names;
    }

    fs::path dir;
    fs::path plain, jpeg; // MadeUpVrFiles
};

// ---------------------------------------------------------------- tests

TEST_F(Xkorvau, OnlyTheEntryPointsAreVisible)
{
    // Lists the dynamic symbols the library defines. Each useful line has an address, a type
    // letter and a name; lines with fewer than three words are skipped.
    const ToolResult t = RunTool({"nm", "-D", "--defined-only", KORVA_XKORVAU_PATH}, dir);
    ASSERT_EQ(t.status, 0) << t.output;
    std::set<std::string> names;
    std::istringstream lines(t.output);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string addr, type, name;
        if (words >> addr >> type >> name) names.insert(name);
    }
    EXPECT_EQ(names, (std::set<std::string>{"decode_jpeg", "encode_jpeg", "set_log_jpeg"}));
}

// Without a data dictionary both exports answer -1. The dictionary is loaded once
// per process, so this runs in a fresh one.
TEST(XkorvauDeathTest, NoDictionaryGivesMinusOne)
{
    // The threadsafe style re-executes the test binary for the child, so the library is loaded
    // fresh there, after DCMTK's dictionary path has been pointed at a file that does not exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // std::_Exit reports the result without running destructors or atexit handlers of the child.
    // The input paths never exist, so only the dictionary check can produce -1 before the input is
    // looked at.
    EXPECT_EXIT(
        {
            setenv("DCMDICTPATH", "/nonexistent/korva-no-dictionary.dic", 1);
            Library& lib = Library::Get();
            const int e = lib.encode("/nonexistent/in.dcm", "/nonexistent/out.dcm", 1, 90, 1);
            const int d = lib.decode("/nonexistent/in.dcm", "/nonexistent/out.dcm", 2, 1);
            std::_Exit(e == -1 && d == -1 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

struct EncodeCase {
    int outsyntax;
    const char* uid;
    bool lossless;
};

// Names a parameter set by its outsyntax in gtest's failure messages instead of by a byte dump.
void PrintTo(const EncodeCase& c, std::ostream* os) { *os << "outsyntax " << c.outsyntax; }

class XkorvauEncode : public Xkorvau, public ::testing::WithParamInterface<EncodeCase> {};

// Every target, read back by DCMTK: the transfer syntax, our implementation identity,
// the SOP Instance UID kept; lossless targets give back every sample, lossy ones an
// image of the same size.
TEST_P(XkorvauEncode, WritesTargetSyntaxWithOurIdentity)
{
    const EncodeCase c = GetParam();
    // Every target is tried on signed 16-bit, 12-of-16-bit and 8-bit RGB input, because the JPEG
    // processes differ in the bit depths they take.
    for (const ImageShape* shape : {&kCt16, &kCr12, &kRgb8}) {
        SCOPED_TRACE(shape->name);
        const fs::path in = Image(*shape);
        const fs::path out = dir / (std::string("enc-") + shape->name + ".dcm");
        // Quality 85 only matters for the lossy targets.
        ASSERT_EQ(Encode(in, out, c.outsyntax, 85), 0);

        const ToolResult dump = Dump(out);
        ASSERT_EQ(dump.status, 0) << dump.output;
        EXPECT_NE(dump.output.find("(0002,0010) UI [" + std::string(c.uid) + "]"), std::string::npos) << dump.output;
        EXPECT_NE(dump.output.find("(0002,0012) UI [" + std::string(korva::kImplementationClassUid) + "]"),
                  std::string::npos)
            << dump.output;
        EXPECT_NE(dump.output.find("(0002,0013) SH [KORTOOL]"), std::string::npos) << dump.output;
        EXPECT_NE(dump.output.find("(0008,0018) UI [" + std::string(kSopUid) + "]"), std::string::npos);
        EXPECT_NE(dump.output.find("(0002,0003) UI [" + std::string(kSopUid) + "]"), std::string::npos);

        const Loaded source = Load(in);
        const Loaded decoded = Oracle(out);
        ASSERT_TRUE(decoded.ok);
        EXPECT_EQ(decoded.rows, source.rows);
        EXPECT_EQ(decoded.cols, source.cols);
        EXPECT_EQ(decoded.samples, source.samples);
        // Expected native size, e.g. rgb8: 33 × 17 × 3 × 1 = 1683 bytes, padded to 1684; ct16: 48
        // × 64 × 1 × 2 = 6144, already even.
        const std::size_t bytes = std::size_t(source.rows) * source.cols * source.samples * (decoded.bitsAllocated / 8);
        EXPECT_EQ(decoded.pixels.size(), bytes + bytes % 2); // values are padded to even length
        if (c.lossless) {
            EXPECT_TRUE(decoded.pixels == source.pixels) << "lossless target changed samples";
        }
    }
}

// Values 1 to 6 are the defined targets. 0, 7 and -1 are expected to fall back to the outsyntax-1
// syntax. 257 and 0x7F03 share their low byte with 1 and 3 and expect those targets.
INSTANTIATE_TEST_SUITE_P(OutsyntaxTable, XkorvauEncode,
                         ::testing::Values(EncodeCase{1, "1.2.840.10008.1.2.4.70", true},
                                           EncodeCase{2, "1.2.840.10008.1.2.4.57", true},
                                           EncodeCase{3, "1.2.840.10008.1.2.4.50", false},
                                           EncodeCase{4, "1.2.840.10008.1.2.4.51", false},
                                           EncodeCase{5, "1.2.840.10008.1.2.4.53", false},
                                           EncodeCase{6, "1.2.840.10008.1.2.4.55", false},
                                           EncodeCase{0, "1.2.840.10008.1.2.4.70", true},
                                           EncodeCase{7, "1.2.840.10008.1.2.4.70", true},
                                           EncodeCase{257, "1.2.840.10008.1.2.4.70", true},
                                           EncodeCase{0x7F03, "1.2.840.10008.1.2.4.50", false},
                                           EncodeCase{-1, "1.2.840.10008.1.2.4.70", true}),
                         [](const auto& info) {
                             // Test names cannot contain '-', so -1 is named "minus1".
                             const int o = info.param.outsyntax;
                             return o < 0 ? "minus" + std::to_string(-o) : std::to_string(o);
                         });

// The meta group length must cover exactly the header we rewrote, or readers that
// trust it would start the data set in the wrong place.
TEST_F(Xkorvau, MetaGroupLengthMatchesRewrittenHeader)
{
    const fs::path out = dir / "out.dcm";
    ASSERT_EQ(Encode(Image(kCt16), out, 1), 0);
    // Byte layout of the Part 10 file: a 128-byte preamble, "DICM" at 128, then (0002,0000) at 132
    // in explicit little endian. That is 4 bytes of tag, 2 of VR and 2 of length, so its 4-byte
    // value sits at 140 to 143 and the next element starts at 144.
    const Bytes b = ReadFileBytes(out);
    ASSERT_GT(b.size(), 160u);
    ASSERT_EQ(std::string(b.begin() + 128, b.begin() + 132), "DICM");
    ASSERT_EQ(b[132], 0x02);
    ASSERT_EQ(b[134], 0x00); // (0002,0000)
    const std::uint32_t groupLength = b[140] | b[141] << 8 | b[142] << 16 | std::uint32_t(b[143]) << 24;
    // The group length counts the bytes after its own element, so 144 + length must land on the
    // first data set element. The fixture's lowest tag is in group 0008.
    const std::size_t dataStart = 144 + groupLength;
    ASSERT_LT(dataStart + 2, b.size());
    EXPECT_EQ(b[dataStart] | b[dataStart + 1] << 8, 0x0008) << "data set does not start after the meta group";
}

// Pixel data equals what dcmcjpeg makes with the same settings.
TEST_F(Xkorvau, PixelDataEqualsDcmcjpeg)
{
    struct Case {
        int outsyntax;
        std::vector<std::string> options;
    };
    // The option lists are dcmcjpeg's settings for the same processes as outsyntax 1 and 3 at
    // quality 75; the comparison holds only while both sides use the same settings.
    const Case cases[] = {
        {1, {"+e1", "+un"}},
        {3, {"+eb", "+q", "75", "+un", "+s4"}},
    };
    for (const ImageShape* shape : {&kCt16, &kRgb8, &kGray8}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(shape->name) + " outsyntax " + std::to_string(c.outsyntax));
            const fs::path in = Image(*shape);
            const fs::path ours = dir / "ours.dcm", theirs = dir / "theirs.dcm";
            ASSERT_EQ(Encode(in, ours, c.outsyntax, 75), 0);
            std::vector<std::string> args{"dcmcjpeg"};
            args.insert(args.end(), c.options.begin(), c.options.end());
            args.push_back(in.string());
            args.push_back(theirs.string());
            const ToolResult t = RunTool(args, dir);
            ASSERT_EQ(t.status, 0) << t.output;
            const Loaded a = Load(ours), b = Load(theirs);
            ASSERT_EQ(a.xfer, b.xfer);
            // Exactly one frame plus the offset table; the vector comparison then checks the
            // offset table and the frame byte for byte.
            ASSERT_EQ(a.fragments.size(), 2u); // offset table and one frame
            EXPECT_TRUE(a.fragments == b.fragments);
        }
    }
}

// A lossy input is decompressed before it is compressed losslessly: the result holds
// exactly what decompressing the input gives.
TEST_F(Xkorvau, LossyInputIsDecompressedThenReencoded)
{
    for (const ImageShape* shape : {&kCt16, &kRgb8}) {
        SCOPED_TRACE(shape->name);
        const fs::path baseline = dir / "baseline.dcm", out = dir / "lossless.dcm";
        // A baseline (lossy) input made by dcmcjpeg; re-encoding it to outsyntax 1 must keep
        // exactly what decompressing the baseline gives, loss included, and add none of its own.
        const ToolResult t = RunTool({"dcmcjpeg", "+eb", "+un", Image(*shape).string(), baseline.string()}, dir);
        ASSERT_EQ(t.status, 0) << t.output;
        ASSERT_EQ(Encode(baseline, out, 1), 0);
        const Loaded result = Load(out);
        EXPECT_EQ(result.xfer, EXS_JPEGProcess14SV1);
        EXPECT_EQ(result.sopUid, Load(baseline).sopUid);
        const Loaded expected = Oracle(baseline), actual = Oracle(out);
        ASSERT_FALSE(expected.pixels.empty());
        EXPECT_TRUE(actual.pixels == expected.pixels);
    }
}

// decode_jpeg over its outsyntax table and both file forms; pixels equal dcmdjpeg's.
TEST_F(Xkorvau, DecodeMatchesDcmdjpeg)
{
    struct Case {
        int outsyntax;
        E_TransferSyntax xfer;
        const char* uid;
    };
    // Each decode outsyntax with its expected DCMTK transfer syntax and UID; 0x0101 shares its low
    // byte with 1 and is expected to act as 1.
    const Case cases[] = {
        {1, EXS_LittleEndianImplicit, "1.2.840.10008.1.2"},
        {2, EXS_LittleEndianExplicit, "1.2.840.10008.1.2.1"},
        {3, EXS_BigEndianExplicit, "1.2.840.10008.1.2.2"},
        {0x0101, EXS_LittleEndianImplicit, "1.2.840.10008.1.2"},
    };
    // Each input compression is decoded with every case in both file forms: 2 shapes × 3
    // compressions × 4 cases × 2 forms = 48 calls.
    const std::vector<std::vector<std::string>> compressions{{"+e1", "+un"}, {"+eb", "+q", "80", "+un"}, {"+ee", "+un"}};
    for (const ImageShape* shape : {&kCt16, &kRgb8}) {
        for (const auto& how : compressions) {
            const fs::path jpeg = dir / "input-jpeg.dcm";
            std::vector<std::string> args{"dcmcjpeg"};
            args.insert(args.end(), how.begin(), how.end());
            args.push_back(Image(*shape).string());
            args.push_back(jpeg.string());
            const ToolResult t = RunTool(args, dir);
            ASSERT_EQ(t.status, 0) << t.output;
            const Loaded expected = Oracle(jpeg);
            ASSERT_FALSE(expected.pixels.empty());
            for (const Case& c : cases) {
                for (int meta : {1, 0}) {
                    SCOPED_TRACE(std::string(shape->name) + " " + how[0] + " outsyntax " + std::to_string(c.outsyntax) +
                                 " IsMetafile " + std::to_string(meta));
                    const fs::path out = dir / "decoded.dcm";
                    ASSERT_EQ(Decode(jpeg, out, c.outsyntax, meta), 0);
                    const Bytes raw = ReadFileBytes(out);
                    // A Part 10 file has "DICM" at offset 128; a bare data set must not, since it
                    // starts directly with its first element.
                    const bool hasPreamble = raw.size() > 132 && std::string(raw.begin() + 128, raw.begin() + 132) == "DICM";
                    EXPECT_EQ(hasPreamble, meta != 0);
                    // DCMTK reads files without a meta header as well, so the same Load checks
                    // both forms.
                    const Loaded got = Load(out);
                    ASSERT_TRUE(got.ok);
                    EXPECT_EQ(got.xfer, c.xfer);
                    EXPECT_EQ(got.sopUid, kSopUid);
                    EXPECT_TRUE(got.pixels == expected.pixels);
                    if (meta) {
                        const ToolResult dump = Dump(out);
                        EXPECT_NE(dump.output.find("(0002,0010) UI [" + std::string(c.uid) + "]"), std::string::npos);
                        EXPECT_NE(dump.output.find("(0002,0013) SH [KORTOOL]"), std::string::npos);
                        EXPECT_NE(dump.output.find(korva::kImplementationClassUid), std::string::npos);
                    }
                }
            }
        }
    }
}

// A bare data set (no meta information) is written without preamble and read back
// as input; encoding it fills the meta information from the data set.
TEST_F(Xkorvau, BareDataSetRoundTrip)
{
    const fs::path jpeg = dir / "jpeg.dcm", bare = dir / "bare.dcm", again = dir / "again.dcm";
    ASSERT_EQ(Encode(Image(kCt16), jpeg, 2), 0);
    // IsMetafile 0 writes the data set alone; its first element is in group 0008, read little
    // endian from the first two bytes.
    ASSERT_EQ(Decode(jpeg, bare, 2, 0), 0);
    const Bytes raw = ReadFileBytes(bare);
    ASSERT_GT(raw.size(), 8u);
    EXPECT_EQ(raw[0] | raw[1] << 8, 0x0008) << "a bare data set starts with its first element";
    // Any non-zero IsMetafile writes a Part 10 file, not only one with a low byte set.
    ASSERT_EQ(Decode(jpeg, dir / "meta.dcm", 2, 256), 0);
    const Bytes meta = ReadFileBytes(dir / "meta.dcm");
    ASSERT_GT(meta.size(), 132u);
    EXPECT_EQ(std::string(meta.begin() + 128, meta.begin() + 132), "DICM");
    // With no meta header in the input, the Media Storage SOP Instance UID of the result must come
    // from the data set's own SOP Instance UID.
    ASSERT_EQ(Encode(bare, again, 1), 0);
    const Loaded result = Load(again);
    EXPECT_EQ(result.xfer, EXS_JPEGProcess14SV1);
    EXPECT_EQ(result.metaSopUid, kSopUid);
    // Lossless all the way: encode, decode, encode gives back the fixture's samples.
    EXPECT_TRUE(Oracle(again).pixels == Load(Image(kCt16)).pixels);
}

TEST_F(Xkorvau, InPlaceEncodeAndDecode)
{
    const fs::path f = dir / "inplace.dcm";
    fs::copy_file(Image(kCt16), f);
    const Bytes source = Load(f).pixels;
    // Each step reads and replaces the same path, alternating between lossless and lossy targets
    // and ending with a bare implicit little-endian data set.
    ASSERT_EQ(Encode(f, f, 1), 0);
    EXPECT_EQ(Load(f).xfer, EXS_JPEGProcess14SV1);
    ASSERT_EQ(Decode(f, f, 2), 0);
    const Loaded back = Load(f);
    EXPECT_EQ(back.xfer, EXS_LittleEndianExplicit);
    EXPECT_TRUE(back.pixels == source);
    ASSERT_EQ(Encode(f, f, 3, 60), 0);
    EXPECT_EQ(Load(f).xfer, EXS_JPEGProcess1);
    ASSERT_EQ(Decode(f, f, 1, 0), 0);
    EXPECT_EQ(Load(f).xfer, EXS_LittleEndianImplicit);
    // Nothing but the file itself is left in the folder.
    EXPECT_EQ(Listing(), (std::set<std::string>{"ct16.dcm", "inplace.dcm"}));
}

// Replacing an output keeps what the user set up around it: its permission bits,
// and a symbolic link stays a link to the file that gets the new contents.
// A link whose file does not exist yet gets that file written.
TEST_F(Xkorvau, ReplacedOutputKeepsPermissionsAndLinks)
{
    const fs::path out = dir / "out.dcm", link = dir / "link.dcm";
    { std::ofstream(out) << "old"; }
    fs::permissions(out, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    // The link's target is relative, so it resolves next to the link in the test folder.
    fs::create_symlink("out.dcm", link);
    ASSERT_EQ(Encode(Image(kCt16), link, 1), 0);
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(Load(out).xfer, EXS_JPEGProcess14SV1);
    // Masking with perms::all drops file-type bits, so only the owner and group bits, 0640 here,
    // are compared.
    EXPECT_EQ(fs::status(out).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

    const fs::path dangling = dir / "dangling.dcm";
    fs::create_symlink("later.dcm", dangling);
    // The link points at later.dcm, which does not exist yet; the call must create that file and
    // keep the link.
    ASSERT_EQ(Decode(out, dangling, 2), 0);
    EXPECT_TRUE(fs::is_symlink(dangling));
    EXPECT_EQ(Load(dir / "later.dcm").xfer, EXS_LittleEndianExplicit);
}

// Replacing through the folder must not get round a write-protected output.
TEST_F(Xkorvau, WriteProtectedOutputGivesMinusFive)
{
    // Permission bits do not stop root, so the check has nothing to show there.
    if (geteuid() == 0) GTEST_SKIP() << "root writes to any file";
    const fs::path out = dir / "protected.dcm";
    { std::ofstream(out) << "keep"; }
    fs::permissions(out, fs::perms::owner_read);
    EXPECT_EQ(Encode(Image(kCt16), out, 1), -5);
    EXPECT_TRUE(ReadFileBytes(out) == (Bytes{'k', 'e', 'e', 'p'}));
}

// Paths arrive as UTF-8 bytes and are used as they are.
TEST_F(Xkorvau, Utf8Paths)
{
    // The literal UTF-8 bytes form the names directly; std::string keeps the path bytes as given.
    const fs::path folder = dir / std::string("Studi di Caff\xc3\xa8");
    fs::create_directory(folder);
    const fs::path in = folder / std::string("T\xc3\xa0" "c \xe6\x97\xa5\xe6\x9c\xac.dcm");
    const fs::path out = folder / std::string("\xc3\xa9.dcm");
    fs::copy_file(Image(kCt16), in);
    EXPECT_EQ(Encode(in, out, 1), 0);
    // An in-place decode of the encoded file; its samples must equal the input's after the
    // lossless round trip.
    EXPECT_EQ(Decode(out, out, 2), 0);
    EXPECT_TRUE(Load(out).pixels == Load(in).pixels);
}

// Inputs that are not DICOM give -2 from both exports and write nothing.
TEST_F(Xkorvau, NonDicomInputGivesMinusTwo)
{
    { std::ofstream(dir / "text.txt") << "this is not a DICOM file\n"; }
    { std::ofstream(dir / "empty.dcm"); }
    {
        std::ofstream f(dir / "noise.bin", std::ios::binary);
        std::uint32_t x = 12345;
        // A fixed linear congruential generator, so the noise is the same on every run.
        for (int i = 0; i < 5000; ++i) { x = x * 1664525u + 1013904223u; f.put(char(x >> 24)); }
    }
    {
        // A Part 10 file cut inside its pixel data.
        const Bytes whole = ReadFileBytes(Image(kCt16));
        std::ofstream f(dir / "truncated.dcm", std::ios::binary);
        // ct16's pixel data is 48 × 64 × 2 = 6144 bytes at the end of the file, so dropping 1000
        // bytes cuts inside it.
        f.write(reinterpret_cast<const char*>(whole.data()), std::streamsize(whole.size() - 1000));
    }
    for (const char* name : {"text.txt", "empty.dcm", "noise.bin", "truncated.dcm", "missing.dcm"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(Encode(dir / name, dir / "out.dcm", 1), -2);
        EXPECT_EQ(Decode(dir / name, dir / "out.dcm", 2), -2);
        // out.dcm must not exist after a -2; no test in this loop creates it, so a leftover would
        // be the library's.
        EXPECT_FALSE(fs::exists(dir / "out.dcm"));
    }
    // A null input path and an empty one are both treated as unreadable input.
    EXPECT_EQ(Library::Get().encode(nullptr, (dir / "out.dcm").c_str(), 1, 90, 1), -2);
    EXPECT_EQ(Library::Get().decode("", (dir / "out.dcm").c_str(), 1, 1), -2);
}

// Inputs that are not regular files give -2 without being opened: a FIFO with no
// writer would block the call, and every later one behind the call lock.
TEST_F(Xkorvau, NonRegularInputGivesMinusTwo)
{
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    fs::create_directory(dir / "folder");
    // /dev/zero is a character device that never ends; the folder and the FIFO cannot be read as a
    // file.
    for (const fs::path& in : {dir / "fifo", dir / "folder", fs::path("/dev/zero")}) {
        SCOPED_TRACE(in);
        EXPECT_EQ(Encode(in, dir / "out.dcm", 1), -2);
        EXPECT_EQ(Decode(in, dir / "out.dcm", 2), -2);
        EXPECT_FALSE(fs::exists(dir / "out.dcm"));
    }
}

// A JPEG file whose frames do not fit the data set, or whose entropy-coded data is
// damaged, gives -3 from both exports: the decoder would otherwise fill the data
// set's size with made-up pixels.
TEST_F(Xkorvau, JpegFramesThatDoNotFitOrAreDamagedGiveMinusThree)
{
    const fs::path baseline = dir / "baseline.dcm", lossless = dir / "lossless.dcm";
    ASSERT_EQ(Encode(Image(kGray8), baseline, 3), 0);
    ASSERT_EQ(Encode(Image(kGray8), lossless, 1), 0);
    struct Case {
        const char* name;
        const fs::path* source;
        DcmTagKey tag; // changed to value, or the entropy-coded data damaged when zero
        Uint16 value;
    };
    // Header changes that contradict the frame: 65535 rows, 31 rows against 32, 1000 columns
    // against 32, and 3 samples on a grey image. The last two cases damage the scan itself.
    const Case cases[] = {
        {"rows 65535", &baseline, DCM_Rows, 65535},
        {"rows 31", &lossless, DCM_Rows, 31},
        {"columns 1000", &lossless, DCM_Columns, 1000},
        {"samples 3", &baseline, DCM_SamplesPerPixel, 3},
        {"damaged baseline", &baseline, DcmTagKey(), 0},
        {"damaged lossless", &lossless, DcmTagKey(), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path in = dir / "bad.dcm", out = dir / "bad-out.dcm";
        {
            DcmFileFormat file;
            ASSERT_TRUE(file.loadFile(c.source->c_str()).good());
            DcmDataset* ds = file.getDataset();
            const E_TransferSyntax xfer = ds->getOriginalXfer();
            // DcmTagKey() is the zero tag, used here to select the damaged-scan cases.
            if (c.tag != DcmTagKey()) {
                ASSERT_TRUE(ds->putAndInsertUint16(c.tag, c.value).good());
            } else {
                // An end-of-image marker half-way through the scan.
                DcmElement* elem = nullptr;
                DcmPixelSequence* seq = nullptr;
                DcmPixelItem* item = nullptr;
                Uint8* p = nullptr;
                ASSERT_TRUE(ds->findAndGetElement(DCM_PixelData, elem).good());
                ASSERT_TRUE(static_cast<DcmPixelData*>(elem)->getEncapsulatedRepresentation(xfer, nullptr, seq).good());
                // Item 0 is the offset table, so item 1 is the first frame. p points into DCMTK's
                // own buffer, so writing through it changes the data set before it is saved.
                ASSERT_TRUE(seq->getItem(item, 1).good() && item->getUint8Array(p).good());
                // Two thirds into the frame is well inside the entropy-coded data, past the
                // headers, so the marker cuts the scan short.
                const std::size_t at = item->getLength() * 2 / 3;
                p[at] = 0xFF;
                p[at + 1] = 0xD9;
            }
            ASSERT_TRUE(file.saveFile(in.c_str(), xfer).good());
        }
        if (c.tag == DcmTagKey()) {
            // Confirms that DCMTK's own decoder notices the damage, so -3 reflects a real fault
            // and not a stricter rule.
            const ToolResult t = RunTool({"dcmdjpeg", in.string(), (dir / "oracle.dcm").string()}, dir);
            EXPECT_NE(t.output.find("Corrupt JPEG data"), std::string::npos) << t.output;
        }
        // Removed first so that the exists check below is about these calls only.
        fs::remove(out);
        EXPECT_EQ(Decode(in, out, 2), -3);
        EXPECT_EQ(Encode(in, out, 1), -3);
        EXPECT_FALSE(fs::exists(out));
        // A host that silenced DCMTK's log does not silence the check, and gets its setting back.
        OFLogger jpegLog = OFLog::getLogger("dcmtk.dcmjpeg");
        // The test's own level is saved and put back at the end, so that later cases and tests
        // keep DCMTK's normal logging.
        const auto level = jpegLog.getLogLevel();
        jpegLog.setLogLevel(OFLogger::OFF_LOG_LEVEL);
        EXPECT_EQ(Decode(in, out, 2), -3);
        // The library must leave the host's level as it found it, OFF here.
        EXPECT_EQ(jpegLog.getLogLevel(), OFLogger::OFF_LOG_LEVEL);
        jpegLog.setLogLevel(level);
    }
}

// Outputs that are not regular files (a folder, a FIFO, a socket, a device behind
// a link) are refused and left as they were.
TEST_F(Xkorvau, UnwritableOutputGivesMinusFive)
{
    const fs::path in = Image(kCt16);
    fs::create_directory(dir / "folder");
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    // Binding creates a socket file in the folder, one of the non-regular outputs the calls must
    // refuse.
    const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(sock, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string sockPath = (dir / "socket").string();
    ASSERT_LT(sockPath.size(), sizeof addr.sun_path);
    // addr was zero-initialised and at most sun_path size minus one bytes are copied, so the path
    // keeps its terminating zero.
    sockPath.copy(addr.sun_path, sizeof addr.sun_path - 1);
    ASSERT_EQ(bind(sock, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
    // A link to /dev/null checks that the link is followed and the character device behind it is
    // refused.
    fs::create_symlink("/dev/null", dir / "null");
    const fs::path targets[] = {dir / "no-such-folder" / "out.dcm", dir / "folder", dir / "fifo", dir / "socket",
                                dir / "null"};
    for (const fs::path& out : targets) {
        SCOPED_TRACE(out);
        EXPECT_EQ(Encode(in, out, 1), -5);
        EXPECT_EQ(Decode(in, out, 2), -5);
    }
    close(sock);
    // A null output path is an unwritable output, not an unreadable input.
    EXPECT_EQ(Library::Get().encode(in.c_str(), nullptr, 1, 90, 1), -5);
    EXPECT_TRUE(fs::is_directory(dir / "folder"));
    EXPECT_TRUE(fs::is_empty(dir / "folder"));
    EXPECT_TRUE(fs::is_fifo(dir / "fifo"));
    EXPECT_TRUE(fs::is_socket(dir / "socket"));
    EXPECT_TRUE(fs::is_character_file(dir / "null"));
    // The exact listing proves that no temporary file was left behind by any of the refused calls.
    EXPECT_EQ(Listing(), (std::set<std::string>{"ct16.dcm", "folder", "fifo", "socket", "null"}));
}

// Pixel data that no JPEG process can hold (32 bits) stays uncompressed: -4.
TEST_F(Xkorvau, UncompressibleImageGivesMinusFour)
{
    const fs::path in = Image(kDose32);
    const Bytes before = ReadFileBytes(in);
    EXPECT_EQ(Encode(in, dir / "out.dcm", 1), -4);
    // In place as well: the input must stay byte for byte as it was.
    EXPECT_EQ(Encode(in, in, 2), -4);
    EXPECT_FALSE(fs::exists(dir / "out.dcm"));
    EXPECT_TRUE(ReadFileBytes(in) == before);
}

// A write that fails half-way through an in-place call leaves the input byte for
// byte as it was and no temporary file behind. The file-size limit makes the write
// fail; it runs in a child process so that the limit stays there.
TEST_F(Xkorvau, FailedInPlaceCallLeavesInputIntact)
{
    const fs::path f = dir / "precious.dcm";
    fs::copy_file(Image(kCt16), f);
    const fs::path jpeg = dir / "precious-jpeg.dcm";
    ASSERT_EQ(Encode(f, jpeg, 1), 0);
    // Loading in the parent means the child inherits the loaded library and does not dlopen after
    // fork.
    Library::Get(); // loaded before the fork
    for (const fs::path& p : {f, jpeg}) {
        SCOPED_TRACE(p);
        const Bytes before = ReadFileBytes(p);
        const std::set<std::string> listing = Listing();
        const bool isJpeg = p == jpeg;
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // Ignoring SIGXFSZ makes a write past the limit fail with an error instead of killing
            // the child.
            signal(SIGXFSZ, SIG_IGN);
            rlimit lim{};
            // 512 bytes is below the size of both files (ct16's pixel data alone is 6144 bytes),
            // so writing the replacement must fail part-way.
            lim.rlim_cur = lim.rlim_max = 512;
            setrlimit(RLIMIT_FSIZE, &lim);
            const int r = isJpeg ? Library::Get().decode(p.c_str(), p.c_str(), 2, 1)
                                 : Library::Get().encode(p.c_str(), p.c_str(), 2, 90, 1);
            // 0 means the call reported -5; any other result r exits with 10 + |r|, e.g. 13 for
            // -3, so it cannot be mistaken for success.
            std::_Exit(r == -5 ? 0 : 10 + (r < 0 ? -r : r));
        }
        int ws = 0;
        waitpid(pid, &ws, 0);
        ASSERT_TRUE(WIFEXITED(ws));
        EXPECT_EQ(WEXITSTATUS(ws), 0) << "the failed write was not reported as -5";
        EXPECT_TRUE(ReadFileBytes(p) == before);
        EXPECT_EQ(Listing(), listing);
    }
}

// Damaged files (bytes overwritten anywhere, headers and JPEG streams included) give
// a result code, never a crash, and never a file claimed as written that is not there.
TEST_F(Xkorvau, DamagedFilesGiveResultCodes)
{
    const fs::path lossless = dir / "lossless.dcm", baseline = dir / "baseline.dcm";
    ASSERT_EQ(Encode(Image(kCt16), lossless, 1), 0);
    ASSERT_EQ(Encode(Image(kRgb8), baseline, 3), 0);
    // A fixed seed, so the same damage is applied on every run.
    std::uint32_t seed = 20240611;
    auto next = [&seed] { seed = seed * 1664525u + 1013904223u; return seed >> 8; };
    for (const fs::path& source : {Image(kCt16), lossless, baseline}) {
        const Bytes whole = ReadFileBytes(source);
        // 3 sources × 60 rounds × 2 calls gives 360 calls. Each round overwrites 1 to 8 random
        // bytes, and rounds 9, 19, ... 59 also cut the file to a random shorter length, possibly
        // to nothing.
        for (int round = 0; round < 60; ++round) {
            Bytes damaged = whole;
            const int hits = 1 + int(next() % 8);
            for (int h = 0; h < hits; ++h) damaged[next() % damaged.size()] = std::uint8_t(next());
            if (round % 10 == 9) damaged.resize(next() % damaged.size());
            const fs::path in = dir / "damaged.dcm", out = dir / "damaged-out.dcm";
            {
                std::ofstream f(in, std::ios::binary | std::ios::trunc);
                f.write(reinterpret_cast<const char*>(damaged.data()), std::streamsize(damaged.size()));
            }
            for (int call = 0; call < 2; ++call) {
                fs::remove(out);
                // The encode outsyntax cycles through 1 to 6 and the decode outsyntax through 1 to
                // 3, so every target meets damaged input.
                const int r = call == 0 ? Encode(in, out, 1 + round % 6) : Decode(in, out, 1 + round % 3);
                SCOPED_TRACE(source.filename().string() + " round " + std::to_string(round));
                // -5 and -1 are not allowed: the output is writable and the dictionary is loaded,
                // so only the input can be at fault.
                EXPECT_TRUE(r == 0 || r == -2 || r == -3 || r == -4) << r;
                EXPECT_EQ(fs::exists(out), r == 0);
            }
        }
    }
}

// Calls that overlap in a host's threads are serialised: each gets a correct result.
TEST_F(Xkorvau, OverlappingCallsFromThreads)
{
    const fs::path in = Image(kCt16);
    const Bytes source = Load(in).pixels;
    // 4 threads × 6 rounds × 2 calls make 48 overlapping calls; each thread has its own files and
    // its own failure counter, so only the library is shared.
    constexpr int kThreads = 4, kRounds = 6;
    std::vector<int> failures(kThreads, 0);
    {
        std::vector<std::jthread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                const fs::path jpeg = dir / ("t" + std::to_string(t) + ".dcm");
                const fs::path back = dir / ("t" + std::to_string(t) + "-back.dcm");
                for (int i = 0; i < kRounds; ++i) {
                    // Outsyntax 1 and 2 are both lossless, so every round trip must give back the
                    // fixture's samples.
                    if (Encode(in, jpeg, 1 + (t + i) % 2) != 0) ++failures[t];
                    if (Decode(jpeg, back, 1 + i % 3) != 0) ++failures[t];
                }
            });
        }
    }
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(failures[t], 0) << "thread " << t;
        EXPECT_TRUE(Load(dir / ("t" + std::to_string(t) + "-back.dcm")).pixels == source) << "thread " << t;
    }
}

// ---------------------------------------------------------------- DCMTK's log lines

struct LogLine {
    int level;
    std::string text;
};

// Lines as a host's log function receives them. Unlocked on purpose: the
// library serialises its calls.
struct LogSink {
    std::vector<LogLine> lines;
    // Has the signature of the C log callback; user carries the sink that receives the line.
    static void Take(int level, const char* line, void* user)
    {
        static_cast<LogSink*>(user)->lines.push_back({level, line});
    }
};

// Standard error of this process, read back once the capture ends.
class StderrCapture {
public:
    // Points file descriptor 2 at a file until End. stdio is flushed first so earlier output does
    // not land in the file. O_CLOEXEC keeps the capture file out of processes started meanwhile.
    // The destructor restores nothing, so End must be called.
    explicit StderrCapture(const fs::path& file) : FFile(file)
    {
        std::fflush(stderr);
        FSaved = dup(STDERR_FILENO);
        const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        dup2(fd, STDERR_FILENO);
        close(fd);
    }
    // Flushes again before restoring, so lines still buffered by stdio are counted as written
    // during the capture.
    std::string End()
    {
        std::fflush(stderr);
        dup2(FSaved, STDERR_FILENO);
        close(FSaved);
        std::ifstream f(FFile, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(f), {});
    }

private:
    fs::path FFile;
    int FSaved = -1;
};

// A file DCMTK warns about, encoded and decoded: the warnings reach the host's
// function at the warning level, as DCMTK's own tool words them, and nothing
// reaches standard error; with no function set they are dropped.
TEST_F(Xkorvau, DcmtkLogLinesGoToTheHostNotToStandardError)
{
    ASSERT_NO_FATAL_FAILURE(MadeUpVrFiles());
    struct Case {
        const char* name;
        std::function<int()> convert;
        fs::path input;
    };
    const Case cases[] = {
        {"encode", [&] { return Encode(plain, dir / "out.dcm", 1); }, plain},
        {"decode", [&] { return Decode(jpeg, dir / "out.dcm", 2); }, jpeg},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string oracle = OracleWarnings(c.input);
        // Checks that the made-up VR really makes DCMTK warn, so an empty sink could not pass for
        // silence.
        ASSERT_NE(oracle.find("W: DcmItem: Non-standard VR 'ZZ'"), std::string::npos) << oracle;
        LogSink sink;
        Library::Get().setLog(&LogSink::Take, &sink);
        StderrCapture capture(dir / "stderr.txt");
        const int result = c.convert();
        EXPECT_EQ(capture.End(), "");
        EXPECT_EQ(result, 0);
        ASSERT_FALSE(sink.lines.empty());
        for (const LogLine& l : sink.lines) {
            EXPECT_EQ(l.level, KORVA_LOG_WARNING) << l.text;
            // The host must receive the warning text without the "W: " level prefix that dcmconv
            // prints.
            EXPECT_NE(oracle.find("W: " + l.text + "\n"), std::string::npos) << l.text << "\n" << oracle;
        }

        Library::Get().setLog(nullptr, nullptr);
        // The same file is truncated again, so this capture sees only what the call without a log
        // function writes.
        StderrCapture silent(dir / "stderr.txt");
        EXPECT_EQ(c.convert(), 0);
        EXPECT_EQ(silent.End(), "");
    }
}

// Conversions from three threads while the host's function changes: every
// line reaches exactly one function, and a function replaced is called no more
// once set_log_jpeg has returned (ThreadSanitizer sees the sinks unlocked).
TEST_F(Xkorvau, LogLinesFromThreads)
{
    ASSERT_NO_FATAL_FAILURE(MadeUpVrFiles());
    constexpr int kThreads = 3, kRounds = 4;
    // Lines go to sinks[0] until the main thread starts switching between the two sinks.
    LogSink sinks[2];
    Library::Get().setLog(&LogSink::Take, &sinks[0]);
    // Each worker decrements the counter when it finishes; the switching loop below runs until it
    // reaches zero.
    std::atomic<int> running{kThreads};
    std::vector<int> results;
    std::mutex resultLock;
    {
        std::vector<std::jthread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                for (int i = 0; i < kRounds; ++i) {
                    const fs::path out = dir / ("t" + std::to_string(t) + ".dcm");
                    // 3 threads × 4 rounds = 12 conversions, alternating the encode of the plain
                    // file with the decode of the JPEG file, both of which carry the made-up VR.
                    const int r = i % 2 == 0 ? Encode(plain, out, 1) : Decode(jpeg, out, 2);
                    const std::lock_guard<std::mutex> guard(resultLock);
                    results.push_back(r);
                }
                --running;
            });
        }
        // Switch back and forth: the sink switched away from stays as it is.
        for (int k = 1; running > 0; ++k) {
            // For odd k the library switches to sinks[1] and before is sinks[0], and the other way
            // round for even k. Once setLog has returned, the sink switched away from must not
            // grow.
            LogSink& before = sinks[(k + 1) % 2];
            Library::Get().setLog(&LogSink::Take, &sinks[k % 2]);
            const std::size_t frozen = before.lines.size();
            std::this_thread::yield();
            EXPECT_EQ(before.lines.size(), frozen);
        }
    }
    Library::Get().setLog(nullptr, nullptr);
    // Every conversion must have succeeded.
    EXPECT_EQ(results, std::vector<int>(kThreads * kRounds, 0));
    std::size_t total = 0;
    for (const LogSink& sink : sinks) {
        for (const LogLine& l : sink.lines) {
            EXPECT_EQ(l.level, KORVA_LOG_WARNING);
            EXPECT_NE(l.text.find("Non-standard VR 'ZZ'"), std::string::npos) << l.text;
        }
        total += sink.lines.size();
    }
    // One warning per file read.
    EXPECT_EQ(total, std::size_t(kThreads * kRounds));
}

// ---------------------------------------------------------------- real-world files

fs::path Corpus() { return korva::test::SharedDataDir(); }

// A JPEG file with no pixel data converts as dcmdjpeg and dcmcjpeg convert it.
TEST_F(Xkorvau, NoPixelDataConvertsAsDcmtkDoes)
{
    const fs::path dump = dir / "np.txt", in = dir / "np.dcm";
    // A JPEG Baseline file with a SOP Class, a SOP Instance UID and a patient name but no pixel
    // data, built by dump2dcm.
    std::ofstream(dump) << "(0002,0010) UI =JPEGBaseline\n(0008,0016) UI 1.2.840.10008.5.1.4.1.1.7\n"
                           "(0008,0018) UI 1.2.3.4\n(0010,0010) PN [No^Pixels]\n";
    ASSERT_EQ(RunTool({"dump2dcm", "-q", dump.string(), in.string()}, dir).status, 0);
    const ToolResult dcmdjpeg = RunTool({"dcmdjpeg", in.string(), (dir / "oracle.dcm").string()}, dir);
    const ToolResult dcmcjpeg = RunTool({"dcmcjpeg", in.string(), (dir / "oracle2.dcm").string()}, dir);
    // Each export is expected to succeed exactly when the matching DCMTK tool succeeds, and to
    // give -3 otherwise.
    EXPECT_EQ(Decode(in, dir / "dec.dcm", 2), dcmdjpeg.status == 0 ? 0 : -3);
    EXPECT_EQ(Encode(in, dir / "enc.dcm", 1), dcmcjpeg.status == 0 ? 0 : -3);
    EXPECT_EQ(Load(dir / "dec.dcm").sopUid, "1.2.3.4");
}

TEST_F(Xkorvau, RealWorldFiles)
{
    const fs::path corpus = Corpus() / "test_files";
    // The corpus is optional; without it the test is skipped, and files missing from it are
    // skipped one by one below.
    if (!fs::is_directory(corpus)) GTEST_SKIP() << "no DICOM corpus at " << corpus;
    struct Case {
        const char* file;
        int encode; // encode_jpeg outsyntax 1
        int decode; // decode_jpeg outsyntax 2
    };
    // Expected codes for encode_jpeg with outsyntax 1 and decode_jpeg with outsyntax 2: JPEG 2000
    // inputs give -3, and the truncated or unreadable files give -2.
    const Case cases[] = {
        {"CT_small.dcm", 0, 0},
        {"MR_small.dcm", 0, 0},
        {"JPGExtended.dcm", 0, 0},
        {"JPEG-lossy.dcm", 0, 0},  // its decoder warns "Invalid SOS parameters": harmless
        {"SC_rgb_jpeg_dcmtk.dcm", 0, 0},
        {"SC_rgb_jpeg_gdcm.dcm", 0, 0},
        {"MR_small_jp2klossless.dcm", -3, -3},
        {"JPEG2000.dcm", -3, -3},
        {"MR_truncated.dcm", -2, -2},
        {"rtplan_truncated.dcm", -2, -2},
        {"SC_rgb_jpeg.dcm", -2, -2},
    };
    for (const Case& c : cases) {
        const fs::path in = corpus / c.file;
        if (!fs::exists(in)) continue;
        SCOPED_TRACE(c.file);
        const fs::path enc = dir / "enc.dcm", dec = dir / "dec.dcm";
        fs::remove(enc);
        fs::remove(dec);
        EXPECT_EQ(Encode(in, enc, 1), c.encode);
        EXPECT_EQ(Decode(in, dec, 2), c.decode);
        // An output file must exist exactly when its call answered 0.
        EXPECT_EQ(fs::exists(enc), c.encode == 0);
        EXPECT_EQ(fs::exists(dec), c.decode == 0);
        if (c.encode == 0 && c.decode == 0) {
            // Lossless re-encoding keeps what the input decodes to.
            const Loaded expected = Oracle(in), actual = Oracle(enc), decoded = Load(dec);
            EXPECT_TRUE(actual.pixels == expected.pixels);
            EXPECT_TRUE(decoded.pixels == expected.pixels);
            EXPECT_EQ(Load(enc).sopUid, Load(in).sopUid);
        }
    }
}

} // namespace
