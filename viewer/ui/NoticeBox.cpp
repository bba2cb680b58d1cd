/*
 * Creates a non-modal OK box that deletes itself on close and returns at once, so the caller never
 * waits for an answer.
 */
#include "viewer/ui/NoticeBox.h"

#include "platform/qt/qtext.h"

namespace korva {

QMessageBox* ShowNoticeBox(QWidget* parent, QMessageBox::Icon icon, const std::string& text, const char* objectName) {
    auto* box = new QMessageBox(icon, QStringLiteral("korvaViewer"), ToQString(text), QMessageBox::Ok, parent);
    box->setObjectName(QLatin1String(objectName));
    box->setWindowModality(Qt::NonModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->show();
    return box;
}

} // namespace korva
