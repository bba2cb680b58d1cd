// Every request of the remote client reaches the archive at the address HOST
// gives: with no scheme over "http://", with "http://" or "https://" as
// written. Over TLS the archive's certificate is checked: a self-signed one is
// trusted only through the CA file of the configuration, and refused before
// any form (and so the password) is sent without it.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "remote_fixture.h"
#include "viewer/remote/RemoteBrowser.h"
#include "viewer/remote/RemoteModes.h"

namespace korva {
namespace {

namespace fs = std::filesystem;

// The study, series and object UIDs the fake archive serves; a retrieval stores the object at
// buffer/kStudy/kSeries/kObject.dcm, which the request test checks for.
constexpr char kStudy[] = "1.2.826.0.1.3680043.2.1143.7";
constexpr char kSeries[] = "1.2.826.0.1.3680043.2.1143.9";
constexpr char kObject[] = "1.2.826.0.1.3680043.2.1143.8.1";

// A browser view with nothing chosen: no current row (-1), no bookmarks and no loaded study, so
// the browser's driver and retrieval run with no study on display.
class NoView : public TBrowserView {
public:
    std::vector<TRemoteRow>& Rows() override { return rows; }
    int32_t CurrentRow() override { return -1; }
    std::vector<int32_t> BookmarkedRows() override { return {}; }
    void ClearBookmarks() override {}
    void RefreshRow(int32_t) override {}
    std::string LoadedStudyUID() override { return {}; }
    void CloseStudy() override {}
    std::vector<TRemoteRow> rows;
};

class RemoteUrls : public ::testing::Test {
protected:
    void SetUp() override {
        if (!test::MakeCertificate(tmp.path(), cert, key)) GTEST_SKIP() << "no openssl program to make a certificate";
        SetRemoteUi(&ui);
    }
    void TearDown() override { SetRemoteUi(nullptr); }
    void Serve(test::FakeArchive& archive) {
        // One study on one page, whose object list holds one series with one object whose PathFile
        // is "vol/1"; Objects serves that object's bytes under the same path.
        archive.StudiesXml = R"(<LISTSTUDIES page="1" pages="1"><STUDY id="4" instance_uid=")" + std::string(kStudy) +
                             R"("/></LISTSTUDIES>)";
        archive.ObjectLists[kStudy] = "<STUDY UID=\"" + std::string(kStudy) + "\"><SERIE UID=\"" + kSeries +
                                      "\" Number=\"1\"><OBJECT UID=\"" + kObject + "\" ClassUID=\"1.2.840.10008.5.1.4.1.1.4\" PathFile=\"vol/1\"/></SERIE></STUDY>";
        archive.Objects["vol/1"] = {{"NONE", test::DicomBytes(1000)}};
    }
    // An empty caFile configures no CA file, so a self-signed certificate has nothing to be
    // checked against; the buffer lies in the test's temporary folder.
    void PointAt(const std::string& host, int port, const std::string& caFile) {
        cfg.Host = host;
        cfg.PortHttp = port;
        cfg.HttpsCaFile = caFile;
        cfg.PathBuffer = tmp.path() / "buffer";
        cfg.Compression = cmpNone;
    }

    TMainConfig cfg;
    test::ScopedTempDir tmp{"korva_https"};
    std::string cert, key;
    test::RecordingUi ui;
};

TEST(RemoteUrl, SchemeKeptOrHttpAdded) {
    struct Case {
        const char* host;
        const char* url;
    };
    for (const Case& c : {Case{"pacs", "http://pacs:3080/login"}, Case{"http://pacs", "http://pacs:3080/login"},
                          Case{"https://pacs", "https://pacs:3080/login"}, Case{"HTTPS://pacs", "HTTPS://pacs:3080/login"},
                          Case{"httpserver", "http://httpserver:3080/login"}})
        EXPECT_EQ(RemoteUrl(c.host, 3080, "/login"), c.url) << c.host;
}

TEST_F(RemoteUrls, EveryRequestKindWithAndWithoutSchemeAndOverTls) {
    struct Case {
        const char* scheme;
        bool tls;
    };
    for (const Case& c : {Case{"", false}, Case{"http://", false}, Case{"HTTP://", false}, Case{"https://", true}}) {
        SCOPED_TRACE(c.scheme);
        test::FakeArchive archive(c.tls ? cert : std::string(), c.tls ? key : std::string());
        Serve(archive);
        PointAt(std::string(c.scheme) + "127.0.0.1", archive.Port(), c.tls ? cert : std::string());
        // Emptying the buffer makes each case write the object again, so the existence check below
        // cannot pass on a file left by the case before.
        fs::remove_all(cfg.PathBuffer);
        // Cleared so the final check sees only this case's messages.
        ui.Shown.clear();

        // Login, info, configuration, as the login window runs them.
        NoView view;
        TNullStudyHost host;
        TRemoteBrowser browser(view, host, cfg);
        std::string exe = "korvaViewer";
        char* argv[] = {exe.data(), nullptr};
        // Start takes argc and argv as the viewer gets them, and a login step that fills the
        // window and reports whether RemoteLogin succeeded.
        const bool loggedIn = browser.Start(1, argv, [](TRemoteSession& s, TLoginWindow& w) {
            w.User = "medico";
            w.Password = "segreto";
            RemoteLogin(s, w);
            return w.LoggedIn;
        });
        ASSERT_TRUE(loggedIn) << (ui.Shown.empty() ? "" : ui.Shown[0]);
        const TRemoteSession& session = browser.Session();
        EXPECT_TRUE(session.Config.has_value());
        // The study list through the browser's driver.
        auto driver = browser.MakeDriver();
        TRecordStudy filter;
        int32_t page = 1;
        // The archive's list has one study on one page.
        EXPECT_EQ(driver->OpenQuery(filter, page, 100), 1);
        TRecordStudy row;
        ASSERT_TRUE(driver->NextStudio(row));
        // Loading the study, retrieving it, a command (as the notes send), logout.
        TListImage list;
        LoadStudyFromRemote(session, list, row);
        EXPECT_EQ(list.CountImage(), 1);
        {
            TRetrieveContext ctx = browser.RetrieveContext(host);
            TRetriewStudy retrieval(ctx, kStudy, row.Index);
            retrieval.Wait();
            EXPECT_EQ(retrieval.Outcome(), StatoNone);
        }
        EXPECT_TRUE(fs::exists(cfg.PathBuffer / kStudy / kSeries / (std::string(kObject) + ".dcm")));
        EXPECT_FALSE(RemoteCommand(session, "/remote_getconfig").empty());
        RemoteLogout(session);

        // A set of the request paths: each request kind must have reached the archive, whatever
        // their order or repeats.
        std::set<std::string> paths;
        for (const auto& r : archive.Requests()) paths.insert(r.Path);
        EXPECT_EQ(paths, (std::set<std::string>{"/login", "/info", "/remote_getconfig", "/remote_studies",
                                                "/remote_list_study", "/remote_get_object_pathname", "/logout"}));
        // The streamed ui.Shown[0] is evaluated only when the expectation fails, that is only when
        // Shown is not empty.
        EXPECT_TRUE(ui.Shown.empty()) << ui.Shown[0];
    }
}

TEST_F(RemoteUrls, SelfSignedCertificateWithoutItsCaFileIsRefused) {
    test::FakeArchive archive(cert, key);
    // No CA file: the self-signed certificate must fail the TLS check, so the archive records no
    // request and the login form with the password never leaves the client.
    PointAt("https://127.0.0.1", archive.Port(), "");
    TRemoteSession session = TRemoteSession::FromConfig(cfg);
    TLoginWindow w{"medico", "segreto"};
    RemoteLogin(session, w);
    EXPECT_FALSE(w.LoggedIn);
    EXPECT_TRUE(archive.Requests().empty());
    ASSERT_EQ(ui.Shown.size(), 1u);
    // The certificate's refusal in the transfer's words, beside the fixed text.
    EXPECT_EQ(ui.Shown[0].rfind(RemoteText("msgNoConnected") + ": ", 0), 0u) << ui.Shown[0];
    EXPECT_NE(ui.Shown[0].find("certificate"), std::string::npos) << ui.Shown[0];
}

// A CA file that does not exist, and a certificate for another name: each
// refusal says its own reason, and no form leaves the client.
TEST_F(RemoteUrls, TlsRefusalsSayTheirReason) {
    test::FakeArchive archive(cert, key);
    struct Case {
        std::string host, caFile, says;
    };
    const fs::path missing = tmp.path() / "missing-ca.pem";
    for (const Case& c : {Case{"https://127.0.0.1", missing.string(), missing.string()},
                          Case{"https://localhost", cert, "localhost"}}) {
        SCOPED_TRACE(c.host + " " + c.caFile);
        PointAt(c.host, archive.Port(), c.caFile);
        TRemoteSession session = TRemoteSession::FromConfig(cfg);
        TLoginWindow w{"medico", "segreto"};
        ui.Shown.clear();
        RemoteLogin(session, w);
        EXPECT_FALSE(w.LoggedIn);
        ASSERT_EQ(ui.Shown.size(), 1u);
        EXPECT_EQ(ui.Shown[0].rfind(RemoteText("msgNoConnected") + ": ", 0), 0u) << ui.Shown[0];
        EXPECT_NE(ui.Shown[0].find(c.says), std::string::npos) << ui.Shown[0];
    }
    // After both cases the archive has still received no request.
    EXPECT_TRUE(archive.Requests().empty());
}

} // namespace
} // namespace korva
