#pragma once
// What an image panel asks of the viewer window that holds it: one interface
// that the window implements and tests fake. GUI thread only. Every member
// answers as a panel without a window does, so a fake overrides only what it
// looks at. The panel's own widget is no host: it overrides TPanelFrame's
// virtual members (repaint, cursor, popup, cine timer).
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "display/study/StudyHost.h"

namespace korva {

class TPanelFrame;
class TDatiImage;

// A window preset of a modality, as the configuration lists it.
struct TPresetWL {
    std::string Name;
    float Width = 0, Level = 0;
};

class IPanelHost {
public:
    virtual ~IPanelHost() = default;
    // The window's answer to an info code (1: the active mouse tool); 0.
    virtual int32_t GetInfoInteger(int32_t /*code*/) { return 0; }
    // A press on the panel: the window makes it its last-used panel.
    virtual void PanelPressed(TPanelFrame&) {}
    // A click on the panel's border (the frame has toggled its selection).
    virtual void BorderClicked(TPanelFrame&) {}
    // A panel command for every selected panel of the window.
    virtual void WindowCommand(TPanelFrame&, int32_t /*cmd*/, std::span<const uint32_t> /*values*/) {}
    // The window presets of a modality.
    virtual std::vector<TPresetWL> FindPresetWL(const std::string& /*modality*/) { return {}; }
    // A series panel with linking on moved: the window moves the others linked.
    virtual void SyncronizeLinking(TPanelFrame&) {}
    // The panel of the window that was clicked last (this one included);
    // nullptr for none. Reference lines are drawn for its image.
    virtual TPanelFrame* LastPanel(TPanelFrame&) { return nullptr; }
    // The image of the window's study that a panel command names by its index
    // there (a command word cannot carry a pointer); nullptr for none.
    virtual TDatiImage* FindImage(uint32_t /*index*/) { return nullptr; }
    // A left press that starts no tool: the window may drag the panel.
    virtual void BeginDrag(TPanelFrame&) {}
    // Where the list of a series panel made now posts its messages.
    virtual IStudyHost& ListHost() { return NullStudyHost(); }
};

// The host of a panel without a window: every answer is the default.
IPanelHost& NullPanelHost();

} // namespace korva
