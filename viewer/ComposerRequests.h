#pragma once
// The film composer of the print library as the viewer's windows ask for it.
// The print binding installs its functions here; until it does, every request
// reports that the composer is not available and nothing else happens.
#include <functional>
#include <string>

#include "viewer/ViewerMessages.h"

namespace korva {

struct TComposerRequests {
    std::function<void()> Show;                          // opens the composer (starting the library)
    std::function<void(const std::string&)> PrintFile;   // hands one file to it
    std::function<void()> Stop;                          // ends the library, at the browser's end
};
TComposerRequests& ComposerRequests();

// The message given when no binding is installed.
inline constexpr auto& MsgComposerNotAvailable = msg::ComposerNotAvailable;

// Each runs the installed function and returns true, or returns false without one.
bool ShowComposer();
bool ComposerPrintFile(const std::string& path);
void StopComposer();

} // namespace korva
