#include "viewer/Config.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <system_error>

#include "dicom/Dataset.h"
#include "dicom/Element.h"
#include "dicom/Tags.h"
#include "dicom/util/Utils.h"
#include "platform/asciicase.h"
#include "platform/convert.h"
#include "platform/error.h"
#include "platform/identity.h"
#include "platform/numconv.h"
#include "platform/system.h"
#include "platform/textfile.h"
#include "viewer/ViewerMessages.h"

namespace korva {

namespace {

// Blanks here are the platform's: every byte of code 32 or below.
std::string Trim(std::string_view s) { return std::string(numconv::TrimBlanks(s)); }

std::string TrimRight(std::string_view s) {
    size_t n = s.size();
    while (n > 0 && static_cast<unsigned char>(s[n - 1]) <= ' ') --n;
    return std::string(s.substr(0, n));
}

// The text after the opening character up to the first `close`; to the end
// when there is none, or empty when emptyWithoutClose.
std::string Enclosed(std::string_view line, char close, bool emptyWithoutClose) {
    std::string_view rest = line.substr(1);
    const size_t end = rest.find(close);
    if (end == std::string_view::npos) return emptyWithoutClose ? std::string() : std::string(rest);
    return std::string(rest.substr(0, end));
}

// A line without "=" has no name.
bool FindLine(const TStringList& lines, std::string_view name, std::string_view& value) {
    for (const std::string& line : lines) {
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        if (SameTextAscii(std::string_view(line).substr(0, eq), name)) {
            value = std::string_view(line).substr(eq + 1);
            return true;
        }
    }
    return false;
}

// Bounds of what the consumers compute with: a colour is 0x00BBGGRR, a port a
// TCP port, and lengths are multiplied by device resolutions, which a length
// beyond any film or screen would carry past the integer range.
constexpr int32_t kMaxColor = 0xFFFFFF;
constexpr int32_t kMaxPort = 65535;
constexpr int32_t kMaxMillimetres = 1000;
constexpr int32_t kMaxFontPoints = 1000;
// A window narrower than 2 grey levels is never used: the image's window
// takes 2 in its place. Presets are integers held as 32-bit floats, which
// hold every integer only up to 2^24: a preset beyond it would not be the
// window written, and its rounded text would leave the 32-bit range.
constexpr int32_t kMinWindowWidth = 2;
constexpr int32_t kMaxWindowValue = 1 << 24;

} // namespace

bool ConfigHasName(const TStringList& lines, std::string_view name) {
    std::string_view v;
    return FindLine(lines, name, v);
}

std::string ConfigValue(const TStringList& lines, std::string_view name) {
    std::string_view v;
    return FindLine(lines, name, v) ? std::string(v) : std::string();
}

// ---------------------------------------------------------------- file

namespace {

// A part of a built-in corner-text line. A part that names an attribute is
// left out, label and all, on an image that holds no value for it; the
// patient's name shows as the study list shows it.
struct TBuiltInPart {
    std::string_view text;
    uint32_t tag = 0;  // 0: always shown (its placeholders may still come out empty)
    bool personName = false;
};
struct TBuiltInLine {
    char corner;
    std::vector<TBuiltInPart> parts;
};

const std::vector<TBuiltInLine>& BuiltInLines() {
    static const std::vector<TBuiltInLine> lines{
        {'1', {{"$(0010,0010)", tag::PatientName, true}}},
        {'1', {{"ID: $(0010,0020)", tag::PatientID}}},
        {'1', {{"$(0010,0030)  $(0010,0040)"}}},
        {'0', {{"$(0008,0080)"}}},
        {'0', {{"$(0008,1030)"}}},
        {'0', {{"$(0008,0020)  $(0008,0030)"}}},
        {'2', {{"$(0008,0060)"}, {" Se: $(0020,0011)", tag::SeriesNumber}, {"  Im: $(0020,0013)", tag::InstanceNumber}}},
        {'2', {{"$(0008,103E)"}}},
        {'2', {{"Sp: $(0018,0050).1 mm", tag::SliceThickness}}},
        {'3', {{"W: #(0)  L: #(1)"}}},
        {'3', {{"Fr: #(2) / #(3)"}}},
    };
    return lines;
}

// Family and given name of the first group that holds a name, as the study
// list shows a patient: "Doe^Archibald" is "Doe Archibald".
std::string PersonNameText(std::string_view pn) {
    for (int g = 0; g < 3; ++g) {
        const std::string group = TElement::GetGroupPN(pn, g);
        const std::string name =
            Trim(TElement::GetComponentPN(group, 0) + " " + TElement::GetComponentPN(group, 1));
        if (!name.empty()) return name;
    }
    return {};
}

// Text that a model line shows as it stands: a "$" followed by a control
// character (which the compiling drops) starts no placeholder.
std::string LiteralModelText(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (static_cast<unsigned char>(c) < 32) continue;
        out += c;
        if (c == '$') out += '\x01';
    }
    return out;
}

} // namespace

const TStringList& BuiltInOverlayModel() {
    static const TStringList model = [] {
        TStringList m;
        for (const TBuiltInLine& l : BuiltInLines()) {
            std::string text{l.corner, ':'};
            for (const TBuiltInPart& p : l.parts) text += p.text;
            m.push_back(std::move(text));
        }
        return m;
    }();
    return model;
}

TStringList FitOverlayModel(const TStringList& model, const TDataset& ds) {
    if (model != BuiltInOverlayModel()) return model;
    TStringList fitted;
    for (const TBuiltInLine& l : BuiltInLines()) {
        std::string text;
        for (const TBuiltInPart& p : l.parts) {
            if (p.tag == 0) {
                text += p.text;
                continue;
            }
            // A person name's groups are its values: the name is read whole.
            if (p.personName)
                text += LiteralModelText(PersonNameText(ds.GetValueAsMultipleStringDef(p.tag, "")));
            else if (!Trim(ds.GetValueAsStringsDef(p.tag, "", 0)).empty())
                text += p.text;
        }
        if (!text.empty()) fitted.push_back(std::string{l.corner, ':'} + text);
    }
    return fitted;
}

void LoadConfigLines(const TStringList& lines, TViewerConfigTables& tables) {
    tables.ConfigMain.clear();
    tables.Notices.clear();
    TStringList overlayLines, presetLines;
    TStringList* target = &tables.ConfigMain;
    // The overlay group headers met, in order, for the notices.
    TStringList groupHeaders;
    for (const std::string& line : lines) {
        if (!line.empty() && line[0] == '{') {
            const std::string name = UpperAscii(Trim(Enclosed(line, '}', true)));
            if (name == "MAIN")
                target = &tables.ConfigMain;
            else if (name == "OVERLAY")
                target = &overlayLines;
            else if (name == "PRESET_WL")
                target = &presetLines;
            else
                target = nullptr;
            continue;
        }
        if (!line.empty() && line[0] == ';') continue;
        if (numconv::TrimBlanks(line).empty()) continue;
        if (target) target->push_back(line);
        if (target == &overlayLines && line[0] == '[') groupHeaders.push_back(line);
    }
    LoadOverlayModels(overlayLines, tables);
    // Without a model of its own an image would show no corner text at all:
    // nothing would say whose images these are.
    if (tables.DefaultOverlayModel.empty()) tables.DefaultOverlayModel = BuiltInOverlayModel();
    for (size_t g = 0; g < tables.OverlayGroups.size(); ++g) {
        if (!tables.OverlayGroups[g].empty()) continue;
        tables.OverlayGroups[g] = tables.DefaultOverlayModel;
        tables.Notices.push_back(std::string(kConfigFileName) + ", {OVERLAY}: " + msg::OverlayGroupWithoutLines +
                                 groupHeaders[g] + msg::OverlayGroupUsesDefault);
    }
    LoadPresetWL(presetLines, tables);
}

void LoadConfig(TViewerConfigTables& tables) {
    std::error_code ec;
    const std::filesystem::path file(kConfigFileName);
    const auto st = std::filesystem::status(file, ec);
    // As the platform's file test: a folder of that name is no file.
    if (ec || !std::filesystem::exists(st) || std::filesystem::is_directory(st)) {
        LoadConfigLines({}, tables);
        return;
    }
    // A pipe or device is refused by the reading.
    LoadConfigLines(ReadTextFileLines(file), tables);
}

// ---------------------------------------------------------------- overlay

void LoadOverlayModels(const TStringList& lines, TViewerConfigTables& tables) {
    TVariable& keyTable = tables.OverlayKeyTable;
    std::vector<TStringList>& groups = tables.OverlayGroups;
    keyTable.AssignArray();
    groups.clear();
    tables.DefaultOverlayModel.clear();
    for (const std::string& line : lines) {
        if (!line.empty() && line[0] == '[') {
            groups.emplace_back();
            const int32_t index = static_cast<int32_t>(groups.size() - 1);
            const std::string keys = Trim(Enclosed(line, ']', false));
            size_t start = 0;
            for (;;) {
                const size_t comma = keys.find(',', start);
                const std::string key = Trim(std::string_view(keys).substr(start, comma - start));
                // A key named again maps to the last group naming it.
                if (!key.empty()) keyTable.Element(key)->AssignInteger(index);
                if (comma == std::string::npos) break;
                start = comma + 1;
            }
            continue;
        }
        TStringList& model = groups.empty() ? tables.DefaultOverlayModel : groups.back();
        model.push_back(TrimRight(line));
    }
}

const TStringList& FindOverlayModel(const TViewerConfigTables& tables, std::string_view modality,
                                    std::string_view sopClassUid) {
    // The table is read by path, in which "/" separates keys: such a key never matches.
    auto group = [&tables](std::string_view key) -> const TStringList* {
        if (key.find('/') != std::string_view::npos) return nullptr;
        const int32_t i = tables.OverlayKeyTable.PathValueAsIntegerDef(key, -1);
        return i >= 0 && static_cast<size_t>(i) < tables.OverlayGroups.size()
                   ? &tables.OverlayGroups[static_cast<size_t>(i)]
                   : nullptr;
    };
    if (const TStringList* m = group(sopClassUid)) return *m;
    if (const TStringList* m = group(modality)) return *m;
    return tables.DefaultOverlayModel;
}

// ---------------------------------------------------------------- presets

namespace {

// A preset's integer text as the value it stands for: a decimal integer
// beyond the 32-bit range still lies on its side of it (the clamp that
// follows brings it to the nearest bound), not at def; other text that is no
// integer gives def.
int64_t PresetInteger(std::string_view text, int32_t def) {
    int32_t narrow = 0;
    if (TryStrToInt(text, narrow)) return narrow;
    int64_t wide = 0;
    if (TryStrToInt64(text, wide)) return wide;
    const bool negative = !text.empty() && text[0] == '-';
    const std::string_view digits = text.substr(!text.empty() && (text[0] == '-' || text[0] == '+') ? 1 : 0);
    if (!digits.empty() && std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return negative ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
    return def;
}

} // namespace

void LoadPresetWL(const TStringList& lines, TViewerConfigTables& tables) {
    std::vector<TPresetGroup>& groups = tables.PresetGroups;
    groups.assign(1, TPresetGroup{});
    for (const std::string& line : lines) {
        if (!line.empty() && line[0] == '[') {
            groups.push_back(TPresetGroup{Trim(Enclosed(line, ']', false)), {}});
            continue;
        }
        int pos = 1;
        std::string name, ww, wl;
        ReadToken(line, pos, U',', name);
        ReadToken(line, pos, U',', ww);
        ReadToken(line, pos, U',', wl);
        TWL preset;
        preset.Nome = Trim(name);
        const int64_t width = PresetInteger(Trim(ww), 2), level = PresetInteger(Trim(wl), 0);
        const auto keptWidth = static_cast<int32_t>(std::clamp<int64_t>(width, kMinWindowWidth, kMaxWindowValue));
        const auto keptLevel = static_cast<int32_t>(std::clamp<int64_t>(level, -kMaxWindowValue, kMaxWindowValue));
        if (keptWidth != width || keptLevel != level)
            tables.Notices.push_back(std::string(kConfigFileName) + ", {PRESET_WL}: " + msg::PresetLine + line +
                                     msg::PresetOutOfRange + std::to_string(keptWidth) + msg::PresetLevel +
                                     std::to_string(keptLevel) + msg::PresetUsed);
        preset.WW = static_cast<float>(keptWidth);
        preset.WL = static_cast<float>(keptLevel);
        groups.back().Presets.push_back(std::move(preset));
    }
}

const std::vector<TPresetGroup>& BuiltInPresetGroups() {
    static const std::vector<TPresetGroup> groups{
        {"CT",
         {{"Brain", 80, 40},
          {"Soft tissue", 400, 40},
          {"Mediastinum", 350, 50},
          {"Lung", 1500, -600},
          {"Liver", 150, 30},
          {"Bone", 1800, 400}}},
    };
    return groups;
}

TWLPreset FindPresetWL(const TViewerConfigTables& tables, std::string_view key) {
    for (const TPresetGroup& g : tables.PresetGroups)
        if (g.Name == key) return g.Presets;
    // The file's unnamed group serves only what no group names, the file's or the viewer's.
    for (const TPresetGroup& g : BuiltInPresetGroups())
        if (g.Name == key) return g.Presets;
    return tables.PresetGroups.empty() ? TWLPreset{} : tables.PresetGroups[0].Presets;
}

// ---------------------------------------------------------------- MAIN keys

void ReadMainConfig(const TStringList& configMain, TMainConfig& cfg, TComposerParams& params,
                    const std::filesystem::path& programDir) {
    cfg = TMainConfig{};
    params = TComposerParams{};
    auto has = [&](std::string_view name) { return ConfigHasName(configMain, name); };
    auto text = [&](std::string_view name) { return ConfigValue(configMain, name); };
    auto trimmed = [&](std::string_view name) { return Trim(ConfigValue(configMain, name)); };
    auto integer = [&](std::string_view name, int32_t def) { return StrToIntDef(text(name), def); };
    auto trimmedInt = [&](std::string_view name, int32_t def) { return StrToIntDef(trimmed(name), def); };
    auto clamp = [](int32_t v, int32_t lo, int32_t hi) { return std::clamp(v, lo, hi); };
    // A value outside [lo, hi] takes the default.
    auto within = [](int32_t v, int32_t lo, int32_t hi, int32_t def) { return v >= lo && v <= hi ? v : def; };
    auto color = [&](std::string_view name, int32_t def) { return within(integer(name, def), 0, kMaxColor, def); };
    auto trimmedColor = [&](std::string_view name, int32_t def) {
        return within(trimmedInt(name, def), 0, kMaxColor, def);
    };
    auto millimetres = [&](std::string_view name, int32_t def, int32_t lo) {
        return clamp(trimmedInt(name, def), lo, kMaxMillimetres);
    };
    // Font names and the label text keep at most 100 characters; the record
    // field then keeps the whole characters that fit its 100 bytes.
    auto shortText = [&](auto& field, std::string_view name, std::string_view def) {
        const std::string v = trimmed(name);
        field.Set(v.empty() ? std::string(def) : TruncateStr(v, 100));
    };

    cfg.Lang = text("LANG");
    if (has("HOST")) cfg.Host = trimmed("HOST");
    if (has("PORT_HTTP")) cfg.PortHttp = within(integer("PORT_HTTP", 3080), 1, kMaxPort, 3080);
    if (has("DBNAME")) cfg.DbName = text("DBNAME");
    cfg.HttpsCaFile = trimmed("HTTPS_CA_FILE");
    constexpr int32_t kTextDeadline = DefaultTextDeadlineMs / 1000;
    cfg.RequestDeadlineMs = within(trimmedInt("REQUEST_DEADLINE", kTextDeadline), 1, 86400, kTextDeadline) * 1000;
    // More than the largest object accepted asks for the largest; no number, or none above 0, for the default.
    constexpr int32_t kMaxObjectMb = int32_t(MaxObjectBytesLimit >> 20);
    constexpr int32_t kDefObjectMb = int32_t(DefaultMaxObjectBytes >> 20);
    const int32_t objectMb = trimmedInt("MAX_OBJECT_MB", kDefObjectMb);
    cfg.MaxObjectBytes = uint64_t(objectMb < 1 ? kDefObjectMb : std::min(objectMb, kMaxObjectMb)) << 20;
    cfg.ObjColor = color("OBJ_COLOR", 65535);
    cfg.ObjColorSel = color("OBJ_COLOR_SEL", 255);
    cfg.OverlayColor = color("OVERLAY_COLOR", 16777215);
    cfg.OrientationColor = color("ORIENTATION_COLOR", 65535);
    const std::string compression = UpperAscii(trimmed("COMPRESSION"));
    cfg.Compression = compression == "ZIP"        ? cmpZip
                      : compression == "LOSSLESS" ? cmpLossless
                      : compression == "SPECTRAL" ? cmpSpectral
                                                  : cmpNone;
    cfg.Quality = trimmedInt("QUALITY", 95);
    constexpr int32_t kConverterDeadline = kChildTimeoutMs / 1000;
    cfg.ConverterDeadlineMs =
        within(trimmedInt("CONVERTER_DEADLINE", kConverterDeadline), 1, 86400, kConverterDeadline) * 1000;
    if (cfg.Quality < 10 || cfg.Quality > 100) cfg.Quality = 95;
    if (has("LOAD_CD_WITH_THREAD")) {
        cfg.LoadCDWithThread = trimmedInt("LOAD_CD_WITH_THREAD", 0);
        if (cfg.LoadCDWithThread < 0 || cfg.LoadCDWithThread > 2) cfg.LoadCDWithThread = 0;
    }
    cfg.ReportFontName = trimmed("REPORT_FONT_NAME");
    cfg.ReportFontSize = within(trimmedInt("REPORT_FONT_SIZE", 12), 1, kMaxFontPoints, 12);

    params.MaxFilms = std::max(trimmedInt("MAXFILMS", 0), 0);
    params.mmSpazioFraImages = millimetres("SPACE_IMAGES_MM", 0, 0);
    params.IsSaveToner = trimmedInt("SAVE_TONER", 0) != 0;
    shortText(params.fontOverlay, "PRINT_OVERLAY_FONT", "Arial");
    params.mmHeightOverlay = millimetres("PRINT_OVERLAY_SIZE_MM", 7, 1);
    params.coloreOverlay = color("PRINT_OVERLAY_COLOR", 255);
    shortText(params.fontMisure, "PRINT_MISURE_FONT", "Arial");
    params.mmHeightMisure = millimetres("PRINT_MISURE_SIZE_MM", 5, 1);
    params.coloreMisure = color("PRINT_MISURE_COLOR", 65535);
    params.coloreMisureSel = color("PRINT_MISURE_COLOR_SELECTED", 255);
    shortText(params.fontLabel, "PRINT_LABEL_FONT", "Arial");
    params.mmHeightLabel = millimetres("PRINT_LABEL_SIZE_MM", 6, 1);
    params.coloreLabel = color("PRINT_LABEL_COLOR", 16777215);
    params.bkColorLabel = color("PRINT_LABEL_COLOR_BKGRD", 0);
    shortText(params.LabelDefault, "PRINT_LABEL_DEF", "NEW LABEL");
    params.trasparentLabel = trimmedInt("PRINT_LABEL_BKGRD_TRASP", 1) != 0;
    params.boldLabel = trimmedInt("PRINT_LABEL_BOLD", 0) != 0;
    params.corsiveLabel = trimmedInt("PRINT_LABEL_CURSIVE", 0) != 0;
    params.dmmBorderBox = clamp(trimmedInt("PRINT_BORDER_BOX_DMM", 0), 0, kMaxMillimetres * 10);
    params.colorBorderBox = trimmedColor("PRINT_BORDER_BOX_COLOR", 16777215);

    cfg.FuncSx = trimmedInt("FUNC_SX", fsxNone);
    cfg.Unlink = UpperAscii(trimmed("UNLINK")) == "YES";
    cfg.Overlay = UpperAscii(trimmed("OVERLAY")) != "NO";
    cfg.AutoCine = UpperAscii(trimmed("AUTOCINE")) == "YES";
    // The cine timer needs a positive rate: 0 or less runs at the slowest speed.
    cfg.AutoCineSpeed = clamp(trimmedInt("AUTOCINESPEED", 12), 1, 20);
    cfg.Monitor = trimmedInt("MONITOR", -1);
    if (const std::string path = trimmed("PATH_BUFFER"); !path.empty()) cfg.PathBuffer = path;
    cfg.MaxStudi = clamp(trimmedInt("MAX_STUDI", 100), 10, 500);
    std::string volume = text("MAX_SPAZIO_VOLUME");
    std::erase(volume, '%');
    cfg.MaxSpazioVolume = clamp(StrToIntDef(Trim(volume), 90), 10, 100);

    // Fields no key sets.
    params.Left = 0;
    params.Top = 0;
    params.Width = 400;
    params.Height = 800;
    params.PathConfigOverlay.SetPath(programDir / kOverlayComposerFileName, "PathConfigOverlay");
    params.CountX = 4;
    params.CountY = 4;
    params.TypeView = tvWholePage;
    params.ViewZoom = 100;
    params.IsVertical = true;
    params.IdFilmSize = 12;
    params.OverlayVisible = true;
    params.AETitle.Set("KORVIEWER");
    params.Timeout = 5000;
    WriteImplementationIdentity(params);
}

std::filesystem::path TMainConfig::DefaultBufferFolder() {
    try {
        return UserFolder("XDG_CACHE_HOME", ".cache") / "KorvaBuffer";
    } catch (const EKorva&) {
        return "KorvaBuffer";
    }
}

void WriteImplementationIdentity(TComposerParams& params) {
    params.ImplementationClassUID.Set(kImplementationClassUid);
    params.ImplementationVersionName.Set(kImplementationVersionName);
}

} // namespace korva
