#pragma once
// The viewer's settings as plain values: what the configuration file sets and
// the constants the viewer's modules share. The process-wide copies live in
// viewer/ui/Kernel.h, which only the windows read; the modules below them take these
// values from their callers.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "viewer/Process.h"

namespace korva {

using TStringList = std::vector<std::string>;

// One window/level preset of the PRESET_WL section.
struct TWL {
    std::string Nome;
    float WW = 0;  // window width
    float WL = 0;  // window level
};
using TWLPreset = std::vector<TWL>;

// The presets under one "[name]" header; group 0 is the unnamed default group.
struct TPresetGroup {
    std::string Name;
    TWLPreset Presets;
};

// Compression asked of the remote archive.
enum TCompression : int32_t {
    cmpNone = 0,
    cmpZip = 1,
    cmpLossless = 2,
    cmpSpectral = 3,
};

// Mouse tool pressed at start.
enum TFuncSx : int32_t {
    fsxNone = 0,
    fsxZoom = 1,
    fsxPan = 2,
    fsxScroll = 3,
    fsxMeasure = 4,
};

// The largest remote object a download accepts, unless MAX_OBJECT_MB says.
inline constexpr uint64_t DefaultMaxObjectBytes = uint64_t{512} << 20;
// The largest MAX_OBJECT_MB may ask for.
inline constexpr uint64_t MaxObjectBytesLimit = uint64_t{2048} << 20;
// How long a text reply of the archive (a list, a login) may take in all,
// unless REQUEST_DEADLINE says: short, as the user waits for it.
inline constexpr int32_t DefaultTextDeadlineMs = 30000;

// The values of the MAIN section, each with its default (what a missing file
// or key leaves). Colours are 0x00BBGGRR.
struct TMainConfig {
    std::string Lang;
    std::string Host = "localhost";
    int32_t PortHttp = 3080;
    std::string DbName;
    int32_t ObjColor = 65535;
    int32_t ObjColorSel = 255;
    int32_t OverlayColor = 16777215;
    int32_t OrientationColor = 65535;
    int32_t Compression = cmpNone;
    int32_t Quality = 95;
    // The JPEG converter's deadline for one transfer with its child
    // (CONVERTER_DEADLINE, seconds); past it the child is ended.
    int32_t ConverterDeadlineMs = kChildTimeoutMs;
    // 0 no loader thread, 1 loader thread, 2 ask once (then set to 0 or 1).
    int32_t LoadCDWithThread = 0;
    std::string ReportFontName = "Arial";
    int32_t ReportFontSize = 12;
    int32_t FuncSx = fsxNone;  // any other value: no tool
    bool Unlink = false;       // start in series mode
    bool Overlay = true;       // corner texts shown on new images
    bool AutoCine = false;
    int32_t AutoCineSpeed = 12;  // frames per second, 1..20
    int32_t Monitor = -1;        // 1-based screen; out of range: the first screen
    std::filesystem::path PathBuffer = DefaultBufferFolder();
    int32_t MaxStudi = 100;
    int32_t MaxSpazioVolume = 90;  // percent of the volume
    // Remote archive: the certificates (PEM) an "https://" HOST is checked
    // against instead of the system's (HTTPS_CA_FILE); the deadline of one
    // text reply (REQUEST_DEADLINE, seconds; objects are bounded by their
    // rate instead); the largest object a download accepts (MAX_OBJECT_MB).
    std::string HttpsCaFile;
    int32_t RequestDeadlineMs = DefaultTextDeadlineMs;
    uint64_t MaxObjectBytes = DefaultMaxObjectBytes;

    // The local buffer folder when the configuration names none (or names one
    // that cannot be made): "KorvaBuffer" in the user's cache folder
    // ($XDG_CACHE_HOME, else ~/.cache), in the current folder when the user
    // has no home.
    static std::filesystem::path DefaultBufferFolder();
};

// Identity the viewer writes into the print record and sends in associations.
inline constexpr char kImplementationVersionName[] = "KORVASTORE 2.0";

inline constexpr uint8_t LoaderThreadCount = 1;  // loader threads for a whole study
inline constexpr uint8_t SerieThreadCount = 1;   // loader threads for one panel's series
inline constexpr int32_t RequestTimeout = 10000; // ms, every remote-archive request

} // namespace korva
