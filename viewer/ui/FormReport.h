#pragma once
// The structured-report window: pages through the objects of one non-image
// series of the loaded study and shows each report's header fields and its
// content tree (the text comes from viewer/ReportText.h).
#include <QWidget>
#include <cstdint>

class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTextEdit;

namespace korva {

class TListImage;

// Shown in place of a report that cannot be read, before the reader's message.
inline constexpr char kReportUnreadable[] = "Report not readable: ";

class TfrmReport : public QWidget {
public:
    // list: the study whose series are shown; nullptr follows GlobalListImage.
    explicit TfrmReport(TListImage* list = nullptr, QWidget* parent = nullptr);

    // Takes the series IdxSerieSR (set by the browser before it shows the
    // window) and shows object cur of it. A series other than the one shown
    // last starts at its first object; an index outside the study's
    // non-image series gives an empty window with the buttons disabled.
    void Load();
    // Shows object cur. An object not read yet is asked of the study's
    // loaders (a remote one is never fetched here): the window says it is
    // loading and refreshes when the read posts its message. A local one
    // with no loader on it is read now. A failed fetch is told; shown again
    // (not on the message of its read), the object is asked again.
    void Aggiorna(bool onRead = false);
    // Empties every edit, the report text and the history memo.
    void Clear();
    // The message of an object just read (its index in the study's objects).
    void ObjectRead(int64_t objectIndex);

    int32_t IdxFirstSR = 0;  // the series' first object in the study's object list
    int32_t TotSR = 0;       // objects in the series
    int32_t cur = 0;         // the shown object within the series
    int32_t IdxSerieSR = -1; // the series; -1 for none

    QLineEdit* edtCount;
    QPushButton* btnPrec;
    QPushButton* btnSucc;
    QLineEdit* edtIdPaziente;
    QLineEdit* edtNominativo;
    QLineEdit* edtNascita;
    QLineEdit* edtSesso;
    QLineEdit* edtDataStudio;
    QLineEdit* edtAccessionNumber;
    QLineEdit* edtDescrizione;
    QLineEdit* edtStato;
    QLineEdit* edtDataReferto;
    QLineEdit* edtSerieNumber;
    QTextEdit* rtfReferto;
    QPlainTextEdit* memoAnamnesi;

protected:
    bool event(QEvent* e) override;
    void showEvent(QShowEvent* e) override;
    void closeEvent(QCloseEvent* e) override;

private:
    TListImage* List() const;
    void ShowMessage(const std::string& text);

    TListImage* FList;
    int32_t FShownSerie = -1;  // the series Load took last; -1 after a close
};

} // namespace korva
