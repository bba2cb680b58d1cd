#pragma once
// The label settings window ("Font"): text, height, font, colours and style of
// a text label, shown modally when a label is placed or edited.
#include <QDialog>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

class QColor;

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;
class QSpinBox;

namespace korva {

class TGOLabel;
struct TComposerParams;

// What the label window sets on a text label; colours are 0x00BBGGRR.
struct TImageLabel {
    std::string Text;
    int32_t mmHeight = 6;
    std::string FontName = "Arial";
    uint32_t Color = 0xFFFFFF;
    uint32_t BkColor = 0x000000;
    bool Transparent = true;
    bool Bold = false;
    bool Italic = false;
};

// The settings onto a label annotation (its height in mm of the device) and back.
void ApplyLabel(const TImageLabel& from, TGOLabel& to);
TImageLabel LabelOf(const TGOLabel& l);

// 0x00BBGGRR as a colour.
QColor ColorFromRec(uint32_t c);

// A colour choice over the standard colours; a colour outside them is added
// as a custom entry. Colours are 0x00BBGGRR.
class TColorBox;

// The defaults a fresh window shows; the host sets them.
TImageLabel& LabelDefaults();
// The label defaults the host's parameter record carries.
TImageLabel LabelFromParams(const TComposerParams& p);

class TfrmConfigLabel : public QDialog {
public:
    explicit TfrmConfigLabel(QWidget* parent = nullptr);

    // Puts the defaults into the controls.
    void Clear();
    // Fills the controls from a label.
    void SetFrom(const TImageLabel& l);
    // Applies the controls to a label; the font only when one is selected.
    void ApplyTo(TImageLabel& l) const;
    // Selects the installed family name stands for: the family itself, else
    // the one the system substitutes for it (Arial: Liberation Sans). False
    // leaves no selection.
    bool SelectFont(const std::string& name);

    int32_t Azione = 0;  // 1 when closed with OK

    QLineEdit* edtEtichetta;
    QSpinBox* edtmmHeight;
    QComboBox* cmbFontname;
    TColorBox* cmbColorFont;
    QCheckBox* chkBkTrasparent;
    TColorBox* cmbBkColor;
    QCheckBox* chkBold;
    QCheckBox* chkCursive;
    QPushButton* btnOK;
    QPushButton* btnAnnulla;

protected:
    void showEvent(QShowEvent* e) override;
};

class TColorBox : public QWidget {
public:
    explicit TColorBox(QWidget* parent = nullptr);
    uint32_t Selected() const;
    void Select(uint32_t color);
    QComboBox* Combo() const { return combo_; }
    // "..." beside the list: any colour, through the system's colour dialog.
    QPushButton* MoreButton() const { return more_; }
    // Asks for a colour starting from current; none when cancelled (the
    // system's colour dialog by default).
    std::function<std::optional<uint32_t>(uint32_t current)> AskColor;

private:
    QComboBox* combo_;
    QPushButton* more_;
};

} // namespace korva
