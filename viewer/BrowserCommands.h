#pragma once
// The browser's command dispatcher and the viewer window's layout, without
// widgets. The windows implement the small panel and monitor interfaces below
// (tests fake them); the dispatcher decides what a numbered command means in
// tile mode (one cursor over every image of the study) and in series mode
// (one series per panel).
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "display/study/ListImages.h"

namespace korva {

// The version in the viewer window's caption.
inline constexpr char VersioneProgramma[] = "3.0.2";

// ---- Layout of a viewer window's nine panels

inline constexpr int32_t PanelsPerMonitor = 9;
inline constexpr int32_t PanelGap = 3;

struct TPanelPlace {
    int32_t Left = 0, Top = 0, Width = 0, Height = 0;
    bool Visible = false;
    bool operator==(const TPanelPlace&) const = default;
};

// X 1..3 with Y 1..3 (a grid), or Y 0 with X 1..2 (the two three-panel forms).
bool ValidPanelLayout(int32_t X, int32_t Y);
// The visible panels of a layout (always the first ones); 0 for an invalid one.
int32_t CountPanels(int32_t NX, int32_t NY);
// Where each panel goes in a W x H area; IdxWidePanel 0..8 enlarges that panel
// to the whole area. Sizes never go below 0.
std::array<TPanelPlace, PanelsPerMonitor> LayoutPanels(int32_t W, int32_t H, int32_t NX, int32_t NY,
                                                       int32_t IdxWidePanel);

// ---- Series tags of previews and panels

inline constexpr int32_t TagImageSerie = 0xFF0000;
inline constexpr int32_t TagObjectSerie = 0xFE0000;
// The image series a tag names, -1 when it names none. The whole tag counts:
// a study may have more than 256 series.
int32_t ImageSerieOfTag(int64_t tag);
int32_t ObjectSerieOfTag(int64_t tag);

// ---- Keys

enum class TKey : uint8_t { Other, Home, End, Up, Down, Left, Right, PageUp, PageDown, Delete, Cancel, F1, F2 };

struct TCommand {
    int32_t Code = 0;
    int64_t Arg = 0;
    bool operator==(const TCommand&) const = default;
};

// The paging keys of the browser, the layout chooser and the exit window.
std::optional<TCommand> BrowserKeyCommand(TKey key);

// What a key pressed in a viewer window does: a browser command to post, or a
// panel command for the last used panel.
struct TKeyAction {
    enum Kind : uint8_t { None, PostCommand, PanelCommand } What = None;
    TCommand Command;  // PostCommand
    int32_t Panel = -1, PanelCmd = 0;  // PanelCommand
    bool operator==(const TKeyAction&) const = default;
};
// Series-mode keys reach only a visible panel (IdxLastPanel below visiblePanels).
TKeyAction MonitorKeyAction(TKey key, bool tileMode, bool widePanel, int32_t idxLastPanel, int32_t visiblePanels);

// ---- Study list and loading

inline constexpr int32_t StudiesPerPage = 100;
// Pages of n studies (at least 1).
int32_t StudyPageCount(int32_t n);
// "Nominativo (birth date,sex)", the comma only with both, the bracket with either.
std::string PazienteText(const std::string& nominativo, const std::string& nascita, const std::string& sesso);
// Whole years from birth to study date when both parse as day-first dates
// (the birthday counts from its own day; 29 February from 1 March in a common
// year), else eta.
std::string EtaText(const std::string& nascita, const std::string& studio, const std::string& eta);
// The loading bar's next value: it approaches 100 without knowing the total.
int32_t NextLoadingStep(int32_t bar);
// Images and objects of the list that stand for a file the medium lacks
// (local links inserted without a path).
int32_t CountMissingFiles(const TListImage& list);

// ---- The windows, as the dispatcher sees them

class IViewerPanel {
public:
    virtual ~IViewerPanel() = default;
    // A numbered panel command to the panel's renderer.
    virtual void Command(int32_t cmd, std::span<const uint32_t> values) = 0;
    virtual bool Selected() = 0;
    virtual void SetSelected(bool value) = 0;
    // No renderer, an image renderer (tile mode), a series renderer (series mode);
    // each clears the tag.
    virtual void SetNoCore() = 0;
    virtual void SetImageCore() = 0;
    virtual void SetSerieCore() = 0;
    // Image renderer: show dati (none: nothing) and redraw.
    virtual void ShowImage(TDatiImage* dati) = 0;
    // Series renderer: load series s of list, start its loader, go to its first image.
    virtual void LoadSerie(TListImage& list, int32_t s) = 0;
    // The study list's index of the image shown, -1 for none.
    virtual int32_t ImageIndex() = 0;
    virtual int32_t Tag() const = 0;
    virtual void SetTag(int32_t tag) = 0;
    virtual void Refresh() = 0;
    // Plays what the panel shows (a series, or in tile mode the study from
    // the image shown) at fps frames per second.
    virtual void StartCine(int32_t fps) = 0;
    // Series renderer: follow the linked panel from.
    virtual void SyncronizeLink(IViewerPanel& from) = 0;
};

class IViewerMonitor {
public:
    virtual ~IViewerMonitor() = default;
    virtual int32_t CountPanels() const = 0;
    virtual IViewerPanel& Panel(int32_t i) = 0;  // 0..8
    virtual int32_t IdxLastPanel() const = 0;
    // Posts the selection command of the select button.
    virtual void ComandSelected() = 0;
    // The visible panel under the mouse pointer, -1 for none.
    virtual int32_t PanelUnderPointer() = 0;
};

// What the browser window does for the commands that leave the panels.
class IBrowserActions {
public:
    virtual ~IBrowserActions() = default;
    virtual void PrevStudy() = 0;
    virtual void NextStudy() = 0;
    virtual void ReopenDicomDir() = 0;
    virtual void ShowComposer() = 0;
};

// What the dispatcher reads and changes of the viewer's state, handed in by
// the window that owns it: the mode flag the windows share (true: tile mode),
// which commands 7 and 8 switch, and the cine that AUTOCINE starts.
struct TBrowserContext {
    bool& TileMode;
    bool AutoCine = false;
    int32_t AutoCineSpeed = 12;
};

class TBrowserCommands {
public:
    TBrowserCommands(TListImage& list, TBrowserContext ctx) : FList(&list), FCtx(ctx) {}

    std::vector<IViewerMonitor*> Monitors;
    IBrowserActions* Actions = nullptr;

    // Message 1025. Commands naming a window that does not exist do nothing.
    void Dispatch(int32_t code, int64_t arg);
    // Message 1026: redraws a visible panel of an existing window.
    void RefreshPanel(int64_t monitor, int64_t panel);

    // Tile mode: the images from the cursor on, window i from cursor + 9 x i.
    void DisponiTailDir();
    // Tile mode's cine, one step: the next frame of the image at the cursor;
    // after its last frame the next image, after the study's last the first.
    void CineStep();
    // Gives every panel the renderer of the mode and lays the study out.
    void AggiornaStudio();
    void PulisciPannelli();
    void Paging(int64_t how);
    void SyncronizeSerieLinking(IViewerPanel& pnl);
    int32_t TotPanels() const;
    // The study the windows show.
    TListImage& List() const { return *FList; }

    // Dragging a preview (or, in series mode, a series panel) over a panel.
    bool AcceptDrag(int64_t sourceTag, bool sourceIsPanel) const;
    // Its drop on panel target of window monitor; whether it was taken.
    bool Drop(int32_t monitor, int32_t target, int64_t sourceTag);

private:
    IViewerMonitor* Monitor(int64_t idx) const;
    template <class F>
    void ForVisible(IViewerMonitor& m, F f);
    void ToSelected(int64_t monitor, int32_t cmd);
    void SelectOnlyLast(int64_t monitor);

    TListImage* FList;
    TBrowserContext FCtx;
};

} // namespace korva
