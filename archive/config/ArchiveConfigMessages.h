#pragma once
// The fixed texts of the archive's configuration and its folder layout. Texts
// built from values keep their assembly where they are raised; these are their
// fixed parts, byte-exact.

namespace korva::msg {

// Followed by the identifier.
inline constexpr char NegativeId[] = "Identificativo negativo: ";
// Each followed by the path or text and a closing quote; ArchiveCannotCreateFolder
// then by ": " and the system's reason, or, below a missing volume root, by ": ",
// ArchiveVolumeRoot, the root, "\": " and why the root is not there.
inline constexpr char ArchiveCannotCreateFolder[] = "Non posso creare la directory \"";
inline constexpr char ArchiveVolumeRoot[] = "radice del volume \"";
inline constexpr char ArchiveNoLocalFolder[] = "Nessuna cartella locale per il percorso \"";
inline constexpr char ArchivePathRefused[] = "Percorso non ammesso \"";
// Followed by the volume's position in the list.
inline constexpr char VolumeNotConfiguredAt[] = "Volume non configurato: posizione ";
// Followed by the volume's path, "\": " and the system's error.
inline constexpr char VolumeSizeError[] = "Errore in dimensione del volume \"";
// The database account's user and password are each 16 bytes written in hexadecimal.
inline constexpr char UserDbHexSize[] = "User DB deve essere composta di 16 byte esadecimali";
inline constexpr char PasswordDbHexSize[] = "Password DB deve essere composta di 16 byte esadecimali";

} // namespace korva::msg
