#pragma once
// The film composer without its window: the film pages (each panel's channel
// owns its image, its view and its annotations), the page list and its
// numbering across pages, the composer-wide view and settings, the wiring of
// every panel core, and what a drag on one panel does to the others when all
// are selected.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "print/composer/PrintComposerMessages.h"
#include "print/core/FilmPage.h"
#include "print/core/PageSource.h"

namespace korva {

class TFileDicom;
class TGOLabel;
struct TComposerParams;

// Told before each step of a run over the films (a print, a picture export):
// the text ("Rendering film 2 of 5"), the step from 0 of steps, and whether a
// cancel still stops the whole run. Returns false to cancel.
using TFilmProgress = std::function<bool(const std::string& text, int step, int steps, bool canCancel)>;
// A step's text: what, film + 1, " of ", count ("Saving film 2 of 5").
std::string FilmStepText(const char* what, int32_t film, int32_t count);

// The composer is the DICOM print run's page source: a print needs the model
// only, never its window.
class TComposerModel : public IPrintComposerSource {
public:
    TComposerModel();
    ~TComposerModel() override;
    TComposerModel(const TComposerModel&) = delete;
    TComposerModel& operator=(const TComposerModel&) = delete;

    // ---- Composer-wide settings
    int32_t MaxFilms = 0;  // 0 or less: no limit
    bool NewPagesOverlay = true;
    bool NewPagesInfo = false;
    std::string Prefix = "Film";
    std::string RemoveQuestion = "Sei sicuro di eliminare il film?";
    const TFilmSettings& Settings() const { return FSettings; }
    // Given to every page and every channel.
    void SetSettings(const TFilmSettings& s);

    // Called for every new panel core once the composer has wired it (the
    // window adds its tools, label editing and popup here).
    std::function<void(TCoreProcessing&)> OnCreatePanel;
    // Called before a page is freed, so that what shows it goes first.
    std::function<void(TFilmPage&)> OnRemovePage;

    // ---- Pages
    int32_t CountFilms() const { return static_cast<int32_t>(FPages.size()); }
    TFilmPage& Film(int32_t idx) { return *FPages.at(static_cast<size_t>(idx)); }
    int32_t IndexOfFilm(const TFilmPage* page) const;
    int32_t CurrentIdxFilm() const { return FCurrent; }
    void SetCurrentIdxFilm(int32_t idx);
    // The current page; one is added when there is none.
    TFilmPage& CurrentFilm();
    bool CanAddFilm() const { return MaxFilms <= 0 || CountFilms() < MaxFilms; }
    // nullptr when the maximum is reached; else the new page, made current.
    TFilmPage* AddFilm();
    // Removes page idx; a fresh page is added when none is left.
    void DeleteFilm(int32_t idx);
    void DeleteFilms();
    // From the last page down to fromIdx, removes every page without images.
    void DeleteFilmsEmpty(int32_t fromIdx);
    // Prefix, " " and i + 1.
    std::string FilmCaption(int32_t idx) const;
    bool IsAFilmEmpty() const;
    // Page idx at 8 pixels per millimetre (TFilmPage::PrintFilmToBitmap); the
    // screen panels then draw their annotations again, so that hit tests
    // use the screen's places, not the output's.
    void RenderFilm(int32_t idx, QImage& bmp);

    // ---- DICOM print settings: texts sent as they stand, empty ones not sent
    void SetMediumType(std::string v) { FMediumType = std::move(v); }
    void SetFilmDestination(std::string v) { FFilmDestination = std::move(v); }

    // ---- IPrintComposerSource
    int PageCount() override { return CountFilms(); }
    std::string PageFilmSizeDicom(int idx) override { return Film(idx).SizeDicom(); }
    bool PageIsVertical(int idx) override { return Film(idx).IsVertical(); }
    std::string MediumType() override { return FMediumType; }
    std::string FilmDestination() override { return FFilmDestination; }
    // Page idx as RenderFilm renders it, straight into out.
    void RenderPage(int idx, TMappa& out) override;

    // ---- Grid chooser and selected film size
    int32_t PanelSelX = 1, PanelSelY = 1;
    // Ignored unless both lie in 1..8.
    void SetPanelsCurrentFilm(int32_t nX, int32_t nY);
    int32_t IdFilmSize() const { return FIdFilmSize; }
    // The size goes to the current page, which becomes portrait; an unknown
    // id selects nothing and leaves the page as it is.
    void SetIdFilmSize(int32_t id);

    // ---- View of all pages
    TTypeFilmView TypeView() const { return FViewType; }
    void SetTypeView(TTypeFilmView v);
    int32_t ViewZoom() const { return FViewZoom; }
    void SetViewZoom(int32_t z);
    // 1 whole, 2 width, 3 height, 4..8 zoomed at 50, 80, 120, 150, 200; 0 otherwise.
    int32_t CodeView() const;
    void SetCodeView(int32_t code);
    // Whole page or zoomed -> width -> height -> whole page.
    void CycleTypeView();

    // ---- Global panel numbering (all panels of all pages, page by page)
    int32_t CountGlobalPanels() const;
    // Both -1 beyond the last panel.
    void GetGlobalPanel(int32_t idxGlobal, int32_t& idxFilm, int32_t& idxPanel) const;
    int32_t GetIndexGlobal(int32_t idxFilm, int32_t idxPanel) const;
    void SwapGlobalPanels(int32_t idx1, int32_t idx2);
    // Clears panel idxPanel of page idxFilm and moves every later image one
    // place back across pages; then removes the empty pages after the current one.
    void DeleteImageAndShift(int32_t idxFilm, int32_t idxPanel);

    // ---- Opening files
    // Loads into the first empty panel of the current page or of a later page
    // (made current), else into a new page. False (nothing loaded) when there
    // is no free panel and no page may be added. Load errors raise and leave
    // no new page behind.
    bool OpenFileDicom(const std::filesystem::path& path);

    // ---- Drags over panels of the current page
    // Before: selects only this panel unless all are selected; remembers it
    // as the last used panel and its window and level, or zoom.
    void BeforeOp(int32_t idxPanel, int32_t op);
    // After: with all panels selected, passes the change to every other
    // panel with an image (pan: the mouse moved dx, dy pixels over the panel).
    void AfterOp(int32_t idxPanel, int32_t op, int32_t panDx = 0, int32_t panDy = 0);
    int32_t LastIndexPanel = -1;

    // ---- Annotations of the last used panel
    bool HasSelectedObjects();
    // The first selected text label, nullptr when none.
    TGOLabel* SelectedLabel();
    // Deletes the selected annotations and redraws the panel; false when there were none.
    bool DeleteSelectedObjects();

    // ---- Information band
    std::vector<std::vector<std::string>> InfoPrintRows;  // up to 6 rows of cell models
    void LoadConfigInfoStudy(const std::filesystem::path& path);
    // Reads the study file whose values fill the band, without its pixel data.
    void LoadInfoStudyDicom(const std::filesystem::path& path);
    TFileDicom* InfoDicom() const { return FInfoDicom.get(); }

private:
    TFilmPage& NewPage();
    // After an output rendering: the screen panels of the page draw their annotations again.
    void RedrawAfterOutput(TFilmPage& page);
    void RemovePage(int32_t idx);
    void WirePanel(TCoreProcessing& core);
    // The channel of the last used panel, nullptr when it shows nothing.
    TChImage* LastChannel();

    TFilmSettings FSettings;
    std::vector<std::unique_ptr<TFilmPage>> FPages;
    int32_t FCurrent = -1;
    int32_t FIdFilmSize = 12;
    TTypeFilmView FViewType = TTypeFilmView::twAllFilm;
    int32_t FViewZoom = 150;
    double FSaved1 = 0, FSaved2 = 0;
    std::unique_ptr<TFileDicom> FInfoDicom;
    std::string FMediumType, FFilmDestination;
};

// The host record's page settings over st: toner saving (page and band
// colours), the gap between images, the corner-text and measurement fonts,
// heights and colours, and the panel border.
void SettingsFromParams(const TComposerParams& p, TFilmSettings& st);

// Decoding of the composer's menu tags.
// Grid menu: Tag = columns + rows x 256; false unless both lie in 1..8.
bool DecodeGridTag(int32_t tag, int32_t& cols, int32_t& rows);
inline int32_t GridTag(int32_t cols, int32_t rows) { return cols + rows * 256; }
// View zoom item tags (percent) and their view codes.
int32_t ZoomToCode(int32_t zoom);

} // namespace korva
