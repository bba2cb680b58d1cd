// System printing through a real CUPS queue: the private daemon of
// scripts/start-cups.sh (KORVA_CUPS_DIR) with its cups-pdf queue "KorvaPDF".
// Skips when no such daemon runs.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPrinter>
#include <QPrinterInfo>

#include <pwd.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <set>
#include <thread>

#include "print/composerui/FormPrintComposer.h"
#include "print/composer/tests/composer_sample.h"

using namespace korva;
using namespace korva::test;

namespace {

// The print system's client reads its server once, before the application starts.
const bool kCups = [] {
    const char* dir = std::getenv("KORVA_CUPS_DIR");
    if (!dir || !*dir) return false;
    setenv("CUPS_SERVER", (std::string(dir) + "/cups.sock").c_str(), 1);
    return true;
}();

[[maybe_unused]] const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new QtEnvironment<QApplication>);

fs::path PdfFolder() {
    const passwd* pw = getpwuid(getuid());
    return pw ? fs::path(pw->pw_dir) / "PDF" : fs::path();
}

std::set<fs::path> Pdfs(const fs::path& dir) {
    std::set<fs::path> s;
    std::error_code ec;
    for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
        if (it->path().extension() == ".pdf") s.insert(it->path());
    return s;
}

} // namespace

TEST(SystemPrintCups, ThreeFilmsGiveThreeSheets) {
    if (!kCups) GTEST_SKIP() << "no CUPS daemon (KORVA_CUPS_DIR unset)";
    const QPrinterInfo info = QPrinterInfo::printerInfo("KorvaPDF");
    if (info.isNull()) GTEST_SKIP() << "queue KorvaPDF not found";
    const fs::path out = PdfFolder();
    const std::set<fs::path> before = Pdfs(out);

    TfrmPrintComposer w;
    w.Model().AddFilm();
    w.Model().AddFilm();
    QPrinter printer(info, QPrinter::HighResolution);
    ASSERT_TRUE(PrintFilms(w.Model(), printer));

    // The queue writes the job as a new PDF file; bounded wait.
    fs::path made;
    for (int i = 0; i < 600 && made.empty(); ++i) {
        for (const fs::path& p : Pdfs(out))
            if (!before.count(p) && p.filename().string().find("Print_films") != std::string::npos) made = p;
        if (made.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_FALSE(made.empty()) << "no PDF from the queue in " << out;
    // The backend may still be writing the file: read it until it holds a whole PDF.
    ScopedTempDir dir("korva_cups");
    int pages = -1;
    for (int i = 0; i < 300 && pages < 0; ++i) {
        pages = PdfPages(made, dir.path());
        if (pages < 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(pages, 3);
    fs::remove(made);
}
