// The grid cell widget and the film page view on the offscreen platform:
// border painting, click routing to the border event and the core, window
// and level by dragging, and the view laying out the page's panels.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTest>

#include "platform/error.h"
#include "print/core/CoreProcessing.h"
#include "print/panels/korMonitor.h"
#include "print/core/tests/print_fixture.h"

using namespace korva;
using korva::test::TRecordingCore;

namespace {

[[maybe_unused]] const auto* const kEnv =
    ::testing::AddGlobalTestEnvironment(new test::QtEnvironment<QApplication>);

void Send(QWidget& w, QEvent::Type type, QPoint p, Qt::MouseButton b, Qt::MouseButtons held,
          Qt::KeyboardModifiers k = Qt::NoModifier) {
    QMouseEvent e(type, QPointF(p), w.mapToGlobal(QPointF(p)), b, held, k);
    QApplication::sendEvent(&w, &e);
}

} // namespace

TEST(KORMonitor, BorderPaintAndClickRouting) {
    TKORMonitor w;
    EXPECT_EQ(w.size(), QSize(101, 101));
    w.Frame().SetCoreMonitor([](TMonitorFrame& f) { return std::make_unique<TRecordingCore>(f); });
    auto& core = static_cast<TRecordingCore&>(w.Core());
    int border = 0;
    w.Frame().OnClickBorder = [&](TMonitorFrame&) { ++border; };
    QTest::mouseClick(&w, Qt::LeftButton, {}, QPoint(1, 50));
    EXPECT_EQ(border, 1);
    QTest::mouseClick(&w, Qt::LeftButton, {}, QPoint(50, 40));
    EXPECT_EQ(border, 1);
    EXPECT_EQ(core.calls, (std::vector<std::string>{"down 48,38", "up 48,38"}));
    QTest::mouseDClick(&w, Qt::LeftButton, {}, QPoint(50, 40));
    EXPECT_EQ(core.calls.back(), "dbl");
    // A plain core paints black inside a frame that turns red with the state.
    w.Frame().SetCoreMonitor(nullptr);
    w.Frame().SetState(1);
    QImage shot = w.grab().toImage();
    EXPECT_EQ(shot.pixel(0, 0) & 0xFFFFFF, 0xFF0000u);
    EXPECT_EQ(shot.pixel(1, 1) & 0xFFFFFF, 0xFF0000u);
    EXPECT_EQ(shot.pixel(2, 2) & 0xFFFFFF, 0u);
    // A resize below the border is refused.
    w.resize(3, 3);
    EXPECT_EQ(w.Frame().Width(), 101);
}

TEST(KORMonitor, FilmViewLaysOutPanelsAndDragsWindow) {
    TFilmPage page(TFilmSettings{});
    page.SetSize(12, 210, 297, UNIT_MM, "A4", "A4");
    page.SetPanels(2, 2);
    TfrFilms view(page);
    view.resize(400, 500);
    view.Relayout();
    for (int i = 0; i < 4; ++i) {
        TKORMonitor* m = view.MonitorWidget(i);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->size(), QSize(page.Monitor(i).Width(), page.Monitor(i).Height()));
        EXPECT_TRUE(view.FilmPanel()->rect().contains(m->geometry()));
    }
    // The page's panel ratio is kept on screen.
    const QRect film = view.FilmPanel()->geometry();
    EXPECT_NEAR(double(film.height()) / film.width(), 297.0 / 210.0, 0.02);

    // A channel shown in panel 1 takes window drags from the widget.
    TChImage& ch = page.Channel(1);
    ch.ImageInfo.cols = ch.ImageInfo.rows = 16;
    ch.ImageInfo.photometricInterpretation = "MONOCHROME2";
    ch.ImageInfo.bitsStored = 12;
    ch.SetWW(400);
    page.Core(1).SetChTrasf(&ch);
    TKORMonitor& w = *view.MonitorWidget(1);
    Send(w, QEvent::MouseButtonPress, {20, 20}, Qt::LeftButton, Qt::LeftButton);
    Send(w, QEvent::MouseMove, {25, 20}, Qt::NoButton, Qt::LeftButton);
    Send(w, QEvent::MouseButtonRelease, {25, 20}, Qt::LeftButton, Qt::NoButton);
    EXPECT_FLOAT_EQ(ch.WW(), 420.0f);
    // Fewer panels: the view drops the widgets of the panels that went.
    page.SetPanels(1, 1);
    view.Relayout();
    EXPECT_EQ(view.MonitorWidget(1), nullptr);
    ASSERT_NE(view.MonitorWidget(0), nullptr);
}

TEST(KORMonitor, FilmViewShowsTheInformationBand) {
    TFilmPage page(TFilmSettings{});
    page.SetSize(12, 210, 297, UNIT_MM, "A4", "A4");
    page.SetInfoRows(2);
    page.SetInfoCols(1, 2);
    page.SetInfoText(0, 0, "Rossi^Mario");
    page.SetInfoText(1, 1, "CT");
    page.SetInfoTextVisible(true);
    TfrFilms view(page);
    view.resize(400, 500);
    view.Relayout();
    const auto labels = view.FilmPanel()->findChildren<QLabel*>();
    ASSERT_EQ(labels.size(), 3);
    // Row 0 lies lowest, under the panels.
    const TRect low = page.InfoCellRect(0, 0), high = page.InfoCellRect(1, 1);
    EXPECT_GT(low.Top, high.Top);
    EXPECT_GE(low.Top, page.PanelRect(0).Bottom);
    bool found = false;
    for (QLabel* l : labels) found = found || (l->text() == "CT" && l->geometry().top() == high.Top);
    EXPECT_TRUE(found);
}

// A page larger than the view scrolls; the whole page never does. Scrolled
// to the end, the last row of panels lies in the viewport.
TEST(KORMonitor, FilmViewScrollsAPageLargerThanTheView) {
    struct Case {
        const char* name;
        TTypeFilmView view;
        int32_t zoom;
        bool vertical, horizontal;
    };
    const Case cases[] = {
        {"whole page", TTypeFilmView::twAllFilm, 150, false, false},
        {"page width", TTypeFilmView::twWidthFilm, 150, true, false},
        {"zoom 120", TTypeFilmView::twZoomFilm, 120, true, false},
        {"zoom 200", TTypeFilmView::twZoomFilm, 200, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TFilmPage page(TFilmSettings{});
        page.SetSize(12, 210, 297, UNIT_MM, "A4", "A4");
        page.SetPanels(2, 3);
        page.SetViewZoom(c.zoom);
        page.SetTypeView(c.view);
        TfrFilms view(page);
        view.resize(500, 400);
        view.show();
        view.Relayout();
        QApplication::processEvents();
        EXPECT_EQ(view.verticalScrollBar()->maximum() > 0, c.vertical);
        EXPECT_EQ(view.horizontalScrollBar()->maximum() > 0, c.horizontal);
        EXPECT_EQ(view.verticalScrollBar()->isVisible(), c.vertical);
        EXPECT_EQ(view.horizontalScrollBar()->isVisible(), c.horizontal);
        const QRect shown = view.viewport()->rect();
        if (!c.vertical && !c.horizontal) {
            // Centred as laid out for the whole view.
            const QRect film = view.FilmPanel()->geometry();
            EXPECT_LE(std::abs(film.left() - (500 - film.right() - 1)), 1);
            EXPECT_LE(std::abs(film.top() - (400 - film.bottom() - 1)), 1);
        }
        // The page reaches no further than the scroll range.
        const QRect film = view.FilmPanel()->geometry();
        EXPECT_LE(film.right() + 1, shown.width() + view.horizontalScrollBar()->maximum());
        EXPECT_LE(film.bottom() + 1, shown.height() + view.verticalScrollBar()->maximum());

        view.verticalScrollBar()->setValue(view.verticalScrollBar()->maximum());
        view.horizontalScrollBar()->setValue(view.horizontalScrollBar()->maximum());
        TKORMonitor* last = view.MonitorWidget(5);
        ASSERT_NE(last, nullptr);
        const QRect lastOnScreen(last->mapTo(view.viewport(), QPoint(0, 0)), last->size());
        EXPECT_TRUE(shown.contains(lastOnScreen.bottomRight())) << lastOnScreen.x() << "," << lastOnScreen.y();
        if (c.vertical) {
            // Panel 0 scrolled up out of sight.
            TKORMonitor* first = view.MonitorWidget(0);
            EXPECT_LT(first->mapTo(view.viewport(), QPoint(0, 0)).y(), 0);
        }
    }
}

// An error inside a core's mouse handling or drawing stays in the widget's
// event handler: it goes to OnError and the application runs on.
TEST(KORMonitor, ErrorsOfTheCoreStayInTheEventHandler) {
    struct TFailingCore : TCoreMonitor {
        using TCoreMonitor::TCoreMonitor;
        void MouseDown(TMonitorButton, TMonitorShift, int32_t, int32_t) override { throw EKorva("down failed"); }
        void DblClick() override { throw std::runtime_error("double click failed"); }
    };
    TKORMonitor w;
    w.Frame().SetCoreMonitor([](TMonitorFrame& f) { return std::make_unique<TFailingCore>(f); });
    std::vector<std::string> errors;
    w.OnError = [&](const std::string& text) { errors.push_back(text); };
    QTest::mouseClick(&w, Qt::LeftButton, {}, QPoint(50, 40));
    QTest::mouseDClick(&w, Qt::LeftButton, {}, QPoint(50, 40));
    ASSERT_GE(errors.size(), 2u);
    EXPECT_EQ(errors.front(), "down failed");
    EXPECT_EQ(errors.back(), "double click failed");
}
