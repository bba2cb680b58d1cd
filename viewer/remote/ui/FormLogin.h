#pragma once
// The login window of the remote-archive mode: user and password, "OK" runs
// the login against the archive and closes the window once logged in. And the
// Qt side of the remote client's messages (TQtRemoteUi).
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>

#include "viewer/remote/RemoteSession.h"

namespace korva {

class TfrmLogin : public QDialog {
public:
    // The login runs in session, which outlives the window.
    explicit TfrmLogin(TRemoteSession& session, QWidget* parent = nullptr);

    // Runs the login with the edits' texts; the password edit is emptied
    // whatever the outcome. Accepts the window when logged in.
    void Login();
    bool LoggedIn() const { return FLoggedIn; }

    QLineEdit* edtUser;
    QLineEdit* edtPassword;
    QPushButton* btnOk;
    QPushButton* btnAnnulla;

private:
    TRemoteSession& FSession;
    bool FLoggedIn = false;
};

// Messages in a message box; the end of the application through the event loop.
class TQtRemoteUi : public TRemoteUi {
public:
    void ShowMessage(const std::string& text) override;
    void EndApplication() override;
};

} // namespace korva
