#pragma once
// TFilmPage: one film page of the composer without its widget: a film size
// and orientation, a grid of up to 8 x 8 panels (each a monitor frame with a
// processing core and one image channel), an optional band of information
// text, and the output raster of the page at 8 pixels per millimetre
// (PrintFilmToBitmap), which serves system printing, picture export and
// DICOM printing. The page widget only shows what this gives.
#include <QImage>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "display/canvas.h"
#include "print/core/ChImage.h"
#include "print/core/CoreProcessing.h"
#include "print/core/Monitor.h"
#include "print/core/PrintCoreMessages.h"

namespace korva {

// How a page fills its view (named apart from the host record's own view codes).
enum class TTypeFilmView : uint8_t { twAllFilm, twWidthFilm, twHeightFilm, twZoomFilm };

// Film size units.
enum : int32_t { UNIT_INCH = 0, UNIT_CM = 1, UNIT_TENTH_INCH = 2, UNIT_MM = 3 };

// A film size: SizeX x SizeY is the portrait page in units Unita.
struct TRecSizeFilm {
    int32_t SizeId = 0;
    int32_t SizeX = 0;
    int32_t SizeY = 0;
    int32_t Unita = UNIT_INCH;
    std::string SizeNome;   // the name shown
    std::string SizeDicom;  // DICOM Film Size ID
};

// The film sizes the composer offers, in the order its size choice lists them.
const std::vector<TRecSizeFilm>& FilmSizeTable();
// The entry with that id, nullptr when none.
const TRecSizeFilm* FindFilmSize(int32_t sizeId);

// What the composer sets for all pages ($00BBGGRR colours).
struct TFilmSettings {
    uint32_t PageColor = 0x000000;       // empty panels and page background
    uint32_t InfoBackColor = 0x000000;   // information band
    uint32_t InfoTextColor = 0xFFFFFF;
    bool TonerSave = false;              // white surround in the output
    int32_t mmGap = 0;                   // gap between panels in the output
    int32_t BorderTenthsMM = 0;          // panel frame in the output
    uint32_t BorderColor = 0xFFFFFF;
    int32_t mmInfoRow = 10;
    std::string InfoFont = "Arial";
    TFontColor FontOverlay{{"Arial", -13}, 0x00FFFF};
    int32_t mmHeightOverlay = 5;
    TFontColor FontMisure{{"Arial", -13}, 0x00FFFF};
    int32_t mmHeightMisure = 4;
    uint32_t ColorMisureSelez = 0x0000FF;
};

inline constexpr auto& MsgImageNotPrintable = msg::ImageNotPrintable;

class TFilmPage {
public:
    static constexpr int32_t MaxCount = 8;
    static constexpr int32_t OutputPixelsPerMM = 8;

    using TEventCreatePanel = std::function<void(TCoreProcessing&)>;

    explicit TFilmPage(const TFilmSettings& settings, TEventCreatePanel onCreatePanel = {});
    ~TFilmPage();
    TFilmPage(const TFilmPage&) = delete;
    TFilmPage& operator=(const TFilmPage&) = delete;

    // Size 0, 11 x 18 inches, portrait, one empty panel, corner texts off,
    // all selected, whole-page view at 150%, 1:1 zoom 100.
    void Clear();

    // ---- Film size
    void SetSize(int32_t ASizeId, int32_t ASizeX, int32_t ASizeY, int32_t AUnita, const std::string& ASizeNome,
                 const std::string& ASizeDicom);
    void SetSize(int32_t ASizeId, int32_t ASizeX, int32_t ASizeY, int32_t AUnita, const std::string& ASizeNome,
                 const std::string& ASizeDicom, bool AIsVertical);
    int32_t SizeId() const { return FSizeId; }
    int32_t SizeX() const { return FSizeX; }
    int32_t SizeY() const { return FSizeY; }
    int32_t Unita() const { return FUnita; }
    const std::string& SizeNome() const { return FSizeNome; }
    const std::string& SizeDicom() const { return FSizeDicom; }
    void SetSize(const TRecSizeFilm& size, bool AIsVertical) {
        SetSize(size.SizeId, size.SizeX, size.SizeY, size.Unita, size.SizeNome, size.SizeDicom, AIsVertical);
    }
    TRecSizeFilm Size() const { return {FSizeId, FSizeX, FSizeY, FUnita, FSizeNome, FSizeDicom}; }
    bool IsVertical() const { return FIsVertical; }
    void SetIsVertical(bool v);
    // Page width and height in mm as shown (landscape exchanges them).
    double WidthMM() const;
    double HeightMM() const;

    // ---- Panels
    int32_t CountX() const { return FCountX; }
    int32_t CountY() const { return FCountY; }
    int32_t CountPanels() const { return static_cast<int32_t>(FPanels.size()); }
    // Ignored unless both lie in 1..8; panels that remain keep their images.
    void SetPanels(int32_t nX, int32_t nY);
    TMonitorFrame& Monitor(int32_t idx) { return Panel(idx).Monitor; }
    TCoreProcessing& Core(int32_t idx);
    TChImage& Channel(int32_t idx) { return *Panel(idx).Channel; }
    bool IsEmpty(int32_t idx) const;
    // The panel showing ch, or -1.
    int32_t IndexOfChannel(const TChannelTrasform* ch) const;
    bool IsAllEmpty() const;
    int32_t FindFirstEmpty() const;
    int32_t IndexOfCore(const TCoreProcessing* core) const;

    // Loads the file into panel idx and draws its first frame, unselected
    // (a page with every panel selected then selects none). An empty path
    // raises MsgFileNotExist. Any other refusal (a structured report:
    // MsgReportNotImage, another file without an image: MsgImageSize, what
    // opening or drawing raises) starts with the file's name and ": ", and
    // the panel is left empty.
    void LoadImage(int32_t idx, const std::filesystem::path& pathName);
    void ClearPanel(int32_t idx);
    // Clears every panel whose channel is selected.
    void Delete();
    // Exchanges panel idx of this page with panel idxFrBox of fr (may be this page).
    void SwapBox(int32_t idx, TFilmPage& fr, int32_t idxFrBox);

    bool IsAllSelect() const { return FIsAllSelect; }
    void SetSelezione(TChImage* ch);
    void AllSelezione();
    void RotateLeft();
    void RotateRight();
    void FlipH();
    void FlipV();
    void Invert();
    void Reset();

    bool OverlayVisible() const { return FOverlayVisible; }
    void SetOverlayVisible(bool v);
    TTypeFilmView TypeView() const { return FTypeView; }
    void SetTypeView(TTypeFilmView v) { FTypeView = v; }
    int32_t ViewZoom() const { return FViewZoom; }
    void SetViewZoom(int32_t z);  // only 50..200
    int32_t ZoomOneOne() const { return FZoomOneOne; }
    void SetZoomOneOne(int32_t z);  // clamped to 90..110
    bool IsPrintOneOne();
    void SetIsPrintOneOne(bool v);

    // ---- Information band
    bool InfoTextVisible() const { return FInfoVisible; }
    void SetInfoTextVisible(bool v) { FInfoVisible = v; }
    int32_t InfoRows() const { return static_cast<int32_t>(FInfoRows.size()); }
    void SetInfoRows(int32_t n);
    int32_t InfoCols(int32_t row) const;
    void SetInfoCols(int32_t row, int32_t count);
    void SetInfoText(int32_t row, int32_t col, const std::string& text);
    std::string GetInfoText(int32_t row, int32_t col) const;

    // ---- Output
    // Page size in output pixels (8 per mm), landscape exchanged.
    TPoint PagePixels() const;
    // The output cell size (the gap and the border taken off), as the raster lays it out.
    TPoint OutputCell() const;
    // The page rendered at 8 pixels per millimetre into bmp (Format_RGB32).
    // A panel whose image cannot be drawn (an interpretation that is not
    // drawn, a frame that cannot be read) refuses the whole page with
    // MsgImageNotPrintable, the image's name and the reason: the printer,
    // picture export and DICOM printing pass it on.
    void PrintFilmToBitmap(QImage& bmp);
    // The same raster straight into a pixel map (grey pixels g * $010101),
    // its buffer kept when the size stays: what the DICOM print sends.
    void PrintFilmToMappa(TMappa& out);
    // The raster's size in pixels.
    TPoint OutputSize() const;

    // The page drawn on a device of deviceSize pixels: into target (the whole
    // device when nullptr), keeping its proportions centred there when
    // keepAspect, by nearest samples.
    void PrintFilmToDC(TCanvas& dc, const TPoint& deviceSize, const TRect* target, bool keepAspect);

    // ---- Screen layout
    // The page rectangle in a client area of CW x CH (scroll offsets excluded)
    // for the current view, and the panels laid out in it (their monitor
    // frames take their sizes and the cores their pixels per mm).
    TRect LayoutFilm(int32_t CW, int32_t CH);
    // Band cell (row, col) relative to the page, from the last layout (row 0 lowest).
    TRect InfoCellRect(int32_t row, int32_t col) const;
    // Panel i's rectangle relative to the page, from the last layout.
    TRect PanelRect(int32_t idx) const { return FPanels.at(static_cast<size_t>(idx))->Rect; }

    const TFilmSettings& Settings() const { return FSettings; }
    TFilmSettings& Settings() { return FSettings; }
    // New settings, given to every channel at once.
    void SetSettings(const TFilmSettings& s);

private:
    struct TPanel {
        TMonitorFrame Monitor;
        std::unique_ptr<TChImage> Channel = std::make_unique<TChImage>();
        TRect Rect{};
    };
    TPanel& Panel(int32_t idx) { return *FPanels.at(static_cast<size_t>(idx)); }
    const TPanel& Panel(int32_t idx) const { return *FPanels.at(static_cast<size_t>(idx)); }
    void SetCountPanels(int32_t n);
    void ApplySettings(TChImage& ch) const;
    void LayoutPanels(int32_t pageW, int32_t pageH);
    // Draws the output raster into target, which has OutputSize() and Format_RGB32.
    void DrawOutput(QImage& target);
    template <class F>
    void ForSelected(F f);

    TFilmSettings FSettings;
    TEventCreatePanel FOnCreatePanel;
    TRect FBandRect{};       // the band on screen, from the last layout
    int32_t FBandRowPx = 0;
    std::vector<std::unique_ptr<TPanel>> FPanels;
    int32_t FCountX = 1, FCountY = 1;
    int32_t FSizeId = 0, FSizeX = 11, FSizeY = 18, FUnita = UNIT_INCH;
    std::string FSizeNome, FSizeDicom;
    bool FIsVertical = true;
    std::vector<std::vector<std::string>> FInfoRows;
    bool FInfoVisible = false;
    bool FOverlayVisible = false;
    bool FIsAllSelect = true;
    TTypeFilmView FTypeView = TTypeFilmView::twAllFilm;
    int32_t FViewZoom = 150;
    int32_t FZoomOneOne = 100;
};

} // namespace korva
