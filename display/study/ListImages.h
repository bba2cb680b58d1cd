#pragma once
// The model of a loaded study: TDatiImage (one image: file link, records read
// from its header, corner texts, measurements, display state and render
// level), TDatiObject (one non-image object such as a structured report) and
// TListImage (the study in display order, its series, previews, selection and
// the loader threads that link every item in the background).
//
// Threads and locks. Loader threads only link items and post progress; every
// other operation belongs to the GUI thread. Each item's stream lock guards
// its stream, its link state, its records while they are written, and every
// read from the stream. Order: a panel's display lock, then an image's stream
// lock; a shared-stream copy takes its own lock, then its source's. The stream
// lock is recursive because linking a copy links its source under the
// source's lock. A list's loading-stack lock is never held with another lock; an
// image's pending-refresh lock is taken last (a copy's link takes its
// source's under its own stream lock), and nothing is taken under it.
//
// A loader's link reads the file under the stream lock, and a huge file takes
// long: the GUI thread never waits for it. A panel or a preview that wants an
// image a loader is reading, or is about to read, moves it to the top of the
// loading stack and is refreshed once it is linked (LinkInBackground); only
// with no loader on it does the GUI thread read the file itself. A remote
// image or object is never fetched by the GUI thread: what the user opens
// (a panel's image, a report) is fetched at once by the list's fetch of what
// the user opens, on a thread and connection of its own, while the loaders'
// downloads go on; a preview's image goes on top of the stack, and a loader
// is started for it when none runs. With the loaders stopped, either waits
// for the next ones.
// A loader's read, and its download, end as soon as the loaders are asked to
// stop, and the image stays unlinked for its next link.
//
// Link kinds: 0 none, 1 local file, 2 the file of an image of another list
// (a series panel's copy), 3 remote object (the host fetches it into the
// local buffer once per link; a failed fetch links with no path and no file).
//
// Open files. No item keeps its file open: a link reads the header and
// closes the file, keeping the file's identity (device, inode, size, time);
// each read of pixels or tags opens it again (OpenStream) and closes it when
// done, refusing a file that no longer holds the image read; a file only
// touched or copied again (another identity, the same image) reads on. So the files open at
// any time are the reads in progress, whatever the study's size. A file that
// cannot be opened for lack of descriptors (ETooManyOpenFiles) leaves its
// item unlinked and says so: it is not called unreadable, and its next link
// tries again.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "imaging/dicom/DicomRecords.h"
#include "display/render/RenderFrame.h"  // OverlayMask
#include "display/study/DisplayStudyMessages.h"
#include "display/study/ObjGraf.h"
#include "display/study/OverlayInfo.h"
#include "display/study/StudyHost.h"
#include "imaging/core/sistemacoordinate.h"
#include "platform/stream.h"

namespace korva {

class TDataset;
class TMatrice2D;
class TFileDicom;
class TListImage;

// A window message that waits for an image to be linked (a panel's or a
// preview's refresh).
struct TPendingPost {
    TMessageTarget target;
    uint32_t msg;
    int64_t wParam, lParam;
    bool operator==(const TPendingPost&) const = default;
};

enum TTipoLink : int32_t { LinkNone = 0, LinkLocalFile = 1, LinkSharedStream = 2, LinkRemote = 3 };

// Render levels: each step of drawing is redone from the image's level on.
enum TRenderLevel : int32_t {
    StatoUnlinked = -1,
    StatoReadFrame = 0,
    StatoGeometry = 1,
    StatoWindowLevel = 2,
    StatoCompose = 3,
    StatoCurrent = 4,
    StatoFailed = 14,
};

// Values longer than this stay in the file when a header is read: linking a
// study reads headers, not pixels.
inline constexpr int32_t HeaderLimitLen = 256;
// Object indexes on the loading stack are offset by this.
inline constexpr int32_t LoadingObjectFlag = 0xF000000;

// How an image is shown: its frame, scaling, rotation, flip, pan, window,
// inversion and texts. Each image has its own, a series panel's copy too, so
// that one series can be seen two ways side by side; a copy starts from the
// view its source had, or from the one the same panel's copy had last.
struct TViewState {
    int32_t IdxFrame = 0;
    uint8_t Sistema = 0;  // 0 fit, 1 zoom on image pixels, 2 true size
    float Zoom = 1;
    bool FlipLR = false;
    float Rotate = 0;
    TVector2f Pan;
    float WW = 0, WL = 0;
    // The image stores no window (or one narrower than 1): the renderer
    // takes WW and WL from the frame's own pixels when it next windows.
    bool WindowFromPixels = false;
    bool ActiveDoubleWL = false;
    float WW2 = 0, WL2 = 0;
    bool ActiveInvert = false;
    bool IsOverlay = true;
    bool operator==(const TViewState&) const = default;
};

class TDatiImage {
public:
    explicit TDatiImage(IStudyHost& host = NullStudyHost());
    ~TDatiImage();
    TDatiImage(const TDatiImage&) = delete;
    TDatiImage& operator=(const TDatiImage&) = delete;

    void Clear();
    bool IsLink() const { return Stato.load(std::memory_order_acquire) >= 0; }
    // Links by kind; a no-op for an image already linked. Never raises. A
    // loader passes its stop token: when it is asked to stop, the read of the
    // file ends at once and the image stays unlinked, with nothing logged.
    void Link(std::stop_token stop = {});
    void UnLink();
    // post is made once the image is linked (by the loader that links it, or
    // when the loaders stop without linking it), the same post once; false,
    // and nothing kept, when the image is linked already.
    bool WhenLinked(const TPendingPost& post);
    // Makes the posts that wait for the link, and forgets them.
    void PostPending();
    // The posts that wait for the link, forgotten here.
    std::vector<TPendingPost> TakePending();

    // The stream lock (recursive: see the header comment).
    std::recursive_mutex& LockStream() const { return FLockStream; }
    // Linked with a file to read pixels from (its header was read).
    bool HasFile() const;
    // The file opened for one read, closed when the last holder lets it go;
    // take LockStream around the call and every read. Raises when the image
    // has no file, when the file cannot be opened (ETooManyOpenFiles for lack
    // of descriptors), or when it no longer holds the image its header was
    // read from (a file touched or copied again reads on: HoldsImage).
    std::shared_ptr<TStream> OpenStream();
    std::string GetPathFile() const;
    void SetPathFile(const std::string& path, TTipoLink kind);
    // Why the last attempt to open and read the file failed ("file: reason";
    // empty when it did not fail).
    std::string UnreadableReason() const;
    // The last link could not open the file for lack of descriptors: the
    // image is unlinked, UnreadableReason says so, and the next link tries again.
    bool NotOpened() const { return FNotOpened.load(std::memory_order_acquire); }
    TTipoLink TipoLink() const { return FTipoLink; }
    TDatiImage* DatiStream() const { return FDatiStream; }
    TDatiImage* DatiUp() const { return FDatiUp; }
    const TOverlayLabel& Overlay() const { return FOverlay; }
    // The generation of the browser's previews that shows this image (0: none);
    // message 1028 carries it with the series index, never a widget.
    int64_t PreviewGeneration() const { return FPreviewGeneration; }
    void SetPreviewGeneration(int64_t generation) { FPreviewGeneration = generation; }
    TListImage* ListImage() const { return ListImagePtr; }
    IStudyHost& Host() const { return *FHost; }
    // Number of frames the pixel data holds, at most what the header says (0
    // while not linked, and for an image with none to show).
    int32_t Frames() const;

    // Lowers the render level to at most level; never raises it, and an
    // unlinked image stays unlinked.
    void LowerStato(int32_t level);

    // ---- Display state (GUI thread); each redraws through the renderer shown in.
    void RotateRight();
    void RotateLeft();
    void FlipH();
    void FlipV();
    void Invert();
    void SetZoom(float gain);
    void SetPan(float Dx, float Dy);
    void SetWindowLevel(float win, float lev);
    void SetOverlay();
    void RefreshLineReferences();
    void Reset();
    void NextFrame();
    void PrecFrame();
    void SetFrame(int32_t index);
    void SetSelect(bool value);

    // ---- Measurements (GUI thread). They belong to the image: a series
    // panel's copy shows and edits its source's, so every panel that shows
    // the image shows them, in either mode.
    TObjGraf* AddObjGraf(int32_t kind);
    int32_t GetCountObjGraf() const { return static_cast<int32_t>(ObjGrafs().size()); }
    TObjGraf* GetObjGraf(int32_t index) const { return ObjGrafs().at(static_cast<size_t>(index)).get(); }
    // The measurements changed: every panel that shows them composes anew.
    void ObjGrafsChanged();
    void DeleteObjGraf(TObjGraf* item);
    void DeleteObjGrafAt(int32_t index);
    void ClearObjGrafs();
    // Frees the selected measurements only.
    void DeleteObject(bool OnlySelected = true);
    void UnselectAllObjGraf();
    void SelectObjGrafAt(const TVector2i& P, const TVector2i& Dims, const TRefGlobale& refDisplay);
    TObjGraf* FindObjGrafPoint(const TVector2i& P, const TVector2i& Dims, int32_t& idxPoint,
                               const TRefGlobale& refDisplay);
    TObjGraf* FindObjGrafAt(const TVector2i& P, const TVector2i& Dims, const TRefGlobale& refDisplay);
    // A display pixel to the image's centred pixel coordinates through refT.
    TVector2f DisplayToImage(const TVector2i& P, const TVector2i& Dims) const;

    // The whole file as it is now, every value loaded, to the host's tags
    // window; first a line saying so when it is no longer the file read at link.
    void TagsDicom();
    // The file to the print library (the source's for a shared-stream copy).
    void Print();
    // Messages 1026 (its panel and its copy's) and 1028 (its preview) to the browser.
    void NotifyLoaded();
    // A remote image whose fetch failed is unlinked, so that its next link
    // (a loader's, LinkInBackground) fetches it again, and its preview is
    // refreshed; a series panel's copy of one is unlinked with its source;
    // any other image is left as it is.
    void RetryFailedFetch();
    // A panel has shown that the last fetch failed (GUI thread); whether one
    // has since that fetch.
    void FailureShown() {
        if (FFetchFailed) FFailureShown = true;
    }
    bool FailureWasShown() const { return FFetchFailed && FFailureShown; }

    // The name its source gave the file (a medium's file ID): the panel's
    // message and the log line of an image that cannot be shown name it. Set
    // before the image first links.
    std::string FileId;
    // What names the image to its user: the file ID, else the file's name.
    std::string Name() const;
    // The image cannot be shown (reason): one line in the host's log per image
    // and reading of its file, however often its panel tries to draw it.
    void Refused(const std::string& reason);
    // The transfer syntax of the file's meta group; written when it links.
    std::string TransferSyntaxUID;

    // Records of the header; written once, under the stream lock, when the image links.
    TRecPatient Paziente;
    TRecStudy Studio;
    TRecSerie Serie;
    TRecFrameReference FrameReference;
    TRecCommon Common;
    TRecImagePixel ImagePixel;
    std::string PathFileServer;
    int32_t Tipo = 0;
    int32_t FRemoteTentativi = 0;

    // How the image is shown (GUI thread; the window, which a link may take,
    // written under the stream lock).
    TViewState View;
    bool Selected = true;
    std::atomic<int32_t> Stato{StatoUnlinked};
    TRefGlobale refI, refI3, refG, refT;

    TListImage* ListImagePtr = nullptr;
    IImageView* PanelImagePtr = nullptr;

private:
    friend class TListImage;
    void LinkLocal(const std::stop_token& stop);
    void LinkShared(const std::stop_token& stop);
    void LinkRemoteObject(const std::stop_token& stop);
    // The measurements shown: the source's for a series panel's copy.
    std::vector<std::unique_ptr<TObjGraf>>& ObjGrafs();
    const std::vector<std::unique_ptr<TObjGraf>>& ObjGrafs() const;
    // f on every image that shows this one's measurements: the source and its copies.
    template <class F>
    void ForSharers(F f);
    // False when the loaders' stop ended the read (nothing else changed).
    bool LoadFromFile(const std::stop_token& stop);
    void TakeDefaultWindow();
    // WW and WL = the stored window (or a mark that there is none); under the stream lock.
    void DefaultWindow();
    void Redraw(int32_t level);
    // A command changed View: Redraw, and the copy's view is the panel's own.
    void ViewChanged(int32_t level);
    // Message 1028 for the preview that shows this image, when one does.
    void PostPreviewRefresh();
    void CloseStream();
    void DetachCopies();

    IStudyHost* FHost;
    TTipoLink FTipoLink = LinkNone;
    std::string FPathFile;
    std::string FUnreadable;  // under FLockStream
    // Written under FLockStream: the last remote fetch failed. Read without
    // it, so that showing an image never waits for a loader's read.
    std::atomic<bool> FFetchFailed{false};
    std::atomic<bool> FFailureShown{false};
    bool FRefusalLogged = false;  // under FLockStream
    // Where the log says the file is: the file ID within the medium's folder, or the path.
    std::string LogName() const;
    // FPathFile as the file is opened by: made at the first link after the
    // path changed, not at every link.
    std::filesystem::path FPathOpen;
    TDatiImage* FDatiUp = nullptr;
    TDatiImage* FDatiStream = nullptr;
    // Every copy that shares this image's file (FDatiUp is the last made).
    std::vector<TDatiImage*> FCopies;
    // The file the header was read from (under FLockStream): the version
    // last found to hold the image, and what the header said of the image;
    // reopened by FPathFile for each read.
    bool FHasFile = false;
    TFileIdentity FIdentity;
    TImageFileMark FMark;
    std::atomic<bool> FNotOpened{false};
    mutable std::recursive_mutex FLockStream;
    std::mutex FLockPending;  // FPending; taken last, nothing is taken under it
    std::vector<TPendingPost> FPending;
    int64_t FPreviewGeneration = 0;
    std::vector<std::unique_ptr<TObjGraf>> FObjGrafs;  // a copy's stay empty
    // The views the copies of this image had in each series panel when they
    // went (by TListImage::PanelKey), for the panel's next copy (GUI thread).
    std::map<int64_t, TViewState> FPanelViews;
    bool FViewChanged = false;  // by a command since Clear (GUI thread)
    TOverlayLabel FOverlay;
};

class TDatiObject {
public:
    explicit TDatiObject(IStudyHost& host = NullStudyHost());
    ~TDatiObject();
    TDatiObject(const TDatiObject&) = delete;
    TDatiObject& operator=(const TDatiObject&) = delete;

    void Clear();
    bool IsLink() const { return Stato.load(std::memory_order_acquire) >= 0; }
    // A loader passes its stop token: when it is asked to stop, a download
    // ends at once and the object stays unlinked. A remote object is fetched
    // by a loader only: without a loader's token it stays unlinked.
    void Link(std::stop_token stop = {});
    void UnLink();
    // fd = the whole file, opened again for this read; false (fd empty) when
    // not linked or without a file. Raises when the file cannot be opened or
    // holds another object than the one listed.
    bool WriteFileDicom(TFileDicom& fd);
    // Why the last fetch of a remote object failed (empty when it did not).
    std::string UnreadableReason() const;
    // The last fetch failed (read without the lock: a loader holds it while fetching).
    bool FetchFailed() const { return FFetchFailed.load(std::memory_order_acquire); }
    // A failure is told once where it is shown; shown again, the object is
    // fetched again (one request per object on the first load).
    void FailureShown() {
        if (FetchFailed()) FFailureShown = true;
    }
    bool FailureWasShown() const { return FetchFailed() && FFailureShown; }
    // A failed fetch shown before: the object is unlinked, with an attempt, for a loader.
    void RetryFailedFetch();
    std::recursive_mutex& LockStream() const { return FLockStream; }
    std::string GetPathFile() const;
    void SetPathFile(const std::string& path, TTipoLink kind);
    TTipoLink TipoLink() const { return FTipoLink; }

    std::unique_ptr<TDataset> DSet;
    int32_t FRemoteTentativi = 0;
    std::atomic<int32_t> Stato{StatoUnlinked};
    TListImage* ListImagePtr = nullptr;
    int32_t Tipo = -1;
    std::string StudyUID, SerieUID, InstanceUID, ClassUID;
    int32_t SerieNumber = 0, InsNumber = 0;
    std::string PathFileServer;

private:
    // Whether file (left at its start) holds the instance the object is
    // listed with (any, when it is listed with none).
    bool HoldsObjectListed(TStream& file) const;

    IStudyHost* FHost;
    TTipoLink FTipoLink = LinkNone;
    std::string FPathFile;
    std::string FUnreadable;  // under FLockStream
    std::atomic<bool> FFetchFailed{false}, FFailureShown{false};
    // The file found when it linked (under FLockStream).
    bool FHasFile = false;
    TFileIdentity FIdentity;
    mutable std::recursive_mutex FLockStream;
};

class TListImage {
public:
    explicit TListImage(IStudyHost& host = NullStudyHost());
    ~TListImage();
    TListImage(const TListImage&) = delete;
    TListImage& operator=(const TListImage&) = delete;

    IStudyHost& Host() const { return *FHost; }
    // Stops the loaders, frees every item, empties the series.
    void Clear();

    int32_t CountImage() const { return static_cast<int32_t>(FDatiImage.size()); }
    int32_t CountObject() const { return static_cast<int32_t>(FDatiObject.size()); }
    // Resizing stops the loaders first; the series are not rebuilt (prepareSerie).
    void SetCountImage(int32_t value);
    void SetCountObject(int32_t value);
    TDatiImage* GetDatiImage(int32_t index) const { return FDatiImage.at(static_cast<size_t>(index)).get(); }
    TDatiObject* GetDatiObject(int32_t index) const { return FDatiObject.at(static_cast<size_t>(index)).get(); }
    int32_t GetIndexDatiImage(const TDatiImage* dati) const;
    int32_t GetIndexDatiObject(const TDatiObject* dati) const;

    // One directory record, put in sort order (stops the loaders first); the
    // series are prepared again unless a batch is open. The image made, or
    // nullptr when the record is another object (a report).
    TDatiImage* InsertImage(const std::string& PathName, const std::string& StudyUID, const std::string& SerieUID,
                            const std::string& ImageUID, const std::string& ClassUID, int32_t SerieNumber,
                            int32_t InsNumber, int32_t AcqNumber, bool IsRemote, const std::string& PathFileServer);

    // Many records inserted at once: the series are prepared once, when the
    // last open batch ends, instead of after every record (GUI thread).
    class TInsertBatch {
    public:
        explicit TInsertBatch(TListImage& list) : FList(list) { ++FList.FInsertBatches; }
        ~TInsertBatch() {
            if (--FList.FInsertBatches == 0) FList.prepareSerie();
        }
        TInsertBatch(const TInsertBatch&) = delete;
        TInsertBatch& operator=(const TInsertBatch&) = delete;

    private:
        TListImage& FList;
    };

    // ---- Series (image series first, then object series)
    void prepareSerie();
    int32_t GetCountSerie() const { return static_cast<int32_t>(FIdxSerie.size()); }
    int32_t CountSerieImage() const { return FCountSerieImage; }
    int32_t GetCountSeriePreview() const;
    int32_t GetIdxImageForSerie(int32_t IdxSerie) const { return FIdxSerie.at(static_cast<size_t>(IdxSerie)); }
    int32_t GetCountImagesForSerie(int32_t IdxSerie) const;
    int32_t GetIdxSerieOfImage(int32_t IdxImage) const;
    int32_t GetIdxPreviewForSerie(int32_t IdxSerie) const;
    // The images of image series IdxSerie by nearness to its preview image:
    // the k-th is that image for k = 0, then the one after it, the one before
    // it, the second after, and so on; -1 once k reaches the series' count.
    int32_t GetIdxPreviewCandidate(int32_t IdxSerie, int32_t k) const;
    std::string GetStudyUID() const;

    // This list = shared-stream copies of image series IdxSerie of list. Each
    // copy shows its source's measurements and starts from the view this
    // list's panel last had of the image, else from the source's own view.
    void LoadSerieFromList(TListImage& list, int32_t IdxSerie);
    // The series panel whose copies this list holds (0: none); the views of
    // its copies wait in their sources for the panel's next copies.
    int64_t PanelKey = 0;

    // A Size x Size BMP of image idx's frame 0 into f; whether it was drawn.
    // An image that a loader reads, or is about to read, is not waited for:
    // the preview is black, and once the image is linked the loader posts the
    // refresh of the image's preview (its generation and series).
    bool GetPreview(int32_t idx, int32_t Size, TStream& f);
    // The same picture as a map (black when it was not drawn).
    bool GetPreview(int32_t idx, int32_t Size, TMappa& map);

    // ---- Loading
    void LinkStart(bool IsBarProgress, int32_t nThread);
    // Stops every loader and waits for them: a read or a download in progress
    // ends at once, its item left unlinked.
    void LinkStop();
    // Asks the loaders to stop before their next item, without waiting.
    void RequestLinkStop();
    bool InLiking() const { return !FThreadLink.empty(); }
    bool IsReady() const;
    bool RequestOnLoadingImage(int32_t Idx);
    // Image idx is being read by a loader or is on the loading stack: it is
    // moved to the top, post is made once it is linked, true. A remote image
    // that no loader has is fetched by the list's own fetch of what the user
    // opens (opened: a panel shows it), at once and beside the loaders, one
    // such fetch at a time, the last asked first; asked for a preview
    // (opened false) it goes on top of the stack instead, with a loader
    // started when none runs. Unless the loaders were stopped: then a remote
    // image waits for the next ones. False when no loader will link it (or
    // it is linked): the caller links it itself. GUI thread.
    bool LinkInBackground(int32_t idx, const TPendingPost& post, bool opened = true);
    // The same for non-image object idx, which the user opens (a report):
    // true when a loader or the fetch of what the user opens will link it (a
    // remote object waits for the next loaders when these were stopped), and
    // the object posts its message once linked. False when none will: the
    // caller links it itself (a local file). GUI thread.
    bool LinkObjectInBackground(int32_t idx);
    // The loading stack from bottom to top (for inspection).
    std::vector<int32_t> LoadingStack() const;

    // ---- Display state of many images
    void FlipH(bool OnlySelected);
    void FlipV(bool OnlySelected);
    void RotateLeft(bool OnlySelected);
    void RotateRight(bool OnlySelected);
    void Invert(bool OnlySelected);
    void Reset(bool OnlySelected);
    void SetOverlay(bool OnlySelected);
    void SetZoom(float gain, bool OnlySelected);
    void SetPan(float Dx, float Dy, bool OnlySelected);
    void SetWindowLevel(float win, float lev, bool OnlySelected);
    void RefreshLineReferences();
    void UnselectAllObjGraf();

    // ---- Selection
    void SelectAll();
    void SelectNone();
    void SelectImage(int32_t IdxImage);
    void SelectSerie(int32_t IdxImage);
    void SelectToggle();

    int32_t FIdStudio = 0;
    int32_t IdxCursor = 0;
    std::string Nominativo;
    // The folder of the medium the images' file IDs are relative to (empty: none).
    std::string MediumFolder;

private:
    void RunLoader(std::stop_token stop, int32_t indice);
    // The item on top of the loading stack, taken off it; false when it is
    // empty, and the loader no longer counts as running.
    bool PopLoading(int32_t indice, int32_t& item);
    // A loader for what is on the stack, when the ones before it have ended
    // (GUI thread; counted as running by the caller).
    void StartLoader();
    // The loader indice is done with its item.
    void DoneLoading(int32_t indice);
    // Moves item to the top of the loading stack; false when it is not on it.
    bool MoveToTop(int32_t item);
    // Under FLock: whether a loader will link item (it links it now, or it is
    // moved to the top; a remote item off the stack is put on it again);
    // start: no loader runs, and one is counted for the caller to start.
    bool QueueItem(int32_t item, bool remote, bool& start);
    // Under FLock: remote item is wanted by the user. Unless a loader fetches
    // it now, it leaves the stack for the fetch of what the user opens; start:
    // that fetch does not run, and the caller starts it (StartUserFetch).
    void WantNow(int32_t item, bool& start);
    void StartUserFetch();
    void RunUserFetch(std::stop_token stop);
    // Links item (image or object) for a loader or the user's fetch; false
    // when the stop left an image unlinked (its posts wait for LinkStop).
    bool LinkItem(int32_t item, const std::stop_token& stop);
    // One more item linked: progress, and the end of loading with the last.
    void CountLinked(const std::stop_token& stop);
    template <class F>
    void ForImages(bool OnlySelected, F f);
    int32_t ObjectSerieEnd(int32_t s) const;

    IStudyHost* FHost;
    std::vector<std::unique_ptr<TDatiImage>> FDatiImage;
    std::vector<std::unique_ptr<TDatiObject>> FDatiObject;
    std::vector<int32_t> FIdxSerie;
    int32_t FCountSerieImage = 0;
    int32_t FInsertBatches = 0;

    mutable std::mutex FLock;  // the loading stack
    std::vector<int32_t> FListOnLoading;
    int32_t FTopStack = -1;
    std::vector<int32_t> FInLoading;
    int32_t FRunning = 0;  // loaders that may still take an item; under FLock
    std::atomic<bool> FIsRefreshBar{false};
    std::atomic<int64_t> FLoaded{0};  // items linked by the loaders since LinkStart
    std::atomic<int64_t> FRequeued{0};  // items put on the stack again since LinkStart
    std::stop_source FStopLink;
    std::vector<std::jthread> FThreadLink;
    // What the user opens, fetched on a thread (so a connection) of its own
    // while the loaders go on: the items asked for (the last asked on top),
    // the one being fetched (-1: none), and whether the thread runs; under FLock.
    std::vector<int32_t> FUserWanted;
    int32_t FUserItem = -1;
    bool FUserRunning = false;
    std::jthread FUserThread;
};

} // namespace korva
