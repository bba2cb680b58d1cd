// libFuzzer target: any bytes as a DICOM file, read fully and lazily; lazy
// values are then loaded, the image records are taken from the data set with
// their frames and overlays read from the same stream, and what was read is
// written back to memory and read again, so that every path of the codec and
// of the records meets hostile lengths. What we write must read back: a
// written file that our own reader refuses is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>
#include <variant>
#include <vector>

#include "imaging/dicom/DicomRecords.h"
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
}

// Records, the first and last frame and the overlays burnt into them.
void Records(TFileDicom& f, TStream& stream) {
    TRecPatient patient;
    DatasetToRecPatient(patient, f.Dataset());
    TRecCommon common;
    DatasetToRecCommon(common, f.Dataset());
    TRecImagePixel rec;
    DatasetToRecImagePixel(rec, f.Dataset());
    for (int32_t frame : {0, rec.frames - 1}) {
        try {
            TMatrice2D m;
            ReadFrameToMatrice2D(stream, m, rec, frame);
            DrawOverlaysOnMatrice(stream, m, rec);
        } catch (const EKorva&) {
        }
    }
    for (const TRecOverlay& ov : rec.overlays) {
        if (ov.sizeDati == 0 || ov.positionDati == -1) continue;  // a blank plane of the size asked for
        try {
            TMatrice2D plane;
            ReadOverlayToMatrice2D(stream, plane, ov);
        } catch (const EKorva&) {
        }
    }
}

// A directory's offsets, read back from what was written: each leads to a
// record of its sequence where the reader found one.
void CheckRecordOffsets(TFileDicom& back) {
    TDataset& ds = back.Dataset();
    std::set<int64_t> records;
    std::vector<TDataset*> holders = {&ds};
    if (TElement* seq = ds.findElement(0x00041220))
        if (const auto* items = std::get_if<TVR_Dataset>(&seq->FValues))
            for (const auto& d : *items) {
                records.insert(d->FItemPosition);
                holders.push_back(d.get());
            }
    for (size_t i = 0; i < holders.size(); ++i)
        for (uint32_t tag : {0x00041200u, 0x00041202u, 0x00041400u, 0x00041420u, 0x00041504u}) {
            if ((i == 0) != (tag == 0x00041200u || tag == 0x00041202u)) continue;
            TElement* el = holders[i]->findElement(tag);
            const auto* v = el ? std::get_if<TVR_LongWord>(&el->FValues) : nullptr;
            if (v && v->size() == 1 && (*v)[0] != 0 && !records.contains((*v)[0])) {
                std::fprintf(stderr, "written offset %u of (%04X,%04X) leads to no record\n", (*v)[0], tag >> 16,
                             tag & 0xFFFF);
                std::abort();
            }
        }
}

// Written to memory and read again: the writer may refuse (a value too long
// for its length field, fragments in a syntax without them), but what it
// wrote must read back, its directory records where its offsets say.
void WriteBack(TFileDicom& f) {
    auto out = std::make_shared<TMemoryStream>();
    try {
        f.Write(*out, SYNTAX_UNDEF, false, false, true, 0);
    } catch (const EKorva&) {
        return;
    }
    out->SetPosition(0);
    try {
        TFileDicom back;
        back.Read(out, SYNTAX_UNDEF, LOAD_ALL);
        CheckRecordOffsets(back);
    } catch (const EKorva& e) {
        std::fprintf(stderr, "written data set does not read back: %s\n", e.what());
        std::abort();
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    for (int32_t limit : {LOAD_ALL, LOAD_LAZY}) {
        try {
            auto ms = std::make_shared<TMemoryStream>(std::vector<uint8_t>(data, data + size));
            TFileDicom f;
            f.Read(ms, SYNTAX_UNDEF, limit);
            if (limit == LOAD_LAZY) Records(f, *ms);
            Exercise(f);
            if (limit == LOAD_ALL) WriteBack(f);
        } catch (const EKorva&) {
        }
    }
    return 0;
}
