// Records of a data set, native frames and overlay planes into matrices.
#include "imaging/dicom/DicomRecords.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "dicom/FileDicom.h"
#include "dicom/Tags.h"
#include "imaging/core/resampling.h"
#include "imaging/dicom/ImagingDicomMessages.h"
#include "platform/convert.h"
#include "platform/error.h"

namespace korva {

namespace {

constexpr const char* kFrameRange = msg::FrameIndexOutOfRange;
constexpr const char* kEncapsulated = msg::EncapsulatedFrame;
constexpr const char* kFrameNotContained = msg::FrameNotContained;
constexpr const char* kOverlayNotContained = msg::OverlayNotContained;

std::string_view Trim(std::string_view s) {
    const auto b = s.find_first_not_of(" \t\r\n");
    if (b == std::string_view::npos) return {};
    const auto e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

// Lookups of a data set's elements in rising tag order. In a list kept in tag
// order each one goes on from where the last one stopped: a few steps, then a
// search of the rest; a lower tag starts again from the top, and a list out
// of order is searched as findElement searches it.
class TTagWalk {
public:
    explicit TTagWalk(const TDataset& ds) : ds_(ds), ordered_(ds.InTagOrder()) {}

    TElement* operator()(uint32_t tag) {
        if (!ordered_) return ds_.findElement(tag);
        const auto& list = ds_.FList;
        if (tag < last_) pos_ = 0;
        last_ = tag;
        constexpr size_t kSteps = 8;
        const size_t n = list.size();
        const size_t near = std::min(n, pos_ + kSteps);
        size_t p = pos_;
        while (p < near && list[p]->Tag() < tag) ++p;
        if (p == near)
            p = static_cast<size_t>(
                std::lower_bound(list.begin() + static_cast<std::ptrdiff_t>(near), list.end(), tag,
                                 [](const std::unique_ptr<TElement>& e, uint32_t t) { return e->Tag() < t; }) -
                list.begin());
        pos_ = p;
        return p < n && list[p]->Tag() == tag ? list[p].get() : nullptr;
    }

private:
    const TDataset& ds_;
    bool ordered_;
    size_t pos_ = 0;
    uint32_t last_ = 0;
};

// The readings of an element found (nullptr: absent), as the data set's
// GetValueAs...Def give them.

// Text of value idx as GetAsStringDef gives it, into a record's field: where
// the element holds it as it is, straight from there (and into the memory
// the field already has).
void SetText(std::string& field, TElement* el, int idx = 0) {
    std::string_view v;
    if (el && el->GetAsTextView(idx, v))
        field.assign(v);
    else if (el)
        field = el->GetAsStringDef(idx, "");
    else
        field.clear();
}
// Every value joined, as GetAsMultipleStringDef joins them: the one value of
// an element of a VR that joins its values (8-bit text, LO, SH, PN) is that
// value.
bool JoinsValues(TVRCode vr) {
    switch (vr) {
    case VR_AE: case VR_AS: case VR_CS: case VR_DA: case VR_DS: case VR_DT: case VR_IS: case VR_TM: case VR_UI:
    case VR_LO: case VR_SH: case VR_PN:
        return true;
    default: return false;
    }
}
void SetJoined(std::string& field, TElement* el) {
    std::string_view v;
    if (el && JoinsValues(el->VR()) && el->Count() == 1 && el->GetAsTextView(0, v))
        field.assign(v);
    else
        field = el ? el->GetAsMultipleStringDef("") : std::string();
}
int32_t Int(TElement* el, int32_t def, int idx = 0) { return el ? el->GetAsIntegerDef(idx, def) : def; }
uint16_t U16(TElement* el, int32_t def, int idx = 0) { return static_cast<uint16_t>(Int(el, def, idx)); }
float Flt(TElement* el, double def, int idx = 0) { return static_cast<float>(el ? el->GetAsFloatDef(idx, def) : def); }
TDateTime Date(TElement* el) { return el ? el->GetAsDatetimeDef(0, 0) : 0; }

// The overlay reader's lookups on the whole data set.
int32_t Int(const TDataset& ds, uint32_t tag, int32_t def, int idx = 0) { return ds.GetValueAsIntegersDef(tag, def, idx); }
uint16_t U16(const TDataset& ds, uint32_t tag, int32_t def, int idx = 0) {
    return static_cast<uint16_t>(Int(ds, tag, def, idx));
}

// Number of values; 0 for an absent element or one of an unknown VR. A lazily
// loaded value that cannot be read raises its read error.
int CountDef(TElement* el) {
    if (!el || el->VR() > VR_LAST) return 0;
    return el->Count();
}

// The first item of a sequence element, nullptr when there is none.
TDataset* FirstItem(TElement* el) {
    if (!el || el->VR() != VR_SQ) return nullptr;
    return el->Count() > 0 ? el->GetDatasetIdx(0) : nullptr;
}

[[noreturn]] void RaisePhotometric(const std::string& value) {
    throw EKorva(msg::PhotometricPrefix + value + msg::PhotometricUnsupported);
}

bool IsMonoOrPalette(const std::string& pi) {
    return pi == "MONOCHROME1" || pi == "MONOCHROME2" || pi == "PALETTE COLOR";
}

// Byte swap of big-endian words in place: 16-bit units for OW data and 16-bit
// samples, 32-bit units for 32-bit samples; OB bytes stay as they are.
void SwapBigEndian(uint8_t* p, size_t len, uint8_t syntax, TVRCode vr, uint16_t bitsAllocated) {
    if (syntax != SYNTAX_EXPLICIT_BE) return;
    size_t unit = 0;
    if (bitsAllocated == 32)
        unit = 4;
    else if (bitsAllocated == 16 || vr == VR_OW)
        unit = 2;
    if (unit == 0) return;
    for (size_t i = 0; i + unit <= len; i += unit) std::reverse(p + i, p + i + unit);
}

// Reads len bytes at pos, after checking that the stream holds them all.
std::unique_ptr<uint8_t[]> ReadBlock(TStream& stream, int64_t pos, int64_t len, const char* notContained) {
    if (pos < 0 || len < 0 || pos > stream.Size() || len > stream.Size() - pos) throw EKorva(notContained);
    auto buf = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(len) + 1);
    stream.SetPosition(pos);
    if (len > 0) stream.ReadBuffer(buf.get(), static_cast<size_t>(len));
    return buf;
}

} // namespace

// ---- Clearers

void ClearRecPatient(TRecPatient& rec) { rec = TRecPatient{}; }
void ClearRecStudy(TRecStudy& rec) { rec = TRecStudy{}; }
void ClearRecSerie(TRecSerie& rec) { rec = TRecSerie{}; }
void ClearRecFrameReference(TRecFrameReference& rec) { rec = TRecFrameReference{}; }
void ClearRecCommon(TRecCommon& rec) { rec = TRecCommon{}; }
void ClearRecImagePixel(TRecImagePixel& rec) { rec = TRecImagePixel{}; }
void ClearRecOverlay(TRecOverlay& rec) { rec = TRecOverlay{}; }

// ---- Readers

// Each reader looks its elements up in rising tag order (TTagWalk).

void DatasetToRecPatient(TRecPatient& rec, const TDataset& ds) {
    TTagWalk find(ds);
    TElement* const name = find(tag::PatientName);
    // A person name keeps its groups (alphabetic, ideographic, phonetic) as values.
    SetJoined(rec.Nominativo, name);
    std::string firstCopy;
    const std::string_view first = name ? name->GetAsTextOrCopy(0, firstCopy) : std::string_view();
    rec.Cognome = TElement::GetComponentPN(first, 0);
    rec.Nome = TElement::GetComponentPN(first, 1);
    SetText(rec.ID, find(tag::PatientID));
    rec.Nascita = Date(find(tag::PatientBirthDate));
    SetText(rec.Sesso, find(tag::PatientSex));
    SetText(rec.Eta, find(tag::PatientAge));
    rec.Altezza = Flt(find(tag::PatientSize), 0);
    rec.Peso = Flt(find(tag::PatientWeight), 0);
    SetText(rec.Occupazione, find(tag::Occupation));
}

void DatasetToRecStudy(TRecStudy& rec, const TDataset& ds) {
    TTagWalk find(ds);
    rec.Data = Date(find(tag::StudyDate));
    rec.Ora = Date(find(tag::StudyTime));
    SetText(rec.AccessionNumber, find(tag::AccessionNumber));
    SetText(rec.ReferringPhysician, find(tag::ReferringPhysicianName));
    SetText(rec.Descrizione, find(tag::StudyDescription));
    SetText(rec.InstanceUID, find(tag::StudyInstanceUID));
    SetText(rec.StudyId, find(tag::StudyID));
    SetText(rec.AdmissionId, find(tag::AdmissionID));
}

void DatasetToRecSerie(TRecSerie& rec, const TDataset& ds) {
    TTagWalk find(ds);
    rec.Data = Date(find(tag::SeriesDate));
    rec.Ora = Date(find(tag::SeriesTime));
    SetText(rec.Modality, find(tag::Modality));
    SetText(rec.PresentationIntentType, find(tag::PresentationIntentType));
    SetText(rec.Descrizione, find(tag::SeriesDescription));
    SetText(rec.OperatorName, find(tag::OperatorsName));
    SetText(rec.ParteEsaminata, find(tag::BodyPartExamined));
    SetText(rec.ProtocolName, find(tag::ProtocolName));
    SetText(rec.PosizionePaziente, find(tag::PatientPosition));
    SetText(rec.InstanceUID, find(tag::SeriesInstanceUID));
    rec.Number = Int(find(tag::SeriesNumber), 0);
}

void DatasetToRecFrameReference(TRecFrameReference& rec, const TDataset& ds) {
    TTagWalk find(ds);
    SetText(rec.FrameReferenceUID, find(tag::FrameOfReferenceUID));
    SetText(rec.PositionIndicator, find(tag::PositionReferenceIndicator));
}

TImageFileMark ImageFileMarkOf(const TDataset& meta, const TDataset& ds) {
    TImageFileMark m;
    SetText(m.InstanceUID, ds.findElement(tag::SOPInstanceUID));
    SetText(m.TransferSyntaxUID, meta.findElement(tag::TransferSyntaxUID));
    if (TElement* px = ds.findElement(tag::PixelData)) {
        m.PixelPosition = px->PositionValuesInStream();
        m.PixelLength = px->LenValue();
    }
    return m;
}

TImageFileMark ReadImageFileMark(TStream& stream) {
    // Values longer than this stay in the file: only the header is read.
    constexpr int32_t kHeaderLimit = 256;
    stream.SetPosition(0);
    TFileDicom fd;
    fd.Read(stream, SYNTAX_UNDEF, kHeaderLimit);
    return ImageFileMarkOf(fd.MetaFile(), fd.Dataset());
}

bool HoldsImage(TFileStream& file, TFileIdentity& known, const TImageFileMark& mark) {
    const TFileIdentity now = FileIdentityOf(file);
    if (now == known) return true;
    bool same = false;
    try {
        same = ReadImageFileMark(file) == mark;
    } catch (const std::exception&) {
    }
    file.SetPosition(0);
    if (same) known = now;
    return same;
}

void DatasetToRecCommon(TRecCommon& rec, const TDataset& ds) {
    TTagWalk find(ds);
    SetJoined(rec.ImageType, find(tag::ImageType));
    rec.CreationDate = Date(find(tag::InstanceCreationDate));
    rec.CreationTime = Date(find(tag::InstanceCreationTime));
    SetText(rec.CreatorUID, find(tag::InstanceCreatorUID));
    SetText(rec.ClassUID, find(tag::SOPClassUID));
    SetText(rec.InstanceUID, find(tag::SOPInstanceUID));
    rec.AcquisizioneDate = Date(find(tag::ContentDate));
    rec.AcquisizioneTime = Date(find(tag::ContentTime));
    rec.AcquisizioneNumber = Int(find(tag::AcquisitionNumber), 0);
    rec.InstanceNumber = Int(find(tag::InstanceNumber), 0);
    TElement* const orientation = find(tag::PatientOrientation);
    SetText(rec.PatientOrientation[0], orientation, 0);
    SetText(rec.PatientOrientation[1], orientation, 1);
}

bool ReadPixelSpacing(TElement* element, TRecImagePixel& rec) {
    rec.PixelSize = {1, 1};
    if (!element) return false;
    // The first two values; a value stored as UN (files whose writer did not
    // know the attribute) holds the same text, its values split here.
    std::string copy, first, second;
    if (element->VR() == VR_DS) {
        if (CountDef(element) < 2) return false;
        first = element->GetAsTextOrCopy(0, copy);
        second = element->GetAsTextOrCopy(1, copy);
    } else if (element->VR() == VR_UN) {
        if (CountDef(element) < 1) return false;
        const std::string_view all = element->GetAsTextOrCopy(0, copy);
        const size_t a = all.find('\\');
        if (a == std::string_view::npos) return false;
        const size_t b = all.find('\\', a + 1);
        first = all.substr(0, a);
        second = all.substr(a + 1, b == std::string_view::npos ? std::string_view::npos : b - a - 1);
    } else {
        return false;
    }
    const auto number = [](const std::string& text, double& value) {
        return TryStrToFloat(numconv::TrimBlanks(text), value, '.');
    };
    double row = 0, col = 0;
    if (!number(first, row) || !number(second, col)) return false;
    const float x = static_cast<float>(col), y = static_cast<float>(row);
    if (!(x > 0) || !(y > 0) || !std::isfinite(x) || !std::isfinite(y)) return false;
    rec.PixelSize = {x, y};
    return true;
}

void DatasetToRecOverlay(TRecOverlay& rec, const TDataset& ds, int xx) {
    const uint32_t g = static_cast<uint32_t>(xx) << 16;  // the group's offset from the first overlay's
    rec.rows = U16(ds, tag::OverlayRows + g, 0);
    rec.cols = U16(ds, tag::OverlayColumns + g, 0);
    rec.rowOrigine = static_cast<int16_t>(Int(ds, tag::OverlayOrigin + g, 1, 0));
    rec.colOrigine = static_cast<int16_t>(Int(ds, tag::OverlayOrigin + g, 1, 1));
    rec.bitsAllocated = U16(ds, tag::OverlayBitsAllocated + g, 0);
    rec.bitPosition = U16(ds, tag::OverlayBitPosition + g, 0);
    TElement* data = ds.findElement(tag::OverlayData + g);
    if (!data && rec.bitsAllocated >= 2) data = ds.findElement(tag::PixelData);  // bits of the pixel data
    if (data) {
        rec.positionDati = data->PositionValuesInStream();
        rec.sizeDati = data->LenValue();
        rec.syntaxDati = data->SyntaxCode();
        rec.vrDati = data->VR();
    }
}

void DatasetToRecImagePixel(TRecImagePixel& rec, const TDataset& ds, TImagePixelReading reading) {
    ClearRecImagePixel(rec);
    // Every element of the top level first, in rising tag order; one lookup
    // per element for its several values.
    TTagWalk find(ds);
    TElement* const position = find(tag::ImagePositionPatient);
    TElement* const orientation = find(tag::ImageOrientationPatient);
    TElement* const planes = find(tag::SamplesPerPixel);
    TElement* const photometric = find(tag::PhotometricInterpretation);
    TElement* const planar = find(tag::PlanarConfiguration);
    TElement* const frames = find(tag::NumberOfFrames);
    TElement* const rows = find(tag::Rows);
    TElement* const cols = find(tag::Columns);
    TElement* const spacing = find(tag::PixelSpacing);
    TElement* const aspect = find(tag::PixelAspectRatio);
    TElement* const bitsAllocated = find(tag::BitsAllocated);
    TElement* const bitsStored = find(tag::BitsStored);
    TElement* const highBit = find(tag::HighBit);
    TElement* const pixelRepresentation = find(tag::PixelRepresentation);
    TElement* const center = find(tag::WindowCenter);
    TElement* const width = find(tag::WindowWidth);
    TElement* const intercept = find(tag::RescaleIntercept);
    TElement* const slope = find(tag::RescaleSlope);
    std::array<TElement*, 3> descriptors{}, luts{};
    for (uint32_t i = 0; i < 3; ++i) descriptors[i] = find(tag::RedPaletteColorLookupTableDescriptor + i);
    for (uint32_t i = 0; i < 3; ++i) luts[i] = find(tag::RedPaletteColorLookupTableData + i);
    TElement* const lossy = find(tag::LossyImageCompression);
    TElement* const ratio = find(tag::LossyImageCompressionRatio);
    TElement* const method = find(tag::LossyImageCompressionMethod);
    TElement* const sharedGroups = reading == TImagePixelReading::Viewer ? find(tag::SharedFunctionalGroupsSequence) : nullptr;
    TElement* const firstOverlay = find(tag::OverlayRows);
    TElement* const pixelData = find(tag::PixelData);

    rec.cols = U16(cols, 0);
    rec.rows = U16(rows, 0);
    rec.planes = U16(planes, 1);
    // Number of Frames beyond what the record holds is no count: below 1 none
    // (0), above 65535 at most 65535 (the pixel data bounds it further).
    rec.frames = static_cast<uint16_t>(std::clamp(Int(frames, 1), 0, 65535));
    rec.IsRiferimento = CountDef(position) > 2 && CountDef(orientation) > 5;
    rec.Origine = {Flt(position, 0, 0), Flt(position, 0, 1), Flt(position, 0, 2)};
    rec.AsseX = {Flt(orientation, 1, 0), Flt(orientation, 0, 1), Flt(orientation, 0, 2)};
    rec.AsseY = {Flt(orientation, 0, 3), Flt(orientation, 1, 4), Flt(orientation, 0, 5)};
    rec.RescaleIntercept = Flt(intercept, 0);
    rec.RescaleSlope = Flt(slope, 1);
    rec.bitsAllocated = U16(bitsAllocated, 0);
    rec.bitsStored = U16(bitsStored, 0);
    rec.highBit = U16(highBit, 0);
    rec.pixelRepresentation = U16(pixelRepresentation, 65535);
    rec.planarConfiguration = U16(planar, 65535);

    TDataset* shared = FirstItem(sharedGroups);
    rec.IsPixelSize = ReadPixelSpacing(spacing, rec);
    if (!rec.IsPixelSize && shared) {
        if (TDataset* measures = FirstItem(shared->findElement(tag::PixelMeasuresSequence)))
            rec.IsPixelSize = ReadPixelSpacing(measures->findElement(tag::PixelSpacing), rec);
    }

    // Default window from the bits, through the rescale.
    float w = rec.bitsStored > 8 ? std::ldexp(1.0f, rec.bitsStored) : 255.0f;
    float c = rec.pixelRepresentation == 0 ? w / 2 : 0.0f;
    w = ToSingle((long double)w * rec.RescaleSlope);
    c = ToSingle((long double)c * rec.RescaleSlope + rec.RescaleIntercept);
    // Width and centre from the top level or the shared groups' VOI item.
    TElement *voiWidth = nullptr, *voiCenter = nullptr;
    bool voi = false;
    if (reading == TImagePixelReading::Print || CountDef(width) > 0) {
        // The print reading: width and centre each fall back on their own.
        voi = true;
        voiWidth = width;
        voiCenter = center;
    } else if (shared && CountDef(shared->findElement(tag::FrameVOILUTSequence)) > 0) {
        if (const TDataset* item = FirstItem(shared->findElement(tag::FrameVOILUTSequence))) {
            voi = true;
            voiWidth = item->findElement(tag::WindowWidth);
            voiCenter = item->findElement(tag::WindowCenter);
        }
    }
    rec.Window = voi ? Flt(voiWidth, w) : w;
    rec.Level = voi ? Flt(voiCenter, c) : c;
    rec.IsWindow = voi && CountDef(voiWidth) > 0 && rec.Window >= 1 && std::isfinite(rec.Window);

    rec.pixelAspectRatio = {Int(aspect, 1, 1), Int(aspect, 1, 0)};
    std::string piCopy;
    rec.photometricInterpretation = Trim(photometric ? photometric->GetAsTextOrCopy(0, piCopy) : std::string_view());
    for (size_t i = 0; i < 3; ++i) {
        for (int k = 0; k < 3; ++k)
            rec.paletteColorDescriptor[i][static_cast<size_t>(k)] = static_cast<uint16_t>(Int(descriptors[i], 0, k));
        if (TElement* lut = luts[i]) {
            rec.PositionTableColor[i] = lut->PositionValuesInStream();
            rec.SizeTableColor[i] = lut->LenValue();
        }
    }
    if (TElement* px = pixelData) {
        rec.PositionDati = px->PositionValuesInStream();
        rec.SizeDati = px->LenValue();
        rec.syntaxDati = px->SyntaxCode();
        rec.vrDati = px->VR();
    }
    // Overlay planes in the even groups 6000, 6002, ... up to the first missing one.
    for (int xx = 0; xx <= 254 && firstOverlay; xx += 2) {
        if (xx > 0 && !ds.findElement(tag::OverlayRows + (static_cast<uint32_t>(xx) << 16))) break;
        TRecOverlay ov;
        DatasetToRecOverlay(ov, ds, xx);
        rec.overlays.push_back(ov);
    }
    SetText(rec.LossyImageCompression, lossy);
    if (ratio) {
        const int n = CountDef(ratio);
        for (int i = 0; i < n; ++i) rec.LossyImageCompressionRatio.push_back(static_cast<float>(ratio->GetAsFloatDef(i, 0)));
    }
    if (method) {
        const int n = CountDef(method);
        for (int i = 0; i < n; ++i) rec.LossyImageCompressionMethod.push_back(method->GetAsStringDef(i, ""));
    }
}

// ---- Pixel values

float MinPixelValue(const TRecImagePixel& rec) {
    if (rec.pixelRepresentation != 0) return static_cast<float>(-std::ldexp(1.0, rec.bitsStored - 1));
    return 0;
}

float MaxPixelValue(const TRecImagePixel& rec) {
    if (rec.pixelRepresentation != 0) return static_cast<float>(std::ldexp(1.0, rec.bitsStored - 1) - 1);
    return static_cast<float>(std::ldexp(1.0, rec.bitsStored) - 1);
}

int32_t OverlayDrawValue(const TRecImagePixel& rec) {
    const std::string& pi = rec.photometricInterpretation;
    if (pi == "MONOCHROME1") return RoundSingle(MinPixelValue(rec));
    if (pi == "MONOCHROME2" || pi == "RGB") return RoundSingle(MaxPixelValue(rec));
    if (pi == "PALETTE COLOR") return 0;
    RaisePhotometric(pi);
}

void CheckPixelBits(const TRecImagePixel& rec) {
    if (rec.bitsAllocated != 8 && rec.bitsAllocated != 16 && rec.bitsAllocated != 32)
        throw EKorva(msg::BitsAllocatedInvalid);
    if (rec.bitsStored < 1 || rec.bitsStored > rec.bitsAllocated) throw EKorva(msg::BitsStoredInvalid);
    if (rec.highBit + 1 != rec.bitsStored) throw EKorva(msg::HighBitUnsupported);
    if (rec.pixelRepresentation > 1) throw EKorva(msg::PixelRepresentationInvalid);
}

void CheckPixelFormat(const TRecImagePixel& rec) {
    CheckPixelBits(rec);
    const std::string& pi = rec.photometricInterpretation;
    if (IsMonoOrPalette(pi)) {
        if (rec.planes != 1)
            throw EKorva(msg::SamplesMonochromePalette);
    } else if (pi == "RGB") {
        if (rec.planes != 3) throw EKorva(msg::SamplesRgb);
        if (rec.planarConfiguration > 1) throw EKorva(msg::PlanarConfigurationInvalid);
    } else {
        RaisePhotometric(pi);
    }
}

int64_t FrameSizeBytes(const TRecImagePixel& rec) {
    return int64_t{rec.cols} * rec.rows * rec.planes * (rec.bitsAllocated / 8);
}

int32_t FramesHeld(const TRecImagePixel& rec) {
    if (rec.SizeDati == UNDEFINED_LENGTH) return rec.frames;
    const int64_t size = FrameSizeBytes(rec);
    if (size <= 0) return std::min<int32_t>(rec.frames, 1);
    if (rec.PositionDati < 0) return 0;
    return static_cast<int32_t>(std::min<int64_t>(rec.frames, int64_t{rec.SizeDati} / size));
}

namespace {

// Sample i of n from src (little-endian words of S) to dst[i], masked to bits
// 0..highBit; signed data gets the bits above highBit from bit highBit.
template <class S>
struct SampleFix {
    S mask;
    S sign;
    SampleFix(const TRecImagePixel& rec) {
        mask = static_cast<S>(0xFFFFFFFFu >> (32 - (rec.highBit + 1)));
        sign = rec.pixelRepresentation == 1 ? static_cast<S>(S{1} << rec.highBit) : S{0};
    }
    S operator()(S v) const { return static_cast<S>(static_cast<S>((v & mask) ^ sign) - sign); }
};

uint8_t MatrixCode(const TRecImagePixel& rec) {
    const bool s = rec.pixelRepresentation == 1;
    switch (rec.bitsAllocated) {
    case 8: return s ? ct::INT8 : ct::UINT8;
    case 16: return s ? ct::INT16 : ct::UINT16;
    default: return s ? ct::INT32 : ct::UINT32;
    }
}

template <class F>
void WithSampleType(uint16_t bitsAllocated, F&& f) {
    if (bitsAllocated == 8)
        f(uint8_t{});
    else if (bitsAllocated == 16)
        f(uint16_t{});
    else
        f(uint32_t{});
}

} // namespace

void CopyPixelsInterleaved(const void* buffer, TMatrice2D& M, const TRecImagePixel& rec) {
    CheckPixelBits(rec);  // the masks below shift by them
    M.SetDims(MatrixCode(rec), int32_t{rec.cols} * rec.planes, rec.rows);
    if (M.Count() == 0) return;  // an empty frame has no samples (and no storage)
    WithSampleType(rec.bitsAllocated, [&](auto tag) {
        using S = decltype(tag);
        const SampleFix<S> fix(rec);
        const uint8_t* src = static_cast<const uint8_t*>(buffer);
        S* dst = static_cast<S*>(M.PtrDati());
        const size_t n = static_cast<size_t>(M.Count());
        if (rec.bitsStored == rec.bitsAllocated) {  // nothing to mask or extend
            std::memcpy(dst, src, n * sizeof(S));
            return;
        }
        for (size_t i = 0; i < n; ++i) {
            S v;
            std::memcpy(&v, src + i * sizeof(S), sizeof(S));
            dst[i] = fix(v);
        }
    });
}

void CopyPixelsPlanar(const void* buffer, TMatrice2D& M, const TRecImagePixel& rec) {
    CheckPixelBits(rec);  // the masks below shift by them
    M.SetDims(MatrixCode(rec), int32_t{rec.cols} * rec.planes, rec.rows);
    if (M.Count() == 0) return;  // an empty frame has no samples (and no storage)
    WithSampleType(rec.bitsAllocated, [&](auto tag) {
        using S = decltype(tag);
        const SampleFix<S> fix(rec);
        const uint8_t* src = static_cast<const uint8_t*>(buffer);
        S* dst = static_cast<S*>(M.PtrDati());
        const size_t planes = rec.planes, pixels = size_t{rec.cols} * rec.rows;
        const auto load = [&](size_t k, size_t p) {
            S v;
            std::memcpy(&v, src + (k * pixels + p) * sizeof(S), sizeof(S));
            return fix(v);
        };
        if (planes == 3) {
            // Pixel by pixel, on pointers that cannot alias, so that the loop vectorises.
            const uint8_t* __restrict r = src;
            const uint8_t* __restrict g = src + pixels * sizeof(S);
            const uint8_t* __restrict b = src + 2 * pixels * sizeof(S);
            S* __restrict d = dst;
            const SampleFix<S> f = fix;
            if (rec.bitsStored == rec.bitsAllocated) {  // nothing to mask or extend
                const S* __restrict rs = reinterpret_cast<const S*>(r);
                const S* __restrict gs = reinterpret_cast<const S*>(g);
                const S* __restrict bs = reinterpret_cast<const S*>(b);
                if (reinterpret_cast<uintptr_t>(src) % alignof(S) == 0) {
                    for (size_t p = 0; p < pixels; ++p) {
                        d[3 * p] = rs[p];
                        d[3 * p + 1] = gs[p];
                        d[3 * p + 2] = bs[p];
                    }
                    return;
                }
            }
            for (size_t p = 0; p < pixels; ++p) {
                S vr, vg, vb;
                std::memcpy(&vr, r + p * sizeof(S), sizeof(S));
                std::memcpy(&vg, g + p * sizeof(S), sizeof(S));
                std::memcpy(&vb, b + p * sizeof(S), sizeof(S));
                d[3 * p] = f(vr);
                d[3 * p + 1] = f(vg);
                d[3 * p + 2] = f(vb);
            }
            return;
        }
        for (size_t k = 0; k < planes; ++k)
            for (size_t p = 0; p < pixels; ++p) dst[p * planes + k] = load(k, p);
    });
}

namespace {
// A whole frame of a checked format into M.
void CopyFrame(const void* buffer, TMatrice2D& M, const TRecImagePixel& rec) {
    if (rec.photometricInterpretation == "RGB" && rec.planarConfiguration == 1)
        CopyPixelsPlanar(buffer, M, rec);
    else
        CopyPixelsInterleaved(buffer, M, rec);
}
} // namespace

void PixelsToMatrice2D(const void* buffer, size_t len, TMatrice2D& M, const TRecImagePixel& rec) {
    CheckPixelFormat(rec);
    if (static_cast<int64_t>(len) < FrameSizeBytes(rec)) throw EKorva(kFrameNotContained);
    CopyFrame(buffer, M, rec);
}

void ReadFrameToMatrice2D(TStream& stream, TMatrice2D& M, const TRecImagePixel& rec, int32_t index) {
    if (index < 0 || index >= rec.frames) throw EKorva(kFrameRange);
    if (rec.SizeDati == UNDEFINED_LENGTH) throw EKorva(kEncapsulated);
    CheckPixelFormat(rec);
    const int64_t size = FrameSizeBytes(rec);
    if (size == 0) {  // no rows or no columns: nothing to read
        CopyFrame(nullptr, M, rec);
        return;
    }
    const int64_t offset = int64_t{index} * size;  // 64-bit: large multi-frame objects pass 4 GiB
    if (rec.PositionDati < 0 || offset + size > int64_t{rec.SizeDati}) throw EKorva(kFrameNotContained);
    auto buf = ReadBlock(stream, rec.PositionDati + offset, size, kFrameNotContained);
    SwapBigEndian(buf.get(), static_cast<size_t>(size), rec.syntaxDati, rec.vrDati, rec.bitsAllocated);
    CopyFrame(buf.get(), M, rec);  // format and size checked above
}

// ---- Overlays

namespace {
bool HasOverlayData(const TRecOverlay& rec) {
    return int64_t{rec.cols} * rec.rows > 0 && rec.sizeDati != 0 && rec.positionDati != -1;
}

bool IsPackedOverlay(const TRecOverlay& rec) { return rec.bitsAllocated == 1 && rec.bitPosition == 0; }

// The bit layout of an overlay with data, checked before anything is allocated.
void CheckOverlayBits(const TRecOverlay& rec) {
    if (IsPackedOverlay(rec)) return;
    if (rec.bitPosition >= rec.bitsAllocated) throw EKorva(msg::OverlayBitPosition);
    if (rec.bitsAllocated != 8 && rec.bitsAllocated != 16 && rec.bitsAllocated != 32)
        throw EKorva(msg::OverlayBitsAllocated);
}

// Bytes the plane's rows x cols pixels take in the overlay's data.
int64_t OverlayBytes(const TRecOverlay& rec) {
    const int64_t pixels = int64_t{rec.cols} * rec.rows;
    return IsPackedOverlay(rec) ? (pixels + 7) / 8 : pixels * (rec.bitsAllocated / 8);
}
} // namespace

void OverlayBitsToMatrice(const void* buffer, size_t len, TMatrice2D& M, const TRecOverlay& rec) {
    const bool hasData = HasOverlayData(rec);
    if (hasData) {
        CheckOverlayBits(rec);
        // A plane bigger than its data is refused before its matrix is made:
        // a few bytes of hostile rows and columns must not allocate gigabytes.
        if (OverlayBytes(rec) > static_cast<int64_t>(len)) throw EKorva(kOverlayNotContained);
    }
    M.SetDims(ct::UINT8, rec.cols, rec.rows);
    uint8_t* dst = M.Data<uint8_t>();
    const size_t n = static_cast<size_t>(M.Count());
    if (n == 0) return;
    std::memset(dst, 0, n);
    if (!hasData) return;
    const uint8_t* src = static_cast<const uint8_t*>(buffer);
    if (IsPackedOverlay(rec)) {
        // Packed bits, bit i % 8 of byte i / 8 (the order of little-endian words).
        for (size_t i = 0; i < n; ++i) dst[i] = (src[i >> 3] >> (i & 7)) & 1 ? 255 : 0;
        return;
    }
    const size_t bytes = rec.bitsAllocated / 8u;
    const size_t m = n;
    for (size_t i = 0; i < m; ++i) {
        uint32_t v = 0;
        std::memcpy(&v, src + i * bytes, bytes);  // little-endian host
        dst[i] = (v >> rec.bitPosition) & 1 ? 255 : 0;
    }
}

void ReadOverlayToMatrice2D(TStream& stream, TMatrice2D& M, const TRecOverlay& rec) {
    if (!HasOverlayData(rec)) {
        OverlayBitsToMatrice(nullptr, 0, M, rec);
        return;
    }
    if (rec.sizeDati == UNDEFINED_LENGTH) throw EKorva(kEncapsulated);
    CheckOverlayBits(rec);
    // Only the bytes the plane needs: an overlay in the bits of multi-frame pixel
    // data must not read every frame. Data that cannot hold the plane is refused
    // before anything is read or allocated.
    int64_t need = OverlayBytes(rec);
    if (need > int64_t{rec.sizeDati}) throw EKorva(kOverlayNotContained);
    // Whole words, so that a big-endian word is swapped with both its bytes.
    const uint16_t wordBits = rec.bitsAllocated <= 1 ? 0 : rec.bitsAllocated;
    need = std::min<int64_t>((need + 3) & ~int64_t{3}, rec.sizeDati);
    auto buf = ReadBlock(stream, rec.positionDati, need, kOverlayNotContained);
    SwapBigEndian(buf.get(), static_cast<size_t>(need), rec.syntaxDati, rec.vrDati, wordBits);
    OverlayBitsToMatrice(buf.get(), static_cast<size_t>(need), M, rec);
}

void DrawOverlaysOnMatrice(TStream& stream, TMatrice2D& M, bool IsRGB, const TRecImagePixel& rec) {
    for (const TRecOverlay& ov : rec.overlays) {
        if (!HasOverlayData(ov)) continue;  // an empty plane draws nothing
        TMatrice2D plane;
        ReadOverlayToMatrice2D(stream, plane, ov);
        const int32_t v = OverlayDrawValue(rec);
        if (IsRGB)
            RGBOverlayFrom(M, plane, ov.colOrigine - 1, ov.rowOrigine - 1, v, v, v);
        else
            OverlayFrom(M, plane, ov.colOrigine - 1, ov.rowOrigine - 1, v);
    }
}

void DrawOverlaysOnMatrice(TStream& stream, TMatrice2D& M, const TRecImagePixel& rec) {
    DrawOverlaysOnMatrice(stream, M, rec.photometricInterpretation == "RGB" && rec.planes == 3, rec);
}

} // namespace korva
