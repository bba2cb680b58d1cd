/*
 * Gives the base of per-image measurements its hit test, selection toggle and move, and gives the
 * study host its defaults. By default a remote fetch throws, image files open through
 * study_detail::OpenForReading, and unreadable-image and log calls do nothing. NullStudyHost hands
 * out one shared host whose NewObjGraf returns null.
 */
#include "display/study/ObjGraf.h"

#include <cmath>

#include "display/study/DisplayStudyMessages.h"
#include "display/study/ListImages_detail.h"
#include "display/study/StudyHost.h"
#include "platform/error.h"

namespace korva {

TVector2i TObjGraf::Screen(const TVector2f& Q, const TVector2i& Dims, const TRefGlobale& refDisplay) {
    // The image point is taken at z = 0, mapped to a pixel through refDisplay, then to a pixel
    // index in Dims.
    return CentredToPixelIndex(GlobaleToPixel(TVector3f{Q.x, Q.y, 0}, refDisplay), Dims);
}

int32_t TObjGraf::MouseInPoint(const TVector2i& P, const TVector2i& Dims, const TRefGlobale& refDisplay) {
    const TVector2i t = Screen(TVector2f{C.x + TexP.x, C.y + TexP.y}, Dims, refDisplay);
    // Only the text point C + TexP is tested: a distance of 2 gives -1, a distance of 3 gives 0.
    return std::hypot(double(P.x) - t.x, double(P.y) - t.y) < NearDistance ? -1 : 0;
}

bool TObjGraf::Select(const TVector2i& P, const TVector2i& Dims, const TRefGlobale& refDisplay) {
    const bool hit = MouseInObject(P, Dims, refDisplay);
    // Each hit flips the flag, so a second hit on the same shape deselects it.
    if (hit) IsSelect = !IsSelect;
    return hit;
}

void TObjGraf::MoveCenterDelta(const TVector2f& dP) {
    C.x += dP.x;
    C.y += dP.y;
}

std::unique_ptr<TObjGraf> TNullStudyHost::NewObjGraf(int32_t) { return nullptr; }

std::string IStudyHost::FetchRemoteObject(const TRemoteObjectRef&, std::stop_token) {
    throw EKorva(msg::RemoteArchiveNotLinked);
}

std::shared_ptr<TFileStream> IStudyHost::OpenImageFile(const std::filesystem::path& path) {
    return study_detail::OpenForReading(path);
}

void IStudyHost::ImageUnreadable(const std::string&, const std::string&) {}

void IStudyHost::LogLine(int, const std::string&) {}

IStudyHost& NullStudyHost() {
    // The function-local static is built on the first call and returned on every call after.
    static TNullStudyHost host;
    return host;
}

} // namespace korva
