#include "transcoder/jpegtranscoder.h"

#include <mutex>
#include <optional>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdict.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcmetinf.h>
#include <dcmtk/dcmdata/dcxfer.h>
#include <dcmtk/dcmimage/diregist.h> // colour images for the lossy encoders' rendering
#include <dcmtk/dcmjpeg/djdecode.h>
#include <dcmtk/dcmjpeg/djencode.h>
#include <dcmtk/dcmjpeg/djrplol.h>
#include <dcmtk/dcmjpeg/djrploss.h>

#include "platform/error.h"
#include "platform/identity.h"
#include "platform/replacefile.h"

namespace korva {

namespace {

// Values longer than this stay in the input file until they are needed.
constexpr Uint32 kMaxReadLength = 4096;

enum : int {
    kOk = 0,
    kNoDictionary = -1,
    kNotDicom = -2,
    kNotConvertible = -3,
    kNotWritable = -4,
    kWriteFailed = -5,
};

std::mutex& CallLock()
{
    static std::mutex lock;
    return lock;
}

// DCMTK always writes its own implementation identity into the meta information;
// ours replaces it once DCMTK has filled the header, before the group length is
// settled, so every Part 10 file we write names this system.
class TKorFileFormat : public DcmFileFormat {
public:
    OFCondition validateMetaInfo(const E_TransferSyntax oxfer, const E_FileWriteMode writeMode) override
    {
        OFCondition cond = DcmFileFormat::validateMetaInfo(oxfer, writeMode);
        if (cond.bad() || writeMode == EWM_dataset || writeMode == EWM_dontUpdateMeta) return cond;
        DcmMetaInfo* meta = getMetaInfo();
        if (meta == nullptr) return EC_IllegalCall;
        cond = meta->putAndInsertString(DCM_ImplementationClassUID, kImplementationClassUid);
        if (cond.good()) cond = meta->putAndInsertString(DCM_ImplementationVersionName, kTranscoderVersionName);
        if (cond.good())
            cond = meta->computeGroupLengthAndPadding(EGL_withGL, EPD_noChange, META_HEADER_DEFAULT_TRANSFERSYNTAX,
                                                      EET_UndefinedLength);
        return cond;
    }
};

// Each call owns DCMTK's codec registrations for its duration and removes them on
// every way out.
class TDecoderRegistration {
public:
    explicit TDecoderRegistration(E_UIDCreation uidCreation)
    {
        DJDecoderRegistration::registerCodecs(EDC_photometricInterpretation, uidCreation, EPC_default);
    }
    ~TDecoderRegistration() { DJDecoderRegistration::cleanup(); }
    TDecoderRegistration(const TDecoderRegistration&) = delete;
    TDecoderRegistration& operator=(const TDecoderRegistration&) = delete;
};

class TEncoderRegistration {
public:
    TEncoderRegistration()
    {
        DJEncoderRegistration::registerCodecs(ECC_lossyYCbCr,
                                              EUC_never,
                                              OFTrue,   // optimised Huffman tables
                                              0,        // smoothing factor
                                              0,        // forced bit depth: automatic
                                              0,        // fragment size: one fragment per frame
                                              OFTrue,   // create offset table
                                              ESS_444,
                                              OFFalse,  // write YBR_FULL_422
                                              OFFalse,  // convert to secondary capture
                                              0, 0,     // window type, window parameter
                                              0.0, 0.0, // VOI centre, width
                                              0, 0, 0, 0, // region of interest
                                              OFTrue,   // use pixel values
                                              OFFalse,  // use modality rescale
                                              OFFalse,  // accept wrong palette tags
                                              OFFalse,  // ACR-NEMA compatibility
                                              OFTrue);  // true lossless
    }
    ~TEncoderRegistration() { DJEncoderRegistration::cleanup(); }
    TEncoderRegistration(const TEncoderRegistration&) = delete;
    TEncoderRegistration& operator=(const TEncoderRegistration&) = delete;
};

struct TEncodeTarget {
    E_TransferSyntax xfer;
    bool lossless;
};

TEncodeTarget EncodeTarget(int outsyntax)
{
    switch (outsyntax & 0xFF) {
    case 2: return {EXS_JPEGProcess14, true};
    case 3: return {EXS_JPEGProcess1, false};
    case 4: return {EXS_JPEGProcess2_4, false};
    case 5: return {EXS_JPEGProcess6_8, false};
    case 6: return {EXS_JPEGProcess10_12, false};
    default: return {EXS_JPEGProcess14SV1, true};
    }
}

E_TransferSyntax DecodeTarget(int outsyntax)
{
    switch (outsyntax & 0xFF) {
    case 1: return EXS_LittleEndianImplicit;
    case 3: return EXS_BigEndianExplicit;
    default: return EXS_LittleEndianExplicit;
    }
}

int Load(TKorFileFormat& file, const char* filein)
{
    if (!dcmDataDict.isDictionaryLoaded()) return kNoDictionary;
    if (filein == nullptr || *filein == '\0') return kNotDicom;
    if (file.loadFile(OFFilename(filein), EXS_Unknown, EGL_noChange, kMaxReadLength, ERM_autoDetect).bad())
        return kNotDicom;
    return kOk;
}

// Writes through a temporary file beside fileout, so that fileout may name filein
// and a failure leaves whatever fileout held before.
int Save(TKorFileFormat& file, const char* fileout, E_TransferSyntax xfer, int isMetafile, E_PaddingEncoding padding)
{
    // Values still in the input file are read now: the input may be replaced below,
    // and a value that cannot be read means the input was not a whole DICOM file.
    if (file.loadAllDataIntoMemory().bad()) return kNotDicom;
    if (fileout == nullptr || *fileout == '\0') return kWriteFailed;
    std::optional<TReplaceFile> out;
    try {
        out.emplace(fileout);
    } catch (const EKorva&) {
        return kWriteFailed;
    }
    const E_FileWriteMode mode = (isMetafile & 0xFF) != 0 ? EWM_fileformat : EWM_dataset;
    if (file.saveFile(OFFilename(out->TempPath().c_str()), xfer, EET_UndefinedLength, EGL_recalcGL, padding, 0, 0, mode)
            .bad())
        return kWriteFailed;
    try {
        out->Commit();
    } catch (const EKorva&) {
        return kWriteFailed;
    }
    return kOk;
}

} // namespace

int EncodeJpeg(const char* filein, const char* fileout, int outsyntax, int quality, int isMetafile) noexcept
{
    int failure = kNotDicom; // what an unexpected exception reports at each stage
    try {
        std::lock_guard<std::mutex> guard(CallLock());
        const TEncodeTarget target = EncodeTarget(outsyntax);
        TDecoderRegistration decoders(EUC_never);
        TEncoderRegistration encoders;

        TKorFileFormat file;
        if (int r = Load(file, filein); r != kOk) return r;
        DcmDataset* data = file.getDataset();

        failure = kNotConvertible;
        if (DcmXfer(data->getOriginalXfer()).isEncapsulated() &&
            data->chooseRepresentation(EXS_LittleEndianExplicit, nullptr).bad())
            return kNotConvertible;

        const DJ_RPLossless losslessParam(6, 0);
        const DJ_RPLossy lossyParam(quality);
        const DcmRepresentationParameter* param =
            target.lossless ? static_cast<const DcmRepresentationParameter*>(&losslessParam) : &lossyParam;
        // Whether the pixel data could be compressed shows in canWriteXfer below.
        (void)data->chooseRepresentation(target.xfer, param);
        failure = kNotWritable;
        if (!data->canWriteXfer(target.xfer)) return kNotWritable;

        // Filled afresh from the data set when the meta information is written.
        DcmMetaInfo* meta = file.getMetaInfo();
        if (meta != nullptr) {
            delete meta->remove(DCM_MediaStorageSOPClassUID);
            delete meta->remove(DCM_MediaStorageSOPInstanceUID);
        }

        failure = kWriteFailed;
        return Save(file, fileout, target.xfer, isMetafile, EPD_noChange);
    } catch (...) {
        return failure;
    }
}

int DecodeJpeg(const char* filein, const char* fileout, int outsyntax, int isMetafile) noexcept
{
    int failure = kNotDicom;
    try {
        std::lock_guard<std::mutex> guard(CallLock());
        const E_TransferSyntax target = DecodeTarget(outsyntax);
        TDecoderRegistration decoders(EUC_default);

        TKorFileFormat file;
        if (int r = Load(file, filein); r != kOk) return r;
        DcmDataset* data = file.getDataset();

        failure = kNotConvertible;
        if (data->chooseRepresentation(target, nullptr).bad()) return kNotConvertible;
        failure = kNotWritable;
        if (!data->canWriteXfer(target)) return kNotWritable;

        failure = kWriteFailed;
        return Save(file, fileout, target, isMetafile, EPD_withoutPadding);
    } catch (...) {
        return failure;
    }
}

} // namespace korva
