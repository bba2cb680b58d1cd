#pragma once
// Language files: one process-wide text tree holding the loaded language, from
// which windows take their captions, hints, menu and action captions and grid
// column titles, and code takes message texts (section "STRINGS").
//
// Windows are reached through TLangComponent, so that the same rules apply to
// a Qt widget tree (dicom/util/qt) and to the plain tree below (tests, tools).
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "dicom/util/varHashTables.h"

namespace korva {

// The kinds of component whose caption a language file sets.
enum class TLangKind {
    Other,  // no caption of its own
    Label,
    Button,
    BitButton,
    SpeedButton,
    GroupBox,
    Panel,
    CheckBox,
    RadioButton,
    RadioGroup,
    Form,
    ToolBar,
    TabSheet,
    MenuItem,
    Action,
    DataGrid,
};

// True for the kinds whose caption ApplyLanguageCaptions sets.
bool LangKindHasCaption(TLangKind kind);

// One component of a window as the language rules see it.
class TLangComponent {
public:
    virtual ~TLangComponent() = default;
    // The key of the component in its window's section.
    virtual std::string Name() const = 0;
    virtual TLangKind Kind() const = 0;
    virtual void SetCaption(std::string_view text) = 0;
    // Controls carry hints; menu items, actions and similar components do not.
    virtual bool HasHint() const = 0;
    virtual void SetHint(std::string_view text) = 0;
    // The controls placed on this one (windowed controls only).
    virtual void ForEachChildControl(const std::function<void(TLangComponent&)>& fn) = 0;
    // The components this one owns (menus, menu items, actions of a window).
    virtual void ForEachOwnedComponent(const std::function<void(TLangComponent&)>& fn) = 0;
    // Data grid columns: the field each shows and its title.
    virtual size_t GridColumnCount() const { return 0; }
    virtual std::string GridColumnField(size_t /*index*/) const { return {}; }
    virtual void SetGridColumnTitle(size_t /*index*/, std::string_view /*text*/) {}
};

// A plain component tree: a stand-in for a window that holds its texts as data.
class TLangNode : public TLangComponent {
public:
    struct Column {
        std::string field;
        std::string title;
    };

    TLangNode(std::string name, TLangKind kind, bool hasHint = true)
        : name_(std::move(name)), kind_(kind), hasHint_(hasHint) {}

    // Adds a child control (placed on this one) and returns it.
    TLangNode& AddControl(std::string name, TLangKind kind);
    // Adds a component owned by this one that is no control (menu item, action).
    TLangNode& AddOwned(std::string name, TLangKind kind);
    void AddColumn(std::string field, std::string title = {}) { columns_.push_back({std::move(field), std::move(title)}); }

    const std::string& Caption() const { return caption_; }
    const std::string& Hint() const { return hint_; }
    const std::vector<Column>& Columns() const { return columns_; }
    void SetCaptionText(std::string text) { caption_ = std::move(text); }
    void SetHintText(std::string text) { hint_ = std::move(text); }
    // Depth-first search by name over controls and owned components.
    TLangNode* Find(std::string_view name);

    std::string Name() const override { return name_; }
    TLangKind Kind() const override { return kind_; }
    void SetCaption(std::string_view text) override { caption_ = text; }
    bool HasHint() const override { return hasHint_; }
    void SetHint(std::string_view text) override { hint_ = text; }
    void ForEachChildControl(const std::function<void(TLangComponent&)>& fn) override;
    void ForEachOwnedComponent(const std::function<void(TLangComponent&)>& fn) override;
    size_t GridColumnCount() const override { return columns_.size(); }
    std::string GridColumnField(size_t index) const override { return columns_[index].field; }
    void SetGridColumnTitle(size_t index, std::string_view text) override { columns_[index].title = text; }

private:
    std::string name_;
    TLangKind kind_;
    bool hasHint_;
    std::string caption_;
    std::string hint_;
    std::vector<Column> columns_;
    std::vector<std::unique_ptr<TLangNode>> controls_;
    std::vector<std::unique_ptr<TLangNode>> owned_;
};

// The process-wide language tree: an array cell whose children are sections.
varHashTables::TValueCell* LanguageTree();

// The folder "Lang" beside the program file.
std::filesystem::path DefaultLanguageFolder();

// True when language may name a file in the language folder: a plain name,
// without path separators or "..".
bool IsPlainLanguageName(std::string_view language);

using TFillLanguageDefaults = std::function<void(varHashTables::TValueCell* tree)>;

// Loads folder/<language>.lang, else folder/English.lang, else hands the tree
// to fillDefaults (when given). An empty folder means DefaultLanguageFolder().
// A name that is no plain file name is treated as a missing file. Raises
// EFOpenError when a file that exists cannot be read.
void LoadLanguageFile(std::string_view language, const std::filesystem::path& folder = {},
                      const TFillLanguageDefaults& fillDefaults = {});

void ApplyLanguageToForm(TLangComponent& control, std::string_view sectionName = {});
void ApplyLanguageCaptions(TLangComponent& component, const varHashTables::TValueCell* section, bool blank);
void ApplyLanguageGridColumns(TLangComponent& grid, const varHashTables::TValueCell* section, bool blank);
void ApplyLanguageMenus(TLangComponent& component, const varHashTables::TValueCell* section, bool blank);
void ApplyLanguageHints(TLangComponent& control, const varHashTables::TValueCell* section, bool blank);

// text becomes the key's text when the section exists (empty when the key is
// missing); with no such section text keeps what the caller put there.
void GetLanguageText(std::string_view key, std::string_view section, std::string& text);

} // namespace korva
