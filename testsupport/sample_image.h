#pragma once
// One small uncompressed DICOM image for a test, written by DCMTK's dump2dcm from
// the attributes a test names, so that the file under test is made by an
// independent writer. Header-only; no library includes it.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "testsupport/korva_test.h"

namespace korva::test {

struct TSampleImage {
    std::string sopClass = "SecondaryCaptureImageStorage";  // dump2dcm's dictionary name
    std::string sopInstanceUid = "1.2.826.0.1.3680043.2.1143.9.1";
    std::string modality = "OT";
    std::string patientName = "Rossi^Mario";
    std::string patientId;      // none when empty
    std::string studyUid = "1.2.3.4";
    std::string seriesUid = "1.2.3.4.5";
    std::string seriesNumber;   // none when empty
    std::string instanceNumber; // none when empty
    std::string photometric = "MONOCHROME2";
    int cols = 8, rows = 8, samples = 1;
    int frames = 0;             // Number of Frames, none when 0
    int bitsAllocated = 16, bitsStored = 16, pixelRepresentation = 0;
    std::string spacing = "1\\1";  // none when empty
    std::string window;         // "width\\centre", none when empty
    std::string more;           // further dump lines (overlays, sequences...)
    std::vector<int32_t> values;  // samples in file order; zeros where short
    size_t sampleCount = 0;       // samples in the data when not cols x rows x samples x frames
};

// Samples as dump2dcm's hexadecimal value list: bytes and words keep their low bits.
inline std::string SampleHexList(const std::vector<int32_t>& v, int bytes) {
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

// The dump2dcm text of the image, in tag order.
inline std::string SampleImageDump(const TSampleImage& im) {
    const size_t n = im.sampleCount > 0
                         ? im.sampleCount
                         : static_cast<size_t>(im.cols) * im.rows * im.samples * std::max(im.frames, 1);
    std::vector<int32_t> v = im.values;
    v.resize(n, 0);
    std::string t;
    t += "(0008,0016) UI =" + im.sopClass + "\n";
    t += "(0008,0018) UI " + im.sopInstanceUid + "\n";
    t += "(0008,0060) CS [" + im.modality + "]\n";
    t += "(0010,0010) PN [" + im.patientName + "]\n";
    if (!im.patientId.empty()) t += "(0010,0020) LO [" + im.patientId + "]\n";
    t += "(0020,000d) UI " + im.studyUid + "\n";
    t += "(0020,000e) UI " + im.seriesUid + "\n";
    if (!im.seriesNumber.empty()) t += "(0020,0011) IS " + im.seriesNumber + "\n";
    if (!im.instanceNumber.empty()) t += "(0020,0013) IS " + im.instanceNumber + "\n";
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
    const int bytes = im.bitsAllocated <= 8 ? 1 : 2;
    t += std::string("(7fe0,0010) ") + (bytes == 1 ? "OB " : "OW ") + SampleHexList(v, bytes) + "\n";
    return t;
}

// Writes dir/name.dcm (a Part 10 file in explicit little endian) from its dump
// dir/name.txt; the path, or empty when dump2dcm is missing or fails.
inline std::filesystem::path WriteSampleImage(const std::filesystem::path& dir, const std::string& name,
                                              const TSampleImage& im) {
    const std::string t = SampleImageDump(im);
    const std::filesystem::path dump = dir / (name + ".txt"), out = dir / (name + ".dcm");
    std::ofstream(dump) << t;
    // The pixel data of a larger image is one long line.
    const std::string maxLine = std::to_string(std::max<size_t>(t.size(), 4096));
    if (RunExitCode({"dump2dcm", "+l", maxLine, "--write-xfer-little", dump.string(), out.string()}) != 0) return {};
    return out;
}

// The bytes of an explicit VR little endian file whose Patient's Name
// (0010,0010) carries the made-up VR "ZZ" (with the 4-byte length of an
// unknown VR): DCMTK reads the value as UN and warns. Empty when the file has
// no such element in PN.
inline std::string WithMadeUpPatientNameVr(std::string file) {
    static const std::string pn("\x10\x00\x10\x00PN", 6);
    const size_t at = file.find(pn);
    if (at == std::string::npos || at + 8 > file.size()) return {};
    const auto b = [&](size_t i) { return static_cast<unsigned char>(file[at + i]); };
    const std::string zz{'\x10', '\x00', '\x10', '\x00', 'Z', 'Z', '\0', '\0', static_cast<char>(b(6)),
                         static_cast<char>(b(7)), '\0', '\0'};
    return file.replace(at, 8, zz);
}

} // namespace korva::test
