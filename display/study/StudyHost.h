#pragma once
// What the study model needs of the viewer above it, as small interfaces that
// the viewer implements (and tests fake): posting window messages, the
// corner-text model and settings of the configuration, measurement objects,
// the print library, the tags window, and the renderer that shows an image.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace korva {

class TDataset;
class TObjGraf;
class TFileStream;

// A remote object as the archive names it: where it goes in the local buffer
// (its UIDs) and where it lies on the server.
struct TRemoteObjectRef {
    std::string StudyUID, SerieUID, InstanceUID, PathFileServer;
};

// Window messages, numbered from 1024 as the viewer's windows know them.
inline constexpr uint32_t WM_USER_BASE = 1024;
inline constexpr uint32_t MsgBrowserCommand = WM_USER_BASE + 1;  // WParam command, LParam argument
inline constexpr uint32_t MsgRefreshPanel = WM_USER_BASE + 2;    // WParam monitor, LParam panel
inline constexpr uint32_t MsgRefreshPreview = WM_USER_BASE + 4;  // WParam preview generation, LParam series
inline constexpr uint32_t MsgLoadingProgress = WM_USER_BASE + 5; // WParam percent, -1 at the start
inline constexpr uint32_t MsgReportRefresh = WM_USER_BASE + 10;  // WParam object index
// Browser command: every item of the list is linked.
inline constexpr int32_t CmdLoadingFinished = 31;

// The windows that study messages go to.
enum class TMessageTarget : uint8_t { Browser, FirstMonitor, Report, AutoDownload };

// The viewer's side. Every member may be called from a loader thread, except
// NewObjGraf, PrintFile and ShowTags (GUI thread only). Messages are posted,
// never sent: Post must not wait for the receiving window.
class IStudyHost {
public:
    virtual ~IStudyHost() = default;
    virtual void Post(TMessageTarget target, uint32_t msg, int64_t wParam, int64_t lParam) = 0;
    // Corner-text model lines ("q:text") for a modality and SOP class; the
    // lines stay valid and unchanged while any list of the host exists (the
    // configuration is read once, before the first study).
    virtual const std::vector<std::string>& OverlayModel(std::string_view modality,
                                                         std::string_view sopClassUid) = 0;
    // The model lines one image compiles, given the data set ds of its
    // header as it is read: OverlayModel's, unless the host fits its model
    // to the image.
    virtual std::vector<std::string> ImageOverlayModel(std::string_view modality, std::string_view sopClassUid,
                                                       const TDataset& /*ds*/) {
        return OverlayModel(modality, sopClassUid);
    }
    // Whether corner texts show on images as they are made or cleared.
    virtual bool OverlayOnNewImages() = 0;
    // A measurement of kind 1 line, 2 ellipse, 3 rectangle, 4 angle; nullptr for another kind.
    virtual std::unique_ptr<TObjGraf> NewObjGraf(int32_t kind) = 0;
    // Hands a file to the print library (started on first use).
    virtual void PrintFile(const std::string& path) = 0;
    // Shows the text of a whole file in the tags window.
    virtual void ShowTags(const std::vector<std::string>& lines) = 0;
    // Brings a remote object into the local buffer (unless it is there) and
    // returns its path; raises on failure. Loader threads and the GUI thread
    // call it. A stop requested on stop ends the transfer at once (it raises,
    // and keeps nothing of the object), so that stopping the loaders never
    // waits for a download. A host without a remote archive fails every fetch.
    virtual std::string FetchRemoteObject(const TRemoteObjectRef& ref, std::stop_token stop);
    // Opens the file of an image or a non-image object for its read (by a
    // loader thread or the GUI thread); raises EKorva when it cannot
    // (ETooManyOpenFiles for lack of descriptors). Default: the file read
    // through the system.
    virtual std::shared_ptr<TFileStream> OpenImageFile(const std::filesystem::path& path);
    // An image whose file could not be opened or read as DICOM (path empty
    // when the medium lacks it), with the reader's reason; once per image.
    // Loader threads and the GUI thread call it; it never raises. Default: nothing.
    virtual void ImageUnreadable(const std::string& path, const std::string& reason);
    // One line for the viewer's log at one of its levels (TLog's). Any thread
    // calls it; it never raises. Default: nothing.
    virtual void LogLine(int level, const std::string& line);
};

// Posts nothing, has no models, makes no measurements: for lists without a viewer.
class TNullStudyHost : public IStudyHost {
public:
    void Post(TMessageTarget, uint32_t, int64_t, int64_t) override {}
    const std::vector<std::string>& OverlayModel(std::string_view, std::string_view) override { return none_; }
    bool OverlayOnNewImages() override { return true; }
    std::unique_ptr<TObjGraf> NewObjGraf(int32_t) override;
    void PrintFile(const std::string&) override {}
    void ShowTags(const std::vector<std::string>&) override {}

private:
    const std::vector<std::string> none_{};
};
IStudyHost& NullStudyHost();

// The renderer that currently shows an image (a panel's), seen from the image.
// GUI thread only.
class IImageView {
public:
    virtual ~IImageView() = default;
    // The image leaves the renderer (it shows none afterwards).
    virtual void DetachImage() = 0;
    // Redraws from the image's render level on.
    virtual void UpdateDisplay() = 0;
    // Repaints without redrawing (the border shows the selection).
    virtual void Repaint() = 0;
    virtual int32_t MonitorIndex() const = 0;
    virtual int32_t PanelIndex() const = 0;
    // Stops cine when the renderer runs one.
    virtual void StopCine() {}
};

} // namespace korva
