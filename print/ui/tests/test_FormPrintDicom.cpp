// The print run's progress window on the off-screen platform: the run's
// worker posts its texts from its own thread, the window shows them, and
// closing the window at any point of the run returns and frees it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QtCore/qtestsupport_core.h>

#include "print/dicomprint/tests/print_test_support.h"
#include "print/ui/FormPrintDicom.h"

using namespace korva;
using namespace korva::test;

namespace {

[[maybe_unused]] const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new QtEnvironment<QApplication>);

bool LabelStarts(TfrmPrintDicom& w, const std::string& prefix) {
    return w.labelMessaggio->text().startsWith(QString::fromStdString(prefix));
}

// Waits until the window has gone (closing frees it).
bool Gone(const QPointer<TfrmPrintDicom>& w) { return QTest::qWaitFor([&] { return w.isNull(); }, 10000); }

TEST(FormPrintDicomThreaded, ShowsTheRunAndHowItEnded) {
    TestPrintScp scp("korva_printscp_form");
    ASSERT_TRUE(scp.ready);
    struct Case {
        TRecPrinterDicom printer;
        std::string lastPrefix, button;
        std::vector<int> rendered;
    } cases[] = {
        {scp.Printer(false), "PRINT COMPLETED", "OK", {0, 1}},
        {{"nobody", "127.0.0.1", FreePort(), "NONE", false}, "ERROR: Cannot connect to the printer \"nobody\"", "Annulla", {0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lastPrefix);
        FakeComposer composer({{"A4", true, 16, 16}, {"A4", false, 16, 16}});
        QPointer<TfrmPrintDicom> w = new TfrmPrintDicom(composer, c.printer, TPrintRunSettings{});
        EXPECT_EQ(w->windowTitle(), QStringLiteral("Dicom Print"));
        EXPECT_EQ(w->labelMessaggio->objectName(), QStringLiteral("labelMessaggio"));
        EXPECT_EQ(w->btnAnnulla->objectName(), QStringLiteral("btnAnnulla"));
        EXPECT_EQ(w->btnAnnulla->text(), QStringLiteral("Annulla"));
        EXPECT_EQ(w->size(), QSize(392, 132));
        w->show();
        ASSERT_TRUE(QTest::qWaitFor([&] { return LabelStarts(*w, "Printing film 1 of 2"); }, 10000));
        ASSERT_TRUE(QTest::qWaitFor([&] { return LabelStarts(*w, c.lastPrefix); }, 30000))
            << w->labelMessaggio->text().toStdString();
        EXPECT_TRUE(QTest::qWaitFor([&] { return w->btnAnnulla->text() == QString::fromStdString(c.button); }, 1000));
        EXPECT_EQ(composer.rendered, c.rendered);
        w->btnAnnulla->click();
        EXPECT_TRUE(Gone(w));
    }
}

TEST(FormPrintDicomThreaded, ClosingDuringPageTwoSkipsPageThree) {
    TestPrintScp scp("korva_printscp_form_stop");
    ASSERT_TRUE(scp.ready);
    FakeComposer composer({{"A4", true, 64, 64}, {"A4", true, 64, 64}, {"A4", true, 64, 64}});
    QPointer<TfrmPrintDicom> w = new TfrmPrintDicom(composer, scp.Printer(false), TPrintRunSettings{});
    w->show();
    // Page two has been rendered: the worker is sending it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return composer.rendered.size() == 2; }, 30000));
    w->close();
    EXPECT_TRUE(Gone(w));
    QTest::qWait(200);  // whatever the worker posts now finds no window
    EXPECT_EQ(composer.rendered, (std::vector<int>{0, 1}));
    EXPECT_LE(CountPrefix(EventLinesEndingWith(scp.dir.path(), "RELEASE"), "N-ACTION"), 2);
}

TEST(FormPrintDicomThreaded, ClosingBeforeTheFirstCallRunsDropsIt) {
    // The worker's first call is queued for the GUI thread, which has not run it yet.
    FakeComposer composer({{"A4", true, 8, 8}});
    QPointer<TfrmPrintDicom> w = new TfrmPrintDicom(composer, {"x", "127.0.0.1", 1, "X", false}, TPrintRunSettings{});
    w->show();
    w->close();
    EXPECT_TRUE(Gone(w));
    QTest::qWait(100);
    EXPECT_TRUE(composer.rendered.empty());
}

} // namespace

TEST(FormPrintDicomThreaded, ManyWarningsScrollInTheFixedWindow) {
    TestPrintScp scp("korva_printscp_form_warn", {"--status", "action=B605"});
    ASSERT_TRUE(scp.ready);
    FakeComposer composer(std::vector<Page>(12, Page{"A4", true, 8, 8}));
    QPointer<TfrmPrintDicom> w = new TfrmPrintDicom(composer, scp.Printer(false), TPrintRunSettings{});
    w->show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return LabelStarts(*w, "PRINT COMPLETED"); }, 30000))
        << w->labelMessaggio->text().toStdString();
    EXPECT_EQ(w->labelMessaggio->text().count(QStringLiteral("Warning 0xB605")), 12);
    auto* scroll = w->findChild<QScrollArea*>();
    ASSERT_NE(scroll, nullptr);
    EXPECT_EQ(scroll->widget(), w->labelMessaggio);
    // The last warning can be scrolled to, in the window of unchanged size.
    EXPECT_TRUE(QTest::qWaitFor([&] { return scroll->verticalScrollBar()->maximum() > 0; }, 2000));
    EXPECT_EQ(w->size(), QSize(392, 132));
    w->btnAnnulla->click();
    EXPECT_TRUE(Gone(w));
}
