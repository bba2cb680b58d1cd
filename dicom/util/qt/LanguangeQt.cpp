/*
 * Presents Qt widgets and actions to the language code as TLangComponent objects, so that
 * ApplyLanguageToForm can walk a live window without knowing Qt. Kind sorts an object by its Qt
 * class and position, and SetCaption, HasHint and SetHint use that sort to choose the Qt setter.
 * ForEachChildControl walks the widget tree below a window but stops at nested windows.
 * ForEachOwnedComponent gathers the window's named menus and actions, which may sit anywhere below
 * it. Grid columns are read and titled through the view's model header data, with a column's field
 * name kept in LangFieldRole.
 */
#include "dicom/util/qt/LanguangeQt.h"

#include <QAbstractButton>
#include <QAbstractItemModel>
#include <QAbstractItemView>
#include <QAction>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTableView>
#include <QToolBar>
#include <QToolButton>
#include <QTreeView>

#include "platform/qt/qtext.h"

namespace korva {

namespace {

// An object counts as a component only when it has an objectName that does not start with "qt_",
// the prefix Qt gives its own internal children; unnamed objects and "qt_" objects get Kind Other
// and no hint.
bool IsNamed(const QObject* o) {
    const QString name = o->objectName();
    return !name.isEmpty() && !name.startsWith(QLatin1String("qt_"));
}

// The window a component belongs to: its nearest ancestor that is a window
// and no menu (menus are windows of their own in Qt).
QWidget* OwningWindow(const QObject* o) {
    // Starts from the parent, so a window asked about itself gets its enclosing window, not
    // itself. A QAction in a QMenu in a menu bar climbs past the menu to the main window. An
    // action parented to a dialog stops at the dialog.
    for (QObject* p = o->parent(); p; p = p->parent()) {
        auto* w = qobject_cast<QWidget*>(p);
        if (w && w->isWindow() && !qobject_cast<QMenu*>(w)) return w;
    }
    return nullptr;
}

QTabWidget* TabWidgetOfPage(const QWidget* w) {
    // A tab page's parent is the QTabWidget's internal QStackedWidget, so the page is recognised
    // by that two-level chain; a stacked widget outside a tab widget gives null.
    auto* stack = qobject_cast<QStackedWidget*>(w->parentWidget());
    return stack ? qobject_cast<QTabWidget*>(stack->parentWidget()) : nullptr;
}

// Null for anything that is not an item view, or for a view without a model; the grid methods then
// report no columns and change nothing.
QAbstractItemModel* GridModel(const QObject* o) {
    auto* view = qobject_cast<const QAbstractItemView*>(o);
    return view ? view->model() : nullptr;
}

} // namespace

bool TLangQtComponent::IsComponent() const { return IsNamed(object_); }

std::string TLangQtComponent::Name() const { return FromQString(object_->objectName()); }

// Order matters. QAction is tested before the widget cast because it is no widget. QMenu comes
// before isWindow because menus are windows. isWindow comes before the control classes, so a
// top-level QLabel counts as a Form. The tab-page check is last because it tests position, not
// class.
TLangKind TLangQtComponent::Kind() const {
    if (!IsComponent()) return TLangKind::Other;
    if (qobject_cast<QAction*>(object_)) return TLangKind::Action;
    auto* w = qobject_cast<QWidget*>(object_);
    if (!w) return TLangKind::Other;
    if (qobject_cast<QMenu*>(w)) return TLangKind::MenuItem;
    if (w->isWindow()) return TLangKind::Form;
    if (qobject_cast<QLabel*>(w)) return TLangKind::Label;
    if (qobject_cast<QPushButton*>(w)) return TLangKind::Button;
    if (qobject_cast<QToolButton*>(w)) return TLangKind::SpeedButton;
    if (qobject_cast<QCheckBox*>(w)) return TLangKind::CheckBox;
    if (qobject_cast<QRadioButton*>(w)) return TLangKind::RadioButton;
    if (qobject_cast<QGroupBox*>(w)) return TLangKind::GroupBox;
    if (qobject_cast<QToolBar*>(w)) return TLangKind::ToolBar;
    if (qobject_cast<QTableView*>(w) || qobject_cast<QTreeView*>(w)) return TLangKind::DataGrid;
    if (TabWidgetOfPage(w)) return TLangKind::TabSheet;
    return TLangKind::Other;
}

void TLangQtComponent::SetCaption(std::string_view text) {
    const QString s = ToQString(text);
    // Each case casts to a class that Kind has already matched for this object; QPushButton and
    // QToolButton both set their text through QAbstractButton.
    switch (Kind()) {
    case TLangKind::Action:
        static_cast<QAction*>(object_)->setText(s);
        return;
    case TLangKind::MenuItem:
        static_cast<QMenu*>(object_)->setTitle(s);
        return;
    case TLangKind::Form:
    case TLangKind::ToolBar:
        static_cast<QWidget*>(object_)->setWindowTitle(s);
        return;
    case TLangKind::Label:
        static_cast<QLabel*>(object_)->setText(s);
        return;
    case TLangKind::Button:
    case TLangKind::SpeedButton:
    case TLangKind::CheckBox:
    case TLangKind::RadioButton:
        static_cast<QAbstractButton*>(object_)->setText(s);
        return;
    case TLangKind::GroupBox:
        static_cast<QGroupBox*>(object_)->setTitle(s);
        return;
    case TLangKind::TabSheet: {
        auto* page = static_cast<QWidget*>(object_);
        // Not null here, because Kind returns TabSheet only when TabWidgetOfPage found a tab
        // widget.
        QTabWidget* tabs = TabWidgetOfPage(page);
        tabs->setTabText(tabs->indexOf(page), s);
        return;
    }
    default:
        return;
    }
}

bool TLangQtComponent::HasHint() const {
    auto* w = qobject_cast<QWidget*>(object_);
    // Any named widget except a menu takes a tool tip, including kinds with no caption such as a
    // line edit. Actions have no hint.
    return w && IsComponent() && !qobject_cast<QMenu*>(w);
}

void TLangQtComponent::SetHint(std::string_view text) {
    if (HasHint()) static_cast<QWidget*>(object_)->setToolTip(ToQString(text));
}

void TLangQtComponent::ForEachChildControl(const std::function<void(TLangComponent&)>& fn) {
    auto* w = qobject_cast<QWidget*>(object_);
    // Menus are skipped here and reached through ForEachOwnedComponent instead.
    if (!w || qobject_cast<QMenu*>(w)) return;
    // Copy first: applying texts may make widgets add or drop children.
    const QObjectList children = w->children();
    for (QObject* child : children) {
        auto* cw = qobject_cast<QWidget*>(child);
        // Non-widget children such as layouts and actions are skipped. So are nested windows, such
        // as a dialog parented to this window, because they take their texts from their own
        // section. Unnamed widgets are still passed, so the walk can go through them.
        if (!cw || cw->isWindow()) continue;
        TLangQtComponent c(cw);
        fn(c);
    }
}

void TLangQtComponent::ForEachOwnedComponent(const std::function<void(TLangComponent&)>& fn) {
    auto* window = qobject_cast<QWidget*>(object_);
    // Only for a top-level, non-menu widget. findChildren searches the whole subtree, so the
    // OwningWindow check drops menus and actions that belong to a nested dialog. Menus are listed
    // first, then actions.
    if (!window || !window->isWindow() || qobject_cast<QMenu*>(window)) return;
    QList<QObject*> owned;
    for (QMenu* m : window->findChildren<QMenu*>())
        if (IsNamed(m) && OwningWindow(m) == window) owned.append(m);
    for (QAction* a : window->findChildren<QAction*>())
        if (IsNamed(a) && OwningWindow(a) == window) owned.append(a);
    for (QObject* o : owned) {
        TLangQtComponent c(o);
        fn(c);
    }
}

size_t TLangQtComponent::GridColumnCount() const {
    const QAbstractItemModel* model = GridModel(object_);
    return model ? static_cast<size_t>(model->columnCount()) : 0;
}

std::string TLangQtComponent::GridColumnField(size_t index) const {
    const QAbstractItemModel* model = GridModel(object_);
    if (!model) return {};
    // The index is cast to int for Qt. A column without LangFieldRole data yields an empty field
    // name.
    return FromQString(model->headerData(static_cast<int>(index), Qt::Horizontal, LangFieldRole).toString());
}

void TLangQtComponent::SetGridColumnTitle(size_t index, std::string_view text) {
    // Writes DisplayRole only, so the field name kept in LangFieldRole survives retitling.
    if (QAbstractItemModel* model = GridModel(object_))
        model->setHeaderData(static_cast<int>(index), Qt::Horizontal, ToQString(text), Qt::DisplayRole);
}

void ApplyLanguageToWidget(QWidget& window, std::string_view sectionName) {
    // An empty sectionName is passed on unchanged; choosing the objectName as the section is left
    // to ApplyLanguageToForm.
    TLangQtComponent c(&window);
    ApplyLanguageToForm(c, sectionName);
}

} // namespace korva
