#include "display/study/ListImages.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "dicom/Dataset.h"
#include "dicom/DicomTables.h"
#include "dicom/FileDicom.h"
#include "dicom/Tags.h"
#include "display/mappa.h"
#include "display/render/RenderFrame.h"
#include "imaging/core/codetype.h"
#include "imaging/core/geometria.h"
#include "imaging/core/resampling.h"
#include "platform/error.h"
#include "platform/numconv.h"

namespace korva {

namespace {

// Values longer than this are cut in the tags window.
constexpr int32_t TagsLimitLongValue = 1024;

// The text of the exception being handled (inside a catch).
std::string CaughtText() {
    try {
        throw;
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return msg::UnknownError;
    }
}
constexpr char kImpossibileAprire[] = "Impossibile aprire file";
// Most headers end within this many bytes; a longer one is read on in growing steps.
constexpr size_t HeaderFirstFill = 4096;

constexpr float kHalfPi = std::numbers::pi_v<float> / 2;
constexpr float kPi = std::numbers::pi_v<float>;
constexpr float kTwoPi = 2 * std::numbers::pi_v<float>;

float WrapAngle(float a) {
    if (a >= kTwoPi) a -= kTwoPi;
    if (a < 0) a += kTwoPi;
    return a;
}

std::shared_ptr<TFileStream> OpenForReading(const std::filesystem::path& path) {
    if (path.empty()) throw EKorva(kImpossibileAprire);
    try {
        return std::make_shared<TReadFileStream>(path);
    } catch (const std::exception&) {
        throw EKorva(kImpossibileAprire);
    }
}

bool FileExists(const std::string& path) {
    std::error_code ec;
    return !path.empty() && std::filesystem::is_regular_file(path, ec);
}

} // namespace

// =============================================================== TDatiImage

TDatiImage::TDatiImage(IStudyHost& host) : FHost(&host) { Clear(); }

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
        std::erase(src->FCopies, this);
        if (src->FDatiUp == this) src->FDatiUp = src->FCopies.empty() ? nullptr : src->FCopies.back();
        FDatiStream = nullptr;
    }
    ListImagePtr = nullptr;
    ClearObjGrafs();
    UnLink();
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
    IdxFrame = 0;
    Sistema = 0;
    Zoom = 1;
    Rotate = 0;
    FlipLR = false;
    Pan = {};
    WW = WL = WW2 = WL2 = 0;
    WindowFromPixels = false;
    ActiveDoubleWL = false;
    ActiveInvert = false;
    Selected = true;
    IsOverlay = FHost->OverlayOnNewImages();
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
    std::lock_guard lock(FLockStream);
    return IsLink() ? FramesHeld(ImagePixel) : 0;
}

void TDatiImage::CloseStream() {
    FStream.reset();
    FFile.reset();
}

void TDatiImage::UnLink() {
    std::lock_guard lock(FLockStream);
    if (Stato.load(std::memory_order_relaxed) >= 0) CloseStream();
    Stato.store(StatoUnlinked, std::memory_order_release);
}

void TDatiImage::Link() {
    std::lock_guard lock(FLockStream);
    switch (FTipoLink) {
    case LinkLocalFile: LinkLocal(); break;
    case LinkSharedStream: LinkShared(); break;
    case LinkRemote: LinkRemoteObject(); break;
    default:
        if (Stato.load(std::memory_order_relaxed) < 0) Stato.store(StatoReadFrame, std::memory_order_release);
        break;
    }
}

void TDatiImage::LinkRemoteObject() {
    std::lock_guard lock(FLockStream);
    // Fetched once per link: an image that is linked (and may be drawn, its
    // records read without this lock) is never fetched or read again.
    if (Stato.load(std::memory_order_relaxed) >= 0) return;
    FFetchFailed = false;
    try {
        FPathFile = FHost->FetchRemoteObject({Studio.InstanceUID, Serie.InstanceUID, Common.InstanceUID, PathFileServer});
        LoadFromFile();
    } catch (...) {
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
    std::lock_guard lock(FLockStream);
    if (FTipoLink != LinkRemote || !FFetchFailed) return;
    FFetchFailed = false;
    CloseStream();
    Stato.store(StatoUnlinked, std::memory_order_release);
}

void TDatiImage::LinkLocal() {
    std::lock_guard lock(FLockStream);
    if (Stato.load(std::memory_order_relaxed) >= 0) return;
    try {
        LoadFromFile();
    } catch (...) {
    }
    Stato.store(StatoReadFrame, std::memory_order_release);
}

void TDatiImage::LinkShared() {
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
        std::lock_guard srcLock(src->FLockStream);
        src->Link();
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
        // A cursor of its own on the source's file: the copy's reads never
        // move the source's position.
        FFile.reset();
        if (src->FFile)
            FStream = std::make_shared<TFileReadView>(src->FFile);
        else
            FStream.reset();
        FOverlay.CopyFrom(src->FOverlay);
        TakeDefaultWindow();
        Stato.store(StatoReadFrame, std::memory_order_release);
    } catch (...) {
    }
}

void TDatiImage::LoadFromFile() {
    // A second fetch reads the file afresh: the old stream is closed first.
    CloseStream();
    FUnreadable.clear();
    FRefusalLogged = false;
    TransferSyntaxUID.clear();
    bool filling = false;
    try {
        // A file that is missing or cannot be opened ends here alike: no
        // path, no stream (no separate test for existence, one call less per image).
        if (FPathOpen.native() != FPathFile) FPathOpen = FPathFile;
        std::shared_ptr<TFileStream> file = OpenForReading(FPathOpen);
        file->SetFirstFill(HeaderFirstFill);
        TFileDicom fd;
        fd.Read(*file, SYNTAX_UNDEF, HeaderLimitLen);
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
        FOverlay.SetModelLines(FHost->OverlayModel(Serie.Modality, Common.ClassUID));
        FOverlay.Compile(ds);
        Tipo = StoredClassTipo(Common.ClassUID);
        TakeDefaultWindow();
        FFile = std::move(file);
        FStream = FFile;
    } catch (...) {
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
}

void TDatiImage::TakeDefaultWindow() {
    if (WW > 0) return;
    DefaultWindow();
    WW2 = WW;
    WL2 = WL;
}

void TDatiImage::DefaultWindow() {
    WW = std::max(ImagePixel.Window, 2.0f);
    WL = ImagePixel.Level;
    WindowFromPixels = !ImagePixel.IsWindow;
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

void TDatiImage::RotateRight() {
    Rotate = WrapAngle(Rotate + kHalfPi);
    Redraw(StatoGeometry);
}

void TDatiImage::RotateLeft() {
    Rotate = WrapAngle(Rotate - kHalfPi);
    Redraw(StatoGeometry);
}

void TDatiImage::FlipH() {
    FlipLR = !FlipLR;
    Redraw(StatoGeometry);
}

void TDatiImage::FlipV() {
    FlipLR = !FlipLR;
    Rotate = WrapAngle(Rotate + kPi);
    Redraw(StatoGeometry);
}

void TDatiImage::Invert() {
    ActiveInvert = !ActiveInvert;
    Redraw(StatoGeometry);
}

void TDatiImage::SetZoom(float gain) {
    Zoom = std::clamp(gain, 0.8f, 10.0f);
    Redraw(StatoGeometry);
}

void TDatiImage::SetPan(float Dx, float Dy) {
    Pan = {Dx, Dy};
    Redraw(StatoGeometry);
}

void TDatiImage::SetWindowLevel(float win, float lev) {
    {
        // A loader may be taking the default window of this image right now.
        std::lock_guard lock(FLockStream);
        WW = win < 2 ? 2 : win;
        WL = lev;
        WindowFromPixels = false;
    }
    Redraw(StatoWindowLevel);
}

void TDatiImage::SetOverlay() {
    IsOverlay = !IsOverlay;
    Redraw(StatoCompose);
}

void TDatiImage::RefreshLineReferences() { Redraw(StatoCompose); }

void TDatiImage::Reset() {
    Sistema = 0;
    Zoom = 1;
    FlipLR = false;
    Rotate = 0;
    Pan = {};
    {
        std::lock_guard lock(FLockStream);
        if (IsLink()) {
            DefaultWindow();
        } else {
            WW = WL = 0;
            WindowFromPixels = false;
        }
        ActiveDoubleWL = false;
        WW2 = WW;
        WL2 = WL;
    }
    ActiveInvert = false;
    IsOverlay = true;
    FObjGrafs.clear();
    Redraw(StatoGeometry);
}

void TDatiImage::NextFrame() {
    if (IdxFrame < Frames() - 1) {
        ++IdxFrame;
        Redraw(StatoReadFrame);
    }
}

void TDatiImage::PrecFrame() {
    if (IdxFrame > 0) {
        --IdxFrame;
        Redraw(StatoReadFrame);
    }
}

void TDatiImage::SetFrame(int32_t index) {
    if (index == IdxFrame || index < 0 || index >= Frames()) return;
    IdxFrame = index;
    Redraw(StatoReadFrame);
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
    FObjGrafs.push_back(std::move(g));
    return FObjGrafs.back().get();
}

void TDatiImage::DeleteObjGraf(TObjGraf* item) {
    std::erase_if(FObjGrafs, [item](const std::unique_ptr<TObjGraf>& g) { return g.get() == item; });
}

void TDatiImage::DeleteObjGrafAt(int32_t index) {
    if (index >= 0 && index < GetCountObjGraf()) FObjGrafs.erase(FObjGrafs.begin() + index);
}

void TDatiImage::ClearObjGrafs() { FObjGrafs.clear(); }

void TDatiImage::DeleteObject(bool OnlySelected) {
    // Only what the user selected goes: an image with nothing selected keeps
    // every measurement, whatever the image's own selection.
    if (OnlySelected)
        std::erase_if(FObjGrafs, [](const std::unique_ptr<TObjGraf>& g) { return g->IsSelect; });
    else
        FObjGrafs.clear();
    Redraw(StatoCompose);
}

void TDatiImage::UnselectAllObjGraf() {
    for (auto& g : FObjGrafs) g->IsSelect = false;
    Redraw(StatoCompose);
}

void TDatiImage::SelectObjGrafAt(const TVector2i& P, const TVector2i& Dims, const TRefGlobale& refDisplay) {
    for (auto& g : FObjGrafs)
        if (g->Select(P, Dims, refDisplay)) return;
}

TObjGraf* TDatiImage::FindObjGrafPoint(const TVector2i& P, const TVector2i& Dims, int32_t& idxPoint,
                                       const TRefGlobale& refDisplay) {
    for (auto& g : FObjGrafs) {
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
    for (auto& g : FObjGrafs)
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
        if (!FStream) return;
        FStream->SetPosition(0);
        // A file whose header linked may still fail further on: the lines up to
        // there and the reason are shown, and the viewer goes on.
        TFileDicom fd;
        try {
            fd.Read(*FStream, SYNTAX_UNDEF, LOAD_ALL);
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
    if (FPreviewGeneration && ListImagePtr)
        FHost->Post(TMessageTarget::Browser, MsgRefreshPreview, FPreviewGeneration,
                    ListImagePtr->GetIdxSerieOfImage(ListImagePtr->GetIndexDatiImage(this)));
}

// ============================================================== TDatiObject

TDatiObject::TDatiObject(IStudyHost& host) : DSet(std::make_unique<TDataset>()), FHost(&host) { Clear(); }

TDatiObject::~TDatiObject() { UnLink(); }

void TDatiObject::Clear() {
    UnLink();
    std::lock_guard lock(FLockStream);
    FTipoLink = LinkNone;
    ListImagePtr = nullptr;
    Tipo = -1;
    DSet->Clear();
    FPathFile.clear();
    StudyUID.clear();
    SerieUID.clear();
    InstanceUID.clear();
    ClassUID.clear();
    PathFileServer.clear();
    SerieNumber = InsNumber = 0;
    FRemoteTentativi = 0;
    Stato.store(StatoUnlinked, std::memory_order_release);
}

std::string TDatiObject::GetPathFile() const {
    std::lock_guard lock(FLockStream);
    return FPathFile;
}

void TDatiObject::SetPathFile(const std::string& path, TTipoLink kind) {
    std::lock_guard lock(FLockStream);
    FPathFile = path;
    FTipoLink = kind;
}

void TDatiObject::UnLink() {
    std::lock_guard lock(FLockStream);
    if (Stato.load(std::memory_order_relaxed) >= 0) FStream.reset();
    Stato.store(StatoUnlinked, std::memory_order_release);
}

void TDatiObject::Link() {
    bool linked = false;
    {
        std::lock_guard lock(FLockStream);
        if (Stato.load(std::memory_order_relaxed) >= 0) return;
        switch (FTipoLink) {
        case LinkLocalFile:
            try {
                if (FileExists(FPathFile))
                    FStream = OpenForReading(FPathFile);
                else
                    FPathFile.clear();
                Stato.store(StatoReadFrame, std::memory_order_release);
            } catch (...) {
                FStream.reset();
                FPathFile.clear();
            }
            break;
        case LinkRemote:
            try {
                FPathFile = FHost->FetchRemoteObject({StudyUID, SerieUID, InstanceUID, PathFileServer});
                FStream = OpenForReading(FPathFile);
                Stato.store(StatoReadFrame, std::memory_order_release);
            } catch (...) {
                // A failed download, retried while attempts are left.
                FStream.reset();
                FPathFile.clear();
                if (--FRemoteTentativi <= 0) Stato.store(StatoReadFrame, std::memory_order_release);
            }
            break;
        default: Stato.store(StatoReadFrame, std::memory_order_release); break;
        }
        linked = true;
    }
    if (linked && ListImagePtr)
        FHost->Post(TMessageTarget::Report, MsgReportRefresh, ListImagePtr->GetIndexDatiObject(this), 0);
}

bool TDatiObject::WriteFileDicom(TFileDicom& fd) {
    fd.Clear();
    std::lock_guard lock(FLockStream);
    if (!IsLink() || !FStream) return false;
    FStream->SetPosition(0);
    fd.Read(*FStream, SYNTAX_UNDEF, LOAD_ALL);
    return true;
}

// =============================================================== TListImage

TListImage::TListImage(IStudyHost& host) : FHost(&host) {}

TListImage::~TListImage() { Clear(); }

void TListImage::Clear() {
    LinkStop();
    FDatiImage.clear();
    FDatiObject.clear();
    FIdxSerie.clear();
    FCountSerieImage = 0;
    IdxCursor = 0;
    FIdStudio = 0;
    Nominativo.clear();
    MediumFolder.clear();
}

void TListImage::SetCountImage(int32_t value) {
    // No loader may walk the list while it changes.
    LinkStop();
    value = std::max(value, 0);
    while (CountImage() > value) FDatiImage.pop_back();
    while (CountImage() < value) {
        FDatiImage.push_back(std::make_unique<TDatiImage>(*FHost));
        FDatiImage.back()->ListImagePtr = this;
    }
}

void TListImage::SetCountObject(int32_t value) {
    LinkStop();
    value = std::max(value, 0);
    while (CountObject() > value) FDatiObject.pop_back();
    while (CountObject() < value) {
        FDatiObject.push_back(std::make_unique<TDatiObject>(*FHost));
        FDatiObject.back()->ListImagePtr = this;
    }
}

int32_t TListImage::GetIndexDatiImage(const TDatiImage* dati) const {
    for (size_t i = 0; i < FDatiImage.size(); ++i)
        if (FDatiImage[i].get() == dati) return static_cast<int32_t>(i);
    return -1;
}

int32_t TListImage::GetIndexDatiObject(const TDatiObject* dati) const {
    for (size_t i = 0; i < FDatiObject.size(); ++i)
        if (FDatiObject[i].get() == dati) return static_cast<int32_t>(i);
    return -1;
}

namespace {

// Images: series number, Series Instance UID (ordinal), instance number, acquisition number.
bool ImageSortsBefore(const TDatiImage& a, const TDatiImage& b) {
    if (a.Serie.Number != b.Serie.Number) return a.Serie.Number < b.Serie.Number;
    if (const int c = a.Serie.InstanceUID.compare(b.Serie.InstanceUID); c != 0) return c < 0;
    if (a.Common.InstanceNumber != b.Common.InstanceNumber) return a.Common.InstanceNumber < b.Common.InstanceNumber;
    return a.Common.AcquisizioneNumber < b.Common.AcquisizioneNumber;
}

constexpr int32_t TipoStructuredReport = 2;

// Objects: structured reports first, then series number, Series Instance UID, instance number.
bool ObjectSortsBefore(const TDatiObject& a, const TDatiObject& b) {
    const bool srA = a.Tipo == TipoStructuredReport, srB = b.Tipo == TipoStructuredReport;
    if (srA != srB) return srA;
    if (a.SerieNumber != b.SerieNumber) return a.SerieNumber < b.SerieNumber;
    if (const int c = a.SerieUID.compare(b.SerieUID); c != 0) return c < 0;
    return a.InsNumber < b.InsNumber;
}

// Moves the last item before the first one that sorts after it (equal keys
// keep insertion order). The items before it are in order, so a binary search
// finds the place: a study inserted in order costs no walk over the list.
template <class T, class Less>
void PlaceLast(std::vector<std::unique_ptr<T>>& v, Less less) {
    const auto it = std::upper_bound(v.begin(), v.end() - 1, v.back(),
                                     [&](const std::unique_ptr<T>& x, const std::unique_ptr<T>& e) { return less(*x, *e); });
    std::rotate(it, v.end() - 1, v.end());
}

} // namespace

TDatiImage* TListImage::InsertImage(const std::string& PathName, const std::string& StudyUID,
                                    const std::string& SerieUID, const std::string& ImageUID,
                                    const std::string& ClassUID, int32_t SerieNumber, int32_t InsNumber,
                                    int32_t AcqNumber, bool IsRemote, const std::string& PathFileServer) {
    LinkStop();
    const int32_t kind = StoredClassTipo(ClassUID);
    const TTipoLink link = IsRemote ? LinkRemote : LinkLocalFile;
    TDatiImage* made = nullptr;
    if (kind == 1) {
        auto d = std::make_unique<TDatiImage>(*FHost);
        made = d.get();
        d->ListImagePtr = this;
        d->SetPathFile(PathName, link);
        if (IsRemote) d->Studio.InstanceUID = StudyUID;
        d->Serie.InstanceUID = SerieUID;
        d->Common.InstanceUID = ImageUID;
        d->Common.ClassUID = ClassUID;
        d->Serie.Number = SerieNumber;
        d->Common.InstanceNumber = InsNumber;
        d->Common.AcquisizioneNumber = AcqNumber;
        d->PathFileServer = PathFileServer;
        FDatiImage.push_back(std::move(d));
        PlaceLast(FDatiImage, ImageSortsBefore);
    } else {
        auto o = std::make_unique<TDatiObject>(*FHost);
        o->ListImagePtr = this;
        o->SetPathFile(PathName, link);
        o->Tipo = kind;
        o->StudyUID = StudyUID;
        o->SerieUID = SerieUID;
        o->InstanceUID = ImageUID;
        o->ClassUID = ClassUID;
        o->SerieNumber = SerieNumber;
        o->InsNumber = InsNumber;
        o->PathFileServer = PathFileServer;
        FDatiObject.push_back(std::move(o));
        PlaceLast(FDatiObject, ObjectSortsBefore);
    }
    if (FInsertBatches == 0) prepareSerie();
    return made;
}

void TListImage::prepareSerie() {
    FIdxSerie.clear();
    // The first item always starts a series, even with an empty UID, so that
    // it shows in series mode.
    for (size_t i = 0; i < FDatiImage.size(); ++i)
        if (i == 0 || FDatiImage[i]->Serie.InstanceUID != FDatiImage[i - 1]->Serie.InstanceUID)
            FIdxSerie.push_back(static_cast<int32_t>(i));
    FCountSerieImage = static_cast<int32_t>(FIdxSerie.size());
    for (size_t i = 0; i < FDatiObject.size(); ++i)
        if (i == 0 || FDatiObject[i]->SerieUID != FDatiObject[i - 1]->SerieUID)
            FIdxSerie.push_back(static_cast<int32_t>(i));
}

int32_t TListImage::ObjectSerieEnd(int32_t s) const {
    return s + 1 < GetCountSerie() ? FIdxSerie[static_cast<size_t>(s) + 1] : CountObject();
}

int32_t TListImage::GetCountImagesForSerie(int32_t s) const {
    const int32_t start = GetIdxImageForSerie(s);
    if (s < FCountSerieImage)
        return (s + 1 < FCountSerieImage ? FIdxSerie[static_cast<size_t>(s) + 1] : CountImage()) - start;
    return ObjectSerieEnd(s) - start;
}

int32_t TListImage::GetIdxSerieOfImage(int32_t i) const {
    for (int32_t s = 0; s < FCountSerieImage; ++s) {
        const int32_t end = s + 1 < FCountSerieImage ? FIdxSerie[static_cast<size_t>(s) + 1] : CountImage();
        if (FIdxSerie[static_cast<size_t>(s)] <= i && i < end) return s;
    }
    return -1;
}

int32_t TListImage::GetIdxPreviewForSerie(int32_t s) const {
    return GetIdxImageForSerie(s) + (GetCountImagesForSerie(s) - 1) / 2;
}

int32_t TListImage::GetCountSeriePreview() const {
    int32_t n = FCountSerieImage;
    for (int32_t s = FCountSerieImage; s < GetCountSerie(); ++s) {
        if (FDatiObject[static_cast<size_t>(FIdxSerie[static_cast<size_t>(s)])]->Tipo != TipoStructuredReport) break;
        ++n;
    }
    return n;
}

std::string TListImage::GetStudyUID() const {
    if (FDatiImage.empty()) return {};
    const TDatiImage& d = *FDatiImage.front();
    std::lock_guard lock(d.LockStream());
    return d.Studio.InstanceUID;
}

void TListImage::LoadSerieFromList(TListImage& list, int32_t IdxSerie) {
    if (IdxCursor >= 0 && IdxCursor < CountImage())
        if (IImageView* v = FDatiImage[static_cast<size_t>(IdxCursor)]->PanelImagePtr) v->StopCine();
    Clear();
    Nominativo = list.Nominativo;
    MediumFolder = list.MediumFolder;
    const int32_t start = list.GetIdxImageForSerie(IdxSerie);
    SetCountImage(list.GetCountImagesForSerie(IdxSerie));
    for (int32_t i = 0; i < CountImage(); ++i) {
        TDatiImage& copy = *FDatiImage[static_cast<size_t>(i)];
        TDatiImage* src = list.GetDatiImage(start + i);
        {
            std::lock_guard lock(copy.FLockStream);
            copy.FDatiStream = src;
            copy.FTipoLink = LinkSharedStream;
            copy.FileId = src->FileId;
        }
        copy.Stato.store(StatoUnlinked, std::memory_order_release);
        src->FCopies.push_back(&copy);
        src->FDatiUp = &copy;
    }
    prepareSerie();
}

// ---- Previews

bool TListImage::GetPreview(int32_t idx, int32_t Size, TStream& f) {
    f.SetSize(0);
    f.SetPosition(0);
    TMappa map;
    const bool drawn = GetPreview(idx, Size, map);
    map.ToBitmap(f);
    return drawn;
}

bool TListImage::GetPreview(int32_t idx, int32_t Size, TMappa& map) {
    TDatiImage& d = *FDatiImage.at(static_cast<size_t>(idx));
    d.Link();
    bool drawn = false, linked = false;
    {
        std::lock_guard lock(d.FLockStream);
        linked = d.IsLink();
        if (linked && d.FStream) {
            try {
                RenderFrameToMappa(*d.FStream, d.ImagePixel, Size, Size, 0, map);
                drawn = true;
            } catch (const std::exception&) {
            }
        }
    }
    if (!drawn) {
        map.SetDims(std::max(Size, 0), std::max(Size, 0));
        map.Fill(0);
        if (!linked) RequestOnLoadingImage(idx);
    }
    return drawn;
}

// ---- Loading

void TListImage::LinkStart(bool IsBarProgress, int32_t nThread) {
    LinkStop();
    if (nThread <= 0) return;
    {
        std::lock_guard lock(FLock);
        FListOnLoading.clear();
        for (int32_t i = CountObject() - 1; i >= 0; --i) FListOnLoading.push_back(i + LoadingObjectFlag);
        for (int32_t i = CountImage() - 1; i >= 0; --i) FListOnLoading.push_back(i);
        FTopStack = static_cast<int32_t>(FListOnLoading.size()) - 1;
        FInLoading.assign(static_cast<size_t>(nThread), -1);
    }
    FLoaded = 0;
    for (auto& d : FDatiImage) d->FRemoteTentativi = 3;
    for (auto& o : FDatiObject) o->FRemoteTentativi = 3;
    FIsRefreshBar = IsBarProgress;
    if (IsBarProgress) FHost->Post(TMessageTarget::FirstMonitor, MsgLoadingProgress, -1, 0);
    // One stop source for all of them, made before any starts: asking them
    // to stop never touches the thread list that LinkStart is filling.
    FStopLink = std::stop_source();
    // The loaders run whether or not progress is shown.
    for (int32_t i = 0; i < nThread; ++i)
        FThreadLink.emplace_back([this, stop = FStopLink.get_token(), i] { RunLoader(stop, i); });
}

bool TListImage::PopLoading(int32_t indice, int32_t& item) {
    std::lock_guard lock(FLock);
    if (FTopStack < 0) return false;
    item = FListOnLoading[static_cast<size_t>(FTopStack)];
    --FTopStack;
    FInLoading[static_cast<size_t>(indice)] = item;
    return true;
}

void TListImage::RunLoader(std::stop_token stop, int32_t indice) {
    try {
        const int64_t total = int64_t{CountImage()} + CountObject();
        // Each item is taken from the top of the loading stack, where the
        // images that a panel or a preview asks for are moved.
        int32_t item = 0;
        while (!stop.stop_requested() && PopLoading(indice, item)) {
            if (item >= LoadingObjectFlag)
                FDatiObject.at(static_cast<size_t>(item - LoadingObjectFlag))->Link();
            else
                FDatiImage.at(static_cast<size_t>(item))->Link();
            const int64_t done = FLoaded.fetch_add(1) + 1;
            if (FIsRefreshBar)
                FHost->Post(TMessageTarget::FirstMonitor, MsgLoadingProgress,
                            RoundDouble(static_cast<double>(done) * 100 / static_cast<double>(total)), 0);
            // The loader that links the last item says that loading is over.
            if (done == total && !stop.stop_requested())
                FHost->Post(TMessageTarget::Browser, MsgBrowserCommand, CmdLoadingFinished, 0);
        }
    } catch (...) {
        // A loader that fails ends without a word; what it did not link links on first use.
    }
}

void TListImage::RequestLinkStop() { FStopLink.request_stop(); }

void TListImage::LinkStop() {
    RequestLinkStop();
    for (auto& t : FThreadLink)
        if (t.joinable()) t.join();
    FThreadLink.clear();
    std::lock_guard lock(FLock);
    FTopStack = -1;
}

bool TListImage::IsReady() const {
    return std::all_of(FDatiImage.begin(), FDatiImage.end(), [](const auto& d) { return d->IsLink(); });
}

bool TListImage::RequestOnLoadingImage(int32_t Idx) {
    bool found = false;
    {
        std::lock_guard lock(FLock);
        for (int32_t p = 0; p <= FTopStack; ++p) {
            if (FListOnLoading[static_cast<size_t>(p)] != Idx) continue;
            found = true;
            std::rotate(FListOnLoading.begin() + p, FListOnLoading.begin() + p + 1,
                        FListOnLoading.begin() + FTopStack + 1);
            break;
        }
    }
    // A copy's source is wanted in its own list as well (never under this list's lock).
    if (Idx >= 0 && Idx < CountImage()) {
        const TDatiImage& d = *FDatiImage[static_cast<size_t>(Idx)];
        if (d.FTipoLink == LinkSharedStream && d.FDatiStream && d.FDatiStream->ListImagePtr) {
            TListImage& src = *d.FDatiStream->ListImagePtr;
            src.RequestOnLoadingImage(src.GetIndexDatiImage(d.FDatiStream));
        }
    }
    return found;
}

std::vector<int32_t> TListImage::LoadingStack() const {
    std::lock_guard lock(FLock);
    return {FListOnLoading.begin(), FListOnLoading.begin() + (FTopStack + 1)};
}

// ---- Display state of many images

template <class F>
void TListImage::ForImages(bool OnlySelected, F f) {
    for (auto& d : FDatiImage)
        if (!OnlySelected || d->Selected) f(*d);
}

void TListImage::FlipH(bool s) { ForImages(s, [](TDatiImage& d) { d.FlipH(); }); }
void TListImage::FlipV(bool s) { ForImages(s, [](TDatiImage& d) { d.FlipV(); }); }
void TListImage::RotateLeft(bool s) { ForImages(s, [](TDatiImage& d) { d.RotateLeft(); }); }
void TListImage::RotateRight(bool s) { ForImages(s, [](TDatiImage& d) { d.RotateRight(); }); }
void TListImage::Invert(bool s) { ForImages(s, [](TDatiImage& d) { d.Invert(); }); }
void TListImage::Reset(bool s) { ForImages(s, [](TDatiImage& d) { d.Reset(); }); }
void TListImage::SetOverlay(bool s) { ForImages(s, [](TDatiImage& d) { d.SetOverlay(); }); }
void TListImage::SetZoom(float gain, bool s) { ForImages(s, [gain](TDatiImage& d) { d.SetZoom(gain); }); }
void TListImage::SetPan(float Dx, float Dy, bool s) { ForImages(s, [=](TDatiImage& d) { d.SetPan(Dx, Dy); }); }
void TListImage::SetWindowLevel(float win, float lev, bool s) {
    ForImages(s, [=](TDatiImage& d) { d.SetWindowLevel(win, lev); });
}
void TListImage::RefreshLineReferences() { ForImages(false, [](TDatiImage& d) { d.RefreshLineReferences(); }); }
void TListImage::UnselectAllObjGraf() { ForImages(false, [](TDatiImage& d) { d.UnselectAllObjGraf(); }); }

// ---- Selection

void TListImage::SelectAll() { ForImages(false, [](TDatiImage& d) { d.SetSelect(true); }); }
void TListImage::SelectNone() { ForImages(false, [](TDatiImage& d) { d.SetSelect(false); }); }

void TListImage::SelectImage(int32_t IdxImage) {
    for (int32_t i = 0; i < CountImage(); ++i) FDatiImage[static_cast<size_t>(i)]->SetSelect(i == IdxImage);
}

void TListImage::SelectSerie(int32_t IdxImage) {
    const int32_t s = GetIdxSerieOfImage(IdxImage);
    const int32_t start = s >= 0 ? GetIdxImageForSerie(s) : 0;
    const int32_t end = s >= 0 ? start + GetCountImagesForSerie(s) : 0;
    for (int32_t i = 0; i < CountImage(); ++i) FDatiImage[static_cast<size_t>(i)]->SetSelect(i >= start && i < end);
}

void TListImage::SelectToggle() {
    const bool anyOff = std::any_of(FDatiImage.begin(), FDatiImage.end(), [](const auto& d) { return !d->Selected; });
    ForImages(false, [anyOff](TDatiImage& d) { d.SetSelect(anyOff); });
}

} // namespace korva
