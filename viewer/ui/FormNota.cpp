/*
 * Builds two study-text dialogs on a shared base. TfrmStudyText lays out read-only study fields, a
 * Body layout for the texts, a notice label and a button row; TfrmNota and TfrmReferto fill Body
 * and add to that row. FillNotaForm and FillRefertoForm load a study row into a form and clear its
 * texts and change flag, and FillRefertoForm also builds name=value pairs for a template. As built
 * here, every text is read-only and Salva, "Note standard" and Stampa are disabled. A text change
 * sets IsChanged, and Annulla resets it.
 */
#include "viewer/ui/FormNota.h"

#include <QAction>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextEdit>
#include <QToolButton>
#include <QVBoxLayout>

#include "dicom/util/Variable.h"
#include "platform/qt/qtext.h"

namespace korva {

namespace {

// Adds a read-only line edit as a labelled form row. The label is read as UTF-8 because labels
// such as "Modalità" carry accents.
QLineEdit* AddEdit(QWidget* parent, QFormLayout* form, const char* label, const char* name) {
    auto* e = new QLineEdit(parent);
    e->setObjectName(QLatin1String(name));
    e->setReadOnly(true);
    form->addRow(QString::fromUtf8(label), e);
    return e;
}

// Fills the TStudyEdits members of f with widgets owned by parent. The returned layout has no
// parent until the caller adds it.
QFormLayout* BuildStudyEdits(QWidget* parent, TStudyEdits& f) {
    auto* form = new QFormLayout;
    f.edtIdPaziente = AddEdit(parent, form, "ID paziente", "edtIdPaziente");
    f.edtNominativo = AddEdit(parent, form, "Nominativo", "edtNominativo");
    f.edtNascita = AddEdit(parent, form, "Data nascita", "edtNascita");
    f.edtSesso = AddEdit(parent, form, "Sesso", "edtSesso");
    f.edtDataStudio = AddEdit(parent, form, "Data studio", "edtDataStudio");
    f.edtAccessionNumber = AddEdit(parent, form, "Accession number", "edtAccessionNumber");
    f.edtModality = AddEdit(parent, form, "Modalità", "edtModality");
    f.edtDescrizione = AddEdit(parent, form, "Descrizione", "edtDescrizione");
    // The password field is masked, and FillStudyEdits never sets it, so its text is left as it
    // was.
    f.edtPassword = AddEdit(parent, form, "Password", "edtPassword");
    f.edtPassword->setEchoMode(QLineEdit::Password);
    return form;
}

// Surname and name are joined by a space: "Rossi" and "Mario" give "Rossi Mario", while an empty
// name leaves a trailing space.
void FillStudyEdits(TStudyEdits& f, const TRecordStudy& row) {
    f.edtIdPaziente->setText(ToQString(row.PatientId));
    f.edtNominativo->setText(ToQString(row.Cognome + " " + row.Nome));
    f.edtNascita->setText(ToQString(row.DataNascita));
    f.edtSesso->setText(ToQString(row.Sesso));
    f.edtDataStudio->setText(ToQString(row.DataStudio));
    f.edtAccessionNumber->setText(ToQString(row.AccessionNumber));
    f.edtModality->setText(ToQString(row.Modalities));
    f.edtDescrizione->setText(ToQString(row.Descrizione));
}

QPushButton* AddButton(QWidget* parent, QHBoxLayout* row, const char* caption, const char* name) {
    auto* b = new QPushButton(QString::fromUtf8(caption), parent);
    b->setObjectName(QLatin1String(name));
    row->addWidget(b);
    return b;
}

// A button of the editor's row, standing for its action.
QAction* AddAction(QWidget* bar, const char* text, const char* name) {
    auto* a = new QAction(QString::fromUtf8(text), bar);
    a->setObjectName(QLatin1String(name));
    bar->addAction(a);
    auto* b = new QToolButton(bar);
    b->setDefaultAction(a);
    bar->layout()->addWidget(b);
    return a;
}

} // namespace

// Body and ButtonRow stay reachable so that subclasses can fill them. Chiudi rejects here, while
// Annulla is connected by each subclass.
TfrmStudyText::TfrmStudyText(QWidget* parent, const char* name, const char* caption) : QDialog(parent) {
    setObjectName(QLatin1String(name));
    setWindowTitle(QString::fromUtf8(caption));
    auto* main = new QVBoxLayout(this);
    main->addLayout(BuildStudyEdits(this, *this));
    Body = new QVBoxLayout;
    main->addLayout(Body, 1);
    lblSolaLettura = new QLabel(QString::fromUtf8(MsgTextsNotSaved), this);
    lblSolaLettura->setObjectName(QStringLiteral("lblSolaLettura"));
    lblSolaLettura->setWordWrap(true);
    main->addWidget(lblSolaLettura);
    ButtonRow = new QHBoxLayout;
    btnSalva = AddButton(this, ButtonRow, "Salva", "btnSalva");
    btnAnnulla = AddButton(this, ButtonRow, "Annulla", "btnAnnulla");
    btnChiudi = AddButton(this, ButtonRow, "Chiudi", "btnChiudi");
    main->addLayout(ButtonRow);
    btnSalva->setEnabled(false);
    connect(btnChiudi, &QPushButton::clicked, this, &QDialog::reject);
}

TfrmNota::TfrmNota(QWidget* parent) : TfrmStudyText(parent, "frmNota", "Nota") {
    // Both notes have stretch 1, so they share Body's height equally.
    edtNota = new QPlainTextEdit(this);
    edtNota->setObjectName(QStringLiteral("edtNota"));
    edtNota1 = new QPlainTextEdit(this);
    edtNota1->setObjectName(QStringLiteral("edtNota1"));
    Body->addWidget(edtNota, 1);
    Body->addWidget(edtNota1, 1);
    edtNota->setReadOnly(true);
    edtNota1->setReadOnly(true);
    // textChanged also fires on setPlainText. The Annulla handler below therefore sets IsChanged =
    // false only after refilling both texts, or the refill would leave the flag set.
    for (QPlainTextEdit* e : {edtNota, edtNota1})
        connect(e, &QPlainTextEdit::textChanged, this, [this] { IsChanged = true; });
    // Back to the texts as given.
    connect(btnAnnulla, &QPushButton::clicked, this, [this] {
        edtNota->setPlainText(ToQString(Testo));
        edtNota1->setPlainText(ToQString(Testo1));
        IsChanged = false;
    });
}

TfrmReferto::TfrmReferto(QWidget* parent) : TfrmStudyText(parent, "frmReferto", "Referto") {
    // A row of tool buttons rather than a tool bar: a tool bar's overflow
    // icon makes Qt load every image-format plugin, and this form is made at
    // start-up.
    tlbEditor = new QWidget(this);
    tlbEditor->setObjectName(QStringLiteral("tlbEditor"));
    auto* tools = new QHBoxLayout(tlbEditor);
    tools->setContentsMargins(0, 0, 0, 0);
    tools->setSpacing(0);
    rtfReferto = new QTextEdit(this);
    rtfReferto->setObjectName(QStringLiteral("rtfReferto"));
    rtfTemplate = new QTextEdit(this);
    rtfTemplate->setObjectName(QStringLiteral("rtfTemplate"));
    rtfTemplate->hide();
    connect(AddAction(tlbEditor, "Annulla modifica", "actUndo"), &QAction::triggered, rtfReferto, &QTextEdit::undo);
    connect(AddAction(tlbEditor, "Ripeti", "actRedo"), &QAction::triggered, rtfReferto, &QTextEdit::redo);
    connect(AddAction(tlbEditor, "Taglia", "actCut"), &QAction::triggered, rtfReferto, &QTextEdit::cut);
    connect(AddAction(tlbEditor, "Copia", "actCopy"), &QAction::triggered, rtfReferto, &QTextEdit::copy);
    connect(AddAction(tlbEditor, "Incolla", "actPaste"), &QAction::triggered, rtfReferto, &QTextEdit::paste);
    // Any weight other than Bold becomes Bold, and Bold goes back to Normal.
    connect(AddAction(tlbEditor, "Grassetto", "actBold"), &QAction::triggered, this, [this] {
        rtfReferto->setFontWeight(rtfReferto->fontWeight() == QFont::Bold ? QFont::Normal : QFont::Bold);
    });
    connect(AddAction(tlbEditor, "Corsivo", "actItalic"), &QAction::triggered, this,
            [this] { rtfReferto->setFontItalic(!rtfReferto->fontItalic()); });
    connect(AddAction(tlbEditor, "Sottolineato", "actUnderline"), &QAction::triggered, this,
            [this] { rtfReferto->setFontUnderline(!rtfReferto->fontUnderline()); });
    tools->addStretch(1);
    Body->addWidget(tlbEditor);
    Body->addWidget(rtfReferto, 1);
    rtfReferto->setReadOnly(true);
    // The tool row is disabled together with the read-only editor.
    tlbEditor->setEnabled(false);
    Body->addWidget(rtfTemplate);
    btnNoteStandard = AddButton(this, ButtonRow, "Note standard", "btnNoteStandard");
    btnStampa = AddButton(this, ButtonRow, "Stampa", "btnStampa");
    btnNoteStandard->setEnabled(false);
    btnStampa->setEnabled(false);
    connect(rtfReferto, &QTextEdit::textChanged, this, [this] { IsChanged = true; });
    // Annulla empties the report rather than restoring it. The clear fires textChanged, so the
    // flag is reset afterwards.
    connect(btnAnnulla, &QPushButton::clicked, this, [this] {
        rtfReferto->clear();
        IsChanged = false;
    });
}

// Clearing the two edits fires textChanged, so IsChanged must be set to false last.
void FillNotaForm(TfrmNota& form, const TRecordStudy& row) {
    form.IdStudio = row.Index;
    FillStudyEdits(form, row);
    form.Testo.clear();
    form.Testo1.clear();
    form.edtNota->clear();
    form.edtNota1->clear();
    form.IsChanged = false;
}

// TemplateValues is cleared first, so a refill does not append to the previous study's pairs. The
// eleven study pairs plus "user" make twelve entries, for example "cognome=Rossi", with values
// taken as they are.
void FillRefertoForm(TfrmReferto& form, const TRecordStudy& row, const TVariable* remoteConfig) {
    form.TemplateValues.clear();
    form.IdStudio = row.Index;
    FillStudyEdits(form, row);
    form.rtfReferto->clear();
    form.rtfTemplate->clear();
    form.IsChanged = false;
    const std::pair<const char*, const std::string*> values[] = {
        {"cognome", &row.Cognome},         {"nome", &row.Nome},
        {"paziente_id", &row.PatientId},   {"data_nascita", &row.DataNascita},
        {"sesso", &row.Sesso},             {"data_studio", &row.DataStudio},
        {"ora_studio", &row.OraStudio},    {"eta", &row.Eta},
        {"modalities", &row.Modalities},   {"accession_number", &row.AccessionNumber},
        {"descrizione", &row.Descrizione},
    };
    for (const auto& [name, value] : values) form.TemplateValues.push_back(std::string(name) + "=" + *value);
    // With no config, or no "nominativo" element, null is passed to TryAsString with an empty
    // default.
    const TVariable* user = remoteConfig ? remoteConfig->GetElement("nominativo") : nullptr;
    form.TemplateValues.push_back("user=" + TVariable::TryAsString(user, ""));
}

} // namespace korva
