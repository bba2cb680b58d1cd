#pragma once
// The one door to a composer's film pages: DICOM printing, system printing
// and picture export all take each page through RenderPage, so none of them
// needs the composer's window, and the composer needs none of their libraries.
#include <string>

#include "display/mappa.h"

namespace korva {

// What a print or an export needs of the composer. Called on the GUI thread only.
class IPrintComposerSource {
public:
    virtual ~IPrintComposerSource() = default;
    virtual int PageCount() = 0;
    // The page's DICOM Film Size ID ("14INX17IN", "A4", ...).
    virtual std::string PageFilmSizeDicom(int idx) = 0;
    virtual bool PageIsVertical(int idx) = 0;
    // Texts of the medium-type and film-destination choices (empty: not sent).
    virtual std::string MediumType() = 0;
    virtual std::string FilmDestination() = 0;
    // Renders page idx into out (grey pixels are g * $010101).
    virtual void RenderPage(int idx, TMappa& out) = 0;
};

} // namespace korva
