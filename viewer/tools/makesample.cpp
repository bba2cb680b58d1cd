// korvaMakeSample FOLDER: writes a sample medium to look at with the viewer, a
// DICOMDIR file set of synthetic studies, every file by our own writer:
//   patient PHANTOM^HEAD: a CT head of 40 slices in Hounsfield units (skull,
//     brain with grey and white matter, ventricles; brain and bone presets) with
//     a structured report in its own series, and an MR head of 20 slices;
//   patient PHANTOM^CINE: an XA run of one multi-frame image;
// and the viewer's configuration file, which shows corner texts on new images.
// korvaMakeSample --shape STUDIES IMAGES FOLDER: a medium of one CT head
// patient with STUDIES studies sharing IMAGES slices (one series each), the
// shape of a start-up benchmark; no studies gives a DICOMDIR without records.
// The output is the same, byte for byte, on every run. --help (-h) says the usage.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "dicom/FileDicom.h"
#include "dicom/Tags.h"
#include "platform/error.h"
#include "platform/stream.h"

using namespace korva;
namespace fs = std::filesystem;

namespace {

constexpr char kRoot[] = "1.2.826.0.1.3680043.9.7391.";  // the sample medium's UIDs
constexpr char kCT[] = "1.2.840.10008.5.1.4.1.1.2";
constexpr char kMR[] = "1.2.840.10008.5.1.4.1.1.4";
constexpr char kXA[] = "1.2.840.10008.5.1.4.1.1.12.1";
constexpr char kBasicTextSR[] = "1.2.840.10008.5.1.4.1.1.88.11";
// The transfer syntax named in each file's meta header and in every directory record; it has to
// agree with SYNTAX_EXPLICIT_LE, which Save and DirectoryRecordPlaces are given.
constexpr char kExplicitLE[] = "1.2.840.10008.1.2.1";

// Appends the tail to kRoot, so every UID written here shares that prefix. For example, the CT
// series is Uid("1.1.1"), and its slices append ".1" to ".40" to that.
std::string Uid(const std::string& tail) { return kRoot + tail; }

// Deterministic noise in [-1, 1].
struct Noise {
    // A fixed seed. Each series writer makes its own Noise, so a series' pixels never depend on
    // what was written before it, and every run gives the same bytes.
    uint32_t s = 12345;
    double operator()() {
        s = s * 1664525u + 1013904223u;
        // A linear congruential step. The top 24 bits, divided by 2^23, give 0..2, and subtracting
        // 1 gives [-1, 1). Traced from the seed: s becomes 87628868, s >> 8 is 342300, and 342300
        // / 8388608 - 1 is about -0.959.
        return static_cast<double>(s >> 8) / static_cast<double>(1u << 23) - 1.0;
    }
};

struct Patient {
    std::string name, id, birth, sex;
};
struct Study {
    std::string uid, date, time, id, accession, description;
};
struct Series {
    std::string uid, modality, description;
    int number;
};

// A written file as its directory record will describe it.
struct Written {
    // fileId uses backslashes between components, the form the DICOMDIR record stores, while the
    // file on disk is reached through the same names as path parts.
    std::string fileId, classUid, instanceUid;
    int instanceNumber;
};

// Sets the elements that every file here shares: patient, study and series identity, descriptions,
// SOP class and instance, and the instance number. Callers add only what is specific to their
// modality.
void Common(TDataset& ds, const Patient& p, const Study& st, const Series& se, const std::string& classUid,
            const std::string& instanceUid, int instance) {
    ds.UpdateValueAsString(tag::SpecificCharacterSet, "ISO_IR 100", VR_UNDEF);
    ds.UpdateValueAsString(tag::SOPClassUID, classUid, VR_UNDEF);
    ds.UpdateValueAsString(tag::SOPInstanceUID, instanceUid, VR_UNDEF);
    ds.UpdateValueAsString(tag::StudyDate, st.date, VR_UNDEF);
    ds.UpdateValueAsString(tag::StudyTime, st.time, VR_UNDEF);
    ds.UpdateValueAsString(tag::AccessionNumber, st.accession, VR_UNDEF);
    ds.UpdateValueAsString(tag::Modality, se.modality, VR_UNDEF);
    ds.UpdateValueAsString(tag::Manufacturer, "Korva sample writer", VR_UNDEF);
    ds.UpdateValueAsString(tag::InstitutionName, "Korva Phantom Hospital", VR_UNDEF);
    ds.UpdateValueAsString(tag::StudyDescription, st.description, VR_UNDEF);
    ds.UpdateValueAsString(tag::SeriesDescription, se.description, VR_UNDEF);
    ds.UpdateValueAsString(tag::PatientName, p.name, VR_UNDEF);
    ds.UpdateValueAsString(tag::PatientID, p.id, VR_UNDEF);
    ds.UpdateValueAsString(tag::PatientBirthDate, p.birth, VR_UNDEF);
    ds.UpdateValueAsString(tag::PatientSex, p.sex, VR_UNDEF);
    ds.UpdateValueAsString(tag::StudyInstanceUID, st.uid, VR_UNDEF);
    ds.UpdateValueAsString(tag::SeriesInstanceUID, se.uid, VR_UNDEF);
    ds.UpdateValueAsString(tag::StudyID, st.id, VR_UNDEF);
    ds.UpdateValueAsInteger(tag::SeriesNumber, se.number, VR_UNDEF);
    ds.UpdateValueAsInteger(tag::InstanceNumber, instance, VR_UNDEF);
}

// Fills the file meta header and a zeroed 128-byte preamble. WriteDicomDir calls it before
// measuring record places, because the header's size shifts every offset in the file.
void SetMeta(TFileDicom& f, const std::string& classUid, const std::string& instanceUid) {
    f.SetIsPreamble(true);
    std::memset(f.PtrPreamble(), 0, 128);
    // The explicit length of 2 keeps the leading zero byte; a std::string built from the literal
    // alone would stop at it and be empty.
    f.MetaFile().UpdateValueAsString(tag::FileMetaInformationVersion, std::string("\x00\x01", 2), VR_OB);
    f.MetaFile().UpdateValueAsString(tag::MediaStorageSOPClassUID, classUid, VR_UNDEF);
    f.MetaFile().UpdateValueAsString(tag::MediaStorageSOPInstanceUID, instanceUid, VR_UNDEF);
    f.MetaFile().UpdateValueAsString(tag::TransferSyntaxUID, kExplicitLE, VR_UNDEF);
    f.MetaFile().UpdateValueAsString(tag::ImplementationClassUID, Uid("0.1"), VR_UNDEF);
    f.MetaFile().UpdateValueAsString(tag::ImplementationVersionName, "KORVA_SAMPLE", VR_UNDEF);
}

// Sets the meta header to match the instance, then creates the parent folders so nested paths like
// DICOM/ST1/SE1 exist before the write.
void Save(TFileDicom& f, const std::string& classUid, const std::string& instanceUid, const fs::path& p) {
    SetMeta(f, classUid, instanceUid);
    fs::create_directories(p.parent_path());
    f.Save(p, SYNTAX_EXPLICIT_LE, true, false, 0);
}

void Pixels(TDataset& ds, int rows, int cols, int bits, int frames, const std::string& photometric,
            const std::vector<uint16_t>& v) {
    ds.UpdateValueAsInteger(tag::SamplesPerPixel, 1, VR_UNDEF);
    ds.UpdateValueAsString(tag::PhotometricInterpretation, photometric, VR_UNDEF);
    if (frames > 1) ds.UpdateValueAsInteger(tag::NumberOfFrames, frames, VR_UNDEF);
    ds.UpdateValueAsInteger(tag::Rows, rows, VR_UNDEF);
    ds.UpdateValueAsInteger(tag::Columns, cols, VR_UNDEF);
    // Twelve stored bits still take 16 allocated bits. With bits = 12 this gives BitsAllocated 16,
    // BitsStored 12 and HighBit 11, while 8-bit data is stored one byte per pixel.
    ds.UpdateValueAsInteger(tag::BitsAllocated, bits == 8 ? 8 : 16, VR_UNDEF);
    ds.UpdateValueAsInteger(tag::BitsStored, bits, VR_UNDEF);
    ds.UpdateValueAsInteger(tag::HighBit, bits - 1, VR_UNDEF);
    ds.UpdateValueAsInteger(tag::PixelRepresentation, 0, VR_UNDEF);
    TElement* px = ds.UpdateElement(tag::PixelData, bits == 8 ? VR_OB : VR_OW);
    // Pixel bytes are padded to an even length, so 3 bytes would be declared as 4. The sizes used
    // here (256*256*2 and 24*192*192) are already even.
    const size_t bytes = bits == 8 ? v.size() : v.size() * 2;
    px->SetLenBytes(static_cast<uint32_t>(bytes + (bytes & 1)));
    // The loop writes straight into the element's first value, indexing up to bytes - 1. 16-bit
    // samples go low byte first, so 0x0412 is stored as 0x12 then 0x04.
    std::string& b = std::get<TVR_AnsiString>(px->Values())[0];
    for (size_t i = 0; i < v.size(); ++i) {
        if (bits == 8) {
            b[i] = static_cast<char>(v[i]);
        } else {
            b[2 * i] = static_cast<char>(v[i] & 0xFF);
            b[2 * i + 1] = static_cast<char>(v[i] >> 8);
        }
    }
}

// Tissue of the head phantom at (x, y) mm from the centre on slice z in -1..1.
// Returns Hounsfield units; mr selects T2-like MR signal instead.
double Head(double x, double y, double z, bool mr, Noise& n) {
    // The head narrows towards the top and bottom slices. At z = 0 the outer ellipse is 72 by 92
    // mm; at |z| = 1, scale is sqrt(0.2), about 0.447, giving about 32 by 41 mm.
    const double scale = std::sqrt(std::max(0.0, 1.0 - z * z * 0.8));
    const double a = 72 * scale, b = 92 * scale;  // outer skull
    const double r = std::hypot(x / a, y / b);
    // Outside the outer ellipse is air: -1000 ± 8 HU on CT and 0 on MR. The a < 5 test returns air
    // when the section has shrunk to almost nothing.
    if (a < 5 || r > 1.0) return mr ? 0 : -1000 + 8 * n();
    // A skull of 6.5 mm as a fraction of the smaller semi-axis. At z = 0 that is 6.5 / 72, about
    // 0.09, so bone spans r from about 0.91 to 1.0.
    const double skull = 6.5 / std::min(a, b);  // bone thickness relative to the radius
    if (r > 1.0 - skull * 0.35 && mr) return 60 + 10 * n();  // scalp fat shows on MR
    // CT bone ranges about 780..1220 HU: 1000, plus up to ±180 of sine/cosine texture, plus ±40 of
    // noise. On MR the bone stays dark, around 8.
    if (r > 1.0 - skull) return mr ? 8 + 4 * n() : 1000 + 180 * std::sin(x * 0.3) * std::cos(y * 0.2) + 40 * n();
    // Ventricles: two lateral crescents near the midline in the middle slices.
    for (double side : {-1.0, 1.0}) {
        // Each ventricle is centred 11 mm either side of the midline and 8 mm towards negative y,
        // tilted by 0.15 mm per mm of x. Its 6.5 by 20 mm ellipse shrinks by 1 - |z| and
        // disappears for |z| ≥ 0.45.
        const double vx = x - side * 11, vy = y + 8 - 0.15 * x * side;
        if (std::fabs(z) < 0.45 && std::hypot(vx / 6.5, vy / 20.0) < 1.0 - std::fabs(z))
            return mr ? 1900 + 60 * n() : 5 + 3 * n();
    }
    // Grey matter on the outside of the brain, white matter inside.
    const double depth = (1.0 - skull - r) / (1.0 - skull);
    const bool grey = depth < 0.12 + 0.04 * std::sin(std::atan2(y, x) * 14 + z * 6);
    if (mr) return (grey ? 900 : 650) + 30 * n();
    return (grey ? 39 : 29) + 4 * n();
}

// The viewer's configuration beside the DICOMDIR: corner texts shown on new
// images. The texts themselves are the viewer's own default model, the one a
// medium from any other system shows too.
void WriteConfig(const fs::path& root) {
    std::FILE* f = std::fopen((root / "korvaViewer.conf").c_str(), "wb");
    if (!f) throw EKorva("cannot write " + (root / "korvaViewer.conf").string());
    std::fputs("{MAIN}\n"
               "OVERLAY=YES\n",
               f);
    // fclose is checked as well as fopen, because a buffered write can fail only when the file is
    // closed.
    if (std::fclose(f) != 0) throw EKorva("cannot write " + (root / "korvaViewer.conf").string());
}

// An axial head series of n slices, 256 x 256 of 0.9 mm, as CT (Hounsfield
// units stored with intercept -1024, brain and bone presets) or as T2 MR.
std::vector<Written> WriteHeadSeries(const fs::path& root, const Patient& p, const Study& st, const Series& se,
                                     const std::string& folder, int N, double thick, bool mr) {
    constexpr int R = 256;
    constexpr double spacing = 0.9;
    const char* classUid = mr ? kMR : kCT;
    std::vector<Written> out;
    Noise n;
    for (int k = 0; k < N; ++k) {
        // Slices are centred on z = 0. For N = 40 and thick = 3, k = 0 gives -58.5 mm and k = 39
        // gives 58.5 mm. Divided by 66 for CT, this reaches about ±0.89 of the phantom's
        // half-height; MR, with 20 slices of 5 mm divided by 60, reaches about ±0.79.
        const double zmm = (k - (N - 1) / 2.0) * thick;
        std::vector<uint16_t> v(static_cast<size_t>(R) * R);
        for (int i = 0; i < R; ++i)
            for (int j = 0; j < R; ++j) {
                // Millimetres from the image centre. Column 0 is -115.2 mm and column 128 is 0,
                // which matches the ImagePositionPatient written below.
                const double x = (j - R / 2.0) * spacing, y = (i - R / 2.0) * spacing;
                // The tissue first, then the MR's own noise: the same numbers on every compiler.
                const double h = Head(x, y, zmm / (mr ? 60.0 : 66.0), mr, n);
                // CT stores HU + 1024, which the RescaleIntercept of -1024 undoes. Air at -1000
                // becomes about 24, and dense bone about 2244; both fit within the 12-bit clamp to
                // 0..4095.
                const double value = mr ? h + 20 + 15 * n() : h + 1024;
                v[static_cast<size_t>(i) * R + j] = static_cast<uint16_t>(std::clamp(std::lround(value), 0L, 4095L));
            }
        TFileDicom f;
        TDataset& ds = f.Dataset();
        // Instance UIDs are the series UID plus the slice number from 1, so they never collide
        // with the FrameOfReferenceUID, which appends ".0".
        const std::string inst = se.uid + "." + std::to_string(k + 1);
        Common(ds, p, st, se, classUid, inst, k + 1);
        char text[64];
        std::snprintf(text, sizeof text, "%.1f", thick);
        ds.UpdateValueAsString(tag::SliceThickness, text, VR_UNDEF);
        if (mr) {
            ds.UpdateValueAsMultipleString(tag::ImageType, "ORIGINAL\\PRIMARY\\M\\ND", VR_UNDEF);
            ds.UpdateValueAsString(tag::ScanningSequence, "SE", VR_UNDEF);
            ds.UpdateValueAsString(tag::RepetitionTime, "4000", VR_UNDEF);
            ds.UpdateValueAsString(tag::EchoTime, "100", VR_UNDEF);
            ds.UpdateValueAsString(tag::MagneticFieldStrength, "1.5", VR_UNDEF);
            ds.UpdateValueAsString(tag::WindowCenter, "1000", VR_UNDEF);
            ds.UpdateValueAsString(tag::WindowWidth, "2000", VR_UNDEF);
        } else {
            ds.UpdateValueAsMultipleString(tag::ImageType, "ORIGINAL\\PRIMARY\\AXIAL", VR_UNDEF);
            ds.UpdateValueAsString(tag::KVP, "120", VR_UNDEF);
            ds.UpdateValueAsString(tag::PatientPosition, "HFS", VR_UNDEF);
            ds.UpdateValueAsMultipleString(tag::WindowCenter, "40\\500", VR_UNDEF);
            ds.UpdateValueAsMultipleString(tag::WindowWidth, "80\\2000", VR_UNDEF);
            ds.UpdateValueAsMultipleString(tag::WindowCenterWidthExplanation, "BRAIN\\BONE", VR_UNDEF);
            ds.UpdateValueAsString(tag::RescaleIntercept, "-1024", VR_UNDEF);
            ds.UpdateValueAsString(tag::RescaleSlope, "1", VR_UNDEF);
            ds.UpdateValueAsString(tag::SliceLocation, std::to_string(zmm), VR_UNDEF);
        }
        // The first pixel's corner is at -115.2\-115.2\zmm. The "\\" in the format gives the
        // single backslash that separates DICOM multi-values.
        std::snprintf(text, sizeof text, "%.1f\\%.1f\\%.1f", -R / 2.0 * spacing, -R / 2.0 * spacing, zmm);
        ds.UpdateValueAsMultipleString(tag::ImagePositionPatient, text, VR_UNDEF);
        ds.UpdateValueAsMultipleString(tag::ImageOrientationPatient, "1\\0\\0\\0\\1\\0", VR_UNDEF);
        ds.UpdateValueAsString(tag::FrameOfReferenceUID, se.uid + ".0", VR_UNDEF);
        ds.UpdateValueAsMultipleString(tag::PixelSpacing, "0.9\\0.9", VR_UNDEF);
        Pixels(ds, R, R, 12, 1, "MONOCHROME2", v);
        // File names are I0001 and up. main's limit of 9999 slices per study keeps them to four
        // digits; the buffer is reused after SliceThickness has been written.
        std::snprintf(text, sizeof text, "I%04d", k + 1);
        Save(f, classUid, inst, root / "DICOM" / folder / "SE1" / text);
        // The record path is built from the same folder, SE1 and name as the file just saved, so
        // the DICOMDIR points at it.
        out.push_back({"DICOM\\" + folder + "\\SE1\\" + text, classUid, inst, k + 1});
    }
    return out;
}

std::vector<Written> WriteXARun(const fs::path& root, const Patient& p, const Study& st, const Series& se) {
    // A run of 24 frames of 192 x 192 pixels, stored frame after frame in v at index (f * R + i) *
    // R + j.
    constexpr int F = 24, R = 192;
    std::vector<uint16_t> v(static_cast<size_t>(F) * R * R);
    Noise n;
    for (int f = 0; f < F; ++f) {
        // fill cycles once over the run: 0.5 at frame 0, 1.0 at frame 6, 0.5 at frame 12 and 0 at
        // frame 18, so the contrast front advances and then withdraws.
        const double phase = 2 * M_PI * f / F, fill = 0.5 + 0.5 * std::sin(phase);
        for (int i = 0; i < R; ++i)
            for (int j = 0; j < R; ++j) {
                const double x = j - R / 2.0, y = i - R / 2.0;
                // A bright disc that darkens outwards. At the corner, r² = 18432, so the base is
                // 190 - 73.7, about 116, before noise.
                double g = 190 - 0.004 * (x * x + y * y) + 6 * n();
                // A vessel tree filling with contrast over the run.
                const double t = (y + R / 2.0) / R;
                for (double w : {0.0, 0.35, -0.4}) {
                    const double cx = 20 * std::sin(y * 0.03 + w * 5) + w * y;
                    // Three branches with sideways offsets. Each is 9 mm wide at the top,
                    // narrowing to 4 mm at the bottom, and darkens by up to 110 over the last 0.2
                    // of t behind the front. Overlaps subtract twice, which the clamp to 0..255
                    // keeps in range.
                    if (t < fill + 0.15 && std::fabs(x - cx) < 4.5 - 2.5 * t) g -= 110 * std::min(1.0, (fill + 0.15 - t) * 5);
                }
                v[(static_cast<size_t>(f) * R + i) * R + j] = static_cast<uint16_t>(std::clamp(std::lround(g), 0L, 255L));
            }
    }
    TFileDicom file;
    TDataset& ds = file.Dataset();
    const std::string inst = se.uid + ".1";
    Common(ds, p, st, se, kXA, inst, 1);
    ds.UpdateValueAsMultipleString(tag::ImageType, "ORIGINAL\\PRIMARY\\SINGLE PLANE", VR_UNDEF);
    ds.UpdateValueAsString(tag::FrameTime, "66.7", VR_UNDEF);
    // Tells a reader that frames are spaced by FrameTime, whose tag number is stored as the value.
    ds.UpdateValueAsInteger(tag::FrameIncrementPointer, tag::FrameTime, VR_UNDEF);
    ds.UpdateValueAsMultipleString(tag::WindowCenter, "128", VR_UNDEF);
    ds.UpdateValueAsMultipleString(tag::WindowWidth, "256", VR_UNDEF);
    // Eight bits and 24 frames, so Pixels writes one byte per sample as OB and adds
    // NumberOfFrames.
    Pixels(ds, R, R, 8, F, "MONOCHROME2", v);
    Save(file, kXA, inst, root / "DICOM" / "ST3" / "SE1" / "I0001");
    return {{"DICOM\\ST3\\SE1\\I0001", kXA, inst, 1}};
}

std::vector<Written> WriteReport(const fs::path& root, const Patient& p, const Study& st, const Series& se) {
    TFileDicom f;
    TDataset& ds = f.Dataset();
    const std::string inst = se.uid + ".1";
    Common(ds, p, st, se, kBasicTextSR, inst, 1);
    ds.UpdateValueAsString(tag::CompletionFlag, "COMPLETE", VR_UNDEF);
    ds.UpdateValueAsString(tag::VerificationFlag, "VERIFIED", VR_UNDEF);
    ds.UpdateValueAsString(tag::ValueType, "CONTAINER", VR_UNDEF);
    ds.UpdateValueAsString(tag::ContinuityOfContent, "SEPARATE", VR_UNDEF);
    // Gives an item a one-entry ConceptNameCodeSequence, the given code value and meaning under
    // the "LN" scheme. It serves both the document root and each text item.
    auto code = [](TDataset& item, const char* value, const char* meaning) {
        TElement* c = item.UpdateElement(tag::ConceptNameCodeSequence, VR_SQ);
        c->SetCount(1);
        TDataset* d = c->GetDatasetIdx(0);
        d->UpdateValueAsString(tag::CodeValue, value, VR_UNDEF);
        d->UpdateValueAsString(tag::CodingSchemeDesignator, "LN", VR_UNDEF);
        d->UpdateValueAsString(tag::CodeMeaning, meaning, VR_UNDEF);
    };
    code(ds, "18748-4", "Diagnostic Imaging Report");
    TElement* content = ds.UpdateElement(tag::ContentSequence, VR_SQ);
    const char* texts[][3] = {
        {"121060", "History", "Synthetic head phantom, written to show the viewer at work."},
        {"121071", "Finding", "Skull ring intact. Lateral ventricles symmetric, not dilated."},
        {"121076", "Conclusion", "Phantom as designed. Not for diagnosis."},
    };
    // One content item per row of texts, each a TEXT item under CONTAINS with its own concept
    // name.
    content->SetCount(3);
    for (int i = 0; i < 3; ++i) {
        TDataset* item = content->GetDatasetIdx(i);
        item->UpdateValueAsString(tag::RelationshipType, "CONTAINS", VR_UNDEF);
        item->UpdateValueAsString(tag::ValueType, "TEXT", VR_UNDEF);
        code(*item, texts[i][0], texts[i][1]);
        item->UpdateValueAsString(tag::TextValue, texts[i][2], VR_UNDEF);
    }
    Save(f, kBasicTextSR, inst, root / "DICOM" / "ST1" / "SE2" / "R0001");
    return {{"DICOM\\ST1\\SE2\\R0001", kBasicTextSR, inst, 1}};
}

// ---- the DICOMDIR ------------------------------------------------------------------

struct Record {
    // Each record's dataset is built apart from the DICOMDIR and copied into its item only once
    // the whole tree is known.
    std::unique_ptr<TDataset> ds;
    // next links siblings on one level, and lower links the first child. -1 means none and becomes
    // offset 0 when the file is written.
    int next = -1, lower = -1;  // indexes of records
};

int AddRecord(std::vector<Record>& recs, const std::string& type) {
    Record r;
    r.ds = std::make_unique<TDataset>();
    // Both offsets start as 0, so every record already holds every element when its place is
    // measured. Replacing a 0 by another integer of the same VR leaves the sizes, and so the
    // places, unchanged.
    r.ds->UpdateValueAsInteger(tag::OffsetOfTheNextDirectoryRecord, 0, VR_UNDEF);
    r.ds->UpdateValueAsInteger(tag::RecordInUseFlag, 0xFFFF, VR_UNDEF);
    r.ds->UpdateValueAsInteger(tag::OffsetOfReferencedLowerLevelDirectoryEntity, 0, VR_UNDEF);
    r.ds->UpdateValueAsString(tag::DirectoryRecordType, type, VR_UNDEF);
    recs.push_back(std::move(r));
    return static_cast<int>(recs.size()) - 1;
}

// Chains the records of one level and returns the first.
int Chain(std::vector<Record>& recs, const std::vector<int>& level) {
    // Each record's next points at the following one on its level, and the last keeps -1. An empty
    // level returns -1, so its parent gets lower offset 0.
    for (size_t i = 0; i + 1 < level.size(); ++i) recs[static_cast<size_t>(level[i])].next = level[i + 1];
    return level.empty() ? -1 : level[0];
}

struct SeriesOut {
    Series se;
    std::vector<Written> files;
    // WriteDicomDir copies this type onto each file's record; for "SR DOCUMENT" it also adds
    // content date, time and flags.
    std::string recordType = "IMAGE";
};
struct StudyOut {
    Study st;
    std::vector<SeriesOut> series;
};
struct PatientOut {
    Patient p;
    std::vector<StudyOut> studies;
};

void WriteDicomDir(const fs::path& root, const std::vector<PatientOut>& patients) {
    // Records are appended depth first (a patient, its first study, that study's series and files,
    // then the next study), and the sequence items keep this order, so recs[i] and offset[i]
    // describe the same record.
    std::vector<Record> recs;
    std::vector<int> roots;
    for (const auto& po : patients) {
        const int pr = AddRecord(recs, "PATIENT");
        roots.push_back(pr);
        recs[pr].ds->UpdateValueAsString(tag::SpecificCharacterSet, "ISO_IR 100", VR_UNDEF);
        recs[pr].ds->UpdateValueAsString(tag::PatientName, po.p.name, VR_UNDEF);
        recs[pr].ds->UpdateValueAsString(tag::PatientID, po.p.id, VR_UNDEF);
        recs[pr].ds->UpdateValueAsString(tag::PatientBirthDate, po.p.birth, VR_UNDEF);
        recs[pr].ds->UpdateValueAsString(tag::PatientSex, po.p.sex, VR_UNDEF);
        std::vector<int> studies;
        for (const auto& so : po.studies) {
            const int sr = AddRecord(recs, "STUDY");
            studies.push_back(sr);
            TDataset& d = *recs[sr].ds;
            d.UpdateValueAsString(tag::SpecificCharacterSet, "ISO_IR 100", VR_UNDEF);
            d.UpdateValueAsString(tag::StudyDate, so.st.date, VR_UNDEF);
            d.UpdateValueAsString(tag::StudyTime, so.st.time, VR_UNDEF);
            d.UpdateValueAsString(tag::AccessionNumber, so.st.accession, VR_UNDEF);
            d.UpdateValueAsString(tag::StudyDescription, so.st.description, VR_UNDEF);
            d.UpdateValueAsString(tag::StudyInstanceUID, so.st.uid, VR_UNDEF);
            d.UpdateValueAsString(tag::StudyID, so.st.id, VR_UNDEF);
            std::vector<int> series;
            for (const auto& seo : so.series) {
                const int ser = AddRecord(recs, "SERIES");
                series.push_back(ser);
                TDataset& e = *recs[ser].ds;
                e.UpdateValueAsString(tag::SpecificCharacterSet, "ISO_IR 100", VR_UNDEF);
                e.UpdateValueAsString(tag::Modality, seo.se.modality, VR_UNDEF);
                e.UpdateValueAsString(tag::SeriesDescription, seo.se.description, VR_UNDEF);
                e.UpdateValueAsString(tag::SeriesInstanceUID, seo.se.uid, VR_UNDEF);
                e.UpdateValueAsInteger(tag::SeriesNumber, seo.se.number, VR_UNDEF);
                std::vector<int> images;
                for (const auto& w : seo.files) {
                    const int ir = AddRecord(recs, seo.recordType);
                    images.push_back(ir);
                    TDataset& g = *recs[ir].ds;
                    g.UpdateValueAsMultipleString(tag::ReferencedFileID, w.fileId, VR_UNDEF);
                    g.UpdateValueAsString(tag::ReferencedSOPClassUIDInFile, w.classUid, VR_UNDEF);
                    g.UpdateValueAsString(tag::ReferencedSOPInstanceUIDInFile, w.instanceUid, VR_UNDEF);
                    g.UpdateValueAsString(tag::ReferencedTransferSyntaxUIDInFile, kExplicitLE, VR_UNDEF);
                    g.UpdateValueAsInteger(tag::InstanceNumber, w.instanceNumber, VR_UNDEF);
                    if (seo.recordType == "SR DOCUMENT") {
                        g.UpdateValueAsString(tag::ContentDate, so.st.date, VR_UNDEF);
                        g.UpdateValueAsString(tag::ContentTime, so.st.time, VR_UNDEF);
                        g.UpdateValueAsString(tag::CompletionFlag, "COMPLETE", VR_UNDEF);
                        g.UpdateValueAsString(tag::VerificationFlag, "VERIFIED", VR_UNDEF);
                    }
                }
                recs[ser].lower = Chain(recs, images);
            }
            recs[sr].lower = Chain(recs, series);
        }
        recs[pr].lower = Chain(recs, studies);
    }
    // Links the patient records at the top level; only their first and last offsets go into the
    // file set header.
    Chain(recs, roots);

    TFileDicom f;
    TDataset& ds = f.Dataset();
    ds.UpdateValueAsString(tag::FileSetID, "KORVA_SAMPLE", VR_UNDEF);
    ds.UpdateValueAsInteger(tag::OffsetOfTheFirstDirectoryRecordOfTheRootDirectoryEntity, 0, VR_UNDEF);
    ds.UpdateValueAsInteger(tag::OffsetOfTheLastDirectoryRecordOfTheRootDirectoryEntity, 0, VR_UNDEF);
    ds.UpdateValueAsInteger(tag::FileSetConsistencyFlag, 0, VR_UNDEF);
    TElement* seq = ds.UpdateElement(tag::DirectoryRecordSequence, VR_SQ);
    seq->SetCount(static_cast<int>(recs.size()));
    const std::string inst = Uid("0.2");
    const fs::path path = root / "DICOMDIR";
    // The records are made here: ask where each will stand in the file, link
    // them by those places, then write.
    for (size_t i = 0; i < recs.size(); ++i) seq->GetDatasetIdx(static_cast<int>(i))->CopyFrom(*recs[i].ds);
    // The meta header is set before measuring, with the same values Save sets again, so its size
    // is the same in both.
    SetMeta(f, "1.2.840.10008.1.3.10", inst);
    // It is given the same syntax and flags as the Save call in Save, so the places measured are
    // where the records land in the written file.
    const std::vector<int64_t> offset = f.DirectoryRecordPlaces(SYNTAX_EXPLICIT_LE, true, false, 0);
    if (offset.size() != recs.size()) throw EKorva("DICOMDIR records without their places");
    // Turns a record index into its byte offset, and -1 into 0, the value that marks no next or no
    // lower record.
    auto off = [&](int idx) { return idx < 0 ? 0 : static_cast<int32_t>(offset[static_cast<size_t>(idx)]); };
    for (size_t i = 0; i < recs.size(); ++i) {
        TDataset* item = seq->GetDatasetIdx(static_cast<int>(i));
        item->UpdateValueAsInteger(tag::OffsetOfTheNextDirectoryRecord, off(recs[i].next), VR_UNDEF);
        item->UpdateValueAsInteger(tag::OffsetOfReferencedLowerLevelDirectoryEntity, off(recs[i].lower), VR_UNDEF);
    }
    // With no patients there are no records, and both root offsets stay 0, giving the DICOMDIR
    // without records that --shape 0 0 produces.
    ds.UpdateValueAsInteger(tag::OffsetOfTheFirstDirectoryRecordOfTheRootDirectoryEntity, roots.empty() ? 0 : off(roots.front()), VR_UNDEF);
    ds.UpdateValueAsInteger(tag::OffsetOfTheLastDirectoryRecordOfTheRootDirectoryEntity, roots.empty() ? 0 : off(roots.back()), VR_UNDEF);
    Save(f, "1.2.840.10008.1.3.10", inst, path);
}

} // namespace

// STUDIES studies of the CT head patient, IMAGES slices over them: each
// study's series spans the whole head, however many slices it has.
std::vector<PatientOut> Shaped(const fs::path& root, int studies, int images) {
    const Patient head{"PHANTOM^HEAD", "KORVA0001", "19700101", "O"};
    PatientOut a{head, {}};
    for (int s = 0; s < studies; ++s) {
        // Spreads images over the studies as evenly as possible, with the first ones taking the
        // remainder. For 10 images over 3 studies, this gives 4, 3 and 3 slices.
        const int n = images / studies + (s < images % studies ? 1 : 0);
        const std::string k = std::to_string(s + 1);
        const Study st{Uid("10." + k), "20240110", "093000", "CT" + k, "ACC" + k, "CT HEAD " + k};
        const Series se{Uid("10." + k + ".1"), "CT", "HEAD", 1};
        StudyOut so{st, {}};
        // A thickness of 120 mm / n makes every series span the same head whatever its count. For
        // n = 4, slices are 30 mm apart, from -45 to 45 mm.
        so.series.push_back({se, WriteHeadSeries(root, head, st, se, "ST" + k, n, 120.0 / std::max(n, 1), false)});
        a.studies.push_back(std::move(so));
    }
    std::vector<PatientOut> patients;
    // Without studies the patient is left out too, so the DICOMDIR has no records at all.
    if (studies > 0) patients.push_back(std::move(a));
    return patients;
}

constexpr char kUsage[] =
    "usage: korvaMakeSample [--shape STUDIES IMAGES] FOLDER\n"
    "Writes a sample medium (a DICOMDIR file set and korvaViewer.conf) into FOLDER;\n"
    "a FOLDER that begins with \"-\" is written \"./-name\".\n";

int main(int argc, char** argv) {
    // Help is recognised only as the single argument, so "--help FOLDER" falls through to the
    // usage error.
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    // --shape needs exactly its two numbers and the folder. The folder is always the last
    // argument.
    const bool shaped = argc == 5 && std::strcmp(argv[1], "--shape") == 0;
    const int studies = shaped ? std::atoi(argv[2]) : 0, images = shaped ? std::atoi(argv[3]) : 0;
    // An option it does not know is no folder to write into.
    if ((argc != 2 && !shaped) || argv[argc - 1][0] == '-' || studies < 0 || images < studies ||
        images > 9999 * std::max(studies, 1)) {
        // Reached on a wrong argument count, on a folder that begins with "-", on negative
        // studies, on fewer images than studies (each study needs a slice), or on more than 9999
        // slices per study, which is the most that four-digit file names hold. Exit code 2
        // separates usage errors from write failures, which return 1.
        std::fputs(kUsage, stderr);
        return 2;
    }
    try {
        const fs::path root = argv[argc - 1];
        // The root is created first, since WriteConfig opens its file directly inside it, while
        // Save makes only the folders below.
        fs::create_directories(root);
        if (shaped) {
            WriteDicomDir(root, Shaped(root, studies, images));
            WriteConfig(root);
            return 0;
        }
        const Patient head{"PHANTOM^HEAD", "KORVA0001", "19700101", "O"};
        const Patient cine{"PHANTOM^CINE", "KORVA0002", "19650615", "O"};
        const Study ct{Uid("1"), "20240110", "093000", "CT1", "ACC0001", "CT HEAD WITHOUT CONTRAST"};
        const Study mr{Uid("2"), "20240112", "141500", "MR1", "ACC0002", "MR BRAIN"};
        const Study xa{Uid("3"), "20240115", "110000", "XA1", "ACC0003", "CORONARY ANGIOGRAPHY"};
        std::vector<PatientOut> patients;
        PatientOut a{head, {}};
        StudyOut s1{ct, {}};
        // The report gets series number 99, away from the image series, and its own UID branch
        // under the study.
        const Series ctHead{Uid("1.1.1"), "CT", "HEAD 3.0 MM", 2}, report{Uid("1.2.1"), "SR", "REPORT", 99};
        s1.series.push_back({ctHead, WriteHeadSeries(root, head, ct, ctHead, "ST1", 40, 3.0, false)});
        // Its record type "SR DOCUMENT" makes WriteDicomDir add the content date, time and flags
        // to its directory record.
        s1.series.push_back({report, WriteReport(root, head, ct, report), "SR DOCUMENT"});
        a.studies.push_back(std::move(s1));
        StudyOut s2{mr, {}};
        const Series mrHead{Uid("2.1.1"), "MR", "AX T2 TSE", 3};
        s2.series.push_back({mrHead, WriteHeadSeries(root, head, mr, mrHead, "ST2", 20, 5.0, true)});
        a.studies.push_back(std::move(s2));
        patients.push_back(std::move(a));
        PatientOut b{cine, {}};
        StudyOut s3{xa, {}};
        const Series run{Uid("3.1.1"), "XA", "LCA RAO 30", 1};
        s3.series.push_back({run, WriteXARun(root, cine, xa, run)});
        b.studies.push_back(std::move(s3));
        patients.push_back(std::move(b));
        WriteDicomDir(root, patients);
        WriteConfig(root);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "korvaMakeSample: %s\n", e.what());
        return 1;
    }
    return 0;
}
