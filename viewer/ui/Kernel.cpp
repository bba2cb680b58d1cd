/*
 * Defines the viewer's process-wide state and brings it up and down. InitKernel resets the
 * switches, reads the command line and creates the global study list. It then loads the
 * configuration and language file, settles the buffer folder, and only after that logs the
 * collected notices. DoneKernel frees the list and empties the tables again.
 */
#include "viewer/ui/Kernel.h"

#include "dicom/util/Languange.h"
#include "platform/Logs.h"
#include "platform/error.h"
#include "platform/system.h"
#include "platform/asciicase.h"
#include "viewer/Config.h"
#include "viewer/ui/ViewerUiMessages.h"

namespace korva {

TViewerConfigTables ConfigTables;

TMainConfig MainConfig;
TComposerParams ComposerParams{};

bool SeriesLinked = true;
bool ShowListAtRemoteStart = true;
bool NoButtonList = true;
std::unique_ptr<TListImage> GlobalListImage;

std::filesystem::path MakeBufferFolder(const std::filesystem::path& configured, std::string* notice) {
    // Two candidates, in order: the configured folder, then the default. If the configured name is
    // the default, a failure throws on the first pass.
    for (const auto& dir : {configured, TMainConfig::DefaultBufferFolder()}) {
        std::error_code ec;
        // An existing folder is always accepted.
        if (std::filesystem::is_directory(dir, ec) || std::filesystem::create_directories(dir, ec)) return dir;
        if (dir == TMainConfig::DefaultBufferFolder())
            throw EKorva(msg::BufferFolderCannotCreate + dir.string() + "\"");
        // Written only when the configured folder failed. It names the fallback and gives either
        // the system error or, when creating reported no error, that the path is not a folder.
        if (notice)
            *notice = msg::BufferFolderNotUsable + dir.string() + msg::BufferFolderNotUsableWhy +
                      (ec ? ec.message() : std::string(msg::BufferFolderNotAFolder)) + msg::BufferFolderDefaultUsed +
                      TMainConfig::DefaultBufferFolder().string() + "\"";
    }
    return configured;  // not reached
}

void InitKernel(int argc, const char* const* argv, IStudyHost& host) {
    ConfigTables.OverlayKeyTable.Clear();
    SeriesLinked = true;
    ShowListAtRemoteStart = true;
    NoButtonList = true;
    // Switches match in any letter case: "-nolist" and "-NoList" both clear ShowListAtRemoteStart.
    for (int i = 1; i < argc; ++i)
        if (UpperAscii(argv[i]) == "-NOLIST") ShowListAtRemoteStart = false;
    for (int i = 1; i < argc; ++i)
        if (UpperAscii(argv[i]) == "-NOBUTTONLIST") NoButtonList = false;
    GlobalListImage = std::make_unique<TListImage>(host);
    ConfigTables.DefaultOverlayModel.clear();
    ConfigTables.ConfigMain.clear();
    LoadConfig(ConfigTables);
    LoadLanguageFile(ConfigValue(ConfigTables.ConfigMain, "LANG"));
    ReadMainConfig(ConfigTables.ConfigMain, MainConfig, ComposerParams, ProgramDir());
    std::string bufferNotice;
    MainConfig.PathBuffer = MakeBufferFolder(MainConfig.PathBuffer, &bufferNotice);
    if (!bufferNotice.empty()) ConfigTables.Notices.push_back(bufferNotice);
    // The log lives in the buffer folder: only now can it take them.
    for (const std::string& line : ConfigTables.Notices) host.LogLine(TLog::LevelWarning, line);
}

void DoneKernel() {
    GlobalListImage.reset();
    ConfigTables.OverlayGroups.clear();
    ConfigTables.DefaultOverlayModel.clear();
    ConfigTables.ConfigMain.clear();
    ConfigTables.PresetGroups.assign(1, TPresetGroup{});
    ConfigTables.OverlayKeyTable.Clear();
}

} // namespace korva
