#include "transcoder/jpegtranscoder.h"

#include <sys/stat.h>

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdict.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcmetinf.h>
#include <dcmtk/dcmdata/dcpixel.h>
#include <dcmtk/dcmdata/dcpixseq.h>
#include <dcmtk/dcmdata/dcpxitem.h>
#include <dcmtk/dcmdata/dcxfer.h>
#include <dcmtk/dcmimage/diregist.h> // colour images for the lossy encoders' rendering
#include <dcmtk/dcmjpeg/djdecode.h>
#include <dcmtk/dcmjpeg/djencode.h>
#include <dcmtk/dcmjpeg/djrplol.h>
#include <dcmtk/dcmjpeg/djrploss.h>
#include <dcmtk/dcmjpeg/djutils.h>
#include <dcmtk/oflog/appender.h>
#include <dcmtk/oflog/consap.h>
#include <dcmtk/oflog/oflog.h>
#include <dcmtk/oflog/spi/logevent.h>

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

// ---------------------------------------------------------------- the host's log

// The host's function, replaced under the lock that every call of it holds.
// Never destroyed: DCMTK may still log while the process ends.
struct THostLog {
    std::recursive_mutex lock; // recursive: the function may set another
    korva_log_jpeg_fn fn = nullptr;
    void* user = nullptr;
};

THostLog& HostLog()
{
    static THostLog* log = new THostLog;
    return *log;
}

int HostLevel(dcmtk::log4cplus::LogLevel level)
{
    if (level >= OFLogger::ERROR_LOG_LEVEL) return KORVA_LOG_ERROR;
    if (level >= OFLogger::WARN_LOG_LEVEL) return KORVA_LOG_WARNING;
    if (level >= OFLogger::INFO_LOG_LEVEL) return KORVA_LOG_PROCESS;
    return KORVA_LOG_DEBUG;
}

// Passes each message of DCMTK's loggers to the host's function, one line at a time.
class THostLogAppender : public dcmtk::log4cplus::Appender {
public:
    ~THostLogAppender() override { destructorImpl(); }
    void close() override { closed = true; }

protected:
    void append(const dcmtk::log4cplus::spi::InternalLoggingEvent& event) override
    {
        try {
            THostLog& log = HostLog();
            const std::lock_guard<std::recursive_mutex> guard(log.lock);
            if (log.fn == nullptr) return;
            const int level = HostLevel(event.getLogLevel());
            const std::string_view text(event.getMessage().c_str(), event.getMessage().size());
            for (std::size_t at = 0; at < text.size();) {
                std::size_t end = text.find('\n', at);
                if (end == std::string_view::npos) end = text.size();
                std::string line(text.substr(at, end - at));
                if (!line.empty() && line.back() == '\r') line.pop_back();
                if (!line.empty()) log.fn(level, line.c_str(), log.user);
                at = end + 1;
            }
        } catch (...) {
            // a line that cannot be passed on is lost; DCMTK goes on
        }
    }
};

// Once per process, before the first conversion or the first function set:
// DCMTK's loggers write to the host's function and no longer to the console
// appender on standard error. Host appenders other than the console's stay.
void AttachHostLog() noexcept
{
    static std::once_flag once;
    try {
        std::call_once(once, [] {
            OFLogger dcmtkLog = OFLog::getLogger("dcmtk");
            for (const dcmtk::log4cplus::SharedAppenderPtr& a : dcmtkLog.getAllAppenders())
                if (dynamic_cast<dcmtk::log4cplus::ConsoleAppender*>(a.get()) != nullptr) dcmtkLog.removeAppender(a);
            dcmtkLog.addAppender(dcmtk::log4cplus::SharedAppenderPtr(new THostLogAppender));
            // The root logger's console appender is reached no more.
            dcmtkLog.setAdditivity(false);
        });
    } catch (...) {
        // DCMTK keeps logging where it did
    }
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

// Checked before the call lock is taken: opening a FIFO or a device would block
// or read forever, and every other call would wait behind it.
int CheckInput(const char* filein)
{
    if (!dcmDataDict.isDictionaryLoaded()) return kNoDictionary;
    struct stat st {};
    if (filein == nullptr || *filein == '\0' || ::stat(filein, &st) != 0 || !S_ISREG(st.st_mode)) return kNotDicom;
    return kOk;
}

int Load(TKorFileFormat& file, const char* filein)
{
    if (int r = CheckInput(filein); r != kOk) return r;
    if (file.loadFile(OFFilename(filein), EXS_Unknown, EGL_noChange, kMaxReadLength, ERM_autoDetect).bad())
        return kNotDicom;
    return kOk;
}

// ---------------------------------------------------------------- decompression checks

// The encapsulated fragments of the pixel data read as one byte stream.
class TFragmentStream {
public:
    explicit TFragmentStream(DcmPixelSequence& seq)
    {
        // Item 0 is the offset table.
        for (unsigned long i = 1; i < seq.card(); ++i) {
            DcmPixelItem* item = nullptr;
            Uint8* p = nullptr;
            if (seq.getItem(item, i).good() && item->getUint8Array(p).good() && p != nullptr)
                FSpans.push_back({p, item->getLength()});
        }
    }

    bool Next(Uint8& b)
    {
        while (FSpan < FSpans.size() && FPos >= FSpans[FSpan].size) { ++FSpan; FPos = 0; }
        if (FSpan >= FSpans.size()) return false;
        b = FSpans[FSpan].data[FPos++];
        return true;
    }

    bool Skip(std::size_t n)
    {
        Uint8 b = 0;
        for (; n > 0; --n)
            if (!Next(b)) return false;
        return true;
    }

    bool Word(unsigned& w)
    {
        Uint8 hi = 0, lo = 0;
        if (!Next(hi) || !Next(lo)) return false;
        w = unsigned(hi) << 8 | lo;
        return true;
    }

private:
    struct TSpan {
        const Uint8* data;
        std::size_t size;
    };
    std::vector<TSpan> FSpans;
    std::size_t FSpan = 0, FPos = 0;
};

struct TFrameSize {
    unsigned rows = 0, cols = 0, samples = 0;
};

bool IsFrameHeader(Uint8 marker)
{
    return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

// The size each JPEG frame of the stream declares in its frame header; a frame
// without a readable header gives a zero size. Between frames anything but a
// start-of-image marker (padding of odd fragments) is skipped.
std::vector<TFrameSize> JpegFrameSizes(TFragmentStream& in)
{
    std::vector<TFrameSize> frames;
    Uint8 b = 0, marker = 0;
    bool pending = false; // marker holds one read while scanning entropy-coded data
    for (;;) {
        if (!pending) {
            // Between frames: up to the next start of image.
            Uint8 prev = 0;
            for (;;) {
                if (!in.Next(b)) return frames;
                if (prev == 0xFF && b == 0xD8) break;
                prev = b;
            }
            frames.emplace_back();
        }
        pending = false;
        // Inside a frame: marker segments up to the end of image.
        for (;;) {
            if (!pending) {
                if (!in.Next(b)) return frames;
                if (b != 0xFF) break; // damaged: look for the next frame
                do {
                    if (!in.Next(marker)) return frames;
                } while (marker == 0xFF);
            }
            pending = false;
            if (marker == 0xD9) break;
            if (marker == 0xD8) { frames.emplace_back(); continue; }
            if ((marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) continue;
            unsigned length = 0;
            if (!in.Word(length) || length < 2) return frames;
            if (IsFrameHeader(marker)) {
                Uint8 precision = 0, samples = 0;
                unsigned rows = 0, cols = 0;
                if (!in.Next(precision) || !in.Word(rows) || !in.Word(cols) || !in.Next(samples)) return frames;
                if (length < 8 || !in.Skip(length - 8)) return frames;
                frames.back() = {rows, cols, samples};
                continue;
            }
            if (!in.Skip(length - 2)) return frames;
            if (marker != 0xDA) continue;
            // Entropy-coded data: up to a marker other than a stuffed zero or a restart.
            for (;;) {
                if (!in.Next(b)) return frames;
                if (b != 0xFF) continue;
                do {
                    if (!in.Next(marker)) return frames;
                } while (marker == 0xFF);
                if (marker != 0x00 && !(marker >= 0xD0 && marker <= 0xD7)) break;
            }
            pending = true;
        }
    }
}

bool IsJpeg(E_TransferSyntax xfer) { return xfer >= EXS_JPEGProcess1 && xfer <= EXS_JPEGProcess14SV1; }

// Every JPEG frame must have the data set's rows, columns and samples: the decoder
// fills a buffer of the data set's size from whatever the stream holds, so a
// mismatch gives pixels that are not the image (or a huge one made up from a few
// bytes).
bool FramesMatchImage(DcmDataset& data, E_TransferSyntax xfer)
{
    DcmElement* elem = nullptr;
    // No pixel data: nothing to decode, the data set converts as it stands.
    if (data.findAndGetElement(DCM_PixelData, elem).bad() || elem == nullptr) return true;
    Uint16 rows = 0, cols = 0, samples = 0;
    if (data.findAndGetUint16(DCM_Rows, rows).bad() || data.findAndGetUint16(DCM_Columns, cols).bad() ||
        data.findAndGetUint16(DCM_SamplesPerPixel, samples).bad())
        return false;
    DcmPixelSequence* seq = nullptr;
    if (static_cast<DcmPixelData*>(elem)->getEncapsulatedRepresentation(xfer, nullptr, seq).bad() || seq == nullptr)
        return false;
    TFragmentStream stream(*seq);
    const std::vector<TFrameSize> frames = JpegFrameSizes(stream);
    if (frames.empty()) return false;
    for (const TFrameSize& f : frames)
        if (f.rows != rows || f.cols != cols || f.samples != samples) return false;
    return true;
}

// The decoder's warnings that say its data are damaged: the frame is still
// "decoded", with made-up pixels. Others (parameters it reads leniently, such
// as "Invalid SOS parameters for sequential JPEG") leave the pixels right.
bool IsCorruptDataMessage(const std::string& text)
{
    for (const char* damaged : {"Corrupt JPEG data", "Premature end of JPEG file", "Inconsistent progression"})
        if (text.find(damaged) != std::string::npos) return true;
    return false;
}

// Flags the errors the JPEG decoder logs and its warnings about damaged data.
class TWarningFlag : public dcmtk::log4cplus::Appender {
public:
    ~TWarningFlag() override { destructorImpl(); }
    void close() override { closed = true; }
    bool Seen() const { return FSeen; }

protected:
    void append(const dcmtk::log4cplus::spi::InternalLoggingEvent& event) override
    {
        if (event.getLogLevel() >= OFLogger::ERROR_LOG_LEVEL ||
            (event.getLogLevel() >= OFLogger::WARN_LOG_LEVEL && IsCorruptDataMessage(event.getMessage().c_str())))
            FSeen = true;
    }

private:
    bool FSeen = false;
};

// Listens to the JPEG decoder's warnings for its lifetime. A logger silenced by
// the host is made to pass warnings to us alone, and restored afterwards.
class TJpegWarnings {
public:
    TJpegWarnings()
        : FFlag(new TWarningFlag), FAppender(FFlag), FLevel(DCM_dcmjpegLogger.getLogLevel()),
          FAdditive(DCM_dcmjpegLogger.getAdditivity())
    {
        if (!DCM_dcmjpegLogger.isEnabledFor(OFLogger::WARN_LOG_LEVEL)) {
            DCM_dcmjpegLogger.setLogLevel(OFLogger::WARN_LOG_LEVEL);
            DCM_dcmjpegLogger.setAdditivity(false);
        }
        DCM_dcmjpegLogger.addAppender(FAppender);
    }
    ~TJpegWarnings()
    {
        DCM_dcmjpegLogger.removeAppender(FAppender);
        DCM_dcmjpegLogger.setLogLevel(FLevel);
        DCM_dcmjpegLogger.setAdditivity(FAdditive);
    }
    TJpegWarnings(const TJpegWarnings&) = delete;
    TJpegWarnings& operator=(const TJpegWarnings&) = delete;
    bool Seen() const { return FFlag->Seen(); }

private:
    TWarningFlag* FFlag;
    dcmtk::log4cplus::SharedAppenderPtr FAppender;
    dcmtk::log4cplus::LogLevel FLevel;
    bool FAdditive;
};

// Brings the data set into target; a JPEG input is refused when its frames do not
// fit the data set or the decoder finds them damaged.
bool Decompress(DcmDataset& data, E_TransferSyntax target)
{
    const E_TransferSyntax source = data.getOriginalXfer();
    if (!IsJpeg(source)) return data.chooseRepresentation(target, nullptr).good();
    if (!FramesMatchImage(data, source)) return false;
    const TJpegWarnings warnings;
    return data.chooseRepresentation(target, nullptr).good() && !warnings.Seen();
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
    const E_FileWriteMode mode = isMetafile != 0 ? EWM_fileformat : EWM_dataset;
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

void SetLogJpeg(korva_log_jpeg_fn fn, void* user) noexcept
{
    AttachHostLog();
    try {
        THostLog& log = HostLog();
        const std::lock_guard<std::recursive_mutex> guard(log.lock);
        log.fn = fn;
        log.user = user;
    } catch (...) {
        // the lock could not be taken: the function stays as it was
    }
}

int EncodeJpeg(const char* filein, const char* fileout, int outsyntax, int quality, int isMetafile) noexcept
{
    AttachHostLog();
    int failure = kNotDicom; // what an unexpected exception reports at each stage
    try {
        if (int r = CheckInput(filein); r != kOk) return r;
        std::lock_guard<std::mutex> guard(CallLock());
        const TEncodeTarget target = EncodeTarget(outsyntax);
        TDecoderRegistration decoders(EUC_never);
        TEncoderRegistration encoders;

        TKorFileFormat file;
        if (int r = Load(file, filein); r != kOk) return r;
        DcmDataset* data = file.getDataset();

        failure = kNotConvertible;
        if (DcmXfer(data->getOriginalXfer()).isEncapsulated() && !Decompress(*data, EXS_LittleEndianExplicit))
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
    AttachHostLog();
    int failure = kNotDicom;
    try {
        if (int r = CheckInput(filein); r != kOk) return r;
        std::lock_guard<std::mutex> guard(CallLock());
        const E_TransferSyntax target = DecodeTarget(outsyntax);
        TDecoderRegistration decoders(EUC_default);

        TKorFileFormat file;
        if (int r = Load(file, filein); r != kOk) return r;
        DcmDataset* data = file.getDataset();

        failure = kNotConvertible;
        if (!Decompress(*data, target)) return kNotConvertible;
        failure = kNotWritable;
        if (!data->canWriteXfer(target)) return kNotWritable;

        failure = kWriteFailed;
        return Save(file, fileout, target, isMetafile, EPD_withoutPadding);
    } catch (...) {
        return failure;
    }
}

} // namespace korva
