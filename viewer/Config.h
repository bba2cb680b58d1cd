#pragma once
// The viewer's configuration file "korvaViewer.conf", read once at start-up
// from the current folder. Three sections, each opened by a line "{NAME}":
// MAIN (name=value settings; lines before the first header belong to it),
// OVERLAY (corner-text models by modality or SOP class) and PRESET_WL
// (window/level presets by modality). A line whose very first character is
// ";" is a comment. Every value has a default: a missing file, section or key
// is no error.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "dicom/util/Variable.h"
#include "print/params/ComposerParams.h"
#include "viewer/MainConfig.h"

namespace korva {

class TDataset;

inline constexpr char kConfigFileName[] = "korvaViewer.conf";
inline constexpr char kOverlayComposerFileName[] = "OverlayComposer.config";

// What the file holds, section by section.
struct TViewerConfigTables {
    // The MAIN section as name=value lines, as they stand in the file.
    TStringList ConfigMain;
    // Corner-text models: used when no group matches; one per OVERLAY group;
    // and the keys (modality or SOP class UID) to the index of their group.
    TStringList DefaultOverlayModel;
    std::vector<TStringList> OverlayGroups;
    TVariable OverlayKeyTable;
    // Window/level presets; element 0 always exists.
    std::vector<TPresetGroup> PresetGroups = std::vector<TPresetGroup>(1);
    // What the reading mended, one line each, for the viewer's log.
    TStringList Notices;
};

// The corner texts that come with the viewer: patient, ID, birth date and sex
// top left; institution, study and its date top right; modality, series and
// image number, series description and slice thickness bottom left; window,
// level and frame bottom right. A medium from any system carries the
// attributes they name.
const TStringList& BuiltInOverlayModel();
// The model lines an image compiles: model itself, unless it is the built-in
// one, which is fitted to the image's data set ds: a label whose attribute the
// image holds no value for is left out ("ID:" without a patient ID, the slice
// thickness of a radiograph), and the patient's name shows as the study list
// shows it ("Doe Archibald", not "Doe^Archibald").
TStringList FitOverlayModel(const TStringList& model, const TDataset& ds);

// Rebuilds tables from the file in the current folder (left empty, and one
// empty preset group, when there is none). A file that cannot be read raises
// EFOpenError.
void LoadConfig(TViewerConfigTables& tables);
// The same from the file's lines. The corner texts keep the built-in model
// wherever the file gives none: the default model when the file has no
// OVERLAY section or no lines before its first group, and the model of a
// group that has no lines of its own (noted in Notices).
void LoadConfigLines(const TStringList& lines, TViewerConfigTables& tables);

// OVERLAY lines: "[key, key...]" opens a group; other lines are model lines.
void LoadOverlayModels(const TStringList& lines, TViewerConfigTables& tables);
// PRESET_WL lines: "[name]" opens a group; other lines are "name, WW, WL".
// A width below 2 or beyond 2^24, or a level beyond +-2^24, takes the
// nearest of those bounds, and the line is noted in Notices.
void LoadPresetWL(const TStringList& lines, TViewerConfigTables& tables);

// The model of the group keyed by the SOP class UID, else by the modality,
// else DefaultOverlayModel. Keys match exactly.
const TStringList& FindOverlayModel(const TViewerConfigTables& tables, std::string_view modality,
                                    std::string_view sopClassUid);
// The window/level presets that come with the viewer, by modality: CT's
// brain, soft tissue, mediastinum, lung, liver and bone windows. Other
// modalities keep their images' own windows.
const std::vector<TPresetGroup>& BuiltInPresetGroups();
// The presets of the first group of the file named exactly key, else of the
// built-in group of that name; group 0's when none is.
TWLPreset FindPresetWL(const TViewerConfigTables& tables, std::string_view key);

// name=value lookup: the name is all before the first "=", untrimmed, matched
// without regard to case; the first matching line wins.
bool ConfigHasName(const TStringList& lines, std::string_view name);
std::string ConfigValue(const TStringList& lines, std::string_view name);

// Reads every MAIN key with its default and clamp into cfg and params, and
// gives the record's other fields the viewer's values (the corner-text model
// file beside the program in programDir). Both start from scratch. Raises
// EKorva when the model file's path does not fit its record field.
void ReadMainConfig(const TStringList& configMain, TMainConfig& cfg, TComposerParams& params,
                    const std::filesystem::path& programDir);

// Writes the viewer's implementation class UID and version name into the record.
void WriteImplementationIdentity(TComposerParams& params);

} // namespace korva
