#pragma once
// The fixed texts the viewer's windows raise or show. Texts built from values
// keep their assembly where they are shown; these are their fixed parts,
// byte-exact.

namespace korva::msg {

// A DICOMDIR that cannot be read: followed by ": ", the file, ": " and the reason.
inline constexpr char DicomDirUnreadable[] = "DICOMDIR non leggibile";
// A DICOMDIR cut short: its records lead beyond its end. DicomDirCut, the
// file, DicomDirCutReadTo, its size, DicomDirCutRecordBeyond, the offset, then
// DicomDirCutMayBeIncomplete.
inline constexpr char DicomDirCut[] = "DICOMDIR tronco: ";
inline constexpr char DicomDirCutReadTo[] = " letto fino alla sua fine (";
inline constexpr char DicomDirCutRecordBeyond[] = " byte), ma un record all'offset ";
inline constexpr char DicomDirCutMayBeIncomplete[] = " sta oltre: l'elenco degli studi può essere incompleto";
// A record cut by the end of the file, read whole up to the cut: in place of
// DicomDirCutRecordBeyond and DicomDirCutMayBeIncomplete.
inline constexpr char DicomDirCutRecordCut[] = " byte), ma il record all'offset ";
inline constexpr char DicomDirCutRecordCutMayBeIncomplete[] = " vi è tagliato: l'elenco degli studi può essere incompleto";
// No DICOMDIR in the folder opened (the language file's text, when it has
// none): followed by " in " and the folder.
inline constexpr char DicomDirNotFound[] = "DICOMDIR not found";
// Image records whose files the medium lacks: followed by their number.
inline constexpr char FilesMissingOnMedium[] = "File mancanti sul supporto: ";
// Shown on the note and report forms: why their texts cannot be edited.
inline constexpr char TextsNotSaved[] = "Questo viewer non salva note e referti: i testi sono di sola lettura.";
// Neither the configured buffer folder nor the default one can be made:
// followed by the default one and a closing quote.
inline constexpr char BufferFolderCannotCreate[] = "Non posso creare la directory del buffer: \"";
// The configured buffer folder (PATH_BUFFER) cannot be made, the default one
// is used: BufferFolderNotUsable, the folder, BufferFolderNotUsableWhy, the
// system's reason, BufferFolderDefaultUsed, the default folder and a quote.
inline constexpr char BufferFolderNotUsable[] = "Non posso creare la directory del buffer \"";
inline constexpr char BufferFolderNotUsableWhy[] = "\" (PATH_BUFFER): ";
inline constexpr char BufferFolderNotAFolder[] = "non è una directory";
inline constexpr char BufferFolderDefaultUsed[] = "; uso la directory del buffer predefinita \"";

// The folder named on the command line cannot be entered: followed by the
// folder, a closing quote, ": " and the system's reason.
inline constexpr char MediumFolderCannotEnter[] = "Non posso aprire la cartella \"";

} // namespace korva::msg
