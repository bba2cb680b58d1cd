#pragma once
// The exit window: a small confirmation that ends the program. It answers the
// toggle message (1024) by showing itself modally, or closing when shown.
#include <QDialog>
#include <functional>

class QPushButton;

namespace korva {

class TfrmExit : public QDialog {
public:
    explicit TfrmExit(QWidget* parent = nullptr);

    // Message 1024: closes the window when it is shown, otherwise shows it
    // modally (returns once it closes).
    void Toggle();

    QPushButton* btnExit;
    QPushButton* btnAnnulla;
    // What the exit button does: ends the application's event loop.
    std::function<void()> OnExit;
    // Keys pressed in the window go to the browser's shared key handler
    // (paging and the rest); none set: the keys do nothing but the dialog's own.
    std::function<void(int key)> KeyDownToBrowser;

protected:
    bool event(QEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
};

} // namespace korva
