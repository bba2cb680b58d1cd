/*
 * Builds a print job as a session that owns films, which own image boxes, sends it over an open
 * association, and keeps it in a folder. The session's Print checks that the meta class's
 * presentation context was accepted, then N-CREATEs the film session and hands control to each
 * film. Each film N-CREATEs its film box, takes the image box UIDs from the reply, N-SETs each
 * filled box and ends with an N-ACTION. Every operation's status goes through the session's
 * Outcome, which throws on failure and gathers warnings. Save and Load write and read small
 * type-tagged binary files in a fixed field order, one folder level per session and film.
 */
#include "print/dicomprint/DicomPrints.h"

#include <QImage>

#include <algorithm>

#include "dicom/Dataset.h"
#include "dicom/Tags.h"
#include "platform/error.h"
#include "platform/stream.h"
#include "print/net/DicomSCU.h"

namespace korva {

namespace fs = std::filesystem;

namespace {

// Indexed by the MAGNIFY_ values 0 to 3; TPrintFilm::Print checks the range before indexing.
const char* const kMagnification[] = {"NONE", "REPLICATE", "BILINEAR", "CUBIC"};

// The grey bytes of a page. A pixel whose three channels are equal has that
// value as its luminance, so a page of grey pixels (what the composer renders
// for a greyscale film) needs no weighting; a page with any colour goes
// through the pixel map's luminance.
void WriteGreyBytes(const TMappa& page, uint8_t* out) {
    const uint32_t* p = page.PtrDati();
    const int64_t n = page.PixelCount();
    for (int64_t i = 0; i < n; ++i) {
        const uint32_t w = p[i];
        const uint8_t b = uint8_t(w);
        // Only the three low bytes are compared, so the top byte never counts. For example
        // 0x00808080 stores 0x80. At the first pixel that is not grey, the rest of the work goes
        // to the pixel map's luminance writer, called with the start of the same buffer.
        if (uint8_t(w >> 8) != b || uint8_t(w >> 16) != b) {
            page.WriteToMemoryLuminance(out);
            return;
        }
        out[i] = b;
    }
}

// Trailing NULs and spaces are stripped from the UID, so "1.2.3" followed by a NUL pad becomes
// "1.2.3". A missing tag yields an empty string.
std::string Uid(TDataset& ds, uint32_t tag) {
    std::string s = ds.GetValueAsStringsDef(tag, "", 0);
    while (!s.empty() && (s.back() == '\0' || s.back() == ' ')) s.pop_back();
    return s;
}

// A job file: values one after another, each behind a byte naming its type.
enum : uint8_t { VAL_BOOL = 1, VAL_INT = 2, VAL_STRING = 3 };

// Integers and lengths are little-endian. Int(258) appends 02 02 01 00 00. Str appends 03, a
// 4-byte length and the raw bytes with no terminator. Nothing names a value, so a file only reads
// back through TJobReader calls made in the same order as the writes.
class TJobWriter {
public:
    void Bool(bool b) {
        bytes_.push_back(VAL_BOOL);
        bytes_.push_back(b ? 1 : 0);
    }
    void Int(int32_t v) {
        bytes_.push_back(VAL_INT);
        for (int i = 0; i < 4; ++i) bytes_.push_back(uint8_t(uint32_t(v) >> (8 * i)));
    }
    void Str(const std::string& s) {
        bytes_.push_back(VAL_STRING);
        const uint32_t n = uint32_t(s.size());
        for (int i = 0; i < 4; ++i) bytes_.push_back(uint8_t(n >> (8 * i)));
        bytes_.insert(bytes_.end(), s.begin(), s.end());
    }
    // The buffer is moved into the stream, so the writer is empty afterwards and suits one save.
    void SaveTo(const fs::path& p) { TMemoryStream(std::move(bytes_)).SaveToFile(p); }

private:
    std::vector<uint8_t> bytes_;
};

// Any type byte that does not match, or any value running past the end of the file, throws
// JobFileInvalid.
class TJobReader {
public:
    explicit TJobReader(const fs::path& p) { ms_.LoadFromFile(p); }
    bool Bool() { return Take(VAL_BOOL, 1)[0] != 0; }
    int32_t Int() { return int32_t(Le32(Take(VAL_INT, 4))); }
    std::string Str() {
        const uint32_t n = Le32(Take(VAL_STRING, 4));
        // Type 0 means the string's bytes follow the length with no type byte of their own.
        const uint8_t* p = Take(0, n);
        return std::string(reinterpret_cast<const char*>(p), n);
    }
    // Both bounds are inclusive.
    int32_t IntIn(int32_t lo, int32_t hi) {
        const int32_t v = Int();
        if (v < lo || v > hi) throw EKorva(msg::JobFileInvalid);
        return v;
    }

private:
    static uint32_t Le32(const uint8_t* p) {
        return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    }
    // The next n bytes, after the type byte when one is expected; checked against what is left.
    const uint8_t* Take(uint8_t type, size_t n) {
        const auto& b = ms_.Bytes();
        if (type != 0) {
            if (pos_ >= b.size() || b[pos_] != type) throw EKorva(msg::JobFileInvalid);
            ++pos_;
        }
        // pos_ never passes the size, so the subtraction cannot wrap. Comparing n against what is
        // left also avoids overflowing pos_ + n when a corrupt length is huge.
        if (n > b.size() - pos_) throw EKorva(msg::JobFileInvalid);
        const uint8_t* p = b.data() + pos_;
        pos_ += n;
        return p;
    }
    TMemoryStream ms_;
    size_t pos_ = 0;
};

} // namespace

// ---- TPrintBox ----------------------------------------------------------------------------

void TPrintBox::Clear() {
    FBitmap.SetDims(0, 0);
    ClassUID.clear();
    InstanceUID.clear();
}

// Copies the pixel map and both UIDs but not the owning film, so dest stays in its own film.
void TPrintBox::CopyTo(TPrintBox& dest) const {
    FBitmap.CopyTo(dest.FBitmap);
    dest.ClassUID = ClassUID;
    dest.InstanceUID = InstanceUID;
}

// Needs an owning film and session. The UIDs must already hold what the film's N_Create reply
// assigned. Image Box Position is 1-based, so the box at index 2 sends 3.
void TPrintBox::Print(TAssociateSCU& scu) {
    TPrintSession& session = *FFilm->Session();
    const bool color = session.IsColor;
    TDataset ds;
    ds.UpdateValueAsInteger(tag::ImageBoxPosition, FFilm->IndexOfBox(this) + 1, VR_US);
    TElement* seq = ds.UpdateElement(color ? tag::BasicColorImageSequence : tag::BasicGrayscaleImageSequence, VR_SQ);
    seq->SetCount(1);
    TDataset& item = *seq->GetDatasetIdx(0);
    item.UpdateValueAsInteger(tag::SamplesPerPixel, color ? 3 : 1, VR_US);
    item.UpdateValueAsString(tag::PhotometricInterpretation, color ? "RGB" : "MONOCHROME2", VR_CS);
    // A value of 1 means one whole plane per channel, which matches WriteToMemoryRGBPlanar.
    if (color) item.UpdateValueAsInteger(tag::PlanarConfiguration, 1, VR_US);
    item.UpdateValueAsInteger(tag::Rows, FBitmap.Height(), VR_US);
    item.UpdateValueAsInteger(tag::Columns, FBitmap.Width(), VR_US);
    item.UpdateValueAsInteger(tag::BitsAllocated, 8, VR_US);
    item.UpdateValueAsInteger(tag::BitsStored, 8, VR_US);
    item.UpdateValueAsInteger(tag::HighBit, 7, VR_US);
    item.UpdateValueAsInteger(tag::PixelRepresentation, 0, VR_US);
    const size_t n = size_t(FBitmap.PixelCount());
    const size_t bytes = color ? 3 * n : n;
    // One spare byte so an odd length can take its pad.
    std::unique_ptr<uint8_t[]> pixels(new uint8_t[bytes + 1]);
    if (color)
        FBitmap.WriteToMemoryRGBPlanar(pixels.get());
    else
        WriteGreyBytes(FBitmap, pixels.get());
    pixels[bytes] = 0;  // the pad of an odd length
    // Rounds up to even. 5 bytes give 6, and 6 stay 6, leaving the spare byte unsent.
    const size_t padded = (bytes + 1) & ~size_t(1);
    // When the pixels cannot be streamed, the unpadded bytes are copied into Pixel Data as a
    // string value instead.
    if (!SendPixels(scu, ds, pixels.get(), padded)) {
        // Big endian or an unexpected layout: the pixels go through the data set.
        item.UpdateElement(tag::PixelData, VR_OB)->Values() =
            TVR_AnsiString{std::string(reinterpret_cast<const char*>(pixels.get()), bytes)};
        // Puts the newly added Pixel Data element in tag order before encoding.
        item.OrderdByTag();
        session.Outcome(scu.N_Set(session.MetaClass(), ClassUID, InstanceUID, ds), scu, msg::NSetBox,
                        msg::OpNSetBox);
    }
}

// The data set without its pixel data is encoded as usual; the Pixel Data
// element, which sorts last in the image item, goes out from the pixel
// buffer between the item's elements and the closing delimiters, so the
// largest value of the job is never copied into an encoded data set.
// False when this cannot be done (nothing sent); raises as a failed N_Set does.
bool TPrintBox::SendPixels(TAssociateSCU& scu, TDataset& ds, const uint8_t* pixels, size_t padded) {
    const char* meta = FFilm->Session()->MetaClass();
    TMemoryStream head;
    TSpanChainStream data;
    // The caller's pixel buffer and these locals must stay alive until N_SetEncoded returns. They
    // do, since the call finishes before this frame ends.
    if (!EncodeAroundPixels(ds, true, scu.AcceptedSyntax(meta), pixels, padded, head, data)) return false;
    FFilm->Session()->Outcome(scu.N_SetEncoded(meta, ClassUID, InstanceUID, data), scu, msg::NSetBox,
                              msg::OpNSetBox);
    return true;
}

// The two UIDs go first, then a picture file, which is written only for a box that holds an image.
void TPrintBox::Save(const fs::path& pathName) const {
    TJobWriter w;
    w.Str(ClassUID);
    w.Str(InstanceUID);
    w.SaveTo(fs::path(pathName.string() + ".dat"));
    // An empty box has no picture file.
    const fs::path bmp = pathName.string() + ".bmp";
    if (!IsEmpty()) {
        TFileStream f(bmp, TFileStream::Create);
        FBitmap.ToBitmap(f);
    }
}

// Clears first, so a box with no .bmp loads as empty. A picture that Qt cannot read throws
// JobFileInvalid.
void TPrintBox::Load(const fs::path& pathName) {
    Clear();
    TJobReader r(fs::path(pathName.string() + ".dat"));
    ClassUID = r.Str();
    InstanceUID = r.Str();
    const fs::path bmp = pathName.string() + ".bmp";
    if (fs::exists(bmp)) {
        const QImage img(QString::fromStdString(bmp.string()));
        if (img.isNull()) throw EKorva(msg::JobFileInvalid);
        FBitmap.ReadFromBitmap(img);
    }
}

// ---- TPrintFilm ---------------------------------------------------------------------------

void TPrintFilm::Clear() {
    // SetStandard(1, 1) after emptying the list leaves one fresh empty box. 0xFFFF marks both
    // densities unset, so Print leaves them out.
    FBoxes.clear();
    SetStandard(1, 1);
    InstanceUID.clear();
    sizeID.clear();
    isVertical = true;
    Magnification = MAGNIFY_BILINEAR;
    ImageEmptyDensity.clear();
    BorderDensity.clear();
    IsTrim = false;
    minDensity = maxDensity = 0xFFFF;
}

// Existing boxes keep their index and contents. Going from 2x2 to 1x3 keeps the first three and
// drops the fourth, and new boxes point to this film.
void TPrintFilm::SetStandard(uint16_t ARows, uint16_t ACols) {
    FRows = ARows;
    FCols = ACols;
    const size_t n = size_t(ARows) * ACols;
    if (FBoxes.size() > n) FBoxes.resize(n);
    while (FBoxes.size() < n) FBoxes.push_back(std::make_unique<TPrintBox>(this));
}

// Columns come first, so 2 rows by 3 columns gives "STANDARD\3,2".
std::string TPrintFilm::Format() const { return "STANDARD\\" + std::to_string(FCols) + "," + std::to_string(FRows); }

bool TPrintFilm::IsEmpty() const {
    return std::all_of(FBoxes.begin(), FBoxes.end(), [](const auto& b) { return b->IsEmpty(); });
}

// Searches in index order and returns nullptr when every box is filled.
TPrintBox* TPrintFilm::FindFirstBoxEmpty() {
    for (auto& b : FBoxes)
        if (b->IsEmpty()) return b.get();
    return nullptr;
}

// Returns -1 for a box that is not in this film, such as a temporary made with a null film.
int TPrintFilm::IndexOfBox(const TPrintBox* box) const {
    for (size_t i = 0; i < FBoxes.size(); ++i)
        if (FBoxes[i].get() == box) return int(i);
    return -1;
}

// The session's N_Create must come first, since the reference carries the session's InstanceUid.
// Boxes are matched to the reply's Referenced Image Box Sequence by index, and only then are they
// set. The film is printed last.
void TPrintFilm::Print(TAssociateSCU& scu) {
    TPrintSession& session = *FSession;
    TDataset ds;
    TElement* ref = ds.UpdateElement(tag::ReferencedFilmSessionSequence, VR_SQ);
    ref->SetCount(1);
    TDataset& item = *ref->GetDatasetIdx(0);
    item.UpdateValueAsString(tag::ReferencedSOPClassUID, UID_BasicFilmSession, VR_UI);
    item.UpdateValueAsString(tag::ReferencedSOPInstanceUID, session.InstanceUid, VR_UI);
    ds.UpdateValueAsString(tag::ImageDisplayFormat, Format(), VR_ST);
    ds.UpdateValueAsString(tag::FilmOrientation, isVertical ? "PORTRAIT" : "LANDSCAPE", VR_CS);
    ds.UpdateValueAsString(tag::FilmSizeID, sizeID, VR_CS);
    if (Magnification >= MAGNIFY_NONE && Magnification <= MAGNIFY_CUBIC)
        ds.UpdateValueAsString(tag::MagnificationType, kMagnification[Magnification], VR_CS);
    ds.UpdateValueAsString(tag::Trim, IsTrim ? "YES" : "NO", VR_CS);
    ds.UpdateValueAsString(tag::BorderDensity, BorderDensity, VR_CS);
    ds.UpdateValueAsString(tag::EmptyImageDensity, ImageEmptyDensity, VR_CS);
    if (minDensity != 0xFFFF) ds.UpdateValueAsInteger(tag::MinDensity, minDensity, VR_US);
    if (maxDensity != 0xFFFF) ds.UpdateValueAsInteger(tag::MaxDensity, maxDensity, VR_US);
    // The elements were added out of tag order, so they are sorted before encoding.
    ds.OrderdByTag();
    TDataset rsp;
    // A printer refusing the film box rarely says which value: name the film's own.
    session.Outcome(scu.N_Create(session.MetaClass(), UID_BasicFilmBox, InstanceUID, &ds, &rsp), scu,
                    msg::NCreateFilm, msg::OpNCreateFilm,
                    msg::FilmSizeSent + sizeID + msg::FilmSizeSentEnd + (isVertical ? "PORTRAIT" : "LANDSCAPE") + ", " +
                        Format());
    int paired = 0;
    TElement* boxes = rsp.findElement(tag::ReferencedImageBoxSequence);
    if (boxes && boxes->VR() == VR_SQ) {
        // If the film has 4 boxes and the reply lists 2, then 2 are paired. A filled box at index
        // 2 or 3 throws below before any N_Set is sent.
        paired = std::min(CountBoxes(), boxes->Count());
        for (int i = 0; i < paired; ++i) {
            TDataset& b = *boxes->GetDatasetIdx(i);
            Box(i).ClassUID = Uid(b, tag::ReferencedSOPClassUID);
            Box(i).InstanceUID = Uid(b, tag::ReferencedSOPInstanceUID);
        }
    }
    // An image the printer gave no box for would vanish from the film: refuse the film.
    for (int i = paired; i < CountBoxes(); ++i)
        if (!Box(i).IsEmpty()) throw EKorva(msg::FilmBoxMissing);
    // An empty cell is left unset: the printer fills it with the Empty Image Density.
    for (int i = 0; i < paired; ++i)
        if (!Box(i).IsEmpty()) Box(i).Print(scu);
    // Action type 1 on the film box, sent after every filled box has been set.
    session.Outcome(scu.N_Action(session.MetaClass(), UID_BasicFilmBox, InstanceUID, 1, nullptr, nullptr),
                    scu, msg::NActionFilm, msg::OpNActionFilm);
}

// The Film file is written first, then Box_0 to Box_n-1, each as .dat plus .bmp when filled. The
// field order here must match Load exactly.
void TPrintFilm::Save(const fs::path& pathDir) const {
    fs::create_directories(pathDir);
    TJobWriter w;
    w.Int(FRows);
    w.Int(FCols);
    w.Str(InstanceUID);
    w.Str(sizeID);
    w.Bool(isVertical);
    w.Int(Magnification);
    w.Str(ImageEmptyDensity);
    w.Str(BorderDensity);
    w.Bool(IsTrim);
    w.Int(minDensity);
    w.Int(maxDensity);
    w.SaveTo(pathDir / "Film");
    for (size_t j = 0; j < FBoxes.size(); ++j) FBoxes[j]->Save(pathDir / ("Box_" + std::to_string(j)));
}

void TPrintFilm::Load(const fs::path& pathDir) {
    Clear();
    TJobReader r(pathDir / "Film");
    // Bounding rows and columns to 1..64 caps a read-back film at 4096 boxes, whatever the file
    // says.
    const int32_t rows = r.IntIn(1, MaxFilmRowsCols);
    const int32_t cols = r.IntIn(1, MaxFilmRowsCols);
    SetStandard(uint16_t(rows), uint16_t(cols));
    InstanceUID = r.Str();
    sizeID = r.Str();
    isVertical = r.Bool();
    // Magnification is not bounded; an unknown value only means Print sends no Magnification Type.
    Magnification = r.Int();
    ImageEmptyDensity = r.Str();
    BorderDensity = r.Str();
    IsTrim = r.Bool();
    minDensity = uint16_t(r.IntIn(0, 0xFFFF));
    maxDensity = uint16_t(r.IntIn(0, 0xFFFF));
    // Reads exactly Rows x Cols box files, the count SetStandard just made.
    for (size_t j = 0; j < FBoxes.size(); ++j) FBoxes[j]->Load(pathDir / ("Box_" + std::to_string(j)));
}

// ---- TPrintSession ------------------------------------------------------------------------

void TPrintSession::Clear() {
    FFilms.clear();
    FWarnings.clear();
    IsColor = false;
    NumCopie = 1;
    SessionLabel.clear();
    InstanceUid.clear();
    MediumType.clear();
    FilmDestination.clear();
}

// A negative or zero count means no films. Existing films are kept from the front, and new ones
// start from Clear's defaults.
void TPrintSession::SetCountFilms(int n) {
    const size_t want = n > 0 ? size_t(n) : 0;
    if (FFilms.size() > want) FFilms.resize(want);
    while (FFilms.size() < want) FFilms.push_back(std::make_unique<TPrintFilm>(this));
}

// Searches from the last film back and returns -1 when the film is absent.
int TPrintSession::FindIdxFilm(const TPrintFilm* film) const {
    for (size_t i = FFilms.size(); i-- > 0;)
        if (FFilms[i].get() == film) return int(i);
    return -1;
}

void TPrintSession::SetIsVertical(bool value) {
    for (auto& f : FFilms) f->isVertical = value;
}

void TPrintSession::SetSizeID(const std::string& value) {
    for (auto& f : FFilms) f->sizeID = value;
}

// Empty boxes anywhere are dropped, so gaps close up. For example, 5 filled boxes reflowed to 1x3
// give 2 films: 3 boxes, then 2 plus one empty box. Surviving films keep their size and
// orientation, and with no filled boxes the job has no films.
void TPrintSession::SetStandard(uint16_t ARows, uint16_t ACols) {
    // The filled boxes, in order, refill a job of ARows x ACols films.
    std::vector<std::unique_ptr<TPrintBox>> moved;
    for (auto& f : FFilms)
        for (int i = 0; i < f->CountBoxes(); ++i)
            if (!f->Box(i).IsEmpty()) {
                auto copy = std::make_unique<TPrintBox>(nullptr);
                f->Box(i).CopyTo(*copy);
                f->Box(i).Clear();
                moved.push_back(std::move(copy));
            }
    const size_t per = size_t(ARows) * ACols;
    // Ceiling division. A layout of 0 rows or 0 columns leaves no films.
    SetCountFilms(per == 0 ? 0 : int((moved.size() + per - 1) / per));
    for (auto& f : FFilms) f->SetStandard(ARows, ACols);
    size_t k = 0;
    for (auto& f : FFilms)
        for (int i = 0; i < f->CountBoxes() && k < moved.size(); ++i) moved[k++]->CopyTo(f->Box(i));
}

bool TPrintSession::IsEmpty() const {
    return std::all_of(FFilms.begin(), FFilms.end(), [](const auto& f) { return f->IsEmpty(); });
}

TPrintBox* TPrintSession::FindFirstBoxEmpty() {
    for (auto& f : FFilms)
        if (TPrintBox* b = f->FindFirstBoxEmpty()) return b;
    return nullptr;
}

const char* TPrintSession::MetaClass() const { return IsColor ? UID_BasicColorPrintMeta : UID_BasicGrayscalePrintMeta; }

// Reads scu.LastStatus(), so it must run right after the operation it judges, before any other. A
// failure throws error, the status, its meaning and sent; a warning status is recorded and the job
// goes on.
void TPrintSession::Outcome(bool done, const TAssociateSCU& scu, const char* error, const char* operation,
                            const std::string& sent) {
    const uint16_t status = scu.LastStatus();
    const std::string meaning = " (" + StatusMeaning(status) + ")";
    if (!done) throw EKorva(std::string(error) + ": " + StatusText(status) + meaning + sent);
    if (IsStatusWarning(status))
        FWarnings.push_back(msg::WarningStatus + StatusText(status) + msg::WarningOn + operation + meaning);
}

// Warnings are cleared per run. The print priority is always MED, and the optional medium and
// destination are sent only when set.
void TPrintSession::Print(TAssociateSCU& scu) {
    FWarnings.clear();
    TDataset ds;
    ds.UpdateValueAsInteger(tag::NumberOfCopies, NumCopie, VR_IS);
    ds.UpdateValueAsString(tag::PrintPriority, "MED", VR_CS);
    if (!MediumType.empty()) ds.UpdateValueAsString(tag::MediumType, MediumType, VR_CS);
    if (!FilmDestination.empty()) ds.UpdateValueAsString(tag::FilmDestination, FilmDestination, VR_CS);
    ds.UpdateValueAsString(tag::FilmSessionLabel, SessionLabel, VR_LO);
    ds.OrderdByTag();
    // A printer that rejected our print context (a colour job to a greyscale
    // printer) is told apart from a failed status: nothing was sent.
    const TPresentationContext* pc = scu.AssociatePDU().FindPresentationContext(MetaClass());
    // This is checked before any message goes out, so a refused context is never reported as a
    // failed status.
    if (!pc || !pc->IsAccepted()) throw EKorva(IsColor ? msg::ColourRefused : msg::GreyscaleRefused);
    Outcome(scu.N_Create(MetaClass(), UID_BasicFilmSession, InstanceUid, &ds, nullptr), scu,
            msg::NCreateSession, msg::OpNCreateSession);
    for (auto& f : FFilms) f->Print(scu);
}

// The Session file is written, then the folders Film_0 to Film_n-1. The film count sits between
// SessionLabel and MediumType, and Load reads it there.
void TPrintSession::Save(const fs::path& pathDir) const {
    fs::create_directories(pathDir);
    TJobWriter w;
    w.Bool(IsColor);
    w.Int(NumCopie);
    w.Str(SessionLabel);
    w.Int(CountFilms());
    w.Str(MediumType);
    w.Str(FilmDestination);
    w.SaveTo(pathDir / "Session");
    for (size_t i = 0; i < FFilms.size(); ++i) FFilms[i]->Save(pathDir / ("Film_" + std::to_string(i)));
}

void TPrintSession::Load(const fs::path& pathDir) {
    Clear();
    TJobReader r(pathDir / "Session");
    IsColor = r.Bool();
    NumCopie = r.Int();
    SessionLabel = r.Str();
    // The count is bounded to 0..1000. Films are created only after every session field has been
    // read.
    const int32_t films = r.IntIn(0, MaxJobFilms);
    MediumType = r.Str();
    FilmDestination = r.Str();
    SetCountFilms(films);
    // InstanceUid is not part of the saved file, so it stays as Clear left it.
    for (size_t i = 0; i < FFilms.size(); ++i) FFilms[i]->Load(pathDir / ("Film_" + std::to_string(i)));
}

} // namespace korva
