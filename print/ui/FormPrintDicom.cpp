/*
 * Builds the modal progress window and ties it to the print worker Th, giving it this window as
 * its view and a poster that runs the worker's calls on the GUI thread. Th.Start runs on the first
 * show only. Closing calls Th.Close with a grace period, and the destructor calls it again with
 * zero.
 */
#include "print/ui/FormPrintDicom.h"

#include <QCloseEvent>
#include <QFont>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QVBoxLayout>

#include "platform/qt/guipost.h"
#include "platform/qt/qtext.h"

namespace korva {

namespace {
constexpr int kClientWidth = 392, kClientHeight = 132;
// Grace in milliseconds handed to Th.Close when the window closes.
constexpr int kCloseGraceMs = 1000;
// The label's background, 0x00BBGGRR.
constexpr uint32_t kLabelColor = 4517614;
} // namespace

// Installs the GUI posting hook, then returns a function that forwards each task to PostToGui.
TGuiPost QtGuiPost() {
    InstallGuiPost();
    return [](std::function<void()> task) { PostToGui(std::move(task)); };
}

// Th is declared after the label and button, so both exist before it is built with *this as its
// view.
TfrmPrintDicom::TfrmPrintDicom(IPrintComposerSource& composer, TRecPrinterDicom host, TPrintRunSettings settings,
                               QWidget* parent)
    : QWidget(parent, Qt::Dialog),
      labelMessaggio(new QLabel),
      btnAnnulla(new QPushButton(QStringLiteral("Annulla"), this)),
      Th(composer, *this, QtGuiPost(), std::move(host), std::move(settings)) {
    setObjectName(QStringLiteral("frmPrintDicom"));
    setWindowTitle(QStringLiteral("Dicom Print"));
    setWindowModality(Qt::ApplicationModal);
    setAttribute(Qt::WA_DeleteOnClose);
    setFixedSize(kClientWidth, kClientHeight);

    labelMessaggio->setObjectName(QStringLiteral("labelMessaggio"));
    labelMessaggio->setAlignment(Qt::AlignCenter);
    labelMessaggio->setWordWrap(true);
    QFont font(QStringLiteral("Arial"));
    font.setPixelSize(13);
    font.setBold(true);
    labelMessaggio->setFont(font);
    labelMessaggio->setAutoFillBackground(true);
    QPalette pal = labelMessaggio->palette();
    // The low byte gives red, the next gives green, the third gives blue.
    pal.setColor(QPalette::Window, QColor(int(kLabelColor & 0xFF), int(kLabelColor >> 8 & 0xFF),
                                          int(kLabelColor >> 16 & 0xFF)));
    labelMessaggio->setPalette(pal);

    btnAnnulla->setObjectName(QStringLiteral("btnAnnulla"));
    // A click closes the window, which runs closeEvent; WA_DeleteOnClose then deletes it.
    connect(btnAnnulla, &QPushButton::clicked, this, &QWidget::close);

    // Many warnings outgrow the fixed window: the text scrolls.
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("scrollMessaggio"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The scroll area takes ownership of the label.
    scroll->setWidget(labelMessaggio);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(scroll, 1);
    layout->addWidget(btnAnnulla, 0, Qt::AlignHCenter);

    // Centred on the primary screen; left unmoved if there is none.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->geometry().center() - rect().center());
}

TfrmPrintDicom::~TfrmPrintDicom() { Th.Close(0); }

void TfrmPrintDicom::ShowMessage(const std::string& text) { labelMessaggio->setText(ToQString(text)); }

void TfrmPrintDicom::ShowDone() { btnAnnulla->setText(QStringLiteral("OK")); }

void TfrmPrintDicom::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    // showEvent fires on every show, so this flag keeps Start to one call.
    if (started_) return;
    started_ = true;
    Th.Start();
}

void TfrmPrintDicom::closeEvent(QCloseEvent* e) {
    // The page in progress finishes on its own; the window goes at once.
    Th.Close(kCloseGraceMs);
    QWidget::closeEvent(e);
}

} // namespace korva
