// pixvert: the JPEG conversion program the viewer runs as a child (a stand-in
// of ours for the outside program of that name). It loads libxkorvau.so from
// its own folder, as any host of that library does, reads the 4 bytes of the
// viewer's handle (its process id, little-endian; 0: none; the viewer's end
// shows as the end of standard input, and ends a conversion that hangs too),
// then answers every command frame on standard input with one frame
// {"result":n} on standard output:
//   {"command":"decode","filein":..,"fileout":..,"outsyntax":n,"IsMetafile":b}
//   {"command":"encode","filein":..,"fileout":..,"outsyntax":n,"quality":q,"IsMetafile":b}
// A frame that is not such a command is answered with -3; a "filein" or
// "fileout" holding a NUL with -2 or -5, before the library sees it. The lines DCMTK
// logged during the conversion, when there are any, come with the reply as
// "log", a list of {"level":n,"line":..} (the system log's levels of
// xkorvau.h): at most 100, then one line that counts the rest. It exits at the
// end of its input, and with status 1 when the channel breaks.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "dicom/util/Variable.h"
#include "platform/process.h"
#include "transcoder/xkorvau.h"

namespace {

using namespace korva;

namespace msg {
// After the lines of a conversion's log that come with the reply: how many more there were.
inline std::string LogLinesLeftOut(size_t n) { return "(altre " + std::to_string(n) + " righe del log non riportate)"; }
} // namespace msg

constexpr int kInputNotRead = -2;
constexpr int kConversionFailed = -3;
constexpr int kOutputNotWritten = -5;
constexpr size_t kMaxLogLines = 100;

struct TLibrary {
    korva_encode_jpeg_fn encode = nullptr;
    korva_decode_jpeg_fn decode = nullptr;
    korva_set_log_jpeg_fn setLog = nullptr;  // none in a library without it
};

// The log lines of one conversion: the first kMaxLogLines, and how many more.
struct TConversionLog {
    std::vector<std::pair<int, std::string>> lines;
    size_t leftOut = 0;

    static void Take(int level, const char* line, void* user) {
        auto* log = static_cast<TConversionLog*>(user);
        try {
            if (log->lines.size() < kMaxLogLines)
                log->lines.emplace_back(level, line);
            else
                ++log->leftOut;
        } catch (...) {
            ++log->leftOut;
        }
    }

    void AddTo(TVariable& reply) const {
        if (lines.empty()) return;
        TVariable* list = reply.AddElement("log");
        list->AssignArray();
        const auto add = [list](int level, const std::string& text) {
            TVariable* line = list->AddElement(list->newKey());
            line->AssignArray();
            line->AddElement("level")->AssignInteger(level);
            line->AddElement("line")->AssignString(text);
        };
        for (const auto& [level, text] : lines) add(level, text);
        if (leftOut > 0) add(KORVA_LOG_WARNING, msg::LogLinesLeftOut(leftOut));
    }
};

int Convert(const TLibrary& lib, const TVariable& cmd) {
    const std::string command = cmd.PathValueAsStringDef("command", "");
    const std::string in = cmd.PathValueAsStringDef("filein", "");
    const std::string out = cmd.PathValueAsStringDef("fileout", "");
    const int outsyntax = cmd.PathValueAsIntegerDef("outsyntax", 0) & 0xFF;
    const int meta = cmd.PathValueAsBooleanDef("IsMetafile", false) ? 1 : 0;
    // A name with a NUL ("\u0000" in the command) would reach the library cut
    // short there, naming another file.
    if (in.find('\0') != std::string::npos) return kInputNotRead;
    if (out.find('\0') != std::string::npos) return kOutputNotWritten;
    if (command == "decode") return lib.decode(in.c_str(), out.c_str(), outsyntax, meta);
    if (command == "encode") {
        const int quality = cmd.PathValueAsIntegerDef("quality", 0) & 0xFF;
        return lib.encode(in.c_str(), out.c_str(), outsyntax, quality, meta);
    }
    return kConversionFailed;
}

}  // namespace

int main() {
    // A conversion that hangs never notices the end of its input: the
    // viewer's end, by a signal or a crash, ends it all the same.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    TLibrary lib;
    try {
        const std::string path = PathBesideProgram("libxkorvau.so").string();
        void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle) {
            lib.encode = reinterpret_cast<korva_encode_jpeg_fn>(dlsym(handle, "encode_jpeg"));
            lib.decode = reinterpret_cast<korva_decode_jpeg_fn>(dlsym(handle, "decode_jpeg"));
            lib.setLog = reinterpret_cast<korva_set_log_jpeg_fn>(dlsym(handle, "set_log_jpeg"));
        }
        if (!lib.encode || !lib.decode) {
            const char* why = dlerror();
            std::fprintf(stderr, "pixvert: %s\n", why ? why : path.c_str());
            return 2;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "pixvert: %s\n", e.what());
        return 2;
    }

    // The replies go out on a private copy of standard output; whatever the
    // library might print goes nowhere, so it can neither break a frame nor
    // fill a pipe the viewer does not read.
    const int replies = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    const int nowhere = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (replies < 0 || nowhere < 0) return 1;
    dup2(nowhere, STDOUT_FILENO);
    dup2(nowhere, STDERR_FILENO);

    TPipeReader input(STDIN_FILENO);
    unsigned char viewerHandle[4];
    if (input.Read(viewerHandle, sizeof viewerHandle) != TReadResult::Ok) return 0;
    // A viewer that ended before the request above took effect is no longer our parent.
    const uint32_t viewer =
        viewerHandle[0] | viewerHandle[1] << 8 | viewerHandle[2] << 16 | uint32_t(viewerHandle[3]) << 24;
    if (viewer != 0 && static_cast<uint32_t>(getppid()) != viewer) return 0;
    TConversionLog log;
    if (lib.setLog) lib.setLog(&TConversionLog::Take, &log);
    std::string body;
    for (;;) {
        const TReadResult r = input.ReadFrame(body);
        if (r == TReadResult::End) return 0;
        if (r != TReadResult::Ok) return 1;
        int result = kConversionFailed;
        log = {};
        TVariable cmd;
        try {
            if (cmd.ParseJson(body)) result = Convert(lib, cmd);
        } catch (...) {
        }
        TVariable reply;
        reply.AssignArray();
        reply.AddElement("result")->AssignInteger(result);
        try {
            log.AddTo(reply);
        } catch (...) {
            // the reply goes without its log
        }
        if (!WriteFrame(replies, reply.to_json_str())) return 1;
    }
}
