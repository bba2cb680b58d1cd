#pragma once
// Shared by the study-model tests: a host that records what it is posted, a
// measurement that only carries its selection, and DICOM files made by
// DCMTK's dump2dcm from text.
#include <gtest/gtest.h>


#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "display/study/ListImages.h"
#include "display/study/ListImages_detail.h"
#include "testsupport/korva_test.h"
#include "testsupport/sample_image.h"

namespace korva::test {

struct TPosted {
    TMessageTarget target;
    uint32_t msg;
    int64_t wParam, lParam;
    bool operator==(const TPosted&) const = default;
};

class TMark : public TObjGraf {
public:
    void Draw(TDisplay&, const TRefGlobale&) override {}
    void Calculate(TDatiImage&) override {}
    bool MouseInObject(const TVector2i&, const TVector2i&, const TRefGlobale&) override { return false; }
    void MovePoint(int32_t, const TVector2f&) override {}
    void AutoCalcTexPoint() override {}
    TVector2f CalcLinkText() override { return C; }
};

// A file on a slow medium: every read waits 4 ms and gives at most 16 bytes,
// so that a reader looking at 64 KiB takes some 20 seconds, and a loader's
// stop, checked before each read, ends it within one.
class TSlowFile final : public TFileStream {
public:
    explicit TSlowFile(const fs::path& p) : TFileStream(p, OpenRead) {}
    size_t Read(void* buffer, size_t n) override {
        std::this_thread::sleep_for(std::chrono::milliseconds(4));
        return TFileStream::Read(buffer, std::min<size_t>(n, 16));
    }
};

class TFakeHost : public IStudyHost {
public:
    // The image file read from a slow medium (TSlowFile); none when empty.
    // Set before any read.
    fs::path slowFile;
    // While set, every open fails as it does when the process holds as many
    // files as it may.
    std::atomic<bool> noDescriptorLeft{false};
    // Called with each post, on the posting thread, before it is recorded.
    std::function<void(const TPosted&)> onPost;
    std::vector<std::string> model;

    void Post(TMessageTarget target, uint32_t msg, int64_t wParam, int64_t lParam) override {
        const TPosted p{target, msg, wParam, lParam};
        if (onPost) onPost(p);
        std::lock_guard lock(mutex_);
        posted_.push_back(p);
    }
    const std::vector<std::string>& OverlayModel(std::string_view, std::string_view) override { return model; }
    bool OverlayOnNewImages() override { return true; }
    std::unique_ptr<TObjGraf> NewObjGraf(int32_t kind) override {
        return kind >= 1 && kind <= 4 ? std::make_unique<TMark>() : nullptr;
    }
    std::shared_ptr<TFileStream> OpenImageFile(const fs::path& path) override {
        if (noDescriptorLeft) study_detail::ThrowNoDescriptorLeft();
        if (!slowFile.empty() && path == slowFile) return std::make_shared<TSlowFile>(path);
        return IStudyHost::OpenImageFile(path);
    }
    void PrintFile(const std::string& path) override { printed.push_back(path); }
    void ShowTags(const std::vector<std::string>& lines) override { tags = lines; }
    void ImageUnreadable(const std::string& path, const std::string& reason) override {
        std::lock_guard lock(mutex_);
        unreadable_.push_back(path + ": " + reason);
    }
    // The log lines of images that could not be shown: "where: reason".
    std::vector<std::string> Unreadable() const {
        std::lock_guard lock(mutex_);
        return unreadable_;
    }

    std::vector<TPosted> Posted() const {
        std::lock_guard lock(mutex_);
        return posted_;
    }
    std::vector<std::string> printed;
    std::vector<std::string> tags;

private:
    mutable std::mutex mutex_;
    std::vector<TPosted> posted_;
    std::vector<std::string> unreadable_;
};

// One image as dump2dcm text: the attributes every image here needs, then `more`.
struct TImageSpec {
    std::string seriesUid = "1.2.3.1";
    int32_t seriesNumber = 1;
    int32_t instance = 1;
    std::string photometric = "MONOCHROME2";
    int cols = 4, rows = 4;
    std::string spacing = "1\\1";
    std::vector<uint16_t> pixels;  // cols x rows x frames words; zeros when empty
    int frames = 1;                 // frames' worth of pixel data (Number of Frames goes in `more`)
    std::string more;              // further dump lines
};

// Writes name.dcm in dir as sp describes it, through dump2dcm; the path, or empty
// when dump2dcm is missing or fails.
inline fs::path MakeImage(const fs::path& dir, const std::string& name, const TImageSpec& sp) {
    TSampleImage im;
    im.sopClass = "CTImageStorage";
    im.sopInstanceUid = "1.2.3.9." + std::to_string(sp.seriesNumber) + "." + std::to_string(sp.instance);
    im.modality = "CT";
    im.patientName = "Doe^John";
    im.studyUid = "1.2.3";
    im.seriesUid = sp.seriesUid;
    im.seriesNumber = std::to_string(sp.seriesNumber);
    im.instanceNumber = std::to_string(sp.instance);
    im.photometric = sp.photometric;
    im.cols = sp.cols;
    im.rows = sp.rows;
    im.spacing = sp.spacing;
    im.bitsStored = 16;
    im.more = sp.more;
    im.values.assign(sp.pixels.begin(), sp.pixels.end());
    im.sampleCount = static_cast<size_t>(sp.cols) * sp.rows * sp.frames;
    return WriteSampleImage(dir, name, im);
}

// The file at p made huge: 16 GiB of zeros after its last element (a hole
// that takes no room on disk). The reader looks at the first 64 KiB of them to
// tell them from an element cut short: from a slow medium (a host's slowFile)
// the read of the file's header takes some 20 seconds.
inline void MakeHuge(const fs::path& p) { fs::resize_file(p, fs::file_size(p) + (uint64_t{16} << 30)); }

// Waits until the loaders have taken every image off the loading stack but
// the last `left`, and says whether they did within a bound that only guards
// against a hang.
inline bool WaitForStack(const TListImage& L, size_t left) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (L.LoadingStack().size() > left) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

} // namespace korva::test
