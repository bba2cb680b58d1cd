// libFuzzer target: TMatrice2D::LoadFromStream on arbitrary bytes. A load either
// fails with EKorva and leaves the matrix as it was, or gives a consistent
// matrix that saves back to exactly the bytes it consumed.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "imaging/core/matrixes.h"
#include "platform/error.h"
#include "platform/stream.h"

using namespace korva;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TMatrice2D m;
    m.SetDims(ct::UINT8, 3, 1);
    m.FillIndex();
    TViewStream in(data, size);
    try {
        m.LoadFromStream(in);
    } catch (const EKorva&) {
        if (m.CodeType() != ct::UINT8 || m.SizeX() != 3 || m.Data<uint8_t>()[2] != 2) std::abort();
        return 0;
    }
    const int64_t used = in.Position();
    const int64_t cells = static_cast<int64_t>(m.SizeX()) * m.SizeY();
    if (m.SizeX() < 0 || m.SizeY() < 0 || m.Count() != (m.CodeType() == ct::UNDEFINED ? 0 : cells)) std::abort();
    if (m.CodeType() != ct::UNDEFINED && m.sizeBytes() > 0 && m.PtrDati() == nullptr) std::abort();
    TMemoryStream out;
    m.SaveToStream(out);
    if (out.Size() != used || std::memcmp(out.Memory(), data, static_cast<size_t>(used)) != 0) std::abort();
    // Touch every element and convert, as a viewer would.
    if (m.Count() > 0) {
        volatile double sink = m.GetValue(m.Count() - 1);
        (void)sink;
        TMatrice2D f;
        m.ConvertTo(f, ct::FLOAT32);
    }
    return 0;
}
