#pragma once
// The fixed texts of DICOM printing: the print session's operations and the
// print run's progress and errors. Texts built from values keep their assembly
// where they are raised; these are their fixed parts, byte-exact.

namespace korva::msg {

// The print session: a failed operation is its text, ": ", the status, its
// meaning and what was sent.
inline constexpr char NCreateSession[] = "Error on N_Create Session";
inline constexpr char NCreateFilm[] = "Error on N_Create Film";
inline constexpr char NSetBox[] = "Error on N_Set Box";
inline constexpr char NActionFilm[] = "Error on N_Action Film";
inline constexpr char ColourRefused[] = "The printer refused colour printing (colour print context rejected)";
inline constexpr char GreyscaleRefused[] = "The printer refused greyscale printing (greyscale print context rejected)";
inline constexpr char FilmBoxMissing[] = "Error on N_Create Film: image box missing in the answer";
inline constexpr char JobFileInvalid[] = "File del job di stampa non valido";
// The operations, as named in the warning of a status that succeeded with a
// warning: WarningStatus, the status, WarningOn, the operation, its meaning.
inline constexpr char OpNCreateSession[] = "N_Create Session";
inline constexpr char OpNCreateFilm[] = "N_Create Film";
inline constexpr char OpNSetBox[] = "N_Set Box";
inline constexpr char OpNActionFilm[] = "N_Action Film";
inline constexpr char WarningStatus[] = "Warning ";
inline constexpr char WarningOn[] = " on ";
// What a refused film box was sent: FilmSizeSent, the size, FilmSizeSentEnd,
// the orientation, ", " and the format.
inline constexpr char FilmSizeSent[] = " for film size \"";
inline constexpr char FilmSizeSentEnd[] = "\", ";

// The print run.
inline constexpr char PrintCompleted[] = "PRINT COMPLETED";
inline constexpr char ErrorPrefix[] = "ERROR: ";
inline constexpr char AssociationRejected[] = "Association rejected by the printer";
inline constexpr char PortInvalid[] = "Porta non valida: ";
// A printer that cannot be reached: PrinterUnreachable, the printer's name,
// PrinterUnreachableAt, host:port, "): " and the socket's own text.
inline constexpr char PrinterUnreachable[] = "Cannot connect to the printer \"";
inline constexpr char PrinterUnreachableAt[] = "\" (";
inline constexpr char PrinterAborted[] = "The printer aborted the association";
// A film whose print action succeeded is printed, whatever the release does after it.
inline constexpr char ReleaseFailed[] = "printed, but the release of the association failed: ";
// The progress of a film: DicomPrintingFilm, its number, DicomPrintingOf, the
// number of films, DicomPrintingToHost, the printer's name and a closing quote.
inline constexpr char DicomPrintingFilm[] = "Printing film ";
inline constexpr char DicomPrintingOf[] = " of ";
inline constexpr char DicomPrintingToHost[] = " to host \"";
// A film's warnings are each led by DicomFilmPrefix, its number and ": ".
inline constexpr char DicomFilmPrefix[] = "Film ";
// After PrinterAborted: AbortSource, the source, AbortReason, the reason, ")".
inline constexpr char AbortSource[] = " (source ";
inline constexpr char AbortReason[] = ", reason ";

} // namespace korva::msg
