#pragma once
// The film composer window ("Print Composer"): the tool bar of operations,
// the grid chooser, the film size and DICOM print settings, and one tab per
// film page over the composer's page model.
#include <QPageSize>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "print/composer/ComposerModel.h"
#include "print/composerui/PrintComposeruiMessages.h"
#include "print/composerui/PrintFilms.h"
#include "print/dicomprint/PrintRun.h"

class QPrintDialog;
class QAction;
class QComboBox;
class QMenu;
class QPrinter;
class QStackedWidget;
class QTabBar;
class QToolBar;
class QToolButton;

namespace korva {

class TfrmConfigLabel;
class TfrFilms;
class TGrafObj;
class TGOLabel;
class TMatrixChooser;

// The paper a film is made for, held upright ("A4" for an A4 film).
QPageSize FilmPaper(const TFilmPage& page);

// The print dialog offers one page per film: "Pages" chooses films by their
// numbers (1 to films). It starts on the films' paper where the queue offers
// it (also for a queue chosen in it), and its orientation is held on
// portrait: each film lies on the sheet as its own orientation asks.
void PreparePrintDialog(QPrintDialog& dlg, QPrinter& printer, int32_t films,
                        const QPageSize& paper = QPageSize(QPageSize::A4));

// How long a print waits for the print server to answer before it opens the
// print dialog (which asks the server on the window's thread).
inline constexpr int PrintServerProbeMs = 10000;

// The tool the left button uses on a panel (pointer: the hit test decides).
enum class TComposerTool : int32_t { Cursor, Zoom, Pan, Line, Rectangle, Ellipse, Angle, Text };

class TfrmPrintComposer : public QWidget {
public:
    explicit TfrmPrintComposer(QWidget* parent = nullptr);
    ~TfrmPrintComposer() override;

    TComposerModel& Model() { return model_; }
    TfrmConfigLabel& frmSetupLabel() { return *FfrmSetupLabel; }

    // Loads a file into the next free panel; when the composer is full it
    // says so (Say) and returns false. Load errors raise and leave no panel.
    bool OpenFileDicom(const std::string& path);
    // Tells the user text once per request: the texts said while one request
    // runs (a host sending a whole series, one image at a time) are shown
    // together, each once, when control is back in the event loop; with the
    // warning icon when any of them is a warning.
    enum class TSayKind { Warning, Outcome };
    void Say(const std::string& text, TSayKind kind = TSayKind::Warning);
    // Runs fn; an error it raises is said. No exception leaves a slot, an
    // event handler or an export: each runs its work through here.
    void Guard(const std::function<void()>& fn) noexcept;
    // Shows the texts of one request, one per line (by default a modal box
    // that does not block the caller, named "msgComposer").
    std::function<void(const std::string&)> OnMessage;
    // The first placing: the wanted bounds, grown when they cannot show both
    // tool bars whole and one film page (then centred on the screen), and
    // always kept within the screen.
    void PlaceFirst(const QRect& wanted);
    // Refresh: tabs, chooser, enabled states and marks follow the model.
    void Aggiorna();
    // After a language change: tab captions and the 1:1 items.
    void AggiornaCaptionAfterLang();
    void SetPanelsCurrentFilm(int32_t nX, int32_t nY);
    void SetIdFilmSize(int32_t id);
    TComposerTool Tool() const { return tool_; }
    void SetTool(TComposerTool t);
    // Shows the label window modally; true when it was closed with OK.
    std::function<bool(TfrmConfigLabel&)> RunLabelDialog;

    // DICOM printers the host registers.
    void ClearDicomPrinterHost();
    void AddDicomPrintHost(const TRecPrinterDicom& host);
    TRecPrinterDicom PrintHost(int idx) const { return FPrinterDicom.at(static_cast<size_t>(idx)); }
    int CountPrinterHosts() const { return static_cast<int>(FPrinterDicom.size()); }
    TPrintRunSettings PrintSettings;

    // System printing and picture export, with their dialogs.
    void PrintWindows();
    void ExportPictures();
    // The page list's actions without the confirmation.
    void RemoveCurrentFilm();

    // Controls, named as the language file addresses them.
    QToolBar* toolOperazioni;
    QToolBar* toolFilm;
    QWidget* ToolMatrix;
    TMatrixChooser* pnlMatrix;
    QTabBar* pageFilm;
    QStackedWidget* stkFilms;  // one page view per tab
    // The view of page idx (of the current page when -1); nullptr when none.
    TfrFilms* FilmView(int32_t idx = -1);
    QComboBox* cmbSizeFilm;
    QComboBox* cmbMediumType;  // writes the model's medium type
    QComboBox* cmbFilmDest;    // writes the model's film destination
    QToolButton* btnPrintDicom;
    QToolButton* btnInfoStudy;
    QMenu* popMatrix;
    QMenu* popPrintOne;
    QMenu* popTypeView;
    QMenu* popFilmOrientation;
    QMenu* popPrinterDicom;
    QMenu* popMonitor;
    QAction* acAddFilm;
    QAction* acRemoveFilm;
    QAction* acPrint_one_one;
    std::vector<QAction*> toolActions;  // btnCursor .. btnTesto

    // "Elimina oggetto" (and the Delete key): the selected annotations of the last used panel.
    void DeleteSelectedObjects();
    // Edits a text label through the label window; the panel redraws.
    void EditLabel(TGOLabel& label);

protected:
    void showEvent(QShowEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;

private:
    QAction* MakeAction(const char* name, const QString& caption, std::function<void()> fn);
    void BuildMenus();
    void OnTabChanged(int idx);
    // The processing cores' events.
    void WirePanel(TCoreProcessing& core);
    int32_t RequestOp() const;
    std::unique_ptr<TGrafObj> CreateGrObj();
    // Brings the page views in line with the model's pages.
    void SyncFilmViews();
    void PopupAboutToShow();
    void DeleteImageAndShift();
    // On show: the DICOM print controls only with printers registered.
    void ShowControls();

    TComposerModel model_;
    std::unique_ptr<TfrmConfigLabel> FfrmSetupLabel;
    std::vector<TRecPrinterDicom> FPrinterDicom;
    TComposerTool tool_ = TComposerTool::Zoom;
    bool updating_ = false;
    // The panel the last press went to (the one under the panel popup).
    const TMonitorFrame* FPopupFrame = nullptr;
    bool FCreating = false;    // the drag in progress made a new annotation
    bool FLabelAsked = false;  // the press in progress showed the label window
    std::vector<std::string> FSaid;  // texts of the request in progress
    bool FSayPending = false;        // their showing is queued
    bool FSaidWarning = false;       // one of them is a warning
    bool FShownWarning = true;       // the texts OnMessage is showing hold a warning
};

} // namespace korva
