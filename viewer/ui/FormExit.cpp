/*
 * A modal exit confirmation. "Exit" runs OnExit, which by default quits the application's event
 * loop, and "Annulla" rejects the dialog. A QEvent::User event toggles the dialog, and each key
 * press is handed to KeyDownToBrowser before the dialog's own handling.
 */
#include "viewer/ui/FormExit.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPushButton>


namespace korva {

TfrmExit::TfrmExit(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("frmExit"));
    setWindowTitle(QStringLiteral("Exit"));
    btnExit = new QPushButton(QStringLiteral("Exit"), this);
    btnExit->setObjectName(QStringLiteral("btnExit"));
    btnAnnulla = new QPushButton(QStringLiteral("Annulla"), this);
    btnAnnulla->setObjectName(QStringLiteral("btnAnnulla"));
    auto* row = new QHBoxLayout(this);
    row->addWidget(btnExit);
    row->addWidget(btnAnnulla);
    OnExit = [] { QCoreApplication::quit(); };
    connect(btnExit, &QPushButton::clicked, this, [this] {
        if (OnExit) OnExit();
    });
    connect(btnAnnulla, &QPushButton::clicked, this, &QDialog::reject);
}

// exec blocks in its own event loop. A second toggle arriving while the dialog is shown therefore
// reaches event and closes it through reject.
void TfrmExit::Toggle() {
    if (isVisible())
        reject();
    else
        exec();
}

bool TfrmExit::event(QEvent* e) {
    if (e->type() == QEvent::User) {  // message 1024 (the layer maps 1024 + n to User + n)
        Toggle();
        return true;
    }
    return QDialog::event(e);
}

void TfrmExit::keyPressEvent(QKeyEvent* e) {
    // The base call runs after forwarding, so Escape still closes the dialog.
    if (KeyDownToBrowser) KeyDownToBrowser(e->key());
    QDialog::keyPressEvent(e);
}

} // namespace korva
