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
#include "testsupport/sample_image.h"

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

inline std::string HexList(const std::vector<int32_t>& v, int bytes) { return SampleHexList(v, bytes); }

// dir/name.dcm as im describes it; empty when dump2dcm is missing or fails.
inline fs::path MakePrintImage(const fs::path& dir, const std::string& name, const TPrintImage& im) {
    TSampleImage s;
    s.sopInstanceUid = "1.2.826.0.1.3680043.2.1143.9." + name;
    s.modality = im.modality;
    s.patientId = "PID7";
    s.photometric = im.photometric;
    s.cols = im.cols;
    s.rows = im.rows;
    s.samples = im.samples;
    s.frames = im.frames;
    s.bitsAllocated = im.bitsAllocated;
    s.bitsStored = im.bitsStored;
    s.pixelRepresentation = im.pixelRepresentation;
    s.spacing = im.spacing;
    s.window = im.window;
    s.more = im.more;
    s.values = im.values;
    s.sampleCount = static_cast<size_t>(std::max(im.sampleCount, 0));
    return WriteSampleImage(dir, name, s);
}

} // namespace korva::test
