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
        FRunning = nThread;
        FUserWanted.clear();
    }
    FLoaded = 0;
    FRequeued = 0;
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

void TListImage::StartLoader() {
    // No loader runs: those that ran are past their last use of the list.
    for (auto& t : FThreadLink)
        if (t.joinable()) t.join();
    FThreadLink.clear();
    {
        std::lock_guard lock(FLock);
        FInLoading.assign(1, -1);
    }
    FThreadLink.emplace_back([this, stop = FStopLink.get_token()] { RunLoader(stop, 0); });
}

bool TListImage::PopLoading(int32_t indice, int32_t& item) {
    std::lock_guard lock(FLock);
    if (FTopStack < 0) {
        // Counted out under the lock that requests take: a request made
        // after this starts a loader of its own.
        --FRunning;
        return false;
    }
    item = FListOnLoading[static_cast<size_t>(FTopStack)];
    --FTopStack;
    FInLoading[static_cast<size_t>(indice)] = item;
    return true;
}

void TListImage::DoneLoading(int32_t indice) {
    std::lock_guard lock(FLock);
    FInLoading[static_cast<size_t>(indice)] = -1;
}

bool TListImage::LinkItem(int32_t item, const std::stop_token& stop) {
    if (item >= LoadingObjectFlag) {
        FDatiObject.at(static_cast<size_t>(item - LoadingObjectFlag))->Link(stop);
        return true;
    }
    TDatiImage& d = *FDatiImage.at(static_cast<size_t>(item));
    d.Link(stop);
    // Stopped in the middle of its file: left for its next link; what waits
    // for it is posted when the loaders have stopped.
    if (!d.IsLink() && stop.stop_requested()) return false;
    d.PostPending();
    return true;
}

void TListImage::CountLinked(const std::stop_token& stop) {
    const int64_t done = FLoaded.fetch_add(1) + 1;
    // An item asked for again (a remote image fetched anew) is one more.
    const int64_t total = int64_t{CountImage()} + CountObject() + FRequeued.load();
    if (FIsRefreshBar)
        FHost->Post(TMessageTarget::FirstMonitor, MsgLoadingProgress,
                    RoundDouble(static_cast<double>(done) * 100 / static_cast<double>(total)), 0);
    // Whoever links the last item says that loading is over.
    if (done == total && !stop.stop_requested())
        FHost->Post(TMessageTarget::Browser, MsgBrowserCommand, CmdLoadingFinished, 0);
}

void TListImage::RunLoader(std::stop_token stop, int32_t indice) {
    bool running = true;
    try {
        // Each item is taken from the top of the loading stack, where the
        // images that a panel or a preview asks for are moved.
        int32_t item = 0;
        while (!stop.stop_requested() && (running = PopLoading(indice, item))) {
            const bool linked = LinkItem(item, stop);
            DoneLoading(indice);
            if (!linked) break;
            CountLinked(stop);
        }
    } catch (...) {
        // A loader that fails ends without a word; what it did not link links on first use.
    }
    if (running) {
        std::lock_guard lock(FLock);
        --FRunning;
    }
}

void TListImage::WantNow(int32_t item, bool& start) {
    start = false;
    // Fetched now, by a loader or the user's fetch, or waiting for the latter.
    if (std::find(FInLoading.begin(), FInLoading.end(), item) != FInLoading.end() || item == FUserItem) return;
    if (const auto at = std::find(FUserWanted.begin(), FUserWanted.end(), item); at != FUserWanted.end()) {
        // Asked again: the next to be fetched.
        std::rotate(at, at + 1, FUserWanted.end());
        return;
    }
    // Off the stack, so that no loader takes it as well; one that is no
    // longer on it (fetched and failed) is one item more to link.
    const auto top = FListOnLoading.begin() + (FTopStack + 1);
    if (const auto at = std::find(FListOnLoading.begin(), top, item); at != top) {
        FListOnLoading.erase(at);
        --FTopStack;
    } else {
        ++FRequeued;
    }
    FUserWanted.push_back(item);
    start = !FUserRunning;
    if (start) FUserRunning = true;
}

void TListImage::StartUserFetch() {
    // The thread that ran before has said it ends: it is past its last use of the list.
    if (FUserThread.joinable()) FUserThread.join();
    FUserThread = std::jthread([this, stop = FStopLink.get_token()] { RunUserFetch(stop); });
}

void TListImage::RunUserFetch(std::stop_token stop) {
    bool running = true;
    try {
        for (;;) {
            int32_t item = -1;
            {
                std::lock_guard lock(FLock);
                FUserItem = -1;
                // Said under the lock that requests take: one made after
                // this starts a thread of its own, none is left waiting.
                if (stop.stop_requested() || FUserWanted.empty()) {
                    FUserRunning = running = false;
                    break;
                }
                item = FUserWanted.back();
                FUserWanted.pop_back();
                FUserItem = item;
            }
            if (!LinkItem(item, stop)) break;
            CountLinked(stop);
        }
    } catch (...) {
        // As a loader: what it did not link links when it is next asked for.
    }
    if (running) {
        std::lock_guard lock(FLock);
        FUserItem = -1;
        FUserRunning = false;
    }
}

void TListImage::RequestLinkStop() { FStopLink.request_stop(); }

void TListImage::LinkStop() {
    // Asked first, then joined: a loader's read of a huge file ends at its
    // next slice, so no join waits for the rest of a file.
    RequestLinkStop();
    for (auto& t : FThreadLink)
        if (t.joinable()) t.join();
    bool ran = !FThreadLink.empty();
    FThreadLink.clear();
    if (FUserThread.joinable()) {
        FUserThread.join();
        ran = true;
    }
    {
        std::lock_guard lock(FLock);
        FTopStack = -1;
        std::fill(FInLoading.begin(), FInLoading.end(), -1);
        FUserWanted.clear();
    }
    // Panels and previews that waited for an image the loaders did not link
    // are refreshed: they read it themselves now.
    if (ran)
        for (auto& d : FDatiImage) d->PostPending();
}

bool TListImage::IsReady() const {
    return std::all_of(FDatiImage.begin(), FDatiImage.end(), [](const auto& d) { return d->IsLink(); });
}

bool TListImage::MoveToTop(int32_t item) {
    for (int32_t p = 0; p <= FTopStack; ++p) {
        if (FListOnLoading[static_cast<size_t>(p)] != item) continue;
        std::rotate(FListOnLoading.begin() + p, FListOnLoading.begin() + p + 1, FListOnLoading.begin() + FTopStack + 1);
        return true;
    }
    return false;
}

bool TListImage::QueueItem(int32_t item, bool remote, bool& start) {
    // Fetched, or to be, by the fetch of what the user opens: no loader takes
    // it as well (it would wait for that fetch, and what it would fetch next with it).
    if (item == FUserItem || std::find(FUserWanted.begin(), FUserWanted.end(), item) != FUserWanted.end()) {
        start = false;
        return true;
    }
    bool queued = std::find(FInLoading.begin(), FInLoading.end(), item) != FInLoading.end() || MoveToTop(item);
    if (!queued && remote) {
        FListOnLoading.resize(static_cast<size_t>(FTopStack + 1));
        FListOnLoading.push_back(item);
        ++FTopStack;
        ++FRequeued;
        queued = true;
    }
    // The loaders have ended (their walk done): one more takes it.
    start = queued && FRunning == 0;
    if (start) ++FRunning;
    return queued;
}

bool TListImage::RequestOnLoadingImage(int32_t Idx) {
    bool found = false;
    {
        std::lock_guard lock(FLock);
        found = MoveToTop(Idx);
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

bool TListImage::LinkInBackground(int32_t idx, const TPendingPost& post, bool opened) {
    if (idx < 0 || idx >= CountImage()) return false;
    TDatiImage& d = *FDatiImage[static_cast<size_t>(idx)];
    if (d.IsLink()) return false;
    bool queued = false, start = false, startUser = false, stopped = false;
    {
        std::lock_guard lock(FLock);
        stopped = FStopLink.stop_requested();
        if (!stopped) {
            // A download may take minutes: a remote image is never fetched
            // by the caller (the GUI thread). One the user opens never waits
            // behind the loaders' downloads; a preview's goes on the stack
            // again (a failed fetch shown again is retried so).
            if (opened && d.FTipoLink == LinkRemote) {
                WantNow(idx, startUser);
                queued = true;
            } else {
                queued = QueueItem(idx, d.FTipoLink == LinkRemote, start);
            }
        }
    }
    if (start) StartLoader();
    if (startUser) StartUserFetch();
    // Taken off the stack by a loader since: it links the image and then
    // makes the posts (or the image is linked already, and the caller reads it).
    // With the loaders stopped, a remote image waits for the next ones: the
    // caller never fetches it.
    if (queued || (stopped && d.FTipoLink == LinkRemote)) return d.WhenLinked(post);
    // A copy links its source: when the source's own loaders read it, the
    // copy links once they have (without waiting for their read).
    if (d.FTipoLink == LinkSharedStream && d.FDatiStream && d.FDatiStream->ListImagePtr) {
        TListImage& src = *d.FDatiStream->ListImagePtr;
        return src.LinkInBackground(src.GetIndexDatiImage(d.FDatiStream), post, opened);
    }
    return false;
}

bool TListImage::LinkObjectInBackground(int32_t idx) {
    if (idx < 0 || idx >= CountObject()) return false;
    TDatiObject& o = *FDatiObject[static_cast<size_t>(idx)];
    if (o.IsLink()) return false;
    const int32_t item = idx + LoadingObjectFlag;
    const bool remote = o.TipoLink() == LinkRemote;
    bool queued = false, start = false, startUser = false;
    {
        std::lock_guard lock(FLock);
        // Stopped: a remote object waits for the next loaders.
        if (FStopLink.stop_requested()) return remote;
        if (remote) {
            // Opened by the user: never behind the loaders' downloads.
            WantNow(item, startUser);
            queued = true;
        } else {
            queued = QueueItem(item, remote, start);
        }
    }
    if (start) StartLoader();
    if (startUser) StartUserFetch();
    return queued;
}

std::vector<int32_t> TListImage::LoadingStack() const {
    std::lock_guard lock(FLock);
    return {FListOnLoading.begin(), FListOnLoading.begin() + (FTopStack + 1)};
}

} // namespace korva
