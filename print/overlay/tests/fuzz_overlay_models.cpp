// Fuzz target: a corner-text model file, read as models, compiled against a
// small image data set and filled with drawing parameters.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "dicom/Dataset.h"
#include "print/overlay/OverlayModels.h"

using namespace korva;

namespace {

// The data set is built on the first call and kept for the whole run. It holds text, date, time,
// decimal and binary float values, a tab inside a value and a very large double, for the
// placeholders to reach.
const TDataset& Image() {
    static TDataset* ds = [] {
        auto* d = new TDataset;
        d->UpdateValueAsMultipleString(0x00100010, "Rossi^Mario", VR_PN);
        d->UpdateValueAsMultipleString(0x00280030, "0.703125\\0.703125", VR_DS);
        d->UpdateValueAsMultipleString(0x00080020, "20240131", VR_DA);
        d->UpdateValueAsMultipleString(0x00080030, "235959.999", VR_TM);
        d->UpdateValueAsMultipleString(0x0008002A, "20240131081500", VR_DT);
        d->UpdateValueAsMultipleString(0x00081030, "a\tb", VR_LO);
        d->UpdateElement(0x00189087, VR_FD)->SetAsFloat(1e300);
        d->UpdateElement(0x00189089, VR_FL)->SetAsFloat(-0.5);
        d->UpdateValueAsInteger(0x00280010, 512, VR_US);
        return d;
    }();
    return *ds;
}

} // namespace

// Every model that the input file yields is compiled, and each of its lines has its markers filled
// with the parameter number as text. The raw input is also compiled as a single line.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    TModelliOverlay models;
    models.LoadConfig(text);
    for (int32_t i = 0; i < models.Count(); ++i) {
        TPrintOverlayLabel ov;
        ov.OnGetParam = [](int32_t n) { return std::to_string(n); };
        ov.AddModelLines(&models.Modello(i));
        ov.Compile(&Image());
        for (int q = 0; q < TPrintOverlayLabel::CornerCount; ++q)
            for (int32_t k = 0; k < ov.GetCountLines(q); ++k) (void)ov.LineParam(q, k);
        (void)models.FindModello(models.Modality(i));
    }
    (void)TPrintOverlayLabel::CompileLinea(&Image(), text);
    return 0;
}
