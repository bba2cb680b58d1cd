#include "display/study/ListImages.h"

#include <algorithm>

namespace korva {

// ---- Loading

void TListImage::LinkStart(bool IsBarProgress, int32_t nThread) {
    LinkStop();
    if (nThread <= 0) return;
    {
        std::lock_guard lock(FLock);
        FListOnLoading.clear();
        for (int32_t i = CountObject() - 1; i >= 0; --i) FListOnLoading.push_back(i + LoadingObjectFlag);
        for (int32_t i = CountImage() - 1; i >= 0; --i) FListOnLoading.push_back(i);
        FTopStack = static_cast<int32_t>(FListOnLoading.size()) - 1;
        FInLoading.assign(static_cast<size_t>(nThread), -1);
    }
    FLoaded = 0;
    for (auto& d : FDatiImage) d->FRemoteTentativi = 3;
    for (auto& o : FDatiObject) o->FRemoteTentativi = 3;
    FIsRefreshBar = IsBarProgress;
    if (IsBarProgress) FHost->Post(TMessageTarget::FirstMonitor, MsgLoadingProgress, -1, 0);
    // One stop source for all of them, made before any starts: asking them
    // to stop never touches the thread list that LinkStart is filling.
    FStopLink = std::stop_source();
    // The loaders run whether or not progress is shown.
    for (int32_t i = 0; i < nThread; ++i)
        FThreadLink.emplace_back([this, stop = FStopLink.get_token(), i] { RunLoader(stop, i); });
}

bool TListImage::PopLoading(int32_t indice, int32_t& item) {
    std::lock_guard lock(FLock);
    if (FTopStack < 0) return false;
    item = FListOnLoading[static_cast<size_t>(FTopStack)];
    --FTopStack;
    FInLoading[static_cast<size_t>(indice)] = item;
    return true;
}

void TListImage::RunLoader(std::stop_token stop, int32_t indice) {
    try {
        const int64_t total = int64_t{CountImage()} + CountObject();
        // Each item is taken from the top of the loading stack, where the
        // images that a panel or a preview asks for are moved.
        int32_t item = 0;
        while (!stop.stop_requested() && PopLoading(indice, item)) {
            if (item >= LoadingObjectFlag)
                FDatiObject.at(static_cast<size_t>(item - LoadingObjectFlag))->Link();
            else
                FDatiImage.at(static_cast<size_t>(item))->Link();
            const int64_t done = FLoaded.fetch_add(1) + 1;
            if (FIsRefreshBar)
                FHost->Post(TMessageTarget::FirstMonitor, MsgLoadingProgress,
                            RoundDouble(static_cast<double>(done) * 100 / static_cast<double>(total)), 0);
            // The loader that links the last item says that loading is over.
            if (done == total && !stop.stop_requested())
                FHost->Post(TMessageTarget::Browser, MsgBrowserCommand, CmdLoadingFinished, 0);
        }
    } catch (...) {
        // A loader that fails ends without a word; what it did not link links on first use.
    }
}

void TListImage::RequestLinkStop() { FStopLink.request_stop(); }

void TListImage::LinkStop() {
    RequestLinkStop();
    for (auto& t : FThreadLink)
        if (t.joinable()) t.join();
    FThreadLink.clear();
    std::lock_guard lock(FLock);
    FTopStack = -1;
}

bool TListImage::IsReady() const {
    return std::all_of(FDatiImage.begin(), FDatiImage.end(), [](const auto& d) { return d->IsLink(); });
}

bool TListImage::RequestOnLoadingImage(int32_t Idx) {
    bool found = false;
    {
        std::lock_guard lock(FLock);
        for (int32_t p = 0; p <= FTopStack; ++p) {
            if (FListOnLoading[static_cast<size_t>(p)] != Idx) continue;
            found = true;
            std::rotate(FListOnLoading.begin() + p, FListOnLoading.begin() + p + 1,
                        FListOnLoading.begin() + FTopStack + 1);
            break;
        }
    }
    // A copy's source is wanted in its own list as well (never under this list's lock).
    if (Idx >= 0 && Idx < CountImage()) {
        const TDatiImage& d = *FDatiImage[static_cast<size_t>(Idx)];
        if (d.FTipoLink == LinkSharedStream && d.FDatiStream && d.FDatiStream->ListImagePtr) {
            TListImage& src = *d.FDatiStream->ListImagePtr;
            src.RequestOnLoadingImage(src.GetIndexDatiImage(d.FDatiStream));
        }
    }
    return found;
}

std::vector<int32_t> TListImage::LoadingStack() const {
    std::lock_guard lock(FLock);
    return {FListOnLoading.begin(), FListOnLoading.begin() + (FTopStack + 1)};
}

} // namespace korva
