/*
 * Downloads the objects of remote studies into the local buffer folder, one file per object at
 * Buffer/study/series/instance.dcm. TObjectDownloader posts a request for one object and streams
 * the reply into a temporary file. It inflates or decodes that file when it is compressed, checks
 * that the result is a whole DICOM object, and only then renames it into place. TRetriewStudy
 * lists a study's objects on its own thread and runs several downloaders over that shared list.
 * TCodaRetriew is a queue thread that runs one TRetriewStudy at a time and keeps a bounded history
 * of finished ones, while TRemoteObjectFetcher fetches single objects through a downloader kept
 * per thread.
 */
#include "viewer/remote/RetrieveQueue.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "dicom/DicomTables.h"
#include "dicom/FileDicom.h"
#include "dicom/Tags.h"
#include "platform/numconv.h"
#include "viewer/remote/BrowserWado.h"
#include "viewer/remote/RemoteSession.h"

namespace korva {

namespace fs = std::filesystem;

// Accepts only dot-separated runs of digits, at most 64 characters long. "1.2.840" passes, while
// "", ".1", "1.", "1..2" and anything with another character fail. Names that build buffer paths
// go through it, so no separator or ".." can reach a path.
bool IsUidName(std::string_view s) {
    if (s.empty() || s.size() > 64) return false;
    bool digitBefore = false;
    for (char c : s) {
        if (c >= '0' && c <= '9') {
            digitBefore = true;
        } else if (c == '.' && digitBefore) {
            digitBefore = false;
        } else {
            return false;
        }
    }
    return digitBefore;
}

namespace {

struct TFileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};
using TFile = std::unique_ptr<FILE, TFileCloser>;

// Throws with the path in the message. The returned handle closes the file when it goes out of
// scope.
TFile OpenFile(const fs::path& p, const char* mode) {
    TFile f(std::fopen(p.c_str(), mode));
    if (!f) throw EKorva(msg::RetrieveCannotOpenFile + p.string());
    return f;
}

// Errors are ignored; it only clears temporary files on paths that have already failed or
// finished.
void RemoveQuietly(const fs::path& p) {
    std::error_code ec;
    fs::remove(p, ec);
}

// Texts of the DICOM reader that tell a cut object and a data set it does not read.
constexpr std::string_view kMsgPartialHeaderAtEnd = msg::PartialHeaderAtEnd;
constexpr std::string_view kMsgDeflateNotRead = msg::DeflateUnsupported;
constexpr std::string_view kMsgNotADataSet = msg::NotADataSet;

// How much of a text reply is kept to read an "ERR" code from.
constexpr size_t ErrHeadBytes = 16;

// Little-endian: head[7] is the most significant byte. The bytes 00 01 00 00 00 00 00 00 give 256.
uint64_t ZipAnnouncedLength(const unsigned char* head) {
    uint64_t announced = 0;
    for (int i = 7; i >= 0; --i) announced = (announced << 8) | head[i];
    return announced;
}

// Rounded percentage, 0 when whole is 0 or less. 1 of 3 gives 33, and 2 of 3 gives 67.
int32_t Share(int64_t part, int64_t whole) {
    return whole > 0 ? static_cast<int32_t>(std::lround(static_cast<double>(part) * 100.0 / static_cast<double>(whole)))
                     : 0;
}

} // namespace

// The source holds an 8-byte length followed by a zlib stream. A length above maxBytes is refused
// before the output file is opened.
void InflateZipPayload(const fs::path& src, const fs::path& dst, uint64_t maxBytes) {
    TFile in = OpenFile(src, "rb");
    unsigned char head[8];
    if (std::fread(head, 1, 8, in.get()) != 8) throw EKorva(msg::ZipLengthMissing);
    const uint64_t announced = ZipAnnouncedLength(head);
    if (announced > maxBytes) throw EKorva(msg::ZipLengthBeyondLimit);
    TFile out = OpenFile(dst, "wb");
    z_stream z{};
    if (inflateInit(&z) != Z_OK) throw EKorva(msg::ZipInflateInitFailed);
    // inflateEnd runs on every exit, including the throws below.
    std::unique_ptr<z_stream, int (*)(z_streamp)> guard(&z, &inflateEnd);
    std::vector<unsigned char> ibuf(1 << 16), obuf(1 << 16);
    uint64_t written = 0;
    int rc = Z_OK;
    // The object is the first L bytes: inflating stops there, whatever follows.
    while (written < announced) {
        // A stream that ends before the announced length is reached is an error, not a short
        // object.
        if (rc == Z_STREAM_END) throw EKorva(msg::ZipLengthNotReached);
        // Input is refilled only when zlib has used up the last chunk; an empty read then means
        // the file ended mid-stream.
        if (z.avail_in == 0) {
            z.avail_in = static_cast<uInt>(std::fread(ibuf.data(), 1, ibuf.size(), in.get()));
            z.next_in = ibuf.data();
            if (z.avail_in == 0) throw EKorva(msg::ZipStreamCut);
        }
        z.next_out = obuf.data();
        // Output room is capped at the bytes still owed, so no more than announced is ever
        // written. With 100 bytes owed and 65536 free, zlib gets room for 100.
        z.avail_out = static_cast<uInt>(std::min<uint64_t>(obuf.size(), announced - written));
        const uInt room = z.avail_out;
        rc = inflate(&z, Z_NO_FLUSH);
        if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) throw EKorva(msg::ZipStreamInvalid);
        const uint64_t got = room - z.avail_out;
        // Z_BUF_ERROR means no progress was possible. With the input used up, the next pass reads
        // more; with input left and nothing produced, the stream is invalid.
        if (rc == Z_BUF_ERROR && got == 0 && z.avail_in != 0) throw EKorva(msg::ZipStreamInvalid);
        if (got && std::fwrite(obuf.data(), 1, got, out.get()) != got) throw EKorva(msg::ZipWriteFailed);
        written += got;
    }
    // The close is checked because a buffered write can fail only at flush. release hands the
    // handle over so the deleter does not close it a second time.
    if (std::fclose(out.release()) != 0) throw EKorva(msg::ZipWriteFailed);
}

namespace {
// NotDicom only when the reader rejects the data from its first bytes; Cut for an object that
// stops short or that the reader cannot parse.
enum class TObjectState { Whole, Cut, NotDicom };

TObjectState ObjectState(const fs::path& file) {
    try {
        TFileDicom fd;
        fd.Load(file, SYNTAX_UNDEF, LOAD_LAZY);
        // A piece of a header after the last element: the object was cut there.
        for (const std::string& w : fd.ReadWarnings())
            if (w.rfind(kMsgPartialHeaderAtEnd, 0) == 0) return TObjectState::Cut;
        // Zeros alone are no object.
        if (fd.Dataset().Count() == 0) return TObjectState::Cut;
        // A reply cut between two elements reads as whole: an image without its
        // pixels is the part before the cut.
        std::string cls = fd.Dataset().GetValueAsStringsDef(tag::SOPClassUID, "", 0);
        if (cls.empty()) cls = fd.MetaFile().GetValueAsStringsDef(tag::MediaStorageSOPClassUID, "", 0);
        // When StoredClassTipo counts the class as one with pixels, a missing pixel element
        // (plain, float or double float) means the reply stopped before the image.
        if (StoredClassTipo(cls) == TipoPixels) {
            const TDataset& ds = fd.Dataset();
            const bool pixels = ds.findElement(tag::PixelData) || ds.findElement(tag::FloatPixelData) ||
                                ds.findElement(tag::DoubleFloatPixelData);
            return pixels ? TObjectState::Whole : TObjectState::Cut;
        }
        return TObjectState::Whole;
    } catch (const std::exception& e) {
        // The reader decides this from the first bytes alone.
        if (std::string_view(e.what()) == kMsgNotADataSet) return TObjectState::NotDicom;
        // An object in a deflated syntax that the reader does not read is accepted as whole, since
        // it cannot be checked. Every other read error counts as a cut object.
        return std::string_view(e.what()) == kMsgDeflateNotRead ? TObjectState::Whole : TObjectState::Cut;
    }
}
} // namespace

// Reads only the head, up to HeadLimitLen. Only the reader's "not a data set" error counts. Any
// other error, such as running out of the short head, and a clean read both return false.
bool HeadShowsNoDicom(const std::vector<uint8_t>& head) {
    try {
        TMemoryStream in(head);
        TFileDicom fd;
        fd.Read(in, SYNTAX_UNDEF, HeadLimitLen);
    } catch (const std::exception& e) {
        return std::string_view(e.what()) == kMsgNotADataSet;
    }
    return false;
}

bool IsWholeDicomObject(const fs::path& file) { return ObjectState(file) == TObjectState::Whole; }

void CheckDownloadedObject(const fs::path& file) {
    switch (ObjectState(file)) {
    case TObjectState::Whole: return;
    case TObjectState::NotDicom: throw EKorva(kMsgObjectNotDicom);
    case TObjectState::Cut: throw EKorva(kMsgObjectIncomplete);
    }
}

// Copies what the retrieval threads need from the session and configuration, so those threads
// never touch the session itself. The host is kept as a pointer, not owned.
TRetrieveContext TRetrieveContext::Make(const TRemoteSession& session, const TMainConfig& cfg, IStudyHost& host) {
    TRetrieveContext c;
    c.BaseUrl = session.BaseUrl();
    c.SessionIndex = session.SessionIndex;
    c.SessionID = session.SessionID;
    c.Buffer = session.Buffer;
    c.Compression = cfg.Compression;
    c.Quality = cfg.Quality;
    c.ConverterDeadlineMs = cfg.ConverterDeadlineMs;
    c.Http = session.Http;
    c.MaxObjectBytes = cfg.MaxObjectBytes;
    c.Threads = LoaderThreadCount;
    c.Host = &host;
    return c;
}

// Without a host, messages are dropped.
void TRetrieveContext::Post(uint32_t msg, int64_t w, int64_t l) const {
    if (Host) Host->Post(TMessageTarget::Browser, msg, w, l);
}

void TRetrieveContext::PostQueueChanged() const {
    if (Host) Host->Post(TMessageTarget::AutoDownload, MsgRefreshAutoDwn, 0, 0);
}

// ---- TObjectDownloader

TObjectDownloader::TObjectDownloader(const TRetrieveContext& ctx, std::string studyUID, TForm form)
    : FCtx(ctx), FStudyUID(std::move(studyUID)), FForm(form), FHttp(ctx.Http) {}

// Any failure, whatever its reason, becomes false; DownThread retries on that.
bool TObjectDownloader::DownloadObject(const TObjectItem& item) {
    try {
        Download(item);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

fs::path TObjectDownloader::Download(const TObjectItem& item) {
    // The UIDs become path components, so they are checked before any folder is created.
    if (!IsUidName(FStudyUID) || !IsUidName(item.SerieUID) || !IsUidName(item.InstanceUID))
        throw EKorva(msg::RetrieveInvalidUid);
    const fs::path serie = FCtx.Buffer / FStudyUID / item.SerieUID;
    fs::create_directories(serie);
    const fs::path target = serie / (item.InstanceUID + ".dcm");
    // An object already in the buffer is returned without a request. The final name only appears
    // through the rename at the end, after the object has been checked.
    if (fs::exists(target)) return target;
    const bool linkForm = FForm == LinkForm;
    // The two forms use different temporary suffixes, so a link download and a queue download of
    // the same object never write the same file.
    const fs::path tmpr = target.string() + (linkForm ? ".tmp" : ".tmpr");
    const fs::path wadr = target.string() + (linkForm ? ".wad" : ".wadr");

    TFormFields fields{"SESSIONINDEX=" + std::to_string(FCtx.SessionIndex), "SESSIONID=" + FCtx.SessionID,
                       "tipo=remoteviewer"};
    // The link's form names the object's UIDs with empty values, as the archive expects them.
    if (linkForm) fields.insert(fields.end(), {"studyUID=", "seriesUID=", "objectUID="});
    fields.insert(fields.end(), {"pathFile=" + item.PathFile, "pnorm=NO"});
    AddCompressionFields(fields, FCtx.Compression, FCtx.Quality);
    fields.push_back("contentType=application/dicom");

    // Compressed covers the values from cmpZip through cmpSpectral. NONE and any other value store
    // the reply as it comes.
    const bool compressed = FCtx.Compression >= cmpZip && FCtx.Compression <= cmpSpectral;
    try {
        {
            TFile out = OpenFile(tmpr, "wb");
            std::setvbuf(out.get(), nullptr, _IOFBF, 1 << 16);
            const uint64_t cap = FCtx.MaxObjectBytes;
            // A ZIP reply is its object's length, then the object deflated
            // (which may come out a little larger than the object).
            const bool zip = FCtx.Compression == cmpZip;
            // For example, with cap at 268435456 bytes, a ZIP reply may reach 8 + 268435456 +
            // 1048576 + 1024 = 269485064 bytes before the client stops it.
            const uint64_t replyCap = zip ? 8 + cap + cap / 256 + 1024 : cap;
            unsigned char head[8];
            uint64_t received = 0;
            bool tooLarge = false, notDicom = false;
            // A plain reply's first bytes tell whether it is DICOM at all: one
            // that is not ends there, however long it is.
            std::vector<uint8_t> first;
            const bool judgeHead = !compressed;
            // A text reply's first bytes: an "ERR" code says why there is no object.
            std::string textHead;
            THttpReply reply;
            try {
                reply = FHttp.Post(
                    FCtx.BaseUrl + "/remote_get_object_pathname", fields,
                    [&](const char* d, size_t n) {
                        // The announced length of a ZIP object is judged as soon as it is in.
                        for (size_t i = 0; zip && received + i < 8 && i < n; ++i) head[received + i] = d[i];
                        if (zip && received < 8 && received + n >= 8 && ZipAnnouncedLength(head) > cap) {
                            tooLarge = true;
                            return false;
                        }
                        // The head is judged once, when exactly NoDicomHeadBytes have arrived. A
                        // reply shorter than that is never judged here and is left to the final
                        // check.
                        if (judgeHead && first.size() < NoDicomHeadBytes) {
                            const size_t k = std::min(n, NoDicomHeadBytes - first.size());
                            first.insert(first.end(), d, d + k);
                            if (first.size() == NoDicomHeadBytes && HeadShowsNoDicom(first)) {
                                notDicom = true;
                                return false;
                            }
                        }
                        if (textHead.size() < ErrHeadBytes)
                            textHead.append(d, std::min(n, ErrHeadBytes - textHead.size()));
                        received += n;
                        // A short write stops the transfer.
                        return std::fwrite(d, 1, n, out.get()) == n;
                    },
                    replyCap);
            } catch (const ERemoteTransport&) {
                if (tooLarge) throw EKorva(kMsgReplyTooLarge);
                if (notDicom) throw EKorva(kMsgObjectNotDicom);
                // A transport error that the callback did not cause is rethrown unchanged.
                throw;
            }
            if (std::fclose(out.release()) != 0)
                throw EKorva(std::string(kMsgCommunication) + ": " + std::strerror(errno));
            // What came instead of the object, beside the fixed text.
            if (reply.Status != 200)
                throw EKorva(std::string(kMsgCommunication) + msg::RetrieveHttpStatus + std::to_string(reply.Status));
            int32_t code = 0;
            // Only ERR 6 in a reply that is not DICOM ends the session, and the head is trimmed of
            // blanks before it is read. Other ERR codes fall through to the content-type error
            // below.
            if (reply.ContentType != "application/dicom" && IsErrReply(numconv::TrimBlanks(textHead), code) &&
                code == ErrSessionExpired) {
                // As for the lists: the browser says so and ends the session.
                FCtx.Post(MsgSessioneScaduta, 0, 0);
                throw EKorva(msg::RemoteSessionExpired);
            }
            if (reply.ContentType != "application/dicom")
                throw EKorva(std::string(kMsgCommunication) + ": " +
                             (reply.ContentType.empty() ? std::string(msg::RetrieveNoContentType)
                                                        : msg::RetrieveContentPrefix + reply.ContentType));
        }
        // The ZIP reply is inflated into the .wad/.wadr file. A partial output is removed here,
        // and the raw reply by the outer catch.
        if (FCtx.Compression == cmpZip) {
            try {
                InflateZipPayload(tmpr, wadr, FCtx.MaxObjectBytes);
            } catch (...) {
                RemoveQuietly(wadr);
                throw;
            }
        } else if (compressed) {
            // The converter is made once per downloader and then reused. It comes from the
            // context's factory when one is set, gets the stop descriptor so FConvertStop can
            // interrupt it, and gets the converter deadline.
            if (!FPixvert) {
                FPixvert = FCtx.MakePixvert ? FCtx.MakePixvert() : std::make_unique<TCallPixvert>();
                FPixvert->SetStopFd(FConvertStop.Fd());
                FPixvert->Proc().SetTimeout(FCtx.ConverterDeadlineMs);
            }
            const int decoded = FPixvert->decode_jpeg(tmpr, wadr, 2, true);
            // What DCMTK said while converting goes to the viewer's log, failed or not.
            if (FCtx.Host)
                for (const TPixvertLogLine& l : FPixvert->LastLog())
                    FCtx.Host->LogLine(l.Level, "DECODE JPEG " + item.InstanceUID + ": " + l.Line);
            if (decoded != 0) {
                RemoveQuietly(wadr);
                if (FPixvert->LastTimedOut())
                    throw EKorva(msg::RetrieveConverterNoAnswer + std::to_string(FCtx.ConverterDeadlineMs / 1000) +
                                 msg::RetrieveConverterNoAnswerEnd);
                throw EKorva(msg::RetrieveDecodeJpegFailed);
            }
        }
        // Complete only when the transfer ended normally and the stored object
        // is whole: a reply cut short (no length announced, or one too small)
        // is a failed attempt.
        try {
            // A compressed download is checked after conversion, a plain one as received.
            CheckDownloadedObject(compressed ? wadr : tmpr);
        } catch (...) {
            RemoveQuietly(wadr);
            throw;
        }
    } catch (...) {
        // Every failure removes the raw reply, so no temporary file outlives a failed attempt.
        RemoveQuietly(tmpr);
        throw;
    }
    std::error_code ec;
    // Compressed: the raw reply is dropped and the converted file takes the final name. Plain: the
    // raw reply itself takes it. A failed rename removes its source, so nothing is left
    // half-named.
    if (compressed) {
        RemoveQuietly(tmpr);
        fs::rename(wadr, target, ec);
        if (ec) {
            RemoveQuietly(wadr);
            throw EKorva(std::string(linkForm ? msg::RetrieveRenameWad : msg::RetrieveRenameWadr) + target.string() +
                         msg::RetrieveRenameFailed);
        }
    } else {
        fs::rename(tmpr, target, ec);
        if (ec) {
            RemoveQuietly(tmpr);
            throw EKorva(std::string(linkForm ? msg::RetrieveRenameTmp : msg::RetrieveRenameTmpr) + target.string() +
                         msg::RetrieveRenameFailed);
        }
    }
    return target;
}

// ---- TRemoteObjectFetcher

namespace {
// Each fetcher takes the next serial, which ties a thread's downloader to the fetcher that made
// it.
std::atomic<uint64_t> FetcherSerial{0};
} // namespace

TRemoteObjectFetcher::TRemoteObjectFetcher(TRetrieveContext ctx) : FCtx(std::move(ctx)), FSerial(++FetcherSerial) {}

TRemoteObjectFetcher::~TRemoteObjectFetcher() = default;

std::string TRemoteObjectFetcher::Fetch(const TRemoteObjectRef& ref, std::stop_token stop) {
    // One downloader per thread and fetcher; a fetcher made later gets a new one.
    thread_local uint64_t serial = 0;
    thread_local std::unique_ptr<TObjectDownloader> down;
    // A downloader built from an earlier fetcher's context is not reused: a different serial
    // forces a new one.
    if (serial != FSerial || !down) {
        down = std::make_unique<TObjectDownloader>(FCtx, ref.StudyUID, TObjectDownloader::LinkForm);
        serial = FSerial;
    }
    // One downloader serves every study, so the study is set anew for each object.
    down->SetStudy(ref.StudyUID);
    std::string path;
    try {
        // Ends with the transfer when the caller is asked to stop (before it, too).
        std::stop_callback abort(stop, [d = down.get()] { d->Abort(); });
        path = down->Download({ref.PathFileServer, ref.SerieUID, ref.InstanceUID}).string();
    } catch (...) {
        // An aborted downloader takes no further request: the next gets a new one.
        if (stop.stop_requested()) down.reset();
        throw;
    }
    // A stop that arrives during a successful transfer still returns the path, but drops the
    // downloader, as after a failure.
    if (stop.stop_requested()) down.reset();
    return path;
}

// ---- TRetriewStudy

TRetriewStudy::TRetriewStudy(const TRetrieveContext& ctx, std::string studyUID, int32_t idStudy)
    : FCtx(ctx), FStudyUID(std::move(studyUID)), FIdStudy(idStudy), FListHttp(ctx.Http),
      FThread([this](std::stop_token st) { Execute(st); }) {}

// Stops and then joins, so no worker still uses the members while they are destroyed.
TRetriewStudy::~TRetriewStudy() {
    Stop();
    Wait();
}

// Takes from the back, so objects are fetched in reverse list order. Returns false once the list
// is empty.
bool TRetriewStudy::Pop(TObjectItem& item) {
    std::lock_guard lock(FSync);
    if (ListInstance.empty()) return false;
    item = std::move(ListInstance.back());
    ListInstance.pop_back();
    return true;
}

// Returns the number of objects not yet taken and sets tot to the number listed.
int32_t TRetriewStudy::Count(int32_t& tot) {
    std::lock_guard lock(FSync);
    tot = totInstance;
    return static_cast<int32_t>(ListInstance.size());
}

// Counts objects handled, failed ones included; StoredPercent counts only the stored ones.
int32_t TRetriewStudy::Percent() {
    std::lock_guard lock(FSync);
    return Share(FHandled, totInstance);
}

int32_t TRetriewStudy::StoredPercent() {
    std::lock_guard lock(FSync);
    return Share(FStored, totInstance);
}

// FCancelled is set before stopping, so the ending that Execute still posts does not reach the
// browser.
void TRetriewStudy::Cancel() {
    FCancelled.store(true);
    Stop();
}

void TRetriewStudy::Post(uint32_t msg, int64_t l) const {
    if (!FCancelled.load()) FCtx.Post(msg, FIdStudy, l);
}

int32_t TRetriewStudy::CountStored() const {
    int32_t n = 0;
    std::error_code ec;
    // Counts what is in the buffer now, not what was downloaded. File-system errors and invalid
    // UIDs count as missing.
    for (const TObjectItem& i : FListed)
        n += IsUidName(i.SerieUID) && IsUidName(i.InstanceUID) &&
             fs::exists(FCtx.Buffer / FStudyUID / i.SerieUID / (i.InstanceUID + ".dcm"), ec);
    return n;
}

// The stop is requested first so the worker loops end. Aborting under FSync ends the transfers in
// progress and keeps Execute from adding downloaders meanwhile.
void TRetriewStudy::Stop() {
    FThread.request_stop();
    std::lock_guard lock(FSync);
    for (auto& d : FDown) d->Abort();
    FListHttp.Abort();
}

void TRetriewStudy::Wait() {
    if (FThread.joinable()) FThread.join();
}

void TRetriewStudy::ListObjects(std::stop_token) {
    TFormFields fields{"SESSIONINDEX=" + std::to_string(FCtx.SessionIndex), "SESSIONID=" + FCtx.SessionID,
                       "studyUID=" + FStudyUID, "contentType=xml", "tipo=remoteviewer"};
    // The listing uses its own client, which is disconnected once the reply is in.
    const std::string reply = FListHttp.Post(FCtx.BaseUrl + "/remote_list_study", fields).Body;
    FListHttp.Disconnect();
    int32_t code = 0;
    // Any ERR reply to the listing, whatever its code, is taken as an expired session. The browser
    // is told, and ERemoteCommand makes Execute end quietly.
    if (IsErrReply(reply, code)) {
        FCtx.Post(MsgSessioneScaduta, 0, 0);
        throw ERemoteCommand(msg::RemoteSessionExpired);
    }
    pugi::xml_document xml;
    if (!LoadRemoteXml(xml, reply)) throw EKorva(kMsgCommunication);
    // Each OBJECT gives its PathFile, its SERIE's UID and its own UID. A missing attribute reads
    // as empty and later fails IsUidName.
    std::vector<TObjectItem> items;
    for (pugi::xml_node serie : xml.child("STUDY").children("SERIE"))
        for (pugi::xml_node obj : serie.children("OBJECT"))
            items.push_back({obj.attribute("PathFile").as_string(), serie.attribute("UID").as_string(),
                             obj.attribute("UID").as_string()});
    std::lock_guard lock(FSync);
    // FListed keeps the whole list for CountStored, while Pop consumes ListInstance.
    FListed = items;
    ListInstance = std::move(items);
    totInstance = static_cast<int32_t>(ListInstance.size());
}

void TRetriewStudy::DownThread(std::stop_token stop, TObjectDownloader& down) {
    TObjectItem item;
    bool lastFailed = false;
    while (!stop.stop_requested() && Pop(item)) {
        bool ok = false;
        // Up to three attempts per object. lastFailed carries over between objects, so the first
        // attempt after any failure reconnects first.
        for (int attempt = 0; attempt < 3 && !ok && !stop.stop_requested(); ++attempt) {
            if (lastFailed) down.Reconnect();
            ok = down.DownloadObject(item);
            lastFailed = !ok;
        }
        if (!ok) FFailed.fetch_add(1);
        {
            std::lock_guard lock(FSync);
            ++FHandled;
            if (ok) ++FStored;
        }
        int32_t tot = 0;
        const int32_t left = Count(tot);
        // Progress is the share taken from the list, not the share finished: with 10 listed and 4
        // left it posts 60.
        Post(MsgRefreshRetriew, Share(tot - left, tot));
    }
}

void TRetriewStudy::Execute(std::stop_token stop) {
    try {
        ListObjects(stop);
        int32_t tot = 0;
        Count(tot);
        if (tot > 0 && !stop.stop_requested()) {
            Post(MsgRefreshRetriew, RetriewStarted);
            std::vector<std::jthread> threads;
            {
                std::lock_guard lock(FSync);
                // At least one downloader, even when the context asks for none.
                const int32_t n = FCtx.Threads > 0 ? FCtx.Threads : 1;
                for (int32_t i = 0; i < n; ++i) FDown.push_back(std::make_unique<TObjectDownloader>(FCtx, FStudyUID));
                for (auto& d : FDown)
                    threads.emplace_back([this, &d, stop](std::stop_token) { DownThread(stop, *d); });
            }
            threads.clear();  // joins
            // Complete only with every listed object in the buffer now: one
            // stored and since deleted is missing.
            const int32_t stored = CountStored();
            {
                std::lock_guard lock(FSync);
                FStored = stored;
            }
            // Complete needs no failed object, no stop, and every listed object present: 5 listed
            // and 4 present gives incomplete.
            const bool complete = FFailed.load() == 0 && !stop.stop_requested() && stored == tot;
            FOutcome.store(complete ? StatoNone : StatoIncomplete);
            Post(MsgRefreshDwn, complete ? StatoNone : StatoIncomplete);
        } else if (tot == 0 && !stop.stop_requested()) {
            // Nothing listed, nothing missing; the row must not stay "queued".
            FOutcome.store(StatoNone);
            Post(MsgRefreshDwn, StatoNone);
        }
    } catch (const ERemoteCommand&) {
        // Expired session: 1033 already went to the browser, which ends the session.
    } catch (const std::exception&) {
        // The row must not stay "retrieving".
        Post(MsgRefreshDwn, StatoIncomplete);
    }
    // Set on every path that returns normally, after the outcome is stored.
    FIsTerminated.store(true);
}

// ---- TCodaRetriew

TCodaRetriew::TCodaRetriew(TRetrieveContext ctx)
    : FCtx(std::move(ctx)), FThread([this](std::stop_token st) { Execute(st); }) {}

// Stopping first also stops a running study, so the join does not wait for a whole study to
// finish.
TCodaRetriew::~TCodaRetriew() {
    Stop();
    if (FThread.joinable()) FThread.join();
}

bool TCodaRetriew::Add(int32_t AId, const std::string& AStudyUID, const std::string& APaziente,
                       const std::string& AModalities, const std::string& ADataStudy, bool AIsManual) {
    bool added = false;
    {
        std::lock_guard lock(FSync);
        // A study already running or queued is not added twice. The queue thread is still woken
        // and the queue-changed signal still sent.
        bool found = rTh && rTh->IdStudy() == AId;
        for (auto it = FLista.rbegin(); !found && it != FLista.rend(); ++it) found = it->Id == AId;
        if (!found) {
            FLista.push_back({AId, AIsManual, AStudyUID, APaziente, AModalities, ADataStudy});
            // Queued again: its earlier ending is history.
            std::erase_if(FEnded, [AId](const TCodaEntry& e) { return e.Info.Id == AId; });
            FCtx.Post(MsgRefreshRetriew, AId, RetriewQueued);
            added = true;
        }
        FWake = true;
        ev.notify_all();
    }
    FCtx.PostQueueChanged();
    return added;
}

bool TCodaRetriew::Remove(int32_t Id) {
    {
        std::lock_guard lock(FSync);
        const auto it = std::find_if(FLista.begin(), FLista.end(), [Id](const TInfoStudio& i) { return i.Id == Id; });
        // Only queued studies are removed here; the running one is left to Forget or Stop.
        if (it == FLista.end()) return false;
        FLista.erase(it);
        FCtx.Post(MsgRefreshDwn, Id, StatoNone);
    }
    FCtx.PostQueueChanged();
    return true;
}

// History comes first, oldest to newest, then the running study with its handled percent, then the
// queue in order.
std::vector<TCodaEntry> TCodaRetriew::Snapshot() {
    std::lock_guard lock(FSync);
    std::vector<TCodaEntry> out = FEnded;
    if (rTh) out.push_back({info, TCodaEntry::Retrieving, rTh->Percent()});
    for (const TInfoStudio& i : FLista) out.push_back({i, TCodaEntry::Queued, 0});
    return out;
}

bool TCodaRetriew::Holds(int32_t Id) {
    std::lock_guard lock(FSync);
    // A running study that is being forgotten no longer counts as held.
    if (rTh && rTh->IdStudy() == Id && !FForgotten) return true;
    return std::any_of(FLista.begin(), FLista.end(), [Id](const TInfoStudio& i) { return i.Id == Id; });
}

// Removes the study from the queue and the history. If it is running, cancels it and waits, with
// FSync released during the wait, until Execute drops it. Only Execute resets rTh, so a call from
// the queue thread itself would wait forever.
bool TCodaRetriew::Forget(int32_t Id) {
    bool held = false;
    {
        std::unique_lock lock(FSync);
        held = std::erase_if(FLista, [Id](const TInfoStudio& i) { return i.Id == Id; }) > 0;
        std::erase_if(FEnded, [Id](const TCodaEntry& e) { return e.Info.Id == Id; });
        if (rTh && rTh->IdStudy() == Id) {
            held = true;
            FForgotten = true;
            rTh->Cancel();
            // Its transfers end at once; the queue thread lets it go.
            FRetrievalEnded.wait(lock, [this, Id] { return !rTh || rTh->IdStudy() != Id; });
        }
    }
    if (held) FCtx.PostQueueChanged();
    return held;
}

// Unlike Holds, this searches only the queue, not the running study.
bool TCodaRetriew::IsStudyInCoda(int32_t Id) {
    std::lock_guard lock(FSync);
    for (const auto& i : FLista)
        if (i.Id == Id) return true;
    return false;
}

int32_t TCodaRetriew::GetCount() {
    std::lock_guard lock(FSync);
    return static_cast<int32_t>(FLista.size());
}

bool TCodaRetriew::IsDowning() {
    std::lock_guard lock(FSync);
    return rTh != nullptr;
}

bool TCodaRetriew::IsIdle() {
    std::lock_guard lock(FSync);
    return FLista.empty() && !rTh;
}

std::vector<std::string> TCodaRetriew::BusyStudyUIDs() {
    std::lock_guard lock(FSync);
    std::vector<std::string> out;
    for (const auto& i : FLista) out.push_back(i.StudyUID);
    // The running study comes last.
    if (rTh) out.push_back(rTh->StudyUID());
    return out;
}

void TCodaRetriew::Stop() {
    FThread.request_stop();
    std::lock_guard lock(FSync);
    if (rTh) rTh->Stop();
    // FWake wakes the queue thread from its wait so it sees the stop at once.
    FWake = true;
    ev.notify_all();
}

// Called with FSync held. The history keeps at most MaxEnded entries and drops the oldest first.
void TCodaRetriew::Ended(TCodaEntry entry) {
    FEnded.push_back(std::move(entry));
    if (FEnded.size() > MaxEnded) FEnded.erase(FEnded.begin());
}

void TCodaRetriew::Execute(std::stop_token stop) {
    while (!stop.stop_requested()) {
        TRetriewStudy* running = nullptr;
        {
            std::unique_lock lock(FSync);
            // FWake is cleared and the queue tested under the same lock the wait checks, so an Add
            // between the two cannot be missed.
            FWake = false;
            if (!FLista.empty()) {
                info = std::move(FLista.front());
                FLista.erase(FLista.begin());
                try {
                    // Constructing TRetriewStudy starts its thread at once.
                    rTh = std::make_unique<TRetriewStudy>(FCtx, info.StudyUID, info.Id);
                    running = rTh.get();
                } catch (const std::exception&) {
                    // A study that cannot start never stops the ones after it.
                    FCtx.Post(MsgRefreshDwn, info.Id, StatoIncomplete);
                    Ended({std::move(info), TCodaEntry::Incomplete, 0});
                    info = TInfoStudio{};
                }
            } else {
                // Waits at most one second, or until Add or Stop sets FWake, or until a stop is
                // requested through the token.
                ev.wait_for(lock, stop, std::chrono::milliseconds(1000), [this] { return FWake; });
                continue;
            }
        }
        FCtx.PostQueueChanged();
        if (!running) continue;
        // The wait happens outside FSync, so Add, Snapshot and Forget keep working during the
        // study. Only this thread resets rTh, so running stays valid.
        running->Wait();
        {
            std::lock_guard lock(FSync);
            // A study deleted from the buffer meanwhile leaves no history.
            if (!FForgotten) {
                // StatoNone means complete, recorded as done at 100 percent.
                if (rTh->Outcome() == StatoNone)
                    Ended({std::move(info), TCodaEntry::Done, 100});
                else
                    // What it holds, not what was tried: a study of which
                    // nothing arrived shows 0.
                    Ended({std::move(info), TCodaEntry::Incomplete, rTh->StoredPercent()});
            }
            FForgotten = false;
            rTh.reset();
            info = TInfoStudio{};
            // Wakes a Forget that is waiting for this study to leave.
            FRetrievalEnded.notify_all();
        }
        FCtx.PostQueueChanged();
    }
}

} // namespace korva
