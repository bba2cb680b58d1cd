#pragma once
// PROVISIONAL: a stand-in for the browser and the viewer window until the
// panels and the windows come. It lists the studies of the DICOMDIR and shows
// the first image of the chosen study through the study model's preview; the
// browser, the layout chooser and the panels replace it whole.
#include <QLabel>
#include <QMainWindow>
#include <QTableWidget>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "viewer/DicomDir.h"

namespace korva {

class TProvisionalWindow : public QMainWindow {
public:
    TProvisionalWindow();
    // Opens path (a DICOMDIR) and fills the study list; the message of a
    // missing or unreadable file, empty when the list stands.
    std::string OpenDicomDir(const std::filesystem::path& path);
    // Loads study row into GlobalListImage and shows its first image; whether
    // an image was shown.
    bool LoadStudio(int row);
    int StudyCount() const { return static_cast<int>(FRows.size()); }
    const std::string& ShownStudyUID() const { return FShownStudy; }

private:
    std::unique_ptr<TBrowserDicomDir> FDriver;
    std::vector<TRecordStudy> FRows;
    QTableWidget* FStudies;
    QTableWidget* FSeries;
    QLabel* FImage;
    QLabel* FCaption;
    std::string FShownStudy;
};

} // namespace korva
