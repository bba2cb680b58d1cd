#pragma once
// Keeps the local buffer of retrieved studies within its limits: at most
// MAX_STUDI study folders and at most MAX_SPAZIO_VOLUME percent of the volume
// in use. Each turn (every 10 s) deletes at most one study folder, the oldest
// that is neither on display nor queued nor being retrieved. Only folders named
// as UIDs are ours; the space rule acts only while our folders hold at least
// the excess, so a disk filled by others does not empty the buffer.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace korva {

struct TVolumeSpace {
    uint64_t Available = 0;  // bytes available to the caller
    uint64_t Total = 0;
};

struct TRecInfoStudio {
    std::string StudiUID;
    int64_t DataCreazione = 0;  // seconds since the epoch
    uint64_t Bytes = 0;         // size of its files at the scan
};

class TAutoDelete {
public:
    struct TEnv {
        std::filesystem::path Buffer;
        int32_t MaxStudi = 100;
        int32_t MaxSpazioVolume = 90;
        // Volume of the buffer's file system; none when it cannot be asked.
        std::function<std::optional<TVolumeSpace>(const std::filesystem::path&)> Volume;
        // Birth time of a folder; none where the file system keeps none (the
        // modification time stands in).
        std::function<std::optional<int64_t>(const std::filesystem::path&)> BirthTime;
        // The study UIDs never to delete (on display, queued, being retrieved).
        std::function<std::vector<std::string>()> Spared;
    };

    explicit TAutoDelete(TEnv env);
    ~TAutoDelete();  // stops the thread when started
    TAutoDelete(const TAutoDelete&) = delete;
    TAutoDelete& operator=(const TAutoDelete&) = delete;

    // Runs a turn every 10 s on its own thread.
    void Start();
    void Stop();
    // One turn: rescans on turn 0 and every 60th turn, and when the study
    // folders are no longer as many as the list holds; returns the study UID
    // deleted, empty when none.
    std::string Turn();

    const std::vector<TRecInfoStudio>& List() const { return FList; }

    static std::optional<TVolumeSpace> SystemVolume(const std::filesystem::path& p);
    static std::optional<int64_t> SystemBirthTime(const std::filesystem::path& p);

private:
    void ScanBuffer();
    // The study folders in the buffer now (the folder listed, nothing more).
    size_t CountStudyFolders() const;
    int32_t ChooseVictim() const;

    TEnv FEnv;
    std::vector<TRecInfoStudio> FList;  // newest first
    uint64_t t = 0;
    std::mutex FWaitLock;
    std::condition_variable_any FWait;
    std::jthread FThread;
};

} // namespace korva
