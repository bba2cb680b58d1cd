#pragma once
// The fixed texts of the film composer's model and its picture export.
// Texts built from values keep their assembly where they are raised; these
// are their fixed parts, byte-exact.

namespace korva::msg {

inline constexpr char ComposerFull[] = "Composer full: no free panel and no more films";
// A page that cannot be written: ExportCannotWrite, the file, ": ", the writer's error.
inline constexpr char ExportCannotWrite[] = "Cannot write ";

} // namespace korva::msg
