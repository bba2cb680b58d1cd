#pragma once
// The film composer without its window: film pages with their grids of image
// panels, the page list and its numbering across pages, the composer-wide
// view and settings, what a drag on one panel does to the others when all
// are selected, and the output raster of a page (8 pixels per millimetre).
#include <QImage>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "print/composer/ComposerImage.h"
#include "print/composer/FilmSizes.h"
#include "print/core/CoreProcessing.h"

class QPainter;

namespace korva {

class TChImage;
class TFileDicom;
class TFilmPage;
struct TFilmSettings;

namespace msg {
constexpr char ComposerFull[] = "Composer full: no free panel and no more films";
}

enum TTypeFilmView : int32_t { twAllFilm = 0, twWidthFilm = 1, twHeightFilm = 2, twZoomFilm = 3 };

// Operations of a panel drag: the processing core's, placing a label among them.
enum : int32_t { OP_ANNOTATION = OP_CREATE };

// Settings every page draws and renders with.
struct TPageSettings {
    uint32_t PageColor = 0x000000;      // 0x00BBGGRR
    uint32_t BandColor = 0x000000;
    uint32_t BandTextColor = 0xFFFFFF;
    int32_t mmGap = 0;                  // between panels on output
    int32_t dmmBorder = 0;              // panel border, tenths of mm
    uint32_t BorderColor = 0xFFFFFF;
    int32_t mmInfoRow = 10;
    std::string InfoFont = "Arial";
    TImageTextSettings Texts;
};

class TComposerPage {
public:
    TComposerPage();
    ~TComposerPage();

    // ---- Size and grid
    void SetSize(const TRecSizeFilm& size);
    void SetSize(const TRecSizeFilm& size, bool vertical);
    const TRecSizeFilm& Size() const { return FSize; }
    bool IsVertical = true;
    // Ignored unless both lie in 1..8; images in remaining panels stay.
    void SetPanels(int32_t nX, int32_t nY);
    int32_t CountX() const { return FCountX; }
    int32_t CountY() const { return FCountY; }
    int32_t CountPanels() const { return static_cast<int32_t>(FPanels.size()); }
    // Page size in output pixels (landscape exchanges the sides).
    int32_t PageWidthPx() const;
    int32_t PageHeightPx() const;
    double PageHeightMM() const;

    // ---- View
    TTypeFilmView TypeView = twAllFilm;
    int32_t ViewZoom() const { return FViewZoom; }
    // Only 50..200 is taken.
    void SetViewZoom(int32_t z);
    int32_t ZoomOneOne() const { return FZoomOneOne; }
    // Clamped to 90..110.
    void SetZoomOneOne(int32_t z);
    bool IsPrintOneOne = false;
    bool OverlayVisible() const { return FOverlay; }
    void SetOverlayVisible(bool v);
    bool InfoTextVisible = false;
    std::vector<std::vector<std::string>> InfoRows;  // band cells, row 0 lowest

    // ---- Panels
    TComposerImage* Image(int32_t idx) const;
    bool IsEmpty(int32_t idx) const { return Image(idx) == nullptr; }
    bool IsAllEmpty() const;
    int32_t FindFirstEmpty() const;
    void LoadImage(int32_t idx, const std::filesystem::path& path, const TModelliOverlay* models = nullptr);
    void SetImage(int32_t idx, std::unique_ptr<TComposerImage> img);
    std::unique_ptr<TComposerImage> TakeImage(int32_t idx);
    void ClearPanel(int32_t idx);
    // Exchanges panel idx of this page with panel idxOther of other.
    void SwapBox(int32_t idx, TComposerPage& other, int32_t idxOther);

    // ---- Selection and operations on the selected panels
    bool IsAllSelect() const { return FAllSelect; }
    void SetSelezione(int32_t idx);
    void AllSelezione();
    void SelectNone();
    bool IsSelected(int32_t idx) const;
    void RotateLeft();
    void RotateRight();
    void FlipH();
    void FlipV();
    void Invert();
    void Reset();
    // Clears the selected panels.
    void Delete();

    // ---- Output
    // The page at 8 pixels per millimetre.
    QImage Render(const TPageSettings& s) const;
    // The page drawn into r of a painter (screen): cells fill r edge to edge.
    void DrawScaled(QPainter& p, const QRect& r, const TPageSettings& s, int32_t highlight) const;
    // Grid rectangle of panel idx in a page rectangle r (screen layout: 5-pixel margin, no gap).
    QRect CellRect(const QRect& r, int32_t idx, int32_t bandPx) const;

    // ---- Measurements on the screen page (r as given to DrawScaled)
    // The image pixel under the screen point pt of panel idx; false when the
    // panel shows no picture.
    bool PanelToImage(const QRect& r, const TPageSettings& s, int32_t idx, const QPointF& pt, QPointF& out) const;
    // The index of the shape of panel idx under pt, or -1.
    int32_t ShapeAt(const QRect& r, const TPageSettings& s, int32_t idx, const QPointF& pt) const;

private:
    // The film page that lays out and draws this page, brought up to date
    // with the page and its images first. Panels whose file cannot be read
    // any more stay empty; the first such error is in openError.
    TFilmPage& SyncFilm(const TPageSettings& s, std::string* openError) const;
    // The channel of panel idx as drawn on the screen page r with its mapping
    // and the device origin of the cell; nullptr when it shows no picture.
    TChImage* ScreenChannel(const QRect& r, const TPageSettings& s, int32_t idx, TRecDatiTrasf& trasf,
                            QPoint& origin) const;
    // Screen scale of page rectangle r: pixels per millimetre and band height.
    void ScreenScale(const QRect& r, const TPageSettings& s, double& pxPerMM, int32_t& bandPx) const;

    TRecSizeFilm FSize;
    int32_t FCountX = 1, FCountY = 1;
    std::vector<std::unique_ptr<TComposerImage>> FPanels;
    std::vector<bool> FSelected;
    bool FAllSelect = true;
    bool FOverlay = false;
    int32_t FViewZoom = 150;
    int32_t FZoomOneOne = 100;
    mutable std::unique_ptr<TFilmPage> FFilm;
    // The image and file each film panel was opened from.
    mutable std::vector<std::pair<const TComposerImage*, std::filesystem::path>> FFilmOpened;
};

class TComposerModel {
public:
    TComposerModel();
    ~TComposerModel();

    // ---- Composer-wide settings
    int32_t MaxFilms = 0;  // 0 or less: no limit
    bool NewPagesOverlay = true;
    bool NewPagesInfo = false;
    std::string Prefix = "Film";
    std::string RemoveQuestion = "Sei sicuro di eliminare il film?";
    TPageSettings Settings;
    // The corner-text models images are opened with (none: fixed corner texts).
    const TModelliOverlay* OverlayModels = nullptr;

    // ---- Pages
    int32_t CountFilms() const { return static_cast<int32_t>(FPages.size()); }
    TComposerPage& Film(int32_t idx) { return *FPages.at(static_cast<size_t>(idx)); }
    int32_t CurrentIdxFilm() const { return FCurrent; }
    void SetCurrentIdxFilm(int32_t idx);
    // The current page; one is added when there is none.
    TComposerPage& CurrentFilm();
    bool CanAddFilm() const { return MaxFilms <= 0 || CountFilms() < MaxFilms; }
    // nullptr when the maximum is reached; else the new page, made current.
    TComposerPage* AddFilm();
    // Removes page idx; a fresh page is added when none is left.
    void DeleteFilm(int32_t idx);
    void DeleteFilms();
    // From the last page down to fromIdx, removes every page without images.
    void DeleteFilmsEmpty(int32_t fromIdx);
    // Prefix, " " and i + 1.
    std::string FilmCaption(int32_t idx) const;
    bool IsAFilmEmpty() const;

    // ---- Grid chooser and selected film size
    int32_t PanelSelX = 1, PanelSelY = 1;
    // Ignored unless both lie in 1..8.
    void SetPanelsCurrentFilm(int32_t nX, int32_t nY);
    int32_t IdFilmSize() const { return FIdFilmSize; }
    // An unknown id selects nothing and leaves the page as it is.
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
    // is no free panel and no page may be added. Load errors raise.
    bool OpenFileDicom(const std::filesystem::path& path);

    // ---- Drags over panels
    // Before: selects only this panel unless all are selected; remembers the
    // window and level or zoom of the dragged panel.
    void BeforeOp(int32_t idxPanel, int32_t op);
    // After: with all panels selected, passes the change to every other
    // panel with an image (pan: dx, dy as fractions of the panel).
    void AfterOp(int32_t idxPanel, int32_t op, double panDx = 0, double panDy = 0);
    int32_t LastIndexPanel = -1;

    // ---- Information band
    std::vector<std::vector<std::string>> InfoPrintRows;  // up to 6 rows of cell models
    void LoadConfigInfoStudy(const std::filesystem::path& path);
    // Reads the study file whose values fill the band, without its pixel data.
    void LoadInfoStudyDicom(const std::filesystem::path& path);
    TFileDicom* InfoDicom() const { return FInfoDicom.get(); }

private:
    TComposerPage& NewPage();

    std::vector<std::unique_ptr<TComposerPage>> FPages;
    int32_t FCurrent = -1;
    int32_t FIdFilmSize = 12;
    TTypeFilmView FViewType = twAllFilm;
    int32_t FViewZoom = 150;
    double FSaved1 = 0, FSaved2 = 0;
    std::unique_ptr<TFileDicom> FInfoDicom;
};

// Decoding of the composer's menu tags.
// Grid menu: Tag = columns + rows x 256; false unless both lie in 1..8.
bool DecodeGridTag(int32_t tag, int32_t& cols, int32_t& rows);
inline int32_t GridTag(int32_t cols, int32_t rows) { return cols + rows * 256; }
// View zoom item tags (percent) and their view codes.
int32_t ZoomToCode(int32_t zoom);

} // namespace korva
