// libFuzzer target: any bytes as a DICOM file, read fully and lazily; lazy
// values are then loaded and the result written back, so that every path of
// the codec meets hostile lengths.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "dicom/FileDicom.h"
#include "platform/error.h"

using namespace korva;

namespace {
void Exercise(TFileDicom& f) {
    TDataset& ds = f.Dataset();
    for (int i = 0; i < ds.Count(); ++i) {
        TElement* el = ds.GetElementAt(i);
        (void)el->Count();
        (void)el->GetAsStringDef(0, "");
        if (el->VR() == VR_OB || el->VR() == VR_OW) (void)el->GetTableFrameImage();
    }
    TMemoryStream out;
    f.Write(out, SYNTAX_EXPLICIT_LE, false, false, true, 0);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    for (int32_t limit : {LOAD_ALL, LOAD_LAZY}) {
        try {
            auto ms = std::make_shared<TMemoryStream>(std::vector<uint8_t>(data, data + size));
            TFileDicom f;
            f.Read(ms, SYNTAX_UNDEF, limit);
            Exercise(f);
        } catch (const EKorva&) {
        }
    }
    return 0;
}
