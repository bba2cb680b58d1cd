#pragma once
// The fixed texts the print core raises: images placed on a film, the page
// and the drawing surface.
// Texts built from values keep their assembly where they are raised; these
// are their fixed parts, byte-exact.

namespace korva::msg {

// A path that cannot be opened.
inline constexpr char FileNotExist[] = "File is not exsist";
// A file without an image to show (no rows or no columns), as the renderer names it.
inline constexpr char PrintImageSizeInvalid[] = "Dimensioni immagine non valide";
// A structured report placed on a film: it has text, no pixels.
inline constexpr char ReportNotImage[] = "a structured report (SR), not an image: it has no pixels to print";
// A placed image whose file was replaced or changed on disk since; the path follows.
inline constexpr char FileChangedOnDisk[] = "File changed on disk since the image was placed: ";
// The start of the text that refuses a page holding an image that cannot be
// drawn; the image's file name (or SOP Instance UID) and the reason follow.
inline constexpr char ImageNotPrintable[] = "Immagine non stampabile: ";
// The reason when the renderer cannot draw the image's photometric
// interpretation: PrintPhotometricNotDrawable, the value, PrintPhotometricNotDrawableEnd.
inline constexpr char PrintPhotometricNotDrawable[] = "Photometric Interpretation \"";
inline constexpr char PrintPhotometricNotDrawableEnd[] = "\" non disegnabile";
// A surface asked for with sizes it cannot take.
inline constexpr char BadSurfaceSize[] = "Dimensioni non ammesse";
// A working buffer that cannot be had.
inline constexpr char PrintGlobalMemoryExhausted[] = "Global Memory esaurita";
inline constexpr char PageMemoryInsufficient[] = "Memoria insufficiente per la pagina";

} // namespace korva::msg
