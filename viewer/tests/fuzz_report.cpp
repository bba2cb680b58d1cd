// libFuzzer target: any bytes as a structured report the report window shows,
// read fully and lazily (values then load from the stream as the text asks
// for them), with its header fields and content tree rendered as text.
// Beyond a crash, a finding is a rendered line nested deeper than the limit.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "dicom/FileDicom.h"
#include "platform/error.h"
#include "platform/stream.h"
#include "viewer/ReportText.h"

using namespace korva;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The deepest line: the indentation of the cut subtree's own line.
    constexpr size_t kDeepest = 4 * MaxReportDepth + 4;
    for (int32_t limit : {LOAD_ALL, LOAD_LAZY}) {
        try {
            auto ms = std::make_shared<TMemoryStream>(std::vector<uint8_t>(data, data + size));
            TFileDicom f;
            f.Read(ms, SYNTAX_UNDEF, limit);
            (void)ReportHeader(f.Dataset());
            for (const TReportLine& line : RenderReportContent(f.Dataset())) {
                const size_t indent = line.Text.find_first_not_of(' ');
                if (indent != std::string::npos && indent > kDeepest) {
                    std::fprintf(stderr, "finding: a report line nested past the limit\n");
                    std::abort();
                }
            }
        } catch (const EKorva&) {
        }
    }
    return 0;
}
