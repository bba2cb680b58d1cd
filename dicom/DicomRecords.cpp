// Records of a data set, native frames and overlay planes into matrices.
#include "dicom/DicomRecords.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "imaging/core/resampling.h"
#include "platform/convert.h"
#include "platform/error.h"

namespace korva {

namespace {

// The messages thrown as EKorva by the frame and overlay readers below.
constexpr const char* kFrameRange = "Indice di frame fuori range";
constexpr const char* kEncapsulated = "Pixel data incapsulati (compressi): il frame non può essere letto direttamente";
constexpr const char* kFrameNotContained = "Frame non contenuto interamente nel file";
constexpr const char* kOverlayNotContained = "Overlay non contenuto interamente nel file";

// Each tag packs its group into the high 16 bits and its element into the low 16, as every tag
// literal in this file does.
constexpr uint32_t TagPixelData = 0x7FE00010;
constexpr uint32_t TagSharedFunctionalGroups = 0x52009229;

// Strips spaces, tabs and line breaks from both ends. A string made only of these becomes empty.
std::string Trim(std::string s) {
    const auto b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return {};
    const auto e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

// These wrappers read value idx of a tag, or return the default when the tag or value is absent;
// Str defaults to "". U16 truncates to 16 bits, so a default of 65535 passes through unchanged.
std::string Str(const TDataset& ds, uint32_t tag, int idx = 0) { return ds.GetValueAsStringsDef(tag, "", idx); }
int32_t Int(const TDataset& ds, uint32_t tag, int32_t def, int idx = 0) { return ds.GetValueAsIntegersDef(tag, def, idx); }
uint16_t U16(const TDataset& ds, uint32_t tag, int32_t def, int idx = 0) {
    return static_cast<uint16_t>(Int(ds, tag, def, idx));
}
float Flt(const TDataset& ds, uint32_t tag, double def, int idx = 0) {
    return static_cast<float>(ds.GetValueAsFloatsDef(tag, def, idx));
}
// The same readings on an element already found (nullptr: absent).
int32_t Int(TElement* el, int32_t def, int idx) { return el ? el->GetAsIntegerDef(idx, def) : def; }
float Flt(TElement* el, double def, int idx) { return static_cast<float>(el ? el->GetAsFloatDef(idx, def) : def); }
// Dates and times both go through the date-time reader, with 0 as the default.
TDateTime Date(const TDataset& ds, uint32_t tag) { return ds.GetValueAsDateTimesDef(tag, 0, 0); }

// Number of values; 0 for an absent element or one of an unknown VR. A lazily
// loaded value that cannot be read raises its read error.
int CountDef(TElement* el) {
    if (!el || el->VR() > VR_LAST) return 0;
    return el->Count();
}

// The first item of a sequence element, nullptr when there is none.
TDataset* FirstItem(TElement* el) {
    // Only a sequence with at least one item yields a data set. Any other VR gives nullptr and is
    // never read as items.
    if (!el || el->VR() != VR_SQ) return nullptr;
    return el->Count() > 0 ? el->GetDatasetIdx(0) : nullptr;
}

// Never returns. OverlayDrawValue and CheckPixelFormat rely on it to end their last branch.
[[noreturn]] void RaisePhotometric(const std::string& value) {
    throw EKorva("Photometric Interpretation \"" + value + "\" non supportato o non valido");
}

// Uses exact comparison, so the value must already be trimmed, as DatasetToRecImagePixel does.
bool IsMonoOrPalette(const std::string& pi) {
    return pi == "MONOCHROME1" || pi == "MONOCHROME2" || pi == "PALETTE COLOR";
}

// Byte swap of big-endian words in place: 16-bit units for OW data and 16-bit
// samples, 32-bit units for 32-bit samples; OB bytes stay as they are.
void SwapBigEndian(uint8_t* p, size_t len, uint8_t syntax, TVRCode vr, uint16_t bitsAllocated) {
    // Only explicit big-endian data is swapped. Little-endian syntaxes use the bytes as read.
    if (syntax != SYNTAX_EXPLICIT_BE) return;
    size_t unit = 0;
    // Samples of 32 bits swap in fours even inside OW data. OB data with 8-bit samples gets unit 0
    // and stays as it is.
    if (bitsAllocated == 32)
        unit = 4;
    else if (bitsAllocated == 16 || vr == VR_OW)
        unit = 2;
    if (unit == 0) return;
    // Example with unit 2: the bytes 12 34 56 78 become 34 12 78 56. A partial unit at the end is
    // left alone.
    for (size_t i = 0; i + unit <= len; i += unit) std::reverse(p + i, p + i + unit);
}

// Reads len bytes at pos, after checking that the stream holds them all.
std::unique_ptr<uint8_t[]> ReadBlock(TStream& stream, int64_t pos, int64_t len, const char* notContained) {
    // The check is written as len > Size() - pos so that pos + len never has to be formed.
    // Negative values and a start past the end throw the caller's message.
    if (pos < 0 || len < 0 || pos > stream.Size() || len > stream.Size() - pos) throw EKorva(notContained);
    // The buffer is left uninitialised because ReadBuffer fills all len bytes. The extra byte
    // means that even len 0 allocates something.
    auto buf = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(len) + 1);
    stream.SetPosition(pos);
    if (len > 0) stream.ReadBuffer(buf.get(), static_cast<size_t>(len));
    return buf;
}

} // namespace

// ---- Clearers

void ClearRecPatient(TRecPatient& rec) { rec = TRecPatient{}; }
// Each clearer resets every field by assigning a value-initialised record, so the fields take
// their default member values.
void ClearRecStudy(TRecStudy& rec) { rec = TRecStudy{}; }
void ClearRecSerie(TRecSerie& rec) { rec = TRecSerie{}; }
void ClearRecFrameReference(TRecFrameReference& rec) { rec = TRecFrameReference{}; }
void ClearRecCommon(TRecCommon& rec) { rec = TRecCommon{}; }
void ClearRecImagePixel(TRecImagePixel& rec) { rec = TRecImagePixel{}; }
void ClearRecOverlay(TRecOverlay& rec) { rec = TRecOverlay{}; }

// ---- Readers

void DatasetToRecPatient(TRecPatient& rec, const TDataset& ds) {
    // A person name keeps its groups (alphabetic, ideographic, phonetic) as values.
    rec.Nominativo = ds.GetValueAsMultipleStringDef(0x00100010, "");
    // The family and given names come from the first value only, as PN components 0 and 1.
    const std::string first = Str(ds, 0x00100010, 0);
    rec.Cognome = TElement::GetComponentPN(first, 0);
    rec.Nome = TElement::GetComponentPN(first, 1);
    rec.ID = Str(ds, 0x00100020);
    rec.Nascita = Date(ds, 0x00100030);
    rec.Sesso = Str(ds, 0x00100040);
    rec.Eta = Str(ds, 0x00101010);
    // Height and weight are 0 when absent.
    rec.Altezza = Flt(ds, 0x00101020, 0);
    rec.Peso = Flt(ds, 0x00101030, 0);
    rec.Occupazione = Str(ds, 0x00102180);
}

void DatasetToRecStudy(TRecStudy& rec, const TDataset& ds) {
    rec.InstanceUID = Str(ds, 0x0020000D);
    rec.Data = Date(ds, 0x00080020);
    rec.Ora = Date(ds, 0x00080030);
    rec.StudyId = Str(ds, 0x00200010);
    rec.AccessionNumber = Str(ds, 0x00080050);
    rec.AdmissionId = Str(ds, 0x00380010);
    rec.Descrizione = Str(ds, 0x00081030);
    rec.ReferringPhysician = Str(ds, 0x00080090);
}

void DatasetToRecSerie(TRecSerie& rec, const TDataset& ds) {
    rec.InstanceUID = Str(ds, 0x0020000E);
    rec.Modality = Str(ds, 0x00080060);
    // The series number defaults to 0 when absent.
    rec.Number = Int(ds, 0x00200011, 0);
    rec.Data = Date(ds, 0x00080021);
    rec.Ora = Date(ds, 0x00080031);
    rec.ProtocolName = Str(ds, 0x00181030);
    rec.Descrizione = Str(ds, 0x0008103E);
    rec.ParteEsaminata = Str(ds, 0x00180015);
    rec.PosizionePaziente = Str(ds, 0x00185100);
    rec.PresentationIntentType = Str(ds, 0x00080068);
    rec.OperatorName = Str(ds, 0x00081070);
}

void DatasetToRecFrameReference(TRecFrameReference& rec, const TDataset& ds) {
    rec.FrameReferenceUID = Str(ds, 0x00200052);
    rec.PositionIndicator = Str(ds, 0x00201040);
}

void DatasetToRecCommon(TRecCommon& rec, const TDataset& ds) {
    rec.ClassUID = Str(ds, 0x00080016);
    rec.InstanceUID = Str(ds, 0x00080018);
    rec.CreationDate = Date(ds, 0x00080012);
    rec.CreationTime = Date(ds, 0x00080013);
    rec.AcquisizioneDate = Date(ds, 0x00080023);
    rec.AcquisizioneTime = Date(ds, 0x00080033);
    rec.CreatorUID = Str(ds, 0x00080014);
    rec.InstanceNumber = Int(ds, 0x00200013, 0);
    rec.AcquisizioneNumber = Int(ds, 0x00200012, 0);
    rec.ImageType = ds.GetValueAsMultipleStringDef(0x00080008, "");
    // Both patient orientation values are read; each is empty when absent.
    rec.PatientOrientation[0] = Str(ds, 0x00200020, 0);
    rec.PatientOrientation[1] = Str(ds, 0x00200020, 1);
}

// Sets PixelSize to 1 x 1 first, so every refusal leaves unit spacing and returns false. It
// returns true only for a DS element with exactly two values that both parse as positive, finite
// numbers.
bool ReadPixelSpacing(TElement* element, TRecImagePixel& rec) {
    rec.PixelSize = {1, 1};
    if (!element || element->VR() != VR_DS || CountDef(element) != 2) return false;
    double row = 0, col = 0;
    if (!TryStrToFloat(element->GetAsStringDef(0, ""), row, '.') ||
        !TryStrToFloat(element->GetAsStringDef(1, ""), col, '.'))
        return false;
    // The values are row spacing, then column spacing, so x takes the second. Example: "0.5\0.7"
    // gives x 0.7 and y 0.5.
    const float x = static_cast<float>(col), y = static_cast<float>(row);
    // The test !(x > 0) also refuses NaN, since NaN fails every comparison.
    if (!(x > 0) || !(y > 0) || !std::isfinite(x) || !std::isfinite(y)) return false;
    rec.PixelSize = {x, y};
    return true;
}

// xx is the group offset: 0 for group 6000, 2 for 6002, and so on. Example: xx 2 gives the rows
// tag 0x60020010.
void DatasetToRecOverlay(TRecOverlay& rec, const TDataset& ds, int xx) {
    const uint32_t g = static_cast<uint32_t>(0x6000 + xx) << 16;
    rec.rows = U16(ds, g | 0x0010, 0);
    rec.cols = U16(ds, g | 0x0011, 0);
    // The origin is 1-based, row first and column second. An absent origin defaults to 1, 1, which
    // DrawOverlaysOnMatrice turns into 0, 0.
    rec.rowOrigine = static_cast<int16_t>(Int(ds, g | 0x0050, 1, 0));
    rec.colOrigine = static_cast<int16_t>(Int(ds, g | 0x0050, 1, 1));
    rec.bitsAllocated = U16(ds, g | 0x0100, 0);
    rec.bitPosition = U16(ds, g | 0x0102, 0);
    TElement* data = ds.findElement(g | 0x3000);
    // An overlay with no data element of its own and 2 or more allocated bits lives in one bit of
    // the pixel data words. It then records the pixel data's position, length, syntax and VR.
    if (!data && rec.bitsAllocated >= 2) data = ds.findElement(TagPixelData);  // bits of the pixel data
    // Without any data element, the data fields keep what rec already held. DatasetToRecImagePixel
    // passes a newly made record.
    if (data) {
        rec.positionDati = data->PositionValuesInStream();
        rec.sizeDati = data->LenValue();
        rec.syntaxDati = data->SyntaxCode();
        rec.vrDati = data->VR();
    }
}

void DatasetToRecImagePixel(TRecImagePixel& rec, const TDataset& ds, TImagePixelReading reading) {
    // Cleared first, so that the fields of absent elements (pixel data, LUT positions, overlays,
    // lossy lists) carry nothing from an earlier read.
    ClearRecImagePixel(rec);
    rec.cols = U16(ds, 0x00280011, 0);
    rec.rows = U16(ds, 0x00280010, 0);
    // Samples per pixel and frames default to 1; rows and columns default to 0.
    rec.planes = U16(ds, 0x00280002, 1);
    rec.frames = U16(ds, 0x00280008, 1);
    // One lookup per element for its several values.
    TElement* const position = ds.findElement(0x00200032);
    TElement* const orientation = ds.findElement(0x00200037);
    // The plane counts as located only with at least 3 position values and 6 orientation values.
    // The fields below are filled from defaults either way.
    rec.IsRiferimento = CountDef(position) > 2 && CountDef(orientation) > 5;
    rec.Origine = {Flt(position, 0, 0), Flt(position, 0, 1), Flt(position, 0, 2)};
    // Missing orientation values default to the identity axes: row axis (1,0,0) and column axis
    // (0,1,0).
    rec.AsseX = {Flt(orientation, 1, 0), Flt(orientation, 0, 1), Flt(orientation, 0, 2)};
    rec.AsseY = {Flt(orientation, 0, 3), Flt(orientation, 1, 4), Flt(orientation, 0, 5)};
    rec.RescaleIntercept = Flt(ds, 0x00281052, 0);
    rec.RescaleSlope = Flt(ds, 0x00281053, 1);
    rec.bitsAllocated = U16(ds, 0x00280100, 0);
    rec.bitsStored = U16(ds, 0x00280101, 0);
    rec.highBit = U16(ds, 0x00280102, 0);
    // 65535 marks an absent representation or planar configuration. CheckPixelBits refuses that
    // representation, and CheckPixelFormat refuses that configuration for RGB.
    rec.pixelRepresentation = U16(ds, 0x00280103, 65535);
    rec.planarConfiguration = U16(ds, 0x00280006, 65535);

    // Only the Viewer reading looks into the first shared functional group item, to find spacing
    // and window values that are missing at the top level.
    TDataset* shared =
        reading == TImagePixelReading::Viewer ? FirstItem(ds.findElement(TagSharedFunctionalGroups)) : nullptr;
    // Top-level spacing wins. The pixel measures item is consulted only when the top-level spacing
    // is missing or refused.
    rec.IsPixelSize = ReadPixelSpacing(ds.findElement(0x00280030), rec);
    if (!rec.IsPixelSize && shared) {
        if (TDataset* measures = FirstItem(shared->findElement(0x00289110)))
            rec.IsPixelSize = ReadPixelSpacing(measures->findElement(0x00280030), rec);
    }

    // Default window from the bits, through the rescale.
    float w = rec.bitsStored > 8 ? std::ldexp(1.0f, rec.bitsStored) : 255.0f;
    // The centre is half the range for unsigned data and 0 for signed data. Example: 12 stored
    // bits, unsigned, slope 1 and intercept -1024 give width 4096 and centre 2048 - 1024 = 1024.
    // With 8 or fewer bits the width is 255.
    float c = rec.pixelRepresentation == 0 ? w / 2 : 0.0f;
    w = ToSingle((long double)w * rec.RescaleSlope);
    c = ToSingle((long double)c * rec.RescaleSlope + rec.RescaleIntercept);
    // The VOI source is chosen in order. Print always uses the top level. Otherwise the top level
    // is used if it has a window width, then the first frame VOI item of the shared groups. With
    // no source, the rescaled defaults stand.
    const TDataset* voi = nullptr;
    if (reading == TImagePixelReading::Print)
        voi = &ds;  // width and centre each fall back on their own
    else if (CountDef(ds.findElement(0x00281051)) > 0)
        voi = &ds;
    else if (shared && CountDef(shared->findElement(0x00289132)) > 0)
        voi = FirstItem(shared->findElement(0x00289132));
    // Width and centre come from the same source, and each falls back on its own rescaled default.
    rec.Window = voi ? Flt(*voi, 0x00281051, w) : w;
    rec.Level = voi ? Flt(*voi, 0x00281050, c) : c;

    TElement* const aspect = ds.findElement(0x00280034);
    // The aspect ratio is read as value 1, then value 0, each defaulting to 1.
    rec.pixelAspectRatio = {Int(aspect, 1, 1), Int(aspect, 1, 0)};
    // Trimmed so that padding does not defeat the exact comparisons in CheckPixelFormat and
    // OverlayDrawValue.
    rec.photometricInterpretation = Trim(Str(ds, 0x00280004));
    // Three channels: the descriptor of channel i is at 0x00281101 + i and its LUT data at
    // 0x00281201 + i. Only the LUT data's position and length are kept; the table itself is not
    // read here.
    for (int i = 0; i < 3; ++i) {
        TElement* const descriptor = ds.findElement(0x00281101 + static_cast<uint32_t>(i));
        for (int k = 0; k < 3; ++k) rec.paletteColorDescriptor[i][k] = static_cast<uint16_t>(Int(descriptor, 0, k));
        if (TElement* lut = ds.findElement(0x00281201 + static_cast<uint32_t>(i))) {
            rec.PositionTableColor[i] = lut->PositionValuesInStream();
            rec.SizeTableColor[i] = lut->LenValue();
        }
    }
    // Records what ReadFrameToMatrice2D needs: position, length, syntax and VR. An undefined
    // length marks encapsulated data.
    if (TElement* px = ds.findElement(TagPixelData)) {
        rec.PositionDati = px->PositionValuesInStream();
        rec.SizeDati = px->LenValue();
        rec.syntaxDati = px->SyntaxCode();
        rec.vrDati = px->VR();
    }
    // Overlay planes in the even groups 6000, 6002, ... up to the first missing one.
    for (int xx = 0; xx <= 254; xx += 2) {
        // A group counts as present only if its rows element is. The loop stops at the first gap,
        // so 6004 is never read when 6002 is missing.
        if (!ds.findElement((static_cast<uint32_t>(0x6000 + xx) << 16) | 0x0010)) break;
        TRecOverlay ov;
        DatasetToRecOverlay(ov, ds, xx);
        rec.overlays.push_back(ov);
    }
    rec.LossyImageCompression = Str(ds, 0x00282110);
    // Every ratio and method value is kept in order. An element of unknown VR adds none.
    if (TElement* ratio = ds.findElement(0x00282112)) {
        const int n = CountDef(ratio);
        for (int i = 0; i < n; ++i) rec.LossyImageCompressionRatio.push_back(static_cast<float>(ratio->GetAsFloatDef(i, 0)));
    }
    if (TElement* method = ds.findElement(0x00282114)) {
        const int n = CountDef(method);
        for (int i = 0; i < n; ++i) rec.LossyImageCompressionMethod.push_back(method->GetAsStringDef(i, ""));
    }
}

// ---- Pixel values

float MinPixelValue(const TRecImagePixel& rec) {
    // Ranges follow bitsStored. With 12 bits, signed data spans -2048..2047 and unsigned data
    // spans 0..4095.
    if (rec.pixelRepresentation != 0) return static_cast<float>(-std::ldexp(1.0, rec.bitsStored - 1));
    return 0;
}

float MaxPixelValue(const TRecImagePixel& rec) {
    if (rec.pixelRepresentation != 0) return static_cast<float>(std::ldexp(1.0, rec.bitsStored - 1) - 1);
    return static_cast<float>(std::ldexp(1.0, rec.bitsStored) - 1);
}

// The value drawn for overlay pixels: the minimum for MONOCHROME1, the maximum for MONOCHROME2 and
// RGB, and 0 for PALETTE COLOR. Any other interpretation throws.
int32_t OverlayDrawValue(const TRecImagePixel& rec) {
    const std::string& pi = rec.photometricInterpretation;
    if (pi == "MONOCHROME1") return RoundSingle(MinPixelValue(rec));
    if (pi == "MONOCHROME2" || pi == "RGB") return RoundSingle(MaxPixelValue(rec));
    if (pi == "PALETTE COLOR") return 0;
    RaisePhotometric(pi);
}

// highBit must equal bitsStored - 1, so it lies in 0..bitsAllocated - 1. That keeps every shift in
// SampleFix within 0..31.
void CheckPixelBits(const TRecImagePixel& rec) {
    if (rec.bitsAllocated != 8 && rec.bitsAllocated != 16 && rec.bitsAllocated != 32)
        throw EKorva("Bits allocati non supportato o non valido");
    if (rec.bitsStored < 1 || rec.bitsStored > rec.bitsAllocated) throw EKorva("Bits stored non valido");
    if (rec.highBit + 1 != rec.bitsStored) throw EKorva("Bits high non supportato");
    if (rec.pixelRepresentation > 1) throw EKorva("Pixel rapresentation non valido");
}

void CheckPixelFormat(const TRecImagePixel& rec) {
    CheckPixelBits(rec);
    const std::string& pi = rec.photometricInterpretation;
    if (IsMonoOrPalette(pi)) {
        if (rec.planes != 1)
            throw EKorva("Sample per pixel non accettabile per MONOCROME1, MONOCROME2, PALETTE COLOR");
    } else if (pi == "RGB") {
        if (rec.planes != 3) throw EKorva("Sample per pixel non accettabile per RGB");
        // Planar configuration is checked only for RGB: 0 is interleaved, 1 is planar, and the
        // absent marker 65535 is refused.
        if (rec.planarConfiguration > 1) throw EKorva("Planar configuration non valido");
    } else {
        RaisePhotometric(pi);
    }
}

int64_t FrameSizeBytes(const TRecImagePixel& rec) {
    // Bytes in one frame, computed in 64 bits. Example: 512 x 512 x 1 sample x 2 bytes = 524288.
    return int64_t{rec.cols} * rec.rows * rec.planes * (rec.bitsAllocated / 8);
}

namespace {

// Sample i of n from src (little-endian words of S) to dst[i], masked to bits
// 0..highBit; signed data gets the bits above highBit from bit highBit.
template <class S>
struct SampleFix {
    // mask keeps bits 0..highBit. sign is the highBit bit for signed data and 0 for unsigned data.
    S mask;
    S sign;
    SampleFix(const TRecImagePixel& rec) {
        mask = static_cast<S>(0xFFFFFFFFu >> (32 - (rec.highBit + 1)));
        sign = rec.pixelRepresentation == 1 ? static_cast<S>(S{1} << rec.highBit) : S{0};
    }
    // Example with 16 bits, highBit 11 and signed data: 0xFFFF masks to 0x0FFF, the xor with 0x800
    // gives 0x07FF, and subtracting 0x800 gives 0xFFFF, which is -1; 0x07FF stays 2047. Unsigned
    // data is only masked.
    S operator()(S v) const { return static_cast<S>(static_cast<S>((v & mask) ^ sign) - sign); }
};

// Any width other than 8 or 16 maps to a 32-bit type; callers check the width first.
uint8_t MatrixCode(const TRecImagePixel& rec) {
    const bool s = rec.pixelRepresentation == 1;
    switch (rec.bitsAllocated) {
    case 8: return s ? ct::INT8 : ct::UINT8;
    case 16: return s ? ct::INT16 : ct::UINT16;
    default: return s ? ct::INT32 : ct::UINT32;
    }
}

// Calls f with a value-initialised sample of the width bitsAllocated names, so f can take its type
// through decltype. Widths other than 8 and 16 go to 32 bits.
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
    // The width counts samples, not pixels: an RGB row of 100 pixels is 300 elements wide. The
    // buffer must hold Count() samples.
    M.SetDims(MatrixCode(rec), int32_t{rec.cols} * rec.planes, rec.rows);
    if (M.Count() == 0) return;  // an empty frame has no samples (and no storage)
    WithSampleType(rec.bitsAllocated, [&](auto tag) {
        using S = decltype(tag);
        const SampleFix<S> fix(rec);
        const uint8_t* src = static_cast<const uint8_t*>(buffer);
        S* dst = static_cast<S*>(M.PtrDati());
        const size_t n = static_cast<size_t>(M.Count());
        // Full-width samples need no fixing, so the frame is copied as one block.
        if (rec.bitsStored == rec.bitsAllocated) {  // nothing to mask or extend
            std::memcpy(dst, src, n * sizeof(S));
            return;
        }
        // Each sample is loaded with memcpy, so the source need not be aligned for S.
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
        // Plane k holds pixels consecutive samples. Sample k of pixel p goes to dst[p * planes +
        // k].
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
                // Typed loads are used only when src is aligned for S. The green and blue planes
                // start a multiple of sizeof(S) later, so they share that alignment. Otherwise the
                // loop below handles the copy.
                if (reinterpret_cast<uintptr_t>(src) % alignof(S) == 0) {
                    for (size_t p = 0; p < pixels; ++p) {
                        d[3 * p] = rs[p];
                        d[3 * p + 1] = gs[p];
                        d[3 * p + 2] = bs[p];
                    }
                    return;
                }
            }
            // Data that needs masking or sign extension, or is unaligned, comes here: each sample
            // is loaded with memcpy and fixed.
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
        // Any other plane count takes the general per-sample load.
        for (size_t k = 0; k < planes; ++k)
            for (size_t p = 0; p < pixels; ++p) dst[p * planes + k] = load(k, p);
    });
}

namespace {
// A whole frame of a checked format into M.
void CopyFrame(const void* buffer, TMatrice2D& M, const TRecImagePixel& rec) {
    // Only RGB with planar configuration 1 is copied as planes. Every other checked format,
    // single-sample ones included, is copied interleaved.
    if (rec.photometricInterpretation == "RGB" && rec.planarConfiguration == 1)
        CopyPixelsPlanar(buffer, M, rec);
    else
        CopyPixelsInterleaved(buffer, M, rec);
}
} // namespace

// Checks the format, and that len holds one whole frame, before copying. The bytes are used as
// given, with no swap.
void PixelsToMatrice2D(const void* buffer, size_t len, TMatrice2D& M, const TRecImagePixel& rec) {
    CheckPixelFormat(rec);
    if (static_cast<int64_t>(len) < FrameSizeBytes(rec)) throw EKorva(kFrameNotContained);
    CopyFrame(buffer, M, rec);
}

void ReadFrameToMatrice2D(TStream& stream, TMatrice2D& M, const TRecImagePixel& rec, int32_t index) {
    // Valid indexes run from 0 to frames - 1.
    if (index < 0 || index >= rec.frames) throw EKorva(kFrameRange);
    // Encapsulated data has no fixed frame offsets, so it is refused before anything is read.
    if (rec.SizeDati == UNDEFINED_LENGTH) throw EKorva(kEncapsulated);
    CheckPixelFormat(rec);
    const int64_t size = FrameSizeBytes(rec);
    // With size 0, the copy sets empty dimensions and returns before it touches the null buffer.
    if (size == 0) {  // no rows or no columns: nothing to read
        CopyFrame(nullptr, M, rec);
        return;
    }
    // Example: frame 3 of frames of 524288 bytes starts 1572864 bytes into the pixel data.
    const int64_t offset = int64_t{index} * size;  // 64-bit: large multi-frame objects pass 4 GiB
    // The frame must lie wholly inside the pixel data element. ReadBlock then checks it against
    // the stream as well.
    if (rec.PositionDati < 0 || offset + size > int64_t{rec.SizeDati}) throw EKorva(kFrameNotContained);
    auto buf = ReadBlock(stream, rec.PositionDati + offset, size, kFrameNotContained);
    // The swap must come first, because the copy masks and sign-extends word values.
    SwapBigEndian(buf.get(), static_cast<size_t>(size), rec.syntaxDati, rec.vrDati, rec.bitsAllocated);
    CopyFrame(buf.get(), M, rec);  // format and size checked above
}

// ---- Overlays

namespace {
bool HasOverlayData(const TRecOverlay& rec) {
    // A plane has data only if it has at least one pixel, a non-zero data length and a position
    // other than -1.
    return int64_t{rec.cols} * rec.rows > 0 && rec.sizeDati != 0 && rec.positionDati != -1;
}

// A packed overlay has 1 allocated bit at position 0. Every other overlay selects one bit of 8-,
// 16- or 32-bit words.
bool IsPackedOverlay(const TRecOverlay& rec) { return rec.bitsAllocated == 1 && rec.bitPosition == 0; }

// The bit layout of an overlay with data, checked before anything is allocated.
void CheckOverlayBits(const TRecOverlay& rec) {
    if (IsPackedOverlay(rec)) return;
    if (rec.bitPosition >= rec.bitsAllocated) throw EKorva("Bits position and allocated for overlay not valided");
    if (rec.bitsAllocated != 8 && rec.bitsAllocated != 16 && rec.bitsAllocated != 32)
        throw EKorva("Bits allocated for overlay not supported");
}

// Bytes the plane's rows x cols pixels take in the overlay's data.
int64_t OverlayBytes(const TRecOverlay& rec) {
    const int64_t pixels = int64_t{rec.cols} * rec.rows;
    // Packed planes take one bit per pixel, rounded up to whole bytes: 10 x 10 = 100 bits gives 13
    // bytes. Word planes take pixels times the word size in bytes.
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
    // The matrix is always made, with one byte per pixel: 255 where the bit is set and 0
    // elsewhere. A plane without data stays all 0.
    M.SetDims(ct::UINT8, rec.cols, rec.rows);
    uint8_t* dst = M.Data<uint8_t>();
    const size_t n = static_cast<size_t>(M.Count());
    if (n == 0) return;
    std::memset(dst, 0, n);
    if (!hasData) return;
    const uint8_t* src = static_cast<const uint8_t*>(buffer);
    if (IsPackedOverlay(rec)) {
        // Packed bits, bit i mod 8 of byte i div 8 (the order of little-endian words).
        for (size_t i = 0; i < n; ++i) dst[i] = (src[i >> 3] >> (i & 7)) & 1 ? 255 : 0;
        return;
    }
    const size_t bytes = rec.bitsAllocated / 8u;
    const size_t m = n;
    for (size_t i = 0; i < m; ++i) {
        uint32_t v = 0;
        std::memcpy(&v, src + i * bytes, bytes);  // little-endian host
        // Example: with bitPosition 12, the word 0x1000 gives 255.
        dst[i] = (v >> rec.bitPosition) & 1 ? 255 : 0;
    }
}

void ReadOverlayToMatrice2D(TStream& stream, TMatrice2D& M, const TRecOverlay& rec) {
    // Without data, the result is an all-zero plane of rows x cols, and the stream is not touched.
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
    // Rounds up to a multiple of 4 bytes, but never past the data element: 13 bytes become 16
    // unless the element holds fewer.
    need = std::min<int64_t>((need + 3) & ~int64_t{3}, rec.sizeDati);
    auto buf = ReadBlock(stream, rec.positionDati, need, kOverlayNotContained);
    SwapBigEndian(buf.get(), static_cast<size_t>(need), rec.syntaxDati, rec.vrDati, wordBits);
    OverlayBitsToMatrice(buf.get(), static_cast<size_t>(need), M, rec);
}

void DrawOverlaysOnMatrice(TStream& stream, TMatrice2D& M, bool IsRGB, const TRecImagePixel& rec) {
    for (const TRecOverlay& ov : rec.overlays) {
        // Planes without data are skipped before OverlayDrawValue is reached, so an image with no
        // such planes never throws over its interpretation.
        if (!HasOverlayData(ov)) continue;  // an empty plane draws nothing
        TMatrice2D plane;
        ReadOverlayToMatrice2D(stream, plane, ov);
        // An unsupported interpretation throws here, after the first plane with data is read and
        // before anything is drawn.
        const int32_t v = OverlayDrawValue(rec);
        if (IsRGB)
            RGBOverlayFrom(M, plane, ov.colOrigine - 1, ov.rowOrigine - 1, v, v, v);
        else
            OverlayFrom(M, plane, ov.colOrigine - 1, ov.rowOrigine - 1, v);
    }
}

void DrawOverlaysOnMatrice(TStream& stream, TMatrice2D& M, const TRecImagePixel& rec) {
    // Three-channel drawing is used only for RGB with 3 samples per pixel; every other image is
    // drawn on one channel.
    DrawOverlaysOnMatrice(stream, M, rec.photometricInterpretation == "RGB" && rec.planes == 3, rec);
}

} // namespace korva
