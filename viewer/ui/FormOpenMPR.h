#pragma once
// The "Open MPR" window: while it is shown the launcher starts korvaMPR on
// the folder of the series' current image, and the window closes itself once
// the child runs. When the program cannot start, the window stays open with
// the reason until the user cancels. The child outlives the window; CloseMPR
// (before another study loads) and the window's end stop it.
#include <QWidget>
#include <filesystem>
#include <memory>

#include "viewer/MprLauncher.h"

class QLabel;
class QPushButton;

namespace korva {

class TfrmOpenMPR : public QWidget, public IMprWindow {
public:
    explicit TfrmOpenMPR(QWidget* parent = nullptr);
    // Launches the given program (absolute path) instead of korvaMPR beside the viewer.
    TfrmOpenMPR(std::filesystem::path program, QWidget* parent = nullptr);
    ~TfrmOpenMPR() override;

    // The file of the series' current image; set before showing.
    void SetImageFile(std::filesystem::path file) { FImageFile = std::move(file); }
    // Ends the child of the last launch by force, if there is one.
    void CloseMPR() { FLauncher.CloseMPR(); }
    const TMprLauncher& Launcher() const { return FLauncher; }

    void PostMessaggio(const std::string& text) override;
    void PostClose() override;

    QLabel* lblMessaggio;
    QPushButton* btnAnnulla;

protected:
    void showEvent(QShowEvent* e) override;
    void closeEvent(QCloseEvent* e) override;

private:
    // Posted tasks reach the window through this cell, cleared when it ends.
    std::shared_ptr<TfrmOpenMPR*> FSelf;
    std::filesystem::path FImageFile;
    TMprLauncher FLauncher;
};

} // namespace korva
