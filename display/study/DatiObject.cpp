#include "display/study/ListImages.h"

#include "dicom/Dataset.h"
#include "dicom/FileDicom.h"
#include "display/study/ListImages_detail.h"

namespace korva {

using study_detail::FileExists;
using study_detail::OpenForReading;

namespace {
// The identity of the file at path, which is opened and closed again: an
// object keeps no file open between its reads.
TFileIdentity IdentityOfFile(const std::string& path) { return FileIdentityOf(*OpenForReading(path)); }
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
    StudyUID.clear();
    SerieUID.clear();
    InstanceUID.clear();
    ClassUID.clear();
    PathFileServer.clear();
    SerieNumber = InsNumber = 0;
    FRemoteTentativi = 0;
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
                    FIdentity = IdentityOfFile(FPathFile);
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
            try {
                FPathFile = FHost->FetchRemoteObject({StudyUID, SerieUID, InstanceUID, PathFileServer}, stop);
                FIdentity = IdentityOfFile(FPathFile);
                FHasFile = true;
                Stato.store(StatoReadFrame, std::memory_order_release);
            } catch (...) {
                FHasFile = false;
                FPathFile.clear();
                // Ended by the loaders' stop: no attempt spent, nothing to tell.
                if (stop.stop_requested()) return;
                // A failed download, retried while attempts are left.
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

bool TDatiObject::WriteFileDicom(TFileDicom& fd) {
    fd.Clear();
    std::lock_guard lock(FLockStream);
    if (!IsLink() || !FHasFile) return false;
    const std::shared_ptr<TFileStream> file = OpenForReading(FPathFile);
    study_detail::CheckSameFile(*file, FIdentity, FPathFile);
    fd.Read(*file, SYNTAX_UNDEF, LOAD_ALL);
    return true;
}

} // namespace korva
