#pragma once
// The note form and the report-text form that the browser fills from its
// current study row. The forms show what they are given; keeping notes and
// reports is not the viewer's: their texts are read-only, the form says so,
// and the save, standard-note and print buttons stay disabled (nothing typed
// could be kept).
#include <QDialog>
#include <cstdint>
#include <string>
#include <vector>

#include "viewer/DicomDir.h"
#include "viewer/ui/ViewerUiMessages.h"

class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTextEdit;
class QVBoxLayout;

namespace korva {

class TVariable;

// The eight study edits and the password edit both forms carry.
struct TStudyEdits {
    QLineEdit* edtIdPaziente;
    QLineEdit* edtNominativo;
    QLineEdit* edtNascita;
    QLineEdit* edtSesso;
    QLineEdit* edtDataStudio;
    QLineEdit* edtAccessionNumber;
    QLineEdit* edtModality;
    QLineEdit* edtDescrizione;
    QLineEdit* edtPassword;
};

// Shown on both forms: why their texts cannot be edited.
inline constexpr auto& MsgTextsNotSaved = msg::TextsNotSaved;

// What both forms share: the study edits above, their own boxes in Body,
// why they are read-only, the buttons "Salva" (off), "Annulla" and "Chiudi" below.
class TfrmStudyText : public QDialog, public TStudyEdits {
public:
    int32_t IdStudio = -1;
    bool IsChanged = false;

    QLabel* lblSolaLettura;

    QPushButton* btnSalva;
    QPushButton* btnAnnulla;
    QPushButton* btnChiudi;

protected:
    TfrmStudyText(QWidget* parent, const char* name, const char* caption);
    QVBoxLayout* Body;
    QHBoxLayout* ButtonRow;
};

// "Nota": a study's note.
class TfrmNota : public TfrmStudyText {
public:
    explicit TfrmNota(QWidget* parent = nullptr);

    std::string Testo, Testo1;  // the note's two texts as given
    QPlainTextEdit* edtNota;
    QPlainTextEdit* edtNota1;
};

// "Referto": a study's report text, written from templates.
class TfrmReferto : public TfrmStudyText {
public:
    explicit TfrmReferto(QWidget* parent = nullptr);

    // "name=value" lines that fill the placeholders of a report template.
    std::vector<std::string> TemplateValues;

    QWidget* tlbEditor;  // the editing buttons
    QTextEdit* rtfReferto;   // the text being written
    QTextEdit* rtfTemplate;  // a second box, hidden: where templates are merged
    QPushButton* btnNoteStandard;
    QPushButton* btnStampa;
};

// The note form from the current row: its study, the eight edits, empty texts.
void FillNotaForm(TfrmNota& form, const TRecordStudy& row);
// The report-text form from the current row: its study, the eight edits,
// empty boxes and the template values; "user" is the remote configuration's
// "nominativo" (empty without a configuration or that key).
void FillRefertoForm(TfrmReferto& form, const TRecordStudy& row, const TVariable* remoteConfig = nullptr);

} // namespace korva
