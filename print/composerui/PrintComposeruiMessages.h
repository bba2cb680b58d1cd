#pragma once
// The fixed texts of the composer window's system print.
// Texts built from values keep their assembly where they are raised; these
// are their fixed parts, byte-exact.

namespace korva::msg {

// The print server asked before the print dialog lists its queues:
// PrintServerSilent + " \"" + the server (socket path or host:port) + "\"" + PrintServerSilentWithin
// + the seconds + PrintServerSilentWhat.
inline constexpr char PrintServerSilent[] = "The print server";
inline constexpr char PrintServerSilentWithin[] = " does not answer (no reply within ";
inline constexpr char PrintServerSilentWhat[] =
    " s): its printers cannot be listed now; Save pictures and DICOM print still work";
inline constexpr char PrintNotStarted[] = "The printer could not start the print";
inline constexpr char PrintNewPageRefused[] = "The printer refused a new page";
inline constexpr char PrintSending[] = "Printing film ";     // + "n of N"
inline constexpr char PrintSubmitting[] = "Sending the films to the printer";
inline constexpr char FilmNotPrinted[] = " not printed: ";   // film caption + this + why
inline constexpr char FilmsPrinted[] = "Films printed: ";    // + the captions
inline constexpr char NoFilmPrinted[] = "No film was sent to the printer";
inline constexpr char PrintCancelled[] = "Print cancelled: no film was sent to the printer";
inline constexpr char PrintCancelledFile[] = "Print cancelled: nothing was written to ";  // + the file
// + the printer + PrintHandOverCancelledWhy
inline constexpr char PrintHandOverCancelled[] = "Print cancelled while the spooler was taking the job for \"";
inline constexpr char PrintHandOverCancelledWhy[] = "\": the spooler did not say whether it kept the job";
inline constexpr char PrintJobSent[] = "Sent to the printer \"";  // + the printer + PrintJobAs + the job id
inline constexpr char PrintJobAs[] = "\" as job ";
inline constexpr char PrintFileWritten[] = "Printed to the file ";  // + the file
// film caption + FilmPrintedAt + the percent + FilmPrintedToFit + the paper's name
inline constexpr char FilmPrintedAt[] = " printed at ";
inline constexpr char FilmPrintedToFit[] = " % to fit ";
inline constexpr char PrintOrientationHeld[] = "Each film lies on the sheet as its own orientation asks";
inline constexpr char PrintMarginsHeld[] = "Each film is centred on the sheet with no margins beyond the printer's own";
inline constexpr char PrintLandscapeIgnored[] =
    "The print dialog's Landscape was not used: each film lies on the sheet as its own orientation asks";
// + the printer + PrinterStoppedIs + its state and reason + PrinterStoppedWaits
inline constexpr char PrinterStopped[] = "The printer \"";
inline constexpr char PrinterStoppedIs[] = "\" does not print now: ";
inline constexpr char PrinterStoppedWaits[] = "; the job waits in its queue";
// + the document's file + ": " + the system's reason, then "; " and what
// was not done: PrintNothingSent, or PrintNothingWritten + the file chosen.
inline constexpr char PrintDocumentFailed[] = "Cannot write the print document ";
inline constexpr char PrintNothingSent[] = "no film was sent to the printer";
inline constexpr char PrintNothingWritten[] = "nothing was written to ";

} // namespace korva::msg
