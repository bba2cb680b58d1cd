/*
 * Loads DICOM images for printing and holds them in a tree of list, study, series and image
 * channels. A TChImage reads only the header of its file (values longer than kHeaderLimit stay in
 * the file), fills its patient, study, series and instance records, overlay labels and window,
 * then drops the stream. Later frame and preview reads reopen the file, which is checked against
 * the identity and mark taken at open. Each level owns its children through unique_ptr, sets the
 * child's owner back-pointer and passes down the reset event and commands. Inserting an instance
 * finds or creates its series by UID, and an instance UID already present returns the existing
 * channel.
 */
#include "print/core/ChImage.h"

#include <algorithm>
#include <cmath>

#include "dicom/FileDicom.h"
#include "dicom/Tags.h"
#include "display/render/RenderFrame.h"
#include "platform/error.h"

namespace korva {

namespace {

// Values longer than this stay in the file and are read on demand.
constexpr int32_t kHeaderLimit = 256;

// Any EStreamError, whether the path is not a regular file or cannot be opened, becomes the one
// fixed MsgFileNotExist text.
std::shared_ptr<TReadFileStream> OpenFile(const std::filesystem::path& p) {
    try {
        RequireRegularFile(p);
        return std::make_shared<TReadFileStream>(p);
    } catch (const EStreamError&) {
        throw EKorva(MsgFileNotExist);
    }
}

// Reads the tag's value at index 0 as a string, with an empty string as the default when it
// cannot.
std::string UidOf(const TDataset& ds, uint32_t tag) { return ds.GetValueAsStringsDef(tag, "", 0); }

// The index of the last item whose UID (uidOf) equals uid, or -1: a UID met
// twice finds the later item.
template <class List, class UidOf>
int32_t FindLast(const List& list, const std::string& uid, UidOf uidOf) {
    // The test runs before the decrement, so a list of 3 visits 2, 1, 0 and an empty list skips
    // the body and returns -1.
    for (size_t i = list.size(); i-- > 0;)
        if (uidOf(*list[i]) == uid) return static_cast<int32_t>(i);
    return -1;
}

} // namespace

// Built on first call and shared by every image opened without its own overlay model.
TModelliOverlay& GlobalModelliOverlay() {
    static TModelliOverlay store;
    return store;
}

// ---- TChImage

TChImage::TChImage() {
    // Frames are pulled through this callback, so each draw goes through LoadFrame and its Reopen.
    OnLoadMatrici = [this](TMatrice2D& MD, TMatrice2D& MDOv, int32_t frame) { LoadFrame(MD, MDOv, frame); };
}

// Exceptions from Close are swallowed because a destructor must not throw.
TChImage::~TChImage() {
    try {
        Close();
    } catch (...) {
    }
}

// Forgetting path and identity here makes a later Reopen a no-op until a new path is set.
void TChImage::Clear() {
    TChannelTrasform::Clear();
    Close();
    FPathFile.clear();
    FIdentity.reset();
    ClearRecCommon(InstanceInfo);
    ClearRecPatient(PatientInfo);
    ClearRecStudy(StudyInfo);
    ClearRecSerie(SerieInfo);
}

// Ignored while open, so an open channel's path is the file it read; a new path drops the
// identity, making the next Reopen a first open.
void TChImage::SetPathFile(const std::filesystem::path& p) {
    if (FOpen) return;
    if (p != FPathFile) FIdentity.reset();  // another image is placed
    FPathFile = p;
}

// The identity is taken from the opened file before its header is read, so it describes those
// bytes. On any failure the channel is left closed with no path or identity, and the exception is
// rethrown.
void TChImage::Open(const std::vector<std::string>* modelloOverlay) {
    if (FPathFile.empty()) return;
    const std::filesystem::path path = FPathFile;
    try {
        const std::shared_ptr<TReadFileStream> file = OpenFile(path);
        const TFileIdentity id = FileIdentityOf(*file);
        std::shared_ptr<TStream> s = file;
        TFileDicom f;
        f.Read(s, SYNTAX_UNDEF, kHeaderLimit);
        OpenFromStream(f.Dataset(), s, modelloOverlay);
        // What the panel needs is in memory now; frames reopen the file.
        FStream.reset();
        FPathFile = path;
        FIdentity = id;
        // Identity and mark are stored only after a successful read; OpenPlacedFile checks every
        // later open against them.
        FMark = ImageFileMarkOf(f.MetaFile(), f.Dataset());
    } catch (...) {
        Close();
        FOpen = false;
        FPathFile.clear();
        FIdentity.reset();
        throw;
    }
}

void TChImage::OpenFromStream(TDataset& ds, std::shared_ptr<TStream> AStream,
                              const std::vector<std::string>* modelloOverlay) {
    // An open channel is cleared first, but Clear would erase the path, so it is saved and put
    // back.
    if (FOpen) {
        const std::filesystem::path keep = FPathFile;
        Clear();
        FPathFile = keep;
    }
    DatasetToRecImagePixel(ImageInfo, ds, TImagePixelReading::Print);
    DatasetToRecCommon(InstanceInfo, ds);
    DatasetToRecPatient(PatientInfo, ds);
    DatasetToRecStudy(StudyInfo, ds);
    DatasetToRecSerie(SerieInfo, ds);
    OverlayLabel().Clear();
    if (modelloOverlay)
        OverlayLabel().AddModelLines(modelloOverlay);
    else
        OverlayLabel().AddModelLines(GlobalModelliOverlay().FindModello(SerieInfo.Modality));
    OverlayLabel().Compile(&ds);
    float ww = ImageInfo.Window, wl = ImageInfo.Level;
    // Example: bitsStored 12 gives k = 255 / 4095, about 0.062, so a stored width of 4000 becomes
    // about 249.
    if (IsColourImage(ImageInfo) && ImageInfo.bitsStored > 8 && ImageInfo.bitsStored <= 32) {
        // Colour is drawn from bytes: the window (in stored units) follows.
        const float k = static_cast<float>(255.0 / (std::ldexp(1.0, ImageInfo.bitsStored) - 1));
        ww *= k;
        wl *= k;
    }
    // A stored window width of 0 or less would window nothing: one unit.
    SetWW(std::max(ww, 1.0f));
    SetWL(wl);
    // A dataset without its own window gets its window from the pixels.
    SetWindowFromPixels(!ImageInfo.IsWindow);
    FStream = std::move(AStream);
    FOpen = true;
    SetStato(STATO_RELOAD);
}

void TChImage::Close() {
    FStream.reset();
    FOpen = false;
}

// A second open uses the stream error's own text, where the first open uses OpenFile's fixed
// message.
std::shared_ptr<TReadFileStream> TChImage::OpenPlacedFile() {
    // A placed image whose file has gone since is named with its folder and
    // the system's reason; a first open keeps the library's fixed text.
    if (!FIdentity) return OpenFile(FPathFile);
    std::shared_ptr<TReadFileStream> file;
    try {
        RequireRegularFile(FPathFile);
        file = std::make_shared<TReadFileStream>(FPathFile);
    } catch (const EStreamError& e) {
        throw EKorva(e.what());
    }
    // The pixels must be those of the image whose texts and window are shown.
    if (!HoldsImage(*file, *FIdentity, FMark)) throw EKorva(MsgFileChanged + FPathFile.string());
    return file;
}

// Channels filled through InsertInstance keep the stream they were given; channels opened from a
// file reopen it here. The result is null only with neither a stream nor a path.
std::shared_ptr<TStream> TChImage::AcquireStream() {
    if (FStream) return FStream;
    if (FPathFile.empty()) return nullptr;
    return OpenPlacedFile();
}

// Acts only on a closed channel with a path, so after one successful Open it returns at once until
// Close is called.
void TChImage::Reopen() {
    if (FOpen || FPathFile.empty()) return;
    if (!FIdentity) {
        Open(nullptr);
        return;
    }
    // A file that is gone or changed is refused; the channel keeps its path
    // so that every later read refuses too.
    OpenPlacedFile();
    // Open recomputes the window from the dataset, so the current window is saved and restored
    // around it.
    const float ww = WW(), wl = WL();
    const bool fromPixels = WindowFromPixels();
    Open(nullptr);
    SetWW(ww);
    SetWL(wl);
    SetWindowFromPixels(fromPixels);
}

void TChImage::LoadFrame(TMatrice2D& MD, TMatrice2D& MDOv, int32_t frame) {
    Reopen();
    // A frame count of 0 counts as one frame, so frame 0 of such an image still loads; a closed
    // channel or an out-of-range frame yields empty matrices.
    const int32_t frames = std::max<int32_t>(ImageInfo.frames, 1);
    if (!FOpen || frame < 0 || frame >= frames) {
        MD.SetDims(0, 0);
        MDOv.SetDims(0, 0);
        return;
    }
    const std::shared_ptr<TStream> s = AcquireStream();
    if (!s) throw EKorva(MsgFileNotExist);
    ReadFrameForDrawing(*s, MD, ImageInfo, frame);
    // The overlay matrix is emptied when the image has no overlays.
    if (ImageInfo.overlays.empty())
        MDOv.SetDims(0, 0);
    else
        OverlayMask(*s, ImageInfo, MDOv);
}

void TChImage::GetMatrice(TMatrice2D& MD, int32_t idxFrame) {
    TMatrice2D ov;
    // The overlay matrix is filled and discarded; only the frame is returned.
    LoadFrame(MD, ov, idxFrame);
}

bool TChImage::GetPreview(int32_t W, int32_t H, int32_t idxFrame, TStream& bmp) {
    CheckPreviewSize(W, H);
    Reopen();
    const int32_t frames = std::max<int32_t>(ImageInfo.frames, 1);
    // A closed channel or an out-of-range frame writes a black W by H bitmap (negative sizes as 0)
    // from position 0. It returns FOpen, so a bad frame on an open image still reports true.
    if (!FOpen || idxFrame < 0 || idxFrame >= frames) {
        TMappa black(TMappaBuild::Print);
        black.SetDims(std::max(W, 0), std::max(H, 0));
        black.Fill(0);
        bmp.SetSize(0);
        bmp.SetPosition(0);
        black.ToBitmap(bmp);
        return FOpen;
    }
    std::shared_ptr<TStream> s;
    // A gone or changed file is swallowed here; drawing then falls to an empty stream and an empty
    // pixel record.
    try {
        s = AcquireStream();
    } catch (const EKorva&) {
    }
    if (!s) {
        TMemoryStream none;
        return RenderFrameToBitmap(none, TRecImagePixel{}, W, H, bmp, idxFrame);
    }
    return RenderFrameToBitmap(*s, ImageInfo, W, H, bmp, idxFrame);
}

std::unique_ptr<TDataset> TChImage::GetDataset() {
    auto f = std::make_unique<TFileDicom>();
    std::unique_ptr<TDataset> ds;
    // The whole dataset is read from position 0 (LOAD_ALL); when closed or without a stream, what
    // an unread TFileDicom holds is returned.
    if (FOpen) {
        if (const std::shared_ptr<TStream> s = AcquireStream()) {
            s->SetPosition(0);
            f->Read(*s, SYNTAX_UNDEF, LOAD_ALL);
        }
    }
    f->SwapDataset(ds);
    return ds;
}

// ---- TSerieChannel

TSerieChannel::~TSerieChannel() { Clear(); }

// Returns ownership and clears the back-pointer; a channel not in this series gives null.
std::unique_ptr<TChImage> TSerieChannel::Detach(TChImage* ch) {
    for (auto it = FList.begin(); it != FList.end(); ++it)
        if (it->get() == ch) {
            std::unique_ptr<TChImage> owned = std::move(*it);
            FList.erase(it);
            owned->FOwnerSerie = nullptr;
            return owned;
        }
    return nullptr;
}

void TSerieChannel::AddChImage(std::unique_ptr<TChImage> ch) {
    if (!ch) return;
    ch->FOwnerSerie = this;
    ch->OnResetEvent = FOnResetEvent;
    FList.push_back(std::move(ch));
}

// Moves a channel from the series that owns it; null, unowned and already-owned channels are
// ignored.
void TSerieChannel::AddChImage(TChImage* ch) {
    if (!ch || !ch->FOwnerSerie || ch->FOwnerSerie == this) return;
    AddChImage(ch->FOwnerSerie->Detach(ch));
}

int32_t TSerieChannel::FindIdxChImage(const std::string& uid) const {
    return FindLast(FList, uid, [](const TChImage& c) { return c.InstanceInfo.InstanceUID; });
}

TChImage* TSerieChannel::FindChImage(const std::string& uid) const {
    const int32_t i = FindIdxChImage(uid);
    return i < 0 ? nullptr : Item(i);
}

// A matching SOP instance UID returns the existing channel and leaves the new stream unused; a
// dataset without that tag always gets a new channel.
TChImage* TSerieChannel::InsertInstance(TDataset& ds, std::shared_ptr<TStream> AStream) {
    if (ds.findElement(tag::SOPInstanceUID))
        if (TChImage* found = FindChImage(UidOf(ds, tag::SOPInstanceUID))) return found;
    auto ch = std::make_unique<TChImage>();
    ch->OpenFromStream(ds, std::move(AStream));
    TChImage* raw = ch.get();
    AddChImage(std::move(ch));
    return raw;
}

void TSerieChannel::SendComand(int32_t cmd, double par1, double par2, bool OnlySelected,
                               const TChannelTrasform* Exclude) {
    for (auto& ch : FList) ch->SendComand(cmd, par1, par2, OnlySelected, Exclude);
}

void TSerieChannel::SetOnResetEvent(TChannelTrasform::TResetEvent ev) {
    // Stored so that channels added later get the same event in AddChImage.
    FOnResetEvent = std::move(ev);
    for (auto& ch : FList) ch->OnResetEvent = FOnResetEvent;
}

void TSerieChannel::Clear() {
    // Clearing the list destroys the owned image channels.
    FList.clear();
    ClearRecSerie(SerieInfo);
}

// ---- TStudyChannel

TStudyChannel::~TStudyChannel() { Clear(); }

int32_t TStudyChannel::CountImages() const {
    int32_t n = 0;
    for (const auto& s : FList) n += s->Count();
    return n;
}

void TStudyChannel::AddChSerie(std::unique_ptr<TSerieChannel> ch) {
    if (!ch) return;
    ch->FOwnerStudy = this;
    ch->SetOnResetEvent(FOnResetEvent);
    FList.push_back(std::move(ch));
}

int32_t TStudyChannel::FindIdxSerie(const std::string& uid) const {
    return FindLast(FList, uid, [](const TSerieChannel& s) { return s.SerieInfo.InstanceUID; });
}

TSerieChannel* TStudyChannel::FindSerie(const std::string& uid) const {
    const int32_t i = FindIdxSerie(uid);
    return i < 0 ? nullptr : Serie(i);
}

TChImage* TStudyChannel::InsertInstance(TDataset& ds, std::shared_ptr<TStream> AStream) {
    // Patient and study come from the first instance only, until Clear resets FFilled.
    if (!FFilled) {
        DatasetToRecPatient(Patient, ds);
        DatasetToRecStudy(Study, ds);
        FFilled = true;
    }
    TSerieChannel* serie = FindSerie(UidOf(ds, tag::SeriesInstanceUID));
    if (!serie) {
        auto fresh = std::make_unique<TSerieChannel>();
        DatasetToRecSerie(fresh->SerieInfo, ds);
        // The series is added only after its first instance opens, so a throwing OpenFromStream
        // leaves the study unchanged.
        TChImage* ch = fresh->InsertInstance(ds, std::move(AStream));
        AddChSerie(std::move(fresh));
        return ch;
    }
    return serie->InsertInstance(ds, std::move(AStream));
}

TChImage* TStudyChannel::InsertInstance(std::shared_ptr<TStream> AStream) {
    TFileDicom f;
    // Only the header is read; the stream goes on to the channel for its pixels.
    f.Read(AStream, SYNTAX_UNDEF, kHeaderLimit);
    return InsertInstance(f.Dataset(), std::move(AStream));
}

TChImage* TStudyChannel::InsertInstance(const std::filesystem::path& PathFile) {
    return InsertInstance(OpenFile(PathFile));
}

void TStudyChannel::SendComand(int32_t cmd, double par1, double par2, bool OnlySelected,
                               const TChannelTrasform* Exclude) {
    for (auto& s : FList) s->SendComand(cmd, par1, par2, OnlySelected, Exclude);
}

void TStudyChannel::SetOnResetEvent(TChannelTrasform::TResetEvent ev) {
    FOnResetEvent = std::move(ev);
    // Each series forwards the event to its images in turn.
    for (auto& s : FList) s->SetOnResetEvent(FOnResetEvent);
}

void TStudyChannel::Clear() {
    FList.clear();
    ClearRecPatient(Patient);
    ClearRecStudy(Study);
    FFilled = false;
}

// ---- TListChannel

void TListChannel::AddChStudy(std::unique_ptr<TStudyChannel> ch) {
    if (!ch) return;
    // The owner back-pointer and reset event are set before the study joins the list, as at the
    // lower levels.
    ch->FOwnerList = this;
    ch->SetOnResetEvent(FOnResetEvent);
    FList.push_back(std::move(ch));
}

int32_t TListChannel::FindIdxStudy(const std::string& uid) const {
    // As with series and images, a study UID met twice finds the later study.
    return FindLast(FList, uid, [](const TStudyChannel& s) { return s.Study.InstanceUID; });
}

TStudyChannel* TListChannel::FindStudy(const std::string& uid) const {
    const int32_t i = FindIdxStudy(uid);
    return i < 0 ? nullptr : Study(i);
}

void TListChannel::SendComand(int32_t cmd, double par1, double par2, bool OnlySelected,
                              const TChannelTrasform* Exclude) {
    for (auto& s : FList) s->SendComand(cmd, par1, par2, OnlySelected, Exclude);
}

void TListChannel::SetOnResetEvent(TChannelTrasform::TResetEvent ev) {
    FOnResetEvent = std::move(ev);
    for (auto& s : FList) s->SetOnResetEvent(FOnResetEvent);
}

} // namespace korva
