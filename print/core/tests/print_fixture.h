#pragma once
// Shared by the print tests: DICOM images written by DCMTK's dump2dcm from
// text (any bits, samples, frames, spacing, window and overlay), and a core
// that records the mouse. Programs that draw text make their own Qt application.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "print/core/Monitor.h"
#include "testsupport/korva_test.h"

namespace korva::test {

// A core that writes down what reaches it.
struct TRecordingCore : TCoreMonitor {
    using TCoreMonitor::TCoreMonitor;
    std::vector<std::string> calls;
    void MouseDown(TMonitorButton, TMonitorShift, int32_t X, int32_t Y) override {
        calls.push_back("down " + std::to_string(X) + "," + std::to_string(Y));
    }
    void MouseUp(TMonitorButton, TMonitorShift, int32_t X, int32_t Y) override {
        calls.push_back("up " + std::to_string(X) + "," + std::to_string(Y));
    }
    void DblClick() override { calls.push_back("dbl"); }
};

struct TPrintImage {
    std::string photometric = "MONOCHROME2";
    int cols = 8, rows = 8, frames = 0, samples = 1;
    int bitsAllocated = 16, bitsStored = 16, pixelRepresentation = 0;
    std::string spacing = "1\\1";
    std::string window;  // "width\\centre" or empty
    std::string modality = "CT";
    std::vector<int32_t> values;  // samples in file order; zeros when short
    int sampleCount = 0;          // samples in the data when not cols x rows x samples x frames
    std::string more;             // further dump lines (overlays...)
};

inline std::string HexList(const std::vector<int32_t>& v, int bytes) {
    std::string s;
    s.reserve(v.size() * (bytes * 2 + 1));
    char buf[12];
    for (size_t i = 0; i < v.size(); ++i) {
        const uint32_t u = static_cast<uint32_t>(v[i]) & (bytes == 1 ? 0xFFu : 0xFFFFu);
        std::snprintf(buf, sizeof buf, bytes == 1 ? "%s%02x" : "%s%04x", i ? "\\" : "", u);
        s += buf;
    }
    return s;
}

// dir/name.dcm as im describes it; empty when dump2dcm is missing or fails.
inline fs::path MakePrintImage(const fs::path& dir, const std::string& name, const TPrintImage& im) {
    const size_t n = im.sampleCount > 0 ? static_cast<size_t>(im.sampleCount)
                                        : static_cast<size_t>(im.cols) * im.rows * im.samples * std::max(im.frames, 1);
    std::vector<int32_t> v = im.values;
    v.resize(n, 0);
    std::string t;
    t += "(0008,0016) UI =SecondaryCaptureImageStorage\n";
    t += "(0008,0018) UI 1.2.826.0.1.3680043.2.1143.9." + name + "\n";
    t += "(0008,0060) CS [" + im.modality + "]\n";
    t += "(0010,0010) PN [Rossi^Mario]\n(0010,0020) LO [PID7]\n";
    t += "(0020,000d) UI 1.2.3.4\n(0020,000e) UI 1.2.3.4.5\n";
    t += "(0028,0002) US " + std::to_string(im.samples) + "\n";
    t += "(0028,0004) CS " + im.photometric + "\n";
    if (im.samples > 1) t += "(0028,0006) US 0\n";
    if (im.frames > 0) t += "(0028,0008) IS " + std::to_string(im.frames) + "\n";
    t += "(0028,0010) US " + std::to_string(im.rows) + "\n";
    t += "(0028,0011) US " + std::to_string(im.cols) + "\n";
    if (!im.spacing.empty()) t += "(0028,0030) DS " + im.spacing + "\n";
    t += "(0028,0100) US " + std::to_string(im.bitsAllocated) + "\n";
    t += "(0028,0101) US " + std::to_string(im.bitsStored) + "\n";
    t += "(0028,0102) US " + std::to_string(im.bitsStored - 1) + "\n";
    t += "(0028,0103) US " + std::to_string(im.pixelRepresentation) + "\n";
    if (!im.window.empty()) {
        const size_t k = im.window.find('\\');
        t += "(0028,1050) DS " + im.window.substr(k + 1) + "\n";
        t += "(0028,1051) DS " + im.window.substr(0, k) + "\n";
    }
    t += im.more;
    const int bytes = im.bitsAllocated / 8;
    t += std::string("(7fe0,0010) ") + (bytes == 1 ? "OB " : "OW ") + HexList(v, bytes) + "\n";
    const fs::path dump = dir / (name + ".txt"), out = dir / (name + ".dcm");
    std::ofstream(dump) << t;
    const std::string maxLine = std::to_string(std::max<size_t>(t.size(), 4096));
    if (RunExitCode({"dump2dcm", "+l", maxLine, dump.string(), out.string()}) != 0) return {};
    return out;
}

} // namespace korva::test
