/*
 * Builds a user and password dialog whose OK button calls Login. Login copies the texts into a
 * TLoginWindow, empties the password edit, runs RemoteLogin on the shared session and wipes the
 * copied password. It accepts the dialog only when the window reports success; otherwise the
 * dialog stays open for another try. TQtRemoteUi implements TRemoteUi with a warning box and an
 * exit queued on the event loop.
 */
#include "viewer/remote/ui/FormLogin.h"

#include <QCoreApplication>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QMessageBox>

#include "platform/qt/qtext.h"
#include "platform/secret.h"
#include "viewer/remote/ui/WaitRequest.h"

namespace korva {

TfrmLogin::TfrmLogin(TRemoteSession& session, QWidget* parent) : QDialog(parent), FSession(session) {
    setObjectName("frmLogin");
    setWindowTitle("Login");
    edtUser = new QLineEdit(this);
    edtUser->setObjectName("edtUser");
    edtPassword = new QLineEdit(this);
    edtPassword->setObjectName("edtPassword");
    edtPassword->setEchoMode(QLineEdit::Password);
    btnOk = new QPushButton("OK", this);
    btnOk->setObjectName("btnOk");
    btnOk->setDefault(true);
    btnAnnulla = new QPushButton("Annulla", this);
    btnAnnulla->setObjectName("btnAnnulla");
    auto* form = new QFormLayout(this);
    form->addRow("User", edtUser);
    form->addRow("Password", edtPassword);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btnOk);
    buttons->addWidget(btnAnnulla);
    form->addRow(buttons);
    connect(btnOk, &QPushButton::clicked, this, [this] { Login(); });
    connect(btnAnnulla, &QPushButton::clicked, this, &QDialog::reject);
}

void TfrmLogin::Login() {
    // A click during another waited request does nothing, and the edits keep their text.
    if (RequestWaiting()) return;
    TLoginWindow w;
    w.User = FromQString(edtUser->text());
    w.Password = FromQString(edtPassword->text());
    edtPassword->clear();
    RemoteLogin(FSession, w);
    WipeString(w.Password);
    // Each attempt overwrites the flag, so a failed retry after success reads false.
    FLoggedIn = w.LoggedIn;
    if (FLoggedIn) accept();
}

void TQtRemoteUi::ShowMessage(const std::string& text) {
    QMessageBox::warning(nullptr, QCoreApplication::applicationName(), ToQString(text));
}

// The exit code is 1.
void TQtRemoteUi::EndApplication() {
    // Through the event loop: the caller unwinds first.
    QMetaObject::invokeMethod(QCoreApplication::instance(), [] { QCoreApplication::exit(1); }, Qt::QueuedConnection);
}

} // namespace korva
