/*
 * Edits a label's text, height, font, colours and style through a Qt dialog, and converts that
 * label between three forms: the plain TImageLabel record, the TGOLabel graphic object and the
 * composer parameters. Colours travel as 32-bit values with red in the low byte, green in the next
 * and blue in the third. TColorBox offers sixteen named presets, adds any other colour as a custom
 * entry, and can ask for one through a replaceable callback. The dialog is filled by SetFrom or
 * Clear, run, and read back with ApplyTo.
 */
#include "print/composerui/FormConfigLabel.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QSpinBox>

#include "platform/qt/qtext.h"
#include "print/core/GraphicObjs.h"
#include "print/params/ComposerParams.h"

namespace korva {

// Bits above 23 are ignored; e.g. 0x0000FF gives red 255, green 0, blue 0.
QColor ColorFromRec(uint32_t c) { return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF); }

// The height is always set in device millimetres. A transparent label gets a clear brush, any
// other a solid one in BkColor.
void ApplyLabel(const TImageLabel& from, TGOLabel& to) {
    to.Caption = from.Text;
    to.Height = from.mmHeight;
    to.UnitHeight = TUnitLength::ul_mmDevice;
    to.Font.Font.Name = from.FontName;
    to.Font.Font.Bold = from.Bold;
    to.Font.Font.Italic = from.Italic;
    to.Font.Color = from.Color;
    to.Brush = {from.BkColor, from.Transparent ? TBrushStyle::bsClear : TBrushStyle::bsSolid};
}

// Reverses ApplyLabel. Every brush style other than clear reads back as not transparent, and the
// height unit is not carried over. The braces fill TImageLabel's fields in declaration order, so
// they must follow that order.
TImageLabel LabelOf(const TGOLabel& l) {
    return {l.Caption,   l.Height,         l.Font.Font.Name, l.Font.Color, l.Brush.Color,
            l.Brush.Style == TBrushStyle::bsClear, l.Font.Font.Bold, l.Font.Font.Italic};
}

// Returns a reference to one function-local static, so a caller's changes to it persist and are
// what later Clear calls apply.
TImageLabel& LabelDefaults() {
    static TImageLabel d{"NEW LABEL"};
    return d;
}

// Any nonzero flag parameter becomes true.
TImageLabel LabelFromParams(const TComposerParams& p) {
    TImageLabel l;
    l.Text = p.LabelDefault.Get();
    l.mmHeight = p.mmHeightLabel;
    l.FontName = p.fontLabel.Get();
    l.Color = static_cast<uint32_t>(p.coloreLabel);
    l.BkColor = static_cast<uint32_t>(p.bkColorLabel);
    l.Transparent = p.trasparentLabel != 0;
    l.Bold = p.boldLabel != 0;
    l.Italic = p.corsiveLabel != 0;
    return l;
}

namespace {

struct TNamedColor {
    const char* name;
    uint32_t bgr;
};
// Values use ColorFromRec's byte order, so "Red" is 0x0000FF and "Blue" is 0xFF0000.
constexpr TNamedColor StandardColors[] = {
    {"Black", 0x000000}, {"Maroon", 0x000080}, {"Green", 0x008000}, {"Olive", 0x008080},
    {"Navy", 0x800000},  {"Purple", 0x800080}, {"Teal", 0x808000},  {"Gray", 0x808080},
    {"Silver", 0xC0C0C0}, {"Red", 0x0000FF},   {"Lime", 0x00FF00},  {"Yellow", 0x00FFFF},
    {"Blue", 0xFF0000},  {"Fuchsia", 0xFF00FF}, {"Aqua", 0xFFFF00}, {"White", 0xFFFFFF},
};

QIcon Swatch(uint32_t bgr) {
    QPixmap px(14, 14);
    px.fill(ColorFromRec(bgr));
    return QIcon(px);
}

} // namespace

TColorBox::TColorBox(QWidget* parent)
    : QWidget(parent), combo_(new QComboBox(this)), more_(new QPushButton("...", this)) {
    auto* l = new QHBoxLayout(this);
    l->setContentsMargins(0, 0, 0, 0);
    l->addWidget(combo_, 1);
    l->addWidget(more_);
    more_->setObjectName("btnMoreColors");
    // Enter in the dialog accepts it; it never opens the colour dialog.
    more_->setAutoDefault(false);
    // Wide enough for the "..." text plus 16 pixels of padding.
    more_->setFixedWidth(more_->fontMetrics().horizontalAdvance("...") + 16);
    // The named colours stay as presets.
    for (const auto& c : StandardColors) combo_->addItem(Swatch(c.bgr), c.name, QVariant::fromValue(c.bgr));
    // The default asks through QColorDialog and packs the answer back into the same byte order. A
    // cancelled dialog gives an invalid colour, hence nullopt and no change.
    AskColor = [this](uint32_t current) -> std::optional<uint32_t> {
        const QColor c = QColorDialog::getColor(ColorFromRec(current), this);
        if (!c.isValid()) return std::nullopt;
        return static_cast<uint32_t>(c.red() | (c.green() << 8) | (c.blue() << 16));
    };
    connect(more_, &QPushButton::clicked, this, [this] {
        // If a caller clears AskColor, the button does nothing.
        if (!AskColor) return;
        if (const std::optional<uint32_t> c = AskColor(Selected())) Select(*c);
    });
}

uint32_t TColorBox::Selected() const { return combo_->currentData().toUInt(); }

void TColorBox::Select(uint32_t color) {
    // The top byte is dropped first, so 0xFF0000FF still finds the "Red" preset.
    color &= 0xFFFFFF;
    int idx = combo_->findData(QVariant::fromValue(color));
    if (idx < 0) {
        // The label shows the stored value as six hex digits. Selecting the same custom value
        // again finds this entry, so no duplicate is added.
        combo_->addItem(Swatch(color), QString("Custom #%1").arg(color, 6, 16, QChar('0')), QVariant::fromValue(color));
        idx = combo_->count() - 1;
    }
    combo_->setCurrentIndex(idx);
}

TfrmConfigLabel::TfrmConfigLabel(QWidget* parent) : QDialog(parent) {
    setObjectName("frmSetupLabel");
    setWindowTitle("Font");
    QFont f("Tahoma");
    f.setPixelSize(11);
    setFont(f);
    resize(370, 297);
    auto* g = new QGridLayout(this);
    auto row = [&](int r, const char* labelName, const char* caption, QWidget* w) {
        auto* lab = new QLabel(caption, this);
        lab->setObjectName(labelName);
        g->addWidget(lab, r, 0);
        g->addWidget(w, r, 1);
    };
    edtEtichetta = new QLineEdit("New label", this);
    edtEtichetta->setObjectName("edtEtichetta");
    row(0, "Label1", "Etichetta", edtEtichetta);
    edtmmHeight = new QSpinBox(this);
    edtmmHeight->setObjectName("edtmmHeight");
    edtmmHeight->setRange(1, 50);
    edtmmHeight->setValue(7);
    row(1, "Label143", "Altezza", edtmmHeight);
    cmbFontname = new QComboBox(this);
    cmbFontname->setObjectName("cmbFontname");
    cmbFontname->addItems(QFontDatabase::families());
    row(2, "Label2", "Font", cmbFontname);
    cmbColorFont = new TColorBox(this);
    cmbColorFont->setObjectName("cmbColorFont");
    row(3, "lblFontColor", "Color font", cmbColorFont);
    chkBkTrasparent = new QCheckBox("Background trasparent", this);
    chkBkTrasparent->setObjectName("chkBkTrasparent");
    g->addWidget(chkBkTrasparent, 4, 1);
    cmbBkColor = new TColorBox(this);
    cmbBkColor->setObjectName("cmbBkColor");
    row(5, "Label3", "Background color", cmbBkColor);
    chkBold = new QCheckBox("Bold font", this);
    chkBold->setObjectName("chkBold");
    g->addWidget(chkBold, 6, 1);
    chkCursive = new QCheckBox("Cursive font", this);
    chkCursive->setObjectName("chkCursive");
    g->addWidget(chkCursive, 7, 1);
    auto* buttons = new QHBoxLayout;
    btnOK = new QPushButton("OK", this);
    btnOK->setObjectName("btnOK");
    btnAnnulla = new QPushButton("Annulla", this);
    btnAnnulla->setObjectName("btnAnnulla");
    btnOK->setDefault(true);
    btnAnnulla->setAutoDefault(false);
    buttons->addStretch();
    buttons->addWidget(btnOK);
    buttons->addWidget(btnAnnulla);
    g->addLayout(buttons, 8, 0, 1, 2);
    // Azione is 1 only after OK. showEvent resets it to 0 on each showing, so after the dialog
    // closes it tells whether OK closed it.
    connect(btnOK, &QPushButton::clicked, this, [this] {
        Azione = 1;
        accept();
    });
    connect(btnAnnulla, &QPushButton::clicked, this, &QDialog::reject);
}

void TfrmConfigLabel::showEvent(QShowEvent* e) {
    Azione = 0;
    QDialog::showEvent(e);
}

// Looks for the family by case-insensitive exact match first. It returns false, and leaves no font
// selected, when neither the name nor its substitute is listed.
bool TfrmConfigLabel::SelectFont(const std::string& name) {
    const QString q = ToQString(name);
    int idx = cmbFontname->findText(q, Qt::MatchFixedString);
    if (idx < 0 && !q.isEmpty()) {
        // The family the font system puts in the named one's place (Arial:
        // Liberation Sans), unless that is only its fallback for any name.
        const QString alias = QFontInfo(QFont(q)).family();
        // The probe name is not expected to exist, so its family is what the font system gives for
        // an unknown name.
        const QString fallback = QFontInfo(QFont("korva-no-such-font")).family();
        if (alias != fallback) idx = cmbFontname->findText(alias, Qt::MatchFixedString);
    }
    cmbFontname->setCurrentIndex(idx);
    return idx >= 0;
}

void TfrmConfigLabel::Clear() { SetFrom(LabelDefaults()); }

void TfrmConfigLabel::SetFrom(const TImageLabel& l) {
    edtEtichetta->setText(ToQString(l.Text));
    // QSpinBox clamps to its range of 1 to 50, so a height outside it reads back clamped in
    // ApplyTo.
    edtmmHeight->setValue(l.mmHeight);
    SelectFont(l.FontName);
    cmbColorFont->Select(l.Color);
    chkBkTrasparent->setChecked(l.Transparent);
    cmbBkColor->Select(l.BkColor);
    chkBold->setChecked(l.Bold);
    chkCursive->setChecked(l.Italic);
}

void TfrmConfigLabel::ApplyTo(TImageLabel& l) const {
    l.Text = FromQString(edtEtichetta->text());
    l.mmHeight = edtmmHeight->value();
    // With no font selected, the record keeps its FontName, so a font missing here survives a
    // SetFrom then ApplyTo round trip.
    if (cmbFontname->currentIndex() >= 0) l.FontName = FromQString(cmbFontname->currentText());
    l.Color = cmbColorFont->Selected();
    l.Transparent = chkBkTrasparent->isChecked();
    l.BkColor = cmbBkColor->Selected();
    l.Bold = chkBold->isChecked();
    l.Italic = chkCursive->isChecked();
}

} // namespace korva
