/*
 * Enforces the buffer limits. Turn refreshes the cached folder list, decides whether the count
 * limit or the volume limit is exceeded, and deletes the oldest folder not spared. Start runs Turn
 * every 10 seconds on a jthread until Stop or destruction. FList, sorted newest first, is shared
 * by ScanBuffer, ChooseVictim and Turn, and t counts the turns. The volume and birth-time probes
 * can be supplied through TEnv; they default to statvfs and statx.
 */
#include "viewer/remote/AutoDelete.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <chrono>

#include "dicom/util/Utils.h"
#include "viewer/remote/RetrieveQueue.h"

namespace korva {

namespace fs = std::filesystem;

TAutoDelete::TAutoDelete(TEnv env) : FEnv(std::move(env)) {
    // Unset probes fall back to the system ones. An unset Spared means nothing is spared.
    if (!FEnv.Volume) FEnv.Volume = &SystemVolume;
    if (!FEnv.BirthTime) FEnv.BirthTime = &SystemBirthTime;
}

TAutoDelete::~TAutoDelete() { Stop(); }

std::optional<TVolumeSpace> TAutoDelete::SystemVolume(const fs::path& p) {
    struct statvfs v {};
    if (statvfs(p.c_str(), &v) != 0) return std::nullopt;
    // f_bavail counts the blocks open to an unprivileged caller; both counts are in fragment-size
    // units.
    return TVolumeSpace{static_cast<uint64_t>(v.f_bavail) * v.f_frsize, static_cast<uint64_t>(v.f_blocks) * v.f_frsize};
}

std::optional<int64_t> TAutoDelete::SystemBirthTime(const fs::path& p) {
    struct statx sx {};
    // A file system may not report a birth time, so the mask is checked. AT_SYMLINK_NOFOLLOW reads
    // the entry itself, not a link target.
    if (statx(AT_FDCWD, p.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME, &sx) != 0 || !(sx.stx_mask & STATX_BTIME))
        return std::nullopt;
    return static_cast<int64_t>(sx.stx_btime.tv_sec);
}

namespace {
// Only study folders of ours: real folders named as UIDs.
bool IsStudyFolder(const fs::directory_entry& e, std::error_code& ec) {
    // The symlink test comes before is_directory, which follows links, so a link to a folder is
    // not taken as ours.
    return IsUidName(e.path().filename().string()) && !e.is_symlink(ec) && e.is_directory(ec);
}
} // namespace

size_t TAutoDelete::CountStudyFolders() const {
    size_t n = 0;
    std::error_code ec;
    for (fs::directory_iterator it(FEnv.Buffer, ec), end; !ec && it != end; it.increment(ec)) n += IsStudyFolder(*it, ec);
    return n;
}

void TAutoDelete::ScanBuffer() {
    FList.clear();
    std::error_code ec;
    for (fs::directory_iterator it(FEnv.Buffer, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!IsStudyFolder(*it, ec)) continue;
        TRecInfoStudio r;
        r.StudiUID = name;
        if (auto b = FEnv.BirthTime(it->path())) {
            r.DataCreazione = *b;
        } else {
            struct stat st {};
            // When both probes fail, DataCreazione stays 0, which sorts the folder as the oldest
            // and first to go.
            if (lstat(it->path().c_str(), &st) == 0) r.DataCreazione = st.st_mtim.tv_sec;
        }
        std::error_code ec2;
        for (fs::recursive_directory_iterator f(it->path(), ec2), fend; !ec2 && f != fend; f.increment(ec2))
            if (f->is_regular_file(ec2) && !f->is_symlink(ec2)) r.Bytes += f->file_size(ec2);
        FList.push_back(std::move(r));
    }
    // Descending creation time puts the newest first; stable_sort keeps directory order among
    // equal times.
    std::stable_sort(FList.begin(), FList.end(),
                     [](const TRecInfoStudio& a, const TRecInfoStudio& b) { return a.DataCreazione > b.DataCreazione; });
}

int32_t TAutoDelete::ChooseVictim() const {
    const std::vector<std::string> spared = FEnv.Spared ? FEnv.Spared() : std::vector<std::string>{};
    // Walks from the end, oldest first, and returns the first index not spared; -1 when the list
    // is empty or fully spared.
    for (int32_t i = static_cast<int32_t>(FList.size()) - 1; i >= 0; --i)
        if (std::find(spared.begin(), spared.end(), FList[static_cast<size_t>(i)].StudiUID) == spared.end()) return i;
    return -1;
}

std::string TAutoDelete::Turn() {
    // The full scan (sizes, birth times) every tenth minute; in between the
    // folders are only counted, so that one made since (a download, or a
    // deleted study fetched again) is seen at the next turn, not ten minutes on.
    if (t % 60 == 0 || CountStudyFolders() != FList.size()) ScanBuffer();
    ++t;
    // A negative MaxStudi is clamped to 0, so any study folder counts as over the limit.
    bool over = FList.size() > static_cast<size_t>(std::max<int32_t>(FEnv.MaxStudi, 0));
    if (!over) {
        const auto vol = FEnv.Volume(FEnv.Buffer);
        // A zero total or an inconsistent available count skips the space rule.
        if (vol && vol->Total > 0 && vol->Available <= vol->Total) {
            const uint64_t used = vol->Total - vol->Available;
            // Example: a 1000 GB volume at 90 gives a limit of 900 GB; with 950 GB used, deletion
            // proceeds only if our folders hold at least 50 GB.
            const double limit = static_cast<double>(vol->Total) * FEnv.MaxSpazioVolume / 100.0;
            if (static_cast<double>(used) > limit) {
                // Deleting helps only when our folders can cover the excess.
                uint64_t ours = 0;
                for (const auto& r : FList) ours += r.Bytes;
                over = static_cast<double>(ours) >= static_cast<double>(used) - limit;
            }
        }
    }
    if (!over) return {};
    const int32_t idx = ChooseVictim();
    if (idx < 0) return {};
    std::string uid = FList[static_cast<size_t>(idx)].StudiUID;
    // Removed from the list before deleting, so a deletion that fails leaves more folders than
    // list entries, which forces a rescan next turn.
    FList.erase(FList.begin() + idx);
    if (!IsUidName(uid)) return {};
    DeleteDirTree(FEnv.Buffer / uid);
    return uid;
}

void TAutoDelete::Start() {
    // A thread still running, or ended by an exception but not yet joined, blocks a second start
    // until Stop.
    if (FThread.joinable()) return;
    FThread = std::jthread([this](std::stop_token stop) {
        try {
            while (!stop.stop_requested()) {
                Turn();
                std::unique_lock lock(FWaitLock);
                // The predicate is never true, so the wait lasts 10 s unless a stop request wakes
                // it early.
                FWait.wait_for(lock, stop, std::chrono::seconds(10), [] { return false; });
            }
        } catch (...) {
            // The clean-up is best effort; the buffer stays as it is.
        }
    });
}

void TAutoDelete::Stop() {
    if (!FThread.joinable()) return;
    // The stop request also ends the pending wait, so join does not sit out the 10 s.
    FThread.request_stop();
    FThread.join();
}

} // namespace korva
