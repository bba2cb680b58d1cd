#pragma once
// DICOM files the benchmarks read: a CT header as scanners write it, and the
// file meta information that makes a data set a Part 10 file.
#include <cstring>
#include <filesystem>
#include <string>

#include "dicom/FileDicom.h"

namespace korva::bench {

inline void AddImageHeader(TDataset& ds, int rows, int cols) {
    ds.UpdateValueAsMultipleString(0x00080008, "ORIGINAL\\PRIMARY\\AXIAL", VR_UNDEF);
    ds.UpdateValueAsString(0x00080016, "1.2.840.10008.5.1.4.1.1.2", VR_UNDEF);
    ds.UpdateValueAsString(0x00080018, "1.2.826.0.1.3680043.2.1143.1.2.3.4.5.6.7.8", VR_UNDEF);
    ds.UpdateValueAsString(0x00080020, "20240131", VR_UNDEF);
    ds.UpdateValueAsString(0x00080030, "101530", VR_UNDEF);
    ds.UpdateValueAsString(0x00080050, "ACC123456", VR_UNDEF);
    ds.UpdateValueAsString(0x00080060, "CT", VR_UNDEF);
    ds.UpdateValueAsString(0x00080070, "Maker of scanners", VR_UNDEF);
    ds.UpdateValueAsString(0x00080080, "General Hospital", VR_UNDEF);
    ds.UpdateValueAsString(0x00081030, "CT THORAX WITH CONTRAST", VR_UNDEF);
    ds.UpdateValueAsString(0x0008103E, "AXIAL 1.25 MM", VR_UNDEF);
    ds.UpdateValueAsString(0x00100010, "Doe^John^Q", VR_UNDEF);
    ds.UpdateValueAsString(0x00100020, "PID0012345", VR_UNDEF);
    ds.UpdateValueAsString(0x00100030, "19600101", VR_UNDEF);
    ds.UpdateValueAsString(0x00100040, "M", VR_UNDEF);
    ds.UpdateValueAsString(0x00101010, "064Y", VR_UNDEF);
    ds.UpdateValueAsString(0x00180050, "1.25", VR_UNDEF);
    ds.UpdateValueAsString(0x00180060, "120", VR_UNDEF);
    ds.UpdateValueAsString(0x00181150, "500", VR_UNDEF);
    ds.UpdateValueAsString(0x00181151, "300", VR_UNDEF);
    ds.UpdateValueAsString(0x00181210, "STANDARD", VR_UNDEF);
    ds.UpdateValueAsString(0x00185100, "HFS", VR_UNDEF);
    ds.UpdateValueAsString(0x0020000D, "1.2.826.0.1.3680043.2.1143.1.2.3", VR_UNDEF);
    ds.UpdateValueAsString(0x0020000E, "1.2.826.0.1.3680043.2.1143.1.2.3.4", VR_UNDEF);
    ds.UpdateValueAsString(0x00200011, "3", VR_UNDEF);
    ds.UpdateValueAsString(0x00200013, "57", VR_UNDEF);
    ds.UpdateValueAsMultipleString(0x00200032, "-250.000\\-250.000\\-120.500", VR_UNDEF);
    ds.UpdateValueAsMultipleString(0x00200037, "1\\0\\0\\0\\1\\0", VR_UNDEF);
    ds.UpdateValueAsString(0x00200052, "1.2.826.0.1.3680043.2.1143.1.2.3.9", VR_UNDEF);
    ds.UpdateValueAsString(0x00201041, "-120.500", VR_UNDEF);
    ds.UpdateValueAsInteger(0x00280002, 1, VR_UNDEF);
    ds.UpdateValueAsString(0x00280004, "MONOCHROME2", VR_UNDEF);
    ds.UpdateValueAsInteger(0x00280010, rows, VR_UNDEF);
    ds.UpdateValueAsInteger(0x00280011, cols, VR_UNDEF);
    ds.UpdateValueAsMultipleString(0x00280030, "0.976562\\0.976562", VR_UNDEF);
    ds.UpdateValueAsInteger(0x00280100, 16, VR_UNDEF);
    ds.UpdateValueAsInteger(0x00280101, 12, VR_UNDEF);
    ds.UpdateValueAsInteger(0x00280102, 11, VR_UNDEF);
    ds.UpdateValueAsInteger(0x00280103, 0, VR_UNDEF);
    ds.UpdateValueAsMultipleString(0x00281050, "40\\400", VR_UNDEF);
    ds.UpdateValueAsMultipleString(0x00281051, "400\\1500", VR_UNDEF);
    ds.UpdateValueAsString(0x00281052, "-1024", VR_UNDEF);
    ds.UpdateValueAsString(0x00281053, "1", VR_UNDEF);
    TElement* px = ds.UpdateElement(0x7FE00010, VR_OW);
    px->SetLenBytes(static_cast<uint32_t>(rows * cols * 2));
    std::string& b = std::get<TVR_AnsiString>(px->Values())[0];
    for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<char>(i * 31);
}

inline void Finish(TFileDicom& f, const std::string& sopClass, const std::filesystem::path& p,
                   uint8_t syntax = SYNTAX_EXPLICIT_LE) {
    f.SetIsPreamble(true);
    std::memset(f.PtrPreamble(), 0, 128);
    f.MetaFile().UpdateValueAsString(0x00020001, std::string("\x00\x01", 2), VR_OB);
    f.MetaFile().UpdateValueAsString(0x00020002, sopClass, VR_UNDEF);
    f.MetaFile().UpdateValueAsString(0x00020003, "1.2.826.0.1.3680043.2.1143.1.2.3.4.5.6.7.8", VR_UNDEF);
    f.Save(p, syntax, false, false, 0);
}

} // namespace korva::bench
