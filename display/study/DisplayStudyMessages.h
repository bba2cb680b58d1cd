#pragma once

// The fixed texts of the study model's failures: its records and the corner-text
// models. A file that cannot be opened says the data layer's CannotOpenDicomFile
// (dicom/DicomMessages.h).

namespace korva {

namespace msg {

// The image and object records.
// The reason of a failure that gave none.
inline constexpr char UnknownError[] = "errore sconosciuto";
// A remote image that did not reach the buffer, before the transfer's reason.
inline constexpr char FetchFailed[] = "Scaricamento non riuscito";
// The log line of a remote non-image object (a report) that did not reach
// the buffer, before its instance UID and the reason.
inline constexpr char ObjectUnreadable[] = "Oggetto non leggibile: ";
// A remote object asked of a host with no remote archive.
inline constexpr char RemoteArchiveNotLinked[] = "Archivio remoto non collegato";
// A file that could not be opened for lack of descriptors: nothing is wrong
// with it, and showing it again opens it again.
inline constexpr char TooManyOpenFiles[] = "troppi file aperti; sarà riaperto alla prossima visualizzazione";
// A file read again (for its pixels, its tags) that is no longer the file its
// header was read from (replaced or rewritten), then the path.
inline constexpr char FileChangedSinceRead[] = "File cambiato dopo la lettura della sua intestazione: ";

// The corner-text models.
// A model line missing a character its syntax requires, then the character.
inline constexpr char OverlayCharNotFound[] = "Non trovato carattere ";
// A tag in a model line without four hexadecimal digits.
inline constexpr char OverlayScanWordHex[] = "ScanWordHex error";
// A number in a model line with no digits or too many.
inline constexpr char OverlayScanInt[] = "ScanInt error";
inline constexpr char OverlayFrameElementMissing[] = "Elemento per frame assente";
// A drawing-time marker of a kind the model does not know.
inline constexpr char OverlayMarkerUnknown[] = "marker";
// A corner index outside the four corners.
inline constexpr char OverlayQuadrantOutOfRange[] = "TOverlayLabel::Lines";
// What a refused model line shows in its corner: this, the limit, then the line's start.
inline constexpr char RefusedNesting[] = "Riga di modello overlay rifiutata (annidamento oltre ";
} // namespace msg

} // namespace korva
