/*
 * Keeps a film page: a grid of panels, each pairing a TChImage channel with the TCoreProcessing
 * core that shows it, plus the film size and orientation, selection, one-to-one print zoom and a
 * band of text rows under the grid. Panels are made and dropped only by SetCountPanels, and a
 * channel is always reset before its panel and core go. Printing runs PrintFilmToBitmap,
 * PrintFilmToMappa or PrintFilmToDC into DrawOutput, which places gaps, borders, cells and the
 * band by OutputGrid. DrawOutput draws each occupied cell from stage 0 with ImageOnCanvasMat
 * straight into the page raster, through one set of render buffers that all pages share under a
 * mutex. For the screen, LayoutFilm fits the page to the client area and LayoutPanels gives each
 * panel its rectangle, monitor size and pixels per mm.
 */
#include "print/core/FilmPage.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "imaging/core/geometria.h"
#include "platform/error.h"
#include "platform/largeblock.h"

namespace korva {

namespace {

// How a refusal names an image: its file name, or its SOP Instance UID.
std::string ImageName(const TChImage& ch) {
    // With a path set, only its last component is shown, not the folder.
    if (!ch.PathFile().empty()) return ch.PathFile().filename().string();
    return ch.InstanceInfo.InstanceUID;
}

// A structured report (a document of the SR storage classes): no pixels to print.
bool IsStructuredReport(const TChImage& ch) {
    // rfind with position 0 can only match at the start, so this tests whether the class UID
    // begins with the given prefix.
    return ch.SerieInfo.Modality == "SR" || ch.InstanceInfo.ClassUID.rfind("1.2.840.10008.5.1.4.1.1.88.", 0) == 0;
}

// Millimetres per unit. UNIT_MM and any unit not listed give 1. For example 85 tenths of an inch
// is 85 * 2.54 = 215.9 mm.
double UnitToMM(int32_t unita) {
    switch (unita) {
    case UNIT_INCH: return 25.4;
    case UNIT_CM: return 10;
    case UNIT_TENTH_INCH: return 2.54;
    default: return 1;
    }
}

// A film side in output pixels: exact for centimetres and millimetres,
// rounded for inches.
int32_t SidePixels(int32_t size, int32_t unita) {
    // Centimetres and millimetres stay integer arithmetic. Inches go through a double: a 14 inch
    // side is RoundDouble(14 * 25.4 * ppm) = RoundDouble(355.6 * ppm).
    const int32_t ppm = TFilmPage::OutputPixelsPerMM;
    switch (unita) {
    case UNIT_CM: return size * 10 * ppm;
    case UNIT_MM: return size * ppm;
    default: return RoundDouble(size * UnitToMM(unita) * ppm);
    }
}

// The output grid, with gap and border clamped so that every cell keeps at least one pixel.
struct TOutputGrid {
    // W and H are the page in output pixels, row is one band row, gap is the space after each
    // cell, cw and ch are a cell with its border, and border is the frame width inside a cell.
    int32_t W = 0, H = 0, row = 0, gap = 0, cw = 0, ch = 0, border = 0;
};

TOutputGrid OutputGrid(const TFilmPage& p) {
    TOutputGrid g;
    const TPoint page = p.PagePixels();
    // At least one pixel per cell each way, so the divisions below never leave a cell narrower
    // than one pixel.
    g.W = std::max(page.X, p.CountX());
    g.H = std::max(page.Y, p.CountY());
    const int32_t nx = p.CountX(), ny = p.CountY(), rows = p.InfoTextVisible() ? p.InfoRows() : 0;
    // The millimetre setting is clamped before it is scaled, which keeps the product in int range.
    // The next line then leaves room for ny one-pixel cells under all band rows.
    g.row = rows > 0 ? std::clamp(p.Settings().mmInfoRow, 0, 1000) * TFilmPage::OutputPixelsPerMM : 0;
    if (rows > 0) g.row = std::min(g.row, (g.H - ny) / rows);
    g.gap = std::clamp(p.Settings().mmGap, 0, 10000) * TFilmPage::OutputPixelsPerMM;
    // Columns have nx - 1 gaps between them. With W = 100 and nx = 3 the gap is at most (100 - 3)
    // / 2 = 48.
    if (nx > 1) g.gap = std::min(g.gap, (g.W - nx) / (nx - 1));
    // Rows have ny gaps, one under each row including the last (see OutputSize), so the vertical
    // limit divides by ny.
    g.gap = std::min(g.gap, (g.H - rows * g.row - ny) / ny);
    g.gap = std::max(g.gap, 0);
    // Example: W = 1000, nx = 3, gap = 10 gives cw = (1000 - 20) / 3 = 326. The output is then
    // (326 + 10) * 3 - 10 = 998 wide, and the 2 left-over pixels are not part of it.
    g.cw = (g.W - (nx - 1) * g.gap) / nx;
    g.ch = (g.H - rows * g.row - ny * g.gap) / ny;
    const int32_t tenths = p.Settings().BorderTenthsMM;
    if (tenths > 0) {
        // Tenths of a millimetre, capped before scaling and rounded, and at least one pixel. The
        // next line allows at most (min(cw, ch) - 1) / 2, so cw = 10 gives a border of 4 and an
        // inner width of 2. A one-pixel cell gets no border.
        g.border = std::max(RoundDouble(std::min(tenths, 100000) * TFilmPage::OutputPixelsPerMM / 10.0), 1);
        g.border = std::min(g.border, (std::min(g.cw, g.ch) - 1) / 2);
    }
    return g;
}

} // namespace

// Built once, on the first call, as a function-local static. FindFilmSize searches it by SizeId.
const std::vector<TRecSizeFilm>& FilmSizeTable() {
    static const std::vector<TRecSizeFilm> table = {
        {1, 10, 12, UNIT_INCH, "10INX12IN", "10INX12IN"},
        {2, 10, 14, UNIT_INCH, "10INX14IN", "10INX14IN"},
        {3, 11, 14, UNIT_INCH, "11INX14IN", "11INX14IN"},
        {4, 11, 17, UNIT_INCH, "11INX17IN", "11INX17IN"},
        {5, 14, 14, UNIT_INCH, "14INX14IN", "14INX14IN"},
        {6, 14, 17, UNIT_INCH, "14INX17IN", "14INX17IN"},
        {7, 24, 24, UNIT_CM, "24CMX24CM", "24CMX24CM"},
        {8, 24, 30, UNIT_CM, "24CMX30CM", "24CMX30CM"},
        {9, 85, 110, UNIT_TENTH_INCH, "8.5INX11IN", "8_5INX11IN"},
        {10, 8, 10, UNIT_INCH, "8INX10IN", "8INX10IN"},
        {11, 297, 420, UNIT_MM, "A3", "A3"},
        {12, 210, 297, UNIT_MM, "A4", "A4"},
    };
    return table;
}

// Linear search that returns nullptr when no entry has sizeId. The pointer stays valid because the
// table is static.
const TRecSizeFilm* FindFilmSize(int32_t sizeId) {
    for (const auto& s : FilmSizeTable())
        if (s.SizeId == sizeId) return &s;
    return nullptr;
}

TFilmPage::TFilmPage(const TFilmSettings& settings, TEventCreatePanel onCreatePanel)
    : FSettings(settings), FOnCreatePanel(std::move(onCreatePanel)) {
    Clear();
}

TFilmPage::~TFilmPage() {
    // Channels go before the cores that show them.
    for (auto& p : FPanels) p->Channel.reset();
}

// The panel count is set before FCountX and FCountY so that the grid and the panel list agree.
// ClearPanel(0) empties the one panel that is kept. A FSizeId of 0 matches no table entry, since
// the ids start at 1.
void TFilmPage::Clear() {
    FSizeId = 0;
    FSizeNome.clear();
    FSizeX = 11;
    FSizeY = 18;
    FIsVertical = true;
    SetCountPanels(1);
    FCountX = FCountY = 1;
    ClearPanel(0);
    FOverlayVisible = false;
    FIsAllSelect = true;
    FTypeView = TTypeFilmView::twAllFilm;
    FViewZoom = 150;
    FZoomOneOne = 100;
}

void TFilmPage::SetSize(int32_t ASizeId, int32_t ASizeX, int32_t ASizeY, int32_t AUnita, const std::string& ASizeNome,
                        const std::string& ASizeDicom) {
    FSizeId = ASizeId;
    // Sides below 1 become 1, so WidthMM, HeightMM and PagePixels are never zero.
    FSizeX = std::max(ASizeX, 1);
    FSizeY = std::max(ASizeY, 1);
    FUnita = AUnita;
    FSizeNome = ASizeNome;
    FSizeDicom = ASizeDicom;
}

void TFilmPage::SetSize(int32_t ASizeId, int32_t ASizeX, int32_t ASizeY, int32_t AUnita, const std::string& ASizeNome,
                        const std::string& ASizeDicom, bool AIsVertical) {
    SetSize(ASizeId, ASizeX, ASizeY, AUnita, ASizeNome, ASizeDicom);
    FIsVertical = AIsVertical;
}

void TFilmPage::SetIsVertical(bool v) { FIsVertical = v; }

double TFilmPage::WidthMM() const { return (FIsVertical ? FSizeX : FSizeY) * UnitToMM(FUnita); }
double TFilmPage::HeightMM() const { return (FIsVertical ? FSizeY : FSizeX) * UnitToMM(FUnita); }

// ---- Panels

TCoreProcessing& TFilmPage::Core(int32_t idx) { return static_cast<TCoreProcessing&>(Panel(idx).Monitor.Core()); }

void TFilmPage::ApplySettings(TChImage& ch) const {
    ch.FontOverlay() = FSettings.FontOverlay;
    ch.mmHeightOverlay = FSettings.mmHeightOverlay;
    ch.FontMisure() = FSettings.FontMisure;
    ch.mmHeightMisure = FSettings.mmHeightMisure;
    ch.ColorMisureSelez = FSettings.ColorMisureSelez;
}

// Each channel takes the new fonts, heights and colour, and its objects are marked as modified.
void TFilmPage::SetSettings(const TFilmSettings& s) {
    FSettings = s;
    for (auto& p : FPanels) {
        ApplySettings(*p->Channel);
        p->Channel->SetStatoModifyObjs();
    }
}

// -1 when no panel holds ch.
int32_t TFilmPage::IndexOfChannel(const TChannelTrasform* ch) const {
    for (int32_t i = 0; i < CountPanels(); ++i)
        if (Panel(i).Channel.get() == ch) return i;
    return -1;
}

void TFilmPage::SetCountPanels(int32_t n) {
    // The same order as the destructor: the channel is reset while its panel and core still exist,
    // then the panel goes.
    while (CountPanels() > n) {
        FPanels.back()->Channel.reset();
        FPanels.pop_back();
    }
    while (CountPanels() < n) {
        // A new panel gets a border of 1, a core factory, the current settings and overlay
        // visibility, and the current all-select state. The reference is taken before the move
        // because p is empty afterwards. The callback runs once the panel is already in FPanels.
        auto p = std::make_unique<TPanel>();
        p->Monitor.SetBorder(1);
        p->Monitor.SetCoreMonitor([](TMonitorFrame& m) { return std::make_unique<TCoreProcessing>(m); });
        ApplySettings(*p->Channel);
        p->Channel->SetOverlayVisible(FOverlayVisible);
        p->Channel->SetSelected(FIsAllSelect);
        TPanel& ref = *p;
        FPanels.push_back(std::move(p));
        if (FOnCreatePanel) FOnCreatePanel(static_cast<TCoreProcessing&>(ref.Monitor.Core()));
    }
}

void TFilmPage::SetPanels(int32_t nX, int32_t nY) {
    // A count outside 1..MaxCount is ignored and leaves the grid and the panels as they were.
    if (nX < 1 || nX > MaxCount || nY < 1 || nY > MaxCount) return;
    SetCountPanels(nX * nY);
    FCountX = nX;
    FCountY = nY;
}

bool TFilmPage::IsEmpty(int32_t idx) const {
    // Empty means that no channel is attached to the core. It does not look at the channel's
    // image.
    return static_cast<const TCoreProcessing&>(const_cast<TPanel&>(Panel(idx)).Monitor.Core()).ChTrasf() == nullptr;
}

bool TFilmPage::IsAllEmpty() const {
    for (int32_t i = 0; i < CountPanels(); ++i)
        if (!IsEmpty(i)) return false;
    return true;
}

int32_t TFilmPage::FindFirstEmpty() const {
    for (int32_t i = 0; i < CountPanels(); ++i)
        if (IsEmpty(i)) return i;
    return -1;
}

int32_t TFilmPage::IndexOfCore(const TCoreProcessing* core) const {
    for (int32_t i = 0; i < CountPanels(); ++i)
        if (&const_cast<TPanel&>(Panel(i)).Monitor.Core() == core) return i;
    return -1;
}

void TFilmPage::LoadImage(int32_t idx, const std::filesystem::path& pathName) {
    // An empty path opens nothing: refused as a path that cannot be opened.
    if (pathName.empty()) throw EKorva(MsgFileNotExist);
    // Placing images selects none of them: a page that starts with every
    // panel selected would otherwise lose them all to the next "Delete".
    if (FIsAllSelect) SetSelezione(nullptr);
    // The panel is emptied first. Any failure below empties it again, so a failed load never
    // leaves half an image.
    ClearPanel(idx);
    try {
        TChImage& ch = Channel(idx);
        ch.SetPathFile(pathName);
        // Open may throw. A std::exception is rethrown with the file name in front, and anything
        // else is rethrown unchanged.
        ch.Open();
        // A file without an image (a structured report, an instance without
        // pixel data) would fill the panel with an empty frame that prints.
        if (ch.ImageInfo.cols == 0 || ch.ImageInfo.rows == 0)
            throw EKorva(IsStructuredReport(ch) ? MsgReportNotImage : MsgImageSize);
        ApplySettings(ch);
        ch.SetOverlayVisible(FOverlayVisible);
        // Unselected, in line with SetSelezione(nullptr) above.
        ch.SetSelected(false);
        TCoreProcessing& core = Core(idx);
        core.SetChTrasf(&ch);
        // The zoom is set while in system coordinate 0 and the channel then switches to 2, the
        // same sequence that SetIsPrintOneOne and SetZoomOneOne use.
        if (IsPrintOneOne()) {
            ch.SetSystemCoord(0);
            ch.SetZoom(static_cast<float>(FZoomOneOne) / 100);
            ch.SetSystemCoord(2);
        }
        // Draws the first frame now: pixels the panel cannot read (compressed
        // data) are refused here, not at every later refresh or print.
        core.LowerStato(STATO_RELOAD);
        core.UpdateDisplay();
    } catch (const std::exception& e) {
        ClearPanel(idx);
        // The user placed many files at once: say which one this is.
        throw EKorva(pathName.filename().string() + ": " + e.what());
    } catch (...) {
        ClearPanel(idx);
        throw;
    }
}

void TFilmPage::ClearPanel(int32_t idx) {
    // The channel is cleared, then the core's data, then the core is detached and redrawn from
    // reload, so the panel shows as empty.
    TChImage& ch = Channel(idx);
    ch.Clear();
    TCoreProcessing& core = Core(idx);
    core.ClearDati();
    core.SetChTrasf(nullptr);
    core.LowerStato(STATO_RELOAD);
    core.UpdateDisplay();
}

void TFilmPage::Delete() {
    // Only panels that have a channel and are selected are cleared.
    for (int32_t i = 0; i < CountPanels(); ++i)
        if (!IsEmpty(i) && Channel(i).Selected()) ClearPanel(i);
}

void TFilmPage::SwapBox(int32_t idx, TFilmPage& fr, int32_t idxFrBox) {
    // Swaps whole panels, monitor, core and channel together, between two pages or within one.
    // at() throws std::out_of_range on a bad index. Rectangles are not laid out again here.
    std::swap(FPanels.at(static_cast<size_t>(idx)), fr.FPanels.at(static_cast<size_t>(idxFrBox)));
}

template <class F>
void TFilmPage::ForSelected(F f) {
    for (int32_t i = 0; i < CountPanels(); ++i) {
        if (IsEmpty(i) || !Channel(i).Selected()) continue;
        f(Channel(i));
        Channel(i).UpdateDisplay();
    }
}

// nullptr deselects every panel. Either way the page leaves all-select mode, and every core
// redraws so selection marks follow.
void TFilmPage::SetSelezione(TChImage* ch) {
    FIsAllSelect = false;
    for (int32_t i = 0; i < CountPanels(); ++i) {
        Channel(i).SetSelected(&Channel(i) == ch);
        Core(i).UpdateDisplay();
    }
}

void TFilmPage::AllSelezione() {
    FIsAllSelect = true;
    for (int32_t i = 0; i < CountPanels(); ++i) {
        Channel(i).SetSelected(true);
        Core(i).UpdateDisplay();
    }
}

void TFilmPage::RotateLeft() { ForSelected([](TChImage& c) { c.RotateLeft(); }); }
void TFilmPage::RotateRight() { ForSelected([](TChImage& c) { c.RotateRight(); }); }
void TFilmPage::FlipH() { ForSelected([](TChImage& c) { c.FlipH(); }); }
void TFilmPage::FlipV() { ForSelected([](TChImage& c) { c.FlipV(); }); }
void TFilmPage::Invert() { ForSelected([](TChImage& c) { c.SetIsInvert(!c.IsInvert()); }); }
void TFilmPage::Reset() {
    // The channel is selected again after Reset, whatever Reset does to that flag.
    ForSelected([](TChImage& c) {
        c.Reset();
        c.SetSelected(true);
    });
}

void TFilmPage::SetOverlayVisible(bool v) {
    FOverlayVisible = v;
    for (int32_t i = 0; i < CountPanels(); ++i) {
        Channel(i).SetOverlayVisible(v);
        Core(i).UpdateDisplay();
    }
}

void TFilmPage::SetViewZoom(int32_t z) {
    // A value outside 50..200 is ignored.
    if (z >= 50 && z <= 200) FViewZoom = z;
}

// Judged from panel 0 only, so it is false whenever panel 0 is empty.
bool TFilmPage::IsPrintOneOne() {
    return CountPanels() > 0 && !IsEmpty(0) && Channel(0).SystemCoord() == 2;
}

void TFilmPage::SetIsPrintOneOne(bool v) {
    // Turning it on sets zoom FZoomOneOne / 100 (100 gives 1.0) and then system coordinate 2.
    // Turning it off leaves zoom 1 in system 0.
    for (int32_t i = 0; i < CountPanels(); ++i) {
        if (IsEmpty(i)) continue;
        TChImage& c = Channel(i);
        c.SetSystemCoord(0);
        c.SetZoom(v ? static_cast<float>(FZoomOneOne) / 100 : 1.0f);
        if (v) c.SetSystemCoord(2);
        c.UpdateDisplay();
    }
}

void TFilmPage::SetZoomOneOne(int32_t z) {
    // Clamped, so 120 becomes 110 and a zoom of 1.1. The new value reaches only channels already
    // in system 2, and only while panel 0 is one-to-one.
    FZoomOneOne = std::clamp(z, 90, 110);
    if (!IsPrintOneOne()) return;
    for (int32_t i = 0; i < CountPanels(); ++i) {
        if (IsEmpty(i)) continue;
        TChImage& c = Channel(i);
        if (c.SystemCoord() == 2) {
            c.SetSystemCoord(0);
            c.SetZoom(static_cast<float>(FZoomOneOne) / 100);
            c.SetSystemCoord(2);
        }
        c.UpdateDisplay();
    }
}

// ---- Information band

void TFilmPage::SetInfoRows(int32_t n) {
    // 0 to 64 rows. Rows that are kept keep their texts, and each added row gets one empty column.
    n = std::clamp(n, 0, 64);
    const size_t old = FInfoRows.size();
    FInfoRows.resize(static_cast<size_t>(n));
    for (size_t r = old; r < FInfoRows.size(); ++r) FInfoRows[r].assign(1, std::string());
}

int32_t TFilmPage::InfoCols(int32_t row) const {
    // 0 for a row out of range, so SetInfoText and GetInfoText fail their column check for a bad
    // row as well.
    return row >= 0 && row < InfoRows() ? static_cast<int32_t>(FInfoRows[static_cast<size_t>(row)].size()) : 0;
}

void TFilmPage::SetInfoCols(int32_t row, int32_t count) {
    if (row < 0 || row >= InfoRows()) return;
    FInfoRows[static_cast<size_t>(row)].resize(static_cast<size_t>(std::clamp(count, 0, 64)));
}

void TFilmPage::SetInfoText(int32_t row, int32_t col, const std::string& text) {
    if (col < 0 || col >= InfoCols(row)) return;
    FInfoRows[static_cast<size_t>(row)][static_cast<size_t>(col)] = text;
}

std::string TFilmPage::GetInfoText(int32_t row, int32_t col) const {
    if (col < 0 || col >= InfoCols(row)) return {};
    return FInfoRows[static_cast<size_t>(row)][static_cast<size_t>(col)];
}

// ---- Output

TPoint TFilmPage::PagePixels() const {
    const int32_t w = SidePixels(FSizeX, FUnita), h = SidePixels(FSizeY, FUnita);
    // Landscape swaps the two sides, just as WidthMM and HeightMM do.
    return FIsVertical ? TPoint{w, h} : TPoint{h, w};
}

TPoint TFilmPage::OutputCell() const {
    const TOutputGrid g = OutputGrid(*this);
    return {g.cw, g.ch};
}

namespace {

// The working buffers of the output raster, shared by every page of the
// process: the cells of one size meet buffers of their size made by an
// earlier cell or page, so a new page's first rendering touches no fresh
// memory but its own raster (fresh pages cost page faults, hundreds of
// megabytes for a 14 x 17 inch film). They stay allocated for the next film.
struct TSharedOutput {
    std::mutex m;  // pages may render on more than one thread
    TRenderBuffers b;
    TSharedOutput() { b.KeepMap = false; }  // every output drawing starts at stage 0
};
TSharedOutput& SharedOutput() {
    // A function-local static: made on first use and kept until the process ends.
    static TSharedOutput s;
    return s;
}

} // namespace

TPoint TFilmPage::OutputSize() const {
    const TOutputGrid g = OutputGrid(*this);
    const int32_t rows = FInfoVisible ? InfoRows() : 0;
    // Across, the last gap is not part of the output. Down, every row keeps its gap. Example: H =
    // 1200, ny = 2, one 50 pixel band row, gap 10 gives ch = (1200 - 50 - 20) / 2 = 565 and a
    // height of 50 + 575 * 2 = 1200.
    return {(g.cw + g.gap) * FCountX - g.gap, rows * g.row + (g.ch + g.gap) * FCountY};
}

void TFilmPage::PrintFilmToBitmap(QImage& bmp) {
    const TPoint size = OutputSize();
    // A bitmap of the right size is reused rather than allocated again.
    if (bmp.width() != size.X || bmp.height() != size.Y || bmp.format() != QImage::Format_RGB32) {
        bmp = QImage(size.X, size.Y, QImage::Format_RGB32);
        // Fresh memory, written once below: one fault per huge page, not per 4 KiB.
        if (!bmp.isNull() && size_t(bmp.sizeInBytes()) >= kLargeBlock) AdviseHugePages(bmp.bits(), size_t(bmp.sizeInBytes()));
    }
    // A null image after allocation means there was not enough memory, and that is reported here.
    if (bmp.isNull()) throw EKorva(msg::PageMemoryInsufficient);
    DrawOutput(bmp);
}

void TFilmPage::PrintFilmToMappa(TMappa& out) {
    const TPoint size = OutputSize();
    // The map's size is the same as the view's below, so the view spans exactly the map's buffer.
    out.SetDims(size.X, size.Y);  // keeps the buffer when the pixel count stays
    // The page draws straight into the map's words (Format_RGB32 words are the map's).
    QImage view(reinterpret_cast<uchar*>(out.PtrDati()), size.X, size.Y, static_cast<qsizetype>(size.X) * 4,
                QImage::Format_RGB32);
    DrawOutput(view);
}

// The target is moved into the page canvas and drawn in place. Restore moves it back on return and
// on every exception.
void TFilmPage::DrawOutput(QImage& target) {
    const TOutputGrid g = OutputGrid(*this);
    const int32_t rows = FInfoVisible ? InfoRows() : 0;
    const int32_t Wb = target.width(), Hb = target.height();
    TQtCanvas page;
    // Every pixel is written once below: gaps, borders, cells and the band.
    page.Image() = std::move(target);
    // What the drawing raises leaves the target with the caller.
    struct Restore {
        QImage& from;
        QImage& to;
        ~Restore() { to = std::move(from); }
    } restore{page.Image(), target};
    // Vertical gap strips run between columns down to the bottom of the last row's gap, not into
    // the band. Horizontal strips run under every row across the full width. With cw = 326 and gap
    // = 10, the first vertical strip covers x 326 to 336.
    if (g.gap > 0) {
        for (int32_t c = 1; c < FCountX; ++c) {
            const int32_t x = c * (g.cw + g.gap) - g.gap;
            page.FillRect({x, 0, x + g.gap, (g.ch + g.gap) * FCountY}, 0xFFFFFF);
        }
        for (int32_t r = 0; r < FCountY; ++r) {
            const int32_t y = r * (g.ch + g.gap) + g.ch;
            page.FillRect({0, y, Wb, y + g.gap}, 0xFFFFFF);
        }
    }
    const TPoint inner{g.cw - 2 * g.border, g.ch - 2 * g.border};
    TSharedOutput& output = SharedOutput();
    // The lock is held for all cells, so only one page at a time uses the shared buffers.
    std::lock_guard<std::mutex> lock(output.m);
    uchar* const base = page.Image().bits();
    const qsizetype bpl = page.Image().bytesPerLine();
    TQtCanvas cell;
    for (int32_t r = 0; r < FCountY; ++r)
        for (int32_t c = 0; c < FCountX; ++c) {
            const int32_t idx = r * FCountX + c;
            const int32_t x = c * (g.cw + g.gap), y = r * (g.ch + g.gap);
            const TRect in{x + g.border, y + g.border, x + g.border + inner.X, y + g.border + inner.Y};
            if (g.border > 0) {
                const uint32_t bc = FSettings.BorderColor;
                page.FillRect({x, y, x + g.cw, in.Top}, bc);
                page.FillRect({x, in.Bottom, x + g.cw, y + g.ch}, bc);
                page.FillRect({x, in.Top, in.Left, in.Bottom}, bc);
                page.FillRect({in.Right, in.Top, x + g.cw, in.Bottom}, bc);
            }
            // Cells past the last panel, and panels with no channel, are filled with the page
            // colour.
            if (idx >= CountPanels() || IsEmpty(idx)) {
                page.FillRect(in, FSettings.PageColor);
                continue;
            }
            // The cell draws straight into its place on the page.
            cell.Image() = QImage(base + in.Top * bpl + in.Left * 4, inner.X, inner.Y, bpl, QImage::Format_RGB32);
            // A drawing from stage 0, through the buffers every page shares.
            TRecDatiTrasf trasf;
            // A fresh record at reload, so the output never depends on what the screen drew.
            // Selection marks are left out.
            trasf.Stato = STATO_RELOAD;
            trasf.ShowSelection = false;
            TChImage& ch = Channel(idx);
            std::string why;
            bool drawn = false;
            try {
                // The toner-save setting is passed as IsFondoWhite.
                drawn = ImageOnCanvasMat(ch, cell, inner, output.b, trasf, static_cast<float>(OutputPixelsPerMM),
                                         FSettings.TonerSave);
                if (!drawn)
                    why = msg::PrintPhotometricNotDrawable + ch.ImageInfo.photometricInterpretation +
                          msg::PrintPhotometricNotDrawableEnd;
            } catch (const std::exception& e) {
                why = e.what();
            }
            // An image that cannot be drawn is refused, never printed as a placeholder.
            if (!drawn) {
                // The view is dropped before throwing, so cell no longer points into the page that
                // Restore hands back.
                cell.Image() = QImage();
                throw EKorva(MsgImageNotPrintable + ImageName(ch) + " (" + why + ")");
            }
        }
    cell.Image() = QImage();
    if (rows > 0) {
        const int32_t top = (g.ch + g.gap) * FCountY;
        page.FillRect({0, top, Wb, Hb}, FSettings.InfoBackColor);
        // Band rows are counted from the bottom, so row 0 is the lowest one, as in InfoCellRect.
        const TFont font{FSettings.InfoFont, -g.row};
        page.SelectFont(font);
        page.SetTextColor(FSettings.InfoTextColor);
        page.SetBkMode(false);
        page.SetTextAlign(TA_CENTER | TA_TOP);
        for (int32_t e = 0; e < rows; ++e) {
            const int32_t y0 = Hb - (e + 1) * g.row;
            const int32_t n = InfoCols(e);
            if (n <= 0) continue;
            // Columns are Wb / n wide and any remaining pixels at the right stay background. Each
            // text is centred across its column, centred vertically by its extent and clipped to
            // its cell.
            const int32_t w = Wb / n;
            for (int32_t k = 0; k < n; ++k) {
                const std::string& text = FInfoRows[static_cast<size_t>(e)][static_cast<size_t>(k)];
                if (text.empty()) continue;
                const TPoint ext = TextExtent(font, text);
                page.ExtTextOut(k * w + w / 2, y0 + (g.row - ext.Y) / 2, ETO_CLIPPED,
                                {k * w, y0, (k + 1) * w, y0 + g.row}, text);
            }
        }
    }
}

// Draws the whole page at output resolution and then stretches it onto dc.
void TFilmPage::PrintFilmToDC(TCanvas& dc, const TPoint& deviceSize, const TRect* target, bool keepAspect) {
    QImage bmp;
    PrintFilmToBitmap(bmp);
    // The target's Right and Bottom are its width and height.
    int32_t x = 0, y = 0, w = deviceSize.X, h = deviceSize.Y;
    if (target) {
        x = target->Left;
        y = target->Top;
        w = target->Right;
        h = target->Bottom;
    }
    // Nothing is drawn into an empty target or from an empty bitmap.
    if (w <= 0 || h <= 0 || bmp.isNull()) return;
    // Letterboxing. Example: w = 800, h = 600 and a 1000 x 1200 page (ratio about 0.833). Since
    // 1.333 > 0.833, nw = RoundDouble(600 * 0.833) = 500 and x moves on by 150.
    if (keepAspect) {
        const double pageRatio = double(bmp.width()) / bmp.height();
        if (double(w) / h > pageRatio) {
            const int32_t nw = RoundDouble(h * pageRatio);
            x += (w - nw) / 2;
            w = nw;
        } else {
            const int32_t nh = RoundDouble(w / pageRatio);
            y += (h - nh) / 2;
            h = nh;
        }
    }
    dc.StretchPixels(x, y, w, h, {reinterpret_cast<const uint32_t*>(bmp.constBits()), bmp.width(), bmp.height()}, 0,
                     0, bmp.width(), bmp.height());
}

// ---- Screen layout

TRect TFilmPage::LayoutFilm(int32_t CW, int32_t CH) {
    // 20 pixels of client space are kept free. For a vertical page that fits by width or by
    // height, 15 more come off both sides whenever the other side would then overflow the client.
    const double sx = WidthMM(), sy = HeightMM();
    int32_t allowance = 0;
    if (FIsVertical) {
        if (FTypeView == TTypeFilmView::twWidthFilm && RoundDouble(sy / sx * (CW - 20)) > CH - 20) allowance = 15;
        if (FTypeView == TTypeFilmView::twHeightFilm && RoundDouble(sx / sy * (CH - 20)) > CW - 20) allowance = 15;
    }
    const int32_t w = std::max(CW - 20 - allowance, 1), h = std::max(CH - 20 - allowance, 1);
    int32_t pw = w, ph = h;
    switch (FTypeView) {
    case TTypeFilmView::twWidthFilm: ph = RoundDouble(w * sy / sx); break;
    case TTypeFilmView::twHeightFilm: pw = RoundDouble(h * sx / sy); break;
    default:
        // Fit-all takes whichever side limits: a page wider in ratio than the area fits the width,
        // otherwise the height.
        if (sx / sy > double(w) / h)
            ph = RoundDouble(w * sy / sx);
        else
            pw = RoundDouble(h * sx / sy);
        break;
    }
    if (FTypeView == TTypeFilmView::twZoomFilm) {
        // Zoom mode scales the fitted size by FViewZoom percent, so 150 on 400 x 500 gives 600 x
        // 750.
        pw = RoundDouble(pw * FViewZoom / 100.0);
        ph = RoundDouble(ph * FViewZoom / 100.0);
    }
    pw = std::max(pw, 12);
    ph = std::max(ph, 12);
    // Centred in the client area. A page larger than the area starts at 0 rather than at a
    // negative offset.
    const int32_t left = std::max((CW - pw) / 2, 0), top = std::max((CH - ph) / 2, 0);
    LayoutPanels(pw, ph);
    return {left, top, left + pw, top + ph};
}

// Screen counterpart of the band in DrawOutput: row 0 is at the bottom, and an empty rect is
// returned when the band is hidden or col is out of range.
TRect TFilmPage::InfoCellRect(int32_t row, int32_t col) const {
    const int32_t n = InfoCols(row);
    if (!FInfoVisible || col < 0 || col >= n) return {};
    const int32_t w = (FBandRect.Right - FBandRect.Left) / n;
    const int32_t bottom = FBandRect.Bottom - row * FBandRowPx;
    return {FBandRect.Left + col * w, bottom - FBandRowPx, FBandRect.Left + (col + 1) * w, bottom};
}

void TFilmPage::LayoutPanels(int32_t pageW, int32_t pageH) {
    // Screen pixels per mm, taken from the page height, are handed to every core so it can size
    // what it draws in millimetres.
    const float ppm = static_cast<float>(pageH / HeightMM());
    const int32_t rowPx = RoundDouble(FSettings.mmInfoRow * pageH / HeightMM());
    const int32_t band = FInfoVisible ? InfoRows() * rowPx : 0;
    FBandRowPx = rowPx;
    FBandRect = {5, pageH - 5 - band, std::max(pageW - 5, 6), pageH - 5};
    // A 5 pixel margin all round with the band at the bottom. Cells are at least 3 pixels, and the
    // last column and row take up the remainder of the division.
    const int32_t cw = std::max((pageW - 10) / FCountX, 3), ch = std::max((pageH - band - 10) / FCountY, 3);
    for (int32_t i = 0; i < CountPanels(); ++i) {
        const int32_t r = i / FCountX, c = i % FCountX;
        const int32_t x = 5 + c * cw, y = 5 + r * ch;
        const int32_t right = c == FCountX - 1 ? std::max(pageW - 5, x + 3) : x + cw;
        const int32_t bottom = r == FCountY - 1 ? std::max(pageH - band - 5, y + 3) : y + ch;
        TPanel& p = Panel(i);
        p.Rect = {x, y, right, bottom};
        Core(i).pixels_for_mm = ppm;
        p.Monitor.SetBounds(right - x, bottom - y);
    }
}

} // namespace korva
