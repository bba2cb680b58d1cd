#include "print/composerui/FormPrintComposer.h"

#include <QAction>
#include <QActionGroup>
#include <QLineEdit>
#include <QComboBox>
#include <QCursor>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QTabBar>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>
#include <cstring>

#include "display/mappa.h"
#include "platform/error.h"
#include "platform/qt/qtext.h"
#include "print/composer/PictureExport.h"
#include "print/composerui/FormConfigLabel.h"
#include "print/ui/FormPrintDicom.h"

namespace korva {

// ---------------------------------------------------------------- grid chooser

// 8 x 8 cells; the chosen columns x rows grey, the rest black. A drag picks
// the cell under the mouse; the release applies it to the current page.
class TMatrixChooser : public QWidget {
public:
    explicit TMatrixChooser(TfrmPrintComposer& owner) : QWidget(nullptr), owner_(owner) {
        setObjectName("pnlMatrix");
        setFixedSize(151, 151);
    }
    int32_t selX = 1, selY = 1;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), Qt::black);
        const int cw = (width() - 1) / 8, ch = (height() - 1) / 8;
        for (int r = 0; r < 8; ++r)
            for (int c = 0; c < 8; ++c) {
                const QRect cell(c * cw, r * ch, cw, ch);
                p.fillRect(cell, c < selX && r < selY ? QColor(0x99, 0x99, 0x99) : QColor(Qt::black));
                p.setPen(Qt::white);
                p.drawRect(cell);
            }
    }
    void mousePressEvent(QMouseEvent* e) override {
        if (e->button() != Qt::LeftButton) return;
        dragging_ = true;
        Pick(e->position().toPoint());
    }
    void mouseMoveEvent(QMouseEvent* e) override {
        if (dragging_) Pick(e->position().toPoint());
    }
    void mouseReleaseEvent(QMouseEvent* e) override {
        if (!dragging_) return;
        dragging_ = false;
        Pick(e->position().toPoint());
        owner_.SetPanelsCurrentFilm(selX, selY);
    }

private:
    void Pick(QPoint pt) {
        const int c = (pt.x() - 1) / std::max(1, width() / 8), r = (pt.y() - 1) / std::max(1, height() / 8);
        if (c < 0 || c > 7 || r < 0 || r > 7 || pt.x() < 1 || pt.y() < 1) return;
        selX = c + 1;
        selY = r + 1;
        update();
    }
    TfrmPrintComposer& owner_;
    bool dragging_ = false;
};

// ---------------------------------------------------------------- page view

// The current page on screen, scaled by the view, with the panels' mouse tools.
class TFilmView : public QWidget {
public:
    explicit TFilmView(TfrmPrintComposer& owner) : QWidget(nullptr), owner_(owner) {
        setObjectName("frFilms");
        setAutoFillBackground(false);
        setMouseTracking(false);
    }

    // The page rectangle for a viewport of vw x vh.
    QRect PageRect(int vw, int vh) const {
        TComposerPage& page = owner_.Model().CurrentFilm();
        const double pw = page.PageWidthPx(), ph = page.PageHeightPx();
        const double ratio = pw / std::max(1.0, ph);
        const double w = vw - 20, h = vh - 20;
        double rw = 0, rh = 0;
        switch (page.TypeView) {
        case twWidthFilm: rw = w, rh = w / ratio; break;
        case twHeightFilm: rh = h, rw = h * ratio; break;
        default:
            if (w / std::max(1.0, h) > ratio) rh = h, rw = h * ratio;
            else rw = w, rh = w / ratio;
            if (page.TypeView == twZoomFilm) rw *= page.ViewZoom() / 100.0, rh *= page.ViewZoom() / 100.0;
        }
        const int iw = std::max(10, static_cast<int>(std::lround(rw))), ih = std::max(10, static_cast<int>(std::lround(rh)));
        return QRect(std::max(10, (vw - iw) / 2), std::max(10, (vh - ih) / 2), iw, ih);
    }

    void Relayout(QSize viewport) {
        const QRect r = PageRect(viewport.width(), viewport.height());
        resize(std::max(viewport.width(), r.right() + 11), std::max(viewport.height(), r.bottom() + 11));
        update();
    }

    int32_t PanelAt(QPoint pt) const {
        TComposerPage& page = owner_.Model().CurrentFilm();
        const QRect r = Page();
        for (int32_t i = 0; i < page.CountPanels(); ++i)
            if (page.CellRect(r, i, 0).contains(pt)) return i;
        return -1;
    }
    QRect Page() const {
        const QWidget* vp = parentWidget();
        return PageRect(vp ? vp->width() : width(), vp ? vp->height() : height());
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), QColor(0x20, 0x20, 0x20));
        owner_.Model().CurrentFilm().DrawScaled(p, Page(), owner_.Model().Settings, -1);
    }

    void mousePressEvent(QMouseEvent* e) override {
        const int32_t idx = PanelAt(e->position().toPoint());
        if (idx < 0) return;
        TComposerModel& m = owner_.Model();
        op_ = OP_NONE;
        if (e->button() == Qt::LeftButton && angleIdx_ == idx && angleShape_ >= 0) {
            // The press after an angle's first arm draws its second one.
            StartShape(idx, e->position());
            return;
        }
        angleIdx_ = angleShape_ = -1;
        if (e->button() == Qt::LeftButton) {
            switch (owner_.Tool()) {
            case TComposerTool::Zoom: op_ = OP_ZOOM; break;
            case TComposerTool::Pan: op_ = OP_PAN; break;
            case TComposerTool::Text:
                owner_.PanelLabel(idx, RelPos(idx, e->position()));
                return;
            case TComposerTool::Cursor: {
                // A double click or a click on a label edits it; otherwise select.
                m.BeforeOp(idx, OP_AUTO);
                SelectShapeAt(idx, e->position());
                update();
                return;
            }
            default:
                StartShape(idx, e->position());
                return;
            }
        } else if (e->button() == Qt::MiddleButton) {
            op_ = OP_PAN;
        } else if (e->button() == Qt::RightButton) {
            op_ = OP_WINDOW;
        }
        idx_ = idx;
        start_ = last_ = e->position();
        moved_ = false;
        m.BeforeOp(idx, op_);
        update();
    }

    void mouseMoveEvent(QMouseEvent* e) override {
        if (op_ == OP_NONE || idx_ < 0) return;
        if (op_ == OP_ANNOTATION) {
            MoveShape(e->position());
            return;
        }
        TComposerImage* im = owner_.Model().CurrentFilm().Image(idx_);
        const QPointF d = e->position() - last_;
        last_ = e->position();
        if ((e->position() - start_).manhattanLength() > 3) moved_ = true;
        if (!im) return;
        const QRect cell = owner_.Model().CurrentFilm().CellRect(Page(), idx_, 0);
        switch (op_) {
        case OP_WINDOW:
            im->WW = std::max(1.0, im->WW + d.x() * std::max(1.0, im->WW / 200));
            im->WL += d.y() * std::max(1.0, im->WW / 200);
            break;
        case OP_ZOOM: im->Zoom = std::clamp(im->Zoom * std::exp(-d.y() / 150.0), 0.1, 10.0); break;
        case OP_PAN: im->DeltaPan(d.x() / std::max(1, cell.width()), d.y() / std::max(1, cell.height())); break;
        default: break;
        }
        update();
    }

    void mouseReleaseEvent(QMouseEvent* e) override {
        if (op_ == OP_NONE) return;
        const int32_t op = op_, idx = idx_;
        op_ = OP_NONE;
        idx_ = -1;
        if (op == OP_ANNOTATION) {
            EndShape(idx, e->position());
            return;
        }
        if (op == OP_WINDOW && !moved_) {
            owner_.PanelPopup(idx, e->globalPosition().toPoint());
            return;
        }
        const QRect cell = owner_.Model().CurrentFilm().CellRect(Page(), idx, 0);
        const QPointF total = e->position() - start_;
        owner_.Model().AfterOp(idx, op, total.x() / std::max(1, cell.width()), total.y() / std::max(1, cell.height()));
        update();
    }

    void mouseDoubleClickEvent(QMouseEvent* e) override {
        const int32_t idx = PanelAt(e->position().toPoint());
        TComposerImage* im = owner_.Model().CurrentFilm().Image(idx);
        if (im && !im->Labels.empty()) owner_.EditLabel(idx, im->Labels.size() - 1);
    }

    void wheelEvent(QWheelEvent* e) override { e->accept(); }

private:
    static TShapeKind KindOf(TComposerTool t) {
        switch (t) {
        case TComposerTool::Rectangle: return TShapeKind::Rectangle;
        case TComposerTool::Ellipse: return TShapeKind::Ellipse;
        case TComposerTool::Angle: return TShapeKind::Angle;
        default: return TShapeKind::Line;
        }
    }

    TImageShape* DrawnShape() const {
        TComposerImage* im = owner_.Model().CurrentFilm().Image(idx_);
        if (!im || shape_ < 0 || static_cast<size_t>(shape_) >= im->Shapes.size()) return nullptr;
        return &im->Shapes[static_cast<size_t>(shape_)];
    }

    // A press with a shape tool: a new shape starts at the image point under
    // the mouse; with an angle waiting for its second arm, that arm moves.
    void StartShape(int32_t idx, QPointF pos) {
        TComposerPage& page = owner_.Model().CurrentFilm();
        TComposerImage* im = page.Image(idx);
        QPointF at;
        if (!im || !page.PanelToImage(Page(), owner_.Model().Settings, idx, pos, at)) return;
        if (angleIdx_ == idx && angleShape_ >= 0 && static_cast<size_t>(angleShape_) < im->Shapes.size()) {
            shape_ = angleShape_;
            arm_ = 2;
        } else {
            for (TImageShape& sh : im->Shapes) sh.Selected = false;
            im->Shapes.push_back({KindOf(owner_.Tool()), at, at, at, true, 0});
            shape_ = static_cast<int32_t>(im->Shapes.size()) - 1;
            arm_ = 1;
        }
        angleIdx_ = angleShape_ = -1;
        op_ = OP_ANNOTATION;
        idx_ = idx;
        MoveShape(pos);
    }

    void MoveShape(QPointF pos) {
        TImageShape* sh = DrawnShape();
        QPointF at;
        if (!sh || !owner_.Model().CurrentFilm().PanelToImage(Page(), owner_.Model().Settings, idx_, pos, at)) return;
        if (arm_ == 2) {
            sh->C = at;
        } else {
            sh->B = at;
            if (sh->Kind == TShapeKind::Angle) sh->C = at;
        }
        update();
    }

    // A release ends the shape; an angle's first arm waits for the second,
    // a shape drawn without a drag is dropped.
    void EndShape(int32_t idx, QPointF pos) {
        idx_ = idx;
        MoveShape(pos);
        TImageShape* sh = DrawnShape();
        TComposerImage* im = owner_.Model().CurrentFilm().Image(idx);
        if (sh && sh->Kind == TShapeKind::Angle && arm_ == 1) {
            angleIdx_ = idx;
            angleShape_ = shape_;
        } else if (sh && sh->Kind != TShapeKind::Angle && sh->A == sh->B) {
            im->Shapes.erase(im->Shapes.begin() + shape_);
        }
        idx_ = shape_ = -1;
        if (angleShape_ < 0) owner_.SetTool(TComposerTool::Cursor);
        update();
    }

    void SelectShapeAt(int32_t idx, QPointF pos) {
        TComposerPage& page = owner_.Model().CurrentFilm();
        TComposerImage* im = page.Image(idx);
        if (!im) return;
        const int32_t hit = page.ShapeAt(Page(), owner_.Model().Settings, idx, pos);
        for (size_t k = 0; k < im->Shapes.size(); ++k) im->Shapes[k].Selected = static_cast<int32_t>(k) == hit;
    }

    QPointF RelPos(int32_t idx, QPointF pt) const {
        const QRect cell = owner_.Model().CurrentFilm().CellRect(Page(), idx, 0);
        return {(pt.x() - cell.left()) / std::max(1, cell.width()), (pt.y() - cell.top()) / std::max(1, cell.height())};
    }

    TfrmPrintComposer& owner_;
    int32_t op_ = OP_NONE, idx_ = -1;
    QPointF start_, last_;
    bool moved_ = false;
    int32_t shape_ = -1, arm_ = 1;                // the shape being drawn and the point that follows the mouse
    int32_t angleIdx_ = -1, angleShape_ = -1;     // an angle waiting for its second arm
};

// The scroll area tells the page view its viewport size.
class TFilmScroll : public QScrollArea {
public:
    explicit TFilmScroll(TFilmView* view) : view_(view) {
        setObjectName("scrFilm");
        setWidget(view);
        setWidgetResizable(false);
        setFrameShape(QFrame::NoFrame);
        setBackgroundRole(QPalette::Dark);
    }
    void Relayout() { view_->Relayout(viewport()->size()); }

protected:
    void resizeEvent(QResizeEvent* e) override {
        QScrollArea::resizeEvent(e);
        Relayout();
    }

private:
    TFilmView* view_;
};

// ---------------------------------------------------------------- printing

bool PrintFilms(TComposerModel& model, QPrinter& printer) {
    printer.setDocName("Print films");
    QPainter p;
    if (!p.begin(&printer)) return false;
    try {
        for (int32_t i = 0; i < model.CountFilms(); ++i) {
            if (i > 0 && !printer.newPage()) throw EKorva("The printer refused a new page");
            const QImage img = model.Film(i).Render(model.Settings);
            // Proportions kept, centred in the printable area.
            const QRect area = p.viewport();
            const double s = std::min(double(area.width()) / img.width(), double(area.height()) / img.height());
            const QSize size(static_cast<int>(img.width() * s), static_cast<int>(img.height() * s));
            const QRect target(area.left() + (area.width() - size.width()) / 2,
                               area.top() + (area.height() - size.height()) / 2, size.width(), size.height());
            p.drawImage(target, img);
        }
    } catch (...) {
        p.end();
        throw;
    }
    return p.end();
}

// ---------------------------------------------------------------- window

TfrmPrintComposer::TfrmPrintComposer(QWidget* parent) : QWidget(parent, Qt::Window) {
    setObjectName("frmPrintComposer");
    setWindowTitle("Print Composer");
    resize(983, 435);
    FfrmSetupLabel = std::make_unique<TfrmConfigLabel>(this);
    FfrmSetupLabel->hide();

    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->setSpacing(2);
    toolOperazioni = new QToolBar(this);
    toolOperazioni->setObjectName("toolOperazioni");
    toolOperazioni->setToolButtonStyle(Qt::ToolButtonTextOnly);
    lay->addWidget(toolOperazioni);
    // The page, view and print settings on a second row, so that nothing hides
    // behind the tool bar's overflow on a narrow window.
    toolFilm = new QToolBar(this);
    toolFilm->setObjectName("toolFilm");
    toolFilm->setToolButtonStyle(Qt::ToolButtonTextOnly);
    lay->addWidget(toolFilm);

    pageFilm = new QTabBar(this);
    pageFilm->setObjectName("pageFilm");
    pageFilm->setShape(QTabBar::RoundedNorth);
    pageFilm->setExpanding(false);
    pageFilm->setDocumentMode(true);
    lay->addWidget(pageFilm);
    frFilms = new TFilmView(*this);
    auto* scroll = new TFilmScroll(frFilms);
    scrFilm = scroll;
    lay->addWidget(scrFilm, 1);

    ToolMatrix = new QWidget(this, Qt::Tool);
    ToolMatrix->setObjectName("ToolMatrix");
    ToolMatrix->setWindowTitle("Matrix");
    pnlMatrix = new TMatrixChooser(*this);
    auto* ml = new QVBoxLayout(ToolMatrix);
    ml->setContentsMargins(2, 2, 2, 2);
    ml->addWidget(pnlMatrix);
    ToolMatrix->hide();

    BuildMenus();
    connect(pageFilm, &QTabBar::currentChanged, this, [this](int i) { OnTabChanged(i); });
    OnFullMessage = [this](const std::string& text) { QMessageBox::warning(this, windowTitle(), ToQString(text)); };
    Aggiorna();
}

TfrmPrintComposer::~TfrmPrintComposer() = default;

QAction* TfrmPrintComposer::MakeAction(const char* name, const QString& caption, std::function<void()> fn) {
    auto* a = new QAction(caption, this);
    a->setObjectName(name);
    connect(a, &QAction::triggered, this, [this, fn = std::move(fn)] {
        try {
            fn();
        } catch (const std::exception& e) {
            QMessageBox::critical(this, windowTitle(), QString::fromUtf8(e.what()));
        }
        Aggiorna();
    });
    return a;
}

void TfrmPrintComposer::BuildMenus() {
    TComposerModel& m = model_;
    QToolBar* bar = toolOperazioni;
    auto tb = [&bar](QAction* a, const char* buttonName = nullptr) {
        bar->addAction(a);
        if (buttonName)
            if (auto* b = qobject_cast<QToolButton*>(bar->widgetForAction(a))) b->setObjectName(buttonName);
    };
    // The eight tools: exactly one is down.
    static const struct {
        const char* button;
        const char* caption;
        TComposerTool tool;
    } tools[] = {
        {"btnCursor", "Cursor", TComposerTool::Cursor}, {"btnZoomImage", "Zoom", TComposerTool::Zoom},
        {"btnPanImage", "Pan", TComposerTool::Pan},     {"btnLinea", "Line", TComposerTool::Line},
        {"btnRettangolo", "Rect", TComposerTool::Rectangle}, {"btnEllisse", "Ellipse", TComposerTool::Ellipse},
        {"btnAngolo", "Angle", TComposerTool::Angle},   {"btnTesto", "Text", TComposerTool::Text},
    };
    auto* group = new QActionGroup(this);
    for (const auto& t : tools) {
        auto* a = new QAction(t.caption, this);
        a->setObjectName(QString(t.button).replace("btn", "ac"));
        a->setCheckable(true);
        a->setChecked(t.tool == tool_);
        group->addAction(a);
        const TComposerTool tool = t.tool;
        connect(a, &QAction::triggered, this, [this, tool] { SetTool(tool); });
        tb(a, t.button);
        toolActions.push_back(a);
    }
    toolOperazioni->addSeparator();
    auto page = [&m]() -> TComposerPage& { return m.CurrentFilm(); };
    tb(MakeAction("acFlipOrizontal", "Flip H", [=] { page().FlipH(); }));
    tb(MakeAction("acFlipVertical", "Flip V", [=] { page().FlipV(); }));
    tb(MakeAction("acRotateLeft", "Rot L", [=] { page().RotateLeft(); }));
    tb(MakeAction("acRotateRight", "Rot R", [=] { page().RotateRight(); }));
    tb(MakeAction("acInvert", "Invert", [=] { page().Invert(); }));
    tb(MakeAction("acReset", "Reset", [=] { page().Reset(); }));
    tb(MakeAction("acOverlay", "Texts", [=] { page().SetOverlayVisible(!page().OverlayVisible()); }));
    auto* acInfo = MakeAction("acInfoStudy", "Info", [=] { page().InfoTextVisible = !page().InfoTextVisible; });
    tb(acInfo, "btnInfoStudy");
    btnInfoStudy = qobject_cast<QToolButton*>(toolOperazioni->widgetForAction(acInfo));
    auto* acDelete = MakeAction("acDeleteImage", "Delete", [=] { page().Delete(); });
    tb(acDelete);
    tb(MakeAction("acSelectAll", "Select all", [=] {
        TComposerPage& p = page();
        bool all = p.IsAllSelect();
        if (all) p.SelectNone();
        else p.AllSelezione();
    }));
    acAddFilm = MakeAction("acAddFilm", "Add film", [this] {
        model_.AddFilm();
    });
    tb(acAddFilm);
    acRemoveFilm = MakeAction("acRemoveFilm", "Remove film", [this] {
        if (QMessageBox::question(this, windowTitle(), ToQString(model_.RemoveQuestion)) == QMessageBox::Yes)
            RemoveCurrentFilm();
    });
    tb(acRemoveFilm);
    bar = toolFilm;

    // Grid chooser menu: "View Matrix", then rows 1..8 with columns 1..8.
    popMatrix = new QMenu(this);
    popMatrix->setObjectName("popMatrix");
    auto* viewMatrix = popMatrix->addAction("View Matrix");
    viewMatrix->setObjectName("acViewMatrix");
    connect(viewMatrix, &QAction::triggered, this, [this] {
        ToolMatrix->move(QCursor::pos());
        ToolMatrix->show();
    });
    for (int i = 1; i <= 8; ++i) {
        QMenu* rowMenu = popMatrix->addMenu(QString("Rows %1").arg(i));
        rowMenu->setObjectName(QString("pm_row_%1").arg(i));
        for (int j = 1; j <= 8; ++j) {
            QAction* a = rowMenu->addAction(QString("Cols %1").arg(j));
            a->setObjectName(QString("pm_col_%1").arg(j));
            a->setData(GridTag(j, i));
            connect(a, &QAction::triggered, this, [this, a] {
                int32_t c = 0, r = 0;
                if (DecodeGridTag(a->data().toInt(), c, r)) SetPanelsCurrentFilm(c, r);
            });
        }
    }
    auto* acPopMatrix = MakeAction("acPopMatrix", "Matrix", [this] {
        if (ToolMatrix->isVisible()) {
            ToolMatrix->hide();
        } else {
            ToolMatrix->move(QCursor::pos());
            ToolMatrix->show();
        }
    });
    acPopMatrix->setMenu(popMatrix);
    tb(acPopMatrix);

    // 1:1 printing at 90..110 percent.
    popPrintOne = new QMenu(this);
    popPrintOne->setObjectName("popPrintOne");
    auto* oneGroup = new QActionGroup(this);
    for (int pc = 90; pc <= 110; ++pc) {
        QAction* a = popPrintOne->addAction(QString("A%1").arg(pc));
        a->setObjectName(QString("prone_%1").arg(pc));
        a->setData(pc);
        a->setCheckable(true);
        a->setChecked(pc == 100);
        oneGroup->addAction(a);
        connect(a, &QAction::triggered, this, [this, pc] {
            model_.CurrentFilm().SetZoomOneOne(pc);
            Aggiorna();
        });
    }
    acPrint_one_one = MakeAction("acPrint_one_one", "1:1", [this] {
        TComposerPage& p = model_.CurrentFilm();
        if (!p.IsPrintOneOne) {
            for (QAction* a : popPrintOne->actions())
                if (a->isChecked()) p.SetZoomOneOne(a->data().toInt());
        }
        p.IsPrintOneOne = !p.IsPrintOneOne;
    });
    acPrint_one_one->setCheckable(true);
    acPrint_one_one->setMenu(popPrintOne);
    tb(acPrint_one_one);

    // Page view.
    popTypeView = new QMenu(this);
    popTypeView->setObjectName("popTypeView");
    popTypeView->addAction(MakeAction("acAllPage", "All page", [this] { model_.SetTypeView(twAllFilm); }));
    popTypeView->addAction(MakeAction("acAllWidthPage", "Width page", [this] { model_.SetTypeView(twWidthFilm); }));
    popTypeView->addAction(MakeAction("acHeightPage", "Height page", [this] { model_.SetTypeView(twHeightFilm); }));
    for (int z : {50, 80, 120, 150, 200}) {
        QAction* a = popTypeView->addAction(QString("%1%").arg(z));
        a->setData(z);
        connect(a, &QAction::triggered, this, [this, z] {
            model_.SetViewZoom(z);
            model_.SetTypeView(twZoomFilm);
            Aggiorna();
        });
    }
    auto* acView = MakeAction("btnTypeView", "View", [this] { model_.CycleTypeView(); });
    acView->setMenu(popTypeView);
    tb(acView);

    // Orientation.
    popFilmOrientation = new QMenu(this);
    popFilmOrientation->setObjectName("popFilmOrientation");
    popFilmOrientation->addAction(MakeAction("acFilmOrizzontale", "Landscape", [=] { page().IsVertical = false; }));
    popFilmOrientation->addAction(MakeAction("acFilmVerticale", "Portrait", [=] { page().IsVertical = true; }));
    auto* acOrient = MakeAction("btnFilmOrientation", "Orientation", [=] { page().IsVertical = !page().IsVertical; });
    acOrient->setMenu(popFilmOrientation);
    tb(acOrient);
    toolFilm->addSeparator();

    tb(MakeAction("acPrintWindows", "Print", [this] { PrintWindows(); }));
    popPrinterDicom = new QMenu(this);
    popPrinterDicom->setObjectName("popPrinterDicom");
    auto* acPrintDicom = new QAction("DICOM print", this);
    acPrintDicom->setObjectName("acPrintDicom");
    acPrintDicom->setMenu(popPrinterDicom);
    tb(acPrintDicom, "btnPrintDicom");
    btnPrintDicom = qobject_cast<QToolButton*>(toolFilm->widgetForAction(acPrintDicom));
    if (btnPrintDicom) btnPrintDicom->setPopupMode(QToolButton::InstantPopup);
    tb(MakeAction("acExportJPeg", "Save pictures", [this] { ExportPictures(); }));
    for (QAction* a : toolFilm->actions())
        if (a->menu())
            if (auto* b = qobject_cast<QToolButton*>(toolFilm->widgetForAction(a)))
                if (b != btnPrintDicom) b->setPopupMode(QToolButton::MenuButtonPopup);
    toolFilm->addSeparator();

    cmbSizeFilm = new QComboBox(this);
    cmbSizeFilm->setObjectName("cmbSizeFilm");
    for (const TRecSizeFilm& s : FilmSizeTable()) cmbSizeFilm->addItem(ToQString(s.SizeNome), s.SizeId);
    connect(cmbSizeFilm, &QComboBox::activated, this, [this](int i) { SetIdFilmSize(cmbSizeFilm->itemData(i).toInt()); });
    toolFilm->addWidget(cmbSizeFilm);
    cmbMediumType = new QComboBox(this);
    cmbMediumType->setObjectName("cmbMediumType");
    cmbMediumType->addItems({"", "PAPER", "CLEAR FILM", "BLUE FILM", "MAMMO CLEAR FILM", "MAMMO BLUE FILM"});
    toolFilm->addWidget(cmbMediumType);
    cmbFilmDest = new QComboBox(this);
    cmbFilmDest->setObjectName("cmbFilmDest");
    cmbFilmDest->addItems({"", "MAGAZINE", "PROCESSOR", "BIN_1", "BIN_2", "BIN_3", "BIN_4", "BIN_5"});
    toolFilm->addWidget(cmbFilmDest);

    // Panel popup.
    popMonitor = new QMenu(this);
    popMonitor->setObjectName("popMonitor");
    popMonitor->addAction("Modifica label")->setObjectName("N21");
    popMonitor->addAction("Elimina oggetto")->setObjectName("Eliminaoggetto1");
    popMonitor->addAction("Delete images and trasle")->setObjectName("DeleteImagesAndTrasle");
    popMonitor->addAction(acDelete);
    popMonitor->addAction(acAddFilm);
    popMonitor->addAction(acRemoveFilm);
}

void TfrmPrintComposer::PanelPopup(int32_t idxPanel, const QPoint& globalPos) {
    TComposerImage* im = model_.CurrentFilm().Image(idxPanel);
    QAction* edit = popMonitor->findChild<QAction*>("N21");
    QAction* del = popMonitor->findChild<QAction*>("Eliminaoggetto1");
    QAction* shift = popMonitor->findChild<QAction*>("DeleteImagesAndTrasle");
    const bool hasLabel = im && !im->Labels.empty();
    edit->setEnabled(hasLabel);
    del->setEnabled(hasLabel || (im && im->HasSelectedShapes()));
    QAction* chosen = popMonitor->exec(globalPos);
    if (!chosen) return;
    if (chosen == edit && im) EditLabel(idxPanel, im->Labels.size() - 1);
    else if (chosen == del && im) DeleteSelectedObjects(idxPanel);
    else if (chosen == shift) model_.DeleteImageAndShift(model_.CurrentIdxFilm(), idxPanel);
    Aggiorna();
}

void TfrmPrintComposer::DeleteSelectedObjects(int32_t idxPanel) {
    TComposerImage* im = model_.CurrentFilm().Image(idxPanel);
    if (!im) return;
    // Labels are not selectable on their own: with no shape selected they go.
    if (im->HasSelectedShapes()) im->DeleteSelectedShapes();
    else im->Labels.clear();
    Aggiorna();
}

void TfrmPrintComposer::PanelLabel(int32_t idxPanel, const QPointF& where) {
    TComposerImage* im = model_.CurrentFilm().Image(idxPanel);
    FfrmSetupLabel->Clear();
    FfrmSetupLabel->exec();
    if (im && FfrmSetupLabel->Azione == 1 && !FfrmSetupLabel->edtEtichetta->text().trimmed().isEmpty()) {
        TImageLabel l = LabelDefaults();
        FfrmSetupLabel->ApplyTo(l);
        l.Pos = where;
        im->Labels.push_back(l);
    }
    SetTool(TComposerTool::Cursor);
}

void TfrmPrintComposer::EditLabel(int32_t idxPanel, size_t idxLabel) {
    TComposerImage* im = model_.CurrentFilm().Image(idxPanel);
    if (!im || idxLabel >= im->Labels.size()) return;
    FfrmSetupLabel->Clear();
    FfrmSetupLabel->SetFrom(im->Labels[idxLabel]);
    FfrmSetupLabel->exec();
    if (FfrmSetupLabel->Azione == 1 && !FfrmSetupLabel->edtEtichetta->text().trimmed().isEmpty())
        FfrmSetupLabel->ApplyTo(im->Labels[idxLabel]);
    Aggiorna();
}

void TfrmPrintComposer::SetTool(TComposerTool t) {
    tool_ = t;
    const size_t i = static_cast<size_t>(t);
    if (i < toolActions.size()) toolActions[i]->setChecked(true);
    Aggiorna();
}

bool TfrmPrintComposer::OpenFileDicom(const std::string& path) {
    const bool placed = model_.OpenFileDicom(path);
    if (!placed && OnFullMessage) OnFullMessage(msg::ComposerFull);
    Aggiorna();
    return placed;
}

void TfrmPrintComposer::SetPanelsCurrentFilm(int32_t nX, int32_t nY) {
    model_.SetPanelsCurrentFilm(nX, nY);
    Aggiorna();
}

void TfrmPrintComposer::SetIdFilmSize(int32_t id) {
    model_.SetIdFilmSize(id);
    Aggiorna();
}

void TfrmPrintComposer::RemoveCurrentFilm() { model_.DeleteFilm(model_.CurrentIdxFilm()); }

void TfrmPrintComposer::OnTabChanged(int idx) {
    if (updating_) return;
    model_.SetCurrentIdxFilm(idx);
    Aggiorna();
}

void TfrmPrintComposer::Aggiorna() {
    if (updating_) return;
    updating_ = true;
    TComposerPage& page = model_.CurrentFilm();
    while (pageFilm->count() > model_.CountFilms()) pageFilm->removeTab(pageFilm->count() - 1);
    while (pageFilm->count() < model_.CountFilms()) pageFilm->addTab(QString());
    for (int i = 0; i < model_.CountFilms(); ++i) pageFilm->setTabText(i, ToQString(model_.FilmCaption(i)));
    pageFilm->setCurrentIndex(model_.CurrentIdxFilm());
    pnlMatrix->selX = page.CountX();
    pnlMatrix->selY = page.CountY();
    pnlMatrix->update();
    acAddFilm->setEnabled(model_.CanAddFilm());
    cmbSizeFilm->setCurrentIndex(cmbSizeFilm->findData(page.Size().SizeId));
    acPrint_one_one->setChecked(page.IsPrintOneOne);
    for (QAction* a : popPrintOne->actions()) a->setChecked(a->data().toInt() == page.ZoomOneOne());
    static_cast<TFilmScroll*>(scrFilm)->Relayout();
    frFilms->update();
    updating_ = false;
}

void TfrmPrintComposer::AggiornaCaptionAfterLang() {
    for (QAction* a : popPrintOne->actions()) a->setText(QString("%1 %").arg(a->data().toInt()));
    Aggiorna();
}

void TfrmPrintComposer::ClearDicomPrinterHost() {
    FPrinterDicom.clear();
    popPrinterDicom->clear();
}

void TfrmPrintComposer::AddDicomPrintHost(const TRecPrinterDicom& host) {
    const int idx = static_cast<int>(FPrinterDicom.size());
    FPrinterDicom.push_back(host);
    QAction* a = popPrinterDicom->addAction(ToQString(host.Nome));
    a->setData(idx);
    connect(a, &QAction::triggered, this, [this, idx] {
        // Application-modal, and it frees itself when closed (also with the composer).
        auto* dlg = new TfrmPrintDicom(*this, PrintHost(idx), PrintSettings, this);
        dlg->show();
    });
}

std::string TfrmPrintComposer::MediumType() { return FromQString(cmbMediumType->currentText()); }
std::string TfrmPrintComposer::FilmDestination() { return FromQString(cmbFilmDest->currentText()); }

void TfrmPrintComposer::RenderPage(int idx, TMappa& out) {
    const QImage img = model_.Film(idx).Render(model_.Settings).convertToFormat(QImage::Format_RGB32);
    out.SetDims(img.width(), img.height());
    for (int y = 0; y < img.height(); ++y)
        std::memcpy(out.PtrDati() + static_cast<ptrdiff_t>(y) * img.width(), img.constScanLine(y),
                    static_cast<size_t>(img.width()) * 4);
}

void TfrmPrintComposer::PrintWindows() {
    QPrinter printer(QPrinter::HighResolution);
    QPrintDialog dlg(&printer, this);
    if (dlg.exec() != QDialog::Accepted) return;
    try {
        PrintFilms(model_, printer);
    } catch (const std::exception& e) {
        QMessageBox::critical(this, windowTitle(), QString::fromUtf8(e.what()));
    }
}

void TfrmPrintComposer::ExportPictures() {
    // The filter as the dialog takes it: "Name (*.a *.b)" entries.
    QStringList filters;
    const QStringList parts = QString(PictureDialogFilter).split('|');
    for (int i = 0; i + 1 < parts.size(); i += 2) filters << QString(parts[i]).replace(';', ' ');
    QString selected = filters.value(PictureDialogDefaultFilter);
    const QString name = QFileDialog::getSaveFileName(this, QString(), QString(), filters.join(";;"), &selected);
    if (name.isEmpty()) return;
    std::string file = FromQString(name);
    if (std::filesystem::path(file).extension().empty()) file += ".bmp";
    try {
        korva::ExportPictures(file, model_.CountFilms(),
                              [this](int i) { return model_.Film(i).Render(model_.Settings); });
    } catch (const std::exception& e) {
        QMessageBox::critical(this, windowTitle(), QString::fromUtf8(e.what()));
    }
}

void TfrmPrintComposer::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    const bool printers = !FPrinterDicom.empty();
    if (btnPrintDicom) btnPrintDicom->setVisible(printers);
    for (QAction* a : toolFilm->actions())
        if (a->objectName() == "acPrintDicom") a->setVisible(printers);
    cmbMediumType->setEnabled(printers);
    cmbFilmDest->setEnabled(printers);
    Aggiorna();
}

void TfrmPrintComposer::closeEvent(QCloseEvent* e) {
    ToolMatrix->hide();
    QWidget::closeEvent(e);
}

} // namespace korva
