#pragma once
// A message that informs without stopping the user: a warning or information
// box over a window that leaves every other window working. A QMessageBox is
// application-modal by default, and a modal box blocks the window manager's
// close of the main window, so the program would not end until the box was
// answered.
#include <QMessageBox>
#include <string>

namespace korva {

// Shows the box (objectName names it for language files and tests); it frees
// itself when closed. parent may be null.
QMessageBox* ShowNoticeBox(QWidget* parent, QMessageBox::Icon icon, const std::string& text, const char* objectName);

} // namespace korva
