#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QMenu>
#include <QMouseEvent>
#include <QTabBar>

#include "print/composerui/FormPrintComposer.h"
#include "print/composer/tests/composer_sample.h"

using namespace korva;
using namespace korva::test;

namespace {
[[maybe_unused]] const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new QtEnvironment<QApplication>);
}

TEST(FormPrintComposer, NamesMenusAndPageActions) {
    TfrmPrintComposer w;
    EXPECT_EQ(w.windowTitle(), "Print Composer");
    for (const char* name : {"toolOperazioni", "pageFilm", "cmbSizeFilm", "cmbMediumType", "cmbFilmDest", "popMatrix",
                             "popPrintOne", "popTypeView", "popFilmOrientation", "popPrinterDicom", "popMonitor",
                             "acAddFilm", "acRemoveFilm", "acPrint_one_one", "acPrintWindows", "acExportJPeg",
                             "btnZoomImage", "btnTesto", "prone_100", "pm_row_8"})
        EXPECT_NE(w.findChild<QObject*>(name), nullptr) << name;
    EXPECT_EQ(w.cmbSizeFilm->currentText(), "A4");
    EXPECT_EQ(w.cmbSizeFilm->count(), 12);
    EXPECT_EQ(w.Tool(), TComposerTool::Zoom);

    // The grid menu: rows 2, columns 3.
    auto* rows2 = w.findChild<QMenu*>("pm_row_2");
    ASSERT_NE(rows2, nullptr);
    rows2->actions().at(2)->trigger();
    EXPECT_EQ(w.Model().CurrentFilm().CountX(), 3);
    EXPECT_EQ(w.Model().CurrentFilm().CountY(), 2);

    // Page maximum: "Add film" is disabled once reached.
    w.Model().MaxFilms = 2;
    w.acAddFilm->trigger();
    EXPECT_FALSE(w.acAddFilm->isEnabled());
    EXPECT_EQ(w.pageFilm->count(), 2);
    EXPECT_EQ(w.pageFilm->tabText(1), "Film 2");
    w.RemoveCurrentFilm();
    w.RemoveCurrentFilm();
    w.Aggiorna();
    EXPECT_EQ(w.pageFilm->count(), 1);
    EXPECT_EQ(w.pageFilm->tabText(0), "Film 1");

    // Film size A3 turns a landscape page to portrait.
    w.Model().CurrentFilm().IsVertical = false;
    w.cmbSizeFilm->setCurrentIndex(w.cmbSizeFilm->findText("A3"));
    emit w.cmbSizeFilm->activated(w.cmbSizeFilm->currentIndex());
    EXPECT_TRUE(w.Model().CurrentFilm().IsVertical);
    EXPECT_EQ(w.Model().CurrentFilm().Size().SizeDicom, "A3");

    // 1:1 items read "A<n>" until a language update, then "<n> %".
    auto* one = w.findChild<QAction*>("prone_95");
    ASSERT_NE(one, nullptr);
    EXPECT_EQ(one->text(), "A95");
    one->trigger();
    EXPECT_EQ(w.Model().CurrentFilm().ZoomOneOne(), 95);
    w.AggiornaCaptionAfterLang();
    EXPECT_EQ(one->text(), "95 %");
}

TEST(FormPrintComposer, RightDragOnOnePanelMovesEveryWindowWhenAllSelected) {
    ScopedTempDir dir("korva_compose_drag");
    const auto images = SampleImages(KORVA_MAKESAMPLE_BIN, dir.path(), 2);
    if (images.size() < 2) GTEST_SKIP() << "sample medium not available";
    TfrmPrintComposer w;
    w.resize(900, 700);
    w.show();
    w.SetPanelsCurrentFilm(2, 1);
    ASSERT_TRUE(w.OpenFileDicom(images[0]));
    ASSERT_TRUE(w.OpenFileDicom(images[1]));
    QApplication::processEvents();
    TComposerPage& page = w.Model().CurrentFilm();
    const double ww0 = page.Image(0)->WW, ww1 = page.Image(1)->WW;

    // A right drag to the right over the left panel widens its window ...
    QWidget* view = w.findChild<QWidget*>("frFilms");
    ASSERT_NE(view, nullptr);
    const QRect r = view->rect();
    const QPoint from(r.center().x() - r.width() / 8, r.center().y()), to = from + QPoint(60, 0);
    auto send = [&](QEvent::Type type, QPoint p, Qt::MouseButton b, Qt::MouseButtons held) {
        QMouseEvent e(type, QPointF(p), view->mapToGlobal(QPointF(p)), b, held, Qt::NoModifier);
        QApplication::sendEvent(view, &e);
    };
    send(QEvent::MouseButtonPress, from, Qt::RightButton, Qt::RightButton);
    for (int k = 1; k <= 3; ++k) send(QEvent::MouseMove, from + (to - from) * k / 3, Qt::NoButton, Qt::RightButton);
    send(QEvent::MouseButtonRelease, to, Qt::RightButton, Qt::NoButton);
    const double grown = page.Image(0)->WW - ww0;
    EXPECT_GT(grown, 0);
    // ... and, all panels being selected, the other panel's by as much at the release.
    EXPECT_DOUBLE_EQ(page.Image(1)->WW - ww1, grown);
}

// A left drag with the line tool draws a line over the panel (then the pointer
// is back); an angle takes a drag for its first arm and a second for the
// other; deleting the selected objects gives back the plain output.
TEST(FormPrintComposer, ShapeToolsDrawByDragAndDeleteRemoves) {
    ScopedTempDir dir("korva_compose_shapes");
    const auto images = SampleImages(KORVA_MAKESAMPLE_BIN, dir.path(), 1);
    if (images.empty()) GTEST_SKIP() << "sample medium not available";
    TfrmPrintComposer w;
    w.resize(900, 700);
    w.show();
    w.SetPanelsCurrentFilm(1, 1);
    ASSERT_TRUE(w.OpenFileDicom(images[0]));
    QApplication::processEvents();
    TComposerPage& page = w.Model().CurrentFilm();
    TComposerImage& im = *page.Image(0);
    const QImage plain = page.Render(w.Model().Settings);

    QWidget* view = w.findChild<QWidget*>("frFilms");
    ASSERT_NE(view, nullptr);
    auto drag = [&](QPoint from, QPoint to) {
        auto send = [&](QEvent::Type type, QPoint p, Qt::MouseButton b, Qt::MouseButtons held) {
            QMouseEvent e(type, QPointF(p), view->mapToGlobal(QPointF(p)), b, held, Qt::NoModifier);
            QApplication::sendEvent(view, &e);
        };
        send(QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
        for (int k = 1; k <= 3; ++k) send(QEvent::MouseMove, from + (to - from) * k / 3, Qt::NoButton, Qt::LeftButton);
        send(QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
    };
    const QPoint c = view->rect().center();

    w.SetTool(TComposerTool::Line);
    drag(c - QPoint(60, 0), c + QPoint(60, 0));
    ASSERT_EQ(im.Shapes.size(), 1u);
    EXPECT_EQ(im.Shapes[0].Kind, TShapeKind::Line);
    EXPECT_LT(im.Shapes[0].A.x(), im.Shapes[0].B.x());
    EXPECT_NEAR(im.Shapes[0].A.y(), im.Shapes[0].B.y(), 1.0);
    EXPECT_EQ(w.Tool(), TComposerTool::Cursor);
    EXPECT_TRUE(im.Shapes[0].Selected);
    im.Shapes[0].Selected = false;  // as a later shape leaves it
    const QImage lined = page.Render(w.Model().Settings);
    EXPECT_NE(lined, plain);

    // A click without a drag draws nothing.
    w.SetTool(TComposerTool::Rectangle);
    drag(c, c);
    EXPECT_EQ(im.Shapes.size(), 1u);

    w.SetTool(TComposerTool::Angle);
    drag(c, c + QPoint(60, -40));
    drag(c + QPoint(0, 50), c + QPoint(-50, 40));
    ASSERT_EQ(im.Shapes.size(), 2u);
    const TImageShape& ang = im.Shapes[1];
    EXPECT_EQ(ang.Kind, TShapeKind::Angle);
    EXPECT_GT(ang.B.x(), ang.A.x());
    EXPECT_LT(ang.C.x(), ang.A.x());
    EXPECT_TRUE(ang.Selected);
    EXPECT_FALSE(im.Shapes[0].Selected);

    // The selected angle goes, then the line once selected with the pointer.
    w.DeleteSelectedObjects(0);
    EXPECT_EQ(page.Render(w.Model().Settings), lined);
    w.SetTool(TComposerTool::Cursor);
    drag(c + QPoint(30, 0), c + QPoint(30, 0));
    ASSERT_TRUE(im.Shapes.at(0).Selected);
    w.DeleteSelectedObjects(0);
    EXPECT_TRUE(im.Shapes.empty());
    EXPECT_EQ(page.Render(w.Model().Settings), plain);
}
