#pragma once
// Language texts on Qt widget trees. Widgets and actions are addressed by
// objectName, which windows set to their components' names:
//   window (not a menu)         window title      Form
//   QLabel                      text              Label
//   QPushButton                 text              Button
//   QToolButton                 text              SpeedButton
//   QCheckBox, QRadioButton     text              CheckBox, RadioButton
//   QGroupBox                   title             GroupBox
//   QToolBar                    window title      ToolBar
//   page of a QTabWidget        tab text          TabSheet
//   QMenu                       title             MenuItem
//   QAction                     text              Action
//   QTableView, QTreeView       header labels     DataGrid
// A control's hint is its tool tip. A grid column's field name is the model's
// horizontal header data in LangFieldRole. Unnamed objects and Qt's own
// ("qt_" names) are no components: they are only walked through.
#include <QObject>
#include <QWidget>

#include <string_view>

#include "dicom/util/Languange.h"

namespace korva {

constexpr int LangFieldRole = Qt::UserRole;

// The language component view of a widget or action; it does not own it.
class TLangQtComponent : public TLangComponent {
public:
    explicit TLangQtComponent(QObject* object) : object_(object) {}

    std::string Name() const override;
    TLangKind Kind() const override;
    void SetCaption(std::string_view text) override;
    bool HasHint() const override;
    void SetHint(std::string_view text) override;
    void ForEachChildControl(const std::function<void(TLangComponent&)>& fn) override;
    void ForEachOwnedComponent(const std::function<void(TLangComponent&)>& fn) override;
    size_t GridColumnCount() const override;
    std::string GridColumnField(size_t index) const override;
    void SetGridColumnTitle(size_t index, std::string_view text) override;

private:
    bool IsComponent() const;
    QObject* object_;
};

// ApplyLanguageToForm on a window: its section is sectionName, or the
// window's objectName when that is empty.
void ApplyLanguageToWidget(QWidget& window, std::string_view sectionName = {});

} // namespace korva
