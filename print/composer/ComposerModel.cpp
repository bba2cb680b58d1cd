/*
 * Keeps the list of film pages, which page is current and which panel was last used, and pushes
 * the composer-wide settings, view, zoom, grid and film size into every page or into the current
 * one. Each new page gets a callback that wires every panel core it makes, so mouse operations on
 * a channel come back here as BeforeOp and AfterOp with the panel's index on the current page.
 * Pages are owned through unique pointers and leave through RemovePage, which warns OnRemovePage
 * first; every path that can empty the list adds a fresh page. Global numbering walks the pages in
 * order to address any panel across them, which image shifting and swapping rely on.
 */
#include "print/composer/ComposerModel.h"

#include <algorithm>

#include "dicom/Dataset.h"
#include "dicom/FileDicom.h"
#include "dicom/Tags.h"
#include "platform/textfile.h"
#include "print/core/GraphicObjs.h"
#include "print/params/ComposerParams.h"

namespace korva {

namespace {
// Largest column or row count of a grid; InGrid accepts 1 to MaxGrid.
constexpr int32_t MaxGrid = 8;
bool InGrid(int32_t n) { return n >= 1 && n <= MaxGrid; }
} // namespace

// The composer starts with one page, made current by NewPage.
TComposerModel::TComposerModel() { AddFilm(); }

TComposerModel::~TComposerModel() = default;

void TComposerModel::SetSettings(const TFilmSettings& s) {
    FSettings = s;
    // Existing pages get the new settings here; pages made later get FSettings in NewPage.
    for (auto& p : FPages) p->SetSettings(s);
}

// ---- Pages

int32_t TComposerModel::IndexOfFilm(const TFilmPage* page) const {
    // Compares pointers only, so a page not in the list gives -1.
    for (int32_t i = 0; i < CountFilms(); ++i)
        if (FPages[static_cast<size_t>(i)].get() == page) return i;
    return -1;
}

void TComposerModel::SetCurrentIdxFilm(int32_t idx) {
    // Out-of-range indexes and the current index itself change nothing.
    if (idx >= 0 && idx < CountFilms() && idx != FCurrent) {
        FCurrent = idx;
        // The last used panel belonged to the old page, so it is forgotten.
        LastIndexPanel = -1;
    }
}

TFilmPage& TComposerModel::CurrentFilm() {
    // Makes sure a page exists and FCurrent is in range before dereferencing, so callers always
    // get a page.
    if (FPages.empty()) NewPage();
    if (FCurrent < 0 || FCurrent >= CountFilms()) FCurrent = 0;
    return *FPages[static_cast<size_t>(FCurrent)];
}

// Installed on each core a page creates; the events find the channel's panel on the current page
// and ignore channels not on it (index -1).
void TComposerModel::WirePanel(TCoreProcessing& core) {
    core.SetTipoUpdate(TIPO_MATRIX);
    core.OpLeft = OP_AUTO;
    core.OpCenter = OP_PAN;
    core.OpRight = OP_WINDOW;
    core.OnBeforeOpEvent = [this](TChannelTrasform& ch, int32_t op, TPoint) {
        const int32_t idx = CurrentFilm().IndexOfChannel(&ch);
        if (idx >= 0) BeforeOp(idx, op);
    };
    // AfterOp gets the drag as end minus start: from (10,20) to (25,5) gives 15, -15.
    core.OnAfterOpEvent = [this](TChannelTrasform& ch, int32_t op, TPoint P_Init, TPoint P_End, int32_t,
                                 std::optional<double>, std::optional<double>) {
        const int32_t idx = CurrentFilm().IndexOfChannel(&ch);
        if (idx >= 0) AfterOp(idx, op, P_End.X - P_Init.X, P_End.Y - P_Init.Y);
    };
    // Runs after the composer's own wiring, so the window's handler sees these settings already
    // set.
    if (OnCreatePanel) OnCreatePanel(core);
}

TFilmPage& TComposerModel::NewPage() {
    // The page keeps this callback and calls it for each panel core it makes.
    auto page = std::make_unique<TFilmPage>(FSettings, [this](TCoreProcessing& core) { WirePanel(core); });
    page->SetTypeView(FViewType);
    page->SetViewZoom(150);
    page->SetOverlayVisible(NewPagesOverlay);
    page->SetInfoTextVisible(NewPagesInfo);
    // The grid last chosen in the chooser applies to every new page.
    page->SetPanels(PanelSelX, PanelSelY);
    const TRecSizeFilm* size = FindFilmSize(FIdFilmSize);
    // An id missing from the table falls back to id 12, the A4 row of FilmSizeTable.
    page->SetSize(size ? *size : *FindFilmSize(12), true);
    FPages.push_back(std::move(page));
    FCurrent = CountFilms() - 1;
    LastIndexPanel = -1;
    return *FPages.back();
}

void TComposerModel::RemovePage(int32_t idx) {
    // Observers let go of the page before erase destroys it; FCurrent is left for the callers to
    // correct.
    if (OnRemovePage) OnRemovePage(*FPages[static_cast<size_t>(idx)]);
    FPages.erase(FPages.begin() + idx);
    LastIndexPanel = -1;
}

TFilmPage* TComposerModel::AddFilm() {
    // Honours MaxFilms: at the limit nothing is added.
    if (!CanAddFilm()) return nullptr;
    return &NewPage();
}

void TComposerModel::DeleteFilm(int32_t idx) {
    if (idx < 0 || idx >= CountFilms()) return;
    RemovePage(idx);
    // The list is never left empty.
    if (FPages.empty()) NewPage();
    // With 3 pages, current 2, deleting page 1 moves current to 1, still the same page; deleting a
    // page after the current one keeps it; the clamp keeps it in range.
    FCurrent = std::clamp(FCurrent >= idx && FCurrent > 0 ? FCurrent - 1 : FCurrent, 0, CountFilms() - 1);
}

void TComposerModel::DeleteFilms() {
    while (!FPages.empty()) RemovePage(CountFilms() - 1);
    NewPage();
}

void TComposerModel::DeleteFilmsEmpty(int32_t fromIdx) {
    // Walks downward so a removal never shifts pages still to be visited; a negative fromIdx
    // counts as 0.
    for (int32_t i = CountFilms() - 1; i >= std::max(0, fromIdx); --i)
        if (FPages[static_cast<size_t>(i)]->IsAllEmpty()) {
            RemovePage(i);
            // Keeps the current index on the same page: current 3 with page 1 removed becomes 2.
            if (FCurrent >= i && FCurrent > 0) --FCurrent;
        }
    if (FPages.empty()) NewPage();
}

std::string FilmStepText(const char* what, int32_t film, int32_t count) {
    // Film is counted from 0 but shown from 1: film 1 of 5 with what "Saving film " gives "Saving
    // film 2", FilmOf, "5".
    return what + std::to_string(film + 1) + msg::FilmOf + std::to_string(count);
}

std::string TComposerModel::FilmCaption(int32_t idx) const { return Prefix + " " + std::to_string(idx + 1); }

bool TComposerModel::IsAFilmEmpty() const {
    // True as soon as one page has no image.
    return std::any_of(FPages.begin(), FPages.end(), [](const auto& p) { return p->IsAllEmpty(); });
}

void TComposerModel::RenderFilm(int32_t idx, QImage& bmp) {
    // Film uses at(), so an out-of-range idx throws std::out_of_range.
    TFilmPage& page = Film(idx);
    page.PrintFilmToBitmap(bmp);
    RedrawAfterOutput(page);
}

void TComposerModel::RenderPage(int idx, TMappa& out) {
    TFilmPage& page = Film(idx);
    page.PrintFilmToMappa(out);
    RedrawAfterOutput(page);
}

void TComposerModel::RedrawAfterOutput(TFilmPage& page) {
    for (int32_t i = 0; i < page.CountPanels(); ++i)
        if (!page.IsEmpty(i)) {
            // Marks the annotations as changed so the redraw recomputes them, then redraws; empty
            // panels are skipped.
            page.Channel(i).SetStatoModifyObjs();
            page.Core(i).UpdateDisplay();
        }
}

void TComposerModel::SetPanelsCurrentFilm(int32_t nX, int32_t nY) {
    if (!InGrid(nX) || !InGrid(nY)) return;
    PanelSelX = nX;
    // Stored for pages added later as well.
    PanelSelY = nY;
    CurrentFilm().SetPanels(nX, nY);
    // A smaller grid can drop the last used panel, so its index is forgotten.
    if (LastIndexPanel >= CurrentFilm().CountPanels()) LastIndexPanel = -1;
}

void TComposerModel::SetIdFilmSize(int32_t id) {
    const TRecSizeFilm* size = FindFilmSize(id);
    if (!size) return;
    // Only a known id is stored, so later pages from NewPage use it too.
    FIdFilmSize = id;
    CurrentFilm().SetSize(*size, true);
}

// ---- View

void TComposerModel::SetTypeView(TTypeFilmView v) {
    FViewType = v;
    for (auto& p : FPages) p->SetTypeView(v);
}

void TComposerModel::SetViewZoom(int32_t z) {
    FViewZoom = z;
    for (auto& p : FPages) p->SetViewZoom(z);
}

// Any other zoom maps to 0, the code of no listed view.
int32_t ZoomToCode(int32_t zoom) {
    switch (zoom) {
    case 50: return 4;
    case 80: return 5;
    case 120: return 6;
    case 150: return 7;
    case 200: return 8;
    default: return 0;
    }
}

int32_t TComposerModel::CodeView() const {
    switch (FViewType) {
    case TTypeFilmView::twAllFilm: return 1;
    case TTypeFilmView::twWidthFilm: return 2;
    case TTypeFilmView::twHeightFilm: return 3;
    // Zoomed view: the code comes from the zoom percent, e.g. 120 gives 6.
    default: return ZoomToCode(FViewZoom);
    }
}

void TComposerModel::SetCodeView(int32_t code) {
    // Indexed by code - 4: code 6 gives zooms[2], 120.
    static constexpr int32_t zooms[] = {50, 80, 120, 150, 200};
    if (code >= 1 && code <= 3) {
        // Codes 1 to 3 become the view type whose value is code - 1; codes outside 1 to 8 are
        // ignored.
        SetTypeView(static_cast<TTypeFilmView>(code - 1));
    } else if (code >= 4 && code <= 8) {
        SetViewZoom(zooms[code - 4]);
        SetTypeView(TTypeFilmView::twZoomFilm);
    }
}

void TComposerModel::CycleTypeView() {
    switch (FViewType) {
    case TTypeFilmView::twWidthFilm: SetTypeView(TTypeFilmView::twHeightFilm); break;
    case TTypeFilmView::twHeightFilm: SetTypeView(TTypeFilmView::twAllFilm); break;
    // Whole-page and zoomed views both go to width.
    default: SetTypeView(TTypeFilmView::twWidthFilm); break;
    }
}

// ---- Global numbering

int32_t TComposerModel::CountGlobalPanels() const {
    int32_t n = 0;
    for (const auto& p : FPages) n += p->CountPanels();
    return n;
}

// Pages of 4 and 6 panels: global 5 is not below 4, leaves 1, which is below 6, so film 1, panel
// 1; global 10 gives -1, -1.
void TComposerModel::GetGlobalPanel(int32_t idxGlobal, int32_t& idxFilm, int32_t& idxPanel) const {
    idxFilm = idxPanel = -1;
    if (idxGlobal < 0) return;
    for (int32_t f = 0; f < CountFilms(); ++f) {
        const int32_t n = FPages[static_cast<size_t>(f)]->CountPanels();
        if (idxGlobal < n) {
            idxFilm = f;
            idxPanel = idxGlobal;
            return;
        }
        idxGlobal -= n;
    }
}

int32_t TComposerModel::GetIndexGlobal(int32_t idxFilm, int32_t idxPanel) const {
    int32_t n = idxPanel;
    // Adds the panel counts of the pages before idxFilm: with pages of 4 and 6, film 1 panel 1
    // gives 5, the inverse of GetGlobalPanel; idxPanel itself is not checked.
    for (int32_t f = 0; f < idxFilm && f < CountFilms(); ++f) n += FPages[static_cast<size_t>(f)]->CountPanels();
    return n;
}

void TComposerModel::SwapGlobalPanels(int32_t idx1, int32_t idx2) {
    int32_t f1, p1, f2, p2;
    GetGlobalPanel(idx1, f1, p1);
    GetGlobalPanel(idx2, f2, p2);
    // Either index past the last panel makes this a no-op.
    if (f1 < 0 || f2 < 0) return;
    Film(f1).SwapBox(p1, Film(f2), p2);
}

void TComposerModel::DeleteImageAndShift(int32_t idxFilm, int32_t idxPanel) {
    if (idxFilm < 0 || idxFilm >= CountFilms() || idxPanel < 0 || idxPanel >= Film(idxFilm).CountPanels()) return;
    Film(idxFilm).ClearPanel(idxPanel);
    const int32_t g = GetIndexGlobal(idxFilm, idxPanel), n = CountGlobalPanels();
    // Bubbles the cleared panel to the last global place: with 6 panels and panel 2 cleared, swaps
    // 2-3, 3-4, 4-5 move images 3 to 5 one place back.
    for (int32_t i = g; i < n - 1; ++i) SwapGlobalPanels(i, i + 1);
    // Pages after the current one left without images go; the current and earlier pages stay.
    DeleteFilmsEmpty(FCurrent + 1);
}

// ---- Opening files

bool TComposerModel::OpenFileDicom(const std::filesystem::path& path) {
    // Called for its effect: a page exists and FCurrent is valid before the loop starts from it.
    CurrentFilm();
    // Only the current and later pages are searched; free panels on earlier pages are not used.
    for (int32_t f = FCurrent; f < CountFilms(); ++f) {
        const int32_t idx = Film(f).FindFirstEmpty();
        if (idx >= 0) {
            Film(f).LoadImage(idx, path);
            SetCurrentIdxFilm(f);
            return true;
        }
    }
    // AddFilm makes the new page current, so the old index is kept to restore on failure.
    const int32_t before = FCurrent;
    TFilmPage* page = AddFilm();
    if (!page) return false;
    try {
        page->LoadImage(0, path);
    } catch (...) {
        // A file that cannot be read adds no empty page.
        RemovePage(CountFilms() - 1);
        FCurrent = before;
        throw;
    }
    return true;
}

// ---- Drags

void TComposerModel::BeforeOp(int32_t idxPanel, int32_t op) {
    TFilmPage& page = CurrentFilm();
    if (idxPanel < 0 || idxPanel >= page.CountPanels()) return;
    // With all panels selected the selection is left alone.
    if (!page.IsAllSelect()) page.SetSelezione(&page.Channel(idxPanel));
    LastIndexPanel = idxPanel;
    // An empty panel still becomes the last used one, but nothing is saved.
    if (page.IsEmpty(idxPanel)) return;
    const TChImage& ch = page.Channel(idxPanel);
    if (op == OP_WINDOW) {
        // Width and level at drag start: the baseline AfterOp measures the source's change
        // against.
        FSaved1 = ch.WW();
        FSaved2 = ch.WL();
    } else if (op == OP_ZOOM) {
        FSaved1 = ch.Zoom();
    }
}

void TComposerModel::AfterOp(int32_t idxPanel, int32_t op, int32_t panDx, int32_t panDy) {
    TFilmPage& page = CurrentFilm();
    // Acts only with all panels selected and for ops from OP_WINDOW to OP_PAN; ops in that range
    // other than window and zoom are handled as pan.
    if (!page.IsAllSelect() || op < OP_WINDOW || op > OP_PAN) return;
    if (idxPanel < 0 || idxPanel >= page.CountPanels() || page.IsEmpty(idxPanel)) return;
    const TChImage& src = page.Channel(idxPanel);
    for (int32_t i = 0; i < page.CountPanels(); ++i) {
        if (i == idxPanel || page.IsEmpty(i)) continue;
        TChImage& ch = page.Channel(i);
        if (op == OP_WINDOW) {
            // Adds the source's change: saved width 400, now 500, another panel at 300 goes to
            // 400.
            ch.SetWW(static_cast<float>(ch.WW() + (src.WW() - FSaved1)));
            ch.SetWL(static_cast<float>(ch.WL() + (src.WL() - FSaved2)));
        } else if (op == OP_ZOOM) {
            // Scales by the source's zoom ratio: saved 1.0, now 2.0, a panel at 1.5 goes to 3.0; a
            // saved zoom of 0 or less changes nothing, avoiding a division by zero.
            if (FSaved1 > 0) ch.SetZoom(static_cast<float>(ch.Zoom() * (src.Zoom() / FSaved1)));
        } else {
            // Same mouse delta for every panel, passed with that panel's own core size.
            ch.DeltaPan(panDx, panDy, page.Core(i).Size());
        }
        page.Core(i).UpdateDisplay();
    }
}

// ---- Annotations

TChImage* TComposerModel::LastChannel() {
    TFilmPage& page = CurrentFilm();
    // Checked every time, since the page or its grid may have changed after the panel was used.
    if (LastIndexPanel < 0 || LastIndexPanel >= page.CountPanels() || page.IsEmpty(LastIndexPanel)) return nullptr;
    return &page.Channel(LastIndexPanel);
}

bool TComposerModel::HasSelectedObjects() {
    const TChImage* ch = LastChannel();
    return ch && ch->CountObjsSelected() > 0;
}

TGOLabel* TComposerModel::SelectedLabel() {
    const TChImage* ch = LastChannel();
    if (!ch) return nullptr;
    for (int32_t k = 0; k < ch->CountGrafObjs(); ++k)
        if (auto* l = dynamic_cast<TGOLabel*>(ch->GrafObj(k)); l && l->State() == TStateObj::soSelected) return l;
    return nullptr;
}

bool TComposerModel::DeleteSelectedObjects() {
    TChImage* ch = LastChannel();
    if (!ch || ch->CountObjsSelected() == 0) return false;
    ch->DeleteObjectsSelected();
    ch->SetStatoModifyObjs();
    // The index is valid here, since LastChannel returned a channel only after checking it.
    CurrentFilm().Core(LastIndexPanel).UpdateDisplay();
    return true;
}

// ---- Information band

void TComposerModel::LoadConfigInfoStudy(const std::filesystem::path& path) {
    // Rows from an earlier load are dropped.
    InfoPrintRows.clear();
    for (const std::string& line : ReadTextFileLines(path)) {
        const size_t colon = line.find(':');
        // Keeps only lines of a digit 0 to 5, a colon and text: "2:Name" adds the cell "Name" to
        // row 2; any other line is skipped.
        if (colon != 1 || line[0] < '0' || line[0] > '5') continue;
        const size_t r = static_cast<size_t>(line[0] - '0');
        // Grows to reach row r, rows in between stay empty, and a repeated digit adds cells to the
        // same row.
        if (InfoPrintRows.size() <= r) InfoPrintRows.resize(r + 1);
        InfoPrintRows[r].push_back(line.substr(colon + 1));
    }
}

void TComposerModel::LoadInfoStudyDicom(const std::filesystem::path& path) {
    // Reset first, so if the load raises no earlier study remains.
    FInfoDicom.reset();
    auto f = std::make_unique<TFileDicom>();
    f->Load(path, SYNTAX_UNDEF, LOAD_ALL);
    // The band needs the study's attributes only: the pixels are dropped.
    f->Dataset().EliminaElement(tag::PixelData);
    FInfoDicom = std::move(f);
}

bool DecodeGridTag(int32_t tag, int32_t& cols, int32_t& rows) {
    // Low byte holds columns, the bits above hold rows: GridTag(3, 2) is 515, giving cols 3 and
    // rows 2.
    cols = tag & 0xFF;
    rows = tag >> 8;
    return InGrid(cols) && InGrid(rows);
}

void SettingsFromParams(const TComposerParams& p, TFilmSettings& st) {
    st.TonerSave = p.IsSaveToner != 0;
    // Toner saving switches the page and band background to the other value of the pair, and the
    // band text always takes the opposite of the band background.
    st.PageColor = st.TonerSave ? 0xFFFFFF : 0x000000;
    st.InfoBackColor = st.TonerSave ? 0xFFFFFF : 0x000000;
    st.InfoTextColor = st.TonerSave ? 0x000000 : 0xFFFFFF;
    st.mmGap = p.mmSpazioFraImages;
    st.mmHeightOverlay = p.mmHeightOverlay;
    st.FontOverlay.Color = static_cast<uint32_t>(p.coloreOverlay);
    st.FontOverlay.Font.Name = p.fontOverlay.Get();
    st.mmHeightMisure = p.mmHeightMisure;
    st.FontMisure.Color = static_cast<uint32_t>(p.coloreMisure);
    st.FontMisure.Font.Name = p.fontMisure.Get();
    st.ColorMisureSelez = static_cast<uint32_t>(p.coloreMisureSel);
    st.BorderTenthsMM = p.dmmBorderBox;
    st.BorderColor = static_cast<uint32_t>(p.colorBorderBox);
}

} // namespace korva
