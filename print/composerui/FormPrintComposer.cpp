/*
 * Hosts the print composer window: two tool bars, a tab per film page and a stack of page views
 * over the composer model (model_). Every user action runs under Guard, which turns a thrown error
 * into a message through Say, and most actions then call Aggiorna, which copies the model's state
 * back into the tabs, menus, grid chooser and combo boxes and creates any missing page view. Model
 * callbacks wire each panel core to the window's current tool and remove a page's view when the
 * page goes. Messages are collected and shown together as one box after the current event.
 * Printing first asks the print server, off the window's thread and with a deadline, before any
 * printer dialog is opened; export and print both run under a progress box that can cancel them.
 */
#include "print/composerui/FormPrintComposer.h"

#include <QAction>
#include <QActionGroup>
#include <QComboBox>
#include <QCoreApplication>
#include <QCursor>
#include <QDoubleSpinBox>
#include <QEventLoop>
#include <QFileDialog>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QPageSize>
#include <QPrinterInfo>
#include <QProgressDialog>
#include <QRadioButton>
#include <QScreen>
#include <QStackedWidget>
#include <QStyle>
#include <QTabBar>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "display/mappa.h"
#include "platform/error.h"
#include "platform/cups/printspool.h"
#include "platform/qt/qtext.h"
#include "print/composer/PictureExport.h"
#include "print/composerui/FormConfigLabel.h"
#include "print/core/GraphicObjs.h"
#include "print/panels/korMonitor.h"
#include "print/ui/FormPrintDicom.h"

namespace korva {

// ---------------------------------------------------------------- grid chooser

// 8 x 8 cells; the chosen columns x rows grey, the rest black. A drag picks
// the cell under the mouse; the release applies it to the current page.
class TMatrixChooser : public QWidget {
public:
    // Made without a parent; adding it to ToolMatrix's layout makes it ToolMatrix's child. At 151
    // px each cell is (151 - 1) / 8 = 18 px wide and tall, so the grid covers 144 px.
    explicit TMatrixChooser(TfrmPrintComposer& owner) : QWidget(nullptr), owner_(owner) {
        setObjectName("pnlMatrix");
        setFixedSize(151, 151);
    }
    // Columns and rows chosen, 1..8; Aggiorna overwrites them with the current page's grid after
    // each action.
    int32_t selX = 1, selY = 1;

protected:
    // Cell (c, r) is grey when c < selX and r < selY: selX 3 and selY 2 grey the six cells at the
    // top left, and the rest stay black with a white border.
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
    // Only the left button starts a pick; other buttons leave dragging_ false, so the move and
    // release that follow do nothing.
    void mousePressEvent(QMouseEvent* e) override {
        if (e->button() != Qt::LeftButton) return;
        dragging_ = true;
        Pick(e->position().toPoint());
    }
    void mouseMoveEvent(QMouseEvent* e) override {
        if (dragging_) Pick(e->position().toPoint());
    }
    // The release both picks and applies. It goes through Guard so that an error from the model
    // becomes a message instead of leaving the event handler.
    void mouseReleaseEvent(QMouseEvent* e) override {
        if (!dragging_) return;
        dragging_ = false;
        Pick(e->position().toPoint());
        owner_.Guard([this] { owner_.SetPanelsCurrentFilm(selX, selY); });
    }

private:
    // The column is (x - 1) / (width / 8). At width 151 the divisor is 18, so x = 40 gives 39 / 18
    // = 2, which is selX 3. A point left of or above the first cell, or past the eighth, leaves
    // the selection unchanged.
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

// ---------------------------------------------------------------- window

TfrmPrintComposer::TfrmPrintComposer(QWidget* parent) : QWidget(parent, Qt::Window) {
    setObjectName("frmPrintComposer");
    setWindowTitle("Print Composer");
    resize(983, 435);
    // One label window, created here and reused for every new or edited label; it stays hidden
    // until RunLabelDialog runs it.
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
    stkFilms = new QStackedWidget(this);
    stkFilms->setObjectName("stkFilms");
    lay->addWidget(stkFilms, 1);

    // A floating tool window holding the grid chooser, hidden until "View Matrix" or the Matrix
    // button shows it at the pointer.
    ToolMatrix = new QWidget(this, Qt::Tool);
    ToolMatrix->setObjectName("ToolMatrix");
    ToolMatrix->setWindowTitle("Matrix");
    pnlMatrix = new TMatrixChooser(*this);
    auto* ml = new QVBoxLayout(ToolMatrix);
    ml->setContentsMargins(2, 2, 2, 2);
    ml->addWidget(pnlMatrix);
    ToolMatrix->hide();

    // BuildMenus must come before the first Aggiorna (at the end of the constructor), which reads
    // acAddFilm, cmbSizeFilm and the view, orientation and 1:1 menus it creates.
    BuildMenus();
    // Tab changes go to OnTabChanged, which ignores them while Aggiorna itself is setting the
    // current tab.
    connect(pageFilm, &QTabBar::currentChanged, this, [this](int i) { Guard([&] { OnTabChanged(i); }); });
    // Default message handler: a box that does not block the caller, with a warning icon when Say
    // marked the batch as a warning, deleted when closed.
    OnMessage = [this](const std::string& text) {
        auto* box = new QMessageBox(FShownWarning ? QMessageBox::Warning : QMessageBox::Information, windowTitle(),
                                    ToQString(text), QMessageBox::Ok, this);
        box->setObjectName("msgComposer");
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setWindowModality(Qt::ApplicationModal);
        box->show();
    };
    // Held as a replaceable function; the default runs the window modally and counts only a close
    // with OK (Azione 1) as acceptance.
    RunLabelDialog = [](TfrmConfigLabel& dlg) {
        dlg.exec();
        return dlg.Azione == 1;
    };
    // Every panel core of every page is wired to the window's tools; the page
    // made before this point gets the same wiring.
    model_.OnCreatePanel = [this](TCoreProcessing& core) { WirePanel(core); };
    // Deletes the view that shows the page being removed. FPopupFrame is reset so it cannot go on
    // pointing at a frame of that page.
    model_.OnRemovePage = [this](TFilmPage& page) {
        for (int i = 0; i < stkFilms->count(); ++i)
            if (auto* v = static_cast<TfrFilms*>(stkFilms->widget(i)); &v->Page() == &page) {
                FPopupFrame = nullptr;
                delete v;
                break;
            }
    };
    // Panels created before OnCreatePanel was set get the same wiring here.
    for (int32_t f = 0; f < model_.CountFilms(); ++f)
        for (int32_t i = 0; i < model_.Film(f).CountPanels(); ++i) WirePanel(model_.Film(f).Core(i));
    // Builds the tabs and page views for the pages the model already has.
    Aggiorna();
}

// OnRemovePage is cleared first so that pages removed while the model is torn down do not call
// back into the window; the views are deleted one by one from the front of stkFilms.
TfrmPrintComposer::~TfrmPrintComposer() {
    // The views go before the pages they show.
    model_.OnRemovePage = nullptr;
    while (stkFilms->count() > 0) delete stkFilms->widget(0);
}

// Connects one panel core to this window: the operation and object to create come from the current
// tool, a double click on a label opens the label window, and any mouse event on a frame records
// that frame as the one the panel popup acts on.
void TfrmPrintComposer::WirePanel(TCoreProcessing& core) {
    core.OnRequestOp = [this](TMonitorButton, TMonitorShift) { return RequestOp(); };
    core.OnCreateGrObj = [this] { return CreateGrObj(); };
    core.OnDblClickEvent = [this](TCoreProcessing&, TGrafObj* obj) {
        if (auto* label = dynamic_cast<TGOLabel*>(obj)) EditLabel(*label);
    };
    core.Monitor().OnMouseInternal = [this](TMonitorFrame& frame, TMonitorButton, TMonitorShift, int32_t, int32_t,
                                            bool&) { FPopupFrame = &frame; };
    // The label window took the press's release: the new label ends where
    // the press put it, not where the pointer next moves.
    core.OnBeforeOpEvent = [this, &core, before = std::move(core.OnBeforeOpEvent)](TChannelTrasform& ch, int32_t op,
                                                                                   TPoint P) {
        // A handler the core already had is kept and runs first, so wiring adds to it rather than
        // replacing it.
        if (before) before(ch, op, P);
        // FLabelAsked is cleared on the first operation after the label window, whatever the
        // operation, so at most one release is synthesized for each time the window was asked.
        if (std::exchange(FLabelAsked, false) && op == OP_CREATE) core.MouseUp(TMonitorButton::Left, 0, P.X, P.Y);
    };
    // A line, rectangle or ellipse made by a click without a drag has no
    // extent to show or measure: it goes again.
    core.OnAfterOpEvent = [this, after = std::move(core.OnAfterOpEvent)](
                              TChannelTrasform& ch, int32_t op, TPoint P_Init, TPoint P_End, int32_t cmd,
                              std::optional<double> par1, std::optional<double> par2) {
        // Chained as above. FCreating is consumed here, so only the operation right after
        // CreateGrObj made an object is checked.
        if (after) after(ch, op, P_Init, P_End, cmd, par1, par2);
        if (!std::exchange(FCreating, false)) return;
        // Searches from the newest object down and deletes only the first selected shape whose P()
        // is (0, 0), then marks the channel modified and repaints it.
        for (int32_t k = ch.CountGrafObjs() - 1; k >= 0; --k)
            if (auto* sh = dynamic_cast<TGOShape*>(ch.GrafObj(k));
                sh && sh->State() == TStateObj::soSelected && sh->P().x == 0 && sh->P().y == 0) {
                ch.DeleteGrafObj(k);
                ch.SetStatoModifyObjs();
                ch.UpdateDisplay();
                break;
            }
    };
}

// Zoom, Pan and Cursor map to their own operations; every drawing tool and Text map to OP_CREATE,
// which makes the core call CreateGrObj.
int32_t TfrmPrintComposer::RequestOp() const {
    switch (tool_) {
    case TComposerTool::Zoom: return OP_ZOOM;
    case TComposerTool::Pan: return OP_PAN;
    case TComposerTool::Cursor: return OP_AUTO;
    default: return OP_CREATE;
    }
}

// The object the current tool draws, or null. Text asks for the label first: a cancel, or text
// that is empty after trimming, gives null. The tool always falls back to Cursor, so each new
// shape needs its tool chosen again.
std::unique_ptr<TGrafObj> TfrmPrintComposer::CreateGrObj() {
    std::unique_ptr<TGrafObj> obj;
    switch (tool_) {
    case TComposerTool::Line: obj = std::make_unique<TGOLine>(); break;
    case TComposerTool::Rectangle: obj = std::make_unique<TGORectangle>(); break;
    case TComposerTool::Ellipse: obj = std::make_unique<TGOEllisse>(); break;
    case TComposerTool::Angle: obj = std::make_unique<TGOAngolo>(); break;
    case TComposerTool::Text: {
        FfrmSetupLabel->Clear();
        // Set before the window runs, and even when it is then cancelled; OnBeforeOpEvent consumes
        // it.
        FLabelAsked = true;
        if (RunLabelDialog(*FfrmSetupLabel) && !FfrmSetupLabel->edtEtichetta->text().trimmed().isEmpty()) {
            auto label = std::make_unique<TGOLabel>();
            // Starting from the defaults means fields the window leaves alone, such as the font
            // when none is selected, keep their default values.
            TImageLabel l = LabelDefaults();
            FfrmSetupLabel->ApplyTo(l);
            ApplyLabel(l, *label);
            obj = std::move(label);
        }
        break;
    }
    default: break;
    }
    // Tells OnAfterOpEvent that an object was just made and must be checked for a zero extent.
    FCreating = obj != nullptr;
    SetTool(TComposerTool::Cursor);
    return obj;
}

// Fills the label window from the label and writes the result back only on OK with non-blank text.
// The result again starts from the label's own settings, so an unselected font keeps the label's
// font; a label with an owner channel also marks it modified and repaints it.
void TfrmPrintComposer::EditLabel(TGOLabel& label) {
    FfrmSetupLabel->Clear();
    FfrmSetupLabel->SetFrom(LabelOf(label));
    if (!RunLabelDialog(*FfrmSetupLabel) || FfrmSetupLabel->edtEtichetta->text().trimmed().isEmpty()) return;
    TImageLabel l = LabelOf(label);
    FfrmSetupLabel->ApplyTo(l);
    ApplyLabel(l, label);
    if (TChannelTrasform* ch = label.Owner()) {
        ch->SetStatoModifyObjs();
        ch->UpdateDisplay();
    }
}

// idx below zero means the current page. Returns null for an index outside the pages or a page
// that has no view yet; views are matched by page identity, not by stack position.
TfrFilms* TfrmPrintComposer::FilmView(int32_t idx) {
    if (idx < 0) idx = model_.CurrentIdxFilm();
    if (idx < 0 || idx >= model_.CountFilms()) return nullptr;
    TFilmPage* page = &model_.Film(idx);
    for (int i = 0; i < stkFilms->count(); ++i)
        if (auto* v = static_cast<TfrFilms*>(stkFilms->widget(i)); &v->Page() == page) return v;
    return nullptr;
}

// Creates a view for each page that has none; views of removed pages are deleted by OnRemovePage,
// not here. The current page's view is then brought to the front and laid out again.
void TfrmPrintComposer::SyncFilmViews() {
    for (int32_t f = 0; f < model_.CountFilms(); ++f)
        if (!FilmView(f)) {
            auto* v = new TfrFilms(model_.Film(f));
            v->PanelPopup = popMonitor;
            v->PanelError = [this](const std::string& text) { Say(text); };
            stkFilms->addWidget(v);
        }
    // A panel moved to another page leaves every view before one shows it again.
    for (int i = 0; i < stkFilms->count(); ++i) static_cast<TfrFilms*>(stkFilms->widget(i))->DropMoved();
    if (TfrFilms* v = FilmView()) {
        stkFilms->setCurrentWidget(v);
        v->Relayout();
    }
}

// The action runs fn and then Aggiorna under separate Guard calls, so the controls are refreshed
// even when fn threw.
QAction* TfrmPrintComposer::MakeAction(const char* name, const QString& caption, std::function<void()> fn) {
    auto* a = new QAction(caption, this);
    a->setObjectName(name);
    connect(a, &QAction::triggered, this, [this, fn = std::move(fn)] {
        Guard(fn);
        Guard([this] { Aggiorna(); });
    });
    return a;
}

// Builds both tool bars, the grid, 1:1, view and orientation menus, the printing buttons, the
// three combo boxes and the panel popup.
void TfrmPrintComposer::BuildMenus() {
    TComposerModel& m = model_;
    QToolBar* bar = toolOperazioni;
    // tb captures bar by reference: once bar is switched to toolFilm further down, the same helper
    // adds to the second bar.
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
    // The group is exclusive, so checking one tool unchecks the others. Action names are the
    // button names with "btn" replaced by "ac": "btnLinea" gives "acLinea".
    auto* group = new QActionGroup(this);
    for (const auto& t : tools) {
        auto* a = new QAction(t.caption, this);
        a->setObjectName(QString(t.button).replace("btn", "ac"));
        a->setCheckable(true);
        a->setChecked(t.tool == tool_);
        group->addAction(a);
        const TComposerTool tool = t.tool;
        // The tool is set directly rather than through MakeAction, so choosing a tool does not run
        // Aggiorna.
        connect(a, &QAction::triggered, this, [this, tool] { Guard([&] { SetTool(tool); }); });
        tb(a, t.button);
        // SetTool indexes toolActions by the enum value, so the order of tools[] must follow
        // TComposerTool's.
        toolActions.push_back(a);
    }
    toolOperazioni->addSeparator();
    // page() looks up the current film each time it runs, so each operation acts on the page
    // current when it is triggered, not when it was built.
    auto page = [&m]() -> TFilmPage& { return m.CurrentFilm(); };
    // The operation bar after the tools: object name, caption, shortcut (none
    // yet), what it does, the object name of its button when the window keeps it.
    QAction* acDelete = nullptr;
    // keep, when set, receives the created action: the local acDelete for the panel popup, and the
    // acAddFilm and acRemoveFilm members that Aggiorna and the popup use.
    const struct {
        const char* name;
        const char* caption;
        const char* shortcut;
        std::function<void()> slot;
        const char* button;
        QAction** keep;
    } operations[] = {
        {"acFlipOrizontal", "Flip H", nullptr, [=] { page().FlipH(); }, nullptr, nullptr},
        {"acFlipVertical", "Flip V", nullptr, [=] { page().FlipV(); }, nullptr, nullptr},
        {"acRotateLeft", "Rot L", nullptr, [=] { page().RotateLeft(); }, nullptr, nullptr},
        {"acRotateRight", "Rot R", nullptr, [=] { page().RotateRight(); }, nullptr, nullptr},
        {"acInvert", "Invert", nullptr, [=] { page().Invert(); }, nullptr, nullptr},
        {"acReset", "Reset", nullptr, [=] { page().Reset(); }, nullptr, nullptr},
        {"acOverlay", "Texts", nullptr, [=] { page().SetOverlayVisible(!page().OverlayVisible()); }, nullptr, nullptr},
        {"acInfoStudy", "Info", nullptr, [=] { page().SetInfoTextVisible(!page().InfoTextVisible()); },
         "btnInfoStudy", nullptr},
        {"acDeleteImage", "Delete", nullptr, [=] { page().Delete(); }, nullptr, &acDelete},
        {"acSelectAll", "Select all", nullptr,
         [=] {
             TFilmPage& p = page();
             if (p.IsAllSelect()) p.SetSelezione(nullptr);
             else p.AllSelezione();
         },
         nullptr, nullptr},
        {"acAddFilm", "Add film", nullptr, [this] { model_.AddFilm(); }, nullptr, &acAddFilm},
        {"acRemoveFilm", "Remove film", nullptr,
         [this] {
             // Removal only after the user answers Yes to the model's question.
             if (QMessageBox::question(this, windowTitle(), ToQString(model_.RemoveQuestion)) == QMessageBox::Yes)
                 RemoveCurrentFilm();
         },
         nullptr, &acRemoveFilm},
    };
    for (const auto& o : operations) {
        QAction* a = MakeAction(o.name, o.caption, o.slot);
        if (o.shortcut) a->setShortcut(QKeySequence(QString::fromLatin1(o.shortcut)));
        tb(a, o.button);
        // Only acInfoStudy has a button name, so btnInfoStudy is its button.
        if (o.button) btnInfoStudy = qobject_cast<QToolButton*>(toolOperazioni->widgetForAction(a));
        if (o.keep) *o.keep = a;
    }
    // From here on tb adds to the page, view and print bar.
    bar = toolFilm;

    // Grid chooser menu: "View Matrix", then rows 1..8 with columns 1..8.
    popMatrix = new QMenu(this);
    popMatrix->setObjectName("popMatrix");
    auto* viewMatrix = popMatrix->addAction("View Matrix");
    viewMatrix->setObjectName("acViewMatrix");
    connect(viewMatrix, &QAction::triggered, this, [this] {
        Guard([this] {
            ToolMatrix->move(QCursor::pos());
            ToolMatrix->show();
        });
    });
    for (int i = 1; i <= 8; ++i) {
        QMenu* rowMenu = popMatrix->addMenu(QString("Rows %1").arg(i));
        rowMenu->setObjectName(QString("pm_row_%1").arg(i));
        for (int j = 1; j <= 8; ++j) {
            QAction* a = rowMenu->addAction(QString("Cols %1").arg(j));
            a->setObjectName(QString("pm_col_%1").arg(j));
            // Each item carries columns j and rows i packed by GridTag; the handler unpacks them
            // with DecodeGridTag and applies nothing when decoding fails.
            a->setData(GridTag(j, i));
            connect(a, &QAction::triggered, this, [this, a] {
                Guard([&] {
                    int32_t c = 0, r = 0;
                    if (DecodeGridTag(a->data().toInt(), c, r)) SetPanelsCurrentFilm(c, r);
                });
            });
        }
    }
    // The button toggles the floating chooser; its arrow, set to split mode further down, opens
    // popMatrix.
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
    // 21 items from 90 to 110 percent, with 100 checked at start; the group keeps exactly one
    // checked.
    for (int pc = 90; pc <= 110; ++pc) {
        QAction* a = popPrintOne->addAction(QString("A%1").arg(pc));
        a->setObjectName(QString("prone_%1").arg(pc));
        a->setData(pc);
        a->setCheckable(true);
        a->setChecked(pc == 100);
        oneGroup->addAction(a);
        connect(a, &QAction::triggered, this, [this, pc] {
            Guard([&] {
                model_.CurrentFilm().SetZoomOneOne(pc);
                Aggiorna();
            });
        });
    }
    // Turning 1:1 on first copies the checked percentage to the page, so the page uses what the
    // menu shows; turning it off leaves the page's zoom as it was.
    acPrint_one_one = MakeAction("acPrint_one_one", "1:1", [this] {
        TFilmPage& p = model_.CurrentFilm();
        const bool one = p.IsPrintOneOne();
        if (!one) {
            for (QAction* a : popPrintOne->actions())
                if (a->isChecked()) p.SetZoomOneOne(a->data().toInt());
        }
        p.SetIsPrintOneOne(!one);
    });
    acPrint_one_one->setCheckable(true);
    acPrint_one_one->setMenu(popPrintOne);
    tb(acPrint_one_one);

    // Page view.
    popTypeView = new QMenu(this);
    popTypeView->setObjectName("popTypeView");
    // The view and orientation items are groups that mark the current page's choice (Aggiorna).
    auto* viewGroup = new QActionGroup(this);
    viewGroup->setExclusionPolicy(QActionGroup::ExclusionPolicy::ExclusiveOptional);  // a zoom of no item marks none
    // Data: the view code (1 whole, 2 width, 3 height) or the zoom in percent.
    auto viewItem = [&](QAction* a, int32_t data) {
        a->setCheckable(true);
        a->setData(data);
        viewGroup->addAction(a);
        popTypeView->addAction(a);
    };
    static const struct {
        const char* name;
        const char* caption;
        TTypeFilmView view;
        int32_t code;
    } views[] = {
        {"acAllPage", "All page", TTypeFilmView::twAllFilm, 1},
        {"acAllWidthPage", "Width page", TTypeFilmView::twWidthFilm, 2},
        {"acHeightPage", "Height page", TTypeFilmView::twHeightFilm, 3},
    };
    for (const auto& v : views) {
        const TTypeFilmView view = v.view;
        viewItem(MakeAction(v.name, v.caption, [this, view] { model_.SetTypeView(view); }), v.code);
    }
    // Zoom items are plain actions, so they call Aggiorna themselves inside their Guard.
    for (int z : {50, 80, 120, 150, 200}) {
        QAction* a = new QAction(QString("%1%").arg(z), this);
        viewItem(a, z);
        connect(a, &QAction::triggered, this, [this, z] {
            Guard([&] {
                model_.SetViewZoom(z);
                model_.SetTypeView(TTypeFilmView::twZoomFilm);
                Aggiorna();
            });
        });
    }
    // A click steps to the next view type; the menu picks one directly.
    auto* acView = MakeAction("btnTypeView", "View", [this] { model_.CycleTypeView(); });
    acView->setMenu(popTypeView);
    tb(acView);

    // Orientation.
    popFilmOrientation = new QMenu(this);
    popFilmOrientation->setObjectName("popFilmOrientation");
    auto* orientGroup = new QActionGroup(this);
    // Aggiorna checks the one of these two items that matches the page's IsVertical.
    for (QAction* a : {MakeAction("acFilmOrizzontale", "Landscape", [=] { page().SetIsVertical(false); }),
                       MakeAction("acFilmVerticale", "Portrait", [=] { page().SetIsVertical(true); })}) {
        a->setCheckable(true);
        orientGroup->addAction(a);
        popFilmOrientation->addAction(a);
    }
    // The button itself toggles the current page between portrait and landscape.
    auto* acOrient = MakeAction("btnFilmOrientation", "Orientation", [=] { page().SetIsVertical(!page().IsVertical()); });
    acOrient->setMenu(popFilmOrientation);
    tb(acOrient);
    toolFilm->addSeparator();

    tb(MakeAction("acPrintWindows", "Print", [this] { PrintWindows(); }));
    popPrinterDicom = new QMenu(this);
    popPrinterDicom->setObjectName("popPrinterDicom");
    // Has no handler of its own: its menu holds one item per DICOM host added by
    // AddDicomPrintHost, and InstantPopup opens that list on a click.
    auto* acPrintDicom = new QAction("DICOM print", this);
    acPrintDicom->setObjectName("acPrintDicom");
    acPrintDicom->setMenu(popPrinterDicom);
    tb(acPrintDicom, "btnPrintDicom");
    btnPrintDicom = qobject_cast<QToolButton*>(toolFilm->widgetForAction(acPrintDicom));
    if (btnPrintDicom) btnPrintDicom->setPopupMode(QToolButton::InstantPopup);
    tb(MakeAction("acExportJPeg", "Save pictures", [this] { ExportPictures(); }));
    // Every other button with a menu gets a split arrow: a click runs the action, the arrow opens
    // the menu.
    for (QAction* a : toolFilm->actions())
        if (a->menu())
            if (auto* b = qobject_cast<QToolButton*>(toolFilm->widgetForAction(a)))
                if (b != btnPrintDicom) b->setPopupMode(QToolButton::MenuButtonPopup);
    toolFilm->addSeparator();

    cmbSizeFilm = new QComboBox(this);
    cmbSizeFilm->setObjectName("cmbSizeFilm");
    // Item data is the size id, which Aggiorna looks up with findData.
    for (const TRecSizeFilm& s : FilmSizeTable()) cmbSizeFilm->addItem(ToQString(s.SizeNome), s.SizeId);
    // activated fires only on a user choice, so Aggiorna setting the index does not resize the
    // page again.
    connect(cmbSizeFilm, &QComboBox::activated, this,
            [this](int i) { Guard([&] { SetIdFilmSize(cmbSizeFilm->itemData(i).toInt()); }); });
    toolFilm->addWidget(cmbSizeFilm);
    cmbMediumType = new QComboBox(this);
    cmbMediumType->setObjectName("cmbMediumType");
    cmbMediumType->addItems({"", "PAPER", "CLEAR FILM", "BLUE FILM", "MAMMO CLEAR FILM", "MAMMO BLUE FILM"});
    toolFilm->addWidget(cmbMediumType);
    // currentTextChanged also fires on changes made in code; Aggiorna never sets this box or the
    // destination box.
    connect(cmbMediumType, &QComboBox::currentTextChanged, this,
            [this](const QString& t) { Guard([&] { model_.SetMediumType(FromQString(t)); }); });
    cmbFilmDest = new QComboBox(this);
    cmbFilmDest->setObjectName("cmbFilmDest");
    cmbFilmDest->addItems({"", "MAGAZINE", "PROCESSOR", "BIN_1", "BIN_2", "BIN_3", "BIN_4", "BIN_5"});
    toolFilm->addWidget(cmbFilmDest);
    connect(cmbFilmDest, &QComboBox::currentTextChanged, this,
            [this](const QString& t) { Guard([&] { model_.SetFilmDestination(FromQString(t)); }); });

    // Panel popup.
    popMonitor = new QMenu(this);
    popMonitor->setObjectName("popMonitor");
    const struct {
        const char* name;
        const char* caption;
        std::function<void()> slot;
    } popupItems[] = {
        {"N21", "Modifica label",
         [this] {
             if (TGOLabel* l = model_.SelectedLabel()) EditLabel(*l);
         }},
        {"Eliminaoggetto1", "Elimina oggetto", [this] { DeleteSelectedObjects(); }},
        {"DeleteImagesAndTrasle", "Delete images and trasle", [this] { DeleteImageAndShift(); }},
    };
    for (const auto& item : popupItems) {
        QAction* a = popMonitor->addAction(item.caption);
        a->setObjectName(item.name);
        connect(a, &QAction::triggered, this, [this, slot = item.slot] { Guard(slot); });
    }
    // The label and object items are enabled or disabled each time the popup opens, from the
    // model's selection at that moment.
    connect(popMonitor, &QMenu::aboutToShow, this, [this] { Guard([this] { PopupAboutToShow(); }); });
    // The toolbar's delete and film actions are shared with the popup, so both stay in step.
    popMonitor->addAction(acDelete);
    popMonitor->addAction(acAddFilm);
    popMonitor->addAction(acRemoveFilm);
}

void TfrmPrintComposer::PopupAboutToShow() {
    popMonitor->findChild<QAction*>("N21")->setEnabled(model_.SelectedLabel() != nullptr);
    popMonitor->findChild<QAction*>("Eliminaoggetto1")->setEnabled(model_.HasSelectedObjects());
}

void TfrmPrintComposer::DeleteSelectedObjects() { model_.DeleteSelectedObjects(); }

// Deletes the panel of the current page whose frame last had a mouse event. When FPopupFrame is
// null or on another page nothing is deleted, but Aggiorna still runs.
void TfrmPrintComposer::DeleteImageAndShift() {
    TFilmPage& page = model_.CurrentFilm();
    for (int32_t i = 0; i < page.CountPanels(); ++i)
        if (&page.Monitor(i) == FPopupFrame) {
            model_.DeleteImageAndShift(model_.CurrentIdxFilm(), i);
            break;
        }
    Aggiorna();
}

void TfrmPrintComposer::keyPressEvent(QKeyEvent* e) {
    // The window sees keys first: Delete removes the selected annotations
    // of the panel last used, as "Elimina oggetto" does.
    if (e->key() == Qt::Key_Delete && e->modifiers() == Qt::NoModifier) {
        Guard([this] { DeleteSelectedObjects(); });
        e->accept();
        return;
    }
    QWidget::keyPressEvent(e);
}

// setChecked does not emit triggered, so checking the action here does not call SetTool again; the
// group unchecks the previous tool.
void TfrmPrintComposer::SetTool(TComposerTool t) {
    tool_ = t;
    const size_t i = static_cast<size_t>(t);
    if (i < toolActions.size()) toolActions[i]->setChecked(true);
}

// The controls are refreshed even when the model throws, and the error is passed on. False means
// the file found no room, which is also reported.
bool TfrmPrintComposer::OpenFileDicom(const std::string& path) {
    bool placed = false;
    try {
        placed = model_.OpenFileDicom(path);
    } catch (...) {
        Aggiorna();
        throw;
    }
    if (!placed) Say(msg::ComposerFull);
    Aggiorna();
    return placed;
}

// Messages wait until the event loop is back and then go out as one box, one per line, each
// distinct text once: three calls in one handler with two identical texts give a box of two lines.
// A warning among them marks the whole batch as a warning.
void TfrmPrintComposer::Say(const std::string& text, TSayKind kind) {
    if (std::find(FSaid.begin(), FSaid.end(), text) == FSaid.end()) FSaid.push_back(text);
    FSaidWarning = FSaidWarning || kind == TSayKind::Warning;
    if (FSayPending) return;
    FSayPending = true;
    // Only the first call of a batch schedules the timer; later calls just add to FSaid.
    QTimer::singleShot(0, this, [this] {
        FSayPending = false;
        std::string all;
        for (const std::string& t : std::exchange(FSaid, {})) all += (all.empty() ? "" : "\n") + t;
        // Read by OnMessage to choose the box's icon, and reset for the next batch.
        FShownWarning = std::exchange(FSaidWarning, false);
        if (OnMessage) Guard([&] { OnMessage(all); });
    });
}

// Never throws: RunGuarded is given Say as the way to report whatever fn throws.
void TfrmPrintComposer::Guard(const std::function<void()>& fn) noexcept {
    RunGuarded([this](const std::string& text) { Say(text); }, fn);
}

// Size needed: the wider tool bar's width, and the page drawn at that width under both bars and
// the tabs, with three layout gaps between the four items. Width 900 and a 350 x 430 mm page give
// a page height of round(900 * 430 / 350) = 1106 px. A wanted rectangle smaller in either
// direction is enlarged and centred on the screen; the result is then cut to the available area
// and moved inside it.
void TfrmPrintComposer::PlaceFirst(const QRect& wanted) {
    const QScreen* scr = screen() ? screen() : QGuiApplication::primaryScreen();
    // With no screen at all, a 1024 x 768 area is assumed.
    const QRect avail = scr ? scr->availableGeometry() : QRect(0, 0, 1024, 768);
    // Both tool bars whole, and the page at that width above the tabs.
    const int spacing = layout() ? layout()->spacing() : 0;
    const int width = std::max(toolOperazioni->sizeHint().width(), toolFilm->sizeHint().width());
    TFilmPage& page = model_.CurrentFilm();
    // The width is taken as at least 1 mm so that a zero width cannot divide by zero.
    const int pageHeight = static_cast<int>(std::lround(width * page.HeightMM() / std::max(page.WidthMM(), 1.0)));
    const QSize need(width, toolOperazioni->sizeHint().height() + toolFilm->sizeHint().height() +
                                pageFilm->sizeHint().height() + 3 * spacing + pageHeight);
    QRect r = wanted;
    if (r.width() < need.width() || r.height() < need.height()) {
        r.setSize(r.size().expandedTo(need));
        r.moveCenter(avail.center());
    }
    r.setSize(r.size().boundedTo(avail.size()));
    if (r.right() > avail.right()) r.moveRight(avail.right());
    if (r.bottom() > avail.bottom()) r.moveBottom(avail.bottom());
    if (r.left() < avail.left()) r.moveLeft(avail.left());
    if (r.top() < avail.top()) r.moveTop(avail.top());
    move(r.topLeft());
    resize(r.size());
}

void TfrmPrintComposer::SetPanelsCurrentFilm(int32_t nX, int32_t nY) {
    model_.SetPanelsCurrentFilm(nX, nY);
    Aggiorna();
}

void TfrmPrintComposer::SetIdFilmSize(int32_t id) {
    model_.SetIdFilmSize(id);
    Aggiorna();
}

// The page's view goes through OnRemovePage; the action that calls this runs Aggiorna afterwards.
void TfrmPrintComposer::RemoveCurrentFilm() { model_.DeleteFilm(model_.CurrentIdxFilm()); }

void TfrmPrintComposer::OnTabChanged(int idx) {
    // Aggiorna setting the current tab fires currentChanged; updating_ keeps that from being read
    // as a user choice.
    if (updating_) return;
    model_.SetCurrentIdxFilm(idx);
    Aggiorna();
}

void TfrmPrintComposer::Aggiorna() {
    // Reentrant calls, for instance through the tab signal, return at once; the flag is cleared
    // only at the end.
    if (updating_) return;
    updating_ = true;
    TFilmPage& page = model_.CurrentFilm();
    while (pageFilm->count() > model_.CountFilms()) pageFilm->removeTab(pageFilm->count() - 1);
    while (pageFilm->count() < model_.CountFilms()) pageFilm->addTab(QString());
    for (int i = 0; i < model_.CountFilms(); ++i) pageFilm->setTabText(i, ToQString(model_.FilmCaption(i)));
    pageFilm->setCurrentIndex(model_.CurrentIdxFilm());
    pnlMatrix->selX = page.CountX();
    pnlMatrix->selY = page.CountY();
    pnlMatrix->update();
    acAddFilm->setEnabled(model_.CanAddFilm());
    // A size id that is not in the table gives index -1, which leaves the combo box showing no
    // size.
    cmbSizeFilm->setCurrentIndex(cmbSizeFilm->findData(page.SizeId()));
    acPrint_one_one->setChecked(page.IsPrintOneOne());
    const int32_t code = model_.CodeView();
    for (QAction* a : popTypeView->actions()) {
        const int32_t d = a->data().toInt();
        // View items hold codes 1..3 directly; zoom items hold a percentage, converted by
        // ZoomToCode before it is compared with the model's code.
        a->setChecked((d <= 3 ? d : ZoomToCode(d)) == code);
    }
    for (QAction* a : popFilmOrientation->actions())
        a->setChecked((a->objectName() == "acFilmVerticale") == page.IsVertical());
    for (QAction* a : popPrintOne->actions()) a->setChecked(a->data().toInt() == page.ZoomOneOne());
    // Runs last, so every page that now has a tab also has a view.
    SyncFilmViews();
    updating_ = false;
}

void TfrmPrintComposer::AggiornaCaptionAfterLang() {
    // Retitles each 1:1 item from its percentage, for example "95 %", then refreshes.
    for (QAction* a : popPrintOne->actions()) a->setText(QString("%1 %").arg(a->data().toInt()));
    Aggiorna();
}

// The list and its menu are emptied together, so host indices start again at zero.
void TfrmPrintComposer::ClearDicomPrinterHost() {
    FPrinterDicom.clear();
    popPrinterDicom->clear();
}

// The action keeps the host's index in FPrinterDicom; ClearDicomPrinterHost empties both together,
// so an index in an action always refers to its own host.
void TfrmPrintComposer::AddDicomPrintHost(const TRecPrinterDicom& host) {
    const int idx = static_cast<int>(FPrinterDicom.size());
    FPrinterDicom.push_back(host);
    QAction* a = popPrinterDicom->addAction(ToQString(host.Nome));
    a->setData(idx);
    connect(a, &QAction::triggered, this, [this, idx] {
        Guard([&] {
            // Application-modal, and it frees itself when closed (also with the composer).
            auto* dlg = new TfrmPrintDicom(model_, PrintHost(idx), PrintSettings, this);
            dlg->show();
        });
    });
}

namespace {

// Runs run(progress) under a window-modal box that shows film n of N; the
// window keeps painting between films, and Cancel is offered for as long as a
// cancel still stops the run.
template <class TRun>
auto WithFilmProgress(QWidget* owner, const char* name, const TRun& run) {
    QProgressDialog progress(owner);
    progress.setObjectName(name);
    progress.setWindowTitle(owner->windowTitle());
    progress.setWindowModality(Qt::WindowModal);
    progress.setMinimumDuration(0);
    progress.setAutoClose(false);
    progress.setAutoReset(false);
    bool cancelShown = true;
    return run([&](const std::string& text, int step, int steps, bool canCancel) {
        if (!canCancel && std::exchange(cancelShown, false)) progress.setCancelButton(nullptr);
        progress.setMaximum(steps);
        progress.setLabelText(ToQString(text));
        progress.setValue(step);
        QCoreApplication::processEvents();
        return !progress.wasCanceled();
    });
}

} // namespace

// The film's size with the short side as width: a 430 x 350 mm film gives 350 x 430 mm. FuzzyMatch
// lets Qt map it to a standard size that is close enough.
QPageSize FilmPaper(const TFilmPage& page) {
    const double w = page.WidthMM(), h = page.HeightMM();
    return QPageSize(QSizeF(std::min(w, h), std::max(w, h)), QPageSize::Millimeter, QString(),
                     QPageSize::FuzzyMatch);
}

namespace {

// The queue's own paper of the film's size (within a millimetre), or none.
std::optional<QPageSize> QueuePaper(const QPrinter& printer, const QPageSize& film) {
    const QSizeF want = film.size(QPageSize::Millimeter);
    for (const QPageSize& offered : QPrinterInfo(printer).supportedPageSizes()) {
        const QSizeF has = offered.size(QPageSize::Millimeter);
        if (std::abs(has.width() - want.width()) <= 1 && std::abs(has.height() - want.height()) <= 1) return offered;
    }
    return std::nullopt;
}

// The choices of the dialog's page setup that a print does not take: the
// orientation (each film's own decides; shown held on portrait) and the
// margins (a film is centred with none beyond the printer's own).
void HoldPortrait(QPrintDialog& dlg) {
    for (QRadioButton* b : dlg.findChildren<QRadioButton*>()) {
        const QString name = b->objectName();
        if (name == "portrait") b->setChecked(true);
        if (name == "portrait" || name == "landscape" || name == "reverseLandscape" || name == "reversePortrait") {
            b->setEnabled(false);
            b->setToolTip(QString::fromUtf8(msg::PrintOrientationHeld));
        }
    }
    for (QDoubleSpinBox* m : dlg.findChildren<QDoubleSpinBox*>())
        if (m->objectName().endsWith("Margin")) {
            m->setEnabled(false);
            m->setToolTip(QString::fromUtf8(msg::PrintMarginsHeld));
        }
}

// The dialog's paper choice set to the film's paper where the chosen queue offers it.
void ChooseFilmPaper(QPrintDialog& dlg, const QPageSize& film) {
    const QSizeF want = film.size(QPageSize::Millimeter);
    for (QComboBox* sizes : dlg.findChildren<QComboBox*>("pageSizeCombo"))
        for (int i = 0; i < sizes->count(); ++i) {
            const QVariant data = sizes->itemData(i);
            const QPageSize offered = data.canConvert<QPageSize>() ? data.value<QPageSize>()
                                      : data.canConvert<QPageSize::PageSizeId>()
                                          ? QPageSize(data.value<QPageSize::PageSizeId>())
                                          : QPageSize(QPageSize::PageSizeId(data.toInt()));
            const QSizeF has = offered.size(QPageSize::Millimeter);
            if (offered.isValid() && std::abs(has.width() - want.width()) <= 1 &&
                std::abs(has.height() - want.height()) <= 1) {
                sizes->setCurrentIndex(i);
                break;
            }
        }
}

// Runs fn once the event loop is back after a child was added to a watched
// object: the page setup window the dialog makes when it shows a printer's
// properties is complete, and shown, by then.
class TNewChildWatch : public QObject {
public:
    TNewChildWatch(std::function<void()> fn, QObject* parent) : QObject(parent), fn_(std::move(fn)) {}

protected:
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::ChildAdded && !pending_) {
            pending_ = true;
            QTimer::singleShot(0, this, [this] {
                pending_ = false;
                fn_();
            });
        }
        return false;
    }

private:
    std::function<void()> fn_;
    bool pending_ = false;
};

} // namespace

// films is raised to at least 1 so that the page range 1..1 stays valid when there are no films.
// follow runs at once and again after any child is added to the dialog or to one of its widgets
// that already exist; the watch is a child of the dialog, so it and the captured dialog reference
// go with it.
void PreparePrintDialog(QPrintDialog& dlg, QPrinter& printer, int32_t films, const QPageSize& paper) {
    films = std::max(1, films);
    dlg.setOption(QPrintDialog::PrintPageRange, true);
    dlg.setMinMax(1, films);
    printer.setFromTo(1, films);
    printer.setPrintRange(QPrinter::AllPages);
    printer.setPageOrientation(QPageLayout::Portrait);
    // The queue's own paper of that size where it offers one; for another
    // queue chosen in the dialog the printer keeps the paper where that
    // queue offers it too, else takes the queue's own default.
    const auto offered = QueuePaper(printer, paper);
    printer.setPageSize(offered ? *offered : paper);
    // The page setup (paper, orientation) is made when the dialog shows its
    // printer's properties, anew for each queue: the same rule then, once
    // the dialog's own handlers have run.
    const auto follow = [&dlg, paper] {
        HoldPortrait(dlg);
        ChooseFilmPaper(dlg, paper);
    };
    follow();
    auto* watch = new TNewChildWatch(follow, &dlg);
    dlg.installEventFilter(watch);
    for (QWidget* part : dlg.findChildren<QWidget*>()) part->installEventFilter(watch);
}

namespace {

// Asks the print server its clients name, off the window's thread, and waits
// for the answer no longer than timeoutMs, the window painting meanwhile (no
// user input). The probe lives on its own: a look-up or a connection that
// outlasts the deadline holds nothing of the window. False when the server
// has not answered by then; server is where it was looked for.
bool PrintServerAnswersWithin(int timeoutMs, TPrintServer& server) {
    struct TProbe {
        std::mutex Lock;
        std::optional<TPrintServer> Server;
        std::optional<bool> Answers;
    };
    auto probe = std::make_shared<TProbe>();
    std::thread([probe, timeoutMs] {
        // server is filled in as soon as the look-up has finished, even when no answer follows
        // before the deadline.
        const TPrintServer s = PrintServerOfClients();
        {
            std::lock_guard lock(probe->Lock);
            probe->Server = s;
        }
        const bool answers = PrintServerAnswers(s, timeoutMs);
        std::lock_guard lock(probe->Lock);
        probe->Answers = answers;
    }).detach();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    QEventLoop wait;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        std::lock_guard lock(probe->Lock);
        // Answers is an optional: any value, including false, ends the wait early, and only no
        // value by the deadline counts as silence.
        if (probe->Answers || std::chrono::steady_clock::now() >= deadline) wait.quit();
    });
    poll.start(20);
    wait.exec(QEventLoop::ExcludeUserInputEvents);
    std::lock_guard lock(probe->Lock);
    if (probe->Server) server = *probe->Server;
    return probe->Answers.value_or(false);
}

} // namespace

// With a PrintServerProbeMs of 5000, the message gives "5" as the seconds waited, and names the
// server only when a host was found.
void TfrmPrintComposer::PrintWindows() {
    // The printer and its dialog ask the print server for its queues on this
    // thread: one that takes connections and never answers would hold the
    // window for minutes. It is asked first, off this thread, with a deadline,
    // while the window keeps painting.
    TPrintServer server;
    if (!PrintServerAnswersWithin(PrintServerProbeMs, server)) {
        Say(std::string(msg::PrintServerSilent) + (server.Host.empty() ? "" : " \"" + server.Name() + "\"") +
            msg::PrintServerSilentWithin + std::to_string(PrintServerProbeMs / 1000) + msg::PrintServerSilentWhat);
        return;
    }
    QPrinter printer(QPrinter::HighResolution);
    QPrintDialog dlg(&printer, this);
    // The range covers every film, and the paper is the current film's.
    PreparePrintDialog(dlg, printer, model_.CountFilms(), FilmPaper(model_.CurrentFilm()));
    if (dlg.exec() != QDialog::Accepted) return;
    // Read after the dialog was accepted, so the queue and settings the user chose are used.
    const TSystemPrintSettings settings = PrintSettingsFrom(printer);
    const TPrintFilmsReport report = WithFilmProgress(
        this, "dlgPrintProgress", [&](const TFilmProgress& progress) { return PrintFilms(model_, settings, progress); });
    // Any film that did not print well turns every report line into a warning.
    const TSayKind kind = report.AllWell() ? TSayKind::Outcome : TSayKind::Warning;
    for (const std::string& t : report.Texts(model_)) Say(t, kind);
}

// The filter string is a list of name|pattern pairs: only the names at even indices are kept, with
// ';' turned into spaces, so a pair "X (*.a;*.b)" and "*.a;*.b" gives "X (*.a *.b)".
void TfrmPrintComposer::ExportPictures() {
    // The filter as the dialog takes it: "Name (*.a *.b)" entries.
    QStringList filters;
    const QStringList parts = QString(PictureDialogFilter).split('|');
    for (int i = 0; i + 1 < parts.size(); i += 2) filters << QString(parts[i]).replace(';', ' ');
    // value() gives an empty filter when the default index lies outside the list.
    QString selected = filters.value(PictureDialogDefaultFilter);
    // The dialog would ask only about the name typed, which a save of several
    // films never writes: the question names the files that will go instead.
    const QString name = QFileDialog::getSaveFileName(this, QString(), QString(), filters.join(";;"), &selected,
                                                      QFileDialog::DontConfirmOverwrite);
    if (name.isEmpty()) return;
    // The extension comes from the chosen filter.
    const std::filesystem::path file = PictureNameWithExtension(FromQString(name), FromQString(selected));
    const std::string question = EarlierPicturesQuestion(file, model_.PageCount());
    // An empty question means there is nothing to ask, and the export goes ahead.
    if (!question.empty() &&
        QMessageBox::question(this, windowTitle(), ToQString(question)) != QMessageBox::Yes)
        return;
    const TExportReport report = WithFilmProgress(this, "dlgExportProgress", [&](const TFilmProgress& progress) {
        return korva::ExportPictures(file, model_, progress);
    });
    // All went well only when not cancelled and one picture was saved for each page.
    const bool allWell = !report.Cancelled && report.Saved.size() == static_cast<size_t>(model_.PageCount());
    for (const std::string& t : report.Texts) Say(t, allWell ? TSayKind::Outcome : TSayKind::Warning);
}

// Every show refreshes the DICOM controls, after hosts may have been added or cleared while
// hidden.
void TfrmPrintComposer::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    Guard([this] { ShowControls(); });
}

// With no DICOM host the DICOM button and action are hidden, and the medium and destination
// choices are disabled.
void TfrmPrintComposer::ShowControls() {
    const bool printers = !FPrinterDicom.empty();
    if (btnPrintDicom) btnPrintDicom->setVisible(printers);
    for (QAction* a : toolFilm->actions())
        if (a->objectName() == "acPrintDicom") a->setVisible(printers);
    cmbMediumType->setEnabled(printers);
    cmbFilmDest->setEnabled(printers);
    Aggiorna();
}

// The grid chooser is a separate tool window, so it is hidden with the composer.
void TfrmPrintComposer::closeEvent(QCloseEvent* e) {
    ToolMatrix->hide();
    QWidget::closeEvent(e);
}

} // namespace korva
