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

#include "viewer/Kernel.h"

namespace korva {

inline constexpr char kConfigFileName[] = "korvaViewer.conf";
inline constexpr char kOverlayComposerFileName[] = "OverlayComposer.config";

// Rebuilds ConfigMain, the overlay tables and the preset groups from the file
// in the current folder (left empty, and one empty preset group, when there is
// none). A file that cannot be read raises EFOpenError.
void LoadConfig();
// The same from the file's lines.
void LoadConfigLines(const TStringList& lines);

// OVERLAY lines: "[key, key...]" opens a group; other lines are model lines.
void LoadOverlayModels(const TStringList& lines);
// PRESET_WL lines: "[name]" opens a group; other lines are "name, WW, WL".
void LoadPresetWL(const TStringList& lines);

// The model of the group keyed by the SOP class UID, else by the modality,
// else DefaultOverlayModel. Keys match exactly.
const TStringList& FindOverlayModel(std::string_view modality, std::string_view sopClassUid);
// The presets of the first group named exactly key; group 0's when none is.
TWLPreset FindPresetWL(std::string_view key);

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
// The same for MainConfig and ComposerParams from ConfigMain.
void ReadMainConfig();

} // namespace korva
