// libFuzzer target: TMatrice2D::LoadFromStream on arbitrary bytes. A load either
// fails with EKorva and leaves the matrix as it was, or gives a consistent
// matrix that saves back to exactly the bytes it consumed. A small numeric one is
// then resampled onto itself and recounted, which must keep it consistent.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "imaging/core/matrixes.h"
#include "imaging/core/resampling.h"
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
    if (m.Count() > 0 && m.Count() <= 4096 && m.CodeType() != ct::STR) {
        TRefGlobale zoom = RefGlobaleIdentity;
        zoom.PixelSize = {0.7f, 1.3f, 1};
        TrasformaMatrice(m, RefGlobaleIdentity, m, zoom, 0, nullptr);
        m.SetCount(m.Count() / 2 + 1);
        if (int64_t{m.SizeX()} * m.SizeY() != m.Count()) std::abort();
        TrasformaMatriceRep(m, zoom, m, RefGlobaleIdentity, 1);
    }
    return 0;
}
