/*
 * Shows structured reports one object at a time from a study's non-image series. Load turns the
 * series index into a first object and a count. Aggiorna clears the window and fills it from the
 * current object, and the paging buttons move cur and call Aggiorna again. An object not yet read
 * is handed to a background loader. Its completion arrives as a refresh message, which event
 * passes to ObjectRead; that redraws only if the object is still the one shown.
 */
#include "viewer/ui/FormReport.h"

#include <QCloseEvent>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextCursor>
#include <QTextEdit>
#include <QVBoxLayout>
#include <algorithm>
#include <exception>
#include <string>

#include "dicom/DicomMessages.h"
#include "dicom/FileDicom.h"
#include "display/panels/DisplayPanelsMessages.h"
#include "display/study/ListImages.h"
#include "platform/qt/qtext.h"
#include "viewer/ui/Kernel.h"
#include "viewer/ReportText.h"
#include "viewer/ui/ViewerMain.h"

namespace korva {

namespace {

// The same break in whatever form the report stored it, so that every line
// of a text value becomes a line of the box.
QString WithLineBreaks(const std::string& text) {
    // Order matters: turning a lone \r into \n first would make each \r\n two breaks; done this
    // way, "a\r\nb\rc" becomes three lines.
    QString s = ToQString(text);
    s.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    s.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return s;
}

QLineEdit* NewEdit(QWidget* parent, const char* name) {
    auto* e = new QLineEdit(parent);
    e->setObjectName(QLatin1String(name));
    e->setReadOnly(true);
    return e;
}

} // namespace

TfrmReport::TfrmReport(TListImage* list, QWidget* parent) : QWidget(parent, Qt::Window), FList(list) {
    setObjectName(QStringLiteral("frmReport"));
    setWindowTitle(QStringLiteral("Structured report "));

    btnPrec = new QPushButton(QStringLiteral("<"), this);
    btnPrec->setObjectName(QStringLiteral("btnPrec"));
    btnSucc = new QPushButton(QStringLiteral(">"), this);
    btnSucc->setObjectName(QStringLiteral("btnSucc"));
    edtCount = NewEdit(this, "edtCount");
    edtCount->setAlignment(Qt::AlignCenter);
    edtCount->setMaximumWidth(90);
    edtIdPaziente = NewEdit(this, "edtIdPaziente");
    edtNominativo = NewEdit(this, "edtNominativo");
    edtNascita = NewEdit(this, "edtNascita");
    edtSesso = NewEdit(this, "edtSesso");
    edtDataStudio = NewEdit(this, "edtDataStudio");
    edtAccessionNumber = NewEdit(this, "edtAccessionNumber");
    edtDescrizione = NewEdit(this, "edtDescrizione");
    edtStato = NewEdit(this, "edtStato");
    edtDataReferto = NewEdit(this, "edtDataReferto");
    edtSerieNumber = NewEdit(this, "edtSerieNumber");
    rtfReferto = new QTextEdit(this);
    rtfReferto->setObjectName(QStringLiteral("rtfReferto"));
    rtfReferto->setReadOnly(true);
    memoAnamnesi = new QPlainTextEdit(this);
    memoAnamnesi->setObjectName(QStringLiteral("memoAnamnesi"));
    memoAnamnesi->setReadOnly(true);
    memoAnamnesi->setMaximumHeight(80);

    auto* paging = new QHBoxLayout;
    paging->addWidget(btnPrec);
    paging->addWidget(edtCount);
    paging->addWidget(btnSucc);
    paging->addStretch();
    auto* fields = new QFormLayout;
    auto row = [&](const char* label, const char* name, QWidget* w) {
        auto* l = new QLabel(QString::fromUtf8(label), this);
        l->setObjectName(QLatin1String(name));
        fields->addRow(l, w);
    };
    row("ID paziente", "lblIdPaziente", edtIdPaziente);
    row("Nominativo", "lblNominativo", edtNominativo);
    row("Data nascita", "lblNascita", edtNascita);
    row("Sesso", "lblSesso", edtSesso);
    row("Data studio", "lblDataStudio", edtDataStudio);
    row("Accession number", "lblAccessionNumber", edtAccessionNumber);
    row("Descrizione", "lblDescrizione", edtDescrizione);
    row("Stato referto", "lblStato", edtStato);
    row("Data ora referto", "lblDataReferto", edtDataReferto);
    row("Serie N.", "lblSerieNumber", edtSerieNumber);
    auto* main = new QVBoxLayout(this);
    main->addLayout(paging);
    main->addLayout(fields);
    main->addWidget(rtfReferto, 1);
    main->addWidget(memoAnamnesi);
    resize(640, 720);

    // Stepping stops at either end instead of wrapping, and Aggiorna runs even then, so a click at
    // the edge redraws the same object.
    connect(btnPrec, &QPushButton::clicked, this, [this] {
        if (cur > 0) --cur;
        Aggiorna();
    });
    connect(btnSucc, &QPushButton::clicked, this, [this] {
        if (cur < TotSR - 1) ++cur;
        Aggiorna();
    });
    btnPrec->setEnabled(false);
    btnSucc->setEnabled(false);
}

// Resolved on each call, so a window made without a list follows whatever study GlobalListImage
// holds at that moment.
TListImage* TfrmReport::List() const { return FList ? FList : GlobalListImage.get(); }

void TfrmReport::Load() {
    TListImage* list = List();
    // Only indexes in [CountSerieImage, GetCountSerie) are report series: with 3 image series and
    // 5 in all, 3 and 4 are accepted, while 2, 5 or -1 empty the window.
    if (!list || IdxSerieSR < list->CountSerieImage() || IdxSerieSR >= list->GetCountSerie()) {
        IdxFirstSR = TotSR = cur = 0;
    } else {
        IdxFirstSR = list->GetIdxImageForSerie(IdxSerieSR);
        TotSR = list->GetCountImagesForSerie(IdxSerieSR);
        // Another series starts at its first report.
        if (IdxSerieSR != FShownSerie) cur = 0;
    }
    // Recorded in both branches, so a later Load of the same series keeps cur where it was.
    FShownSerie = IdxSerieSR;
    Aggiorna();
}

void TfrmReport::Clear() {
    for (QLineEdit* e : {edtCount, edtIdPaziente, edtNominativo, edtNascita, edtSesso, edtDataStudio,
                         edtAccessionNumber, edtDescrizione, edtStato, edtDataReferto, edtSerieNumber})
        e->clear();
    rtfReferto->clear();
    memoAnamnesi->clear();
}

void TfrmReport::ShowMessage(const std::string& text) { rtfReferto->setPlainText(ToQString(text)); }

void TfrmReport::Aggiorna(bool onRead) {
    // Cleared first, so nothing from the previous object survives any early return below.
    Clear();
    TListImage* list = List();
    if (TotSR < 1 || !list) {
        btnPrec->setEnabled(false);
        btnSucc->setEnabled(false);
        edtCount->clear();
        return;
    }
    // cur may be stale after the series shrank or after a direct assignment: with TotSR 5, cur 7
    // becomes 4 and -1 becomes 0.
    cur = std::clamp(cur, 0, TotSR - 1);
    btnPrec->setEnabled(cur > 0);
    btnSucc->setEnabled(cur < TotSR - 1);
    // For example, the third of five objects reads "3/5".
    edtCount->setText(QString::number(cur + 1) + QLatin1Char('/') + QString::number(TotSR));

    const int32_t index = IdxFirstSR + cur;
    if (index < 0 || index >= list->CountObject()) return;  // the study changed under the window
    TDatiObject& object = *list->GetDatiObject(index);
    // A failed fetch shows its reason the first time, or whenever its own read message arrives. On
    // a later plain redraw it is asked again and then handled like an unread object below.
    if (object.FetchFailed()) {
        // Told where it is first shown; asked again only when shown again.
        if (onRead || !object.FailureWasShown()) {
            object.FailureShown();
            ShowMessage(object.UnreadableReason());
            return;
        }
        object.RetryFailedFetch();
    }
    if (!object.IsLink()) {
        // A loader reads it (a download may take minutes): the window says
        // so and shows it on the message of its read.
        if (list->LinkObjectInBackground(index)) {
            ShowMessage(msg::LoadingImage);
            return;
        }
        object.Link();
        return;
    }
    try {
        TFileDicom fd;
        if (!object.WriteFileDicom(fd)) {
            // Not fetched, or its file could not be opened: say why, not an empty report.
            const std::string why = object.UnreadableReason();
            ShowMessage(why.empty() ? std::string(kReportUnreadable) + msg::CannotOpenDicomFile : why);
            return;
        }
        TDataset& ds = fd.Dataset();
        const TReportHeader h = ReportHeader(ds);
        const std::vector<TReportLine> lines = RenderReportContent(ds);
        edtNominativo->setText(ToQString(h.Nominativo));
        edtIdPaziente->setText(ToQString(h.IdPaziente));
        edtNascita->setText(ToQString(h.Nascita));
        edtSesso->setText(ToQString(h.Sesso));
        edtDataStudio->setText(ToQString(h.DataStudio));
        edtAccessionNumber->setText(ToQString(h.AccessionNumber));
        edtDescrizione->setText(ToQString(h.Descrizione));
        edtDataReferto->setText(ToQString(h.DataReferto));
        edtStato->setText(ToQString(h.Stato));
        edtSerieNumber->setText(ToQString(h.SerieNumber));
        memoAnamnesi->setPlainText(ToQString(h.Anamnesi));

        QTextCursor c(rtfReferto->document());
        QTextCharFormat plain;
        QTextCharFormat heading;
        heading.setFontWeight(QFont::Bold);
        heading.setFontItalic(true);
        // A new document already holds one empty block, so the first line goes into it and each
        // later line opens its own block; headings are bold italic and the rest plain.
        for (size_t i = 0; i < lines.size(); ++i) {
            if (i) c.insertBlock();
            c.insertText(WithLineBreaks(lines[i].Text), lines[i].Heading ? heading : plain);
        }
    } catch (const std::exception& e) {
        // Clear drops fields filled before the throw; the counter it also emptied is written back,
        // so the user still sees which object failed.
        Clear();
        edtCount->setText(QString::number(cur + 1) + QLatin1Char('/') + QString::number(TotSR));
        ShowMessage(std::string(kReportUnreadable) + e.what());
    }
}

void TfrmReport::ObjectRead(int64_t objectIndex) {
    // Widened to 64 bits before adding, to match the posted index; a read of any other object is
    // ignored.
    if (objectIndex == int64_t{IdxFirstSR} + cur) Aggiorna(true);
}

bool TfrmReport::event(QEvent* e) {
    // This is the same type number TMessageEvent gives a message: User plus the offset from
    // WM_USER_BASE. So the refresh message is recognised here, and its WParam is the object index.
    if (e->type() == static_cast<QEvent::Type>(QEvent::User + static_cast<int>(MsgReportRefresh - WM_USER_BASE))) {
        ObjectRead(static_cast<TMessageEvent*>(e)->WParam);
        return true;
    }
    return QWidget::event(e);
}

void TfrmReport::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    Load();
}

void TfrmReport::closeEvent(QCloseEvent* e) {
    Clear();
    // Resetting both means a reopened window starts at the first object and shows nothing unless
    // the browser sets a series again.
    IdxSerieSR = -1;
    FShownSerie = -1;
    QWidget::closeEvent(e);
}

} // namespace korva
