// An archive address written with "https://" is reached over TLS with its
// certificate checked: a self-signed server is refused before any form (and
// so the password) is sent.
#define CPPHTTPLIB_OPENSSL_SUPPORT
#include <httplib.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "testsupport/korva_test.h"
#include "viewer/Kernel.h"
#include "viewer/remote/RemoteSession.h"

namespace korva {
namespace {

class SilentUi : public TRemoteUi {
public:
    void ShowMessage(const std::string& text) override { Shown.push_back(text); }
    void EndApplication() override {}
    std::vector<std::string> Shown;
};

TEST(RemoteHttps, SelfSignedCertificateIsRefused) {
    test::ScopedTempDir tmp("korva_https");
    const std::string cert = (tmp.path() / "cert.pem").string(), key = (tmp.path() / "key.pem").string();
    const int made = test::RunExitCode({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-subj",
                                        "/CN=127.0.0.1", "-days", "1", "-keyout", key, "-out", cert});
    if (made == -1) GTEST_SKIP() << "no openssl program to make the server's certificate";
    ASSERT_EQ(made, 0);
    httplib::SSLServer srv(cert.c_str(), key.c_str());
    ASSERT_TRUE(srv.is_valid());
    std::atomic<int> requests{0};
    srv.Post(R"(/.*)", [&](const httplib::Request&, httplib::Response& res) {
        ++requests;
        res.set_content("1;5;x", "text/plain");
    });
    const int port = srv.bind_to_any_port("127.0.0.1");
    std::thread t([&] { srv.listen_after_bind(); });
    for (int i = 0; i < 500 && !srv.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));

    SilentUi ui;
    SetRemoteUi(&ui);
    MainConfig.Host = "https://127.0.0.1";
    MainConfig.PortHttp = port;
    TLoginWindow w{"medico", "segreto"};
    RemoteLogin(w);
    SetRemoteUi(nullptr);
    srv.stop();
    t.join();

    EXPECT_FALSE(w.LoggedIn);
    EXPECT_EQ(requests.load(), 0);
    ASSERT_EQ(ui.Shown.size(), 1u);
    EXPECT_TRUE(ui.Shown[0] == "msgNoConnected" || ui.Shown[0] == "msgTimeoutOnConnected") << ui.Shown[0];
}

} // namespace
} // namespace korva
