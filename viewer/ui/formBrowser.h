#pragma once
// TfrmBrowser: the study browser and the hub of the viewer. It lists the
// studies of the DICOMDIR a page at a time and the series of the current
// study, loads the chosen study into GlobalListImage, builds the series
// previews on the first viewer window, lays the study onto the panels, and is
// the single receiver of the viewer's window messages. It stays hidden until
// the viewer window's list button shows it.
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTableWidget>
#include <QTimer>
#include <QToolButton>
#include <QWidget>

#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "viewer/BrowserCommands.h"
#include "viewer/DicomDir.h"
#include "viewer/remote/LocalArchive.h"
#include "viewer/remote/RemoteBrowser.h"
#include "viewer/ui/ViewerUiMessages.h"

namespace korva {

// A DICOMDIR that cannot be read: followed by ": ", the file, ": " and the reason.
inline constexpr auto& MsgDicomDirUnreadable = msg::DicomDirUnreadable;
// Image records whose files the medium lacks: followed by their number.
inline constexpr auto& MsgFileMancanti = msg::FilesMissingOnMedium;

// Posts the browser command of a paging key (KeyDownToBrowser); false for
// any other key.
bool PostPagingKey(int qtKey);

// A widget of the browser that keeps its own use of the paging keys (a list
// moves, a field moves its cursor) and pages the images with them too; the
// key goes no further, so the command is posted once.
template <class TWidget>
class TPagingKeys : public TWidget {
public:
    using TWidget::TWidget;

protected:
    void keyPressEvent(QKeyEvent* e) override {
        TWidget::keyPressEvent(e);
        if (PostPagingKey(e->key())) e->accept();
    }
};

// The study grid, whose rows are wider than the window: the patient's name,
// in the first column, stays in view. Scrolling a cell into view (the keys,
// the scroll Qt makes a moment after a click) moves only up and down, never
// across; when a click makes another study current, the grid returns to the
// first column once the button is released, so that the click still lands on
// the cell it was made on (a note, a report).
class TStudyGrid : public TPagingKeys<QTableWidget> {
public:
    using TPagingKeys::TPagingKeys;
    void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;
    // Another study became current: the first column in view.
    void ShowFirstColumn();
    // The columns that may be narrowed (their texts cut) so that the last
    // one shown ends within the view, and the widths the others keep.
    void SetNarrowable(std::vector<int> columns) { FNarrowable = std::move(columns); }
    // Every column at its content's width, then the narrowable ones (in
    // their order, each down to its header's width) as much as the last
    // column shown needs to be seen whole; the last one is never cut.
    void FitInView();

protected:
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    std::vector<int> FNarrowable;
    bool FPressed = false;
    bool FFirstColumnOnRelease = false;
};

class TkorMonitor;
class TfrmReport;
class TfrmNota;
class TfrmReferto;
class TfrmOpenMPR;
class TfrmAutoDwn;

// How the browser finds its studies: the DICOMDIR of the medium (the
// default), the remote archive, a command file naming a folder, or the local
// archive's database.
enum class TBrowserMode { DicomDir, Remote, CommandFile, LocalDb };

class TfrmBrowser : public QWidget, public IBrowserActions, public TBrowserView {
public:
    explicit TfrmBrowser(std::vector<TkorMonitor*> monitors, QWidget* parent = nullptr);
    ~TfrmBrowser() override;

    // Opens the DICOMDIR (the current folder's by default) and lists page 1;
    // the message shown when there is none or it cannot be read (empty: listed).
    std::string InitDicomDir(const std::filesystem::path& path = "DICOMDIR");
    void AggiornaLang();
    // The remote-archive start: the clean-up and the retrieve queue, the login
    // (from "-u="/"-p=", else through showLogin), the study list. False when
    // not logged in.
    bool InitRemoteViewer(int argc, char** argv, IStudyHost& host, const TShowLogin& showLogin);
    // The command-file mode: the timer polls cmdFile and loads the folder it names.
    void InitViewer(const std::filesystem::path& cmdFile);
    // The local-archive mode: lists the archive's studies as the remote mode
    // does and loads a study from its archive folders; with a study id above
    // 0 that study is loaded at once (none when the archive lacks it).
    void InitLocalViewer(std::unique_ptr<TLocalArchive> archive, int32_t studyId = 0);
    TBrowserMode Mode() const { return FMode; }
    TRemoteBrowser* Remote() { return FRemote.get(); }
    // Lists page pg of the studies: in the remote and local-archive modes the
    // page the archive gives for the search panel's filter, else page pg
    // (clamped to the pages there are) of the DICOMDIR's studies.
    void AggiornaListaStudi(int32_t pg);
    // The search panel's filter: "Cognome^Nome" split at "^" ("#" escapes),
    // texts trimmed, dates as typed, the date filter's days back (-1: none).
    TRecordStudy GetFiltro() const;
    void AggiornaListaSerie();
    // Loads the current study (as a double-click does).
    void LoadStudio();
    void AggiornaPreview();
    void DrawSeriesPreview(int32_t s);
    void ChiudiStudio();

    // The current study, as an index over all studies (-1 for none); setting it
    // turns to its page.
    int32_t CurrentStudy() const { return FCurrent; }
    void SetCurrentStudy(int32_t index);
    int32_t StudyCount() const { return static_cast<int32_t>(FRows.size()); }
    const TRecordStudy& Study(int32_t index) const { return FRows.at(static_cast<size_t>(index)); }
    int32_t Page() const { return FPage; }
    int32_t GetCurrentPage() const;
    int32_t PreviewGeneration() const { return static_cast<int32_t>(FPreviewGeneration); }
    // The study shown in the panels, empty for none.
    const std::string& ShownStudyUID() const { return FShownStudy; }
    // What went wrong while listing or loading, for the status bar and the log.
    const std::vector<std::string>& Problems() const { return FProblems; }
    TBrowserCommands& Commands() { return FCommands; }

    // The structured-report window (a double-click on a report preview) and the
    // study's note and report-text forms (a click in their columns).
    TfrmReport* frmReport;
    TfrmNota* frmNota;
    TfrmReferto* frmReferto;
    // The MPR window made at start-up, not owned: its child ends before a study loads.
    TfrmOpenMPR* frmOpenMPR = nullptr;
    // Opens the report window on series s of the study.
    void ShowReport(int32_t s);

    // ---- IBrowserActions
    void PrevStudy() override;
    void NextStudy() override;
    // The other modes have no DICOMDIR of their own to reopen.
    void ReopenDicomDir() override {
        if (FMode == TBrowserMode::DicomDir) InitDicomDir(FDicomDir);
    }
    void ShowComposer() override;

    // ---- TBrowserView (remote mode): the rows are the listed studies.
    std::vector<TRemoteRow>& Rows() override { return FRemoteRows; }
    int32_t CurrentRow() override { return FCurrent; }
    // The rows marked in the grid (Ctrl/Shift + click), as indexes over all studies.
    std::vector<int32_t> BookmarkedRows() override;
    void ClearBookmarks() override;
    void RefreshRow(int32_t row) override;
    std::string LoadedStudyUID() override { return FShownStudy; }
    void CloseStudy() override { ChiudiStudio(); }

    // "Auto dwn": the automatic-download window over the retrieve queue,
    // modal; it exists only while shown.
    void ShowAutoDwn();
    TfrmAutoDwn* AutoDwnWindow() const { return frmAutoDwn; }

    QTableWidget* grdStudi;
    QTableWidget* grdSerie;
    QLineEdit* edtPgStudy;
    QToolButton *btnUpStudi, *btnDownStudy;
    QToolButton* btnAutoDwn;
    QLabel* lblTitolo;
    QStatusBar* StatusBar;
    // The search panel, shown above the study grid in the remote and
    // local-archive modes.
    QWidget* pnlRicerca;
    QLineEdit *edtNominativo, *edtPazienteID, *edtAccessionNumber, *edtNascita, *edtDataStudio,
        *edtMedicoRefertante, *edtDescrizione;
    QComboBox *cmbModality, *cmbFiltroData;
    QPushButton *btnCerca, *btnCancella;

protected:
    bool event(QEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;

private:
    QWidget* NewSearchPanel();
    // "Cancella": every search field and both combos emptied.
    void ClearSearch();
    // The remote and local-archive modes read the studies a page at a time.
    bool Paged() const { return FMode == TBrowserMode::Remote || FMode == TBrowserMode::LocalDb; }
    // The study index of the grid's first row.
    int32_t FirstShown() const { return Paged() ? 0 : (FPage - 1) * StudiesPerPage; }
    void ReadStudyPage(int32_t pg);
    // The panels, the report window and the list emptied before a load.
    void ClearForLoad();
    // Empties the study shown; its loaders stopped, its row counts what
    // they brought into the buffer.
    void ClearShownStudy();
    void ShowStudyPage(int32_t pg);
    // The retrieve-state column, where shown, as wide as its widest text.
    void FitRetrieveColumn();
    // The driver's study of row into the emptied list under the progress
    // window, then the loader, the previews and the panels.
    void LoadRow(const TRecordStudy& row);
    // Files the medium lacks: the status bar, and a message once per study.
    void WarnMissingFiles(int32_t study);
    // The loader, the previews and the panels once the list is filled.
    void StartLoadedStudy(const std::string& studyUID);
    void Problem(const std::string& text);
    // The queue window, when it is open, lists the queue again.
    void RefreshAutoDwn();
    void CellClicked(int row, int column);
    void StudyActivated(int row);

    // Lists the studies and loads one, in every mode.
    std::unique_ptr<TBrowserDriver> Driver;
    std::filesystem::path FDicomDir = "DICOMDIR";
    std::vector<TRecordStudy> FRows;
    int32_t FPage = 1;
    int32_t FPages = 0;  // of the archive's last answer
    int32_t FCurrent = -1;
    std::string Titolo = "DICOMDIR Browser";
    std::vector<TkorMonitor*> FMonitors;
    TBrowserCommands FCommands;
    int64_t FPreviewGeneration = 0;
    std::string FShownStudy;
    int64_t FCountedProgress = -1;  // the loading progress at which the shown row was last counted
    std::vector<std::string> FProblems;
    std::set<int32_t> FWarnedMissing;  // studies (Index) whose missing files were shown
    bool FFilling = false;
    TBrowserMode FMode = TBrowserMode::DicomDir;
    std::unique_ptr<TLocalArchive> FLocal;  // the local-archive mode's database, under its driver
    std::unique_ptr<TRemoteBrowser> FRemote;
    std::vector<TRemoteRow> FRemoteRows;
    TCommandFileMode* FCmdMode = nullptr;  // the command-file mode's driver
    QTimer* tmrCmdViewer = nullptr;
    TfrmAutoDwn* frmAutoDwn = nullptr;
};

} // namespace korva
