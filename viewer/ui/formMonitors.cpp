/*
 * Builds the layout chooser, a tool window that creates the single viewer window (TkorMonitor
 * index 0) and owns it, since that window has no parent. The constructor measures the primary
 * screen, places the viewer on the configured screen and applies the start settings from
 * MainConfig. A monitor button records idxMonitor, and a layout button sends its NX + 256 × NY tag
 * to that window. Aggiorna then repaints both highlights from the window's actual NX and NY, so a
 * layout the window refuses leaves the previous button marked.
 */
#include "viewer/ui/formMonitors.h"

#include <QAction>
#include <QGridLayout>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QScreen>
#include <QVBoxLayout>

#include "viewer/ui/Kernel.h"
#include "viewer/ui/Messages.h"
#include "viewer/ui/korMonitor.h"

namespace korva {

namespace {
// NX + 256 x NY of each layout button.
constexpr std::array<int32_t, 8> kFormats{257, 258, 514, 515, 770, 771, 1, 2};
// Captions in the same order as kFormats; the two arrays must stay aligned index by index.
constexpr std::array<const char*, 8> kFormatTexts{"1 x 1", "2 x 1", "2 x 2", "3 x 2", "2 x 3", "3 x 3", "1 + 2", "2 + 1"};
} // namespace

TfrmMonitors::TfrmMonitors(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("frmMonitors"));
    setWindowFlag(Qt::Tool);
    auto* v = new QVBoxLayout(this);
    auto* grid = new QGridLayout;
    // Created without a parent, so it is a top-level window; the destructor deletes it.
    auto* m = new TkorMonitor(0);
    FMonitors.push_back(m);
    m->hide();
    // Screen millimetres per pixel, as the panels measure with them.
    if (QScreen* s = QGuiApplication::primaryScreen(); s && s->size().width() > 0 && s->size().height() > 0) {
        // Millimetres divided by pixels, e.g. 527 mm over 1920 px gives about 0.274 mm per pixel;
        // a screen that reports no physical size falls back to 1.0.
        const QSizeF mm = s->physicalSize();
        m->PixelSizeSchermoX = mm.width() > 0 ? static_cast<float>(mm.width() / s->size().width()) : 1.0f;
        m->PixelSizeSchermoY = mm.height() > 0 ? static_cast<float>(mm.height() / s->size().height()) : 1.0f;
    }
    // Must come after both values are set, because it copies them into every panel.
    m->SetPixelSizeToPanels();
    // FMonitors holds one window at this point, so this creates one label and one button.
    for (size_t i = 0; i < FMonitors.size(); ++i) {
        auto* b = new QPushButton(QStringLiteral("%1").arg(i + 1), this);
        b->setObjectName(QStringLiteral("btnMonitor%1").arg(i));
        b->setFlat(true);
        auto* l = new QLabel(QStringLiteral("Monitor %1").arg(i + 1), this);
        l->setObjectName(QStringLiteral("lblMonitor%1").arg(i));
        l->setAlignment(Qt::AlignCenter);
        QFont f = l->font();
        f.setPointSize(12);
        l->setFont(f);
        connect(b, &QPushButton::clicked, this, [this, i] {
            // Index i is captured by value, so each button selects its own window.
            idxMonitor = static_cast<int32_t>(i);
            Aggiorna();
        });
        btnMonitors.push_back(b);
        lblMonitors.push_back(l);
        v->addWidget(l);
        v->addWidget(b);
    }
    for (size_t i = 0; i < kFormats.size(); ++i) {
        auto* b = new QPushButton(QString::fromLatin1(kFormatTexts[i]), this);
        b->setObjectName(QStringLiteral("btnFormato%1").arg(i + 1));
        const int32_t tag = kFormats[i];
        connect(b, &QPushButton::clicked, this, [this, tag] {
            // The tag is split back into columns and rows, e.g. "2 x 3" is 770 = 2 + 3 × 256,
            // giving Set_Panels(2, 3).
            FMonitors[static_cast<size_t>(idxMonitor)]->Set_Panels(tag & 255, tag / 256);
            PostCmdBrowser(1, 0);
            Aggiorna();
        });
        btnFormato[i] = b;
        // Four buttons per row: index 5 lands at row 1, column 1.
        grid->addWidget(b, static_cast<int>(i / 4), static_cast<int>(i % 4));
    }
    v->addLayout(grid);

    // The configured screen (1-based), else the first.
    const auto screens = QGuiApplication::screens();
    // Monitor 2 with two screens selects screens[1]; zero or an out-of-range value falls back to
    // the first screen, and no screens leaves the geometry unchanged.
    QScreen* screen = MainConfig.Monitor >= 1 && MainConfig.Monitor <= screens.size()
                          ? screens[MainConfig.Monitor - 1]
                          : (screens.isEmpty() ? nullptr : screens[0]);
    if (screen) m->setGeometry(screen->availableGeometry());
    if (MainConfig.Unlink) {
        m->SetUnlinkGlyph(0);
        m->SetSelectGlyph(1);
        SeriesLinked = false;
    }
    switch (MainConfig.FuncSx) {
    case fsxZoom: m->btnZoom->setChecked(true); break;
    case fsxPan: m->btnPan->setChecked(true); break;
    case fsxScroll: m->btnScrollImages->setChecked(true); break;
    case fsxMeasure: m->btnDraw->setChecked(true); break;
    default: break;
    }
    if (MainConfig.AutoCine)
        if (auto* one = m->findChild<QAction*>(QStringLiteral("mnu1x1"))) one->trigger();
    Aggiorna();
}

TfrmMonitors::~TfrmMonitors() {
    for (TkorMonitor* m : FMonitors) delete m;
}

int32_t TfrmMonitors::GetTotPanels() const {
    int32_t n = 0;
    for (const TkorMonitor* m : FMonitors) n += m->GetCountPanels();
    return n;
}

void TfrmMonitors::Aggiorna() {
    for (size_t i = 0; i < lblMonitors.size(); ++i)
        lblMonitors[i]->setStyleSheet(static_cast<int32_t>(i) == idxMonitor ? QStringLiteral("background: palette(dark)")
                                                                            : QString());
    // Assumes idxMonitor indexes FMonitors; Toggle only stores indexes that have been checked
    // against the vector.
    const TkorMonitor& m = *FMonitors[static_cast<size_t>(idxMonitor)];
    const int32_t current = m.GetNX() + 256 * m.GetNY();
    for (size_t i = 0; i < btnFormato.size(); ++i)
        btnFormato[i]->setStyleSheet(kFormats[i] == current ? QStringLiteral("background: yellow") : QString());
}

void TfrmMonitors::Toggle(int32_t index) {
    if (isHidden() && index >= 0 && index < static_cast<int32_t>(FMonitors.size())) {
        idxMonitor = index;
        Aggiorna();
    }
    // Flips visibility; a valid index is taken only when the window is about to be shown.
    setVisible(isHidden());
}

void TfrmMonitors::keyPressEvent(QKeyEvent* e) {
    // Keys the browser maps to a command are posted and consumed; any other key goes to QWidget.
    if (const auto c = BrowserKeyCommand(KeyOf(e->key()))) {
        PostCmdBrowser(c->Code, c->Arg);
        return;
    }
    QWidget::keyPressEvent(e);
}

} // namespace korva
