#pragma once
// Shared by the panel tests (renderers, the panel widget, the viewer window):
// a study of small CT images made by dump2dcm in a folder of the test's own,
// and a panel host that answers as the test sets it and writes down what the
// panels asked of it.
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "display/panels/CorePanel.h"
#include "display/study/tests/study_fixture.h"

namespace korva::test {

inline constexpr char kCT[] = "1.2.840.10008.5.1.4.1.1.2";

// The images' list posts to host (the recording one unless a test needs more).
template <class Host = TFakeHost>
struct TPanelStudy {
    ScopedTempDir dir;
    Host host;
    TListImage list{host};

    explicit TPanelStudy(const char* name) : dir(name) {}
    // Makes name.dcm as sp says and adds it to the list as a CT image of sp's
    // series, number and instance. False when dump2dcm is missing.
    bool Add(const std::string& name, const TImageSpec& sp, const std::string& sopUid) {
        const fs::path p = MakeImage(dir.path(), name, sp);
        if (p.empty()) return false;
        list.InsertImage(p.string(), "", sp.seriesUid, sopUid, kCT, sp.seriesNumber, sp.instance, 0, false, "");
        return true;
    }
};

class TFakePanelHost : public IPanelHost {
public:
    // Answers.
    int32_t tool = 0;
    std::vector<TPresetWL> presets;
    TPanelFrame* last = nullptr;
    TListImage* study = nullptr;      // the images FindImage names by index
    IStudyHost* listHost = nullptr;   // where new series lists post
    std::function<void(TPanelFrame&)> onSyncronize;
    // What the panels asked.
    std::vector<TPanelFrame*> pressed, borderClicked, dragged;
    std::vector<std::pair<int32_t, std::vector<uint32_t>>> windowCommands;
    std::vector<std::string> presetsAsked;

    int32_t GetInfoInteger(int32_t code) override { return code == 1 ? tool : 0; }
    void PanelPressed(TPanelFrame& f) override { pressed.push_back(&f); }
    void BorderClicked(TPanelFrame& f) override { borderClicked.push_back(&f); }
    void WindowCommand(TPanelFrame&, int32_t cmd, std::span<const uint32_t> values) override {
        windowCommands.push_back({cmd, {values.begin(), values.end()}});
    }
    std::vector<TPresetWL> FindPresetWL(const std::string& modality) override {
        presetsAsked.push_back(modality);
        return presets;
    }
    void SyncronizeLinking(TPanelFrame& f) override {
        if (onSyncronize) onSyncronize(f);
    }
    TPanelFrame* LastPanel(TPanelFrame&) override { return last; }
    TDatiImage* FindImage(uint32_t index) override {
        return study && index < static_cast<uint32_t>(study->CountImage()) ? study->GetDatiImage(static_cast<int32_t>(index))
                                                                          : nullptr;
    }
    void BeginDrag(TPanelFrame& f) override { dragged.push_back(&f); }
    IStudyHost& ListHost() override { return listHost ? *listHost : NullStudyHost(); }
};

} // namespace korva::test
