#pragma once
// The fixed texts the viewer's windows raise or show. Texts built from values
// keep their assembly where they are shown; these are their fixed parts,
// byte-exact.

namespace korva::msg {

// A DICOMDIR that cannot be read: followed by ": ", the file, ": " and the reason.
inline constexpr char DicomDirUnreadable[] = "DICOMDIR non leggibile";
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

// The folder named on the command line cannot be entered: followed by the
// folder, a closing quote, ": " and the system's reason.
inline constexpr char MediumFolderCannotEnter[] = "Non posso aprire la cartella \"";

} // namespace korva::msg
