#include "viewer/Kernel.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/identity.h"

namespace korva {

TStringList ConfigMain;
TStringList DefaultOverlayModel;
std::vector<TStringList> OverlayGroups;
TVariable OverlayKeyTable;
std::vector<TPresetGroup> PresetGroups(1);

TMainConfig MainConfig;
TComposerParams ComposerParams{};

bool SeriesLinked = true;
bool ShowListAtRemoteStart = true;
bool NoButtonList = true;

std::filesystem::path TMainConfig::DefaultBufferFolder() {
    // Relative values of these variables are to be ignored, as the XDG rules say.
    if (const char* x = std::getenv("XDG_CACHE_HOME"); x && x[0] == '/')
        return std::filesystem::path(x) / "KorvaBuffer";
    if (const char* h = std::getenv("HOME"); h && h[0] == '/')
        return std::filesystem::path(h) / ".cache" / "KorvaBuffer";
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
