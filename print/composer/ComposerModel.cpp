#include "print/composer/ComposerModel.h"

#include <QFont>
#include <QPainter>

#include <algorithm>
#include <cmath>

#include "dicom/Dataset.h"
#include "dicom/Element.h"
#include "dicom/FileDicom.h"
#include "display/canvas.h"
#include "platform/error.h"
#include "platform/qt/qtext.h"
#include "platform/textfile.h"
#include "print/core/FilmPage.h"
#include "print/core/GraphicObjs.h"

namespace korva {

namespace {
constexpr int32_t MaxGrid = 8;
constexpr uint32_t TagPixelData = 0x7FE00010;
bool InGrid(int32_t n) { return n >= 1 && n <= MaxGrid; }
} // namespace

// ---------------------------------------------------------------- TComposerPage

TComposerPage::TComposerPage() {
    FSize = {0, 11, 18, UNITA_INCH, "", ""};
    FPanels.resize(1);
    FSelected.assign(1, true);
}

TComposerPage::~TComposerPage() = default;

void TComposerPage::SetSize(const TRecSizeFilm& size) { FSize = size; }

void TComposerPage::SetSize(const TRecSizeFilm& size, bool vertical) {
    FSize = size;
    IsVertical = vertical;
}

void TComposerPage::SetPanels(int32_t nX, int32_t nY) {
    if (!InGrid(nX) || !InGrid(nY)) return;
    FCountX = nX;
    FCountY = nY;
    const size_t n = static_cast<size_t>(nX * nY);
    FPanels.resize(n);
    FSelected.resize(n, FAllSelect);
    for (size_t i = 0; i < n; ++i)
        if (FPanels[i]) FPanels[i]->Selected = FSelected[i];
}

int32_t TComposerPage::PageWidthPx() const {
    return IsVertical ? UnitsToPixels(FSize.SizeX, FSize.Unita) : UnitsToPixels(FSize.SizeY, FSize.Unita);
}

int32_t TComposerPage::PageHeightPx() const {
    return IsVertical ? UnitsToPixels(FSize.SizeY, FSize.Unita) : UnitsToPixels(FSize.SizeX, FSize.Unita);
}

double TComposerPage::PageHeightMM() const {
    return UnitsToMM(IsVertical ? FSize.SizeY : FSize.SizeX, FSize.Unita);
}

void TComposerPage::SetViewZoom(int32_t z) {
    if (z >= 50 && z <= 200) FViewZoom = z;
}

void TComposerPage::SetZoomOneOne(int32_t z) { FZoomOneOne = std::clamp(z, 90, 110); }

void TComposerPage::SetOverlayVisible(bool v) {
    FOverlay = v;
    for (auto& p : FPanels)
        if (p) p->OverlayVisible = v;
}

TComposerImage* TComposerPage::Image(int32_t idx) const {
    if (idx < 0 || idx >= CountPanels()) return nullptr;
    return FPanels[static_cast<size_t>(idx)].get();
}

bool TComposerPage::IsAllEmpty() const {
    return std::all_of(FPanels.begin(), FPanels.end(), [](const auto& p) { return !p; });
}

int32_t TComposerPage::FindFirstEmpty() const {
    for (int32_t i = 0; i < CountPanels(); ++i)
        if (!FPanels[static_cast<size_t>(i)]) return i;
    return -1;
}

void TComposerPage::LoadImage(int32_t idx, const std::filesystem::path& path, const TModelliOverlay* models) {
    if (idx < 0 || idx >= CountPanels()) return;
    ClearPanel(idx);
    SetImage(idx, std::make_unique<TComposerImage>(path, models));
}

void TComposerPage::SetImage(int32_t idx, std::unique_ptr<TComposerImage> img) {
    if (idx < 0 || idx >= CountPanels()) return;
    if (img) {
        img->OverlayVisible = FOverlay;
        img->Selected = FSelected[static_cast<size_t>(idx)];
    }
    FPanels[static_cast<size_t>(idx)] = std::move(img);
}

std::unique_ptr<TComposerImage> TComposerPage::TakeImage(int32_t idx) {
    if (idx < 0 || idx >= CountPanels()) return nullptr;
    return std::move(FPanels[static_cast<size_t>(idx)]);
}

void TComposerPage::ClearPanel(int32_t idx) {
    if (idx >= 0 && idx < CountPanels()) FPanels[static_cast<size_t>(idx)].reset();
}

void TComposerPage::SwapBox(int32_t idx, TComposerPage& other, int32_t idxOther) {
    if (idx < 0 || idx >= CountPanels() || idxOther < 0 || idxOther >= other.CountPanels()) return;
    auto a = TakeImage(idx);
    auto b = other.TakeImage(idxOther);
    SetImage(idx, std::move(b));
    other.SetImage(idxOther, std::move(a));
}

void TComposerPage::SetSelezione(int32_t idx) {
    FAllSelect = false;
    for (size_t i = 0; i < FSelected.size(); ++i) {
        FSelected[i] = static_cast<int32_t>(i) == idx;
        if (FPanels[i]) FPanels[i]->Selected = FSelected[i];
    }
}

void TComposerPage::AllSelezione() {
    FAllSelect = true;
    std::fill(FSelected.begin(), FSelected.end(), true);
    for (auto& p : FPanels)
        if (p) p->Selected = true;
}

void TComposerPage::SelectNone() { SetSelezione(-1); }

bool TComposerPage::IsSelected(int32_t idx) const {
    return idx >= 0 && idx < CountPanels() && FSelected[static_cast<size_t>(idx)];
}

#define KORVA_EACH_SELECTED(body)                                  \
    for (size_t i = 0; i < FPanels.size(); ++i)                    \
        if (FPanels[i] && FSelected[i]) { auto& im = *FPanels[i]; body; }

void TComposerPage::RotateLeft() { KORVA_EACH_SELECTED(im.RotateLeft()) }
void TComposerPage::RotateRight() { KORVA_EACH_SELECTED(im.RotateRight()) }
void TComposerPage::FlipH() { KORVA_EACH_SELECTED(im.FlipH = !im.FlipH) }
void TComposerPage::FlipV() { KORVA_EACH_SELECTED(im.FlipV = !im.FlipV) }
void TComposerPage::Invert() { KORVA_EACH_SELECTED(im.Invert = !im.Invert) }
void TComposerPage::Reset() { KORVA_EACH_SELECTED(im.Reset()) }
#undef KORVA_EACH_SELECTED

void TComposerPage::Delete() {
    for (size_t i = 0; i < FPanels.size(); ++i)
        if (FSelected[i]) FPanels[i].reset();
}

namespace {

// The composer's view of an image, given to the channel the film page draws.
void ApplyImageState(const TComposerImage& im, TChImage& ch) {
    if (im.WW > 0) ch.SetWW(static_cast<float>(im.WW));
    ch.SetWL(static_cast<float>(im.WL));
    ch.SetIsInvert(im.Invert);
    ch.SetSystemCoord(0);
    ch.SetZoom(static_cast<float>(im.Zoom));
    ch.SetPan({static_cast<float>(im.Pan.x()), static_cast<float>(im.Pan.y())});
    // A vertical flip is a horizontal one turned half round.
    ch.SetIsFlipH(im.FlipH != im.FlipV);
    ch.SetRotate(im.Rotate + (im.FlipV ? 2 : 0));
    ch.SetOverlayVisible(im.OverlayVisible);
}

TVector2f ToVector(const QPointF& p) { return {static_cast<float>(p.x()), static_cast<float>(p.y())}; }

std::unique_ptr<TGrafObj> MakeShapeObj(TShapeKind kind) {
    switch (kind) {
    case TShapeKind::Rectangle: return std::make_unique<TGORectangle>();
    case TShapeKind::Ellipse: return std::make_unique<TGOEllisse>();
    case TShapeKind::Angle: return std::make_unique<TGOAngolo>();
    case TShapeKind::Line: break;
    }
    return std::make_unique<TGOLine>();
}

bool SameVector(const TVector2f& a, const TVector2f& b) { return a.x == b.x && a.y == b.y; }

// Gives the object the shape's points; measurements are recomputed only on a change.
void PlaceShapeObj(const TImageShape& sh, TGrafObj& o) {
    const TVector2f a = ToVector(sh.A), b = ToVector(sh.B), c = ToVector(sh.C);
    const TVector2f pb{b.x - a.x, b.y - a.y}, pc{c.x - a.x, c.y - a.y};
    if (auto* ang = dynamic_cast<TGOAngolo*>(&o)) {
        if (SameVector(ang->Pos(), a) && SameVector(ang->A(), pb) && SameVector(ang->B(), pc)) return;
        ang->SetPos(a);
        ang->SetA(pb);
        ang->SetB(pc);
    } else if (auto* shape = dynamic_cast<TGOShape*>(&o)) {
        if (SameVector(shape->Pos(), a) && SameVector(shape->P(), pb)) return;
        shape->SetPos(a);
        shape->SetP(pb);
    }
}

// The channel's annotations mirror the image's shapes: gone ones are
// dropped, missing ones made, moved ones placed again.
void SyncShapes(TComposerImage& im, TChImage& ch) {
    for (int32_t k = ch.CountGrafObjs() - 1; k >= 0; --k) {
        const uint64_t id = ch.GrafObj(k)->Id();
        if (std::none_of(im.Shapes.begin(), im.Shapes.end(), [&](const TImageShape& sh) { return sh.ObjId == id; }))
            ch.DeleteGrafObj(k);
    }
    for (TImageShape& sh : im.Shapes) {
        TGrafObj* o = sh.ObjId ? ch.FindGrafObjById(sh.ObjId) : nullptr;
        if (!o) {
            std::unique_ptr<TGrafObj> obj = MakeShapeObj(sh.Kind);
            o = obj.get();
            ch.AddGrafObj(std::move(obj));
            sh.ObjId = o->Id();
        }
        o->SetState(sh.Selected ? TStateObj::soSelected : TStateObj::soNormal);
        PlaceShapeObj(sh, *o);
    }
    ch.SetStatoModifyObjs();
}

} // namespace

TFilmPage& TComposerPage::SyncFilm(const TPageSettings& s, std::string* openError) const {
    TFilmSettings fs;
    fs.PageColor = s.PageColor;
    fs.InfoBackColor = s.BandColor;
    fs.InfoTextColor = s.BandTextColor;
    fs.mmGap = s.mmGap;
    fs.BorderTenthsMM = s.dmmBorder;
    fs.BorderColor = s.BorderColor;
    fs.mmInfoRow = s.mmInfoRow;
    fs.InfoFont = s.InfoFont;
    fs.FontOverlay = {{s.Texts.fontOverlay, fs.FontOverlay.Font.Height}, s.Texts.coloreOverlay};
    fs.mmHeightOverlay = s.Texts.mmHeightOverlay;
    if (!FFilm) FFilm = std::make_unique<TFilmPage>(fs);
    TFilmPage& film = *FFilm;
    film.Settings() = fs;
    film.SetSize(FSize.SizeId, FSize.SizeX, FSize.SizeY, FSize.Unita, FSize.SizeNome, FSize.SizeDicom, IsVertical);
    if (film.CountX() != FCountX || film.CountY() != FCountY) {
        // Panels move to other places: every one is opened again.
        film.SetPanels(FCountX, FCountY);
        FFilmOpened.clear();
    }
    FFilmOpened.resize(static_cast<size_t>(CountPanels()));
    film.SetZoomOneOne(FZoomOneOne);
    film.SetInfoTextVisible(InfoTextVisible);
    film.SetInfoRows(static_cast<int32_t>(InfoRows.size()));
    for (size_t e = 0; e < InfoRows.size(); ++e) {
        const int32_t row = static_cast<int32_t>(e);
        film.SetInfoCols(row, static_cast<int32_t>(InfoRows[e].size()));
        for (size_t k = 0; k < InfoRows[e].size(); ++k) film.SetInfoText(row, static_cast<int32_t>(k), InfoRows[e][k]);
    }
    for (int32_t i = 0; i < CountPanels(); ++i) {
        // The image's shapes learn the ids of the annotations drawing them.
        TComposerImage* im = Image(i);
        auto& opened = FFilmOpened[static_cast<size_t>(i)];
        if (!im || opened.first != im || opened.second != im->Path()) {
            film.ClearPanel(i);
            opened = {nullptr, {}};
            if (!im) continue;
            // A fresh channel numbers its annotations anew.
            for (TImageShape& sh : im->Shapes) sh.ObjId = 0;
            TChImage& ch = film.Channel(i);
            try {
                ch.SetPathFile(im->Path());
                ch.Open(im->CornerModel());
            } catch (const std::exception& e) {
                ch.Clear();
                if (openError && openError->empty()) *openError = e.what();
                continue;
            }
            film.Core(i).SetChTrasf(&ch);
            opened = {im, im->Path()};
        }
        TChImage& ch = film.Channel(i);
        ch.FontOverlay() = fs.FontOverlay;
        ch.mmHeightOverlay = fs.mmHeightOverlay;
        ApplyImageState(*im, ch);
        SyncShapes(*im, ch);
    }
    if (IsPrintOneOne) film.SetIsPrintOneOne(true);
    return film;
}

QImage TComposerPage::Render(const TPageSettings& s) const {
    std::string error;
    TFilmPage& film = SyncFilm(s, &error);
    if (!error.empty()) throw EKorva(error);
    QImage out;
    film.PrintFilmToBitmap(out);
    QPainter p(&out);
    for (int32_t i = 0; i < CountPanels(); ++i) {
        const TComposerImage* im = Image(i);
        if (!im || im->Labels.empty()) continue;
        const TRect r = film.OutputPanelRect(i);
        const QRect cell(r.Left, r.Top, r.Right - r.Left, r.Bottom - r.Top);
        p.save();
        p.setClipRect(cell);
        DrawImageLabels(p, cell, PixelsPerMM, im->Labels);
        p.restore();
    }
    p.end();
    return out;
}

QRect TComposerPage::CellRect(const QRect& r, int32_t idx, int32_t bandPx) const {
    const int32_t w = (r.width() - 10) / FCountX, h = (r.height() - bandPx - 10) / FCountY;
    const int32_t row = idx / FCountX, col = idx % FCountX;
    const int32_t x = 5 + col * w, y = 5 + row * h;
    // The last column and row take what remains.
    const int32_t cw = col == FCountX - 1 ? r.width() - 5 - x : w;
    const int32_t chh = row == FCountY - 1 ? r.height() - bandPx - 5 - y : h;
    return QRect(r.left() + x, r.top() + y, std::max(0, cw), std::max(0, chh));
}

void TComposerPage::ScreenScale(const QRect& r, const TPageSettings& s, double& pxPerMM, int32_t& bandPx) const {
    pxPerMM = r.height() / std::max(1.0, PageHeightMM());
    bandPx = InfoTextVisible
                 ? static_cast<int32_t>(std::lround(static_cast<double>(InfoRows.size()) * s.mmInfoRow * pxPerMM))
                 : 0;
}

TChImage* TComposerPage::ScreenChannel(const QRect& r, const TPageSettings& s, int32_t idx, TRecDatiTrasf& trasf,
                                       QPoint& origin) const {
    if (idx < 0 || idx >= CountPanels() || !Image(idx)) return nullptr;
    TFilmPage& film = SyncFilm(s, nullptr);
    if (film.IsEmpty(idx)) return nullptr;
    double pxPerMM = 1;
    int32_t bandPx = 0;
    ScreenScale(r, s, pxPerMM, bandPx);
    const QRect inner = CellRect(r, idx, bandPx).adjusted(1, 1, -1, -1);
    if (inner.isEmpty()) return nullptr;
    TChImage& ch = film.Channel(idx);
    // As the screen cell is drawn (ImageOnCanvasMat).
    trasf.tipo = TIPO_MATRIX;
    ch.CalcTrasform({inner.width(), inner.height()}, static_cast<float>(1 / pxPerMM), trasf);
    trasf.pixels_for_mm = static_cast<float>(pxPerMM);
    origin = inner.topLeft();
    return &ch;
}

bool TComposerPage::PanelToImage(const QRect& r, const TPageSettings& s, int32_t idx, const QPointF& pt,
                                 QPointF& out) const {
    TRecDatiTrasf trasf;
    QPoint origin;
    TChImage* ch = ScreenChannel(r, s, idx, trasf, origin);
    if (!ch) return false;
    const QPoint d = pt.toPoint() - origin;
    const TVector2f v = ch->Coord_DC_to_MDFloat({d.x(), d.y()}, trasf);
    out = QPointF(v.x, v.y);
    return true;
}

int32_t TComposerPage::ShapeAt(const QRect& r, const TPageSettings& s, int32_t idx, const QPointF& pt) const {
    TRecDatiTrasf trasf;
    QPoint origin;
    TChImage* ch = ScreenChannel(r, s, idx, trasf, origin);
    if (!ch) return -1;
    const QPoint d = pt.toPoint() - origin;
    const TGrafObj* o = ch->FindObjOnPoint({d.x(), d.y()}, trasf);
    if (!o) return -1;
    const auto& shapes = Image(idx)->Shapes;
    for (size_t k = 0; k < shapes.size(); ++k)
        if (shapes[k].ObjId == o->Id()) return static_cast<int32_t>(k);
    return -1;
}

void TComposerPage::DrawScaled(QPainter& p, const QRect& r, const TPageSettings& s, int32_t highlight) const {
    p.fillRect(r, QColor(0x40, 0x40, 0x40));
    double pxPerMM = 1;
    int32_t bandPx = 0;
    ScreenScale(r, s, pxPerMM, bandPx);
    TFilmPage& film = SyncFilm(s, nullptr);
    TQtCanvas canvas;
    for (int32_t i = 0; i < CountPanels(); ++i) {
        const QRect cell = CellRect(r, i, bandPx);
        const QRect inner = cell.adjusted(1, 1, -1, -1);
        if (film.IsEmpty(i) || inner.isEmpty()) {
            p.fillRect(inner, ColorFromRec(s.PageColor));
        } else if (canvas.Resize(inner.width(), inner.height())) {
            try {
                ImageOnCanvasMat(film.Channel(i), canvas, {inner.width(), inner.height()},
                                 static_cast<float>(pxPerMM), false);
                p.drawImage(inner.topLeft(), canvas.Image());
            } catch (const std::exception&) {
                // A file gone since it was placed: the output raster reports it.
                p.fillRect(inner, ColorFromRec(s.PageColor));
            }
            p.save();
            p.setClipRect(inner);
            DrawImageLabels(p, inner, pxPerMM, Image(i)->Labels);
            p.restore();
        }
        const bool sel = IsSelected(i) && !FAllSelect;
        p.setPen(i == highlight || sel ? QColor(Qt::red) : QColor(0x80, 0x80, 0x80));
        p.setBrush(Qt::NoBrush);
        p.drawRect(cell.adjusted(0, 0, -1, -1));
    }
    if (bandPx > 0) {
        const QRect band(r.left() + 5, r.bottom() - 5 - bandPx, r.width() - 10, bandPx);
        p.fillRect(band, ColorFromRec(s.BandColor));
    }
}

// ---------------------------------------------------------------- TComposerModel

TComposerModel::TComposerModel() { AddFilm(); }

TComposerModel::~TComposerModel() = default;

void TComposerModel::SetCurrentIdxFilm(int32_t idx) {
    if (idx >= 0 && idx < CountFilms()) FCurrent = idx;
}

TComposerPage& TComposerModel::CurrentFilm() {
    if (FPages.empty()) NewPage();
    if (FCurrent < 0 || FCurrent >= CountFilms()) FCurrent = 0;
    return *FPages[static_cast<size_t>(FCurrent)];
}

TComposerPage& TComposerModel::NewPage() {
    auto page = std::make_unique<TComposerPage>();
    page->TypeView = FViewType;
    page->SetViewZoom(150);
    page->SetOverlayVisible(NewPagesOverlay);
    page->InfoTextVisible = NewPagesInfo;
    page->SetPanels(PanelSelX, PanelSelY);
    const TRecSizeFilm* size = FindFilmSize(FIdFilmSize);
    page->SetSize(size ? *size : *FindFilmSize(12), true);
    FPages.push_back(std::move(page));
    FCurrent = CountFilms() - 1;
    return *FPages.back();
}

TComposerPage* TComposerModel::AddFilm() {
    if (!CanAddFilm()) return nullptr;
    return &NewPage();
}

void TComposerModel::DeleteFilm(int32_t idx) {
    if (idx < 0 || idx >= CountFilms()) return;
    FPages.erase(FPages.begin() + idx);
    if (FPages.empty()) NewPage();
    FCurrent = std::clamp(FCurrent >= idx && FCurrent > 0 ? FCurrent - 1 : FCurrent, 0, CountFilms() - 1);
}

void TComposerModel::DeleteFilms() {
    FPages.clear();
    NewPage();
}

void TComposerModel::DeleteFilmsEmpty(int32_t fromIdx) {
    for (int32_t i = CountFilms() - 1; i >= std::max(0, fromIdx); --i)
        if (FPages[static_cast<size_t>(i)]->IsAllEmpty()) {
            FPages.erase(FPages.begin() + i);
            if (FCurrent >= i && FCurrent > 0) --FCurrent;
        }
    if (FPages.empty()) NewPage();
}

std::string TComposerModel::FilmCaption(int32_t idx) const { return Prefix + " " + std::to_string(idx + 1); }

bool TComposerModel::IsAFilmEmpty() const {
    return std::any_of(FPages.begin(), FPages.end(), [](const auto& p) { return p->IsAllEmpty(); });
}

void TComposerModel::SetPanelsCurrentFilm(int32_t nX, int32_t nY) {
    if (!InGrid(nX) || !InGrid(nY)) return;
    PanelSelX = nX;
    PanelSelY = nY;
    CurrentFilm().SetPanels(nX, nY);
}

void TComposerModel::SetIdFilmSize(int32_t id) {
    const TRecSizeFilm* size = FindFilmSize(id);
    if (!size) return;
    FIdFilmSize = id;
    CurrentFilm().SetSize(*size, true);
}

void TComposerModel::SetTypeView(TTypeFilmView v) {
    FViewType = v;
    for (auto& p : FPages) p->TypeView = v;
}

void TComposerModel::SetViewZoom(int32_t z) {
    FViewZoom = z;
    for (auto& p : FPages) p->SetViewZoom(z);
}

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
    case twAllFilm: return 1;
    case twWidthFilm: return 2;
    case twHeightFilm: return 3;
    default: return ZoomToCode(FViewZoom);
    }
}

void TComposerModel::SetCodeView(int32_t code) {
    static constexpr int32_t zooms[] = {50, 80, 120, 150, 200};
    if (code >= 1 && code <= 3) SetTypeView(static_cast<TTypeFilmView>(code - 1));
    else if (code >= 4 && code <= 8) {
        SetViewZoom(zooms[code - 4]);
        SetTypeView(twZoomFilm);
    }
}

void TComposerModel::CycleTypeView() {
    switch (FViewType) {
    case twWidthFilm: SetTypeView(twHeightFilm); break;
    case twHeightFilm: SetTypeView(twAllFilm); break;
    default: SetTypeView(twWidthFilm); break;
    }
}

int32_t TComposerModel::CountGlobalPanels() const {
    int32_t n = 0;
    for (const auto& p : FPages) n += p->CountPanels();
    return n;
}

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
    for (int32_t f = 0; f < idxFilm && f < CountFilms(); ++f) n += FPages[static_cast<size_t>(f)]->CountPanels();
    return n;
}

void TComposerModel::SwapGlobalPanels(int32_t idx1, int32_t idx2) {
    int32_t f1, p1, f2, p2;
    GetGlobalPanel(idx1, f1, p1);
    GetGlobalPanel(idx2, f2, p2);
    if (f1 < 0 || f2 < 0) return;
    Film(f1).SwapBox(p1, Film(f2), p2);
}

void TComposerModel::DeleteImageAndShift(int32_t idxFilm, int32_t idxPanel) {
    if (idxFilm < 0 || idxFilm >= CountFilms() || idxPanel < 0 || idxPanel >= Film(idxFilm).CountPanels()) return;
    Film(idxFilm).ClearPanel(idxPanel);
    const int32_t g = GetIndexGlobal(idxFilm, idxPanel), n = CountGlobalPanels();
    for (int32_t i = g; i < n - 1; ++i) SwapGlobalPanels(i, i + 1);
    DeleteFilmsEmpty(FCurrent + 1);
}

bool TComposerModel::OpenFileDicom(const std::filesystem::path& path) {
    CurrentFilm();
    for (int32_t f = FCurrent; f < CountFilms(); ++f) {
        const int32_t idx = Film(f).FindFirstEmpty();
        if (idx >= 0) {
            Film(f).LoadImage(idx, path, OverlayModels);
            FCurrent = f;
            return true;
        }
    }
    // Read the file first, so that a bad file adds no empty page.
    auto img = std::make_unique<TComposerImage>(path, OverlayModels);
    TComposerPage* page = AddFilm();
    if (!page) return false;
    page->SetImage(0, std::move(img));
    return true;
}

void TComposerModel::BeforeOp(int32_t idxPanel, int32_t op) {
    TComposerPage& page = CurrentFilm();
    if (!page.IsAllSelect()) page.SetSelezione(idxPanel);
    LastIndexPanel = idxPanel;
    const TComposerImage* im = page.Image(idxPanel);
    if (!im) return;
    if (op == OP_WINDOW) {
        FSaved1 = im->WW;
        FSaved2 = im->WL;
    } else if (op == OP_ZOOM) {
        FSaved1 = im->Zoom;
    }
}

void TComposerModel::AfterOp(int32_t idxPanel, int32_t op, double panDx, double panDy) {
    TComposerPage& page = CurrentFilm();
    if (!page.IsAllSelect() || op < OP_WINDOW || op > OP_PAN) return;
    const TComposerImage* src = page.Image(idxPanel);
    if (!src) return;
    for (int32_t i = 0; i < page.CountPanels(); ++i) {
        TComposerImage* im = page.Image(i);
        if (!im || i == idxPanel) continue;
        if (op == OP_WINDOW) {
            im->WW = std::max(1.0, im->WW + (src->WW - FSaved1));
            im->WL += src->WL - FSaved2;
        } else if (op == OP_ZOOM) {
            if (FSaved1 > 0) im->Zoom *= src->Zoom / FSaved1;
        } else {
            im->DeltaPan(panDx, panDy);
        }
    }
}

void TComposerModel::LoadConfigInfoStudy(const std::filesystem::path& path) {
    InfoPrintRows.clear();
    for (const std::string& line : ReadTextFileLines(path)) {
        const size_t colon = line.find(':');
        if (colon != 1 || line[0] < '0' || line[0] > '5') continue;
        const size_t r = static_cast<size_t>(line[0] - '0');
        if (InfoPrintRows.size() <= r) InfoPrintRows.resize(r + 1);
        InfoPrintRows[r].push_back(line.substr(colon + 1));
    }
}

void TComposerModel::LoadInfoStudyDicom(const std::filesystem::path& path) {
    FInfoDicom.reset();
    auto f = std::make_unique<TFileDicom>();
    f->Load(path, SYNTAX_UNDEF, LOAD_ALL);
    // The band needs the study's attributes only: the pixels are dropped.
    f->Dataset().EliminaElement(TagPixelData);
    FInfoDicom = std::move(f);
}

bool DecodeGridTag(int32_t tag, int32_t& cols, int32_t& rows) {
    cols = tag & 0xFF;
    rows = tag >> 8;
    return InGrid(cols) && InGrid(rows);
}

} // namespace korva
