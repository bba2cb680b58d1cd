/*
 * Sets up and tears down the viewer's process-wide state: the configuration lists, overlay tables,
 * preset groups, start-up flags and the global list image. InitKernel first resets the flags and
 * reads the command-line switches. It then builds the list image for the host and clears the
 * configuration lists before LoadConfig runs. After that it loads the language named by the LANG
 * entry, reads the main settings, and last replaces the configured buffer path with a folder that
 * exists. DoneKernel releases the same state and restores the single default preset group.
 */
#include "viewer/Kernel.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include "dicom/util/Languange.h"
#include "platform/error.h"
#include "platform/identity.h"
#include "platform/asciicase.h"
#include "viewer/Config.h"

namespace korva {

TStringList ConfigMain;
TStringList DefaultOverlayModel;
std::vector<TStringList> OverlayGroups;
TVariable OverlayKeyTable;
// Starts with one element, the unnamed default group 0; DoneKernel puts back exactly one empty
// group to keep that.
std::vector<TPresetGroup> PresetGroups(1);

TMainConfig MainConfig;
TComposerParams ComposerParams{};

bool SeriesLinked = true;
bool ShowListAtRemoteStart = true;
bool NoButtonList = true;
std::unique_ptr<TListImage> GlobalListImage;

std::filesystem::path MakeBufferFolder(const std::filesystem::path& configured) {
    // Tries the configured folder first, then the default one. For example, an uncreatable
    // "/data/buf" falls back to "~/.cache/KorvaBuffer", which is returned if it exists or can be
    // made.
    for (const auto& dir : {configured, TMainConfig::DefaultBufferFolder()}) {
        // The error_code overloads report failure through ec instead of throwing, so a failure
        // moves on to the next candidate.
        std::error_code ec;
        // An existing folder is always accepted.
        if (std::filesystem::is_directory(dir, ec) || std::filesystem::create_directories(dir, ec)) return dir;
        // Only the default folder's failure raises. When the configured path already equals the
        // default, the first failure raises.
        if (dir == TMainConfig::DefaultBufferFolder())
            throw EKorva("Non posso creare la directory del buffer: \"" + dir.string() + "\"");
    }
    return configured;  // not reached
}

void InitKernel(int argc, const char* const* argv, IStudyHost& host) {
    OverlayKeyTable.Clear();
    SeriesLinked = true;
    ShowListAtRemoteStart = true;
    NoButtonList = true;
    // Switches are compared in upper case, so "-nolist" also matches; argv[0] is skipped.
    for (int i = 1; i < argc; ++i)
        if (UpperAscii(argv[i]) == "-NOLIST") ShowListAtRemoteStart = false;
    for (int i = 1; i < argc; ++i)
        if (UpperAscii(argv[i]) == "-NOBUTTONLIST") NoButtonList = false;
    GlobalListImage = std::make_unique<TListImage>(host);
    DefaultOverlayModel.clear();
    ConfigMain.clear();
    LoadConfig();
    LoadLanguageFile(ConfigValue(ConfigMain, "LANG"));
    ReadMainConfig();
    // From here on PathBuffer names a folder that exists, possibly the default instead of the
    // configured one.
    MainConfig.PathBuffer = MakeBufferFolder(MainConfig.PathBuffer);
}

void DoneKernel() {
    GlobalListImage.reset();
    OverlayGroups.clear();
    DefaultOverlayModel.clear();
    ConfigMain.clear();
    PresetGroups.assign(1, TPresetGroup{});
    OverlayKeyTable.Clear();
}

// Falls back in order: $XDG_CACHE_HOME, $HOME/.cache, the password entry's home/.cache, and last a
// path relative to the working folder.
std::filesystem::path TMainConfig::DefaultBufferFolder() {
    // Relative values of these variables are to be ignored, as the XDG rules say.
    if (const char* x = std::getenv("XDG_CACHE_HOME"); x && x[0] == '/')
        return std::filesystem::path(x) / "KorvaBuffer";
    if (const char* h = std::getenv("HOME"); h && h[0] == '/')
        return std::filesystem::path(h) / ".cache" / "KorvaBuffer";
    // getpwuid_r fills caller-owned storage. If the 4096-byte buffer is too small it fails with
    // ERANGE, and the relative fallback is used.
    passwd pw{};
    passwd* found = nullptr;
    char buf[4096];
    if (getpwuid_r(getuid(), &pw, buf, sizeof buf, &found) == 0 && found && found->pw_dir &&
        found->pw_dir[0] == '/')
        return std::filesystem::path(found->pw_dir) / ".cache" / "KorvaBuffer";
    return "KorvaBuffer";
}

void WriteImplementationIdentity(TComposerParams& params) {
    params.ImplementationClassUID.Set(kImplementationClassUid);
    params.ImplementationVersionName.Set(kImplementationVersionName);
}

} // namespace korva
