/*
 * Implements one viewer window: a column of tools on the right, a grid of PanelsPerMonitor
 * TkorPanel views, and a tabbed strip of series previews along the bottom. Each panel is wired to
 * this window as its host, with a TMonitorPanel adapter that lets the study logic in Commands load
 * a series or an image into it through a common interface. Tool clicks, keys and wheel steps
 * become numbered commands posted to the browser through PostCmdBrowser, usually carrying
 * IndexMonitor. An event filter sends resizes of the panel area to LayoutPanels and each panel's
 * mouse, wheel and drag events to PanelEvent. Drags between previews and panels carry the series
 * tag in SeriesTagMime.
 */
#include "viewer/ui/korMonitor.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>

#include "display/panels/PanelImage.h"
#include "display/panels/PanelSerie.h"
#include "imaging/core/geometria.h"
#include "platform/qt/qtext.h"
#include "viewer/Config.h"
#include "viewer/ui/Kernel.h"
#include "viewer/ui/Messages.h"

namespace korva {

namespace {

constexpr int kToolWidth = 76;
// The strip is 40 pixels taller than one preview.
constexpr int kStripHeight = TkorMonitor::PreviewSize + 40;

// Gives -1 when there is no mime data, no tag format or the payload does not parse as an integer,
// so callers can pass it on without checking.
int32_t TagOf(const QMimeData* m) {
    if (!m || !m->hasFormat(SeriesTagMime)) return -1;
    bool ok = false;
    const int32_t tag = QString::fromLatin1(m->data(SeriesTagMime)).toInt(&ok);
    return ok ? tag : -1;
}

} // namespace

// Maps the Qt keys used for navigation to TKey; any other key becomes TKey::Other.
TKey KeyOf(int k) {
    switch (k) {
    case Qt::Key_Home: return TKey::Home;
    case Qt::Key_End: return TKey::End;
    case Qt::Key_Up: return TKey::Up;
    case Qt::Key_Down: return TKey::Down;
    case Qt::Key_Left: return TKey::Left;
    case Qt::Key_Right: return TKey::Right;
    case Qt::Key_PageUp: return TKey::PageUp;
    case Qt::Key_PageDown: return TKey::PageDown;
    case Qt::Key_Delete: return TKey::Delete;
    case Qt::Key_Cancel: return TKey::Cancel;
    case Qt::Key_F1: return TKey::F1;
    case Qt::Key_F2: return TKey::F2;
    default: return TKey::Other;
    }
}

// ---- TMonitorPanel

void TMonitorPanel::Command(int32_t cmd, std::span<const uint32_t> values) { FPanel->EseguiComando(cmd, values); }

// Sets the mode flags before installing the renderer and resets the tag to 0, so a panel given a
// new core starts without a tag.
void TMonitorPanel::SetCore(const ClassCorePanel& kind, bool seriesMode) {
    FPanel->SeriesMode = seriesMode;
    FPanel->SelectInCore = true;
    FPanel->setCorePanel(kind);
    FTag = 0;
    FPanel->Repaint();
}

void TMonitorPanel::SetNoCore() { SetCore(nullptr, false); }
void TMonitorPanel::SetImageCore() { SetCore(CorePanelClass<TPanelImage>(), false); }
void TMonitorPanel::SetSerieCore() { SetCore(CorePanelClass<TPanelSerie>(), true); }

void TMonitorPanel::ShowImage(TDatiImage* dati) {
    // Does nothing unless the panel currently holds an image renderer.
    if (auto* p = dynamic_cast<TPanelImage*>(&FPanel->CorePanel())) {
        p->SetDati(dati);
        p->UpdateDisplay();
    }
}

void TMonitorPanel::LoadSerie(TListImage& list, int32_t s) {
    auto* p = dynamic_cast<TPanelSerie*>(&FPanel->CorePanel());
    if (!p) return;
    // Loads series s from the list, starts linking with SerieThreadCount threads, then shows the
    // first image.
    p->List().LoadSerieFromList(list, s);
    p->List().LinkStart(false, SerieThreadCount);
    p->First();
    p->UpdateDisplay();
}

int32_t TMonitorPanel::ImageIndex() {
    auto* p = dynamic_cast<TPanelImage*>(&FPanel->CorePanel());
    // Gives -1 when the panel holds no image renderer, no image data, or the window has no
    // Commands.
    if (!p || !p->Dati() || !FMonitor->Commands) return -1;
    return FMonitor->Commands->List().GetIndexDatiImage(p->Dati());
}

void TMonitorPanel::StartCine(int32_t fps) {
    // A series panel runs its own cine; an image panel asks the window for the tile cine, which
    // steps the whole study; a panel with no renderer ignores the call.
    if (auto* p = dynamic_cast<TPanelSerie*>(&FPanel->CorePanel()))
        p->StartCine(fps);
    else if (dynamic_cast<TPanelImage*>(&FPanel->CorePanel()))
        FMonitor->StartTileCine(fps);
}

void TMonitorPanel::SyncronizeLink(IViewerPanel& from) {
    auto* me = dynamic_cast<TPanelSerie*>(&FPanel->CorePanel());
    auto* other = dynamic_cast<TMonitorPanel*>(&from);
    auto* src = other ? dynamic_cast<TPanelSerie*>(&other->FPanel->CorePanel()) : nullptr;
    // Acts only when both sides are TMonitorPanel adapters holding series renderers.
    if (me && src) me->SyncronizeLinkImage(*src);
}

// ---- TSeriesPreview

TSeriesPreview::TSeriesPreview(int32_t tag, QWidget* parent) : QLabel(parent), Tag(tag) {
    setFixedSize(TkorMonitor::PreviewSize, TkorMonitor::PreviewSize);
    // Uses only the low 16 bits of the tag in the name.
    setObjectName(QStringLiteral("imgPreview%1").arg(tag & 0xFFFF));
}

void TSeriesPreview::mousePressEvent(QMouseEvent* e) {
    // A drag can start only from a left press on a preview whose tag maps to a series.
    FDown = e->button() == Qt::LeftButton && ImageSerieOfTag(Tag) >= 0;
    FPress = e->position().toPoint();
}

void TSeriesPreview::mouseMoveEvent(QMouseEvent* e) {
    // Waits until the pointer has moved the platform drag distance, then clears FDown so one press
    // starts at most one drag.
    if (!FDown || (e->position().toPoint() - FPress).manhattanLength() < QApplication::startDragDistance()) return;
    FDown = false;
    auto* drag = new QDrag(this);
    auto* mime = new QMimeData;
    mime->setData(SeriesTagMime, QByteArray::number(Tag));
    drag->setMimeData(mime);
    // The 48 × 48 drag image is taken from the preview's picture when it has one.
    if (!pixmap().isNull()) drag->setPixmap(pixmap().scaled(48, 48));
    drag->exec(Qt::CopyAction);
}

void TSeriesPreview::mouseDoubleClickEvent(QMouseEvent*) {
    // Clears the pending press so the double-click cannot also start a drag.
    FDown = false;
    if (OnDoubleClick) OnDoubleClick(*this);
}

// ---- TkorMonitor

QToolButton* TkorMonitor::NewTool(const char* name, const char* text, const char* hint) {
    // Parented to pnlTools and added to its layout, so the column shows buttons in creation order;
    // pnlTools and its layout must already exist.
    auto* b = new QToolButton(pnlTools);
    b->setObjectName(QString::fromLatin1(name));
    b->setText(QString::fromUtf8(text));
    b->setToolTip(QString::fromUtf8(hint));
    b->setFocusPolicy(Qt::NoFocus);
    b->setFixedSize(kToolWidth - 8, 34);
    b->setToolButtonStyle(Qt::ToolButtonTextOnly);
    pnlTools->layout()->addWidget(b);
    return b;
}

TkorMonitor::TkorMonitor(int32_t index, QWidget* parent) : QWidget(parent), IndexMonitor(index) {
    setObjectName(QStringLiteral("korMonitor"));
    setFocusPolicy(Qt::StrongFocus);
    setStyleSheet(QStringLiteral(
        "TkorMonitor, QWidget#pnlTools { background: #202226; }"
        "QToolButton { color: #e8e8e8; background: #34373d; border: 1px solid #4a4e55; border-radius: 3px;"
        " font: 8pt 'Liberation Sans'; }"
        "QToolButton:checked { background: #2f6db5; }"
        "QWidget#pnlPanels { background: black; }"
        "QWidget#strip, QScrollArea#ScrollBox, QScrollArea#ScrollBox > QWidget { background: #16181b; }"
        "QTabWidget#pcStudy { background: #16181b; } QTabWidget::pane { border: 0; } QTabBar::tab { color: #e8e8e8; background: #34373d; padding: 3px 10px; }"));
    // Order matters: BuildTools makes the buttons that SetUnlinkGlyph and SetSelectGlyph write to
    // below, and the panels are built before the strip.
    BuildTools();
    BuildPanels();
    BuildStrip();
    lblNotice = new QLabel(this);
    lblNotice->setObjectName(QStringLiteral("lblNotice"));
    lblNotice->setStyleSheet(QStringLiteral(
        "QLabel { color: #ffffff; background: rgba(32, 34, 38, 220); border: 1px solid #4a4e55; padding: 4px 8px;"
        " font: 10pt 'Liberation Sans'; }"));
    lblNotice->hide();
    FTileCine = new QTimer(this);
    // Each tick advances the study one step, at the interval set by StartTileCine.
    connect(FTileCine, &QTimer::timeout, this, [this] {
        // Only while the one panel of tile mode shows the study.
        if (!SeriesLinked || !Commands || GetCountPanels() != 1)
            StopTileCine();
        else
            Commands->CineStep();
    });
    // One-shot timer that hides the notice; starting it again restarts the countdown.
    FNoticeTimer = new QTimer(this);
    FNoticeTimer->setSingleShot(true);
    connect(FNoticeTimer, &QTimer::timeout, lblNotice, &QWidget::hide);
    SetUnlinkGlyph(1);
    SetSelectGlyph(2);
    // LayoutPanels does nothing while IsInit is true; clearing it here lets later resizes lay out
    // the panels.
    IsInit = false;
    resize(1200, 800);
}

void TkorMonitor::BuildTools() {
    pnlTools = new QWidget(this);
    pnlTools->setObjectName(QStringLiteral("pnlTools"));
    pnlTools->setAttribute(Qt::WA_StyledBackground);
    auto* tl = new QVBoxLayout(pnlTools);
    tl->setContentsMargins(4, 6, 4, 6);
    tl->setSpacing(4);
    // The tool column, top to bottom: object name, caption, tool tip, what a
    // click does (nothing for the buttons that open a menu or a tool that stays down).
    auto page = [this](int32_t tileArg, int32_t panelCmd) {
        // Linked mode pages the whole study through the browser; otherwise the page command goes
        // to the last used panel, but only if its index is among the panels currently shown.
        if (SeriesLinked) {
            PostCmdBrowser(15, tileArg);
        } else if (FIdxLastPanel >= 0 && FIdxLastPanel < std::min(GetCountPanels(), PanelsPerMonitor)) {
            FPanels[static_cast<size_t>(FIdxLastPanel)]->EseguiComando(panelCmd, {});
        }
    };
    auto toggle = [this](QToolButton* TkorMonitor::*b) {
        // Evaluated after the click has toggled the button: a button left checked becomes the only
        // pressed tool, and one just released leaves no tool pressed.
        return [this, b] { PressTool((this->*b)->isChecked() ? this->*b : nullptr); };
    };
    const struct {
        QToolButton* TkorMonitor::*button;
        const char* name;
        const char* caption;
        const char* hint;
        std::function<void()> slot;
    } tools[] = {
        {&TkorMonitor::btnExplorerLista, "btnExplorerLista", "Lista", "Apri la lista", [] { PostCmdToggleVisible(); }},
        {&TkorMonitor::btnSwapMatrix, "btnSwapMatrix", "2 X 2", "Cambia formato", nullptr},
        {&TkorMonitor::btnSelect, "btnSelect", "", "Seleziona studio, serie o immagini",
         [this] {
             SetSelectGlyph((FSelectGlyph + 1) % 3);
             ComandSelected();
         }},
        {&TkorMonitor::btnUnlinkSeries, "btnUnlinkSeries", "", "Collega / Scollega serie",
         [this] {
             if (FUnlinkGlyph == 0) {
                 Post(7);
                 SetUnlinkGlyph(1);
                 SetSelectGlyph(2);
             } else {
                 Post(8);
                 SetUnlinkGlyph(0);
                 SetSelectGlyph(1);
             }
             ComandSelected();
         }},
        {&TkorMonitor::btnInvert, "btnInvert", "Inverti", "Inverti i toni", [this] { Post(9); }},
        {&TkorMonitor::btnPan, "btnPan", "Pan", "Pan", toggle(&TkorMonitor::btnPan)},
        {&TkorMonitor::btnZoom, "btnZoom", "Zoom", "Zoom", toggle(&TkorMonitor::btnZoom)},
        {&TkorMonitor::btnDraw, "btnDraw", "", "Misure", toggle(&TkorMonitor::btnDraw)},
        {&TkorMonitor::btnGroupRotate, "btnGroupRotate", "Ruota", "Rotazione / Specchia", nullptr},
        {&TkorMonitor::btnScrollImages, "btnScrollImages", "Sfoglia", "Sfoglia immagini",
         toggle(&TkorMonitor::btnScrollImages)},
        {&TkorMonitor::btnPrec, "btnPrec", "<<", "Pagina precedente", [page] { page(5, 55); }},
        {&TkorMonitor::btnSucc, "btnSucc", ">>", "Pagina successiva", [page] { page(4, 54); }},
        {&TkorMonitor::btnReset, "btnReset", "Reset", "Reset", [this] { Post(10); }},
        {&TkorMonitor::btnOverlay, "btnOverlay", "Overlay", "Togli overlay", [this] { Post(25); }},
        {&TkorMonitor::btnPrint, "btnPrint", "Stampa", "Stampa", [] { PostCmdBrowser(32, 0); }},
    };
    for (const auto& t : tools) {
        // The member is assigned before the slot is connected, so slots that read it through
        // this->* see the new button.
        QToolButton* b = this->*t.button = NewTool(t.name, t.caption, t.hint);
        if (t.slot) connect(b, &QToolButton::clicked, this, t.slot);
    }
    // Placed after all tool buttons and before the stretch, so it sits directly below the last
    // tool.
    barLoading = new QProgressBar(pnlTools);
    barLoading->setObjectName(QStringLiteral("barLoading"));
    barLoading->setRange(0, 100);
    barLoading->setFixedWidth(kToolWidth - 8);
    barLoading->setTextVisible(false);
    barLoading->hide();
    tl->addWidget(barLoading);
    tl->addStretch(1);

    // Layout menu and the tools with menus.
    auto* popMatrix = new QMenu(btnSwapMatrix);
    popMatrix->setObjectName(QStringLiteral("popMatrix"));
    // Each entry pairs a caption with columns and rows: "1 X 2" means 2 columns by 1 row.
    const std::array<std::pair<const char*, std::pair<int, int>>, 4> formats{
        {{"1 X 1", {1, 1}}, {"1 X 2", {2, 1}}, {"2 X 2", {2, 2}}, {"3 X 3", {3, 3}}}};
    for (const auto& [text, xy] : formats) {
        QAction* a = popMatrix->addAction(QString::fromLatin1(text));
        // "1 X 2" gets the name mnu2x1, so object names follow columns × rows rather than the
        // caption.
        a->setObjectName(QStringLiteral("mnu%1x%2").arg(xy.first).arg(xy.second));
        const auto [x, y] = xy;
        const QString caption = QString::fromLatin1(text);
        // Applies the layout, shows its caption on the menu button, then notifies the browser with
        // command 1.
        connect(a, &QAction::triggered, this, [this, x, y, caption] {
            Set_Panels(x, y);
            btnSwapMatrix->setText(caption);
            PostCmdBrowser(1, 0);
        });
    }
    btnSwapMatrix->setMenu(popMatrix);
    btnSwapMatrix->setPopupMode(QToolButton::InstantPopup);

    auto* popDraw = new QMenu(btnDraw);
    popDraw->setObjectName(QStringLiteral("popDraw"));
    int g = 0;
    for (const char* text : {"Line", "Circle", "Rectangle", "Angole"}) {
        QAction* a = popDraw->addAction(QString::fromLatin1(text));
        a->setObjectName(QStringLiteral("mnuDraw%1").arg(g));
        // Choosing a shape also presses the measure tool, e.g. "Circle" sets glyph 1 and checks
        // btnDraw.
        connect(a, &QAction::triggered, this, [this, g] {
            SetDrawGlyph(g);
            PressTool(btnDraw);
        });
        ++g;
    }
    btnDraw->setMenu(popDraw);
    // The button itself presses and releases the tool; its arrow picks the shape.
    btnDraw->setPopupMode(QToolButton::MenuButtonPopup);
    SetDrawGlyph(0);

    auto* popRotate = new QMenu(btnGroupRotate);
    popRotate->setObjectName(QStringLiteral("popRotate"));
    const std::array<std::pair<const char*, int>, 4> rotations{
        {{"Rotate left", 2}, {"Rotate right", 3}, {"Flip Or", 5}, {"Flip Vert", 6}}};
    for (const auto& [text, code] : rotations) {
        QAction* a = popRotate->addAction(QString::fromLatin1(text));
        // The object name is the caption without spaces, e.g. "Rotate left" becomes "Rotateleft".
        a->setObjectName(QString::fromLatin1(text).remove(' '));
        const int c = code;
        connect(a, &QAction::triggered, this, [this, c] { Post(c); });
    }
    btnGroupRotate->setMenu(popRotate);
    btnGroupRotate->setPopupMode(QToolButton::InstantPopup);

    // Only these four are mutually exclusive; PressTool keeps at most one of them checked.
    for (QToolButton* b : {btnPan, btnZoom, btnScrollImages, btnDraw}) b->setCheckable(true);
}

void TkorMonitor::BuildPanels() {
    pnlPanels = new QWidget(this);
    pnlPanels->setObjectName(QStringLiteral("pnlPanels"));
    pnlPanels->setAttribute(Qt::WA_StyledBackground);
    // Resizes of the panel area reach eventFilter, which lays the panels out again.
    pnlPanels->installEventFilter(this);
    for (int32_t i = 0; i < PanelsPerMonitor; ++i) {
        auto* p = new TkorPanel(pnlPanels);
        WirePanel(*p, i);
        FPanels[static_cast<size_t>(i)] = p;
        // Each adapter holds references to this window and to its panel.
        FAdapters[static_cast<size_t>(i)] = std::make_unique<TMonitorPanel>(*this, *p);
    }
}

void TkorMonitor::WirePanel(TkorPanel& p, int32_t i) {
    p.setObjectName(QStringLiteral("korPanel%1").arg(i));
    p.IdxMonitor = IndexMonitor;
    p.IdxPanel = i;
    // Overlay, orientation, object and selected-object colours are read from MainConfig once, when
    // the panel is wired.
    p.Colors = {static_cast<uint32_t>(MainConfig.OverlayColor), static_cast<uint32_t>(MainConfig.OrientationColor),
                static_cast<uint32_t>(MainConfig.ObjColor), static_cast<uint32_t>(MainConfig.ObjColorSel)};
    p.SetHost(this);
    p.setAcceptDrops(true);
    // The window filters every panel's events, which is how PanelEvent sees presses, wheels and
    // drops first.
    p.installEventFilter(this);
}

void TkorMonitor::BuildStrip() {
    pcStudy = new QTabWidget(this);
    pcStudy->setObjectName(QStringLiteral("pcStudy"));
    pcStudy->setFocusPolicy(Qt::NoFocus);
    pcStudy->setAttribute(Qt::WA_StyledBackground);
    ScrollBox = new QScrollArea;
    ScrollBox->setObjectName(QStringLiteral("ScrollBox"));
    ScrollBox->setFocusPolicy(Qt::NoFocus);
    // Not resizable, so the strip keeps the width AddPreview gives it and the scroll area scrolls
    // across it.
    ScrollBox->setWidgetResizable(false);
    FStrip = new QWidget;
    FStrip->setObjectName(QStringLiteral("strip"));
    FStrip->setAttribute(Qt::WA_StyledBackground);
    FStrip->resize(PreviewSize, PreviewSize);
    ScrollBox->setWidget(FStrip);
    pcStudy->addTab(ScrollBox, QString());
    pcStudy->widget(0)->setObjectName(QStringLiteral("ScrollBox"));
    // A single space keeps the tab's size when it has no caption; ClearPreviews uses the same
    // text.
    pcStudy->setTabText(0, QStringLiteral(" "));
}

// ---- The panels' host

void TkorMonitor::WindowCommand(TPanelFrame&, int32_t cmd, std::span<const uint32_t> values) {
    // Sends the command to every selected panel among those currently in the layout.
    for (int32_t k = 0; k < std::min(GetCountPanels(), PanelsPerMonitor); ++k)
        if (FPanels[static_cast<size_t>(k)]->Selected()) FPanels[static_cast<size_t>(k)]->EseguiComando(cmd, values);
}

std::vector<TPresetWL> TkorMonitor::FindPresetWL(const std::string& modality) {
    std::vector<TPresetWL> r;
    for (const TWL& w : korva::FindPresetWL(ConfigTables, modality)) r.push_back({w.Nome, w.WW, w.WL});
    return r;
}

void TkorMonitor::SyncronizeLinking(TPanelFrame& f) {
    // Passes the adapter, not the raw panel, so Commands works through the common panel interface.
    if (Commands && f.IdxPanel >= 0 && f.IdxPanel < PanelsPerMonitor)
        Commands->SyncronizeSerieLinking(*FAdapters[static_cast<size_t>(f.IdxPanel)]);
}

TPanelFrame* TkorMonitor::LastPanel(TPanelFrame&) {
    // Gives nullptr when no panel has been used yet or the stored index is out of range.
    return FIdxLastPanel >= 0 && FIdxLastPanel < PanelsPerMonitor ? FPanels[static_cast<size_t>(FIdxLastPanel)]
                                                                  : nullptr;
}

TDatiImage* TkorMonitor::FindImage(uint32_t index) {
    if (!Commands) return nullptr;
    TListImage& list = Commands->List();
    // Gives nullptr for an index past the end of the list or when there is no Commands.
    return index < static_cast<uint32_t>(list.CountImage()) ? list.GetDatiImage(static_cast<int32_t>(index)) : nullptr;
}

// The drag starts once the press is handled, so that a drop never replaces
// the renderer whose press is still running.
void TkorMonitor::BeginDrag(TPanelFrame& f) {
    const int32_t i = f.IdxPanel;
    // A zero-delay timer runs BeginPanelDrag after the current event returns; the index is checked
    // first because it is used to index FPanels later.
    if (i >= 0 && i < PanelsPerMonitor) QTimer::singleShot(0, this, [this, i] { BeginPanelDrag(i); });
}

TkorMonitor::~TkorMonitor() {
    // The panels' renderers go before the adapters that name them.
    for (TkorPanel* p : FPanels) p->setCorePanel(nullptr);
}

// The argument always names this window.
void TkorMonitor::Post(int32_t code) const { PostCmdBrowser(code, IndexMonitor); }

void TkorMonitor::SetSelectGlyph(int32_t g) {
    FSelectGlyph = g;
    // 0 selects images, 1 series, and any other value everything.
    btnSelect->setText(g == 0 ? QStringLiteral("Sel img") : g == 1 ? QStringLiteral("Sel serie") : QStringLiteral("Sel tutto"));
}

void TkorMonitor::SetUnlinkGlyph(int32_t g) {
    FUnlinkGlyph = g;
    btnUnlinkSeries->setText(g == 1 ? QStringLiteral("Serie") : QStringLiteral("Sequenza"));
}

void TkorMonitor::SetDrawGlyph(int32_t g) {
    FDrawGlyph = g;
    static const char* names[] = {"Linea", "Cerchio", "Rettang.", "Angolo"};
    // The clamp keeps an out-of-range glyph from reading past the names table.
    btnDraw->setText(QString::fromLatin1(names[std::clamp(g, 0, 3)]));
}

void TkorMonitor::PressTool(QToolButton* tool) {
    // Checks only the given tool; passing nullptr releases all four.
    for (QToolButton* b : {btnPan, btnZoom, btnScrollImages, btnDraw}) b->setChecked(b == tool);
    Post(29);
}

// Posts the selection command that matches the current glyph, so the browser learns the selection
// scope.
void TkorMonitor::ComandSelected() { Post(FSelectGlyph == 0 ? 22 : FSelectGlyph == 1 ? 21 : 20); }

int32_t TkorMonitor::PanelGetInfoInteger(int32_t code) const {
    if (code != 1) return 0;
    // Draw is tested first and encodes the shape, e.g. Rectangle (glyph 2) gives 6; with no tool
    // checked the result is 0.
    if (btnDraw->isChecked()) return 4 + std::clamp(FDrawGlyph, 0, 3);
    if (btnZoom->isChecked()) return 2;
    if (btnPan->isChecked()) return 3;
    if (btnScrollImages->isChecked()) return 8;
    return 0;
}

void TkorMonitor::SetPixelSizeToPanels() {
    for (TkorPanel* p : FPanels) {
        p->PixelSizeSchermoX = PixelSizeSchermoX;
        p->PixelSizeSchermoY = PixelSizeSchermoY;
    }
}

int32_t TkorMonitor::PanelUnderPointer() {
    // The cursor is mapped into panel-area coordinates; the first visible panel containing it
    // wins, and -1 means no panel is under it.
    const QPoint at = pnlPanels->mapFromGlobal(QCursor::pos());
    for (int32_t i = 0; i < std::min(GetCountPanels(), PanelsPerMonitor); ++i)
        if (FPanels[static_cast<size_t>(i)]->isVisible() && FPanels[static_cast<size_t>(i)]->geometry().contains(at))
            return i;
    return -1;
}

// Interval in milliseconds, e.g. 15 fps gives round(66.7) = 67 ms; an fps of 0 or less is treated
// as 1, giving 1000 ms.
void TkorMonitor::StartTileCine(int32_t fps) { FTileCine->start(RoundDouble(1000.0 / std::max(fps, 1))); }

void TkorMonitor::StopTileCine() { FTileCine->stop(); }

void TkorMonitor::Set_Panels(int32_t X, int32_t Y) {
    // An invalid layout is ignored and leaves the current grid; a valid one also cancels any
    // enlarged panel.
    if (!ValidPanelLayout(X, Y)) return;
    NX = X;
    NY = Y;
    FIdxWidePanel = -1;
    LayoutPanels();
}

void TkorMonitor::Set_Wide_Panel(int32_t IdxPanel) {
    FIdxWidePanel = IdxPanel;
    LayoutPanels();
}

void TkorMonitor::LayoutPanels() {
    if (IsInit) return;
    const auto places = korva::LayoutPanels(pnlPanels->width(), pnlPanels->height(), NX, NY, FIdxWidePanel);
    for (size_t i = 0; i < places.size(); ++i) {
        const TPanelPlace& q = places[i];
        TkorPanel* p = FPanels[i];
        // Panels the layout hides, or that would be smaller than MinSize, are hidden rather than
        // shrunk.
        if (q.Visible && q.Width >= TPanelFrame::MinSize && q.Height >= TPanelFrame::MinSize) {
            p->setGeometry(q.Left, q.Top, q.Width, q.Height);
            p->show();
            // Raised so a visible panel stays above hidden or overlapping ones.
            p->raise();
        } else {
            p->hide();
        }
    }
}

void TkorMonitor::resizeEvent(QResizeEvent*) {
    const int w = width(), h = height();
    // Tools take a full-height column on the right, the strip sits under the panels, and the
    // panels fill what is left; e.g. a width of 1200 puts the tools at x = 1124. The max calls
    // keep sizes non-negative in small windows.
    pnlTools->setGeometry(w - kToolWidth, 0, kToolWidth, h);
    pcStudy->setGeometry(0, h - kStripHeight, std::max(w - kToolWidth, 0), kStripHeight);
    pnlPanels->setGeometry(0, 0, std::max(w - kToolWidth, 0), std::max(h - kStripHeight, 0));
}

void TkorMonitor::closeEvent(QCloseEvent* e) {
    QWidget::closeEvent(e);
    // Calls back only when the close was accepted.
    if (e->isAccepted() && OnClosed) OnClosed();
}

void TkorMonitor::keyPressEvent(QKeyEvent* e) {
    // The user takes over from the cine.
    StopTileCine();
    // MonitorKeyAction decides from the key, the link mode, whether a panel is enlarged, the last
    // panel and the panel count; the window only carries out the result.
    const TKeyAction a =
        MonitorKeyAction(KeyOf(e->key()), SeriesLinked, FIdxWidePanel >= 0, FIdxLastPanel, GetCountPanels());
    if (a.What == TKeyAction::PostCommand) {
        PostCmdBrowser(a.Command.Code, a.Command.Arg);
    } else if (a.What == TKeyAction::PanelCommand) {
        FPanels[static_cast<size_t>(a.Panel)]->EseguiComando(a.PanelCmd, {});
    } else {
        QWidget::keyPressEvent(e);
        // Unhandled keys go to QWidget and are not accepted here.
        return;
    }
    e->accept();
}

void TkorMonitor::WheelPaging(const QWheelEvent& e) {
    // Integer division: a delta smaller than one notch gives 0 and pages nothing; down (negative)
    // posts argument 1 and up posts 2.
    const int q = e.angleDelta().y() / WheelNotch;
    if (q < 0) PostCmdBrowser(15, 1);
    if (q > 0) PostCmdBrowser(15, 2);
}

void TkorMonitor::wheelEvent(QWheelEvent* e) {
    const QPoint at = pnlPanels->mapFrom(this, e->position().toPoint());
    // Wheel steps outside the panel area, or in tile mode, are accepted without paging so they do
    // not reach the parent.
    if (SeriesLinked && pnlPanels->rect().contains(at)) WheelPaging(*e);
    e->accept();
}

void TkorMonitor::BeginPanelDrag(int32_t idx) {
    const int32_t tag = FAdapters[static_cast<size_t>(idx)]->Tag();
    // Checked again when the deferred call runs: the panel must still have a series tag, the
    // window must be unlinked, and the left button must still be held.
    if (SeriesLinked || ImageSerieOfTag(tag) < 0 || !(QApplication::mouseButtons() & Qt::LeftButton)) return;
    auto* drag = new QDrag(FPanels[static_cast<size_t>(idx)]);
    auto* mime = new QMimeData;
    mime->setData(SeriesTagMime, QByteArray::number(tag));
    // The source id is unique across windows, e.g. panel 2 of window 1 is PanelsPerMonitor + 2;
    // PanelEvent uses it to refuse a drop on the same panel.
    mime->setData(PanelSourceMime, QByteArray::number(IndexMonitor * PanelsPerMonitor + idx));
    drag->setMimeData(mime);
    drag->exec(Qt::CopyAction);
}

bool TkorMonitor::PanelEvent(int32_t idx, QEvent* event) {
    switch (event->type()) {
    case QEvent::MouseButtonPress:
        // The press is still passed on to the panel.
        StopTileCine();
        return false;
    case QEvent::Wheel:
        StopTileCine();
        // Tile mode pages the whole study; a series panel pages itself.
        if (!SeriesLinked) return false;
        WheelPaging(*static_cast<QWheelEvent*>(event));
        event->accept();
        return true;
    case QEvent::MouseButtonDblClick:
        // A pointer tool gives the double-click its own meaning; a measure
        // tool makes nothing of a click without a drag.
        if (PanelGetInfoInteger(1) != 0 && !btnDraw->isChecked()) return false;
        // Toggles: with a panel already enlarged, any double-click returns to the grid.
        Set_Wide_Panel(FIdxWidePanel >= 0 ? -1 : idx);
        return true;
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop: {
        auto* d = static_cast<QDropEvent*>(event);
        const QMimeData* m = d->mimeData();
        const bool fromPanel = m && m->hasFormat(PanelSourceMime);
        // A panel dragged onto itself is refused.
        const bool self = fromPanel && m->data(PanelSourceMime).toInt() == IndexMonitor * PanelsPerMonitor + idx;
        const bool ok = Commands && !self && Commands->AcceptDrag(TagOf(m), fromPanel);
        // Enter and move events only ask AcceptDrag; a drop is accepted only if Commands->Drop
        // also succeeds.
        if (ok && (event->type() != QEvent::Drop || Commands->Drop(IndexMonitor, idx, TagOf(m))))
            d->acceptProposedAction();
        else
            d->ignore();
        // Drag events are always consumed here, so the panel never handles them itself.
        return true;
    }
    default: return false;
    }
}

bool TkorMonitor::eventFilter(QObject* watched, QEvent* event) {
    if (watched == pnlPanels) {
        // Relayouts after the panel area has its new size, and still lets the event through.
        if (event->type() == QEvent::Resize) LayoutPanels();
        return false;
    }
    for (int32_t i = 0; i < PanelsPerMonitor; ++i)
        if (watched == FPanels[static_cast<size_t>(i)]) return PanelEvent(i, event);
    return QWidget::eventFilter(watched, event);
}

// ---- Previews

void TkorMonitor::ClearPreviews(const std::string& caption) {
    pcStudy->setTabText(0, caption.empty() ? QStringLiteral(" ") : ToQString(caption));
    // Deleting each preview also removes it from the strip; the strip is then shrunk back to one
    // preview.
    for (TSeriesPreview* p : FPreviews) delete p;
    FPreviews.clear();
    FStrip->resize(PreviewSize, PreviewSize);
}

TSeriesPreview* TkorMonitor::AddPreview(int32_t tag) {
    auto* p = new TSeriesPreview(tag, FStrip);
    // Previews are placed left to right at one PreviewSize apart, e.g. the third at x = 2 ×
    // PreviewSize.
    p->move(PreviewSize * static_cast<int>(FPreviews.size()), 0);
    p->OnDoubleClick = [this](TSeriesPreview& pv) {
        // OnPreviewDoubleClick is looked up at click time, so it can be set after previews exist.
        if (OnPreviewDoubleClick) OnPreviewDoubleClick(pv);
    };
    p->show();
    FPreviews.push_back(p);
    // Widens the strip to fit every preview so the scroll area can reach the last one.
    FStrip->resize(PreviewSize * static_cast<int>(FPreviews.size()), PreviewSize);
    return p;
}

TSeriesPreview* TkorMonitor::Preview(int32_t s) const {
    // Gives nullptr for an index out of range.
    return s >= 0 && s < PreviewCount() ? FPreviews[static_cast<size_t>(s)] : nullptr;
}

void TkorMonitor::ShowNotice(const std::string& text) {
    constexpr int kNoticeMs = 6000;
    lblNotice->setText(ToQString(text));
    lblNotice->adjustSize();
    // Over the preview strip, at its right end where the previews end: the
    // panels' corners all hold their texts.
    const QRect strip = pcStudy->geometry();
    // Right-aligned inside the strip but never left of its left edge, and centred vertically
    // within it.
    lblNotice->move(std::max(strip.left(), strip.right() - lblNotice->width() - 2 * PanelGap),
                    strip.top() + std::max((strip.height() - lblNotice->height()) / 2, 0));
    lblNotice->show();
    lblNotice->raise();
    // The notice hides itself after six seconds; a new notice restarts the count.
    FNoticeTimer->start(kNoticeMs);
}

void TkorMonitor::SetLoading(int64_t percent) {
    if (percent < 0) {
        // A negative percent shows an empty bar.
        barLoading->setValue(0);
        barLoading->show();
    } else if (percent >= 100) {
        barLoading->hide();
    } else {
        barLoading->show();
        // Sets the value only when it changes.
        if (barLoading->value() != percent) barLoading->setValue(static_cast<int>(percent));
    }
}

} // namespace korva
