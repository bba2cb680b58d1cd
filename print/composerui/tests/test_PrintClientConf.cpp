// A workstation names its print server the usual way: ServerName in
// ~/.cups/client.conf (here the test's own HOME, with no CUPS_SERVER), which
// the print system's client library reads too. When that server takes
// connections and never answers, "Print" says so within its deadline, opens
// no dialog, and the window's timers keep firing.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <condition_variable>
#include <fstream>

#include "print/composerui/FormPrintComposer.h"
#include "print/composer/tests/composer_sample.h"
#include "print/composerui/tests/silent_spooler.h"

using namespace korva;
using namespace korva::test;

namespace {

// Before the application starts: the print system's client reads its settings once per thread.
const ScopedTempDir kHome("korva_client_conf");
[[maybe_unused]] const bool kEnvSet = [] {
    unsetenv("CUPS_SERVER");
    setenv("HOME", kHome.path().c_str(), 1);
    fs::create_directories(kHome.path() / ".cups");
    return true;
}();

[[maybe_unused]] const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new QtEnvironment<QApplication>);

// Ends the spooler's silence after a while unless dismissed first, so that a
// window held by a client waiting on it comes back and the test can fail.
class TWatchdog {
public:
    TWatchdog(TSilentSpooler& spooler, std::chrono::seconds after)
        : thread_([&spooler, after, this](std::stop_token stop) {
              std::unique_lock lock(lock_);
              if (!cv_.wait_for(lock, stop, after, [] { return false; }) && !stop.stop_requested()) spooler.Close();
          }) {}

private:
    std::mutex lock_;
    std::condition_variable_any cv_;
    std::jthread thread_;
};

} // namespace

TEST(PrintClientConf, ASilentServerNamedInClientConfIsSaidInTime) {
    TSilentSpooler onSocket(kHome.path() / "print.sock");
    TSilentSpooler onPort;
    ASSERT_TRUE(onSocket.Ok());
    ASSERT_TRUE(onPort.Ok());
    const std::string port = "127.0.0.1:" + std::to_string(onPort.Port());
    const struct {
        TSilentSpooler* spooler;
        std::string server;  // as client.conf and the message name it
    } cases[] = {
        {&onSocket, (kHome.path() / "print.sock").string()},
        {&onPort, port},
    };
    for (const auto& c : cases) {
        std::ofstream(kHome.path() / ".cups" / "client.conf") << "ServerName " << c.server << "\n";
        TfrmPrintComposer w;
        std::vector<std::string> said;
        w.OnMessage = [&](const std::string& t) { said.push_back(t); };
        int ticks = 0;
        QTimer tick;
        QObject::connect(&tick, &QTimer::timeout, [&] { ++ticks; });
        tick.start(100);
        // A dialog that opens all the same is closed, so that the test ends and fails.
        bool dialog = false;
        QTimer closer;
        QObject::connect(&closer, &QTimer::timeout, [&] {
            if (QWidget* m = QApplication::activeModalWidget()) {
                dialog = true;
                m->close();
            }
        });
        closer.start(200);
        QElapsedTimer t;
        t.start();
        {
            const TWatchdog watchdog(*c.spooler, std::chrono::seconds(40));
            w.findChild<QAction*>("acPrintWindows")->trigger();
            while (said.empty() && t.elapsed() < 60000) QApplication::processEvents(QEventLoop::AllEvents, 50);
        }
        EXPECT_LT(t.elapsed(), 20000) << c.server;
        EXPECT_FALSE(dialog) << c.server;
        ASSERT_EQ(said.size(), 1u) << c.server;
        EXPECT_EQ(said[0], "The print server \"" + c.server +
                               "\" does not answer (no reply within 10 s): its printers cannot be listed now; Save "
                               "pictures and DICOM print still work");
        EXPECT_GT(ticks, 20) << c.server;  // the window's timers ran while it waited
        EXPECT_GT(c.spooler->Connections(), 0) << c.server;
    }
}
