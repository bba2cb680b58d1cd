#pragma once

// The fixed texts an image panel shows or throws when it cannot draw its image.
// A photometric interpretation it does not draw says the DICOM-aware imaging's
// PhotometricPrefix and PhotometricUnsupported (imaging/dicom/ImagingDicomMessages.h).

namespace korva {

namespace msg {
// A panel whose image cannot be shown: this, the file, then the reason.
inline constexpr char UnreadableImage[] = "Immagine non leggibile";
// A panel whose image's file could not be opened for lack of descriptors
// (nothing is wrong with the file): this, the file, then the reason.
inline constexpr char ImageNotOpened[] = "Immagine non aperta";
// An image whose pixel data is compressed: this, its compression, then CompressedNotShown.
inline constexpr char CompressedImage[] = "Immagine compressa";
inline constexpr char CompressedNotShown[] = "le immagini compresse non vengono mostrate";
// A panel whose image a loader is still reading.
inline constexpr char LoadingImage[] = "On loading...";
// A file listed as an image whose SOP Class UID (0008,0016) names no image:
// this, then the class it names or NoImageClassMissing.
inline constexpr char NoImageClass[] = "il file non contiene un'immagine, SOP Class UID (0008,0016): ";
inline constexpr char NoImageClassMissing[] = "assente";
} // namespace msg

} // namespace korva
