// The archive's home folder and volume tree: path texts, folder creation,
// study locks, volume space and the choice of volume for new studies.
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <cstdio>

#include "archive/config/ArchiveConfigMessages.h"
#include "archive/config/ConfigPacs.h"
#include "dicom/util/Utils.h"
#include "platform/asciicase.h"
#include "platform/error.h"
#include "platform/system.h"

namespace korva {

namespace {

std::string Trim(const std::string& s) {
    const size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return {};
    const size_t e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
}

bool IsShare(const std::string& volume) { return volume.size() >= 2 && volume[0] == '\\' && volume[1] == '\\'; }

std::string Hex(uint32_t v, int digits) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%0*X", digits, v);
    return buf;
}

// Identifiers are positive; a negative one would give a folder of another study.
uint32_t CheckId(int32_t id) {
    if (id < 0) throw EKorva(msg::NegativeId + std::to_string(id));
    return static_cast<uint32_t>(id);
}

bool IsDrive(const std::string& text) {
    return !IsShare(text) && text.size() >= 2 && text[1] == ':' &&
           ((text[0] >= 'A' && text[0] <= 'Z') || (text[0] >= 'a' && text[0] <= 'z'));
}

// Creates one folder level when it is missing; the error names the folder
// on this machine, the one to look at, and the system's reason. Below a
// volume root that is missing (the root is never created) the error names
// the root and why it is not there.
void CreateLevel(const TKorvaPacsConfig& cfg, const std::string& text, const std::string* volumeRoot = nullptr) {
    const std::filesystem::path local = cfg.LocalPath(text);
    std::error_code ec;
    if (std::filesystem::is_directory(local, ec)) return;
    if (std::filesystem::create_directory(local, ec)) return;
    std::error_code again;
    if (std::filesystem::is_directory(local, again)) return;  // made meanwhile by another process
    std::string why = LastErrorText(ec.value());
    if (volumeRoot) {
        const std::filesystem::path root = cfg.LocalPath(*volumeRoot);
        struct stat st {};
        if (::stat(root.c_str(), &st) != 0)
            why = msg::ArchiveVolumeRoot + root.string() + "\": " + LastErrorText(errno);
        else if (!S_ISDIR(st.st_mode))
            why = msg::ArchiveVolumeRoot + root.string() + "\": " + LastErrorText(ENOTDIR);
    }
    throw EKorva(msg::ArchiveCannotCreateFolder + local.string() + "\": " + why);
}

} // namespace

void TArchivePathMap::SetRoot(const std::string& root, const std::filesystem::path& local) {
    std::string key = UpperAscii(root);
    while (key.size() > 2 && key.back() == '\\') key.pop_back();
    if (key.size() == 1) key += ':';
    for (auto& [k, v] : FRoots)
        if (k == key) {
            v = local;
            return;
        }
    FRoots.emplace_back(key, local);
}

size_t TArchivePathMap::MatchRoot(const std::string& text, std::filesystem::path& base) const {
    size_t best = 0;
    const std::string up = UpperAscii(text);
    for (const auto& [k, v] : FRoots) {
        // A root matches whole: "\\srv\sh" is not the root of "\\srv\share".
        if (k.size() > best && up.compare(0, k.size(), k) == 0 && (up.size() == k.size() || up[k.size()] == '\\')) {
            best = k.size();
            base = v;
        }
    }
    return best;
}

bool TArchivePathMap::HasRoot(const std::string& text) const {
    std::filesystem::path base;
    return !(IsShare(text) || IsDrive(text)) || MatchRoot(text, base) > 0;
}

std::filesystem::path TArchivePathMap::ToLocal(const std::string& text, const std::filesystem::path* unmappedBase) const {
    std::filesystem::path base;
    std::string rest = text;
    if (IsShare(text) || IsDrive(text)) {
        const size_t best = MatchRoot(text, base);
        if (best > 0) {
            rest = text.substr(best);
        } else if (!unmappedBase) {
            throw EKorva(msg::ArchiveNoLocalFolder + text + "\"");
        } else if (IsDrive(text)) {
            base = *unmappedBase / std::string(1, static_cast<char>(text[0] & ~0x20));
            rest = text.substr(2);
        } else {
            base = *unmappedBase;  // the share's server and name become two folders
            rest = text.substr(2);
        }
    }
    std::filesystem::path out = base;
    size_t pos = 0;
    bool first = true;
    while (pos <= rest.size()) {
        size_t next = rest.find_first_of("\\/", pos);
        if (next == std::string::npos) next = rest.size();
        const std::string part = rest.substr(pos, next - pos);
        if (part == "..") throw EKorva(msg::ArchivePathRefused + text + "\"");
        if (first && part.empty() && base.empty() && next < rest.size()) out = "/";  // an absolute local path
        else if (!part.empty() && part != ".") out /= part;
        first = false;
        pos = next + 1;
    }
    return out;
}

// The engine opens it as a file of this machine: the local path, not the archive's text.
std::string TKorvaPacsConfig::DatabaseName() const { return (LocalPath(FMainPacs.PathDir) / "KORARCHIVE.FDB").string(); }
std::string TKorvaPacsConfig::PathDirArch() const { return FMainPacs.PathDir + "\\ARCH"; }
std::string TKorvaPacsConfig::PathDirLog() const { return FMainPacs.PathDir + "\\LOGS"; }
std::string TKorvaPacsConfig::PathDirMPPS() const { return FMainPacs.PathDir + "\\MPPS"; }
std::string TKorvaPacsConfig::PathDirOrderAutorouter() const { return FMainPacs.PathDir + "\\ROUTE_ORDER"; }
std::string TKorvaPacsConfig::PathDirOrderCd() const { return FMainPacs.PathDir + "\\CD_ORDER"; }
std::string TKorvaPacsConfig::PathDirWorks() const { return FMainPacs.PathDir + "\\TEMP"; }

std::string TKorvaPacsConfig::PathDirVolume(int idxVolume) const {
    if (idxVolume < 0 || static_cast<size_t>(idxVolume) >= FVolumi.size())
        throw EKorva(msg::VolumeNotConfiguredAt + std::to_string(idxVolume));
    const TVolume& v = *FVolumi[static_cast<size_t>(idxVolume)];
    if (Trim(v.Volume).empty()) return v.RootPathDir;
    if (IsShare(v.Volume)) return v.Volume + v.RootPathDir;
    return v.Volume + ":" + v.RootPathDir;
}

std::string TKorvaPacsConfig::PathDirStudio(int idxVolume, int32_t IdStudio) const {
    const uint32_t id = CheckId(IdStudio);
    return PathDirVolume(idxVolume) + "\\" + Hex(id % 256, 2) + "\\" + Hex(id / 256, 6);
}

std::string TKorvaPacsConfig::PathDirSerie(int idxVolume, int32_t IdStudio, int32_t IdSerie) const {
    return PathDirStudio(idxVolume, IdStudio) + "\\" + Hex(CheckId(IdSerie), 8);
}

std::string TKorvaPacsConfig::UpdateDirStudio(int idxVolume, int32_t IdStudio) const {
    const uint32_t id = CheckId(IdStudio);
    const std::string root = PathDirVolume(idxVolume);
    std::string path = root + "\\" + Hex(id % 256, 2);
    CreateLevel(*this, path, &root);
    path += "\\" + Hex(id / 256, 6);
    CreateLevel(*this, path);
    return path;
}

std::string TKorvaPacsConfig::UpdateDirSerie(int idxVolume, int32_t IdStudio, int32_t IdSerie) const {
    const std::string path = UpdateDirStudio(idxVolume, IdStudio) + "\\" + Hex(CheckId(IdSerie), 8);
    CreateLevel(*this, path);
    return path;
}

std::filesystem::path TKorvaPacsConfig::LocalPath(const std::string& text) const {
    if (FPathMap.HasRoot(text)) return FPathMap.ToLocal(text);
    const std::filesystem::path base = FPathMap.ToLocal(PathDirArch());
    return FPathMap.ToLocal(text, &base);
}

TLockFile TKorvaPacsConfig::LockStudio(int idxVolume, int32_t IdStudio) const {
    return LockFileAcquire(LocalPath(PathDirStudio(idxVolume, IdStudio) + "\\LockStudio"));
}

void TKorvaPacsConfig::UnlockStudio(TLockFile& lock) { LockFileRelease(lock); }

void TKorvaPacsConfig::Dimensione(int idxVolume, uint64_t& Libera, uint64_t& Totale) const {
    // The file system holding the volume root: a drive or share maps to its
    // local folder, and a volume without either is its root folder itself.
    const std::string text = PathDirVolume(idxVolume);
    const std::filesystem::path local = LocalPath(text);
    struct statvfs st {};
    if (::statvfs(local.c_str(), &st) != 0)
        throw EKorva(msg::VolumeSizeError + text + "\": " + LastErrorText(errno));
    Libera = static_cast<uint64_t>(st.f_bavail) * st.f_frsize;
    Totale = static_cast<uint64_t>(st.f_blocks) * st.f_frsize;
}

namespace {
// Free percentage, or a negative value for a volume whose size is unknown (total 0).
double FreePercent(uint64_t libera, uint64_t totale) {
    if (totale == 0) return -1;
    return static_cast<double>(libera) / static_cast<double>(totale) * 100.0;
}
} // namespace

bool TKorvaPacsConfig::IsSpaceDisponibile(int idxVolume) const {
    uint64_t libera = 0, totale = 0;
    Dimensione(idxVolume, libera, totale);
    const double f = FreePercent(libera, totale);
    return f >= 0 && 100.0 - f < FMainPacs.MaxSpazio + 1;
}

int TKorvaPacsConfig::SchedulaVolume() const {
    return SchedulaVolume([this](int i, uint64_t& l, uint64_t& t) { Dimensione(i, l, t); });
}

int TKorvaPacsConfig::SchedulaVolume(const TMeasureVolume& measure) const {
    int best = -1;
    double bestFree = 0;
    for (size_t i = 0; i < FVolumi.size(); ++i) {
        if (!FVolumi[i]->Enable) continue;
        uint64_t libera = 0, totale = 0;
        measure(static_cast<int>(i), libera, totale);
        const double f = FreePercent(libera, totale);
        if (f < 0) continue;
        if (100.0 - f < FMainPacs.MaxSpazio + 1 && f > bestFree) {
            best = static_cast<int>(i);
            bestFree = f;
        }
    }
    return best;
}

} // namespace korva
