#pragma once
// Test fixture: a data set built in memory, one attribute per call (values
// only, no stream).
#include <cstdint>
#include <string_view>
#include <vector>

#include "dicom/Dataset.h"
#include "dicom/DicomTables.h"
#include "dicom/Element.h"
#include "platform/stream.h"

namespace korva::test {

struct DatasetBuilder : TDataset {
    DatasetBuilder& S(uint32_t tag, std::string_view v, TVRCode vr) {
        UpdateValueAsMultipleString(tag, v, vr);
        return *this;
    }
    // Text as a file may hold it, taken by the reader from explicit VR bytes
    // (a VR with a 2-byte length): the setters refuse what is no value of its
    // VR (a DS "abc"), files may still hold it.
    DatasetBuilder& AsRead(uint32_t tag, std::string_view v, TVRCode vr) {
        std::vector<uint8_t> b{uint8_t(tag >> 16), uint8_t(tag >> 24), uint8_t(tag), uint8_t(tag >> 8),
                               uint8_t(VRNames[vr][0]), uint8_t(VRNames[vr][1]), uint8_t(v.size()), uint8_t(v.size() >> 8)};
        b.insert(b.end(), v.begin(), v.end());
        EliminaElement(tag);
        TMemoryStream ms(std::move(b));
        Read(ms, SYNTAX_EXPLICIT_LE, 0, LOAD_ALL, 0);
        return *this;
    }
    DatasetBuilder& I(uint32_t tag, int32_t v, TVRCode vr) {
        UpdateValueAsInteger(tag, v, vr);
        return *this;
    }
    DatasetBuilder& F(uint32_t tag, double v, TVRCode vr) {
        UpdateElement(tag, vr)->SetAsFloat(v);
        return *this;
    }
};

} // namespace korva::test
