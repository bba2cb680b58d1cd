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
inline constexpr char ExportCancelled[] = "Saving cancelled; not saved: ";  // + the captions
inline constexpr char ExportStopped[] = "Saving stopped; not saved: ";      // + the captions
inline constexpr char FilmsSaved[] = "Films saved: ";                       // + the captions
inline constexpr char NoFilmSaved[] = "No film was saved";

} // namespace korva::msg
