#include "display/study/ListImages.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <numbers>
#include <optional>
#include <thread>

#include "dicom/Dataset.h"
#include "dicom/DicomTables.h"
#include "dicom/FileDicom.h"
#include "dicom/Tags.h"
#include "display/mappa.h"
#include "display/render/RenderFrame.h"
#include "display/study/ListImages_detail.h"
#include "imaging/core/codetype.h"
#include "imaging/core/geometria.h"
#include "imaging/core/resampling.h"
#include "platform/Logs.h"
#include "platform/error.h"
#include "platform/numconv.h"

namespace korva {

namespace {

// Values longer than this are cut in the tags window.
constexpr int32_t TagsLimitLongValue = 1024;

// Most headers end within this many bytes; a longer one is read on in growing steps.
constexpr size_t HeaderFirstFill = 4096;

constexpr float kHalfPi = std::numbers::pi_v<float> / 2;
constexpr float kPi = std::numbers::pi_v<float>;
constexpr float kTwoPi = 2 * std::numbers::pi_v<float>;

// Takes the stream lock; a loader (whose stop can be asked) waits for another
// thread's read of the same file only until it is asked to stop: false then.
bool LockUnlessStopped(std::unique_lock<std::recursive_mutex>& lock, const std::stop_token& stop) {
    if (!stop.stop_possible()) {
        lock.lock();
        return true;
    }
    while (!lock.try_lock()) {
        if (stop.stop_requested()) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

float WrapAngle(float a) {
    if (a >= kTwoPi) a -= kTwoPi;
    if (a < 0) a += kTwoPi;
    return a;
}

} // namespace

using study_detail::CaughtText;
using study_detail::TStoppableRead;

// =============================================================== TDatiImage

TDatiImage::TDatiImage(IStudyHost& host) : FHost(&host) { Clear(); }

std::vector<std::unique_ptr<TObjGraf>>& TDatiImage::ObjGrafs() {
    // Only the GUI thread changes a copy's source (DetachCopies, Clear).
    return FDatiStream ? FDatiStream->FObjGrafs : FObjGrafs;
}

const std::vector<std::unique_ptr<TObjGraf>>& TDatiImage::ObjGrafs() const {
    return FDatiStream ? FDatiStream->FObjGrafs : FObjGrafs;
}

template <class F>
void TDatiImage::ForSharers(F f) {
    TDatiImage& root = FDatiStream ? *FDatiStream : *this;
    f(root);
    for (TDatiImage* c : root.FCopies) f(*c);
}

TDatiImage::~TDatiImage() {
    // Copies first: from then on no copy's loader reaches this image.
    DetachCopies();
    Clear();
}

void TDatiImage::DetachCopies() {
    // A copy that outlives this image keeps its own cursor on the file and
    // links no more through this image.
    for (TDatiImage* c : FCopies) {
        std::lock_guard lock(c->FLockStream);
        c->FDatiStream = nullptr;
    }
    FCopies.clear();
    FDatiUp = nullptr;
}

void TDatiImage::Clear() {
    if (IImageView* v = PanelImagePtr) {
        PanelImagePtr = nullptr;
        v->DetachImage();
    }
    if (TDatiImage* src = FDatiStream) {
        // The view the user gave this copy waits in its source for the
        // panel's next copy; one left as it came takes what tile mode does.
        if (FViewChanged && ListImagePtr && ListImagePtr->PanelKey != 0) {
            std::lock_guard lock(FLockStream);
            src->FPanelViews[ListImagePtr->PanelKey] = View;
        }
        std::erase(src->FCopies, this);
        if (src->FDatiUp == this) src->FDatiUp = src->FCopies.empty() ? nullptr : src->FCopies.back();
        FDatiStream = nullptr;
    }
    ListImagePtr = nullptr;
    ClearObjGrafs();
    FPanelViews.clear();
    UnLink();
    {
        std::lock_guard pending(FLockPending);
        FPending.clear();
    }
    std::lock_guard lock(FLockStream);
    Tipo = 0;
    ClearRecPatient(Paziente);
    ClearRecStudy(Studio);
    ClearRecSerie(Serie);
    ClearRecFrameReference(FrameReference);
    ClearRecCommon(Common);
    ClearRecImagePixel(ImagePixel);
    PathFileServer.clear();
    FPathFile.clear();
    FPathOpen.clear();
    FTipoLink = LinkNone;
    FPreviewGeneration = 0;
    View = TViewState{};
    FViewChanged = false;
    View.IsOverlay = FHost->OverlayOnNewImages();
    Selected = true;
    Stato.store(StatoUnlinked, std::memory_order_release);
}

std::string TDatiImage::GetPathFile() const {
    std::lock_guard lock(FLockStream);
    return FPathFile;
}

std::string TDatiImage::Name() const {
    std::lock_guard lock(FLockStream);
    if (!FileId.empty()) return FileId;
    return std::filesystem::path(FPathFile).filename().string();
}

std::string TDatiImage::LogName() const {
    const std::string medium = ListImagePtr ? ListImagePtr->MediumFolder : std::string();
    if (!FileId.empty() && !medium.empty()) return medium + ": " + FileId;
    return FPathFile.empty() ? FileId : FPathFile;
}

void TDatiImage::Refused(const std::string& reason) {
    std::lock_guard lock(FLockStream);
    if (FRefusalLogged) return;
    FRefusalLogged = true;
    FHost->ImageUnreadable(LogName(), reason);
}

std::string TDatiImage::UnreadableReason() const {
    std::lock_guard lock(FLockStream);
    return FUnreadable;
}

void TDatiImage::SetPathFile(const std::string& path, TTipoLink kind) {
    std::lock_guard lock(FLockStream);
    FPathFile = path;
    FTipoLink = kind;
}

int32_t TDatiImage::Frames() const {
    // Not linked: no waiting for a loader that reads the file.
    if (!IsLink()) return 0;
    std::lock_guard lock(FLockStream);
    return IsLink() ? FramesHeld(ImagePixel) : 0;
}

void TDatiImage::CloseStream() {
    FHasFile = false;
    FIdentity = {};
    FMark = {};
}

bool TDatiImage::HasFile() const {
    std::lock_guard lock(FLockStream);
    return IsLink() && FHasFile;
}

std::shared_ptr<TStream> TDatiImage::OpenStream() {
    std::lock_guard lock(FLockStream);
    if (!IsLink() || !FHasFile) throw EKorva(study_detail::kImpossibileAprire);
    std::shared_ptr<TFileStream> file = FHost->OpenImageFile(FPathOpen);
    // Pixels are found where the header said: only in a file that holds that image.
    if (!HoldsImage(*file, FIdentity, FMark)) throw EKorva(msg::FileChangedSinceRead + FPathFile);
    return file;
}

void TDatiImage::UnLink() {
    std::lock_guard lock(FLockStream);
    if (Stato.load(std::memory_order_relaxed) >= 0) CloseStream();
    Stato.store(StatoUnlinked, std::memory_order_release);
}

void TDatiImage::Link(std::stop_token stop) {
    std::unique_lock lock(FLockStream, std::defer_lock);
    if (!LockUnlessStopped(lock, stop)) return;
    std::vector<TPendingPost> sourcePosts;
    IStudyHost* sourceHost = nullptr;
    switch (FTipoLink) {
    case LinkLocalFile: LinkLocal(stop); break;
    case LinkSharedStream:
        LinkShared(stop);
        // A copy's link links its source: what waits for the source (its
        // preview) is posted now, not when the source's own loader comes to
        // it. Taken while this lock keeps the source alive, posted after.
        if (TDatiImage* src = FDatiStream; src && src->IsLink()) {
            sourcePosts = src->TakePending();
            sourceHost = src->FHost;
        }
        break;
    case LinkRemote: LinkRemoteObject(stop); break;
    default:
        if (Stato.load(std::memory_order_relaxed) < 0) Stato.store(StatoReadFrame, std::memory_order_release);
        break;
    }
    lock.unlock();
    for (const TPendingPost& p : sourcePosts) sourceHost->Post(p.target, p.msg, p.wParam, p.lParam);
}

bool TDatiImage::WhenLinked(const TPendingPost& post) {
    std::lock_guard lock(FLockPending);
    // The loader marks the image linked before it takes the posts: either it
    // finds this one, or the image is seen linked here.
    if (IsLink()) return false;
    if (std::find(FPending.begin(), FPending.end(), post) == FPending.end()) FPending.push_back(post);
    return true;
}

std::vector<TPendingPost> TDatiImage::TakePending() {
    std::vector<TPendingPost> posts;
    std::lock_guard lock(FLockPending);
    posts.swap(FPending);
    return posts;
}

void TDatiImage::PostPending() {
    for (const TPendingPost& p : TakePending()) FHost->Post(p.target, p.msg, p.wParam, p.lParam);
}

void TDatiImage::LinkRemoteObject(const std::stop_token& stop) {
    std::lock_guard lock(FLockStream);
    // Fetched once per link: an image that is linked (and may be drawn, its
    // records read without this lock) is never fetched or read again.
    if (Stato.load(std::memory_order_relaxed) >= 0) return;
    // Only a loader fetches (its stop ends the transfer): the window's
    // thread leaves the image unlinked for one.
    if (!stop.stop_possible()) return;
    FFetchFailed = false;
    FFailureShown = false;
    try {
        const TRemoteObjectRef ref{Studio.InstanceUID, Serie.InstanceUID, Common.InstanceUID, PathFileServer};
        FPathFile = FHost->FetchRemoteObject(ref, stop);
        // Stopped: the file stays in the buffer, and the next link reads it.
        if (!LoadFromFile(stop)) return;
    } catch (...) {
        // The loaders stop: the transfer was ended, not refused; the image
        // stays unlinked and its next link fetches it.
        if (stop.stop_requested()) {
            CloseStream();
            FPathFile.clear();
            return;
        }
        // A failed fetch: linked with no path and no stream; the panel and the
        // log say why, and showing the image again fetches it again.
        CloseStream();
        FPathFile.clear();
        FFetchFailed = true;
        const std::string why = std::string(msg::FetchFailed) + ": " + CaughtText();
        FUnreadable = Common.InstanceUID.empty() ? why : Common.InstanceUID + ": " + why;
        FRefusalLogged = true;
        FHost->ImageUnreadable(Common.InstanceUID, why);
    }
    Stato.store(StatoReadFrame, std::memory_order_release);
}

void TDatiImage::RetryFailedFetch() {
    // Only a failed fetch takes the lock: showing any other image again never
    // waits for a loader reading it.
    if ((FTipoLink != LinkRemote && FTipoLink != LinkSharedStream) || !FFetchFailed) return;
    if (FTipoLink == LinkSharedStream) {
        // A series panel's copy of a remote image: its source is fetched
        // again, and the copy links anew once it has come.
        std::lock_guard lock(FLockStream);
        if (!FFetchFailed) return;
        FFetchFailed = false;
        FFailureShown = false;
        CloseStream();
        Stato.store(StatoUnlinked, std::memory_order_release);
        if (FDatiStream) FDatiStream->RetryFailedFetch();
        return;
    }
    {
        std::lock_guard lock(FLockStream);
        if (!FFetchFailed) return;
        FFetchFailed = false;
        CloseStream();
        Stato.store(StatoUnlinked, std::memory_order_release);
    }
    // Its preview follows the fetch: drawn again now, it asks for the image
    // and is drawn once more when the image has come.
    PostPreviewRefresh();
}

void TDatiImage::LinkLocal(const std::stop_token& stop) {
    std::lock_guard lock(FLockStream);
    if (Stato.load(std::memory_order_relaxed) >= 0) return;
    try {
        if (!LoadFromFile(stop)) return;
    } catch (...) {
    }
    Stato.store(StatoReadFrame, std::memory_order_release);
}

void TDatiImage::LinkShared(const std::stop_token& stop) {
    std::lock_guard lock(FLockStream);
    if (Stato.load(std::memory_order_relaxed) >= 0) return;
    TDatiImage* src = FDatiStream;
    if (!src) {
        // The source is gone: nothing to show, and nothing to retry.
        CloseStream();
        Stato.store(StatoReadFrame, std::memory_order_release);
        return;
    }
    try {
        // The source links under its own lock (taken by its Link, and held
        // here while its records are copied): a loader gives up waiting for
        // it when it is asked to stop.
        std::unique_lock srcLock(src->FLockStream, std::defer_lock);
        if (!LockUnlessStopped(srcLock, stop)) return;
        src->Link(stop);
        if (!src->IsLink()) return;
        Tipo = src->Tipo;
        Paziente = src->Paziente;
        Studio = src->Studio;
        Serie = src->Serie;
        FrameReference = src->FrameReference;
        Common = src->Common;
        ImagePixel = src->ImagePixel;
        TransferSyntaxUID = src->TransferSyntaxUID;
        FPathFile = src->FPathFile;
        // A source that could not be read or fetched: its panel says why,
        // and shown again it fetches the source again.
        FUnreadable = src->FUnreadable;
        FFetchFailed = src->FFetchFailed.load();
        FFailureShown = false;
        FPathOpen = src->FPathOpen;
        // The copy opens the same file for each of its reads, as its source does.
        FHasFile = src->FHasFile;
        FIdentity = src->FIdentity;
        FMark = src->FMark;
        FOverlay.CopyFrom(src->FOverlay);
        TakeDefaultWindow();
        Stato.store(StatoReadFrame, std::memory_order_release);
    } catch (...) {
    }
}

bool TDatiImage::LoadFromFile(const std::stop_token& stop) {
    // A second fetch reads the file afresh: the old stream is closed first.
    CloseStream();
    FUnreadable.clear();
    FRefusalLogged = false;
    FNotOpened = false;
    TransferSyntaxUID.clear();
    bool filling = false;
    std::optional<TStoppableRead> stoppable;
    try {
        // A file that is missing or cannot be opened ends here alike: no
        // path, no stream (no separate test for existence, one call less per image).
        if (FPathOpen.native() != FPathFile) FPathOpen = FPathFile;
        std::shared_ptr<TFileStream> file = FHost->OpenImageFile(FPathOpen);
        file->SetFirstFill(HeaderFirstFill);
        TFileDicom fd;
        if (stop.stop_possible()) {
            stoppable.emplace(*file, stop);
            fd.Read(*stoppable, SYNTAX_UNDEF, HeaderLimitLen);
            // Whatever the reader made of the refused read.
            if (stoppable->Stopped()) throw study_detail::ELinkStopped();
        } else {
            fd.Read(*file, SYNTAX_UNDEF, HeaderLimitLen);
        }
        const TDataset& ds = fd.Dataset();
        TransferSyntaxUID = std::string(numconv::TrimBlanks(fd.MetaFile().GetValueAsStringsDef(tag::TransferSyntaxUID, "", 0)));
        // The readers set every field of their records; records that a
        // failure leaves half read are cleared below.
        filling = true;
        DatasetToRecPatient(Paziente, ds);
        DatasetToRecStudy(Studio, ds);
        DatasetToRecSerie(Serie, ds);
        DatasetToRecFrameReference(FrameReference, ds);
        DatasetToRecCommon(Common, ds);
        filling = false;
        DatasetToRecImagePixel(ImagePixel, ds);
        FOverlay.SetModelLines(FHost->ImageOverlayModel(Serie.Modality, Common.ClassUID, ds));
        FOverlay.Compile(ds);
        Tipo = StoredClassTipo(Common.ClassUID);
        TakeDefaultWindow();
        // The header is in memory: the file closes here, and reads of its
        // pixels open it again.
        FIdentity = FileIdentityOf(*file);
        FMark = ImageFileMarkOf(fd.MetaFile(), ds);
        FHasFile = true;
    } catch (const ETooManyOpenFiles& e) {
        // Nothing is wrong with the file: not linked, not called unreadable;
        // the next link opens it again.
        FOverlay.Clear();
        CloseStream();
        FUnreadable = e.what();
        FNotOpened = true;
        FHost->LogLine(TLog::LevelWarning, LogName() + ": " + e.what());
        return false;
    } catch (...) {
        // The loaders stop: not a fault of the file, nothing to say; the
        // records keep what the list and the file gave them until the next link.
        if (stoppable && stoppable->Stopped()) {
            FOverlay.Clear();
            CloseStream();
            return false;
        }
        if (filling) {
            ClearRecPatient(Paziente);
            ClearRecStudy(Studio);
            ClearRecSerie(Serie);
            ClearRecFrameReference(FrameReference);
            ClearRecCommon(Common);
        }
        FOverlay.Clear();
        CloseStream();
        const std::string reason = CaughtText();
        const std::string name = Name();
        FUnreadable = name.empty() ? reason : name + ": " + reason;
        FRefusalLogged = true;
        FHost->ImageUnreadable(LogName(), reason);
        FPathFile.clear();
    }
    return true;
}

void TDatiImage::TakeDefaultWindow() {
    if (View.WW > 0) return;
    DefaultWindow();
    View.WW2 = View.WW;
    View.WL2 = View.WL;
}

void TDatiImage::DefaultWindow() {
    View.WW = std::max(ImagePixel.Window, 2.0f);
    View.WL = ImagePixel.Level;
    View.WindowFromPixels = !ImagePixel.IsWindow;
}

void TDatiImage::LowerStato(int32_t level) {
    int32_t cur = Stato.load(std::memory_order_relaxed);
    while (cur >= 0 && cur > level && !Stato.compare_exchange_weak(cur, level, std::memory_order_acq_rel)) {
    }
}

void TDatiImage::Redraw(int32_t level) {
    LowerStato(level);
    if (PanelImagePtr) PanelImagePtr->UpdateDisplay();
}

void TDatiImage::ViewChanged(int32_t level) {
    FViewChanged = true;
    Redraw(level);
}

void TDatiImage::ObjGrafsChanged() {
    // Every panel that shows the image's measurements draws them anew.
    ForSharers([](TDatiImage& d) { d.Redraw(StatoCompose); });
}

void TDatiImage::RotateRight() {
    View.Rotate = WrapAngle(View.Rotate + kHalfPi);
    ViewChanged(StatoGeometry);
}

void TDatiImage::RotateLeft() {
    View.Rotate = WrapAngle(View.Rotate - kHalfPi);
    ViewChanged(StatoGeometry);
}

void TDatiImage::FlipH() {
    View.FlipLR = !View.FlipLR;
    ViewChanged(StatoGeometry);
}

void TDatiImage::FlipV() {
    View.FlipLR = !View.FlipLR;
    View.Rotate = WrapAngle(View.Rotate + kPi);
    ViewChanged(StatoGeometry);
}

void TDatiImage::Invert() {
    View.ActiveInvert = !View.ActiveInvert;
    ViewChanged(StatoGeometry);
}

void TDatiImage::SetZoom(float gain) {
    View.Zoom = std::clamp(gain, 0.8f, 10.0f);
    ViewChanged(StatoGeometry);
}

void TDatiImage::SetPan(float Dx, float Dy) {
    View.Pan = {Dx, Dy};
    ViewChanged(StatoGeometry);
}

void TDatiImage::SetWindowLevel(float win, float lev) {
    {
        // A loader may be taking the default window of this image right now.
        std::lock_guard lock(FLockStream);
        View.WW = win < 2 ? 2 : win;
        View.WL = lev;
        View.WindowFromPixels = false;
    }
    ViewChanged(StatoWindowLevel);
}

void TDatiImage::SetOverlay() {
    View.IsOverlay = !View.IsOverlay;
    ViewChanged(StatoCompose);
}

void TDatiImage::RefreshLineReferences() { Redraw(StatoCompose); }

void TDatiImage::Reset() {
    View.Sistema = 0;
    View.Zoom = 1;
    View.FlipLR = false;
    View.Rotate = 0;
    View.Pan = {};
    {
        std::lock_guard lock(FLockStream);
        if (IsLink()) {
            DefaultWindow();
        } else {
            View.WW = View.WL = 0;
            View.WindowFromPixels = false;
        }
        View.ActiveDoubleWL = false;
        View.WW2 = View.WW;
        View.WL2 = View.WL;
    }
    View.ActiveInvert = false;
    View.IsOverlay = true;
    if (ObjGrafs().empty()) {
        ViewChanged(StatoGeometry);
        return;
    }
    // The image's measurements go from every panel that shows them.
    ObjGrafs().clear();
    FViewChanged = true;
    LowerStato(StatoGeometry);
    ObjGrafsChanged();
}

void TDatiImage::NextFrame() {
    if (View.IdxFrame < Frames() - 1) {
        ++View.IdxFrame;
        ViewChanged(StatoReadFrame);
    }
}

void TDatiImage::PrecFrame() {
    if (View.IdxFrame > 0) {
        --View.IdxFrame;
        ViewChanged(StatoReadFrame);
    }
}

void TDatiImage::SetFrame(int32_t index) {
    if (index == View.IdxFrame || index < 0 || index >= Frames()) return;
    View.IdxFrame = index;
    ViewChanged(StatoReadFrame);
}

void TDatiImage::SetSelect(bool value) {
    Selected = value;
    LowerStato(StatoCurrent);
    if (PanelImagePtr) PanelImagePtr->Repaint();
}

// ---- Measurements

TObjGraf* TDatiImage::AddObjGraf(int32_t kind) {
    if (kind < 1 || kind > 4) return nullptr;
    std::unique_ptr<TObjGraf> g = FHost->NewObjGraf(kind);
    if (!g) return nullptr;
    ObjGrafs().push_back(std::move(g));
    return ObjGrafs().back().get();
}

void TDatiImage::DeleteObjGraf(TObjGraf* item) {
    std::erase_if(ObjGrafs(), [item](const std::unique_ptr<TObjGraf>& g) { return g.get() == item; });
}

void TDatiImage::DeleteObjGrafAt(int32_t index) {
    if (index >= 0 && index < GetCountObjGraf()) ObjGrafs().erase(ObjGrafs().begin() + index);
}

void TDatiImage::ClearObjGrafs() { ObjGrafs().clear(); }

void TDatiImage::DeleteObject(bool OnlySelected) {
    // Only what the user selected goes: an image with nothing selected keeps
    // every measurement, whatever the image's own selection.
    if (OnlySelected)
        std::erase_if(ObjGrafs(), [](const std::unique_ptr<TObjGraf>& g) { return g->IsSelect; });
    else
        ObjGrafs().clear();
    ObjGrafsChanged();
}

void TDatiImage::UnselectAllObjGraf() {
    for (auto& g : ObjGrafs()) g->IsSelect = false;
    ObjGrafsChanged();
}

void TDatiImage::SelectObjGrafAt(const TVector2i& P, const TVector2i& Dims, const TRefGlobale& refDisplay) {
    for (auto& g : ObjGrafs())
        if (g->Select(P, Dims, refDisplay)) return;
}

TObjGraf* TDatiImage::FindObjGrafPoint(const TVector2i& P, const TVector2i& Dims, int32_t& idxPoint,
                                       const TRefGlobale& refDisplay) {
    for (auto& g : ObjGrafs()) {
        if (!g->IsSelect) continue;
        if (const int32_t k = g->MouseInPoint(P, Dims, refDisplay); k != 0) {
            idxPoint = k;
            return g.get();
        }
    }
    idxPoint = 0;
    return nullptr;
}

TObjGraf* TDatiImage::FindObjGrafAt(const TVector2i& P, const TVector2i& Dims, const TRefGlobale& refDisplay) {
    for (auto& g : ObjGrafs())
        if (g->MouseInObject(P, Dims, refDisplay)) return g.get();
    return nullptr;
}

TVector2f TDatiImage::DisplayToImage(const TVector2i& P, const TVector2i& Dims) const {
    const TVector3f g = PixelToGlobale(PixelIndexToCentred(P, Dims), refT);
    return {g.x, g.y};
}

void TDatiImage::TagsDicom() {
    if (!IsLink()) return;
    std::vector<std::string> lines;
    {
        std::lock_guard lock(FLockStream);
        if (!FHasFile) return;
        // A file whose header linked may still fail further on: the lines up to
        // there and the reason are shown, and the viewer goes on.
        TFileDicom fd;
        std::string changed;
        try {
            // The whole file is read from its start: it is listed as it is now,
            // said first when it is no longer the file the panel was read from.
            const std::shared_ptr<TFileStream> stream = FHost->OpenImageFile(FPathOpen);
            if (!HoldsImage(*stream, FIdentity, FMark)) changed = msg::FileChangedSinceRead + FPathFile;
            fd.Read(*stream, SYNTAX_UNDEF, LOAD_ALL);
            fd.Log(lines, TagsLimitLongValue);
        } catch (const std::exception& e) {
            // What was read before the failure stays in fd.
            lines.clear();
            try {
                fd.Log(lines, TagsLimitLongValue);
            } catch (const std::exception&) {
            }
            lines.push_back(e.what());
        }
        if (!changed.empty()) lines.insert(lines.begin(), changed);
    }
    FHost->ShowTags(lines);
}

void TDatiImage::Print() {
    const std::string path =
        FTipoLink == LinkSharedStream ? (FDatiStream ? FDatiStream->GetPathFile() : std::string()) : GetPathFile();
    if (!path.empty()) FHost->PrintFile(path);
}

void TDatiImage::NotifyLoaded() {
    if (PanelImagePtr)
        FHost->Post(TMessageTarget::Browser, MsgRefreshPanel, PanelImagePtr->MonitorIndex(),
                    PanelImagePtr->PanelIndex());
    if (FDatiUp && FDatiUp->PanelImagePtr)
        FHost->Post(TMessageTarget::Browser, MsgRefreshPanel, FDatiUp->PanelImagePtr->MonitorIndex(),
                    FDatiUp->PanelImagePtr->PanelIndex());
    PostPreviewRefresh();
}

void TDatiImage::PostPreviewRefresh() {
    if (FPreviewGeneration && ListImagePtr)
        FHost->Post(TMessageTarget::Browser, MsgRefreshPreview, FPreviewGeneration,
                    ListImagePtr->GetIdxSerieOfImage(ListImagePtr->GetIndexDatiImage(this)));
}

} // namespace korva
