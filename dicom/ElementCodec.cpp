// Placeholder for the element and data-set stream codec, which is developed on
// its own branch and replaces this file whole. Until then every stream
// operation refuses clearly instead of doing something half right.
#include "dicom/Dataset.h"
#include "platform/error.h"

namespace korva {

namespace {
[[noreturn]] void NotBuilt() { throw EKorva("stream codec not available in this build"); }
} // namespace

uint32_t TElement::ReadTagElementFromStream(TStream&, uint8_t) { NotBuilt(); }
void TElement::ReadVrAndLenElementFromStream(TStream&, uint8_t, uint32_t, uint32_t&, TVRCode&) { NotBuilt(); }
void TElement::ReadHeadElementFromStream(TStream&, uint8_t, uint32_t&, TVRCode&, uint32_t&) { NotBuilt(); }
int TElement::LenBytesHeadElement(uint8_t, TVRCode) { NotBuilt(); }
void TElement::Read(TStream&, uint8_t, int32_t, uint8_t) { NotBuilt(); }
void TElement::LoadValueByLimit(int32_t) { NotBuilt(); }
void TElement::LoadValueFromStream(int32_t) { NotBuilt(); }
void TElement::UploadValue(int32_t) { NotBuilt(); }
void TElement::DownLoadValue() { NotBuilt(); }
TTableFrameImage TElement::GetTableFrameImage() { NotBuilt(); }
void TElement::Write(TStream&, uint8_t, bool, bool, bool, uint32_t, uint8_t) { NotBuilt(); }
int64_t TElement::WriteHeadElementSQ(TStream&, uint8_t, uint16_t, uint16_t) { NotBuilt(); }
void TElement::WriteTailElementSQ(TStream&, uint8_t, int64_t) { NotBuilt(); }
void TElement::WriteDatasetInSQ(TStream&, TDataset&, uint8_t, bool, bool, bool, uint32_t, uint8_t) { NotBuilt(); }
void TDataset::Read(TStream&, uint8_t, uint32_t, int32_t, uint8_t) { NotBuilt(); }
void TDataset::Write(TStream&, uint8_t, bool, bool, bool, uint32_t, uint8_t) { NotBuilt(); }
void TDataset::Log(TLog*, int, int32_t) { NotBuilt(); }

} // namespace korva
