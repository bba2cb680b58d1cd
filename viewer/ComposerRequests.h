#pragma once
// The film composer of the print library as the viewer's windows ask for it.
// The print binding installs its functions here; until it does, every request
// reports that the composer is not available and nothing else happens.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "viewer/ViewerMessages.h"

namespace korva {

// Where a file handed to the composer went: its film, counted from 1, and
// the images that film holds now.
struct TFilmPlace {
    int32_t Film = 0;
    int32_t Images = 0;
    bool operator==(const TFilmPlace&) const = default;
};

struct TComposerRequests {
    std::function<void()> Show;  // opens the composer (starting the library)
    // Hands one file to it: where it went, none when it went nowhere.
    std::function<std::optional<TFilmPlace>(const std::string&)> PrintFile;
    std::function<void()> Stop;  // ends the library, at the browser's end
};
TComposerRequests& ComposerRequests();

// The message given when no binding is installed.
inline constexpr auto& MsgComposerNotAvailable = msg::ComposerNotAvailable;

// Each runs the installed function and returns true, or returns false without one.
bool ShowComposer();
bool ComposerPrintFile(const std::string& path);
void StopComposer();

// The places of the files ComposerPrintFile handed over since the last call,
// in order: the composer may be closed, and the user must learn what went
// onto its films.
std::vector<TFilmPlace> TakeComposerPlaces();
// What places say to the user: for each run of places on one film, "4
// immagini aggiunte al Film 1, che ora ne contiene 8"; runs joined by "; ".
std::string ComposerAddedText(const std::vector<TFilmPlace>& places);

} // namespace korva
