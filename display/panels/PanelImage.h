#pragma once
// TPanelImage: the renderer that shows one study image in a panel. Drawing is
// staged by the image's render level: read the frame, resample it into the
// panel through the view (fit, zoom or true size, pan, rotation, flip), window
// it into the pixel map, then compose the map with corner texts, orientation
// letters, the ruler and the measurements. Each stage is redone only from the
// image's level on, so a new window does not resample and new texts do not
// re-window; the counters say how often each stage ran.
#include <QImage>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "display/mappa.h"
#include "display/panels/CorePanel.h"
#include "display/panels/DisplayPanelsMessages.h"
#include "display/study/ListImages.h"
#include "imaging/core/matrixes.h"

namespace korva {

// The least height of the font of the texts over the picture (corner texts,
// orientation letters, the ruler's label), in pixels: its capitals stand
// about 9 pixels high.
inline constexpr int32_t MinOverlayTextPixels = 12;
// The blank pixels kept at either side of the lines that say why an image
// cannot be shown.
inline constexpr int32_t UnreadableTextMargin = 4;

// How often each drawing stage ran.
struct TRenderCounters {
    int32_t Read = 0, Geometry = 0, Window = 0, Compose = 0;
    bool operator==(const TRenderCounters&) const = default;
};

// The height of a line of text in font (ascent plus descent).
int32_t LineHeight(const TFont& font);

// The pictures drawn beside an image with several frames (cine) and in a
// series panel with linking on. Made at first use; the browser may replace
// them with its own. GUI thread only.
QImage& CineMarkerPicture();
QImage& LinkMarkerPicture();

// Single values of panel commands travel as their bit patterns.
uint32_t SingleToWord(float v);
float WordToSingle(uint32_t w);

class TPanelImage : public TCorePanel, public IImageView {
public:
    explicit TPanelImage(TPanelFrame& panel);
    ~TPanelImage() override;

    TDatiImage* Dati() const { return FDati; }
    void SetDati(TDatiImage* Value);
    TListImage* ListImage() const { return GetListImage(); }
    virtual TListImage* GetListImage() const { return FDati ? FDati->ListImage() : nullptr; }

    virtual void First();
    virtual void Next(int32_t n);
    virtual void Prec(int32_t n);
    virtual void Last();
    virtual void SetCurIdxImage(int32_t idx);
    virtual void CineNext();

    void Draw(TDisplay& display) override;
    void Resize(int32_t Width, int32_t Height) override;
    bool GetSelected() override { return FDati && FDati->Selected; }
    void SetSelected(bool value) override {
        if (FDati) FDati->Selected = value;
    }
    void EseguiComando(int32_t cmd, std::span<const uint32_t> values) override;

    // Mouse tools (the viewer's active tool) and operations.
    enum TTool : int32_t { ToolNone = 0, ToolZoom = 2, ToolPan = 3, ToolLine = 4, ToolEllipse = 5,
                           ToolRectangle = 6, ToolAngle = 7, ToolScroll = 8 };
    enum TOperation : int32_t { OpNone = 0, OpWindowLevel = 1, OpZoom = 2, OpPan = 3, OpNewLine = 4,
                                OpNewEllipse = 5, OpNewRectangle = 6, OpNewAngle = 7, OpScroll = 8,
                                OpScrollPosition = 9, OpMoveObject = 10, OpMoveHandle = 11 };
    void MouseDown(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) override;
    void MouseMove(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y, int32_t XOld,
                   int32_t YOld) override;
    void MouseUp(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y, int32_t XOld, int32_t YOld) override;
    // The image renderer leaves the wheel to the viewer.
    void MouseWheel(TShiftState, int32_t, TPoint, bool& Handled) override { Handled = false; }
    void PopupClick(const std::string& name) override;
    // Rebuilds the window presets and shows the items that apply.
    void PreparePopup();
    int32_t Operazione() const { return FOperazione; }

    // IImageView
    void DetachImage() override { FDati = nullptr; }
    void UpdateDisplay() override { TCorePanel::UpdateDisplay(); }
    void Repaint() override { korPanel().Repaint(); }
    int32_t MonitorIndex() const override { return korPanel().IdxMonitor; }
    int32_t PanelIndex() const override { return korPanel().IdxPanel; }

    const TRenderCounters& Counters() const { return FCounters; }
    const TMappa& Map() const { return Mappa; }
    // The frame as read, and resampled to the panel.
    const TMatrice2D& FrameMatrix() const { return MD; }
    const TMatrice2D& PanelMatrix() const { return MZ; }

protected:
    // Whether the view is a series renderer with linking on (link marker).
    virtual bool LinkOn() const { return false; }
    // A series renderer: list-wide changes reach every image, not only the selected.
    virtual bool IsSerie() const { return false; }
    // Whether cine and linking apply (a series of more than one picture).
    virtual bool HasCine() const { return false; }
    virtual void StartCine(int32_t) {}
    void StopCine() override {}
    virtual void LinkMoveToggle() {}
    virtual void OpenMPR() {}
    // The image of the list at pointer height Y: the same on press, move and release.
    int32_t ScrollIndex(int32_t Y) const;
    void Post(int32_t cmd, int64_t arg);
    void WindowCommand(int32_t cmd, std::span<const uint32_t> values);

    TDatiImage* FDati = nullptr;
    TMatrice2D MD, MZ, MDOv, MZOv;
    TMappa Mappa;

private:
    void Render(TDisplay& display, TDatiImage& d);
    // Black, with the file that cannot be shown and the reason.
    // notOpened: the file could not be opened for lack of descriptors, which
    // is said as such (the file is not unreadable).
    void ShowUnreadable(TDisplay& D, const TDatiImage& d, const std::string& why, bool notOpened);
    // Black with the loading text: the image is linked by a loader, which
    // then asks for this panel's refresh.
    void ShowLoading(TDisplay& D);
    void Geometry(TDatiImage& d);
    void WindowStage(TDatiImage& d);
    void Compose(TDisplay& display, TDatiImage& d);
    void DrawCornerTexts(TDisplay& display, TDatiImage& d);
    void DrawOrientation(TDisplay& display, TDatiImage& d);
    void DrawRuler(TDisplay& display, TDatiImage& d);
    // The outline of the last clicked series panel's image, where its plane cuts this one.
    void DrawReferenceLines(TDisplay& display, TDatiImage& d);
    // The cursor of the active tool at a surface point.
    TCursor ToolCursor(int32_t X, int32_t Y) const;

    void WindowLevelStep(int32_t dx, int32_t dy);
    // The measurement being drawn or edited follows the pointer.
    void FollowPointer(int32_t X, int32_t Y, bool release);

    int32_t FOperazione = OpNone;
    TObjGraf* FObj = nullptr;
    int32_t FTemp = 0;
    int32_t FCountMove = 0;
    int32_t FIdxPoint = 0;
    TVector2f FLastPoint;
    std::vector<TPresetWL> FPresets;
    TRenderCounters FCounters;
    bool FOverlays = false;
    // Empty when the picture can be drawn; else why the panel is black.
    // The image whose frame MD holds (and MZ and Mappa derive from); none
    // after a failed drawing.
    const TDatiImage* FMatricesOf = nullptr;
    // Why the last drawing failed.
    std::string FFailure;
    bool FNotOpened = false;  // FFailure is a lack of descriptors
    // The panel shows its image's picture (not the text saying why it cannot):
    // only then does a drag hand its window, zoom or pan to other images.
    bool FPictureShown = false;
};


} // namespace korva
