#pragma once
// Test fixture: a data set built in memory, one attribute per call (values
// only, no stream).
#include <cstdint>
#include <string_view>

#include "dicom/Dataset.h"
#include "dicom/Element.h"

namespace korva::test {

struct DatasetBuilder : TDataset {
    DatasetBuilder& S(uint32_t tag, std::string_view v, TVRCode vr) {
        UpdateValueAsMultipleString(tag, v, vr);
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
