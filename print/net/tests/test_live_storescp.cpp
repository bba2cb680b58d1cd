// The service user against DCMTK's storescp on 127.0.0.1: echo, a refused
// association, a store cut to a 4096-byte peer maximum (the stored file must
// dump as ours does) and an abort by the peer during the transfer. Skips when
// the DCMTK tools are not installed.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "dicom/FileDicom.h"
#include "platform/error.h"
#include "print/net/DicomSCU.h"
#include "testsupport/korva_net_test.h"
#include "testsupport/korva_test.h"
#include "testsupport/sample_image.h"

using namespace korva;
namespace fs = std::filesystem;

namespace {

constexpr char kCtImage[] = "1.2.840.10008.5.1.4.1.1.2";

bool HaveTools() { return test::RunExitCode({"storescp", "--version"}) == 0 && test::RunExitCode({"dcmdump", "--version"}) == 0; }

std::string ReadText(const fs::path& p) {
    std::ifstream f(p);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// The data-set part of a dcmdump listing (after the meta header).
std::string DatasetDump(const fs::path& file, const fs::path& out) {
    if (test::RunExitCode({"dcmdump", "+L", file.string()}, out) != 0) return "(dcmdump failed)";
    const std::string text = ReadText(out);
    const size_t at = text.find("# Dicom-Data-Set");
    return at == std::string::npos ? text : text.substr(text.find('\n', at) + 1);
}

// A CT image of 64 x 64 16-bit pixels (8 KiB: more than two fragments at 4096) made by dump2dcm.
fs::path MakeImage(const fs::path& dir) {
    test::TSampleImage im;
    im.sopClass = "CTImageStorage";
    im.sopInstanceUid = "1.2.826.0.1.3680043.2.1125.77.1";
    im.modality = "CT";
    im.patientId = "ID123";
    im.studyUid = "1.2.826.0.1.3680043.2.1125.77.2";
    im.seriesUid = "1.2.826.0.1.3680043.2.1125.77.3";
    im.cols = im.rows = 64;
    im.bitsStored = 12;
    im.spacing.clear();
    for (int i = 0; i < 64 * 64; ++i) im.values.push_back((i * 7) % 4096);
    const fs::path dcm = test::WriteSampleImage(dir, "ct", im);
    EXPECT_FALSE(dcm.empty());
    return dcm;
}

struct StoreScp {
    uint16_t port = test::FreePort();
    test::ScopedTempDir dir{"korva_storescp"};
    std::unique_ptr<test::BackgroundProcess> proc;
    explicit StoreScp(std::vector<std::string> extra) {
        std::vector<std::string> args = {"storescp", "-aet", "STORESCP", "--max-pdu", "4096", "-od",
                                         (dir.path() / "in").string()};
        fs::create_directories(dir.path() / "in");
        args.insert(args.end(), extra.begin(), extra.end());
        args.push_back(std::to_string(port));
        proc = std::make_unique<test::BackgroundProcess>(args, dir.path() / "storescp.log");
        EXPECT_TRUE(test::WaitListening(port));
    }
};

void Propose(TAssociateSCU& scu) {
    scu.Timeout = 10000;
    scu.SetAETitle("KORVATEST");
    scu.SetImplementationClassUID("2.25.279591619758358657937078114940793633646");
    scu.PushClass(kCtImage);
}

} // namespace

TEST(LiveStoreScp, EchoAndStoreCutToTheMaximum) {
    if (!HaveTools()) GTEST_SKIP() << "DCMTK tools not installed";
    StoreScp scp({});
    const fs::path image = MakeImage(scp.dir.path());
    TAssociateSCU scu;
    Propose(scu);
    ASSERT_TRUE(scu.Connect("127.0.0.1", scp.port, "STORESCP", 5000));
    EXPECT_EQ(scu.AssociatePDU().MaxLengthReceivedCalled, 4096);
    EXPECT_TRUE(scu.C_Echo());
    EXPECT_EQ(scu.Store(image.string(), "", 0, "", nullptr), 0);
    EXPECT_EQ(scu.LastStatus(), 0);
    scu.ReleaseConnection();
    EXPECT_FALSE(scu.IsConnect());

    std::vector<fs::path> stored;
    for (const auto& e : fs::directory_iterator(scp.dir.path() / "in")) stored.push_back(e.path());
    ASSERT_EQ(stored.size(), 1u);
    const std::string ours = DatasetDump(image, scp.dir.path() / "ours.txt");
    const std::string theirs = DatasetDump(stored[0], scp.dir.path() / "theirs.txt");
    EXPECT_NE(ours.find("Rossi^Mario"), std::string::npos);
    EXPECT_EQ(ours, theirs);
}

TEST(LiveStoreScp, RefusedAssociationIsReported) {
    if (!HaveTools()) GTEST_SKIP() << "DCMTK tools not installed";
    StoreScp scp({"--refuse"});
    TAssociateSCU scu;
    Propose(scu);
    EXPECT_FALSE(scu.Connect("127.0.0.1", scp.port, "STORESCP", 5000));
    EXPECT_FALSE(scu.IsConnect());
    EXPECT_NE(scu.AssociatePDU().Result, 0);
    EXPECT_NE(scu.AssociatePDU().Source, 0);
    EXPECT_FALSE(scu.C_Echo());  // no context counts as accepted after a rejection
}

TEST(LiveStoreScp, AbortDuringTransferRaises) {
    if (!HaveTools()) GTEST_SKIP() << "DCMTK tools not installed";
    StoreScp scp({"--abort-during"});
    const fs::path image = MakeImage(scp.dir.path());
    TAssociateSCU scu;
    Propose(scu);
    ASSERT_TRUE(scu.Connect("127.0.0.1", scp.port, "STORESCP", 5000));
    const std::string m = test::ErrorMessage<EKorva>([&] { scu.Store(image.string(), "", 0, "", nullptr); });
    EXPECT_TRUE(m == msg::AbortReceived || m.rfind("Socket error", 0) == 0 || m == TTcpClient::kMsgClosedByPeer) << m;
}

namespace {

// The corpus's files whose pixels are encapsulated, with their own syntax.
std::vector<std::pair<fs::path, std::string>> EncapsulatedFiles() {
    std::vector<std::pair<fs::path, std::string>> found;
    const fs::path corpus = test::CorpusDir();
    if (corpus.empty()) return found;
    for (const auto& e : fs::recursive_directory_iterator(corpus)) {
        if (!e.is_regular_file()) continue;
        try {
            TFileDicom f;
            f.Load(e.path(), SYNTAX_UNDEF, LOAD_LAZY);
            // A class the peer can read (not a UN value) that it can store.
            const TElement* cls = f.Dataset().findElement(0x00080016);
            if (const std::optional<std::string> own = f.EncapsulatedSyntax();
                own && !own->empty() && cls && cls->VR() == VR_UI)
                found.emplace_back(e.path(), *own);
        } catch (const std::exception&) {
            // Not a file this reader takes: not one to send.
        }
    }
    std::sort(found.begin(), found.end());
    return found;
}

// The top-level Pixel Data as dcmdump shows it, every fragment's bytes whole.
std::string PixelDump(const fs::path& file, const fs::path& out) {
    if (test::RunExitCode({"dcmdump", "+L", "+M", file.string()}, out) != 0) return "(dcmdump failed)";
    std::istringstream text(ReadText(out));
    std::string line, pixels;
    bool in = false;
    while (std::getline(text, line)) {
        if (line.rfind("(7fe0,0010)", 0) == 0) in = true;
        if (in) pixels += line + '\n';
        if (in && line.rfind("(fffe,e0dd)", 0) == 0) break;
    }
    return pixels;
}

std::string MetaSyntax(const fs::path& file, const fs::path& out) {
    test::RunExitCode({"dcmdump", "-s", "-Un", "+P", "0002,0010", file.string()}, out);
    const std::string t = ReadText(out);
    const size_t a = t.find('['), b = t.find(']');
    return a == std::string::npos || b == std::string::npos ? t : t.substr(a + 1, b - a - 1);
}

std::vector<fs::path> Arrived(const fs::path& dir) {
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(dir)) files.push_back(e.path());
    return files;
}

} // namespace

// A compressed file is offered and sent under its own transfer syntax, also
// when the peer accepts its class uncompressed as well: it arrives with that
// syntax and the same fragments. A peer that accepts only uncompressed
// syntaxes gets nothing, and the refusal names the syntax.
TEST(LiveStoreScp, CompressedFilesTravelUnderTheirOwnSyntax) {
    if (!HaveTools()) GTEST_SKIP() << "DCMTK tools not installed";
    const auto files = EncapsulatedFiles();
    if (files.empty()) GTEST_SKIP() << "no compressed files in the corpus";
    auto propose = [&](TAssociateSCU& scu) {
        Propose(scu);
        for (const auto& [file, own] : files) {
            TFileDicom f;
            f.Load(file, SYNTAX_UNDEF, LOAD_LAZY);
            scu.PushClass(f.Dataset().GetValueAsStringsDef(0x00080016, "", 0));
            scu.PushStoredFile(file.string());
        }
    };
    {
        StoreScp scp({"+xa"});
        TAssociateSCU scu;
        propose(scu);
        ASSERT_TRUE(scu.Connect("127.0.0.1", scp.port, "STORESCP", 5000));
        for (const auto& [file, own] : files) {
            SCOPED_TRACE(file.filename().string() + " " + own);
            for (const fs::path& p : Arrived(scp.dir.path() / "in")) fs::remove(p);
            EXPECT_EQ(scu.Store(file.string(), "", 0, "", nullptr), 0);
            const auto arrived = Arrived(scp.dir.path() / "in");
            ASSERT_EQ(arrived.size(), 1u);
            EXPECT_EQ(MetaSyntax(arrived[0], scp.dir.path() / "meta.txt"), own);
            const std::string sent = PixelDump(file, scp.dir.path() / "sent.txt");
            EXPECT_NE(sent.find("(fffe,e0dd)"), std::string::npos);
            EXPECT_EQ(PixelDump(arrived[0], scp.dir.path() / "arrived.txt"), sent);
        }
        scu.ReleaseConnection();
    }
    StoreScp scp({});
    TAssociateSCU scu;
    propose(scu);
    ASSERT_TRUE(scu.Connect("127.0.0.1", scp.port, "STORESCP", 5000));
    for (const auto& [file, own] : files) {
        SCOPED_TRACE(file.filename().string());
        TFileDicom f;
        f.Load(file, SYNTAX_UNDEF, LOAD_LAZY);
        EXPECT_EQ(test::ErrorMessage<EKorva>([&] { scu.Store(file.string(), "", 0, "", nullptr); }),
                  "Invio non possibile: il file " + file.string() +
                      " ha i pixel compressi nella sintassi di trasferimento " + own +
                      ", che l'interlocutore non ha accettato per la classe " +
                      f.Dataset().GetValueAsStringsDef(0x00080016, "", 0) +
                      ": nessun'altra sintassi li porta, e nulla è stato inviato");
    }
    EXPECT_TRUE(scu.C_Echo());  // the association is whole
    scu.ReleaseConnection();
    EXPECT_TRUE(Arrived(scp.dir.path() / "in").empty());
}
