#pragma once
// The viewer's program body and its side of the study model.
#include <QApplication>

#include "display/study/StudyHost.h"
#include "viewer/ui/Messages.h"

namespace korva {

// The study model's messages reach the browser as posted events; the
// configuration gives the corner-text models; files to print go to the
// print library's composer.
class TViewerHost : public IStudyHost {
public:
    void Post(TMessageTarget target, uint32_t msg, int64_t wParam, int64_t lParam) override;
    const std::vector<std::string>& OverlayModel(std::string_view modality, std::string_view sopClassUid) override;
    bool OverlayOnNewImages() override;
    std::unique_ptr<TObjGraf> NewObjGraf(int32_t kind) override;
    void PrintFile(const std::string& path) override;
    void ShowTags(const std::vector<std::string>& lines) override;
};

// Opens the windows on the DICOMDIR of the current folder, shows its first
// study and runs the message loop; the loop's exit code.
//
// With KORVA_SCREENSHOT=FILE in the environment, the viewer window is saved as
// a PNG picture once the first study is painted and the program ends: 0 when a
// study was shown, 3 when the loop ran without one.
int ViewerMain(QApplication& app, TViewerHost& host);

} // namespace korva
