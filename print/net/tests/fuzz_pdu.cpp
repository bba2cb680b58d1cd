// libFuzzer target: any bytes as each association PDU the codec reads (against
// a proposal of three contexts, so that accept items meet real IDs), and as a
// run of P-DATA-TF PDUs fed to the message reader, whose command bytes reach
// the data-set codec.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/error.h"
#include "platform/stream.h"
#include "print/net/DicomNet.h"
#include "print/net/Dimse.h"

using namespace korva;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    using Reader = void (TAssociatePDU::*)(std::string_view);
    for (Reader r : {&TAssociatePDU::ReadFromPDU_ASS_AC, &TAssociatePDU::ReadFromPDU_ASS_RQ,
                     &TAssociatePDU::ReadFromPDU_ASS_RJ, &TAssociatePDU::ReadFromPDU_REL_RQ,
                     &TAssociatePDU::ReadFromPDU_REL_RP, &TAssociatePDU::ReadFromPDU_Abort}) {
        TAssociatePDU a;
        a.AddPresentationContextWithSyntax("1.2.840.10008.1.1");
        a.AddPresentationContextWithSyntax("1.2.840.10008.5.1.1.9");
        a.AddPresentationContextWithSyntax("1.2.840.10008.5.1.1.18");
        a.CalcolaID_PresentationContext();
        try {
            (a.*r)(bytes);
            (void)a.CodificaToPDU_ASS_RQ();
        } catch (const EKorva&) {
        }
    }
    // The input split into PDUs by their own length fields, as the socket reader splits them.
    TDataset cmd;
    TMemoryStream dataOut;
    TDimseReader reader(cmd, &dataOut, size > 0 ? data[0] : 0);
    try {
        size_t p = 1;
        while (p + 6 <= size && !reader.Done()) {
            const uint32_t len = uint32_t(data[p + 2]) << 24 | uint32_t(data[p + 3]) << 16 |
                                 uint32_t(data[p + 4]) << 8 | data[p + 5];
            if (len > size - p - 6) break;
            reader.FeedPdu(bytes.substr(p, 6 + len));
            p += 6 + len;
        }
    } catch (const EKorva&) {
    }
    return 0;
}
