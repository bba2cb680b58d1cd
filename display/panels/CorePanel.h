#pragma once
// The image panel without its widget. TPanelFrame holds what a panel is made
// of: the off-screen surface (the panel's size less a 4-pixel border on each
// side), the lock around it, the selection and its border colours, the
// renderer, and the routing of mouse presses between the border and the
// drawing area. The widget (or a test) feeds it control coordinates and copies
// its surface to the screen. TCorePanel is the renderer base: it clears the
// surface to black and ignores input.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "display/display.h"
#include "display/panels/PanelHost.h"
#include "display/study/StudyHost.h"
#include "platform/geometry.h"

class QPainter;

namespace korva {

class TPanelFrame;
class TDatiImage;

enum class TMouseButton : uint8_t { mbLeft = 0, mbRight = 1, mbMiddle = 2 };
// Keys and buttons held, as bits.
using TShiftState = uint32_t;
inline constexpr TShiftState ssShift = 1, ssAlt = 2, ssCtrl = 4, ssLeft = 8, ssRight = 16, ssMiddle = 32;

// The pointer's shape over a panel; the widget shows the platform's cursor of
// that kind.
enum class TCursor : uint8_t { Default, SizeVertical, SizeAll, Cross, MultiDrag };

// One notch of a mouse wheel.
inline constexpr int32_t WheelNotch = 120;

// Colours of the configuration used by the renderers ($00BBGGRR).
struct TPanelColors {
    uint32_t OverlayColor = 0xFFFFFF;
    uint32_t OrientationColor = 0x00FFFF;
    uint32_t ObjColor = 0x00FFFF;
    uint32_t ObjColorSel = 0x0000FF;
};

// A popup menu item as the renderers build it; the widget shows it.
struct TMenuItem {
    std::string Name;
    std::string Caption;
    bool Visible = true;
    std::vector<TMenuItem> Items;
    TMenuItem* Find(const std::string& name);
};

// The cine timer of a series panel: the widget layer gives one that fires on
// the GUI thread; tests fire it by hand.
class TCineTimer {
public:
    virtual ~TCineTimer() = default;
    // Fires OnTimer every interval while enabled.
    virtual void Start(int32_t intervalMs) {
        Interval = intervalMs;
        Enabled = true;
    }
    virtual void Stop() { Enabled = false; }
    std::function<void()> OnTimer;
    int32_t Interval = 0;
    bool Enabled = false;
};

class TCorePanel {
public:
    explicit TCorePanel(TPanelFrame& panel) : FPanel(&panel) {}
    virtual ~TCorePanel() = default;
    TCorePanel(const TCorePanel&) = delete;
    TCorePanel& operator=(const TCorePanel&) = delete;

    virtual void Draw(TDisplay& display);
    virtual void Resize(int32_t Width, int32_t Height);
    // Coordinates relative to the drawing surface.
    virtual void MouseDown(TMouseButton, TShiftState, int32_t, int32_t) {}
    virtual void MouseMove(TMouseButton, TShiftState, int32_t, int32_t, int32_t, int32_t) {}
    virtual void MouseUp(TMouseButton, TShiftState, int32_t, int32_t, int32_t, int32_t) {}
    virtual void MouseWheel(TShiftState, int32_t, TPoint, bool&) {}
    virtual bool GetSelected() { return false; }
    virtual void SetSelected(bool) {}
    // A numbered panel command; Single values travel as their bit patterns.
    virtual void EseguiComando(int32_t, std::span<const uint32_t>) {}
    // A popup item was chosen.
    virtual void PopupClick(const std::string&) {}

    TPanelFrame& korPanel() const { return *FPanel; }
    // Draw under the panel's display lock, then repaint.
    void UpdateDisplay();
    // The viewer's answer (1: the active mouse tool); 0 without a viewer.
    int32_t GetInfoInteger(int32_t codeInfo) const;

private:
    TPanelFrame* FPanel;
};

// Makes the renderer of a panel (nullptr: the base renderer).
using ClassCorePanel = std::function<std::unique_ptr<TCorePanel>(TPanelFrame&)>;

template <class T>
ClassCorePanel CorePanelClass() {
    return [](TPanelFrame& p) { return std::make_unique<T>(p); };
}

class TPanelFrame {
public:
    static constexpr int32_t Border = 4;
    static constexpr int32_t MinSize = 24;

    TPanelFrame();
    virtual ~TPanelFrame();
    TPanelFrame(const TPanelFrame&) = delete;
    TPanelFrame& operator=(const TPanelFrame&) = delete;

    int32_t Width() const { return FWidth; }
    int32_t Height() const { return FHeight; }
    // Refused (false, size kept) below MinSize either way; otherwise the
    // surface takes the new size less the border and the renderer resizes.
    bool SetSize(int32_t w, int32_t h);

    TDisplay& Display() { return FDisplay; }
    std::recursive_mutex& LockDisplay() { return FLockDisplay; }
    TCorePanel& CorePanel() { return *FCorePanel; }
    // Frees the current renderer and the popup items, makes the new one and
    // lets it draw at the current size.
    void setCorePanel(const ClassCorePanel& tipoCore);
    void EseguiComando(int32_t cmd, std::span<const uint32_t> values);

    bool Selected();
    void SetSelected(bool value);
    uint32_t ColorNoSelected() const { return FColorNoSelected; }
    uint32_t ColorSelected() const { return FColorSelected; }
    void SetColorNoSelected(uint32_t c);
    void SetColorSelected(uint32_t c);

    // ---- Input in control coordinates
    bool InDrawingArea(int32_t X, int32_t Y) const;
    void MousePress(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y);
    void MouseMoveTo(TShiftState Shift, int32_t X, int32_t Y);
    // Shift holds the buttons still held after the release.
    void MouseRelease(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y);
    // Wheel turns below one notch add up until they make one.
    bool MouseWheel(TShiftState Shift, int32_t WheelDelta, TPoint MousePos);

    // The border, then the surface at (Border, Border).
    void PaintTo(TCanvas& dc);
    // The same straight onto a widget, with no picture of the whole panel
    // made in between.
    void PaintTo(QPainter& p);
    // Schedules a repaint of the control (the widget's).
    virtual void Repaint() {}
    // Whether the renderer has asked for the mouse capture to be kept.
    bool MouseCaptured() const { return FCaptured; }
    // The pointer's shape; the widget follows it (CursorChanged).
    TCursor Cursor() const { return FCursor; }
    void SetCursor(TCursor c);

    bool SelectInCore = false;
    TMenuItem PopMenu;
    TPanelColors Colors;
    int32_t IdxMonitor = -1;
    int32_t IdxPanel = -1;
    float PixelSizeSchermoX = 1, PixelSizeSchermoY = 1;
    // The viewer shows one series per panel (its tile-mode flag is off).
    bool SeriesMode = false;
    // Names the panel, across its renderers, for as long as the program runs:
    // the views its series copies had wait under it in their images.
    int64_t Key() const { return FKey; }

    // The window that holds the panel (none: every answer is the default);
    // it outlives the panel or is reset first.
    IPanelHost& Host() const { return FHost ? *FHost : NullPanelHost(); }
    void SetHost(IPanelHost* host) { FHost = host; }

    // ---- What the panel's widget gives (a headless frame has the defaults)
    // Shows the renderer's popup menu (PopMenu) at a surface point.
    virtual void ShowPopupAt(TPoint) {}
    // A cine timer (one fired by hand by default).
    virtual std::unique_ptr<TCineTimer> NewCineTimer() { return std::make_unique<TCineTimer>(); }

protected:
    // The pointer's shape changed.
    virtual void CursorChanged() {}

private:
    void ResizeSurface();
    // The four frames around the surface, as fill(rect, colour) calls.
    template <class FillRect>
    void PaintBorder(FillRect fill);

    IPanelHost* FHost = nullptr;
    const int64_t FKey;
    TDisplay FDisplay{8, 8};
    std::recursive_mutex FLockDisplay;
    std::unique_ptr<TCorePanel> FCorePanel;
    bool FSelected = false;
    uint32_t FColorNoSelected = 0xAAAAAA;
    uint32_t FColorSelected = 0x3399DD;
    int32_t FWidth = 100, FHeight = 100;
    int32_t X_Old = 0, Y_Old = 0;
    TMouseButton Button_Old = TMouseButton::mbLeft;
    bool Click_Internal = false;
    bool FCaptured = false;
    int32_t FWheelRest = 0;
    TCursor FCursor = TCursor::Default;
};

} // namespace korva
