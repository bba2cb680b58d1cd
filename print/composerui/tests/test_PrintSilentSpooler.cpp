// System printing while the print spooler does not answer: CUPS_SERVER names
// a socket of the test's own that takes every connection and never replies.
// The document is made without asking the spooler anything, and the hand-over
// leaves the caller's thread free (its progress keeps coming, Cancel works)
// and ends at its deadline.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include "platform/error.h"
#include "print/composerui/FormPrintComposer.h"
#include "print/composer/tests/composer_sample.h"
#include "print/composerui/tests/silent_spooler.h"

using namespace korva;
using namespace korva::test;

namespace {

// Before the application starts: the print system's client reads its server once.
const ScopedTempDir kDir("korva_silent_spooler");
TSilentSpooler* const kSpooler = [] {
    const fs::path sock = kDir.path() / "cups.sock";
    setenv("CUPS_SERVER", sock.c_str(), 1);
    return new TSilentSpooler(sock);  // lives as long as the program
}();

[[maybe_unused]] const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new QtEnvironment<QApplication>);

} // namespace

// "Print to file" asks the spooler nothing: the document is written whole
// and no connection reaches the (silent) spooler.
TEST(PrintSilentSpooler, TheDocumentAsksNoSpooler) {
    ASSERT_TRUE(kSpooler->Ok());
    ScopedTempDir dir("korva_silent_doc");
    TfrmPrintComposer w;
    w.Model().AddFilm();
    w.Model().AddFilm();
    TSystemPrintSettings s;
    s.OutputFile = dir.path() / "films.pdf";
    EXPECT_EQ(PrintFilms(w.Model(), s).Printed, (std::vector<int32_t>{0, 1, 2}));
    const int pages = PdfPages(s.OutputFile, dir.path());
    if (pages != -1) {
        EXPECT_EQ(pages, 3);
    }
    EXPECT_EQ(kSpooler->Connections(), 0);
}

// The hand-over to a spooler that does not answer: the caller hears from it
// over and over while it waits (its window stays live), it ends at its
// deadline and says so; a Cancel while it waits ends it and says that the
// spooler did not confirm the job.
TEST(PrintSilentSpooler, AHandOverWithoutAnswerEndsAtItsDeadlineOrOnCancel) {
    ASSERT_TRUE(kSpooler->Ok());
    TfrmPrintComposer w;
    TSystemPrintSettings s;
    s.Printer = "Silent";
    s.SubmitTimeoutMs = 3000;
    int handOverCalls = 0;
    const std::string m = ErrorMessage<EKorva>([&] {
        PrintFilms(w.Model(), s, [&](const std::string& text, int, int, bool) {
            handOverCalls += text == msg::PrintSubmitting;
            return true;
        });
    });
    EXPECT_EQ(m, "The print spooler did not take the job for \"Silent\": no answer within 3000 ms");
    EXPECT_GT(handOverCalls, 2);

    s.SubmitTimeoutMs = 600000;  // far beyond the test's own time limit: only the cancel ends it
    handOverCalls = 0;
    const TPrintFilmsReport report = PrintFilms(w.Model(), s, [&](const std::string& text, int, int, bool) {
        return !(text == msg::PrintSubmitting && ++handOverCalls >= 3);
    });
    EXPECT_TRUE(report.HandOverCancelled);
    EXPECT_EQ(report.Texts(w.Model()),
              std::vector<std::string>{"Print cancelled while the spooler was taking the job for \"Silent\": the "
                                       "spooler did not say whether it kept the job"});

    // A progress that raises while it waits ends the hand-over as a cancel
    // does, and its error comes back then, not at the deadline.
    handOverCalls = 0;
    const std::string raised = ErrorMessage<EKorva>([&] {
        PrintFilms(w.Model(), s, [&](const std::string& text, int, int, bool) {
            if (text == msg::PrintSubmitting && ++handOverCalls >= 3) throw EKorva("the window went away");
            return true;
        });
    });
    EXPECT_EQ(raised, "the window went away");
}

// "Print" asks the print server before its dialog lists the queues (which
// would hold the window for minutes): a silent server is said within its
// deadline, no dialog opens, and the window keeps its timers running.
TEST(PrintSilentSpooler, PrintSaysTheServerIsSilentAndOpensNoDialog) {
    ASSERT_TRUE(kSpooler->Ok());
    TfrmPrintComposer w;
    std::vector<std::string> said;
    w.OnMessage = [&](const std::string& t) { said.push_back(t); };
    QAction* print = w.findChild<QAction*>("acPrintWindows");
    ASSERT_NE(print, nullptr);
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
    print->trigger();
    while (said.empty() && t.elapsed() < 120000) QApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_FALSE(dialog);
    ASSERT_EQ(said.size(), 1u);
    EXPECT_EQ(said[0], "The print server \"" + (kDir.path() / "cups.sock").string() +
                           "\" does not answer (no reply within 10 s): its printers cannot be listed now; Save "
                           "pictures and DICOM print still work");
    EXPECT_GT(ticks, 20);  // the window's timers ran while it waited
}
