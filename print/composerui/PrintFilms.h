#pragma once
// System printing of the composer's films: each film rendered and drawn, as
// it comes, into a private PDF document that goes to the printer (the
// system's spooler, CUPS here) or to the file the print dialog named.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <QMarginsF>
#include <QPageSize>

#include "platform/cups/printspool.h"
#include "print/composer/ComposerModel.h"

class QPrinter;

namespace korva {

// The print dialog's choices a system print uses, read once from the
// dialog's printer on the window's thread; nothing of them asks the spooler
// again.
struct TSystemPrintSettings {
    std::string Printer;                // the queue (no instance); empty with OutputFile
    std::filesystem::path OutputFile;   // "Print to file": the PDF written; empty for a printer
    QPageSize PageSize{QPageSize::A4};  // the sheet
    QMarginsF MarginsMm;                // unprintable edges of the sheet held upright, mm
    bool Landscape = false;             // the dialog's orientation (two-sided binding edge)
    int Resolution = 1200;              // of the document's coordinates, dots per inch
    bool Grey = false;
    int Copies = 1;
    bool Collate = false;
    enum class TSides { OneSided, LongEdge, ShortEdge, Auto } Sides = TSides::OneSided;
    // The films to print, numbered from 1 in tab order, as inclusive ranges;
    // empty: all. A film that cannot be drawn keeps its number.
    std::vector<std::pair<int, int>> Films;
    // The dialog's own job options (the printer's settings), name and value.
    std::vector<std::pair<std::string, std::string>> DialogOptions;
    std::string Creator;
    int SubmitTimeoutMs = 300000;  // for the spooler to take the finished document
    std::filesystem::path SpoolClient = PrintSpoolClient;  // the spooler's client program
};

// Reads the dialog's choices from its printer.
TSystemPrintSettings PrintSettingsFrom(const QPrinter& printer);

// The job that carries a finished document to settings.Printer: page size,
// copies, collation, sides, then the dialog's own options. The document holds
// the chosen films only and every page upright on the sheet, so no page range
// and no turn goes with the job.
TPrintJob PrintJobFor(const TSystemPrintSettings& settings);

// What a system print did.
struct TPrintFilmsReport {
    std::vector<int32_t> Printed;      // the films in the document, in order
    std::vector<std::string> Refused;  // one text per film that could not be drawn: caption, msg::FilmNotPrinted, why
    bool Cancelled = false;            // stopped before the document was handed over: nothing was sent or written
    bool HandOverCancelled = false;    // stopped while the spooler was taking the document
    std::string Printer;               // the queue the job went to (empty for a file)
    std::filesystem::path File;        // the file written or left unwritten (empty for a queue)
    std::string Job;                   // the spooler's id of the job
    std::string PrinterState;          // the queue's state and reason when it does not print now
    std::string Paper;                 // the sheet's name ("A4", "Letter")
    // The films printed below their true size, each with its scale in percent.
    std::vector<std::pair<int32_t, int32_t>> Scaled;
    bool LandscapeIgnored = false;     // the dialog chose Landscape, which the films' own orientation overrules
    // For the user: the refusals, which films were printed (or that none
    // was), where the job or the file went, each film scaled down to fit the
    // sheet, and why the job waits.
    std::vector<std::string> Texts(const TComposerModel& model) const;
    // Every chosen film printed and the job taken by a queue that prints (or the file written).
    bool AllWell() const;
};

// Told before each step of a system print (TFilmProgress), and over and over
// (every few tens of milliseconds) while the spooler takes the document, so
// that the caller's window stays live and can cancel.
using TPrintProgress = TFilmProgress;

// Prints the chosen films that can be drawn, one upright sheet per film: the
// film at its true size, centred in the printable area (scaled down, its
// proportions kept, only when it does not fit; never enlarged), turned a
// quarter (its top to the sheet's left) when its long side lies across the
// sheet's. Each film is drawn into the document, without loss and
// at the raster it was rendered at, as soon as it is rendered; nothing else
// of it is kept. The document goes out only once whole: a film that cannot be
// drawn costs no sheet, and a cancel before the hand-over sends nothing. No
// job at all when no film can be drawn. A printer without the spooler's client
// program is refused before any film is drawn. The hand-over runs on a thread
// of its own; its deadline is settings.SubmitTimeoutMs, and a progress that
// raises ends it at once. A document that cannot be
// written raises msg::PrintDocumentFailed; a spooler that does not take the
// job raises its own words.
TPrintFilmsReport PrintFilms(TComposerModel& model, const TSystemPrintSettings& settings,
                             const TPrintProgress& progress = {});

} // namespace korva
