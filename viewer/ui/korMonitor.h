#pragma once
// TkorMonitor: the viewer window. A tool bar on the right, nine image panels
// laid out as a grid of up to 3 x 3 or as one of the two three-panel forms, and
// the strip of series previews at the bottom. Its tools post browser commands;
// the browser decides what they mean in tile and in series mode.
#include <QLabel>
#include <QProgressBar>
#include <QScrollArea>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QWidget>

#include <array>
#include <functional>
#include <memory>

#include "display/panels/qt/korPanels.h"
#include "viewer/BrowserCommands.h"

namespace korva {

class TkorMonitor;

// A panel of the window as the dispatcher sees it.
class TMonitorPanel : public IViewerPanel {
public:
    TMonitorPanel(TkorMonitor& monitor, TkorPanel& panel) : FMonitor(&monitor), FPanel(&panel) {}
    void Command(int32_t cmd, std::span<const uint32_t> values) override;
    bool Selected() override { return FPanel->Selected(); }
    void SetSelected(bool value) override { FPanel->SetSelected(value); }
    void SetNoCore() override;
    void SetImageCore() override;
    void SetSerieCore() override;
    void ShowImage(TDatiImage* dati) override;
    void LoadSerie(TListImage& list, int32_t s) override;
    int32_t ImageIndex() override;
    int32_t Tag() const override { return FTag; }
    void SetTag(int32_t tag) override { FTag = tag; }
    void Refresh() override { FPanel->CorePanel().UpdateDisplay(); }
    void StartCine(int32_t fps) override;
    void SyncronizeLink(IViewerPanel& from) override;
    TkorPanel& Widget() const { return *FPanel; }

private:
    void SetCore(const ClassCorePanel& kind, bool seriesMode);
    TkorMonitor* FMonitor;
    TkorPanel* FPanel;
    int32_t FTag = 0;
};

// A series preview on the strip; its tag names the series (TagImageSerie or TagObjectSerie + index).
class TSeriesPreview : public QLabel {
public:
    TSeriesPreview(int32_t tag, QWidget* parent);
    int32_t Tag;
    std::function<void(TSeriesPreview&)> OnDoubleClick;

protected:
    void mousePressEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void mouseDoubleClickEvent(QMouseEvent*) override;

private:
    QPoint FPress;
    bool FDown = false;
};

// Mime types of a dragged series tag, and of the panel it comes from (monitor x 9 + panel).
inline constexpr char SeriesTagMime[] = "application/x-korva-series-tag";
inline constexpr char PanelSourceMime[] = "application/x-korva-panel";

// The window is the host of its panels: what they ask goes to the dispatcher
// (Commands), the study host (StudyHost) or the window's own tools.
class TkorMonitor : public QWidget, public IViewerMonitor, private IPanelHost {
public:
    static constexpr int32_t PreviewSize = 96;

    explicit TkorMonitor(int32_t index, QWidget* parent = nullptr);
    ~TkorMonitor() override;

    // ---- IViewerMonitor
    int32_t CountPanels() const override { return GetCountPanels(); }
    IViewerPanel& Panel(int32_t i) override { return *FAdapters.at(static_cast<size_t>(i)); }
    int32_t IdxLastPanel() const override { return FIdxLastPanel; }
    void ComandSelected() override;
    int32_t PanelUnderPointer() override;

    // Ignored outside the allowed pairs.
    void Set_Panels(int32_t X, int32_t Y);
    void Set_Wide_Panel(int32_t IdxPanel);
    int32_t GetCountPanels() const { return korva::CountPanels(NX, NY); }
    int32_t GetNX() const { return NX; }
    int32_t GetNY() const { return NY; }
    int32_t IdxWidePanel() const { return FIdxWidePanel; }
    void SetIdxLastPanel(int32_t i) { FIdxLastPanel = i; }
    // The active mouse tool (code 1); 0 for other codes.
    int32_t PanelGetInfoInteger(int32_t code) const;
    void SetPixelSizeToPanels();
    TkorPanel& KorPanel(int32_t i) const { return *FPanels.at(static_cast<size_t>(i)); }
    TMonitorPanel& Adapter(int32_t i) const { return *FAdapters.at(static_cast<size_t>(i)); }

    // Series mode glyphs of the select and unlink buttons; the drawing tool's glyph.
    int32_t SelectGlyph() const { return FSelectGlyph; }
    void SetSelectGlyph(int32_t g);
    int32_t UnlinkGlyph() const { return FUnlinkGlyph; }
    void SetUnlinkGlyph(int32_t g);
    void PressTool(QToolButton* tool);
    void SetDrawGlyph(int32_t g);

    // ---- Previews
    void ClearPreviews(const std::string& caption);
    TSeriesPreview* AddPreview(int32_t tag);
    TSeriesPreview* Preview(int32_t s) const;
    int32_t PreviewCount() const { return static_cast<int32_t>(FPreviews.size()); }
    // Message 1029: below 0 shows the bar at 0, 100 or more hides it.
    void SetLoading(int64_t percent);

    // A short text over the preview strip (where no panel corner is), gone after some seconds or
    // at the next one: what a key did out of sight (images handed to the
    // composer while it is closed).
    void ShowNotice(const std::string& text);
    QLabel* lblNotice;

    // Tile mode's cine on the one panel (AUTOCINE): a step of the study at
    // fps frames per second, until a key, a click or the wheel.
    void StartTileCine(int32_t fps);
    void StopTileCine();
    bool TileCineRunning() const { return FTileCine->isActive(); }

    // Set by the browser: drops, drags over, a preview double-clicked, linking moves.
    TBrowserCommands* Commands = nullptr;
    std::function<void(TSeriesPreview&)> OnPreviewDoubleClick;
    // Where the lists of the series panels post their messages.
    IStudyHost* StudyHost = nullptr;
    // Run when the window has closed: the first viewer window is the main
    // window, and closing it ends the program.
    std::function<void()> OnClosed;

    int32_t IndexMonitor;
    float PixelSizeSchermoX = 1, PixelSizeSchermoY = 1;
    QWidget* pnlTools;
    QWidget* pnlPanels;
    QTabWidget* pcStudy;
    QScrollArea* ScrollBox;
    QProgressBar* barLoading;
    QToolButton *btnExplorerLista, *btnSwapMatrix, *btnSelect, *btnUnlinkSeries, *btnInvert, *btnPan, *btnZoom,
        *btnDraw, *btnGroupRotate, *btnScrollImages, *btnPrec, *btnSucc, *btnReset, *btnOverlay, *btnPrint;

protected:
    void resizeEvent(QResizeEvent*) override;
    void keyPressEvent(QKeyEvent*) override;
    void wheelEvent(QWheelEvent*) override;
    void closeEvent(QCloseEvent*) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The constructor's parts: the tool bar with its menus, the nine panels,
    // the strip of previews.
    void BuildTools();
    void BuildPanels();
    void WirePanel(TkorPanel& p, int32_t i);
    void BuildStrip();

    // ---- IPanelHost: what a panel asks of its window
    int32_t GetInfoInteger(int32_t code) override { return PanelGetInfoInteger(code); }
    void PanelPressed(TPanelFrame& f) override { FIdxLastPanel = f.IdxPanel; }
    // To every selected visible panel.
    void WindowCommand(TPanelFrame&, int32_t cmd, std::span<const uint32_t> values) override;
    std::vector<TPresetWL> FindPresetWL(const std::string& modality) override;
    void SyncronizeLinking(TPanelFrame& f) override;
    TPanelFrame* LastPanel(TPanelFrame&) override;
    TDatiImage* FindImage(uint32_t index) override;
    void BeginDrag(TPanelFrame& f) override;
    IStudyHost& ListHost() override { return StudyHost ? *StudyHost : NullStudyHost(); }

    void LayoutPanels();
    void Post(int32_t code) const;
    QToolButton* NewTool(const char* name, const char* text, const char* hint);
    bool PanelEvent(int32_t idx, QEvent* event);
    // Series mode: a series panel dragged onto another panel.
    void BeginPanelDrag(int32_t idx);
    // Tile mode: a wheel turn down shows the next image, up the previous.
    void WheelPaging(const QWheelEvent& e);

    bool IsInit = true;
    int32_t NX = 2, NY = 2;
    int32_t FIdxWidePanel = -1;
    int32_t FIdxLastPanel = 0;
    int32_t FSelectGlyph = 0, FUnlinkGlyph = 1, FDrawGlyph = 0;
    std::array<TkorPanel*, PanelsPerMonitor> FPanels{};
    std::array<std::unique_ptr<TMonitorPanel>, PanelsPerMonitor> FAdapters;
    QWidget* FStrip;
    std::vector<TSeriesPreview*> FPreviews;
    QTimer* FNoticeTimer;
    QTimer* FTileCine;
};

// Translates a Qt key code.
TKey KeyOf(int qtKey);

} // namespace korva
