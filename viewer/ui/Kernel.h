#pragma once
// The viewer's process-wide state: what the configuration file sets, the print
// parameter record handed to the print library, and the mode switches that
// the viewer's windows share. The windows (viewer/ui) read it and hand the
// values inward as context structs; the modules below them cannot include it.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "display/study/ListImages.h"
#include "print/params/ComposerParams.h"
#include "viewer/Config.h"
#include "viewer/MainConfig.h"

namespace korva {

// The configuration file's sections.
extern TViewerConfigTables ConfigTables;

extern TMainConfig MainConfig;
// The record handed to the print library when it starts.
extern TComposerParams ComposerParams;

extern bool SeriesLinked;           // true: tile mode; false: series mode
extern bool ShowListAtRemoteStart;  // cleared by "-NOLIST"
extern bool NoButtonList;           // cleared by "-NOBUTTONLIST"

// The study loaded in the viewer: every panel, preview and the report window
// read it. Made by InitKernel, freed by DoneKernel.
extern std::unique_ptr<TListImage> GlobalListImage;

// The process-wide state's start, before any window: the switches of the
// command line, the configuration file of the current folder, the language
// file, the buffer folder. Raises EKorva when the buffer folder can be made
// under neither its configured nor its default name. The list's messages go to
// host, which outlives the list.
void InitKernel(int argc, const char* const* argv, IStudyHost& host);
// Frees what InitKernel made; after the windows are gone.
void DoneKernel();
// Makes the buffer folder: the configured one, else the default one; the name
// that stands. Raises EKorva when neither can be made. When the configured
// one cannot be made, notice says which folder is used instead and why.
std::filesystem::path MakeBufferFolder(const std::filesystem::path& configured, std::string* notice = nullptr);

} // namespace korva
