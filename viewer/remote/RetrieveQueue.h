#pragma once
// Retrieval of remote studies into the local buffer folder: the queue thread
// (TCodaRetriew) takes one queued study at a time; its retrieval (TRetriewStudy)
// lists the study's objects and runs download threads that fetch them one by
// one, unpack (ZIP) or decode (JPEG, through the conversion client) them and
// store them as buffer/<study UID>/<series UID>/<instance UID>.dcm.
//
// Names from the server become paths only when they are UIDs; every file is
// written under the buffer folder. Progress and state go to the browser as
// posted messages (1030, 1032, 1033); every change of the queue is announced
// to the automatic-download window (1031).
//
// Lock order: TCodaRetriew::FSync, then TRetriewStudy::FSync, never the reverse.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <condition_variable>
#include <vector>

#include "display/study/StudyHost.h"
#include "viewer/CallPixvert.h"
#include "viewer/MainConfig.h"
#include "viewer/remote/RemoteHttp.h"

namespace korva {

struct TRemoteSession;

inline constexpr uint32_t MsgRefreshRetriew = WM_USER_BASE + 6;    // 1030: WParam study, LParam state
inline constexpr uint32_t MsgRefreshAutoDwn = WM_USER_BASE + 7;    // 1031: the queue changed
inline constexpr uint32_t MsgRefreshDwn = WM_USER_BASE + 8;        // 1032: WParam study, LParam StatoRetriew
inline constexpr uint32_t MsgSessioneScaduta = WM_USER_BASE + 9;   // 1033

// LParam of 1030.
inline constexpr int64_t RetriewQueued = -2;
inline constexpr int64_t RetriewStarted = -1;
// StatoRetriew of a study row (LParam of 1032).
inline constexpr int32_t StatoNone = 0;
inline constexpr int32_t StatoRetrieving = 1;
inline constexpr int32_t StatoQueued = 2;
// Ended with objects missing or in an error: never shown as done.
inline constexpr int32_t StatoIncomplete = 3;

// True when the file reads as one whole DICOM object: a data set of at least
// one element, no element running past the file's end and no piece of an
// element header left at it (zero padding after the last element is allowed). A deflated data set, which is not read here,
// counts as whole.
bool IsWholeDicomObject(const std::filesystem::path& file);
// Raises kMsgObjectNotDicom when the file's first bytes begin no DICOM object
// (it is not read further), kMsgObjectIncomplete when it is not whole.
void CheckDownloadedObject(const std::filesystem::path& file);
inline constexpr auto& kMsgObjectNotDicom = msg::ObjectNotDicom;
// How many first bytes of a plain reply decide whether it is DICOM at all,
// and the value length beyond which the header read of them skips values.
inline constexpr size_t NoDicomHeadBytes = 4096;
inline constexpr int32_t HeadLimitLen = 256;
// Whether these first bytes of a reply already show it holds no DICOM object
// (a longer reply is judged by them alone).
bool HeadShowsNoDicom(const std::vector<uint8_t>& head);
// The error of a downloaded object that is not whole.
inline constexpr auto& kMsgObjectIncomplete = msg::ObjectIncomplete;
// A reply that is no object or no list; the object's is followed by ": " and what came instead.
inline constexpr auto& kMsgCommunication = msg::Communication;

// A UID usable as a file name: digits in groups separated by single dots, at
// most 64 characters.
bool IsUidName(std::string_view s);

// Inflates a ZIP object reply (8-byte little-endian length L, then a zlib
// stream whose first L inflated bytes are the object) from src into dst:
// exactly L bytes, L at most maxBytes; what the stream holds beyond L is not
// inflated. Raises EKorva when L is too large, or the stream is damaged or
// ends before L bytes.
void InflateZipPayload(const std::filesystem::path& src, const std::filesystem::path& dst,
                       uint64_t maxBytes = DefaultMaxObjectBytes);

// What the threads of a retrieval need, copied when it starts (the threads
// read no process-wide state).
struct TRetrieveContext {
    std::string BaseUrl;  // RemoteUrl without a path
    int32_t SessionIndex = 0;
    std::string SessionID;
    std::filesystem::path Buffer;
    int32_t Compression = 0;
    int32_t Quality = 95;
    int32_t ConverterDeadlineMs = kChildTimeoutMs;  // each transfer with the JPEG converter
    THttpOptions Http;
    uint64_t MaxObjectBytes = DefaultMaxObjectBytes;  // larger objects are refused as they come
    int32_t Threads = 1;
    IStudyHost* Host = nullptr;  // receives the browser messages
    // Makes a JPEG conversion client (the default starts the one beside the program).
    std::function<std::unique_ptr<TCallPixvert>()> MakePixvert;

    // The session's address, options and buffer; the configuration's
    // compression, quality and object limit; LoaderThreadCount threads.
    static TRetrieveContext Make(const TRemoteSession& session, const TMainConfig& cfg, IStudyHost& host);
    void Post(uint32_t msg, int64_t w, int64_t l) const;
    // Message 1031 to the automatic-download window.
    void PostQueueChanged() const;
};

// One object of the work list.
struct TObjectItem {
    std::string PathFile, SerieUID, InstanceUID;
};

// Fetches one object into the buffer with its own clients; one per thread.
class TObjectDownloader {
public:
    // The retrieve thread's request and temporary names (".tmpr", ".wadr"), or
    // an image's own fetch when it links (".tmp", ".wad").
    enum TForm { RetrieveForm, LinkForm };

    TObjectDownloader(const TRetrieveContext& ctx, std::string studyUID, TForm form = RetrieveForm);
    void SetStudy(std::string studyUID) { FStudyUID = std::move(studyUID); }
    // Raises EKorva on any failure, leaving no temporary or partial file.
    // Returns the stored file.
    std::filesystem::path Download(const TObjectItem& item);
    // True when it was stored (or already there); never raises.
    bool DownloadObject(const TObjectItem& item);
    // Ends a running request, and a JPEG conversion in progress (whose child
    // is ended), from another thread; later conversions fail at once.
    void Abort() {
        FHttp.Abort();
        FConvertStop.Signal();
    }
    // A fresh connection for the next attempt.
    void Reconnect() { FHttp.Disconnect(); }

private:
    const TRetrieveContext& FCtx;
    std::string FStudyUID;
    TForm FForm;
    THttpClient FHttp;
    TStopEvent FConvertStop;
    std::unique_ptr<TCallPixvert> FPixvert;
};

// The fetch of remote objects for the study list's links (a host's
// FetchRemoteObject): each calling thread gets its own clients.
class TRemoteObjectFetcher {
public:
    explicit TRemoteObjectFetcher(TRetrieveContext ctx);
    ~TRemoteObjectFetcher();
    // A stop requested on stop aborts the transfer (and a JPEG conversion)
    // at once: it raises, and no part of the object is kept.
    std::string Fetch(const TRemoteObjectRef& ref, std::stop_token stop = {});

private:
    TRetrieveContext FCtx;
    uint64_t FSerial;
};

// One study's retrieval: lists it, then runs the download threads.
class TRetriewStudy {
public:
    TRetriewStudy(const TRetrieveContext& ctx, std::string studyUID, int32_t idStudy);
    ~TRetriewStudy();  // stops and waits
    TRetriewStudy(const TRetriewStudy&) = delete;
    TRetriewStudy& operator=(const TRetriewStudy&) = delete;

    bool Pop(TObjectItem& item);
    int32_t Count(int32_t& tot);
    void Stop();
    // Stops it with nothing more posted: its study was deleted from the buffer.
    void Cancel();
    void Wait();
    int32_t IdStudy() const { return FIdStudy; }
    const std::string& StudyUID() const { return FStudyUID; }
    bool IsTerminated() const { return FIsTerminated.load(); }
    // Share of the listed objects handled so far (fetched or given up), 0..100.
    int32_t Percent();
    // Share of the listed objects that are in the buffer, 0..100.
    int32_t StoredPercent();
    // StatoNone when every listed object is in the buffer at the end (or
    // none was listed), StatoIncomplete otherwise; final once IsTerminated.
    int32_t Outcome() const { return FOutcome.load(); }

private:
    void Execute(std::stop_token stop);
    void ListObjects(std::stop_token stop);
    void DownThread(std::stop_token stop, TObjectDownloader& down);
    // The listed objects whose files are in the buffer now (a study deleted
    // meanwhile lost those fetched before).
    int32_t CountStored() const;
    void Post(uint32_t msg, int64_t l) const;

    TRetrieveContext FCtx;
    std::string FStudyUID;
    int32_t FIdStudy;
    std::mutex FSync;
    std::vector<TObjectItem> ListInstance;
    std::vector<TObjectItem> FListed;  // every object listed (written before the download threads start)
    int32_t totInstance = 0;
    std::atomic<bool> FCancelled{false};
    std::atomic<int32_t> FFailed{0};
    int32_t FHandled = 0;  // under FSync
    int32_t FStored = 0;   // under FSync
    std::atomic<int32_t> FOutcome{StatoIncomplete};
    std::vector<std::unique_ptr<TObjectDownloader>> FDown;
    THttpClient FListHttp;
    std::atomic<bool> FIsTerminated{false};
    std::jthread FThread;
};

// One queued study.
struct TInfoStudio {
    int32_t Id = 0;
    bool IsManual = false;
    std::string StudyUID, Paziente, Modalities, DataStudy;
    bool operator==(const TInfoStudio&) const = default;
};

// A study of the queue as the automatic-download window lists it.
struct TCodaEntry {
    enum TState { Queued, Retrieving, Done, Incomplete };
    TInfoStudio Info;
    TState State = Queued;
    // Of the listed objects: handled while retrieving, in the buffer once ended.
    int32_t Percent = 0;
};

class TCodaRetriew {
public:
    explicit TCodaRetriew(TRetrieveContext ctx);
    ~TCodaRetriew();  // stops and waits
    TCodaRetriew(const TCodaRetriew&) = delete;
    TCodaRetriew& operator=(const TCodaRetriew&) = delete;

    // False when the study is queued or being retrieved.
    bool Add(int32_t AId, const std::string& AStudyUID, const std::string& APaziente, const std::string& AModalities,
             const std::string& ADataStudy, bool AIsManual);
    // Takes a study out of the queue before its retrieval starts: true when it
    // was queued (its row is told it is no longer, 1032 with StatoNone); false
    // when it is being retrieved or not queued.
    bool Remove(int32_t Id);
    // The studies ended lately (oldest first, at most MaxEnded), the one being
    // retrieved, then the queued ones in their order.
    std::vector<TCodaEntry> Snapshot();
    static constexpr size_t MaxEnded = 100;
    bool IsStudyInCoda(int32_t Id);
    int32_t GetCount();
    bool IsDowning();
    // The study UIDs queued or being retrieved (the buffer clean-up spares them).
    std::vector<std::string> BusyStudyUIDs();
    // Whether the study is queued or being retrieved.
    bool Holds(int32_t Id);
    // Its study is deleted from the buffer: taken out of the queue, or its
    // retrieval stopped and waited for (a transfer ends at once); either way
    // forgotten, with no message about it posted afterwards. False when the
    // queue did not hold it.
    bool Forget(int32_t Id);
    void Stop();
    // True once the queue is empty and no retrieval runs.
    bool IsIdle();

private:
    void Execute(std::stop_token stop);
    // Under FSync: a retrieval ended, kept for the window (the oldest dropped).
    void Ended(TCodaEntry entry);

    TRetrieveContext FCtx;
    std::mutex FSync;
    std::condition_variable_any ev;
    bool FWake = false;
    std::vector<TInfoStudio> FLista;
    std::unique_ptr<TRetriewStudy> rTh;
    TInfoStudio info;
    bool FForgotten = false;  // the running retrieval's study was deleted
    std::condition_variable_any FRetrievalEnded;
    std::vector<TCodaEntry> FEnded;
    std::jthread FThread;
};

} // namespace korva
