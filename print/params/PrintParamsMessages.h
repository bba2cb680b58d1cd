#pragma once
// The fixed texts of the print parameter record the viewer hands the print
// library.
// Texts built from values keep their assembly where they are raised; these
// are their fixed parts, byte-exact.

namespace korva::msg {

// A path too long for its field: PathTooLongFor, the field, PathTooLongMax,
// the capacity, PathTooLongBytes, the path and a closing quote.
inline constexpr char PathTooLongFor[] = "Percorso troppo lungo per ";
inline constexpr char PathTooLongMax[] = " (massimo ";
inline constexpr char PathTooLongBytes[] = " byte): \"";
// A record of the wrong size: ParamsRecordSize, its size, ParamsRecordInstead,
// the size expected.
inline constexpr char ParamsRecordSize[] = "Record dei parametri di stampa di ";
inline constexpr char ParamsRecordInstead[] = " byte invece di ";

} // namespace korva::msg
