// TfrmBrowser's search panel: the filter fields of the remote and
// local-archive study lists, "Cerca" and "Cancella".
#include <QGridLayout>
#include <QKeyEvent>

#include "dicom/util/Utils.h"
#include "platform/numconv.h"
#include "platform/qt/qtext.h"
#include "viewer/ui/formBrowser.h"

namespace korva {

namespace {

// No modality, then the codes offered.
constexpr const char* kModalities[] = {
    "", "CR", "CT", "MR", "MN", "US", "OT", "BI", "CD", "DD", "DG", "ES", "LS", "PT", "RG", "ST", "TG", "XA", "RF",
    "RTIMAGE", "RTDOSE", "RTSTRUCT", "RTPLAN", "RTRECORD", "HC", "DX", "MG", "IO", "PX", "GM", "SM", "XC", "PR",
    "AU", "ECG", "EPS", "HD", "SR", "IVUS", "OP", "SMR", "KO"};

// Days back of the date filter's items ("Oggi", "Ultimi tre giorni",
// "Ultima settimana", "Ultimo mese"); -1 for none.
int32_t DaysOfDateItem(int item) {
    // Maps the combo index to the days back it covers. "Oggi" is 0, today only. Item 2 gives 2, so
    // today and the two days before make three. Item 3 gives 6, a week counting today. Item 4
    // gives 30. Index 0 and any other index, including -1 from a combo with no current item, give
    // -1.
    switch (item) {
    case 1: return 0;
    case 2: return 2;
    case 3: return 6;
    case 4: return 30;
    default: return -1;
    }
}

// Enter in a search field clicks "Cerca".
class TEnterClicks : public QObject {
public:
    TEnterClicks(QPushButton* button, QObject* parent) : QObject(parent), FButton(button) {}

protected:
    // Return and Enter are consumed by returning true, so the watched field never receives them.
    // Every other event goes on to the base filter unchanged.
    bool eventFilter(QObject* watched, QEvent* e) override {
        if (e->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent*>(e)->key();
            if (key == Qt::Key_Return || key == Qt::Key_Enter) {
                FButton->click();
                return true;
            }
        }
        return QObject::eventFilter(watched, e);
    }

private:
    // The button is only pointed to, not owned. Both it and the filter are children of the search
    // panel.
    QPushButton* FButton;
};

// The page edit takes digits, Backspace and Enter; keys that type nothing
// (the arrows, Delete) keep their editing role.
class TPageKeys : public QObject {
public:
    using QObject::QObject;

protected:
    // Each character of the key's text is checked. A single character that is not a digit,
    // Backspace, CR or LF swallows the whole key: "7" passes and "a" is dropped. Keys whose text
    // is empty never enter the loop, so they always pass.
    bool eventFilter(QObject* watched, QEvent* e) override {
        if (e->type() == QEvent::KeyPress) {
            const QString t = static_cast<QKeyEvent*>(e)->text();
            for (const QChar c : t)
                if (!(c >= u'0' && c <= u'9') && c != u'\b' && c != u'\r' && c != u'\n') return true;
        }
        return QObject::eventFilter(watched, e);
    }
};

} // namespace

QWidget* TfrmBrowser::NewSearchPanel() {
    auto* panel = new QWidget(this);
    panel->setObjectName(QStringLiteral("pnlRicerca"));
    auto* grid = new QGridLayout(panel);
    grid->setContentsMargins(0, 0, 0, 0);
    // Each field is a TPagingKeys<QLineEdit> owned by the panel, with its placeholder converted
    // through ToQString.
    auto edit = [panel](const char* name, const char* placeholder) {
        // The paging keys page the images from a search field too.
        auto* e = new TPagingKeys<QLineEdit>(panel);
        e->setObjectName(QString::fromLatin1(name));
        e->setPlaceholderText(ToQString(placeholder));
        return e;
    };
    edtNominativo = edit("edtNominativo", "Cognome^Nome");
    edtPazienteID = edit("edtPazienteID", "ID paziente");
    edtAccessionNumber = edit("edtAccessionNumber", "Accession");
    edtNascita = edit("edtNascita", "Data nascita");
    edtDataStudio = edit("edtDataStudio", "Data studio");
    edtMedicoRefertante = edit("edtMedicoRefertante", "Medico refertante");
    edtDescrizione = edit("edtDescrizione", "Descrizione");
    cmbModality = new QComboBox(panel);
    cmbModality->setObjectName(QStringLiteral("cmbModality"));
    cmbModality->setToolTip(QStringLiteral("Modalità"));
    for (const char* m : kModalities) cmbModality->addItem(QString::fromLatin1(m));
    cmbFiltroData = new QComboBox(panel);
    cmbFiltroData->setObjectName(QStringLiteral("cmbFiltroData"));
    cmbFiltroData->setToolTip(QStringLiteral("Data studio"));
    // No filter, then four items that AggiornaLang names.
    for (int i = 0; i < 5; ++i) cmbFiltroData->addItem(QString());
    btnCerca = new QPushButton(QStringLiteral("Cerca"), panel);
    btnCerca->setObjectName(QStringLiteral("btnCerca"));
    btnCancella = new QPushButton(QStringLiteral("Cancella"), panel);
    btnCancella->setObjectName(QStringLiteral("btnCancella"));

    // Two rows: "Cerca" ends row 0 at column 4, and "Cancella" ends row 1 at column 5.
    QWidget* row0[] = {edtNominativo, edtPazienteID, edtAccessionNumber, edtNascita, btnCerca};
    QWidget* row1[] = {edtDataStudio, cmbFiltroData, cmbModality, edtMedicoRefertante, edtDescrizione, btnCancella};
    for (int c = 0; c < static_cast<int>(std::size(row0)); ++c) grid->addWidget(row0[c], 0, c);
    for (int c = 0; c < static_cast<int>(std::size(row1)); ++c) grid->addWidget(row1[c], 1, c);

    // One filter object serves all nine widgets, the two combos included.
    auto* enter = new TEnterClicks(btnCerca, panel);
    for (QWidget* w : {static_cast<QWidget*>(edtNominativo), static_cast<QWidget*>(edtPazienteID),
                       static_cast<QWidget*>(edtAccessionNumber), static_cast<QWidget*>(edtNascita),
                       static_cast<QWidget*>(edtDataStudio), static_cast<QWidget*>(edtMedicoRefertante),
                       static_cast<QWidget*>(edtDescrizione), static_cast<QWidget*>(cmbModality),
                       static_cast<QWidget*>(cmbFiltroData)})
        w->installEventFilter(enter);
    // edtPgStudy is dereferenced here, so it must exist before NewSearchPanel runs.
    edtPgStudy->installEventFilter(new TPageKeys(panel));
    // A search always starts again from page 1.
    connect(btnCerca, &QPushButton::clicked, this, [this] { AggiornaListaStudi(1); });
    connect(btnCancella, &QPushButton::clicked, this, [this] { ClearSearch(); });
    // The panel starts hidden; InitRemoteViewer and InitLocalViewer show it.
    panel->hide();
    return panel;
}

// Only the fields are reset. The list stays as it is until "Cerca" is pressed again.
void TfrmBrowser::ClearSearch() {
    for (QLineEdit* e : {edtNominativo, edtPazienteID, edtAccessionNumber, edtNascita, edtDataStudio,
                         edtMedicoRefertante, edtDescrizione})
        e->clear();
    cmbModality->setCurrentIndex(0);
    cmbFiltroData->setCurrentIndex(0);
}

// Surname and name are read from the name field starting at position 1, as two tokens split on '^'
// as the placeholder "Cognome^Nome" shows, and each is then trimmed. Other text fields are trimmed
// as well.
TRecordStudy TfrmBrowser::GetFiltro() const {
    TRecordStudy f;
    ClearRecordStudy(f);
    auto trimmed = [](const QLineEdit* e) { return std::string(numconv::TrimBlanks(FromQString(e->text()))); };
    const std::string name = FromQString(edtNominativo->text());
    int pos = 1;
    ReadEscapedToken(name, pos, U'^', f.Cognome, U'#');
    ReadEscapedToken(name, pos, U'^', f.Nome, U'#');
    f.Cognome = std::string(numconv::TrimBlanks(f.Cognome));
    f.Nome = std::string(numconv::TrimBlanks(f.Nome));
    f.PatientId = trimmed(edtPazienteID);
    f.AccessionNumber = trimmed(edtAccessionNumber);
    // The empty first modality item gives an empty modality filter.
    f.Modalities = std::string(numconv::TrimBlanks(FromQString(cmbModality->currentText())));
    f.MedicoRefertante = trimmed(edtMedicoRefertante);
    f.Descrizione = trimmed(edtDescrizione);
    // The two dates are passed exactly as typed, neither trimmed nor checked.
    f.DataNascita = FromQString(edtNascita->text());
    f.DataStudio = FromQString(edtDataStudio->text());
    f.filtro_n_giorni = DaysOfDateItem(cmbFiltroData->currentIndex());
    return f;
}

} // namespace korva
