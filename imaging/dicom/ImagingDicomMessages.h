#pragma once

// The fixed texts of the DICOM-aware imaging's failures: frames, overlays and
// the pixel descriptions of an image.

namespace korva {

namespace msg {

// Frames and overlays read from a file.
inline constexpr char FrameIndexOutOfRange[] = "Indice di frame fuori range";
inline constexpr char EncapsulatedFrame[] =
    "Pixel data incapsulati (compressi): il frame non può essere letto direttamente";
inline constexpr char FrameNotContained[] = "Frame non contenuto interamente nel file";
inline constexpr char OverlayNotContained[] = "Overlay non contenuto interamente nel file";

// Image pixel descriptions.
// A photometric interpretation not handled: this, the value, then PhotometricUnsupported.
inline constexpr char PhotometricPrefix[] = "Photometric Interpretation \"";
inline constexpr char PhotometricUnsupported[] = "\" non supportato o non valido";
inline constexpr char BitsAllocatedInvalid[] = "Bits allocati non supportato o non valido";
inline constexpr char BitsStoredInvalid[] = "Bits stored non valido";
inline constexpr char HighBitUnsupported[] = "Bits high non supportato";
inline constexpr char PixelRepresentationInvalid[] = "Pixel rapresentation non valido";
inline constexpr char SamplesMonochromePalette[] =
    "Sample per pixel non accettabile per MONOCROME1, MONOCROME2, PALETTE COLOR";
inline constexpr char SamplesRgb[] = "Sample per pixel non accettabile per RGB";
inline constexpr char PlanarConfigurationInvalid[] = "Planar configuration non valido";
inline constexpr char OverlayBitPosition[] = "Bits position and allocated for overlay not valided";
inline constexpr char OverlayBitsAllocated[] = "Bits allocated for overlay not supported";
} // namespace msg

} // namespace korva
