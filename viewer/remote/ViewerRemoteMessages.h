#pragma once
// The fixed texts the remote browser raises or shows: the archive's replies,
// the object downloads and their decompression, the local archive and the
// command file. Texts built from values keep their assembly where they are
// raised; these are their fixed parts, byte-exact.

namespace korva::msg {

// The command file: a command names a folder that is not there: this, the
// folder, the command file, why.
inline constexpr char CmdFolderMissing[] = "Cartella del file di comando non trovata";
// The why, when the path is there but is no folder.
inline constexpr char CmdFolderNotAFolder[] = "non è una cartella";

// HTTP: a reply refused for its size.
inline constexpr char ReplyTooLarge[] = "Risposta oltre la dimensione massima";
// A request the user (or the end of the program) cancelled.
inline constexpr char RequestCancelled[] = "Richiesta annullata";
// An error page: followed by its status.
inline constexpr char HttpStatusPrefix[] = "HTTP ";
inline constexpr char HttpClientMissing[] = "HTTP client not available";
// An archive that cannot be reached: the transport's error, then these, each
// followed by the address's part.
inline constexpr char RemoteHostLine[] = "\nHost: ";
inline constexpr char RemotePortLine[] = "\nPort: ";

// The session's texts by language key, when the language file has none.
inline constexpr char RemoteNoPassword[] = "Password mancante";
inline constexpr char RemoteNoSession[] = "Sessione non valida";
inline constexpr char RemoteNoAuth[] = "Autenticazione fallita";
inline constexpr char RemoteSessionExpired[] = "Sessione scaduta";
inline constexpr char RemoteNoReply[] = "Il server non ha risposto";
inline constexpr char RemoteNoConnection[] = "Impossibile connettersi al server";
inline constexpr char RemoteServerVersion[] = "Versione del server non supportata";
inline constexpr char RemoteSessionError[] = "Errore di sessione";
// A command the archive answered with FAILED.
inline constexpr char RemoteCommandFailed[] = "Comando fallito";

// Downloads: a downloaded object that is not whole.
inline constexpr char ObjectIncomplete[] = "Oggetto DICOM incompleto";
// A reply that is no object or no list; the object's is followed by ": " and
// what came instead (the system's error, RetrieveHttpStatus and the status, or
// the content type).
inline constexpr char Communication[] = "Errore nella comunicazione";
inline constexpr char RetrieveHttpStatus[] = ": HTTP ";
inline constexpr char RetrieveNoContentType[] = "nessun tipo di contenuto";
// Followed by the content type received.
inline constexpr char RetrieveContentPrefix[] = "contenuto ";
// Followed by the path.
inline constexpr char RetrieveCannotOpenFile[] = "Impossibile aprire file: ";
// A study, series or object UID that is no safe file name.
inline constexpr char RetrieveInvalidUid[] = "UID non valido";
inline constexpr char RetrieveDecodeJpegFailed[] = "DECODE JPEG fallito";
// A converter that did not answer in time: this, the seconds of
// CONVERTER_DEADLINE, then RetrieveConverterNoAnswerEnd.
inline constexpr char RetrieveConverterNoAnswer[] = "DECODE JPEG fallito: il convertitore non ha risposto entro ";
inline constexpr char RetrieveConverterNoAnswerEnd[] = " secondi (CONVERTER_DEADLINE)";
// A reply whose first bytes begin no DICOM object (neither preamble and "DICM"
// nor a plausible first element), however long it is.
inline constexpr char ObjectNotDicom[] =
    "La risposta non è un oggetto DICOM: manca il preambolo con \"DICM\" e i primi byte non sono un elemento";
// A finished download that cannot take its name: one of the four prefixes by
// the form of the file, the target path, then RetrieveRenameFailed.
inline constexpr char RetrieveRenameWad[] = "Rename *.wad in \"";
inline constexpr char RetrieveRenameWadr[] = "Rename *.wadr in \"";
inline constexpr char RetrieveRenameTmp[] = "Rename *.tmp in \"";
inline constexpr char RetrieveRenameTmpr[] = "Rename *.tmpr in \"";
inline constexpr char RetrieveRenameFailed[] = "\"   FALLITO";

// A compressed download (the length in 8 bytes, then a zlib stream).
inline constexpr char ZipLengthMissing[] = "ZIP: lunghezza mancante";
inline constexpr char ZipLengthBeyondLimit[] = "ZIP: lunghezza fuori limite";
inline constexpr char ZipInflateInitFailed[] = "ZIP: inflateInit fallito";
// The stream ended before the announced length.
inline constexpr char ZipLengthNotReached[] = "ZIP: lunghezza non raggiunta";
inline constexpr char ZipStreamCut[] = "ZIP: flusso troncato";
inline constexpr char ZipStreamInvalid[] = "ZIP: flusso non valido";
inline constexpr char ZipWriteFailed[] = "ZIP: scrittura fallita";

// The local archive: followed by the reader's error.
inline constexpr char LocalConfigUnreadable[] = "The archive configuration cannot be read: ";
// Followed by the settings key read.
inline constexpr char LocalConfigIncomplete[] = "The archive configuration is missing or incomplete: ";
// LocalDatabasePrefix, the database, LocalDatabaseCannotOpen, the error.
inline constexpr char LocalDatabasePrefix[] = "The archive database ";
inline constexpr char LocalDatabaseCannotOpen[] = " cannot be opened: ";
// LocalStudyPrefix, the study's index, LocalStudyNotInArchive.
inline constexpr char LocalStudyPrefix[] = "The study ";
inline constexpr char LocalStudyNotInArchive[] = " is not in the archive";
// LocalConfigFilePrefix, the file, LocalConfigFileMissing.
inline constexpr char LocalConfigFilePrefix[] = "The archive configuration file ";
inline constexpr char LocalConfigFileMissing[] = " does not exist";

} // namespace korva::msg
