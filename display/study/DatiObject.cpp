#include "display/study/ListImages.h"

#include <algorithm>

#include "dicom/Dataset.h"
#include "dicom/FileDicom.h"
#include "imaging/dicom/DicomRecords.h"
#include "display/study/ListImages_detail.h"
#include "platform/Logs.h"
#include "platform/numconv.h"

namespace korva {

using study_detail::FileExists;

namespace {
// The identity of the file at path, which is opened and closed again: an
// object keeps no file open between its reads.
TFileIdentity IdentityOfFile(IStudyHost& host, const std::string& path) {
    return FileIdentityOf(*host.OpenImageFile(path));
}
} // namespace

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
    if (Stato.load(std::memory_order_relaxed) >= 0) FHasFile = false;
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
                if (FileExists(FPathFile)) {
                    FIdentity = IdentityOfFile(*FHost, FPathFile);
                    FHasFile = true;
                } else {
                    FPathFile.clear();
                }
                Stato.store(StatoReadFrame, std::memory_order_release);
            } catch (const ETooManyOpenFiles&) {
                // Nothing is wrong with the file: unlinked, its path kept,
                // and the next link opens it again (nothing posted: a window
                // that links on the post would try again at once).
                FHasFile = false;
                return;
            } catch (...) {
                FHasFile = false;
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
                FIdentity = IdentityOfFile(*FHost, FPathFile);
                FHasFile = true;
                Stato.store(StatoReadFrame, std::memory_order_release);
            } catch (...) {
                FHasFile = false;
                FPathFile.clear();
                // Ended by the loaders' stop: no attempt spent, nothing to tell.
                if (stop.stop_requested()) return;
                // A failed download, retried while attempts are left. Its
                // window and the log say which object and why, as for an image.
                const std::string why = std::string(msg::FetchFailed) + ": " + study_detail::CaughtText();
                FUnreadable = InstanceUID.empty() ? why : InstanceUID + ": " + why;
                FHost->LogLine(TLog::LevelError, msg::ObjectUnreadable + FUnreadable);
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
    FHasFile = false;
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
    if (!IsLink() || !FHasFile) return false;
    const std::shared_ptr<TFileStream> file = FHost->OpenImageFile(FPathFile);
    if (const TFileIdentity now = FileIdentityOf(*file); now != FIdentity) {
        // Another version of the file (touched, copied again, its medium
        // mounted again) reads on while it holds the object listed; another
        // object under its name, or no DICOM at all, is refused.
        if (!HoldsObjectListed(*file)) throw EKorva(msg::FileChangedSinceRead + FPathFile);
        FIdentity = now;
    }
    fd.Read(*file, SYNTAX_UNDEF, LOAD_ALL);
    return true;
}

bool TDatiObject::HoldsObjectListed(TStream& file) const {
    std::string uid;
    try {
        uid = ReadImageFileMark(file).InstanceUID;
    } catch (const std::exception&) {
        return false;
    }
    file.SetPosition(0);
    return InstanceUID.empty() || numconv::TrimBlanks(uid) == numconv::TrimBlanks(InstanceUID);
}

} // namespace korva
