// System printing through a real CUPS queue: the private daemon of
// scripts/start-cups.sh (KORVA_CUPS_DIR), with a PDF queue of the test's own
// whose device is a file in the test's temporary folder. Skips when no such
// daemon runs.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPrinter>
#include <QPrinterInfo>

#include <unistd.h>


#include "print/composerui/FormPrintComposer.h"
#include "print/composer/tests/composer_sample.h"

using namespace korva;
using namespace korva::test;

namespace {

// Before the application starts: the private CUPS daemon, when one runs.
const bool kCups = test::UsePrivateCups();

[[maybe_unused]] const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new QtEnvironment<QApplication>);

} // namespace

TEST(SystemPrintCups, ThreeFilmsGiveThreeSheets) {
    if (!kCups) GTEST_SKIP() << "no CUPS daemon (KORVA_CUPS_DIR unset)";
    ScopedTempDir dir("korva_cups");
    const std::string queue = "KorvaFilms_" + std::to_string(getpid());
    const fs::path out = dir.path() / "films.pdf";
    if (!AddCupsFileQueue(queue, out, dir.path())) GTEST_SKIP() << "no PDF queue on the daemon";
    const QPrinterInfo info = QPrinterInfo::printerInfo(QString::fromStdString(queue));
    ASSERT_FALSE(info.isNull()) << queue;

    TfrmPrintComposer w;
    w.Model().AddFilm();
    w.Model().AddFilm();
    QPrinter printer(info, QPrinter::HighResolution);
    ASSERT_TRUE(PrintFilms(w.Model(), printer));

    // The queue writes the job into the test's own file; bounded wait.
    EXPECT_EQ(WaitForPdfPages(out, dir.path()), 3);
    RunExitCode({"lpadmin", "-x", queue});
}
