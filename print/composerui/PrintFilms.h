#pragma once
// System printing of the composer's films: every page rendered first, then
// one printer page per film (Qt print support: the system's print dialog,
// CUPS here).
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "print/composer/ComposerModel.h"

class QPrinter;

namespace korva {

// What a system print did.
struct TPrintFilmsReport {
    std::vector<int32_t> Printed;      // the films on paper, in order
    std::vector<std::string> Refused;  // one text per film that could not be drawn: caption, msg::FilmNotPrinted, why
    bool Cancelled = false;            // stopped before the job was handed over: nothing went to the printer
    // For the user: the refusals, then which films were printed (or that none
    // was); nothing when every film printed.
    std::vector<std::string> Texts(const TComposerModel& model) const;
};

// Told before each step of a system print (TFilmProgress).
using TPrintProgress = TFilmProgress;

// Prints every page that can be drawn, one printer page per film, each fitted
// into the printable area with its proportions kept and centred. Every film
// is rendered, then drawn into a document in a private file, which goes to
// the printer (the system's spooler, or the file the dialog named) only once
// whole: a film that cannot be drawn costs no sheet, and a cancel at any step
// before the last sends nothing. No job at all when no film can be drawn. A
// printer that cannot start raises msg::PrintNotStarted; a spooler that does
// not take the job raises its own words.
TPrintFilmsReport PrintFilms(TComposerModel& model, QPrinter& printer, const TPrintProgress& progress = {});

} // namespace korva
