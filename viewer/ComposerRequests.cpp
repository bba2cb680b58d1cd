#include "viewer/ComposerRequests.h"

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

bool ComposerPrintFile(const std::string& path) {
    if (!ComposerRequests().PrintFile) return false;
    ComposerRequests().PrintFile(path);
    return true;
}

void StopComposer() {
    if (ComposerRequests().Stop) ComposerRequests().Stop();
}

} // namespace korva
