/*
 * Builds the DICOM content the benchmarks write. AddImageHeader fills a data set with a full CT
 * header plus pixel data sized from the rows and columns given. Finish then adds the zeroed
 * 128-byte preamble and the file meta information, and saves the file in the chosen transfer
 * syntax. Make AddImageHeader and any further edits to the data set before calling Finish, since
 * Finish writes to disk.
 */
#pragma once
// DICOM files the benchmarks read: a CT header as scanners write it, and the
// file meta information that makes a data set a Part 10 file.
#include <cstring>
#include <filesystem>
#include <string>

#include "dicom/FileDicom.h"
#include "dicom/Tags.h"

namespace korva::bench {

// Multi-valued attributes go through UpdateValueAsMultipleString, with values separated by
// backslashes. Rows and cols are the only inputs, so every header built here carries the same
// identifiers and descriptions.
inline void AddImageHeader(TDataset& ds, int rows, int cols) {
    ds.UpdateValueAsMultipleString(tag::ImageType, "ORIGINAL\\PRIMARY\\AXIAL", VR_UNDEF);
    ds.UpdateValueAsString(tag::SOPClassUID, "1.2.840.10008.5.1.4.1.1.2", VR_UNDEF);
    ds.UpdateValueAsString(tag::SOPInstanceUID, "1.2.826.0.1.3680043.2.1143.1.2.3.4.5.6.7.8", VR_UNDEF);
    ds.UpdateValueAsString(tag::StudyDate, "20240131", VR_UNDEF);
    ds.UpdateValueAsString(tag::StudyTime, "101530", VR_UNDEF);
    ds.UpdateValueAsString(tag::AccessionNumber, "ACC123456", VR_UNDEF);
    ds.UpdateValueAsString(tag::Modality, "CT", VR_UNDEF);
    ds.UpdateValueAsString(tag::Manufacturer, "Maker of scanners", VR_UNDEF);
    ds.UpdateValueAsString(tag::InstitutionName, "General Hospital", VR_UNDEF);
    ds.UpdateValueAsString(tag::StudyDescription, "CT THORAX WITH CONTRAST", VR_UNDEF);
    ds.UpdateValueAsString(tag::SeriesDescription, "AXIAL 1.25 MM", VR_UNDEF);
    ds.UpdateValueAsString(tag::PatientName, "Doe^John^Q", VR_UNDEF);
    ds.UpdateValueAsString(tag::PatientID, "PID0012345", VR_UNDEF);
    ds.UpdateValueAsString(tag::PatientBirthDate, "19600101", VR_UNDEF);
    ds.UpdateValueAsString(tag::PatientSex, "M", VR_UNDEF);
    ds.UpdateValueAsString(tag::PatientAge, "064Y", VR_UNDEF);
    ds.UpdateValueAsString(tag::SliceThickness, "1.25", VR_UNDEF);
    ds.UpdateValueAsString(tag::KVP, "120", VR_UNDEF);
    ds.UpdateValueAsString(tag::ExposureTime, "500", VR_UNDEF);
    ds.UpdateValueAsString(tag::XRayTubeCurrent, "300", VR_UNDEF);
    ds.UpdateValueAsString(tag::ConvolutionKernel, "STANDARD", VR_UNDEF);
    ds.UpdateValueAsString(tag::PatientPosition, "HFS", VR_UNDEF);
    ds.UpdateValueAsString(tag::StudyInstanceUID, "1.2.826.0.1.3680043.2.1143.1.2.3", VR_UNDEF);
    ds.UpdateValueAsString(tag::SeriesInstanceUID, "1.2.826.0.1.3680043.2.1143.1.2.3.4", VR_UNDEF);
    ds.UpdateValueAsString(tag::SeriesNumber, "3", VR_UNDEF);
    ds.UpdateValueAsString(tag::InstanceNumber, "57", VR_UNDEF);
    ds.UpdateValueAsMultipleString(tag::ImagePositionPatient, "-250.000\\-250.000\\-120.500", VR_UNDEF);
    ds.UpdateValueAsMultipleString(tag::ImageOrientationPatient, "1\\0\\0\\0\\1\\0", VR_UNDEF);
    ds.UpdateValueAsString(tag::FrameOfReferenceUID, "1.2.826.0.1.3680043.2.1143.1.2.3.9", VR_UNDEF);
    ds.UpdateValueAsString(tag::SliceLocation, "-120.500", VR_UNDEF);
    ds.UpdateValueAsInteger(tag::SamplesPerPixel, 1, VR_UNDEF);
    ds.UpdateValueAsString(tag::PhotometricInterpretation, "MONOCHROME2", VR_UNDEF);
    ds.UpdateValueAsInteger(tag::Rows, rows, VR_UNDEF);
    ds.UpdateValueAsInteger(tag::Columns, cols, VR_UNDEF);
    ds.UpdateValueAsMultipleString(tag::PixelSpacing, "0.976562\\0.976562", VR_UNDEF);
    ds.UpdateValueAsInteger(tag::BitsAllocated, 16, VR_UNDEF);
    ds.UpdateValueAsInteger(tag::BitsStored, 12, VR_UNDEF);
    // HighBit is BitsStored minus one: 12 stored bits in a 16-bit word occupy bits 0 to 11.
    ds.UpdateValueAsInteger(tag::HighBit, 11, VR_UNDEF);
    ds.UpdateValueAsInteger(tag::PixelRepresentation, 0, VR_UNDEF);
    ds.UpdateValueAsMultipleString(tag::WindowCenter, "40\\400", VR_UNDEF);
    ds.UpdateValueAsMultipleString(tag::WindowWidth, "400\\1500", VR_UNDEF);
    // With slope 1 and intercept -1024, a stored value of 1064 maps to 40, the centre of the first
    // window above.
    ds.UpdateValueAsString(tag::RescaleIntercept, "-1024", VR_UNDEF);
    ds.UpdateValueAsString(tag::RescaleSlope, "1", VR_UNDEF);
    TElement* px = ds.UpdateElement(tag::PixelData, VR_OW);
    // Two bytes per pixel to match BitsAllocated 16, so 512 by 512 gives 524288 bytes.
    px->SetLenBytes(static_cast<uint32_t>(rows * cols * 2));
    std::string& b = std::get<TVR_AnsiString>(px->Values())[0];
    // Fills however many bytes the value's string holds with i*31 reduced to a char, so the pixels
    // are not constant; for i = 9, 279 becomes 23.
    for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<char>(i * 31);
}

inline void Finish(TFileDicom& f, const std::string& sopClass, const std::filesystem::path& p,
                   uint8_t syntax = SYNTAX_EXPLICIT_LE) {
    f.SetIsPreamble(true);
    std::memset(f.PtrPreamble(), 0, 128);
    // The explicit length keeps both bytes; built from the literal alone, the string would stop at
    // the leading zero byte and be empty.
    f.MetaFile().UpdateValueAsString(tag::FileMetaInformationVersion, std::string("\x00\x01", 2), VR_OB);
    f.MetaFile().UpdateValueAsString(tag::MediaStorageSOPClassUID, sopClass, VR_UNDEF);
    // Same instance UID that AddImageHeader writes into the data set, so the meta information and
    // the data set name one instance.
    f.MetaFile().UpdateValueAsString(tag::MediaStorageSOPInstanceUID, "1.2.826.0.1.3680043.2.1143.1.2.3.4.5.6.7.8", VR_UNDEF);
    f.Save(p, syntax, false, false, 0);
}

} // namespace korva::bench
