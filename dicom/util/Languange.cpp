/*
 * Keeps one language text tree for the process and copies its texts onto component trees seen
 * through TLangComponent. LoadLanguageFile finds a file by a checked name, falling back to English
 * and then to a defaults callback. ApplyLanguageToForm picks one section and runs two walks over
 * child controls. One walk sets captions, and at each control it also sets grid column titles and,
 * through owned components, menu and action captions; the other walk sets hints. Every text is
 * looked up in that one section by a key built from the component name, and the blank flag decides
 * whether a missing key still overwrites the text.
 */
#include "dicom/util/Languange.h"

#include "platform/system.h"
#include "platform/textfile.h"

namespace korva {

using namespace varHashTables;

// Menu items, actions and data grids are left out here because ApplyLanguageMenus and
// ApplyLanguageGridColumns set their texts.
bool LangKindHasCaption(TLangKind kind) {
    switch (kind) {
    case TLangKind::Label:
    case TLangKind::Button:
    case TLangKind::BitButton:
    case TLangKind::SpeedButton:
    case TLangKind::GroupBox:
    case TLangKind::Panel:
    case TLangKind::CheckBox:
    case TLangKind::RadioButton:
    case TLangKind::RadioGroup:
    case TLangKind::Form:
    case TLangKind::ToolBar:
    case TLangKind::TabSheet:
        return true;
    default:
        return false;
    }
}

// ---- plain tree

TLangNode& TLangNode::AddControl(std::string name, TLangKind kind) {
    controls_.push_back(std::make_unique<TLangNode>(std::move(name), kind));
    return *controls_.back();
}

TLangNode& TLangNode::AddOwned(std::string name, TLangKind kind) {
    // Owned components are built without a hint, so ApplyLanguageHints never sets one on them.
    owned_.push_back(std::make_unique<TLangNode>(std::move(name), kind, false));
    return *owned_.back();
}

TLangNode* TLangNode::Find(std::string_view name) {
    // Checks this node first, then all controls depth-first, then the owned components; with
    // duplicate names, the first node reached wins.
    if (name_ == name) return this;
    for (auto* list : {&controls_, &owned_}) {
        for (auto& c : *list)
            if (TLangNode* found = c->Find(name)) return found;
    }
    return nullptr;
}

void TLangNode::ForEachChildControl(const std::function<void(TLangComponent&)>& fn) {
    for (auto& c : controls_) fn(*c);
}

void TLangNode::ForEachOwnedComponent(const std::function<void(TLangComponent&)>& fn) {
    for (auto& c : owned_) fn(*c);
}

// ---- the language tree

namespace {

struct LanguageHolder {
    TValueCellRef tree{NewValueCell()};
    LanguageHolder() { ConvertValueCell(tree.get(), TIPO_ARRAY); }
};

LanguageHolder& Holder() {
    // The holder is built once, on the first call, and its constructor turns the fresh cell into
    // an array so that sections can hang under it.
    static LanguageHolder holder;
    return holder;
}

// The text of key in section, and whether the key is there.
std::string LookUp(const TValueCell* section, const std::string& key, bool& found) {
    const TValueCell* child = ValueCellChild(section, key);
    // found lets callers tell a missing key from a key whose text is empty.
    found = child != nullptr;
    return ValueCellAsString(child);
}

std::filesystem::path FindLanguageFile(const std::filesystem::path& folder, std::string_view language) {
    // The name is checked before the filesystem is touched, so a name like "../x" or "a/b" never
    // reaches FindFileNoCase.
    if (!IsPlainLanguageName(language)) return {};
    std::filesystem::path p = FindFileNoCase(folder, std::string(language) + ".lang");
    std::error_code ec;
    // A directory with the file's name counts as missing. If the directory check fails, it reports
    // false through ec and the path is kept.
    if (p.empty() || std::filesystem::is_directory(p, ec)) return {};
    return p;
}

} // namespace

// The pointer points into the function-local static holder, so it stays valid until static
// destruction.
TValueCell* LanguageTree() { return Holder().tree.get(); }

std::filesystem::path DefaultLanguageFolder() { return ProgramDir() / "Lang"; }

bool IsPlainLanguageName(std::string_view language) {
    if (language.empty()) return false;
    // The explicit length 3 keeps the NUL in the set; a view made from the literal without a
    // length would stop at the NUL.
    if (language.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos) return false;
    // Any "..", even inside a name such as "a..b", is refused.
    return language.find("..") == std::string_view::npos;
}

void LoadLanguageFile(std::string_view language, const std::filesystem::path& folder,
                      const TFillLanguageDefaults& fillDefaults) {
    const std::filesystem::path dir = folder.empty() ? DefaultLanguageFolder() : folder;
    std::filesystem::path file = FindLanguageFile(dir, language);
    if (file.empty()) file = FindLanguageFile(dir, "English");
    if (!file.empty()) {
        LoadValueTreeFromFile(LanguageTree(), file);
    } else if (fillDefaults) {
        fillDefaults(LanguageTree());
    }
}

// ---- applying texts

void ApplyLanguageToForm(TLangComponent& control, std::string_view sectionName) {
    // An empty section name means the control's own name picks the section.
    const std::string name = sectionName.empty() ? control.Name() : std::string(sectionName);
    const TValueCell* section = ValueCellChild(LanguageTree(), name);
    // Passing true means components whose keys are missing still get LookUp's text, which
    // overwrites what they showed.
    ApplyLanguageCaptions(control, section, true);
    ApplyLanguageHints(control, section, true);
}

void ApplyLanguageCaptions(TLangComponent& component, const TValueCell* section, bool blank) {
    bool found = false;
    const std::string text = LookUp(section, component.Name(), found);
    // The root component's caption is set too, not only its children's.
    if ((found || blank) && LangKindHasCaption(component.Kind())) component.SetCaption(text);
    component.ForEachChildControl([&](TLangComponent& c) { ApplyLanguageCaptions(c, section, blank); });
    if (component.Kind() == TLangKind::DataGrid) ApplyLanguageGridColumns(component, section, blank);
    // This runs at every control reached, so the owned components of each control are visited.
    ApplyLanguageMenus(component, section, blank);
}

void ApplyLanguageGridColumns(TLangComponent& grid, const TValueCell* section, bool blank) {
    // The key is the grid name, an underscore and the field: grid "Grid1" with a column on field
    // "Name" uses "Grid1_Name".
    const std::string prefix = grid.Name() + "_";
    const size_t n = grid.GridColumnCount();
    for (size_t i = 0; i < n; ++i) {
        bool found = false;
        const std::string text = LookUp(section, prefix + grid.GridColumnField(i), found);
        if (found || blank) grid.SetGridColumnTitle(i, text);
    }
}

void ApplyLanguageMenus(TLangComponent& component, const TValueCell* section, bool blank) {
    const TLangKind kind = component.Kind();
    if (kind == TLangKind::MenuItem || kind == TLangKind::Action) {
        bool found = false;
        const std::string text = LookUp(section, component.Name(), found);
        if (found || blank) component.SetCaption(text);
    }
    // Recurses through owned components of any kind, so menus nested under menus are reached;
    // child controls are left to ApplyLanguageCaptions.
    component.ForEachOwnedComponent([&](TLangComponent& c) { ApplyLanguageMenus(c, section, blank); });
}

void ApplyLanguageHints(TLangComponent& control, const TValueCell* section, bool blank) {
    if (control.HasHint()) {
        bool found = false;
        // The hint key is the name plus "_Hint", such as "btnOk_Hint", looked up in the same
        // section as the caption.
        const std::string text = LookUp(section, control.Name() + "_Hint", found);
        if (found || blank) control.SetHint(text);
    }
    // Children are visited even when this control has no hint.
    control.ForEachChildControl([&](TLangComponent& c) { ApplyLanguageHints(c, section, blank); });
}

void GetLanguageText(std::string_view key, std::string_view section, std::string& text) {
    const TValueCell* sec = ValueCellChild(LanguageTree(), section);
    if (sec) text = ValueCellChildAsString(sec, key);
}

} // namespace korva
