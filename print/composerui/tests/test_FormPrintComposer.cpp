#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QMenu>
#include <QTabBar>

#include "print/composerui/FormPrintComposer.h"
#include "testsupport/korva_test.h"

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
