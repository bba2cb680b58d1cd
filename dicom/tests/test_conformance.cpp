// Reads DICOM files with TFileDicom (lazy and full) and with DCMTK and
// compares them element by element. Fixtures are made here with DCMTK's tools;
// KORVA_DICOM_CORPUS points the corpus test at any other folder.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <set>

#include "dicom/tests/dcmtk_oracle.h"
#include "dicom/tests/dicom_bytes.h"
#include "dicom/FileDicom.h"
#include "platform/error.h"
#include "testsupport/korva_test.h"

using namespace korva;
using namespace korva::testing;
using korva::testing::Bytes;

namespace {

// Binary mode writes every byte as given, high bytes and zeros included, and an existing file at
// the path is replaced.
void WriteFile(const fs::path& p, const std::string& bytes) {
    std::ofstream f(p, std::ios::binary);
    f << bytes;
}

// Streams the whole file through its buffer into one string; a file that cannot be opened gives an
// empty string.
std::string ReadAll(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// A CT slice with values of every kind, some longer than 256 bytes.
std::string CtDump(const std::string& charset, const std::string& name) {
    // 600 bytes is well above the 256 that CheckFiles passes as its lazy limit, so the lazy
    // reading meets at least one value it must leave in the file.
    std::string longText(600, 'x');
    // Text in dcmdump's notation for dump2dcm. The character set and the name are spliced into
    // three elements, so each of the three fixtures differs only there. Sequences of undefined and
    // of explicit length, a private block, multi-valued and backslash-bearing strings, numbers at
    // the edge of their range and 16 words of pixel data for the 4x4, 16-bit image are all in one
    // file.
    std::string d = R"(
(0002,0001) OB 00\01
(0002,0002) UI =CTImageStorage
(0002,0003) UI 1.2.826.0.1.3680043.2.1143.1
(0002,0010) UI =LittleEndianExplicit
(0002,0012) UI 1.2.826.0.1.3680043.2.1143.9
(0008,0008) CS [ORIGINAL\PRIMARY\AXIAL]
(0008,0016) UI =CTImageStorage
(0008,0018) UI 1.2.826.0.1.3680043.2.1143.1
(0008,0020) DA [20240131]
(0008,0030) TM [101530.25]
(0008,0060) CS [CT]
(0008,1140) SQ (Sequence with undefined length)
  (fffe,e000) na (Item with undefined length)
    (0008,1150) UI =CTImageStorage
    (0008,1155) UI 1.2.3.4.5
  (fffe,e00d) na (ItemDelimitationItem)
  (fffe,e000) na (Item with undefined length)
    (0008,1150) UI =CTImageStorage
    (0008,1155) UI 1.2.3.4.6.7
  (fffe,e00d) na (ItemDelimitationItem)
(fffe,e0dd) na (SequenceDelimitationItem)
(0010,0010) PN [)" + name + R"(]
(0010,0020) LO [ID 42 ]
(0010,1010) AS [045Y]
(0018,0050) DS [0.625]
(0018,1150) IS [30]
(0020,0013) IS [7]
(0020,0032) DS [-125.5\-125.5\30.25]
(0020,0037) DS [1\0\0\0\1\0]
(0020,4000) LT [)" + longText + R"(]
(0028,0002) US 1
(0028,0004) CS [MONOCHROME2]
(0028,0010) US 4
(0028,0011) US 4
(0028,0030) DS [0.5\0.5]
(0028,0100) US 16
(0028,0101) US 12
(0028,0102) US 11
(0028,0103) US 0
(0028,1050) DS [40]
(0028,1051) DS [400]
(0028,1052) DS [-1024]
(0028,1053) DS [1]
(0028,9001) UL 4294967295
(0018,9305) FD 1.5\2.25
(0018,9306) FD 3
(0018,9313) FD -0.5\0.25\1e300
(0020,9213) CS [MEASURED ]
(0040,9096) SQ (Sequence with explicit length)
  (fffe,e000) na (Item with explicit length)
    (0040,9210) SH [LABEL]
    (0040,9224) FD 0
    (0040,9225) FD 1
  (fffe,e00d) na (ItemDelimitationItem for re-encoding)
(fffe,e0dd) na (SequenceDelimitationItem for re-encod.)
(0009,0010) LO [KORVA PRIVATE]
(0009,1001) OB 01\02\03
(0020,0020) CS [L\F]
(0018,1310) US 0\4\4\0
(0028,0034) IS [1\1]
(0008,0005) CS [)" + charset + R"(]
(0008,0080) LO [)" + name + R"(]
(0018,1030) LO [A\B\\C]
(0008,1155) UI [1.2.3\4.5.6]
(0028,1201) OW 0000\1111\2222\3333
(0008,9007) CS [ORIGINAL\PRIMARY\AXIAL\NONE]
(0020,0052) UI 1.2.3.99
(7fe0,0010) OW 0000\0001\0002\0003\0004\0005\0006\0007\0008\0009\000a\000b\000c\000d\000e\000f
)";
    return d;
}

// A structured report with nested content.
const char* kSrDump = R"(
(0002,0010) UI =LittleEndianExplicit
(0008,0016) UI =ComprehensiveSRStorage
(0008,0018) UI 1.2.826.0.1.3680043.2.1143.77
(0008,0060) CS [SR]
(0010,0010) PN [Report^Test]
(0040,a040) CS [CONTAINER]
(0040,a043) SQ
  (fffe,e000) -
    (0008,0100) SH [11528-7]
    (0008,0102) SH [LN]
    (0008,0104) LO [Radiology Report]
  (fffe,e00d) -
(fffe,e0dd) -
(0040,a050) CS [SEPARATE]
(0040,a730) SQ
  (fffe,e000) -
    (0040,a010) CS [CONTAINS]
    (0040,a040) CS [TEXT]
    (0040,a160) UT [Findings text that is long enough to matter.]
    (0040,a730) SQ
      (fffe,e000) -
        (0040,a010) CS [HAS OBS CONTEXT]
        (0040,a040) CS [NUM]
        (0040,a300) SQ
          (fffe,e000) -
            (0040,a30a) DS [12.5]
            (0040,08ea) SQ
              (fffe,e000) -
                (0008,0100) SH [mm]
                (0008,0102) SH [UCUM]
              (fffe,e00d) -
            (fffe,e0dd) -
          (fffe,e00d) -
        (fffe,e0dd) -
      (fffe,e00d) -
    (fffe,e0dd) -
  (fffe,e00d) -
  (fffe,e000) -
  (fffe,e00d) -
(fffe,e0dd) -
)";

// Overlay planes beside the image.
const char* kOverlayDump = R"(
(0002,0010) UI =LittleEndianExplicit
(0008,0016) UI =SecondaryCaptureImageStorage
(0008,0018) UI 1.2.826.0.1.3680043.2.1143.88
(0028,0002) US 1
(0028,0004) CS [MONOCHROME2]
(0028,0010) US 4
(0028,0011) US 4
(0028,0100) US 8
(0028,0101) US 8
(0028,0102) US 7
(0028,0103) US 0
(6000,0010) US 4
(6000,0011) US 4
(6000,0022) LO [Overlay one]
(6000,0040) CS [G]
(6000,0050) SS 1\1
(6000,0100) US 1
(6000,0102) US 0
(6000,3000) OW ffff
(6002,0010) US 4
(6002,0011) US 4
(6002,0040) CS [R]
(6002,0050) SS 1\1
(6002,0100) US 1
(6002,0102) US 0
(6002,3000) OW 0f0f
(7fe0,0010) OB 00\01\02\03\04\05\06\07\08\09\0a\0b\0c\0d\0e\0f
)";

// The fixtures of one run. files holds only outputs that exist. error collects one message per
// output that could not be made, so it can be non-empty while files still holds the rest.
struct FixtureSet {
    fs::path dir;
    std::vector<fs::path> files;
    std::string error;
};

// Builds the argument list as dump2dcm, quiet, any extra options, then input and output. It
// reports success only on exit code 0; whether the output exists is checked separately by the
// caller.
bool Dump2Dcm(const fs::path& dump, const fs::path& out, const std::vector<std::string>& extra = {}) {
    std::vector<std::string> a{"dump2dcm", "-q"};
    a.insert(a.end(), extra.begin(), extra.end());
    a.push_back(dump.string());
    a.push_back(out.string());
    return Run(a) == 0;
}

// Made once per test run with DCMTK's tools.
const FixtureSet& Fixtures() {
    // The static is initialised once, on the first call, so every test in the process shares one
    // set of fixtures. The folder is named after the process id so that runs side by side do not
    // share files. It is cleared first, in case an earlier process with the same id left one
    // behind.
    static FixtureSet fx = [] {
        FixtureSet s;
        s.dir = fs::path(KORVA_BINARY_DIR) / "dicom_fixtures" / std::to_string(getpid());
        fs::remove_all(s.dir);
        // The atexit handler must be a lambda without captures, so the path reaches it through a
        // static rather than a capture.
        static const fs::path cleanup = s.dir;
        std::atexit([] {
            std::error_code ec;
            fs::remove_all(cleanup, ec);
        });
        // "set" receives the copies that the DICOMDIR lists, apart from the fixtures themselves.
        fs::create_directories(s.dir / "set");
        // Every tool is checked before anything is made. On the first missing tool the set returns
        // with no files, which makes the tests that need fixtures skip.
        for (const char* tool : {"dump2dcm", "dcmconv", "dcmcjpeg", "dcmmkdir"})
            if (!HaveTool(tool)) {
                s.error = std::string("DCMTK tool missing: ") + tool;
                return s;
            }
        // Failure to make one file is recorded without stopping the rest. Only a file that both
        // reported success and exists is kept, so later counts cover just what was really made.
        auto add = [&](const fs::path& p, bool ok) {
            if (!ok || !fs::exists(p)) s.error += "could not make " + p.filename().string() + "; ";
            else s.files.push_back(p);
        };
        // Character sets: Latin-1, UTF-8 and Cyrillic bytes in the dump.
        const std::vector<std::pair<std::string, std::string>> sets{
            {"ISO_IR 100", "M\xFCller^J\xF6rg"},
            {"ISO_IR 192", "M\xC3\xBCller^\xE4\xB8\xAD\xE6\x96\x87"},
            {"ISO_IR 144", "\xEB\xE5\xDD\xD8\xDD^\xB2"},
        };
        // k numbers the dumps and outputs (ct0, ct1, ct2). Only the second character set, k == 1,
        // is given -e.
        int k = 0;
        for (const auto& [cs, name] : sets) {
            const fs::path dump = s.dir / ("ct" + std::to_string(k) + ".txt");
            WriteFile(dump, CtDump(cs, name));
            const fs::path el = s.dir / ("ct" + std::to_string(k) + "_el.dcm");
            add(el, Dump2Dcm(dump, el, k == 1 ? std::vector<std::string>{"-e"} : std::vector<std::string>{}));
            ++k;
        }
        // Every conversion derives from the Latin-1 fixture. If that one was not made, each of
        // these fails too and is recorded by add. +ti, +tb and +te choose implicit little,
        // explicit big and explicit little endian. -F writes the data set without file meta
        // information, which gives the "bare" files.
        const fs::path base = s.dir / "ct0_el.dcm";
        const fs::path il = s.dir / "ct0_il.dcm", eb = s.dir / "ct0_eb.dcm", bare = s.dir / "ct0_bare.dcm";
        add(il, Run({"dcmconv", "+ti", base.string(), il.string()}) == 0);
        add(eb, Run({"dcmconv", "+tb", base.string(), eb.string()}) == 0);
        add(bare, Run({"dcmconv", "-F", "+te", base.string(), bare.string()}) == 0);
        const fs::path bareIl = s.dir / "ct0_bare_il.dcm";
        add(bareIl, Run({"dcmconv", "-F", "+ti", base.string(), bareIl.string()}) == 0);
        const fs::path sr = s.dir / "sr.dcm", ov = s.dir / "overlay.dcm";
        WriteFile(s.dir / "sr.txt", kSrDump);
        add(sr, Dump2Dcm(s.dir / "sr.txt", sr, {"-e"}));
        WriteFile(s.dir / "ov.txt", kOverlayDump);
        add(ov, Dump2Dcm(s.dir / "ov.txt", ov));
        // Multi-frame 8-bit image, then JPEG baseline (one fragment per frame).
        {
            // Three frames of 64x64 one-byte pixels, matching Number of Frames 3. Each byte is
            // (i*7) & 0xFF, so i = 37 gives 259 & 255 = 3, and neighbouring pixels differ.
            std::string pix(64 * 64 * 3, '\0');
            for (size_t i = 0; i < pix.size(); ++i) pix[i] = static_cast<char>((i * 7) & 0xFF);
            WriteFile(s.dir / "pix.raw", pix);
            // The "=" form makes dump2dcm take the pixel data from the raw file written above
            // rather than from the dump text.
            std::string d = R"(
(0002,0010) UI =LittleEndianExplicit
(0008,0016) UI =MultiframeGrayscaleByteSecondaryCaptureImageStorage
(0008,0018) UI 1.2.826.0.1.3680043.2.1143.99
(0008,0060) CS [OT]
(0010,0010) PN [Frames^Many]
(0020,000d) UI 1.2.826.0.1.3680043.2.1143.991
(0020,000e) UI 1.2.826.0.1.3680043.2.1143.992
(0028,0002) US 1
(0028,0004) CS [MONOCHROME2]
(0028,0008) IS [3]
(0028,0010) US 64
(0028,0011) US 64
(0028,0100) US 8
(0028,0101) US 8
(0028,0102) US 7
(0028,0103) US 0
(7fe0,0010) OB =)" + (s.dir / "pix.raw").string() + "\n";
            WriteFile(s.dir / "mf.txt", d);
            const fs::path mf = s.dir / "mf.dcm", jp = s.dir / "mf_jpeg.dcm";
            add(mf, Dump2Dcm(s.dir / "mf.txt", mf));
            // Baseline JPEG of the multi-frame file. FixtureKinds relies on this output holding
            // one fragment per frame.
            add(jp, Run({"dcmcjpeg", "+eb", mf.string(), jp.string()}) == 0);
        }
        // Values of nothing but padding, and zeros after the last element.
        {
            // Written byte by byte rather than by dump2dcm. The values hold only spaces, a UI of
            // two NUL bytes, and an LO whose value is a backslash followed by a space.
            Bytes ds;
            ds.ex(0x00080005, "CS", "ISO_IR 100").ex(0x00080008, "CS", "  ").ex(0x00080016, "UI", std::string("\0\0", 2))
                .ex(0x00080080, "LO", "  ").ex(0x00081030, "LO", "\\ ").ex(0x00100010, "PN", "  ")
                .ex(0x00101020, "DS", "  ").ex(0x00104000, "LT", "  ");
            const fs::path pad = s.dir / "padding.dcm";
            // The sixteen zero bytes come after the last element, inside the Part 10 file whose
            // meta information names explicit VR little endian.
            WriteFile(pad, Part10("1.2.840.10008.1.2.1", ds.b + std::string(16, '\0')));
            // true because the write above has no status to report; add still checks that the file
            // exists.
            add(pad, true);
        }
        // A DICOMDIR over copies of the images with file-set names.
        {
            // Fixed names inside "set" become the file IDs that the DICOMDIR records. The folder
            // was emptied at the start, so copy_file does not meet an existing target.
            fs::copy_file(s.dir / "ct0_el.dcm", s.dir / "set" / "IM1");
            fs::copy_file(s.dir / "overlay.dcm", s.dir / "set" / "IM2");
            fs::copy_file(s.dir / "mf.dcm", s.dir / "set" / "IM3");
            const fs::path dd = s.dir / "set" / "DICOMDIR";
            // dcmmkdir is run inside the set folder with relative names, so the referenced file
            // IDs are relative to it. The working directory belongs to the whole process and is
            // restored at once.
            const std::string cwd = fs::current_path().string();
            fs::current_path(s.dir / "set");
            const int rc = Run({"dcmmkdir", "-q", "+I", "--output-file", "DICOMDIR", "IM1", "IM2", "IM3"});
            fs::current_path(cwd);
            add(dd, rc == 0);
        }
        return s;
    }();
    return fx;
}

// Outcome of CheckFiles. skippedByDcmtk lists files DCMTK could not load. refused lists files ours
// rejected where RequiredRefusal demands it. failures are reported as test failures. compared
// counts readings, up to two per file.
struct CorpusResult {
    std::vector<std::string> skippedByDcmtk;
    std::vector<std::string> refused;
    std::vector<std::string> failures;
    std::vector<std::string> unverified;  // text DCMTK cannot convert here, not one of the standard's examples
    int compared = 0;
};

// DCMTK reads each file first and serves as the oracle. Then ours reads it fully and lazily, and
// each reading is compared with DCMTK's. A file DCMTK cannot load is only checked for failing with
// an EKorva.
CorpusResult CheckFiles(const std::vector<fs::path>& files) {
    CorpusResult r;
    for (const fs::path& p : files) {
        DcmFileFormat ff;
        if (ff.loadFile(p.string().c_str()).bad()) {
            r.skippedByDcmtk.push_back(p.string());
            // Ours must still not crash; an exception is the expected answer.
            try {
                TFileDicom f;
                f.Load(p, SYNTAX_UNDEF, LOAD_ALL);
            } catch (const EKorva&) {
            } catch (const std::exception& e) {
                r.failures.push_back(p.string() + ": unclear failure " + e.what());
            }
            continue;
        }
        // Where DCMTK cannot convert the text (JIS X 0208 here), its reading of
        // the file's bytes is compared with the standard's expected text.
        const bool converted = DcmtkToUtf8(ff.getDataset());
        // Reloading gives the comparison DCMTK's reading of the file's own bytes rather than a
        // partly converted data set.
        if (!converted) ff.loadFile(p.string().c_str());
        std::vector<std::string> unverified;
        // A pass counts as lazy when its limit is zero or more; 256 is, so the second pass is the
        // lazy one. Each pass starts from a fresh TFileDicom.
        for (int32_t limit : {LOAD_ALL, 256}) {
            const bool lazy = limit >= 0;
            TFileDicom f;
            try {
                f.Load(p, SYNTAX_UNDEF, limit);
            } catch (const EKorva& e) {
                // A refusal the file requires ends both passes and is recorded once, on the full
                // pass. The break also skips ++r.compared, so a refused file adds no readings.
                if (const char* why = RequiredRefusal(p, ff)) {
                    if (!lazy) r.refused.push_back(p.string() + " (" + why + "): " + e.what());
                    break;
                }
                r.failures.push_back(p.string() + (lazy ? " [lazy]" : " [full]") + ": " + e.what());
                break;
            }
            // A file that had to be refused but was read is a failure, and the comparison is
            // skipped.
            if (RequiredRefusal(p, ff)) {
                r.failures.push_back(p.string() + ": read although it must be refused");
                break;
            }
            // Only when DCMTK could not convert the text does the comparer collect the elements it
            // could not check. Those are reported from the full pass alone, and the list is
            // cleared so the lazy pass does not add them again.
            const auto diffs = CompareWithDcmtk(f, ff, lazy, converted ? nullptr : &unverified);
            for (const auto& d : diffs) r.failures.push_back(p.string() + (lazy ? " [lazy] " : " [full] ") + d);
            if (!lazy)
                for (const auto& u : unverified) r.unverified.push_back(p.string() + " " + u);
            unverified.clear();
            // A reading counts as compared even when it produced differences; those are already in
            // failures.
            ++r.compared;
        }
    }
    return r;
}

// Only failures affect the outcome. ADD_FAILURE lets the test go on, so every failing file is
// listed; the rest is printed for information.
void Report(const CorpusResult& r) {
    for (const auto& s : r.skippedByDcmtk) std::cout << "DCMTK cannot read, skipped: " << s << "\n";
    for (const auto& s : r.refused) std::cout << "refused as required: " << s << "\n";
    for (const auto& s : r.unverified) std::cout << "not compared: " << s << "\n";
    for (const auto& s : r.failures) ADD_FAILURE() << s;
    std::cout << "compared " << r.compared << " readings\n";
}

// Skips only when nothing at all was made. A partial set is still checked, but the error then
// fails the test.
TEST(Conformance, FixturesMadeWithDcmtk) {
    const FixtureSet& fx = Fixtures();
    if (!fx.error.empty() && fx.files.empty()) GTEST_SKIP() << fx.error;
    EXPECT_TRUE(fx.error.empty()) << fx.error;
    const CorpusResult r = CheckFiles(fx.files);
    Report(r);
    EXPECT_TRUE(r.skippedByDcmtk.empty());
    // Two readings per fixture, full and lazy, which holds only if no fixture was refused and none
    // broke off early.
    EXPECT_EQ(r.compared, static_cast<int>(2 * fx.files.size()));
}

// The file kinds the fixtures stand for really are what their names say.
TEST(Conformance, FixtureKinds) {
    const FixtureSet& fx = Fixtures();
    if (fx.files.empty()) GTEST_SKIP() << fx.error;
    // Expected syntax codes. Each dcmconv output shares its code with the file made under the same
    // option: +ti gives 1 for ct0_il and ct0_bare_il, while +te and the JPEG file give 2, like
    // ct0_el. A preamble is expected exactly where the name lacks "bare".
    std::map<std::string, uint8_t> syntax{{"ct0_el.dcm", 2}, {"ct0_il.dcm", 1}, {"ct0_eb.dcm", 3},
                                          {"ct0_bare.dcm", 2}, {"ct0_bare_il.dcm", 1}, {"mf_jpeg.dcm", 2}};
    for (const auto& [name, code] : syntax) {
        TFileDicom f;
        f.Load(fx.dir / name, SYNTAX_UNDEF, 256);
        EXPECT_EQ(f.Dataset().getSyntaxCode(), code) << name;
        EXPECT_EQ(f.IsPreamble(), name.find("bare") == std::string::npos) << name;
    }
    TFileDicom jp;
    // Read lazily, so the fragments of the encapsulated pixel data stay in the file until asked
    // for.
    jp.Load(fx.dir / "mf_jpeg.dcm", SYNTAX_UNDEF, LOAD_LAZY);
    TElement* pix = jp.Dataset().findElementFast(0x7FE00010u);
    ASSERT_NE(pix, nullptr);
    EXPECT_EQ(pix->LenValue(), UNDEFINED_LENGTH);
    // The pixel data has undefined length and is split into items: the offset table first, then
    // one fragment for each of the three frames.
    EXPECT_EQ(pix->GetTableFrameImage().size(), 4u);  // offset table + 3 frames
    // The stream stays open with the file: frames load after Load returned.
    EXPECT_EQ(pix->Count(), 4);
    const auto& frags = std::get<TVR_AnsiString>(pix->Values());
    // The first frame's fragment must begin with the JPEG start-of-image marker, FF D8. That shows
    // Count really read the bytes from the file.
    EXPECT_EQ(static_cast<unsigned char>(frags[1][0]), 0xFF);
    EXPECT_EQ(static_cast<unsigned char>(frags[1][1]), 0xD8);
}

// Skips directories it may not read instead of throwing, and sorts the paths so that the report
// lists files in a stable order.
std::vector<fs::path> FilesUnder(const fs::path& dir) {
    std::vector<fs::path> out;
    for (const auto& e : fs::recursive_directory_iterator(dir, fs::directory_options::skip_permission_denied))
        if (e.is_regular_file()) out.push_back(e.path());
    std::sort(out.begin(), out.end());
    return out;
}

// Files of the standard's Japanese, Korean and Chinese examples: where DCMTK
// converts the text, its text; where it cannot (JIS X 0208), the standard's.
TEST(Conformance, NamesUnderCodeExtensions) {
    // Each character-set example becomes a minimal explicit little endian file whose name is
    // encoded under that example's Specific Character Set.
    test::ScopedTempDir tmp("charset_files");
    std::vector<fs::path> files;
    // DICOM values have even length, so an odd value gets one pad byte: a space for text, NUL for
    // UIDs. The 25-character class UID becomes 26.
    const auto even = [](std::string v, char pad) { return v.size() & 1 ? v + pad : v; };
    for (const CharsetExample& c : CharsetExamples()) {
        Bytes ds;
        // The instance UID and the file name use the index, so every file differs. The index is
        // read before push_back, giving 0, 1, 2, and so on.
        ds.ex(0x00080005, "CS", even(c.charset, ' ')).ex(0x00080016, "UI", even("1.2.840.10008.5.1.4.1.1.7", '\0'))
            .ex(0x00080018, "UI", even("1.2.3." + std::to_string(files.size()), '\0'))
            .ex(0x00100010, "PN", even(c.name, ' '));
        files.push_back(tmp.Write("chr" + std::to_string(files.size()) + ".dcm", Part10("1.2.840.10008.1.2.1", ds.b)));
    }
    const CorpusResult r = CheckFiles(files);
    Report(r);
    EXPECT_EQ(r.compared, static_cast<int>(2 * files.size()));
    // Every example must be checked against text, either DCMTK's or the standard's, with none left
    // uncompared.
    EXPECT_TRUE(r.unverified.empty());
}

TEST(Conformance, Corpus) {
    const fs::path dir = test::CorpusDir();
    if (dir.empty() || !fs::is_directory(dir)) GTEST_SKIP() << "no corpus at " << dir;
    const CorpusResult r = CheckFiles(FilesUnder(dir));
    Report(r);
    // Any folder may be given, so finding no readable DICOM file is a skip rather than a failure.
    if (r.compared == 0 && !HasFailure()) GTEST_SKIP() << "no DICOM file that DCMTK reads in " << dir;  // any folder holds
}

// Save writes what DCMTK accepts and reads back equal; saving again gives the same bytes.
TEST(Conformance, SaveRoundTrip) {
    const FixtureSet& fx = Fixtures();
    if (fx.files.empty()) GTEST_SKIP() << fx.error;
    if (!HaveTool("dcmftest")) GTEST_SKIP() << "dcmftest missing";
    // Each file is saved to the listed syntax. SYNTAX_UNDEF keeps its own syntax, and the other
    // entries convert between implicit, explicit little and explicit big endian.
    const std::vector<std::pair<std::string, uint8_t>> cases{
        {"ct0_el.dcm", SYNTAX_UNDEF}, {"ct1_el.dcm", SYNTAX_IMPLICIT_LE}, {"ct2_el.dcm", SYNTAX_EXPLICIT_BE},
        {"ct0_il.dcm", SYNTAX_EXPLICIT_LE}, {"sr.dcm", SYNTAX_UNDEF}, {"overlay.dcm", SYNTAX_IMPLICIT_LE},
        {"mf_jpeg.dcm", SYNTAX_UNDEF}, {"ct0_eb.dcm", SYNTAX_UNDEF}};
    for (const auto& [name, code] : cases) {
        for (bool explicitLengths : {false, true}) {
            SCOPED_TRACE(name + " code " + std::to_string(code) + (explicitLengths ? " explicit lengths" : ""));
            TFileDicom f;
            f.Load(fx.dir / name, SYNTAX_UNDEF, 256);
            // Files without a preamble are given one, and every preamble is zeroed. Both saves
            // then start from the same 128 bytes, and the byte comparison at the end is not
            // affected by what the source preamble held.
            if (!f.IsPreamble()) f.SetIsPreamble(true);
            std::fill(f.PtrPreamble(), f.PtrPreamble() + 128, 0);
            const fs::path out1 = fx.dir / ("saved1_" + name), out2 = fx.dir / ("saved2_" + name);
            // Explicit lengths go with group lengths, undefined lengths without.
            const int64_t size = f.Save(out1, code, explicitLengths, explicitLengths, 0);
            EXPECT_EQ(size, static_cast<int64_t>(fs::file_size(out1)));
            // dcmftest exits with 0 only for a file it accepts as Part 10.
            EXPECT_EQ(korva::testing::Run({"dcmftest", out1.string()}), 0);
            // DCMTK reads back what we saved, equal to what we hold.
            DcmFileFormat ff;
            ASSERT_TRUE(ff.loadFile(out1.string().c_str()).good());
            DcmtkToUtf8(ff.getDataset());
            TFileDicom back;
            back.Load(out1, SYNTAX_UNDEF, LOAD_ALL);
            for (const auto& d : CompareWithDcmtk(back, ff, false)) ADD_FAILURE() << d;
            // The held data set is compared with DCMTK's reading only for undefined lengths. With
            // explicit lengths the save adds group lengths, which the held data set does not
            // contain.
            if (!explicitLengths) {
                Comparer c;
                // The last argument is true unless the saved file reads back with code 1, the code
                // FixtureKinds expects of implicit files.
                c.CompareDataset(f.Dataset(), ff.getDataset(), "", back.Dataset().getSyntaxCode() != 1);
                for (const auto& d : c.diffs) ADD_FAILURE() << "saved vs held: " << d;
            }
            // The reading of out1 saved again must give identical bytes. Any element the reading
            // drops or changes, or anything that varies between saves, breaks the equality.
            back.Save(out2, code, explicitLengths, explicitLengths, 0);
            EXPECT_EQ(ReadAll(out1), ReadAll(out2));
        }
    }
}

} // namespace

namespace {
// -q keeps the output to the dump itself, and +L prints long values whole. A failing dcmdump gives
// an empty string, which callers assert against.
std::string Dump(const fs::path& file, const fs::path& out) {
    if (korva::testing::Run({"dcmdump", "-q", "+L", file.string()}, out) != 0) return {};
    return ReadAll(out);
}

// An explicit VR little endian secondary capture of 8-bit grey pixels.
Bytes GreyImage8(uint16_t rows, uint16_t cols, std::string_view pixels) {
    // A US value as two little endian bytes: 0x1234 becomes 0x34 then 0x12.
    const auto us = [](uint16_t v) { return std::string{char(v & 0xFF), char(v >> 8)}; };
    Bytes ds;
    // The pixel bytes are taken as given. Callers pass rows*cols of them, for example 16 for a 4x4
    // image.
    ds.ex(0x00080016, "UI", "1.2.840.10008.5.1.4.1.1.7").ex(0x00080018, "UI", "1.2.3.4")
        .ex(0x00280002, "US", us(1)).ex(0x00280004, "CS", "MONOCHROME2 ")
        .ex(0x00280010, "US", us(rows)).ex(0x00280011, "US", us(cols)).ex(0x00280100, "US", us(8))
        .ex(0x00280101, "US", us(8)).ex(0x00280102, "US", us(7)).ex(0x00280103, "US", us(0))
        .ex(0x7FE00010, "OB", pixels);
    return ds;
}

// The dcm2pnm picture of the first frame of a file; empty when it refuses.
std::string Picture(const fs::path& file, const fs::path& out) {
    // The old picture is removed first, so the bytes read back come from this run.
    std::error_code ec;
    fs::remove(out, ec);
    // Raw PNM keeps the pixel bytes unchanged after a short text header. The native-pixel test
    // relies on this by reading the picture's last n bytes.
    if (korva::testing::Run({"dcm2pnm", "-q", "--write-raw-pnm", file.string(), out.string()}) != 0) return {};
    return ReadAll(out);
}
} // namespace

// Read implicit and saved explicit, the elements whose VR implicit VR leaves
// open are written as the standard ties them: pixel data and waveform data by
// their bit depth (over 8 bits OW, else OB) and private creators as LO.
TEST(Conformance, ImplicitFilesSavedExplicitKeepTheMeaningOfTheirValues) {
    if (!HaveTool("dcmdump") || !HaveTool("dcm2pnm")) GTEST_SKIP() << "DCMTK tools missing";
    test::ScopedTempDir tmp("implicit_to_explicit");
    Bytes ds;
    const auto us = [](uint16_t v) { return std::string{char(v & 0xFF), char(v >> 8)}; };
    // Implicit elements carry no VR. The private creator (0009,0010), the private element, the
    // waveform data and the pixel data all get their VR from the saver.
    ds.im(0x00080016, std::string("1.2.840.10008.5.1.4.1.1.7") + '\0')
        .im(0x00090010, "ACME 1")
        .im(0x00091001, "abcd")
        .im(0x00280002, us(1)).im(0x00280004, "MONOCHROME2 ")
        .im(0x00280010, us(1)).im(0x00280011, us(2)).im(0x00280100, us(16)).im(0x00280101, us(16))
        .im(0x00280102, us(15)).im(0x00280103, us(0));
    // A waveform sequence with one item, both of undefined length. Inside it, a bits-allocated
    // value of 8 ties the waveform data to OB, so dcmdump must show the four bytes of "wave".
    ds.tag(0x54000100).u32(UNDEFINED_LENGTH).tag(0xFFFEE000u).u32(UNDEFINED_LENGTH);
    ds.im(0x54001004, us(8)).im(0x54001010, "wave").delim(0xFFFEE00Du).delim(0xFFFEE0DDu);
    // One row of two 16-bit pixels, written little endian. With 16 bits allocated they must be
    // saved as OW, shown as 1234\fedc.
    ds.im(0x7FE00010, us(0x1234) + us(0xFEDC));
    const fs::path made = tmp.Write("made.dcm", Part10("1.2.840.10008.1.2", ds.b));

    struct Case {
        fs::path file;
        std::vector<std::string> lines;  // what dcmdump shows of the saved file
        bool picture = true;             // dcm2pnm renders it
    };
    // Each case pairs a file with the lines its explicit save must show in dcmdump. Real shared
    // files join the made one when a shared folder is given.
    std::vector<Case> cases{{made, {"(0009,0010) LO [ACME 1]", "(5400,1010) OB 77\\61\\76\\65", "(7fe0,0010) OW 1234\\fedc"}}};
    if (const fs::path shared = test::SharedDataDir(); !shared.empty()) {
        cases.push_back({shared / "test_files/rtdose.dcm", {"(7fe0,0010) OW "}});
        cases.push_back({shared / "test_files/MR_small_implicit.dcm", {"(7fe0,0010) OW "}});
        cases.push_back({shared / "test_files/SC_rgb_jpeg_dcmd.dcm", {"(7fe0,0010) OB "}});
        // false: dcm2pnm renders no picture of this file. Only the private creator's LO is checked
        // there.
        cases.push_back({shared / "test_files/priv_SQ.dcm", {"(3f03,0010) LO [aaabbbccc MEDICAL SYSTEMS]"}, false});
    }
    for (const Case& c : cases) {
        // The original's picture is the reference. The assertion also confirms whether dcm2pnm
        // renders each case as the table expects.
        const std::string original = Picture(c.file, tmp.path() / "original.pnm");
        ASSERT_EQ(original.empty(), !c.picture) << c.file;
        for (uint8_t code : {SYNTAX_EXPLICIT_LE, SYNTAX_EXPLICIT_BE}) {
            SCOPED_TRACE(c.file.filename().string() + " code " + std::to_string(code));
            TFileDicom f;
            f.Load(c.file, SYNTAX_UNDEF, LOAD_ALL);
            const fs::path saved = tmp.path() / "saved.dcm";
            f.Save(saved, code, false, false, 0);
            const std::string dump = Dump(saved, tmp.path() / "dump.txt");
            ASSERT_FALSE(dump.empty());
            for (const std::string& line : c.lines)
                EXPECT_NE(dump.find(line), std::string::npos) << line << "\n" << dump;
            // The picture of the saved file must match the original byte for byte, in both little
            // and big endian.
            EXPECT_EQ(Picture(saved, tmp.path() / "saved.pnm"), original);
        }
    }
}

// A compressed file saved explicit VR little endian keeps its own transfer
// syntax (its fragments stay what they are): DCMTK renders the saved file as
// the original, or, where it renders neither (JPEG 2000), finds the same
// fragments. Asked for implicit VR, the save is refused and leaves no file.
// Real files of every encapsulated syntax DCMTK names, and one dcmcjpeg made.
TEST(Conformance, CompressedFilesSavedExplicitKeepTheirSyntax) {
    if (!HaveTool("dcmdump") || !HaveTool("dcm2pnm") || !HaveTool("dcmcjpeg")) GTEST_SKIP() << "DCMTK tools missing";
    test::ScopedTempDir tmp("compressed_save");
    // A 4x4 grey image with distinct pixel values, compressed by dcmcjpeg below, so at least one
    // encapsulated file exists without the shared folder.
    const fs::path plain = tmp.Write(
        "plain.dcm", Part10("1.2.840.10008.1.2.1",
                            GreyImage8(4, 4, "\x01\x02\x03\x04\x10\x20\x30\x40\x11\x22\x33\x44\xF0\xE0\xD0\xC0").b));
    const fs::path made = tmp.path() / "made.dcm";
    ASSERT_EQ(korva::testing::Run({"dcmcjpeg", plain.string(), made.string()}), 0);
    std::vector<fs::path> files{made};
    if (const fs::path shared = test::SharedDataDir(); !shared.empty())
        for (const auto& e : fs::directory_iterator(shared / "test_files")) files.push_back(e.path());
    // The fragments as dcmdump shows them: from the pixel sequence to its end.
    const auto fragments = [&](const fs::path& file) {
        const std::string d = Dump(file, tmp.path() / "dump.txt");
        const size_t from = d.find("(7fe0,0010)"), to = d.find("(fffe,e0dd)", from);
        return from == std::string::npos || to == std::string::npos ? std::string() : d.substr(from, to - from);
    };
    // DCMTK's own warnings on the damaged files of the corpus are no finding here.
    OFLog::configure(OFLogger::FATAL_LOG_LEVEL);
    int compressed = 0;
    for (const fs::path& file : files) {
        DcmFileFormat ff;
        // Files DCMTK cannot read are passed over without a finding, since the shared folder holds
        // damaged files on purpose.
        if (!fs::is_regular_file(file) || ff.loadFile(file.c_str()).bad()) continue;
        const E_TransferSyntax xs = ff.getDataset()->getOriginalXfer();
        // Only encapsulated syntaxes are checked, and deflated is left out as well.
        if (!DcmXfer(xs).isEncapsulated() || xs == EXS_DeflatedLittleEndianExplicit) continue;
        TFileDicom f;
        try {
            f.Load(file, SYNTAX_UNDEF, LOAD_LAZY);
        } catch (const EKorva&) {
            continue;  // a damaged file of the corpus, refused on reading
        }
        // Encapsulated files with no pixel data have nothing to keep, so they are not counted.
        if (!f.Dataset().findElement(0x7FE00010)) continue;
        SCOPED_TRACE(file.filename().string());
        ++compressed;
        const fs::path saved = tmp.path() / "saved.dcm";
        // A refused save must leave no file, so the explicit save below starts with no leftover
        // output.
        EXPECT_THROW(f.Save(saved, SYNTAX_IMPLICIT_LE, false, false, 0), EKorva);
        EXPECT_FALSE(fs::exists(saved));
        f.Save(saved, SYNTAX_EXPLICIT_LE, false, false, 0);
        DcmFileFormat back;
        ASSERT_TRUE(back.loadFile(saved.c_str()).good());
        // The saved file must keep the compressed transfer syntax, even though explicit VR little
        // endian was asked for.
        EXPECT_EQ(back.getDataset()->getOriginalXfer(), xs);
        const std::string original = Picture(file, tmp.path() / "original.pnm");
        if (!original.empty())
            EXPECT_EQ(Picture(saved, tmp.path() / "saved.pnm"), original);
        else
            EXPECT_EQ(fragments(saved), fragments(file));
        fs::remove(saved);
    }
    // With the shared folder at least 30 compressed files must have been checked. Without it, only
    // the one made here counts.
    EXPECT_GE(compressed, files.size() > 1 ? 30 : 1);
}

// Native pixels given to a compressed file (its Pixel Data replaced) and saved
// under the file's own syntax are written as what they are, explicit VR little
// endian with the meta information saying so: DCMTK renders the pixels given.
TEST(Conformance, NativePixelsGivenToACompressedFileAreSavedNative) {
    if (!HaveTool("dcm2pnm") || !HaveTool("dcmcjpeg")) GTEST_SKIP() << "DCMTK tools missing";
    test::ScopedTempDir tmp("native_under_jpeg");
    const fs::path plain = tmp.Write("plain.dcm", Part10("1.2.840.10008.1.2.1", GreyImage8(8, 8, std::string(64, '\x40')).b));
    const fs::path made = tmp.path() / "made.dcm";
    ASSERT_EQ(korva::testing::Run({"dcmcjpeg", "+eb", plain.string(), made.string()}), 0);
    std::vector<fs::path> files{made};
    if (const fs::path shared = test::SharedDataDir(); !shared.empty())
        files.push_back(shared / "test_files" / "SC_rgb_dcmtk_+eb+cr.dcm");
    for (const fs::path& file : files) {
        for (int32_t limit : {LOAD_LAZY, LOAD_ALL}) {
            SCOPED_TRACE(file.filename().string() + " " + std::to_string(limit));
            TFileDicom f;
            f.Load(file, SYNTAX_UNDEF, limit);
            // Both inputs are baseline JPEG, the transfer syntax 1.2.840.10008.1.2.4.50.
            ASSERT_EQ(f.MetaFile().GetValueAsStringsDef(0x00020010, "", 0), "1.2.840.10008.1.2.4.50");
            TDataset& d = f.Dataset();
            // One byte per sample, since both images are 8-bit, so n = rows × columns × samples: 8
            // × 8 × 1 = 64 for the made file.
            const size_t n = size_t(d.GetValueAsIntegersDef(0x00280010, 0, 0)) * size_t(d.GetValueAsIntegersDef(0x00280011, 0, 0)) *
                             size_t(d.GetValueAsIntegersDef(0x00280002, 0, 0));
            ASSERT_GT(n, 0u);
            std::string pixels(n, '\0');
            for (size_t i = 0; i < n; ++i) pixels[i] = char((i * 7 + 3) & 0xFF);
            // The compressed pixel data is replaced by one native OB value of n bytes. The length
            // is set before the value, to match it.
            TElement* px = d.UpdateElement(0x7FE00010, VR_OB);
            px->SetLenBytes(uint32_t(n));
            std::get<TVR_AnsiString>(px->Values())[0] = pixels;
            // For three samples, Planar Configuration is set to 0, so the bytes are read as
            // interleaved per pixel.
            if (d.GetValueAsIntegersDef(0x00280002, 0, 0) == 3) d.UpdateValueAsInteger(0x00280006, 0, VR_US);
            const fs::path saved = tmp.path() / "saved.dcm";
            // Saved under the file's own syntax. The file must nevertheless come back as explicit
            // VR little endian, because its pixels are now native.
            f.Save(saved, SYNTAX_UNDEF, false, false, 0);
            DcmFileFormat back;
            ASSERT_TRUE(back.loadFile(saved.c_str()).good());
            EXPECT_EQ(back.getDataset()->getOriginalXfer(), EXS_LittleEndianExplicit);
            const std::string picture = Picture(saved, tmp.path() / "saved.pnm");
            ASSERT_GE(picture.size(), n);
            // The raw PNM ends with the pixel bytes, so its last n bytes must be exactly the
            // pixels given.
            EXPECT_TRUE(picture.substr(picture.size() - n) == pixels);
        }
    }
}
