// A child for the channel's tests, run by absolute path. Modes (argv[1]):
//   frames   echoes every frame from standard input to standard output, except
//            these bodies: "exit:N" exits with code N; "badlen" sends a
//            length above the frame limit; "half" sends a frame cut short and
//            exits; "stall" makes it stop reading and answering, and stay;
//            "notjson" answers "{oops"; "err:T" sends T as a frame on
//            standard error; "errline:T" sends T and a carriage return there.
//   cat      copies standard input to standard output byte for byte.
//   record FILE REPLY...  appends the 4 bytes of the handle and then every
//            frame it receives, header included, to FILE, and answers each
//            frame with the next REPLY as a frame (the last one repeats).
//            A command whose "filein" is "@hang", or whose REPLY is "@hang",
//            gets no answer and the child stays (SIGTERM ignored); "@short"
//            gets a frame cut short and the
//            child stays; "@flood" first writes 1 MiB to standard error.
//   convert PROGRAM  starts PROGRAM as the viewer starts its converter (its
//            process id as the handle), leaves a process of its own holding
//            the converter's input open (so the converter waits as on a
//            conversion that never ends), writes the converter's and that
//            process's ids and a line feed, and stays.
// Every mode ends at the end of its input.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/process.h"

using namespace korva;

namespace {

bool StartsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

int Frames(TPipeReader& in) {
    std::string body;
    while (in.ReadFrame(body) == TReadResult::Ok) {
        std::string_view b = body;
        if (StartsWith(b, "exit:")) return std::atoi(body.c_str() + 5);
        if (b == "badlen") {
            const unsigned char header[4] = {0xFF, 0xFF, 0xFF, 0xFF};
            WriteAll(STDOUT_FILENO, header, 4);
        } else if (b == "half") {
            const unsigned char cut[7] = {10, 0, 0, 0, 'a', 'b', 'c'};
            WriteAll(STDOUT_FILENO, cut, sizeof cut);
            return 0;
        } else if (b == "stall") {
            for (;;) pause();
        } else if (b == "notjson") {
            WriteFrame(STDOUT_FILENO, "{oops");
        } else if (StartsWith(b, "err:")) {
            WriteFrame(STDERR_FILENO, b.substr(4));
        } else if (StartsWith(b, "errline:")) {
            const std::string line = std::string(b.substr(8)) + "\r";
            WriteAll(STDERR_FILENO, line.data(), line.size());
        } else if (!WriteFrame(STDOUT_FILENO, b)) {
            return 1;
        }
    }
    return 0;
}

int Cat() {
    char buf[65536];
    for (;;) {
        const ssize_t r = read(STDIN_FILENO, buf, sizeof buf);
        if (r <= 0) return 0;
        if (!WriteAll(STDOUT_FILENO, buf, static_cast<size_t>(r))) return 1;
    }
}

int Record(TPipeReader& in, const char* file, char** replies, int count) {
    const int out = open(file, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (out < 0) return 1;
    unsigned char handle[4];
    if (in.Read(handle, 4) != TReadResult::Ok) return 0;
    WriteAll(out, handle, 4);
    std::string body;
    for (int n = 0; in.ReadFrame(body) == TReadResult::Ok; ++n) {
        WriteFrame(out, body);
        const char* reply = replies[n < count ? n : count - 1];
        if (body.find("\"filein\":\"@hang\"") != std::string::npos || std::string_view(reply) == "@hang") {
            signal(SIGTERM, SIG_IGN);
            for (;;) pause();
        }
        if (body.find("\"filein\":\"@short\"") != std::string::npos) {
            const unsigned char cut[7] = {10, 0, 0, 0, '{', '"', 'r'};
            WriteAll(STDOUT_FILENO, cut, sizeof cut);
            for (;;) pause();
        }
        if (body.find("\"filein\":\"@flood\"") != std::string::npos) {
            const std::string noise(1 << 20, 'e');
            if (!WriteAll(STDERR_FILENO, noise.data(), noise.size())) return 1;
        }
        if (!WriteFrame(STDOUT_FILENO, reply)) return 1;
    }
    return 0;
}

int Convert(const char* program) {
    TSpawnRequest request;
    request.Program = program;
    request.Stdio = TChildStdio::PipesErrorToNull;
    TChildPipes pipes;
    TChild child = TChild::Spawn(request, pipes);
    const uint32_t pid = static_cast<uint32_t>(getpid());
    const unsigned char handle[4] = {static_cast<unsigned char>(pid), static_cast<unsigned char>(pid >> 8),
                                     static_cast<unsigned char>(pid >> 16), static_cast<unsigned char>(pid >> 24)};
    // The pipe is non-blocking on our side, and empty: these few bytes fit.
    if (!WriteAll(pipes.In.Get(), handle, 4)) return 1;
    const pid_t holder = fork();
    if (holder == 0) {
        for (;;) pause();
    }
    const std::string line = std::to_string(child.Pid()) + " " + std::to_string(holder) + "\n";
    WriteAll(STDOUT_FILENO, line.data(), line.size());
    for (;;) pause();
}

}  // namespace

int main(int argc, char** argv) {
    const std::string_view mode = argc > 1 ? argv[1] : "";
    TPipeReader in(STDIN_FILENO);
    if (mode == "frames") return Frames(in);
    if (mode == "cat") return Cat();
    if (mode == "record" && argc > 3) return Record(in, argv[2], argv + 3, argc - 3);
    if (mode == "convert" && argc > 2) return Convert(argv[2]);
    return 2;
}
