/*
 * Builds a modal dialog that shows prepared tag lines, one per line, in a read-only, unwrapped,
 * fixed-pitch memo.
 */
#include "viewer/ui/FormTagsDicom.h"

#include <QApplication>
#include <QFontDatabase>
#include <QPlainTextEdit>
#include <QVBoxLayout>

#include "platform/qt/qtext.h"

namespace korva {

TfrmTagsDicom::TfrmTagsDicom(const std::vector<std::string>& lines, QWidget* parent) : QDialog(parent) {
    setObjectName("frmTagsDicom");
    setWindowTitle("Tags dicom");
    Memo = new QPlainTextEdit(this);
    Memo->setObjectName("Memo1");
    Memo->setReadOnly(true);
    Memo->setLineWrapMode(QPlainTextEdit::NoWrap);
    // Columns of tags, VRs and lengths line up only in a fixed-pitch font.
    Memo->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    QStringList text;
    text.reserve(static_cast<qsizetype>(lines.size()));
    for (const std::string& l : lines) text << ToQString(l);
    // Joined with '\n' only, so no empty line follows the last element.
    Memo->setPlainText(text.join('\n'));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(Memo);
    resize(760, 560);
}

void ShowTagsWindow(const std::vector<std::string>& lines) {
    // The dialog lives on the stack and exec blocks until it closes, so it is destroyed as
    // ShowTagsWindow returns; a null active window leaves it without a parent.
    TfrmTagsDicom form(lines, QApplication::activeWindow());
    form.exec();
}

} // namespace korva
