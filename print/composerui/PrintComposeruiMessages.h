#pragma once
// The fixed texts of the composer window's system print.
// Texts built from values keep their assembly where they are raised; these
// are their fixed parts, byte-exact.

namespace korva::msg {

inline constexpr char PrintNotStarted[] = "The printer could not start the print";
inline constexpr char PrintNotSent[] = "The print job could not be sent to the printer";
inline constexpr char PrintNewPageRefused[] = "The printer refused a new page";
inline constexpr char PrintRendering[] = "Rendering film ";  // + "n of N"
inline constexpr char PrintSending[] = "Printing film ";     // + "n of N"
inline constexpr char PrintSubmitting[] = "Sending the films to the printer";
inline constexpr char FilmNotPrinted[] = " not printed: ";   // film caption + this + why
inline constexpr char FilmsPrinted[] = "Films printed: ";    // + the captions
inline constexpr char NoFilmPrinted[] = "No film was sent to the printer";
inline constexpr char PrintCancelled[] = "Print cancelled: no film was sent to the printer";
inline constexpr char PrintSpoolFailed[] = "Cannot keep a rendered film for printing in ";  // + file + ": " + why
// The why of PrintSpoolFailed when a film was written short without an error.
inline constexpr char PrintSpoolCut[] = "file cut short";

} // namespace korva::msg
