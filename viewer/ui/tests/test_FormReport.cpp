// The structured-report window on the offscreen platform: a study of one image
// series and two report series (three reports written by xml2dsr, then one),
// paging, the read-on-demand refresh, the cursor on a series change, and a
// hostile report.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTextBlock>
#include <QTextEdit>
#include <fstream>
#include <sstream>

#include "display/study/ListImages.h"
#include "testsupport/korva_test.h"
#include "viewer/ui/FormReport.h"
#include "viewer/ui/ViewerMain.h"

using namespace korva;
namespace fs = std::filesystem;

namespace {

const auto* const kQt = ::testing::AddGlobalTestEnvironment(new test::QtEnvironment<QApplication>);

constexpr char kComprehensiveSR[] = "1.2.840.10008.5.1.4.1.1.88.33";
constexpr char kCT[] = "1.2.840.10008.5.1.4.1.1.2";

class FormReport : public ::testing::Test {
protected:
    void SetUp() override {
        if (test::RunExitCode({"xml2dsr", "--version"}) != 0) GTEST_SKIP() << "xml2dsr missing";
        std::ifstream in(fs::path(KORVA_SOURCE_DIR) / "viewer/tests/data/report.xml");
        std::stringstream xml;
        xml << in.rdbuf();
        // Reports 1-3 of series 5, report 4 of series 6: each names itself in its root.
        for (int n = 1; n <= 4; ++n) {
            std::string text = xml.str();
            text.replace(text.find("<meaning>Referto</meaning>"), 26,
                         "<meaning>Referto " + std::to_string(n) + "</meaning>");
            const fs::path x = dir_.Write("r" + std::to_string(n) + ".xml", text);
            ASSERT_EQ(test::RunExitCode({"xml2dsr", x.string(), File(n)}), 0);
        }
        list_.InsertImage((dir_.path() / "ct.dcm").string(), "1.2.3", "1.2.3.1", "1.2.3.1.1", kCT, 1, 1, 0,
                          false, "");
        for (int n = 1; n <= 4; ++n)
            list_.InsertImage(File(n), "1.2.3", n < 4 ? "1.2.3.5" : "1.2.3.6", "1.2.3.9." + std::to_string(n),
                              kComprehensiveSR, n < 4 ? 5 : 6, n, 0, false, "");
        list_.prepareSerie();
        ASSERT_EQ(list_.GetCountSerie(), 3);
        ASSERT_EQ(list_.CountSerieImage(), 1);
    }

    std::string File(int n) const { return (dir_.path() / ("r" + std::to_string(n) + ".dcm")).string(); }

    // The message the study model posts once object index is read.
    static void Deliver(TfrmReport& w, int64_t index) {
        TMessageEvent e(TMessageTarget::Report, MsgReportRefresh, index, 0);
        QCoreApplication::sendEvent(&w, &e);
    }

    // Opens series s as the browser does and lets the read of the shown report complete.
    static void Open(TfrmReport& w, int32_t s) {
        w.IdxSerieSR = s;
        if (w.isVisible()) w.Load(); else w.show();
        Deliver(w, int64_t{w.IdxFirstSR} + w.cur);
    }

    static QString FirstLine(TfrmReport& w) { return w.rtfReferto->document()->firstBlock().text(); }

    test::ScopedTempDir dir_{"korva_formreport"};
    TListImage list_;
};

} // namespace

TEST_F(FormReport, ShowsAReportOnceItIsRead) {
    TfrmReport w(&list_);
    EXPECT_EQ(w.windowTitle(), QStringLiteral("Structured report "));
    w.IdxSerieSR = 1;
    w.show();
    // Not read yet: the count, nothing else, until the read's message comes.
    EXPECT_EQ(w.edtCount->text(), QStringLiteral("1/3"));
    EXPECT_TRUE(w.rtfReferto->toPlainText().isEmpty());
    EXPECT_TRUE(w.edtNominativo->text().isEmpty());
    Deliver(w, 3);  // another object: no refresh
    EXPECT_TRUE(w.rtfReferto->toPlainText().isEmpty());
    Deliver(w, 0);
    EXPECT_EQ(w.edtNominativo->text(), QStringLiteral("Rossi Anna Maria"));
    EXPECT_EQ(w.edtIdPaziente->text(), QStringLiteral("PID-7"));
    EXPECT_EQ(w.edtNascita->text(), QStringLiteral("04/03/1970"));
    EXPECT_EQ(w.edtDataReferto->text(), QStringLiteral("07/05/2021, 08:09:10"));
    EXPECT_EQ(w.edtStato->text(), QStringLiteral("PARTIAL, UNVERIFIED"));
    EXPECT_EQ(w.edtSerieNumber->text(), QStringLiteral("7"));  // the report's own

    // The root's name heads the text in bold italic; the lines after it are plain,
    // and a text of two lines stays two lines.
    const QTextBlock first = w.rtfReferto->document()->firstBlock();
    EXPECT_EQ(first.text(), QStringLiteral("Referto 1"));
    EXPECT_EQ(first.begin().fragment().charFormat().fontWeight(), QFont::Bold);
    EXPECT_TRUE(first.begin().fragment().charFormat().fontItalic());
    const QTextBlock second = first.next();
    EXPECT_EQ(second.text(), QStringLiteral("  - Findings: First line"));
    EXPECT_FALSE(second.begin().fragment().charFormat().fontItalic());
    EXPECT_NE(second.begin().fragment().charFormat().fontWeight(), QFont::Bold);
    EXPECT_EQ(second.next().text(), QStringLiteral("Second line"));
    EXPECT_TRUE(w.rtfReferto->toPlainText().contains(QStringLiteral("  - Signed: 07/05/2021 18:47:46")));
}

TEST_F(FormReport, PagingStopsAtBothEnds) {
    TfrmReport w(&list_);
    Open(w, 1);
    EXPECT_FALSE(w.btnPrec->isEnabled());
    EXPECT_TRUE(w.btnSucc->isEnabled());
    for (int i = 0; i < 3; ++i) {
        QTest::mouseClick(w.btnSucc, Qt::LeftButton);
        Deliver(w, int64_t{w.IdxFirstSR} + w.cur);
    }
    EXPECT_EQ(w.cur, 2);
    EXPECT_EQ(w.edtCount->text(), QStringLiteral("3/3"));
    EXPECT_FALSE(w.btnSucc->isEnabled());
    EXPECT_TRUE(w.btnPrec->isEnabled());
    EXPECT_EQ(FirstLine(w), QStringLiteral("Referto 3"));
    QTest::mouseClick(w.btnPrec, Qt::LeftButton);
    EXPECT_EQ(w.edtCount->text(), QStringLiteral("2/3"));
    EXPECT_EQ(FirstLine(w), QStringLiteral("Referto 2"));
}

// Another series starts at its first report; the same series keeps its place;
// closing forgets the series and empties the window.
TEST_F(FormReport, CursorFollowsTheSeries) {
    TfrmReport w(&list_);
    Open(w, 1);
    QTest::mouseClick(w.btnSucc, Qt::LeftButton);
    QTest::mouseClick(w.btnSucc, Qt::LeftButton);
    Deliver(w, 2);
    ASSERT_EQ(FirstLine(w), QStringLiteral("Referto 3"));
    Open(w, 1);
    EXPECT_EQ(w.cur, 2);
    Open(w, 2);
    EXPECT_EQ(w.cur, 0);
    EXPECT_EQ(w.edtCount->text(), QStringLiteral("1/1"));
    EXPECT_EQ(FirstLine(w), QStringLiteral("Referto 4"));
    EXPECT_FALSE(w.btnPrec->isEnabled());
    EXPECT_FALSE(w.btnSucc->isEnabled());
    Open(w, 1);
    EXPECT_EQ(FirstLine(w), QStringLiteral("Referto 1"));

    w.close();
    EXPECT_EQ(w.IdxSerieSR, -1);
    EXPECT_TRUE(w.rtfReferto->toPlainText().isEmpty());
    EXPECT_TRUE(w.edtNominativo->text().isEmpty());
}

TEST_F(FormReport, SeriesOutsideTheReportsGiveAnEmptyWindow) {
    for (int32_t s : {-1, 0, 3, 1000}) {
        TfrmReport w(&list_);
        Open(w, s);
        EXPECT_EQ(w.TotSR, 0) << s;
        EXPECT_TRUE(w.edtCount->text().isEmpty()) << s;
        EXPECT_FALSE(w.btnPrec->isEnabled()) << s;
        EXPECT_FALSE(w.btnSucc->isEnabled()) << s;
        EXPECT_TRUE(w.rtfReferto->toPlainText().isEmpty()) << s;
    }
    // A study that is not there at all.
    TListImage empty;
    TfrmReport w(&empty);
    Open(w, 0);
    EXPECT_TRUE(w.edtCount->text().isEmpty());
}

// A report nested 10,000 deep: the window says why it shows nothing and stays usable.
TEST_F(FormReport, HostileReportGivesAMessage) {
    std::string b;
    auto u16 = [&](uint16_t v) { b.push_back(char(v & 0xFF)), b.push_back(char(v >> 8)); };
    auto u32 = [&](uint32_t v) { u16(uint16_t(v & 0xFFFF)), u16(uint16_t(v >> 16)); };
    b.assign(128, '\0');
    b += "DICM";
    const std::string ts = "1.2.840.10008.1.2.1";  // explicit little endian, even length
    u16(0x0002), u16(0x0010), b += "UI", u16(uint16_t(ts.size())), b += ts;
    for (int i = 0; i < 10000; ++i) {
        u16(0x0040), u16(0xA730), b += "SQ", u16(0), u32(0xFFFFFFFF);
        u16(0xFFFE), u16(0xE000), u32(0xFFFFFFFF);
    }
    TListImage list;
    list.InsertImage(dir_.Write("deep.dcm", b).string(), "1.2.3", "1.2.3.7", "1.2.3.7.1", kComprehensiveSR, 7, 1,
                     0, false, "");
    list.InsertImage(File(1), "1.2.3", "1.2.3.7", "1.2.3.7.2", kComprehensiveSR, 7, 2, 0, false, "");
    list.prepareSerie();
    TfrmReport w(&list);
    Open(w, 0);
    EXPECT_TRUE(w.rtfReferto->toPlainText().startsWith(QString::fromLatin1(kReportUnreadable)))
        << w.rtfReferto->toPlainText().toStdString();
    EXPECT_EQ(w.edtCount->text(), QStringLiteral("1/2"));
    QTest::mouseClick(w.btnSucc, Qt::LeftButton);
    Deliver(w, 1);
    EXPECT_EQ(FirstLine(w), QStringLiteral("Referto 1"));
}
