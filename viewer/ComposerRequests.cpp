/*
 * Forwards composer requests to one shared table of optional callbacks; each wrapper returns
 * false, or does nothing, while its callback is unset. Places that printing reports pile up in a
 * static list until TakeComposerPlaces empties it, and ComposerAddedText summarizes them.
 */
#include "viewer/ComposerRequests.h"

#include <utility>

namespace korva {

TComposerRequests& ComposerRequests() {
    static TComposerRequests requests;
    return requests;
}

bool ShowComposer() {
    if (!ComposerRequests().Show) return false;
    ComposerRequests().Show();
    return true;
}

namespace {
std::vector<TFilmPlace>& Places() {
    static std::vector<TFilmPlace> places;
    return places;
}
} // namespace

bool ComposerPrintFile(const std::string& path) {
    if (!ComposerRequests().PrintFile) return false;
    // A print that reports no place still counts as handled.
    if (const std::optional<TFilmPlace> p = ComposerRequests().PrintFile(path)) Places().push_back(*p);
    return true;
}

std::vector<TFilmPlace> TakeComposerPlaces() { return std::exchange(Places(), {}); }

std::string ComposerAddedText(const std::vector<TFilmPlace>& places) {
    std::string text;
    for (size_t i = 0; i < places.size();) {
        size_t j = i + 1;
        while (j < places.size() && places[j].Film == places[i].Film) ++j;
        const size_t added = j - i;
        text += (text.empty() ? "" : "; ") + std::to_string(added) +
                (added == 1 ? msg::ComposerImageAdded : msg::ComposerImagesAdded) + std::to_string(places[i].Film) +
                msg::ComposerFilmNowHolds + std::to_string(places[j - 1].Images);
        i = j;
    }
    return text;
}

void StopComposer() {
    if (ComposerRequests().Stop) ComposerRequests().Stop();
}

} // namespace korva
