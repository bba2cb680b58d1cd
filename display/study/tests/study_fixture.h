#pragma once
// Shared by the study-model tests: a host that records what it is posted, a
// measurement that only carries its selection, and DICOM files made by
// DCMTK's dump2dcm from text.
#include <gtest/gtest.h>


#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "display/study/ListImages.h"
#include "testsupport/korva_test.h"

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

class TFakeHost : public IStudyHost {
public:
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
    void PrintFile(const std::string& path) override { printed.push_back(path); }
    void ShowTags(const std::vector<std::string>& lines) override { tags = lines; }

    std::vector<TPosted> Posted() const {
        std::lock_guard lock(mutex_);
        return posted_;
    }
    std::vector<std::string> printed;
    std::vector<std::string> tags;

private:
    mutable std::mutex mutex_;
    std::vector<TPosted> posted_;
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

inline std::string Words(const std::vector<uint16_t>& w) {
    std::string s;
    char buf[8];
    for (size_t i = 0; i < w.size(); ++i) {
        std::snprintf(buf, sizeof buf, "%s%04x", i ? "\\" : "", w[i]);
        s += buf;
    }
    return s;
}

// Writes name.dcm in dir as sp describes it, through dump2dcm; the path, or empty
// when dump2dcm is missing or fails.
inline fs::path MakeImage(const fs::path& dir, const std::string& name, const TImageSpec& sp) {
    std::vector<uint16_t> px = sp.pixels;
    px.resize(static_cast<size_t>(sp.cols) * sp.rows * sp.frames, 0);
    std::string t;
    t += "(0008,0016) UI =CTImageStorage\n";
    t += "(0008,0018) UI 1.2.3.9." + std::to_string(sp.seriesNumber) + "." + std::to_string(sp.instance) + "\n";
    t += "(0008,0060) CS [CT]\n";
    t += "(0010,0010) PN [Doe^John]\n";
    t += "(0020,000d) UI 1.2.3\n";
    t += "(0020,000e) UI " + sp.seriesUid + "\n";
    t += "(0020,0011) IS " + std::to_string(sp.seriesNumber) + "\n";
    t += "(0020,0013) IS " + std::to_string(sp.instance) + "\n";
    t += "(0028,0002) US 1\n";
    t += "(0028,0004) CS " + sp.photometric + "\n";
    t += "(0028,0010) US " + std::to_string(sp.rows) + "\n";
    t += "(0028,0011) US " + std::to_string(sp.cols) + "\n";
    if (!sp.spacing.empty()) t += "(0028,0030) DS " + sp.spacing + "\n";
    t += "(0028,0100) US 16\n(0028,0101) US 16\n(0028,0102) US 15\n(0028,0103) US 0\n";
    t += sp.more;
    t += "(7fe0,0010) OW " + Words(px) + "\n";
    const fs::path dump = dir / (name + ".txt"), out = dir / (name + ".dcm");
    std::ofstream(dump) << t;
    // Pixel data of larger images is one long line.
    const std::string maxLine = std::to_string(std::max<size_t>(t.size(), 4096));
    if (RunExitCode({"dump2dcm", "+l", maxLine, dump.string(), out.string()}) != 0) return {};
    return out;
}

} // namespace korva::test
