/*
 * Holds the browser's remote-archive, command-file and folder modes without their widgets, as free
 * functions with one piece of file-scope state: the password moved out of the environment.
 * TakeRemotePasswordFromEnvironment fills that state and GetLoginFromCmdLine hands it to the login
 * once and then wipes it. The buffer functions read and delete buffer/<study UID> folders and turn
 * the window messages' LParam into a grid row's state. The command file is claimed by renaming,
 * and the study list is filled either from the DICOM files of a folder or from the archive's XML
 * object list.
 */
#include "viewer/remote/RemoteModes.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "dicom/FileDicom.h"
#include "dicom/Tags.h"
#include "dicom/util/Utils.h"
#include "platform/asciicase.h"
#include "platform/convert.h"
#include "platform/numconv.h"
#include "platform/secret.h"
#include "platform/textfile.h"
#include "viewer/remote/BrowserWado.h"
#include "viewer/remote/RemoteSession.h"
#include "viewer/remote/RetrieveQueue.h"

namespace korva {

namespace fs = std::filesystem;

namespace {

// Rounds to the nearest percent, e.g. 2 of 3 gives 66.67, so 67; a whole of zero or less gives 0
// rather than dividing by it.
int32_t RoundPercent(int64_t part, int64_t whole) {
    return whole > 0 ? static_cast<int32_t>(std::lround(static_cast<double>(part) * 100.0 / static_cast<double>(whole)))
                     : 0;
}

std::string Trim(std::string_view s) { return std::string(numconv::TrimBlanks(s)); }

// The password taken from the environment, until the login takes it.
std::string EnvPassword;

} // namespace

void TakeRemotePasswordFromEnvironment() {
    char* env = std::getenv(kRemotePasswordVariable);
    if (!env) return;
    // The previous value is wiped before it is replaced, so a second call leaves no copy of the
    // first password.
    WipeString(EnvPassword);
    EnvPassword = env;
    // The bytes themselves go: the start-up block stays readable in
    // /proc/<pid>/environ after the variable is removed from the list.
    explicit_bzero(env, std::strlen(env));
    unsetenv(kRemotePasswordVariable);
}

bool GetLoginFromCmdLine(int argc, char** argv, std::string& user, std::string& password) {
    // Runs even when "-p=" is given, so the variable leaves the environment in every case.
    TakeRemotePasswordFromEnvironment();
    user.clear();
    WipeString(password);
    bool passwordGiven = false;
    for (int i = 1; i < argc; ++i) {
        char* a = argv[i];
        if (std::strncmp(a, "-u=", 3) == 0) {
            user = a + 3;
        } else if (std::strncmp(a, "-p=", 3) == 0) {
            WipeString(password);
            password = a + 3;
            passwordGiven = true;
            // Out of the visible arguments at once (ps, /proc/<pid>/cmdline).
            std::memset(a + 3, 0, std::strlen(a + 3));
        }
    }
    // EnvPassword is wiped just after, so only the first call after the variable was taken
    // receives it.
    if (!passwordGiven) password = EnvPassword;
    WipeString(EnvPassword);
    return !user.empty();
}

int32_t CountBufferFiles(const fs::path& buffer, const std::string& studyUID) {
    // A name that fails IsUidName is refused before it is joined to the buffer path.
    if (!IsUidName(studyUID)) return 0;
    int32_t n = 0;
    std::error_code ec;
    for (fs::directory_iterator s(buffer / studyUID, ec), end; !ec && s != end; s.increment(ec)) {
        if (!s->is_directory(ec)) continue;
        // Each series folder gets its own error code, so one unreadable series ends only its own
        // count, not the study's. The suffix test is case-sensitive here.
        std::error_code ec2;
        for (fs::directory_iterator f(s->path(), ec2), fend; !ec2 && f != fend; f.increment(ec2))
            if (f->path().extension() == ".dcm") ++n;
    }
    return n;
}

std::string BufferPercentText(int32_t filesInBuffer, const std::string& nInstance) {
    int32_t n = 0;
    if (!TryStrToInt(nInstance, n) || n <= 0) return {};
    // E.g. 4 files of "10" instances give "40"; 12 of 10 would give 120 and is capped to "100".
    return std::to_string(std::min(RoundPercent(filesInBuffer, n), 100));
}

void ApplyRefreshRetriew(TRetriewRow& row, int64_t l) {
    if (l < -1) {
        // E.g. -2 marks the row queued and leaves IsPerc as it was; -1 likewise keeps the last
        // percent.
        row.StatoRetriew = StatoQueued;
    } else if (l == -1) {
        row.StatoRetriew = StatoRetrieving;
    } else if (l <= 100) {
        row.StatoRetriew = StatoRetrieving;
        row.IsPerc = std::to_string(l);
    } else {
        row.IsPerc = "100";
        row.StatoRetriew = StatoNone;
    }
}

void ApplyRefreshDwn(TRetriewRow& row, int64_t l, int32_t filesInBuffer, const std::string& nInstance) {
    // The percent is recomputed on every call and may become empty; a negative LParam leaves the
    // state as it was.
    row.IsPerc = BufferPercentText(filesInBuffer, nInstance);
    if (l >= 0) row.StatoRetriew = static_cast<int32_t>(l);
}

bool DeleteStudyFromBuffer(const fs::path& buffer, const std::string& studyUID) {
    if (!IsUidName(studyUID)) return false;
    const fs::path dir = buffer / studyUID;
    std::error_code ec;
    // symlink_status looks at the entry itself, so a link whose target is gone still counts as
    // present.
    if (!fs::exists(fs::symlink_status(dir, ec))) return false;
    return DeleteDirTree(dir);
}

std::string QueuedStudyText(const TRecordStudy& r) {
    // E.g. "SURNAME NAME (birth date - M 45Y)", with each field exactly as the record holds it.
    return r.Cognome + " " + r.Nome + " (" + r.DataNascita + " - " + r.Sesso + " " + r.Eta + ")";
}

std::optional<fs::path> TakeCommandFile(const fs::path& cmdFile) {
    std::error_code ec;
    const fs::path claimed = cmdFile.string() + ".reading";
    // The rename is the claim: if it fails there is no file, or another reader already took it,
    // and nothing is read.
    fs::rename(cmdFile, claimed, ec);
    if (ec) return std::nullopt;
    // The command is its first line: what lies beyond a path's length is not read.
    constexpr size_t kMostRead = 64 * 1024;
    std::ifstream in(claimed, std::ios::binary);
    std::string bytes(kMostRead, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // A short read sets eof and fail but not bad, so a file shorter than the buffer still counts
    // as read; gcount gives its length.
    const bool read = in.is_open() && !in.bad();
    bytes.resize(static_cast<size_t>(std::max<std::streamsize>(in.gcount(), 0)));
    in.close();
    // An editor may begin the file with a byte-order mark, which says how the
    // text is encoded; without one the bytes stand as written (a path is the
    // system's bytes).
    const bool marked = bytes.starts_with("\xEF\xBB\xBF") || bytes.starts_with("\xFF\xFE") ||
                        bytes.starts_with("\xFE\xFF");
    const std::vector<std::string> lines = SplitTextLines(marked ? DecodeTextBytes(bytes) : bytes);
    // E.g. "/data/study//" becomes "/data/study", while a lone "/" stays as the root.
    std::string line = lines.empty() ? std::string() : Trim(lines.front());
    while (line.size() > 1 && line.back() == '/') line.pop_back();
    // A file that could not be read, or holds no command yet, goes back under its name.
    if (!read || line.empty()) {
        // Putting the file back lets a writer still filling it finish, and the next poll reads it
        // again.
        fs::rename(claimed, cmdFile, ec);
        return std::nullopt;
    }
    fs::remove(claimed, ec);
    return fs::path(line);
}

fs::path CommandFilePath(int argc, const char* const* argv) {
    if (argc > 1) {
        const std::string a = Trim(argv[1]);
        // A relative default is resolved against the current folder at the moment of use.
        if (!a.empty()) return a;
    }
    return "cmdViewer.txt";
}

std::vector<fs::path> ListDcmFiles(const fs::path& folder) {
    std::vector<fs::path> out;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (SameTextAscii(it->path().extension().string(), ".dcm") && it->is_regular_file(ec))
            out.push_back(it->path());
    // Sorted by path so the order is stable; LoadStudyFromFolder takes the patient's name from the
    // first file in this order.
    std::sort(out.begin(), out.end());
    return out;
}

void LoadStudyFromFolder(TListImage& list, const fs::path& folder, const TProgress& progress) {
    list.Nominativo.clear();
    // Progress starts at 0 even when the folder holds no DICOM file.
    if (progress) progress(0);
    const std::vector<fs::path> files = ListDcmFiles(folder);
    TListImage::TInsertBatch batch(list);  // the series are prepared once, at the end
    bool first = true;
    for (size_t i = 0; i < files.size(); ++i) {
        try {
            TFileDicom fd;
            fd.Load(files[i], SYNTAX_UNDEF, LOAD_LAZY);
            const TDataset& ds = fd.Dataset();
            if (first) list.Nominativo = ds.GetValueAsStringsDef(tag::PatientName, "", 0);
            // Cleared only after a successful load, so the name comes from the first readable
            // file.
            first = false;
            list.InsertImage(files[i].string(), ds.GetValueAsStringsDef(tag::StudyInstanceUID, "", 0),
                             ds.GetValueAsStringsDef(tag::SeriesInstanceUID, "", 0), ds.GetValueAsStringsDef(tag::SOPInstanceUID, "", 0),
                             ds.GetValueAsStringsDef(tag::SOPClassUID, "", 0), ds.GetValueAsIntegersDef(tag::SeriesNumber, 0, 0),
                             ds.GetValueAsIntegersDef(tag::InstanceNumber, 0, 0), ds.GetValueAsIntegersDef(tag::AcquisitionNumber, 0, 0),
                             false, "");
        } catch (const std::exception&) {
            // A file that is no DICOM file is not part of the study.
        }
        // Reported for skipped files too, e.g. 3 files give 33, 67, then 100.
        if (progress) progress(RoundPercent(static_cast<int64_t>(i + 1), static_cast<int64_t>(files.size())));
    }
}

bool FillListFromObjectXml(TListImage& list, const std::string& text, int32_t idStudy, const TProgress& progress) {
    pugi::xml_document xml;
    // A reply that is no XML leaves the list untouched.
    if (!LoadRemoteXml(xml, text)) return false;
    const pugi::xml_node study = xml.child("STUDY");
    list.Nominativo = std::string(study.attribute("Cognome").as_string()) + " " + study.attribute("Nome").as_string();
    list.FIdStudio = idStudy;
    if (progress) progress(0);
    int64_t total = 0, done = 0;
    // The total counts every child node of each SERIE, and done counts only OBJECT children.
    for (pugi::xml_node serie : study.children("SERIE")) total += std::distance(serie.begin(), serie.end());
    const std::string studyUID = study.attribute("UID").as_string();
    TListImage::TInsertBatch batch(list);
    for (pugi::xml_node serie : study.children("SERIE")) {
        for (pugi::xml_node obj : serie.children("OBJECT")) {
            // Missing attributes read as "" and numbers as 0; the acquisition number is always 0
            // and each link is remote, with PathFile as its location.
            list.InsertImage("", studyUID, serie.attribute("UID").as_string(), obj.attribute("UID").as_string(),
                             obj.attribute("ClassUID").as_string(), serie.attribute("Number").as_int(0),
                             obj.attribute("Number").as_int(0), 0, true, obj.attribute("PathFile").as_string());
            ++done;
            if (progress) progress(RoundPercent(done, total));
        }
    }
    return true;
}

void LoadStudyFromRemote(const TRemoteSession& session, TListImage& list, const TRecordStudy& row,
                         const TProgress& progress) {
    std::error_code ec;
    // The buffer folder is made before the UID check, and its errors are ignored.
    fs::create_directories(session.Buffer, ec);
    if (row.StudyUID.empty()) return;
    TFormFields fields{"SESSIONINDEX=" + std::to_string(session.SessionIndex), "SESSIONID=" + session.SessionID,
                       "studyUID=" + row.StudyUID, "tipo=remoteviewer", "contentType=xml"};
    const std::string reply = session.Post("/remote_list_study", fields).Body;
    int32_t code = 0;
    // Whether FatalSession returns is not shown here; when it does, the reply still goes on to
    // FillListFromObjectXml.
    if (IsErrReply(reply, code)) FatalSession(code == ErrSessionExpired ? "msgSessionExpire" : "errSession");
    // The result is not checked, so a reply that is no XML leaves the list as it was, with no
    // error.
    FillListFromObjectXml(list, reply, row.Index, progress);
}

} // namespace korva
