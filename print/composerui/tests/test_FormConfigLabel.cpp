#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFontDatabase>
#include <QFontInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>

#include "print/composerui/FormConfigLabel.h"
#include "print/core/GraphicObjs.h"
#include "testsupport/korva_test.h"

using namespace korva;
using namespace korva::test;

namespace {
[[maybe_unused]] const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new QtEnvironment<QApplication>);
}

TEST(FormConfigLabel, FontListFindsMetricCompatibleFamily) {
    TfrmConfigLabel w;
    EXPECT_EQ(w.objectName(), "frmSetupLabel");
    // "Arial" is either installed or stands for a metric-compatible family.
    EXPECT_TRUE(w.SelectFont("Arial"));
    const QString chosen = w.cmbFontname->currentText();
    EXPECT_EQ(QFontInfo(QFont(chosen)).family(), QFontInfo(QFont("Arial")).family());
    if (!QFontDatabase::families().contains("Arial")) {
        EXPECT_EQ(chosen, "Liberation Sans");
    }

    // A name nothing stands for leaves no selection, and the label keeps its font.
    EXPECT_FALSE(w.SelectFont("Korva Unknown Face"));
    EXPECT_EQ(w.cmbFontname->currentIndex(), -1);
    TImageLabel l;
    l.FontName = "Kept";
    w.ApplyTo(l);
    EXPECT_EQ(l.FontName, "Kept");
}

TEST(FormConfigLabel, DefaultsAndRoundTrip) {
    TfrmConfigLabel w;
    w.Clear();
    EXPECT_EQ(w.edtEtichetta->text(), "NEW LABEL");
    EXPECT_EQ(w.edtmmHeight->value(), 6);
    EXPECT_TRUE(w.chkBkTrasparent->isChecked());
    EXPECT_GE(w.cmbFontname->currentIndex(), 0);  // "Arial" resolves here

    TImageLabel in{"Lesion", 12, "Arial", 0x123456, 0x0000FF, false, true, true};
    w.SetFrom(in);
    TImageLabel out;
    w.ApplyTo(out);
    EXPECT_EQ(out.Text, "Lesion");
    EXPECT_EQ(out.mmHeight, 12);
    EXPECT_EQ(out.Color, 0x123456u);  // a colour outside the standard ones is kept
    EXPECT_EQ(out.BkColor, 0x0000FFu);
    EXPECT_FALSE(out.Transparent);
    EXPECT_TRUE(out.Bold);
    EXPECT_TRUE(out.Italic);

    // A label annotation takes the settings (height in mm of the device, a
    // solid brush unless transparent) and gives them back.
    TGOLabel label;
    ApplyLabel(out, label);
    EXPECT_EQ(label.UnitHeight, TUnitLength::ul_mmDevice);
    EXPECT_EQ(label.Brush.Style, TBrushStyle::bsSolid);
    const TImageLabel back = LabelOf(label);
    EXPECT_EQ(back.Text, "Lesion");
    EXPECT_EQ(back.mmHeight, 12);
    EXPECT_EQ(back.Color, 0x123456u);
    EXPECT_EQ(back.BkColor, 0x0000FFu);
    EXPECT_FALSE(back.Transparent);
    EXPECT_TRUE(back.Bold && back.Italic);
}

TEST(FormConfigLabel, OnlyOkSetsAzione) {
    TfrmConfigLabel w;
    w.show();
    w.btnOK->click();
    EXPECT_EQ(w.Azione, 1);
    w.show();  // showing again clears it
    EXPECT_EQ(w.Azione, 0);
    w.close();  // the title-bar close acts like "Annulla"
    EXPECT_EQ(w.Azione, 0);
    w.show();
    w.btnAnnulla->click();
    EXPECT_EQ(w.Azione, 0);
}

// Enter accepts the window from whichever field it is typed in; the "..."
// colour buttons never take it.
TEST(FormConfigLabel, EnterAcceptsAndOpensNoColourDialog) {
    TfrmConfigLabel w;
    bool asked = false;
    for (TColorBox* box : {w.cmbColorFont, w.cmbBkColor})
        box->AskColor = [&](uint32_t) -> std::optional<uint32_t> {
            asked = true;
            return std::nullopt;
        };
    EXPECT_TRUE(w.btnOK->isDefault());
    for (QWidget* field : std::initializer_list<QWidget*>{w.edtEtichetta, w.edtmmHeight, w.chkBold}) {
        SCOPED_TRACE(field->objectName().toStdString());
        w.show();
        ASSERT_EQ(w.Azione, 0);
        QTest::keyClick(field, Qt::Key_Return);
        EXPECT_EQ(w.Azione, 1);
        EXPECT_FALSE(w.isVisible());
        EXPECT_FALSE(asked);
    }
    for (TColorBox* box : {w.cmbColorFont, w.cmbBkColor}) EXPECT_FALSE(box->MoreButton()->autoDefault());
}

// Any colour, through the colour dialog; the named colours stay as presets.
TEST(FormConfigLabel, ColoursBeyondTheNamedOnes) {
    TfrmConfigLabel w;
    for (TColorBox* box : {w.cmbColorFont, w.cmbBkColor}) {
        EXPECT_EQ(box->Combo()->itemText(0), "Black");
        uint32_t asked = 1;
        box->Select(0x0000FF);
        box->AskColor = [&](uint32_t current) -> std::optional<uint32_t> {
            asked = current;
            return 0x3366CC;
        };
        box->MoreButton()->click();
        EXPECT_EQ(asked, 0x0000FFu);
        EXPECT_EQ(box->Selected(), 0x3366CCu);
        // Cancelled: the colour stays.
        box->AskColor = [](uint32_t) -> std::optional<uint32_t> { return std::nullopt; };
        box->MoreButton()->click();
        EXPECT_EQ(box->Selected(), 0x3366CCu);
    }
    TImageLabel l;
    w.ApplyTo(l);
    EXPECT_EQ(l.Color, 0x3366CCu);
    EXPECT_EQ(l.BkColor, 0x3366CCu);
}
