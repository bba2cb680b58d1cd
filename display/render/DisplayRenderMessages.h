#pragma once

// The fixed texts of frame rendering's failures.

namespace korva {

namespace msg {
// A preview asked with a side below 1.
inline constexpr char PreviewSize[] = "Dimensioni anteprima non valide";
inline constexpr char PhotometricNotDrawable[] = "Photometric Interpretation non disegnabile";
// A YBR_FULL_422 frame without three samples or with an odd number of columns.
inline constexpr char Ybr422Invalid[] = "YBR_FULL_422 non valido";
// A palette colour look-up table whose descriptor or data do not fit the file.
inline constexpr char PaletteLutInvalid[] = "Palette color LUT non valida";
inline constexpr char ImageSizeInvalid[] = "Dimensioni immagine non valide";
} // namespace msg

} // namespace korva
