#pragma once

// The fixed texts of the pixel map's and the drawing surface's failures. An
// allocation that fails says the numeric core's GlobalMemoryExhausted
// (imaging/core/ImagingCoreMessages.h).

namespace korva {

namespace msg {

// The pixel map and the drawing surface.
// A drawing surface that cannot be made at the size asked.
inline constexpr char SurfaceCreate[] = "Non posso creare compatibile Bitmap";
inline constexpr char WidthHeightWrong[] = "Width e Height specificati non corretti";
inline constexpr char MemoryUnavailable[] = "Memoria non disponibile";
// A picture taken in whose pixels are not 32-bit words.
inline constexpr char BitmapNot32Bit[] = "Bitmap is not 32 bit";

// Matrices drawn into a pixel map.
inline constexpr char MaskNotUInt8[] = "La matrice Mask non è di tipo UINT8";
// A mask whose sizes differ from the pixel map's own.
inline constexpr char MaskSizeDiffers[] = "La matrice Mask non ha le stesse dimensioni di Self";
// A plane count not handled: this, the count, then PlanesNotSupported.
inline constexpr char PlanesPrefix[] = "Planes ";
inline constexpr char PlanesNotSupported[] = " not supported";
inline constexpr char SizeNotMultipleOfPlanes[] = "Size is not muptiple of planes";
inline constexpr char MatrixNotInt8[] = "La matrice non è di tipo UINT8 o INT8";
inline constexpr char SizeXNot3Nx[] = "dimensione X della matrice diversa da 3*Nx";
inline constexpr char SizeXNot4Nx[] = "dimensione X della matrice diversa da 4*Nx";
inline constexpr char MatrixNotIntegerType[] = "La matrice non è di tipo UINT8, INT8, UINT16, INT16, UINT32 o INT32";
inline constexpr char OverlayNot8Bit[] = "La matrice overlay deve essere a 8 bit";
} // namespace msg

} // namespace korva
