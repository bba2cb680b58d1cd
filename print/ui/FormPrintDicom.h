#pragma once
// The progress window of the DICOM print run ("Dicom Print"): shows what the
// run's worker reports and lets the user stop it. The worker starts when the
// window is first shown; closing the window (button or window close) stops
// the run after the page in progress, detaches the worker and frees the
// window, so nothing the worker posts later reaches it.
#include <QWidget>

#include "print/dicomprint/PrintRun.h"

class QLabel;
class QPushButton;

namespace korva {

// Hands the run's calls to the GUI thread (see platform/qt/guipost.h).
TGuiPost QtGuiPost();

class TfrmPrintDicom : public QWidget, public IPrintRunView {
public:
    // host: the printer chosen in the composer's menu of DICOM printers.
    TfrmPrintDicom(IPrintComposerSource& composer, TRecPrinterDicom host, TPrintRunSettings settings,
                   QWidget* parent = nullptr);
    ~TfrmPrintDicom() override;

    void ShowMessage(const std::string& text) override;
    void ShowDone() override;

    QLabel* labelMessaggio;  // inside a scroll area: long texts scroll
    QPushButton* btnAnnulla;

protected:
    void showEvent(QShowEvent* e) override;
    void closeEvent(QCloseEvent* e) override;

private:
    TPrintComposer Th;
    bool started_ = false;
};

} // namespace korva
