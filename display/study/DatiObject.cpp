#include "display/study/ListImages.h"

#include <algorithm>

#include "dicom/Dataset.h"
#include "dicom/FileDicom.h"
#include "display/study/ListImages_detail.h"

namespace korva {

using study_detail::FileExists;
using study_detail::OpenForReading;

// ============================================================== TDatiObject

TDatiObject::TDatiObject(IStudyHost& host) : DSet(std::make_unique<TDataset>()), FHost(&host) { Clear(); }

TDatiObject::~TDatiObject() { UnLink(); }

void TDatiObject::Clear() {
    UnLink();
    std::lock_guard lock(FLockStream);
    FTipoLink = LinkNone;
    ListImagePtr = nullptr;
    Tipo = -1;
    DSet->Clear();
    FPathFile.clear();
    FUnreadable.clear();
    StudyUID.clear();
    SerieUID.clear();
    InstanceUID.clear();
    ClassUID.clear();
    PathFileServer.clear();
    SerieNumber = InsNumber = 0;
    FRemoteTentativi = 0;
    FFetchFailed = false;
    FFailureShown = false;
    Stato.store(StatoUnlinked, std::memory_order_release);
}

std::string TDatiObject::GetPathFile() const {
    std::lock_guard lock(FLockStream);
    return FPathFile;
}

void TDatiObject::SetPathFile(const std::string& path, TTipoLink kind) {
    std::lock_guard lock(FLockStream);
    FPathFile = path;
    FTipoLink = kind;
}

void TDatiObject::UnLink() {
    std::lock_guard lock(FLockStream);
    if (Stato.load(std::memory_order_relaxed) >= 0) FStream.reset();
    Stato.store(StatoUnlinked, std::memory_order_release);
}

void TDatiObject::Link(std::stop_token stop) {
    bool linked = false;
    {
        std::lock_guard lock(FLockStream);
        if (Stato.load(std::memory_order_relaxed) >= 0) return;
        switch (FTipoLink) {
        case LinkLocalFile:
            try {
                if (FileExists(FPathFile))
                    FStream = OpenForReading(FPathFile);
                else
                    FPathFile.clear();
                Stato.store(StatoReadFrame, std::memory_order_release);
            } catch (...) {
                FStream.reset();
                FPathFile.clear();
            }
            break;
        case LinkRemote:
            // Only a loader fetches (its stop ends the transfer): the window's
            // thread leaves the object for one.
            if (!stop.stop_possible()) return;
            FUnreadable.clear();
            FFetchFailed = false;
            FFailureShown = false;
            try {
                FPathFile = FHost->FetchRemoteObject({StudyUID, SerieUID, InstanceUID, PathFileServer}, stop);
                FStream = OpenForReading(FPathFile);
                Stato.store(StatoReadFrame, std::memory_order_release);
            } catch (...) {
                FStream.reset();
                FPathFile.clear();
                // Ended by the loaders' stop: no attempt spent, nothing to tell.
                if (stop.stop_requested()) return;
                // A failed download, retried while attempts are left.
                FUnreadable = std::string(msg::FetchFailed) + ": " + study_detail::CaughtText();
                FFetchFailed = true;
                if (--FRemoteTentativi <= 0) Stato.store(StatoReadFrame, std::memory_order_release);
            }
            break;
        default: Stato.store(StatoReadFrame, std::memory_order_release); break;
        }
        linked = true;
    }
    if (linked && ListImagePtr)
        FHost->Post(TMessageTarget::Report, MsgReportRefresh, ListImagePtr->GetIndexDatiObject(this), 0);
}

void TDatiObject::RetryFailedFetch() {
    std::lock_guard lock(FLockStream);
    if (FTipoLink != LinkRemote || !FFetchFailed) return;
    FFetchFailed = false;
    FFailureShown = false;
    FStream.reset();
    FRemoteTentativi = std::max(FRemoteTentativi, 1);
    Stato.store(StatoUnlinked, std::memory_order_release);
}

std::string TDatiObject::UnreadableReason() const {
    std::lock_guard lock(FLockStream);
    return FUnreadable;
}

bool TDatiObject::WriteFileDicom(TFileDicom& fd) {
    fd.Clear();
    std::lock_guard lock(FLockStream);
    if (!IsLink() || !FStream) return false;
    FStream->SetPosition(0);
    fd.Read(*FStream, SYNTAX_UNDEF, LOAD_ALL);
    return true;
}

} // namespace korva
