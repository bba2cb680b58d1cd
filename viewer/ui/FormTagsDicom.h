#pragma once
// The "Tags dicom" window: every element of an image's file, one line each,
// in a read-only memo.
#include <QDialog>
#include <string>
#include <vector>

class QPlainTextEdit;

namespace korva {

class TfrmTagsDicom : public QDialog {
public:
    explicit TfrmTagsDicom(const std::vector<std::string>& lines, QWidget* parent = nullptr);

    QPlainTextEdit* Memo;
};

// Shows the window modally over the active window; returns once it closes.
void ShowTagsWindow(const std::vector<std::string>& lines);

} // namespace korva
