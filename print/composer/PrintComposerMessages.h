#pragma once
// The fixed texts of the film composer's model and its picture export.
// Texts built from values keep their assembly where they are raised; these
// are their fixed parts, byte-exact.

namespace korva::msg {

inline constexpr char ComposerFull[] = "Composer full: no free panel and no more films";
// A page that cannot be written: ExportCannotWrite, the file, ": ", the writer's error.
inline constexpr char ExportCannotWrite[] = "Cannot write ";
// Between a film's number and the number of films in the progress texts.
inline constexpr char FilmOf[] = " of ";
// The picture export's progress and report.
inline constexpr char ExportSaving[] = "Saving film ";       // + "n of N"
inline constexpr char FilmNotSaved[] = " not saved: ";      // film caption + this + why
// After a refused film's text: its file of an earlier save under the same
// name is removed, so that it is not taken for this film: this + the file.
inline constexpr char ExportEarlierRemoved[] = "; removed the earlier picture ";
// Or it could not be removed: this + the file + ": " + why.
inline constexpr char ExportEarlierKept[] = "; the picture of an earlier save stays, as it could not be removed: ";
// After a film whose picture could not be written: its picture of an earlier
// save is whole and stays: this + the file.
inline constexpr char ExportEarlierStays[] = "; the picture of an earlier save stays: ";
// The pictures of an earlier save under the chosen name that this one did not
// replace: those of the films not reached are kept, the others removed
// (+ the folder, ": ", the files' names as the question names them).
inline constexpr char ExportEarlierKeptNamed[] = "Pictures of an earlier save kept under this name in ";
inline constexpr char ExportEarlierRemovedNamed[] = "Pictures of an earlier save removed from ";
inline constexpr char ExportEarlierNotRemoved[] = "A picture of an earlier save could not be removed: ";  // + file, ": ", why
// The question before an export over an earlier one: ExportAskEarlier, the
// folder and ".", then a line of the files replaced and one of the files
// removed (their names, a run as its first and last), then ExportAskGoOn.
inline constexpr char ExportAskEarlier[] = "Pictures of an earlier save stand under this name in ";
inline constexpr char ExportAskReplaced[] = "Replaced: ";
inline constexpr char ExportAskRemoved[] = "Removed: ";
inline constexpr char ExportAskGoOn[] = "Save the pictures?";
inline constexpr char ExportCancelled[] = "Saving cancelled; not saved: ";  // + the captions
inline constexpr char ExportStopped[] = "Saving stopped; not saved: ";      // + the captions
inline constexpr char FilmsSaved[] = "Films saved: ";                       // + the captions
inline constexpr char NoFilmSaved[] = "No film was saved";

} // namespace korva::msg
