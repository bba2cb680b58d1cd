#pragma once
// One cell of a film page's panel grid without its widget: a frame of
// Border pixels around an off-screen surface, a state (0 not selected, 1
// selected), and a replaceable core that draws the surface and takes the
// mouse. The widget (print/panels) paints what this gives and feeds it the
// mouse; tests drive it directly.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "display/canvas.h"
#include "display/display.h"
#include "platform/geometry.h"
#include "print/core/PrintCoreMessages.h"

namespace korva {

enum class TMonitorButton : uint8_t { Left, Right, Middle };
// Keys and buttons held, as bits.
using TMonitorShift = uint32_t;
inline constexpr TMonitorShift msShift = 1, msAlt = 2, msCtrl = 4, msLeft = 8, msRight = 16, msMiddle = 32;
inline constexpr TMonitorShift msButtons = msLeft | msRight | msMiddle;

// The pointer shape a core asks for.
enum class TMonitorCursor : uint8_t { Default, Drag, Cross, HSplit, VSplit };

inline constexpr auto& MsgBadSurfaceSize = msg::BadSurfaceSize;

class TMonitorFrame;

// The base core: paints its area black, toggles the state on a border click.
class TCoreMonitor {
public:
    explicit TCoreMonitor(TMonitorFrame& monitor) : FMonitor(&monitor) {}
    virtual ~TCoreMonitor() = default;
    TCoreMonitor(const TCoreMonitor&) = delete;
    TCoreMonitor& operator=(const TCoreMonitor&) = delete;

    TMonitorFrame& Monitor() const { return *FMonitor; }
    // The inner size: the control less its border on every side.
    TPoint Size() const;

    virtual void Draw(TCanvas& canvas, const TPoint& size);
    virtual void StateChanged(int32_t, int32_t) {}
    virtual void GetState(int32_t&) {}
    virtual uint32_t ColorBorder(int32_t State) { return State != 0 ? 0x0000FF : 0xFFFFFF; }
    // Border frames from the outer edge inwards, in the given colour.
    virtual void DrawBorder(TCanvas& canvas, const TPoint& size, uint32_t color);
    virtual void ClickBorder();
    virtual void Resize(int32_t, int32_t) { UpdateDisplay(); }
    // Inner coordinates.
    virtual void MouseDown(TMonitorButton, TMonitorShift, int32_t, int32_t) {}
    virtual void MouseMove(TMonitorShift, int32_t, int32_t) {}
    virtual void MouseUp(TMonitorButton, TMonitorShift, int32_t, int32_t) {}
    virtual void MouseWheel(TMonitorShift, int32_t, const TPoint&) {}
    virtual void DblClick() {}
    // Unassigned (nullopt) unless a core answers.
    virtual std::optional<double> SendComand(int32_t, std::optional<double>, std::optional<double>) {
        return std::nullopt;
    }

    // Draws into the surface under the frame's lock, then asks the widget to repaint.
    void UpdateDisplay();

private:
    TMonitorFrame* FMonitor;
};

using TCoreFactory = std::function<std::unique_ptr<TCoreMonitor>(TMonitorFrame&)>;

class TMonitorFrame {
public:
    static constexpr int32_t DefaultSize = 101;
    static constexpr uint8_t DefaultBorder = 2;

    TMonitorFrame();
    virtual ~TMonitorFrame();
    TMonitorFrame(const TMonitorFrame&) = delete;
    TMonitorFrame& operator=(const TMonitorFrame&) = delete;

    int32_t Width() const { return FWidth; }
    int32_t Height() const { return FHeight; }
    // Unique to this frame for the process's life (an address may be reused).
    uint64_t Serial() const { return FSerial; }
    // Expires when the frame is destroyed: a widget showing it checks it.
    std::weak_ptr<const int> AliveToken() const { return FAlive; }
    // Refused (false) when the inner area would fall below 1 pixel.
    bool SetBounds(int32_t w, int32_t h);
    uint8_t Border() const { return FBorder; }
    // Accepted when it changes and leaves an inner area of at least 1 pixel.
    bool SetBorder(uint8_t b);
    TPoint InnerSize() const { return {FWidth - 2 * FBorder, FHeight - 2 * FBorder}; }

    TCoreMonitor& Core() { return *FCore; }
    // nullptr installs a plain TCoreMonitor. What the factory raises passes
    // on, and the cell keeps its previous core.
    void SetCoreMonitor(const TCoreFactory& factory);

    int32_t State();
    void SetState(int32_t s);
    int32_t RawState() const { return FState; }

    TDisplay& Surface() { return FSurface; }
    std::recursive_mutex& Lock() { return FLock; }

    // The whole control as the widget shows it: border, then the surface.
    void Paint(TCanvas& canvas);
    uint32_t BorderColor();

    // Mouse in control coordinates.
    void MouseDown(TMonitorButton b, TMonitorShift s, int32_t X, int32_t Y);
    void MouseMove(TMonitorShift s, int32_t X, int32_t Y);
    void MouseUp(TMonitorButton b, TMonitorShift s, int32_t X, int32_t Y);
    void DblClick();
    void MouseWheel(TMonitorShift s, int32_t delta, const TPoint& pos) { FCore->MouseWheel(s, delta, pos); }
    bool InInner(int32_t X, int32_t Y) const;

    std::function<void(TMonitorFrame&, int32_t oldState, int32_t newState)> OnChangeState;
    std::function<uint32_t(TMonitorFrame&, int32_t state)> OnColorBorder;
    std::function<void(TMonitorFrame&, TCanvas&, const TPoint&)> OnDrawBorder;
    std::function<void(TMonitorFrame&)> OnClickBorder;
    std::function<void(TMonitorFrame&, TMonitorButton, TMonitorShift, int32_t, int32_t, bool& Accept)> OnMouseInternal;

    // What the widget does for the frame: repaint, pointer shape, popup menu.
    std::function<void()> OnInvalidate;
    std::function<void(TMonitorCursor)> OnCursor;
    std::function<void()> OnPopup;  // shows the popup at the pointer
    bool HasPopup() const { return static_cast<bool>(OnPopup); }

    void Invalidate() {
        if (OnInvalidate) OnInvalidate();
    }

private:
    void ResizeInternal();

    uint64_t FSerial;
    std::shared_ptr<const int> FAlive = std::make_shared<const int>(0);
    int32_t FWidth = DefaultSize, FHeight = DefaultSize;
    uint8_t FBorder = DefaultBorder;
    int32_t FState = 0;
    std::unique_ptr<TCoreMonitor> FCore;
    TDisplay FSurface{DefaultSize - 2 * DefaultBorder, DefaultSize - 2 * DefaultBorder};
    std::recursive_mutex FLock;
    bool FClickInternal = false, FIsAccept = false, FMouseUp = false;
};

} // namespace korva
