/*
 * Keeps a study's images and non-image objects as owned items in sort order, and derives the
 * series from that order. Each record goes into its sorted place through InsertImage. prepareSerie
 * then rebuilds FIdxSerie: first the start of each image series, then the start of each object
 * series, with FCountSerieImage marking where the image entries end. Every change to the item
 * vectors calls LinkStop first, because loader threads walk them by index. Previews and the bulk
 * display and selection commands work on top of these series.
 */
#include "display/study/ListImages.h"

#include <algorithm>

#include "display/mappa.h"
#include "display/render/RenderFrame.h"

namespace korva {

// =============================================================== TListImage

TListImage::TListImage(IStudyHost& host) : FHost(&host) {}

// The destructor goes through Clear, so the loader threads stop before the items they link are
// freed.
TListImage::~TListImage() { Clear(); }

// LinkStop comes first because loaders hold indexes into FDatiImage and FDatiObject; clearing
// under them would leave those indexes dangling.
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
    // A negative count is clamped, so SetCountImage(-3) empties the list. Each new item is told
    // its list, but the series are not rebuilt here.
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

// A linear search by address; -1 for nullptr or for an item of another list.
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
    // Series number decides first, so series 2 sorts before series 10 whatever their UIDs. The
    // UID, compared as a string, only separates series that share a number.
    if (a.Serie.Number != b.Serie.Number) return a.Serie.Number < b.Serie.Number;
    if (const int c = a.Serie.InstanceUID.compare(b.Serie.InstanceUID); c != 0) return c < 0;
    if (a.Common.InstanceNumber != b.Common.InstanceNumber) return a.Common.InstanceNumber < b.Common.InstanceNumber;
    return a.Common.AcquisizioneNumber < b.Common.AcquisizioneNumber;
}

// The Tipo of a structured report. It puts reports first among objects, and GetCountSeriePreview
// counts only these.
constexpr int32_t TipoStructuredReport = 2;

// Objects: structured reports first, then series number, Series Instance UID, instance number.
bool ObjectSortsBefore(const TDatiObject& a, const TDatiObject& b) {
    const bool srA = a.Tipo == TipoStructuredReport, srB = b.Tipo == TipoStructuredReport;
    // When exactly one of the two is a report, that one sorts first.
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
    // The comparator receives v.back() as x, so this finds the first earlier item the new one
    // sorts before. Example: keys 1,3,3,5 plus a new 3 lands before the 5, after both 3s. The
    // caller has just pushed, so v is never empty here.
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
    // Only kind 1 makes an image; any other kind becomes a TDatiObject carrying that kind as Tipo,
    // and made stays nullptr.
    const int32_t kind = StoredClassTipo(ClassUID);
    const TTipoLink link = IsRemote ? LinkRemote : LinkLocalFile;
    TDatiImage* made = nullptr;
    if (kind == 1) {
        auto d = std::make_unique<TDatiImage>(*FHost);
        made = d.get();
        d->ListImagePtr = this;
        d->SetPathFile(PathName, link);
        if (IsRemote) {
            // A local image's study record is left for its link to fill.
            d->Studio.InstanceUID = StudyUID;
            // Named by its class until its file tells (an image that never
            // comes still names its series' modality).
            d->Serie.Modality = ClassModality(ClassUID);
        }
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
    // Inside an open TInsertBatch the rebuild waits for the last batch's end; otherwise every
    // insert walks the whole list again.
    if (FInsertBatches == 0) prepareSerie();
    return made;
}

void TListImage::prepareSerie() {
    // Example: image series UIDs A,A,B and object UIDs X,X give FIdxSerie = [0,2,0] with
    // FCountSerieImage 2. The object entries index FDatiObject, not FDatiImage.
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

// Meant only for object series: for the last image series, s+1 would be the start of an object
// series, not the end of the images.
int32_t TListImage::ObjectSerieEnd(int32_t s) const {
    return s + 1 < GetCountSerie() ? FIdxSerie[static_cast<size_t>(s) + 1] : CountObject();
}

// Continuing the example: series 1 counts 3-2 = 1 image, and series 2, an object series, counts
// 2-0 = 2 objects.
int32_t TListImage::GetCountImagesForSerie(int32_t s) const {
    const int32_t start = GetIdxImageForSerie(s);
    if (s < FCountSerieImage)
        return (s + 1 < FCountSerieImage ? FIdxSerie[static_cast<size_t>(s) + 1] : CountImage()) - start;
    return ObjectSerieEnd(s) - start;
}

// Searches image series only; -1 for an index outside all of them, such as a negative one.
int32_t TListImage::GetIdxSerieOfImage(int32_t i) const {
    for (int32_t s = 0; s < FCountSerieImage; ++s) {
        const int32_t end = s + 1 < FCountSerieImage ? FIdxSerie[static_cast<size_t>(s) + 1] : CountImage();
        if (FIdxSerie[static_cast<size_t>(s)] <= i && i < end) return s;
    }
    return -1;
}

int32_t TListImage::GetIdxPreviewForSerie(int32_t s) const {
    // Count 5 gives start+2 and count 4 gives start+1; with count 0, (0-1)/2 truncates to 0,
    // giving the series start.
    return GetIdxImageForSerie(s) + (GetCountImagesForSerie(s) - 1) / 2;
}

int32_t TListImage::GetIdxPreviewCandidate(int32_t s, int32_t k) const {
    const int32_t count = GetCountImagesForSerie(s);
    if (k < 0 || k >= count) return -1;
    // The middle has as many images after it as before, or one more: past
    // the first 2 x middle + 1 the order is the series' own.
    const int32_t middle = (count - 1) / 2;
    // Example with count 6 and middle 2: k = 0..5 give offsets 2, 3, 1, 4, 0, 5. The last, k=5, is
    // past 2 x 2 and is taken as is.
    const int32_t offset = k > 2 * middle ? k : k % 2 ? middle + (k + 1) / 2 : middle - k / 2;
    return GetIdxImageForSerie(s) + offset;
}

int32_t TListImage::GetCountSeriePreview() const {
    // Every image series has a preview. Object series only count while they are reports; since
    // reports sort first, the first non-report object series ends the count.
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
    // Studio is written under this lock when the image links, so it is read under the same lock.
    // An empty list yields an empty string.
    std::lock_guard lock(d.LockStream());
    return d.Studio.InstanceUID;
}

void TListImage::LoadSerieFromList(TListImage& list, int32_t IdxSerie) {
    // The cine of the panel showing the cursor image is stopped before Clear frees the item it
    // plays.
    if (IdxCursor >= 0 && IdxCursor < CountImage())
        if (IImageView* v = FDatiImage[static_cast<size_t>(IdxCursor)]->PanelImagePtr) v->StopCine();
    Clear();
    Nominativo = list.Nominativo;
    MediumFolder = list.MediumFolder;
    const int32_t start = list.GetIdxImageForSerie(IdxSerie);
    const int32_t count = list.GetCountImagesForSerie(IdxSerie);
    for (int32_t i = 0; i < count; ++i) {
        TDatiImage* src = list.GetDatiImage(start + i);
        FDatiImage.push_back(std::make_unique<TDatiImage>(*FHost));
        TDatiImage& copy = *FDatiImage.back();
        copy.ListImagePtr = this;
        {
            // The source's window may be taken by its loader right now; the
            // copy is seen by no other thread yet.
            std::lock_guard lock(src->FLockStream);
            // PanelKey 0 means no series panel, so the copy starts from the source's own view.
            const auto had = PanelKey != 0 ? src->FPanelViews.find(PanelKey) : src->FPanelViews.end();
            copy.View = had != src->FPanelViews.end() ? had->second : src->View;
        }
        {
            // The copy's lock is taken on its own, after the source's is released, so the two are
            // never held together here.
            std::lock_guard lock(copy.FLockStream);
            copy.FDatiStream = src;
            copy.FTipoLink = LinkSharedStream;
            copy.FileId = src->FileId;
        }
        // The copy starts unlinked so that its own link goes through the source's stream. The
        // source lists the copy in FCopies, and FDatiUp names the last one made.
        copy.Stato.store(StatoUnlinked, std::memory_order_release);
        src->FCopies.push_back(&copy);
        src->FDatiUp = &copy;
    }
    // The copies are rebuilt into series just as inserted items are.
    prepareSerie();
}

// ---- Previews

bool TListImage::GetPreview(int32_t idx, int32_t Size, TStream& f) {
    // f is emptied and rewound so that the BMP replaces whatever it held.
    f.SetSize(0);
    f.SetPosition(0);
    TMappa map;
    const bool drawn = GetPreview(idx, Size, map);
    map.ToBitmap(f);
    return drawn;
}

bool TListImage::GetPreview(int32_t idx, int32_t Size, TMappa& map) {
    // at() throws for an idx outside the list.
    TDatiImage& d = *FDatiImage.at(static_cast<size_t>(idx));
    // A loader's read is never waited for: the preview is refreshed once the
    // image is linked.
    const TPendingPost refresh{TMessageTarget::Browser, MsgRefreshPreview, d.PreviewGeneration(),
                               GetIdxSerieOfImage(idx)};
    // opened is false, so a remote image goes on the loading stack rather than to the user's
    // fetch. Only when no loader will link the image does this thread link it.
    const bool waiting = LinkInBackground(idx, refresh, false);
    if (!waiting) d.Link();
    bool drawn = false, linked = false;
    if (!waiting) {
        std::lock_guard lock(d.FLockStream);
        linked = d.IsLink();
        // An image linked without a file, such as one whose remote fetch failed, draws nothing.
        if (linked && d.FHasFile) {
            try {
                // A failure to open or render, such as a changed file or no free descriptors,
                // leaves the preview black instead of raising.
                RenderFrameToMappa(*d.OpenStream(), d.ImagePixel, Size, Size, 0, map);
                drawn = true;
            } catch (const std::exception&) {
            }
        }
    }
    if (!drawn) {
        // A negative Size still yields a map, of 0 x 0.
        map.SetDims(std::max(Size, 0), std::max(Size, 0));
        map.Fill(0);
    }
    return drawn;
}

// ---- Display state of many images

template <class F>
void TListImage::ForImages(bool OnlySelected, F f) {
    // With OnlySelected false, f runs on every image.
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
    // An IdxImage outside the list clears every selection.
    for (int32_t i = 0; i < CountImage(); ++i) FDatiImage[static_cast<size_t>(i)]->SetSelect(i == IdxImage);
}

void TListImage::SelectSerie(int32_t IdxImage) {
    // An image in no image series gives start = end = 0, so nothing stays selected.
    const int32_t s = GetIdxSerieOfImage(IdxImage);
    const int32_t start = s >= 0 ? GetIdxImageForSerie(s) : 0;
    const int32_t end = s >= 0 ? start + GetCountImagesForSerie(s) : 0;
    for (int32_t i = 0; i < CountImage(); ++i) FDatiImage[static_cast<size_t>(i)]->SetSelect(i >= start && i < end);
}

void TListImage::SelectToggle() {
    // If any image is unselected, all become selected; if all are already selected, all are
    // cleared. An empty list changes nothing.
    const bool anyOff = std::any_of(FDatiImage.begin(), FDatiImage.end(), [](const auto& d) { return !d->Selected; });
    ForImages(false, [anyOff](TDatiImage& d) { d.SetSelect(anyOff); });
}

} // namespace korva
