#pragma once
// The fixed texts the viewer's headless state raises or reports: the child
// channel, the print library's binding and the DICOMDIR reader. Texts built
// from values keep their assembly where they are raised; these are their fixed
// parts, byte-exact.

namespace korva::msg {

// The child channel: starting a child twice, then the pipe errors, each
// followed by the system's text for the error.
inline constexpr char ProcessAlreadyStarted[] = "Processo già avviato";
inline constexpr char WritePipeline[] = "Error su write pipeline: ";
inline constexpr char ReadPipeline[] = "Errore su read pipeline: ";
inline constexpr char ErrorPipeline[] = "Errore su error pipeline: ";

// The conversion client: a file name it cannot send to the converter as it
// stands. PixvertInputFile or PixvertOutputFile, the name (bytes that are not
// text as \xHH), then PixvertNameNotText.
inline constexpr char PixvertInputFile[] = "File di ingresso \"";
inline constexpr char PixvertOutputFile[] = "File di uscita \"";
inline constexpr char PixvertNameNotText[] =
    "\" non inviato al convertitore: il nome contiene byte che non arriverebbero intatti (non testo UTF-8, o NUL)";

// The print library: an export missing from it.
inline constexpr char FunctionNotFound[] = "function non found";
// An export raised something that is not an exception object.
inline constexpr char PrintLibraryUnknownError[] = "Unknown error in the print library";
// Followed by the path given.
inline constexpr char PrintLibraryNotAbsolute[] = "Not an absolute library path: ";
// Followed by the path, when the loader gives no reason of its own.
inline constexpr char PrintLibraryCannotLoad[] = "Cannot load ";

// No binding to the print composer is installed.
inline constexpr char ComposerNotAvailable[] = "Il compositore di stampa non è disponibile in questa versione";

// Images handed to the composer, told in the viewer window: the count,
// ComposerImageAdded or ComposerImagesAdded, the film's number,
// ComposerFilmNowHolds and the images on that film.
inline constexpr char ComposerImageAdded[] = " immagine aggiunta al Film ";
inline constexpr char ComposerImagesAdded[] = " immagini aggiunte al Film ";
inline constexpr char ComposerFilmNowHolds[] = ", che ora ne contiene ";

// The DICOMDIR reader: offset, then DicomDirBeyondEnd.
inline constexpr char DicomDirRecordOffset[] = "DICOMDIR: record offset ";
inline constexpr char DicomDirBeyondEnd[] = " beyond the end of the file";
// Followed by the offset where an item was expected.
inline constexpr char DicomDirNoRecordAt[] = "DICOMDIR: no directory record at offset ";
// A record cut by the end of the file (a warning; the list keeps what came
// before): offset, DicomDirCutRunsBeyond, declared length, DicomDirCutDeclared,
// bytes left, then DicomDirCutLeftOut, or DicomDirCutKept, the number of
// elements and DicomDirCutWholeElements.
inline constexpr char DicomDirCutRecordAt[] = "DICOMDIR: directory record at offset ";
inline constexpr char DicomDirCutRunsBeyond[] = " runs beyond the end of the file (";
inline constexpr char DicomDirCutDeclared[] = " bytes declared, ";
inline constexpr char DicomDirCutLeftOut[] = " left): left out";
inline constexpr char DicomDirCutKept[] = " left): its ";
inline constexpr char DicomDirCutWholeElements[] = " whole elements kept";
// A cycle of record offsets: DicomDirLeadBack, offset, DicomDirCycle.
inline constexpr char DicomDirLeadBack[] = "DICOMDIR: the records lead back to offset ";
inline constexpr char DicomDirCycle[] = " (a cycle in a damaged directory)";
inline constexpr char DicomDirNoFile[] = "DICOMDIR: no file open";

// The configuration file: an overlay group without a line of its own.
// "korvaViewer.conf, {OVERLAY}: ", OverlayGroupWithoutLines, the group's
// header line as written, OverlayGroupUsesDefault.
inline constexpr char OverlayGroupWithoutLines[] = "the group \"";
inline constexpr char OverlayGroupUsesDefault[] =
    "\" has no lines: its images show the default corner texts";

// A preset whose window lies outside what the viewer uses:
// "korvaViewer.conf, {PRESET_WL}: ", PresetLine, the line as written,
// PresetOutOfRange, the width kept, PresetLevel, the level kept, PresetUsed.
inline constexpr char PresetLine[] = "the preset \"";
inline constexpr char PresetOutOfRange[] = "\" has a window outside what the viewer uses: width ";
inline constexpr char PresetLevel[] = " and level ";
inline constexpr char PresetUsed[] = " are used";

} // namespace korva::msg
