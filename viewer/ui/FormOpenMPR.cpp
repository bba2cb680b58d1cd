/*
 * Builds the Open MPR window and ties it to its launcher: showing the window hands the image file
 * to the launcher, which answers through PostMessaggio and PostClose. Both queue GUI-thread tasks
 * that reach the window only through the shared FSelf cell. The destructor stops the launcher and
 * clears the cell, so a task delivered later finds null and does nothing.
 */
#include "viewer/ui/FormOpenMPR.h"

#include <QCloseEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "platform/process.h"
#include "platform/qt/guipost.h"
#include "platform/qt/qtext.h"

namespace korva {

TfrmOpenMPR::TfrmOpenMPR(QWidget* parent) : TfrmOpenMPR(PathBesideProgram(kMprProgram), parent) {}

TfrmOpenMPR::TfrmOpenMPR(std::filesystem::path program, QWidget* parent)
    : QWidget(parent, Qt::Dialog),
      lblMessaggio(new QLabel(this)),
      btnAnnulla(new QPushButton(QStringLiteral("Annulla"), this)),
      FSelf(std::make_shared<TfrmOpenMPR*>(this)),
      FLauncher(*this, std::move(program)) {
    InstallGuiPost();
    setObjectName(QStringLiteral("frmOpenMPR"));
    setWindowTitle(QStringLiteral("Open MPR"));
    lblMessaggio->setObjectName(QStringLiteral("lblMessaggio"));
    lblMessaggio->setAlignment(Qt::AlignCenter);
    lblMessaggio->setWordWrap(true);
    btnAnnulla->setObjectName(QStringLiteral("btnAnnulla"));
    connect(btnAnnulla, &QPushButton::clicked, this, &QWidget::close);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(lblMessaggio, 1);
    layout->addWidget(btnAnnulla, 0, Qt::AlignHCenter);
}

TfrmOpenMPR::~TfrmOpenMPR() {
    // The launcher posts nothing once joined; tasks already queued find no window.
    FLauncher.Close();
    FLauncher.CloseMPR();
    *FSelf = nullptr;
}

void TfrmOpenMPR::PostMessaggio(const std::string& text) {
    // The task captures a copy of the cell, never this, so it can still run after the window has
    // been destroyed.
    PostToGui([self = FSelf, text] {
        if (*self) (*self)->lblMessaggio->setText(ToQString(text));
    });
}

void TfrmOpenMPR::PostClose() {
    PostToGui([self = FSelf] {
        if (*self) (*self)->close();
    });
}

void TfrmOpenMPR::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    // The label is reset on every show, so a failure text from an earlier launch does not stay on
    // screen.
    lblMessaggio->setText(ToQString(MSG_OPENING_MPR));
    // Without a series there is nothing to open.
    if (!FImageFile.empty()) FLauncher.Show(FImageFile);
}

void TfrmOpenMPR::closeEvent(QCloseEvent* e) {
    FLauncher.Close();
    QWidget::closeEvent(e);
}

} // namespace korva
