// The exit window's toggle message and keys, and what the note and
// report-text forms receive from a study row; offscreen platform.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTextEdit>

#include "dicom/util/Variable.h"
#include "testsupport/korva_test.h"
#include "viewer/ui/FormExit.h"
#include "viewer/ui/FormNota.h"
#include "viewer/ui/FormTagsDicom.h"
#include "viewer/ui/ViewerMain.h"

using namespace korva;

namespace {

// Registered at static start so a QApplication exists before any test builds a widget.
const auto* const kQt = ::testing::AddGlobalTestEnvironment(new test::QtEnvironment<QApplication>);

// Counts the shows of a window and whether it was modal when shown.
class ShowProbe : public QObject {
public:
    int shows = 0;
    bool modal = false;
    // Sees every event of the watched window; returning false lets each one go on. modal keeps the
    // state at the latest show.
    bool eventFilter(QObject* o, QEvent* e) override {
        if (e->type() == QEvent::Show) {
            ++shows;
            modal = static_cast<QWidget*>(o)->isModal();
        }
        return false;
    }
};

void PostToggle(QObject* w) {
    // Posted rather than sent, so nothing happens until the event loop runs; this zero-parameter
    // WM_USER_BASE message is the window's toggle.
    QCoreApplication::postEvent(w, new TMessageEvent(TMessageTarget::Browser, WM_USER_BASE, 0, 0));
}

// A study row whose fields are all different, so each expectation shows which field reached which
// widget.
TRecordStudy Row() {
    TRecordStudy r;
    r.Index = 42;
    r.PatientId = "PID-7";
    r.Cognome = "Rossi";
    r.Nome = "Anna";
    r.DataNascita = "04/03/1970";
    r.Sesso = "F";
    r.DataStudio = "06/05/2021";
    r.OraStudio = "10:20:30";
    r.Eta = "51";
    r.AccessionNumber = "ACC42";
    r.Modalities = "CT\\SR";
    r.Descrizione = "Addome con mdc";
    return r;
}

} // namespace

// The first toggle shows the window modally; a second one, arriving while it
// is shown, closes it (and the modal show returns).
TEST(FormExit, ToggleShowsModallyThenCloses) {
    TfrmExit w;
    EXPECT_EQ(w.windowTitle(), QStringLiteral("Exit"));
    ShowProbe probe;
    w.installEventFilter(&probe);
    // Both toggles are queued before the loop runs: the first shows the window modally, and the
    // modal show's own loop delivers the second, which closes it; hence one show and the window
    // hidden afterwards.
    PostToggle(&w);
    PostToggle(&w);
    QCoreApplication::processEvents();
    EXPECT_EQ(probe.shows, 1);
    EXPECT_TRUE(probe.modal);
    EXPECT_FALSE(w.isVisible());
}

TEST(FormExit, ButtonsAndKeys) {
    TfrmExit w;
    int exits = 0;
    w.OnExit = [&] { ++exits; };
    std::vector<int> keys;
    w.KeyDownToBrowser = [&](int key) { keys.push_back(key); };
    w.show();
    // The exit button runs OnExit once.
    QTest::mouseClick(w.btnExit, Qt::LeftButton);
    EXPECT_EQ(exits, 1);
    // Paging keys reach the browser's handler.
    for (Qt::Key k : {Qt::Key_Home, Qt::Key_Down, Qt::Key_Up, Qt::Key_End, Qt::Key_PageDown, Qt::Key_PageUp})
        QTest::keyClick(&w, k);
    EXPECT_EQ(keys, (std::vector<int>{Qt::Key_Home, Qt::Key_Down, Qt::Key_Up, Qt::Key_End, Qt::Key_PageDown,
                                      Qt::Key_PageUp}));
    // Annulla hides the window without running OnExit, so exits stays 1.
    QTest::mouseClick(w.btnAnnulla, Qt::LeftButton);
    EXPECT_FALSE(w.isVisible());
    EXPECT_EQ(exits, 1);
}

TEST(FormNota, FilledFromTheRowWithEmptyTexts) {
    TfrmNota f;
    EXPECT_EQ(f.windowTitle(), QStringLiteral("Nota"));
    // Stale text and a typed note make the form changed first, so the fill below must be what
    // clears both.
    f.Testo = "old";
    f.edtNota->setPlainText(QStringLiteral("typed before"));
    ASSERT_TRUE(f.IsChanged);
    FillNotaForm(f, Row());
    EXPECT_EQ(f.IdStudio, 42);
    EXPECT_EQ(f.edtIdPaziente->text(), QStringLiteral("PID-7"));
    // The name field joins Cognome and Nome with one space.
    EXPECT_EQ(f.edtNominativo->text(), QStringLiteral("Rossi Anna"));
    EXPECT_EQ(f.edtNascita->text(), QStringLiteral("04/03/1970"));
    EXPECT_EQ(f.edtSesso->text(), QStringLiteral("F"));
    EXPECT_EQ(f.edtDataStudio->text(), QStringLiteral("06/05/2021"));
    EXPECT_EQ(f.edtAccessionNumber->text(), QStringLiteral("ACC42"));
    EXPECT_EQ(f.edtModality->text(), QStringLiteral("CT\\SR"));
    EXPECT_EQ(f.edtDescrizione->text(), QStringLiteral("Addome con mdc"));
    EXPECT_TRUE(f.Testo.empty());
    EXPECT_TRUE(f.edtNota->toPlainText().isEmpty());
    EXPECT_FALSE(f.IsChanged);
    // A change marks the form; cancel returns to the texts as given.
    f.edtNota1->setPlainText(QStringLiteral("x"));
    EXPECT_TRUE(f.IsChanged);
    QTest::mouseClick(f.btnAnnulla, Qt::LeftButton);
    EXPECT_TRUE(f.edtNota1->toPlainText().isEmpty());
    EXPECT_FALSE(f.IsChanged);
}

// Nothing keeps notes or reports: the forms take no typing (it would be lost)
// and say why.
TEST(FormNota, ReadOnlyWhereTextsCannotBeSaved) {
    TfrmNota nota;
    TfrmReferto referto;
    FillNotaForm(nota, Row());
    FillRefertoForm(referto, Row());
    for (TfrmStudyText* f : std::initializer_list<TfrmStudyText*>{&nota, &referto}) {
        f->show();
        EXPECT_EQ(f->lblSolaLettura->text(), QString::fromUtf8(MsgTextsNotSaved));
        EXPECT_TRUE(f->lblSolaLettura->isVisible());
        EXPECT_FALSE(f->btnSalva->isEnabled());
        // The password field takes no typing either.
        QTest::keyClicks(f->edtPassword, "secret");
        EXPECT_TRUE(f->edtPassword->text().isEmpty());
    }
    // After typing into each text widget, neither form may report a change.
    for (QWidget* w : std::initializer_list<QWidget*>{nota.edtNota, nota.edtNota1, referto.rtfReferto}) {
        QTest::keyClicks(w, "typed");
        EXPECT_FALSE(nota.IsChanged);
        EXPECT_FALSE(referto.IsChanged);
    }
    EXPECT_TRUE(nota.edtNota->toPlainText().isEmpty());
    EXPECT_TRUE(nota.edtNota1->toPlainText().isEmpty());
    EXPECT_TRUE(referto.rtfReferto->toPlainText().isEmpty());
}

TEST(FormReferto, TemplateValuesInOrder) {
    TfrmReferto f;
    EXPECT_EQ(f.windowTitle(), QStringLiteral("Referto"));
    // A stale value and an old report text must be replaced by the fill, not kept or appended to.
    f.TemplateValues = {"stale=1"};
    f.rtfReferto->setPlainText(QStringLiteral("old report"));
    FillRefertoForm(f, Row());
    EXPECT_EQ(f.IdStudio, 42);
    EXPECT_EQ(f.edtModality->text(), QStringLiteral("CT\\SR"));
    EXPECT_TRUE(f.rtfReferto->toPlainText().isEmpty());
    EXPECT_FALSE(f.IsChanged);
    // The order is fixed, and user is empty when no configuration is passed.
    const std::vector<std::string> want = {
        "cognome=Rossi",          "nome=Anna",         "paziente_id=PID-7",  "data_nascita=04/03/1970",
        "sesso=F",                "data_studio=06/05/2021", "ora_studio=10:20:30", "eta=51",
        "modalities=CT\\SR",      "accession_number=ACC42", "descrizione=Addome con mdc", "user=",
    };
    EXPECT_EQ(f.TemplateValues, want);

    // "user" comes from the remote configuration when it names one.
    auto config = TVariable::Create();
    // An empty array configuration still leaves user empty; only a nominativo element fills it,
    // and the size check shows the list is rebuilt rather than extended.
    config->AssignArray();
    FillRefertoForm(f, Row(), config.get());
    EXPECT_EQ(f.TemplateValues.back(), "user=");
    config->AddElement("nominativo")->AssignString("Dr. Verdi");
    FillRefertoForm(f, Row(), config.get());
    EXPECT_EQ(f.TemplateValues.back(), "user=Dr. Verdi");
    EXPECT_EQ(f.TemplateValues.size(), want.size());
}

TEST(FormTagsDicom, ShowsEveryLineReadOnly) {
    // The second line holds a non-ASCII name to check it survives as UTF-8; the memo joins the
    // lines with a newline and no trailing one.
    const std::vector<std::string> lines = {"(0008,0016) UI [1.2.840.10008.5.1.4.1.1.2]", "(0010,0010) PN [Müller^Anna]"};
    TfrmTagsDicom f(lines);
    EXPECT_EQ(f.objectName(), QStringLiteral("frmTagsDicom"));
    EXPECT_EQ(f.windowTitle(), QStringLiteral("Tags dicom"));
    EXPECT_TRUE(f.Memo->isReadOnly());
    EXPECT_EQ(f.Memo->toPlainText(), QString::fromUtf8("(0008,0016) UI [1.2.840.10008.5.1.4.1.1.2]\n(0010,0010) PN [Müller^Anna]"));
}
