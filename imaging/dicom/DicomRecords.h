#pragma once
// Plain records of a data set (patient, study, series, frame of reference,
// common instance attributes, image pixel module, overlay planes) and the
// readers that take one native frame or one overlay plane straight from the
// file's stream into a typed matrix. Encapsulated (compressed) pixel data is
// not decoded here.
//
// The data set must have been read from the stream the frame readers use,
// with LimitLen >= LOAD_ALL_LINKED, so that positions and lengths of large values are
// known without loading them.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "dicom/Dataset.h"
#include "dicom/Element.h"
#include "imaging/core/geometria.h"
#include "imaging/core/matrixes.h"
#include "platform/datetime.h"
#include "platform/geometry.h"
#include "platform/stream.h"

namespace korva {

struct TRecPatient {
    std::string Nominativo;  // every PN group, joined with "="
    std::string Cognome;
    std::string Nome;
    std::string ID;
    TDateTime Nascita = 0;
    std::string Sesso;
    std::string Eta;
    float Altezza = 0;
    float Peso = 0;
    std::string Occupazione;
};

struct TRecStudy {
    std::string InstanceUID;
    TDateTime Data = 0;
    TDateTime Ora = 0;
    std::string StudyId;
    std::string AccessionNumber;
    std::string AdmissionId;
    std::string Descrizione;
    std::string ReferringPhysician;
};

struct TRecSerie {
    std::string InstanceUID;
    std::string Modality;
    int32_t Number = 0;
    TDateTime Data = 0;
    TDateTime Ora = 0;
    std::string ProtocolName;
    std::string Descrizione;
    std::string ParteEsaminata;
    std::string PosizionePaziente;
    std::string PresentationIntentType;
    std::string OperatorName;
};

struct TRecFrameReference {
    std::string FrameReferenceUID;
    std::string PositionIndicator;
};

struct TRecCommon {
    std::string ClassUID;
    std::string InstanceUID;
    TDateTime CreationDate = 0;
    TDateTime CreationTime = 0;
    TDateTime AcquisizioneDate = 0;  // Content Date
    TDateTime AcquisizioneTime = 0;  // Content Time
    std::string CreatorUID;
    int32_t InstanceNumber = 0;
    int32_t AcquisizioneNumber = 0;
    std::string ImageType;  // every value, joined with "\"
    std::array<std::string, 2> PatientOrientation;
};

// One overlay plane. syntaxDati and vrDati tell how its words are stored
// (big-endian OW words are swapped when read).
struct TRecOverlay {
    uint16_t rows = 0;
    uint16_t cols = 0;
    int16_t rowOrigine = 1;
    int16_t colOrigine = 1;
    uint16_t bitsAllocated = 0;
    uint16_t bitPosition = 0;
    int64_t positionDati = -1;
    uint32_t sizeDati = 0;
    uint8_t syntaxDati = SYNTAX_UNDEF;
    TVRCode vrDati = VR_UNDEF;
};

// The image pixel module with its geometry and default window. The member
// initialisers are the cleared state.
struct TRecImagePixel {
    uint16_t cols = 0;
    uint16_t rows = 0;
    uint16_t planes = 0;
    uint16_t frames = 0;
    bool IsRiferimento = false;
    TVector3f Origine{0, 0, 0};
    TVector3f AsseX{1, 0, 0};
    TVector3f AsseY{0, 1, 0};
    bool IsPixelSize = false;
    TVector2f PixelSize{1, 1};  // x: column spacing, y: row spacing
    float RescaleIntercept = 0;
    float RescaleSlope = 1;
    float Window = 0;
    float Level = 0;
    // A window was stored with a width of at least 1 (DICOM's least width):
    // without one, Window and Level are only the default from the bits.
    bool IsWindow = false;
    uint16_t bitsAllocated = 0;
    uint16_t bitsStored = 0;
    uint16_t highBit = 0;
    uint16_t pixelRepresentation = 0;
    uint16_t planarConfiguration = 0;
    TPoint pixelAspectRatio{1, 1};
    std::string photometricInterpretation;
    std::array<std::array<uint16_t, 3>, 3> paletteColorDescriptor{};  // red, green, blue
    std::array<int64_t, 3> PositionTableColor{-1, -1, -1};
    std::array<uint32_t, 3> SizeTableColor{0, 0, 0};
    int64_t PositionDati = -1;
    uint32_t SizeDati = 0;  // 0xFFFFFFFF for encapsulated data
    uint8_t syntaxDati = SYNTAX_UNDEF;
    TVRCode vrDati = VR_UNDEF;
    TTableFrameImage FrameTable;  // left empty by the reader
    std::vector<TRecOverlay> overlays;
    std::string LossyImageCompression;
    std::vector<float> LossyImageCompressionRatio;
    std::vector<std::string> LossyImageCompressionMethod;
};

// ---- Readers (each fills what it reads; the image-pixel reader clears first)

void DatasetToRecPatient(TRecPatient& rec, const TDataset& dataset);
void DatasetToRecStudy(TRecStudy& rec, const TDataset& dataset);
void DatasetToRecSerie(TRecSerie& rec, const TDataset& dataset);
void DatasetToRecFrameReference(TRecFrameReference& rec, const TDataset& dataset);
void DatasetToRecCommon(TRecCommon& rec, const TDataset& dataset);
// The print library reads the image-pixel module from the top level only:
// no functional-group sequences, and window width and centre each from its
// own attribute with the default from the bits when that one is absent. The
// pixel spacing is validated the same way for both.
enum class TImagePixelReading : uint8_t { Viewer, Print };
void DatasetToRecImagePixel(TRecImagePixel& rec, const TDataset& dataset,
                            TImagePixelReading reading = TImagePixelReading::Viewer);
// Overlay group 6000 + xx (xx 0..254).
void DatasetToRecOverlay(TRecOverlay& rec, const TDataset& dataset, int xx);

// What a reader of an image's pixels relies on from the header it read: the
// image the file holds (SOP Instance UID), how its pixels are coded (the
// transfer syntax of the meta group) and where they lie (Pixel Data's
// position and length). A file whose version changed since (touched, copied
// again, its medium mounted again) still holds that image when its mark is
// the same; otherwise the header read before does not describe it.
struct TImageFileMark {
    std::string InstanceUID, TransferSyntaxUID;
    int64_t PixelPosition = -1;
    uint32_t PixelLength = 0;
    bool operator==(const TImageFileMark&) const = default;
};
// The mark of a file read into meta (its meta group) and ds (its data set).
TImageFileMark ImageFileMarkOf(const TDataset& meta, const TDataset& ds);
// The header of the file in stream read again from its start (large values
// left in the file), for its mark. Raises when the header cannot be read.
TImageFileMark ReadImageFileMark(TStream& stream);
// Whether file, opened again for a read, still holds the image of mark that
// was read from the version `known`: that version, or another one (touched,
// copied again, its medium mounted again) with the same mark, which becomes
// `known` so that its header is read once. A header that cannot be read holds
// no image. The file is left at its start.
bool HoldsImage(TFileStream& file, TFileIdentity& known, const TImageFileMark& mark);

void ClearRecPatient(TRecPatient& rec);
void ClearRecStudy(TRecStudy& rec);
void ClearRecSerie(TRecSerie& rec);
void ClearRecFrameReference(TRecFrameReference& rec);
void ClearRecCommon(TRecCommon& rec);
void ClearRecImagePixel(TRecImagePixel& rec);
void ClearRecOverlay(TRecOverlay& rec);

// ---- Pixel routines

// Pixel Spacing: valid only with exactly 2 DS values, both numbers above 0;
// PixelSize.x = value 1, .y = value 0. Otherwise (1, 1) and false.
bool ReadPixelSpacing(TElement* element, TRecImagePixel& rec);
float MinPixelValue(const TRecImagePixel& rec);
float MaxPixelValue(const TRecImagePixel& rec);
// The value overlays are burnt with: MONOCHROME1 the minimum, MONOCHROME2 and
// RGB the maximum, PALETTE COLOR 0; any other photometric interpretation raises.
int32_t OverlayDrawValue(const TRecImagePixel& rec);

// Raises the message of the first bit-value check that fails (bits
// allocated, stored, high bit, pixel representation); the copy routines
// run it before they shift by them.
void CheckPixelBits(const TRecImagePixel& rec);
// Raises the message of the first pixel-format check that fails (bits,
// photometric interpretation, samples, planar configuration).
void CheckPixelFormat(const TRecImagePixel& rec);
// Bytes of one native frame: cols x rows x planes x (bitsAllocated / 8).
int64_t FrameSizeBytes(const TRecImagePixel& rec);
// The frames an image can show: Number of Frames, at most the whole frames
// its native pixel data holds (encapsulated data: Number of Frames as it
// stands). 0 when there is none to show.
int32_t FramesHeld(const TRecImagePixel& rec);
// One frame of native bytes (little-endian samples, len at least
// FrameSizeBytes) into M: (cols x planes) wide, rows high, INT8..UINT32 by
// bitsAllocated and sign, each sample masked to bits 0..highBit and
// sign-extended for signed data.
void PixelsToMatrice2D(const void* buffer, size_t len, TMatrice2D& M, const TRecImagePixel& rec);
// The two copy loops: samples in order, or gathered from three planes.
void CopyPixelsInterleaved(const void* buffer, TMatrice2D& M, const TRecImagePixel& rec);
void CopyPixelsPlanar(const void* buffer, TMatrice2D& M, const TRecImagePixel& rec);

// Frame `index` of the native pixel data, read from the stream. Raises for an
// index out of range, encapsulated data, and a frame that the pixel data or
// the stream does not fully hold; big-endian words are swapped.
void ReadFrameToMatrice2D(TStream& stream, TMatrice2D& M, const TRecImagePixel& rec, int32_t index);
// The overlay plane as UINT8 (255 set, 0 clear), cols x rows.
void ReadOverlayToMatrice2D(TStream& stream, TMatrice2D& M, const TRecOverlay& rec);
// Unpacks len bytes of overlay bits (little-endian words) into M. Data that
// does not hold rows x cols pixels is refused before M is made.
void OverlayBitsToMatrice(const void* buffer, size_t len, TMatrice2D& M, const TRecOverlay& rec);
// Burns every overlay of rec that has data into M at (colOrigine - 1, rowOrigine - 1) with
// OverlayDrawValue; an RGB image (interleaved samples) takes the value in all
// three samples.
void DrawOverlaysOnMatrice(TStream& stream, TMatrice2D& M, const TRecImagePixel& rec);
// The same with the caller telling whether M holds interleaved RGB samples.
void DrawOverlaysOnMatrice(TStream& stream, TMatrice2D& M, bool IsRGB, const TRecImagePixel& rec);

} // namespace korva
