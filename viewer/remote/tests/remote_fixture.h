#pragma once
// Shared set-up of the remote client's tests: the fake archive as the
// configured server, a UI that records what the client shows and whether it
// ended the session, and DICOM objects made by dump2dcm.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fake_archive.h"
#include "testsupport/korva_net_test.h"
#include "testsupport/korva_test.h"
#include "viewer/remote/RemoteSession.h"

namespace korva::test {

class RecordingUi : public TRemoteUi {
public:
    void ShowMessage(const std::string& text) override { Shown.push_back(text); }
    void EndApplication() override { ++Ended; }
    std::vector<std::string> Shown;
    int Ended = 0;
};

// A session at the archive (as its login gives it) and the recording UI installed.
class RemoteTest : public ::testing::Test {
protected:
    void SetUp() override {
        session.Host = "127.0.0.1";
        session.Port = archive.Port();
        session.SessionIndex = 12;
        session.SessionID = "sess-abc";
        SetRemoteUi(&ui);
    }
    void TearDown() override { SetRemoteUi(nullptr); }

    FakeArchive archive;
    RecordingUi ui;
    TRemoteSession session;
};

inline std::string ReadAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// A self-signed certificate for 127.0.0.1 (cert.pem, key.pem in dir) made by
// the openssl program; false when there is no such program.
inline bool MakeCertificate(const fs::path& dir, std::string& cert, std::string& key) {
    cert = (dir / "cert.pem").string();
    key = (dir / "key.pem").string();
    const int made = RunExitCode({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=127.0.0.1",
                                  "-addext", "subjectAltName=IP:127.0.0.1", "-days", "1", "-keyout", key, "-out", cert});
    if (made == -1) return false;
    EXPECT_EQ(made, 0);
    return made == 0;
}

// A small 8-bit MR image of 16x16 pixels (pixel values from the seed) as a
// Part 10 file, written by dump2dcm.
inline std::string MakeDicomObject(const fs::path& dir, const std::string& sopUid, const std::string& seriesUid,
                                   int seed = 1) {
    std::ostringstream px;
    for (int i = 0; i < 256; ++i) px << (i ? "\\" : "") << ((i * seed + i / 16) & 0xFF);
    const fs::path txt = dir / (sopUid + ".txt");
    const fs::path dcm = dir / (sopUid + ".dcm");
    std::ofstream(txt) << "(0002,0010) UI =LittleEndianExplicit\n"
                       << "(0008,0016) UI =MRImageStorage\n"
                       << "(0008,0018) UI [" << sopUid << "]\n"
                       << "(0008,0060) CS [MR]\n"
                       << "(0010,0010) PN [Rossi^Mario]\n"
                       << "(0020,000d) UI [1.2.826.0.1.3680043.2.1143.7]\n"
                       << "(0020,000e) UI [" << seriesUid << "]\n"
                       << "(0020,0011) IS [3]\n"
                       << "(0020,0013) IS [" << seed << "]\n"
                       << "(0028,0002) US 1\n"
                       << "(0028,0004) CS [MONOCHROME2]\n"
                       << "(0028,0010) US 16\n"
                       << "(0028,0011) US 16\n"
                       << "(0028,0100) US 8\n"
                       << "(0028,0101) US 8\n"
                       << "(0028,0102) US 7\n"
                       << "(0028,0103) US 0\n"
                       << "(7fe0,0010) OB " << px.str() << "\n";
    EXPECT_EQ(RunExitCode({"dump2dcm", "--write-file", txt.string(), dcm.string()}), 0);
    return ReadAll(dcm);
}

} // namespace korva::test
