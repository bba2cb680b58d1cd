#pragma once
// Child processes and the pipes to them. A child starts with posix_spawn from an
// absolute program path and an argument vector: no shell, no search through
// PATH or the current folder. The parent's pipe ends are O_CLOEXEC, so no other
// child inherits them. A child is waited for through a pidfd (so a time-out
// costs no polling and its id cannot be reused while we hold it) and ended by
// SIGKILL. Reads, and writes to the non-blocking input pipe, can carry a
// time-out, so that no wait on a child is without end. Reads and writes loop over short transfers; a write to a pipe whose
// reader has gone fails with EPIPE instead of raising SIGPIPE. A reader blocked
// on a pipe can be woken through a stop descriptor (an eventfd), so that its
// thread ends by itself and is joined, never killed.
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korva {

// An owned file descriptor; move-only.
class TFd {
public:
    TFd() noexcept = default;
    explicit TFd(int fd) noexcept : fd_(fd) {}
    TFd(TFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    TFd& operator=(TFd&& other) noexcept;
    TFd(const TFd&) = delete;
    TFd& operator=(const TFd&) = delete;
    ~TFd() { Close(); }

    int Get() const noexcept { return fd_; }
    bool Valid() const noexcept { return fd_ >= 0; }
    void Close() noexcept;

private:
    int fd_ = -1;
};

// How the child's standard streams are connected.
enum class TChildStdio {
    Inherit,             // the parent's own
    Pipes,               // three pipes: input, output, error
    PipesErrorToOutput,  // two pipes: the error stream shares the output pipe
    PipesErrorToNull,    // two pipes: input and output; the error stream to /dev/null
    InputPipeOnly,       // one pipe, the input; output and error to /dev/null
};

struct TSpawnRequest {
    std::filesystem::path Program;   // absolute; the child's argv[0]
    std::vector<std::string> Args;   // argv[1..], each one argument as it stands
    std::filesystem::path CurrentDir;  // empty: the parent's
    TChildStdio Stdio = TChildStdio::Pipes;
};

// The parent's ends of a child's pipes (invalid where there is none).
struct TChildPipes {
    TFd In;   // the child's standard input
    TFd Out;  // the child's standard output
    TFd Err;  // the child's standard error
};

// A started child. Ending the object does not end the child: a child still
// running is handed to a process-wide reaper, which collects it once it ends.
class TChild {
public:
    TChild() noexcept = default;
    TChild(TChild&& other) noexcept;
    TChild& operator=(TChild&& other) noexcept;
    TChild(const TChild&) = delete;
    TChild& operator=(const TChild&) = delete;
    ~TChild() { Release(); }

    // Starts the program; pipes receives the parent's ends. The child begins
    // with every signal at its default and none blocked, and holds no
    // descriptor but its three standard streams. Raises EKorva with the
    // system's text for the error (a program that is missing, not executable,
    // or named by a relative path; a working folder that does not exist).
    static TChild Spawn(const TSpawnRequest& request, TChildPipes& pipes);

    bool Started() const noexcept { return pid_ > 0; }
    pid_t Pid() const noexcept { return pid_; }

    // Waits up to timeoutMs for the child's end (negative: without limit; 0:
    // only looks). True once it has ended; its status is then kept.
    bool Wait(int timeoutMs);
    // Ends the child by SIGKILL; false when it had already ended (or none).
    bool Kill();
    // Sends the signal to the child; false when it had already ended (or none).
    bool Signal(int sig);
    // Ends the child: SIGTERM, up to graceMs for it to go, then SIGKILL and up
    // to killWaitMs more. True once it is gone.
    bool End(int graceMs, int killWaitMs);
    // Exit code of a child that ended by itself, 128 + the signal's number for
    // one a signal ended (so a killed child never reports success), -1 while
    // it runs or when there is none.
    int ExitStatus() const noexcept { return status_; }

    // Forgets the child without ending it.
    void Release() noexcept;

private:
    pid_t pid_ = 0;
    TFd pidfd_;
    bool ended_ = false;
    int status_ = -1;
};

// Outcome of a read.
enum class TReadResult {
    Ok,       // all the bytes asked for
    End,      // end of the pipe before all the bytes came
    Error,    // a read error; errno tells which
    Stopped,  // the stop descriptor was signalled
    TooLong,  // a frame longer than MaxFrameLength (nothing allocated)
    TimedOut, // the reader's time-out passed before all the bytes came
};

// Writes all n bytes, looping over short writes and interruptions. A reader
// that has gone gives false with errno EPIPE; SIGPIPE is held back for the
// calling thread during the write and a SIGPIPE the write raised is taken away
// again, so it never ends the program. False with errno set on any failure.
// On a non-blocking descriptor the whole write ends within timeoutMs
// (negative: without limit); past it, false with errno ETIMEDOUT.
bool WriteAll(int fd, const void* data, size_t n, int timeoutMs = -1);

// Frames on a pipe: a 4-byte little-endian length, then that many bytes.
constexpr uint32_t MaxFrameLength = 64u << 20;
// One frame of these bytes (as one write when it is small). False with errno
// set on failure; a body above MaxFrameLength gives EMSGSIZE, nothing written.
// timeoutMs as for WriteAll.
bool WriteFrame(int fd, std::string_view body, int timeoutMs = -1);

// A buffered reader of one pipe. The descriptor stays the caller's. With a
// stop descriptor every wait for data also watches it, and a read returns
// Stopped as soon as it becomes readable.
class TPipeReader {
public:
    explicit TPipeReader(int fd = -1, int stopFd = -1) : fd_(fd), stopFd_(stopFd) {}
    // The stop descriptor to watch from now on (-1: none); buffered bytes stay.
    void SetStopFd(int stopFd) { stopFd_ = stopFd; }
    // Each read, ReadUntil or ReadFrame ends within timeoutMs (negative:
    // without limit) and gives TimedOut past it; bytes it took stay taken.
    void SetTimeout(int timeoutMs) { timeoutMs_ = timeoutMs; }
    int Timeout() const { return timeoutMs_; }

    // Exactly n bytes.
    TReadResult Read(void* data, size_t n);
    // Bytes up to the terminator, which is consumed but not stored; the bytes
    // are appended to line. More than maxLength bytes before the terminator
    // give TooLong.
    TReadResult ReadUntil(char terminator, std::string& line, size_t maxLength = SIZE_MAX);
    // One frame's body into body (emptied first). The length is checked
    // against MaxFrameLength before anything is allocated, and the body is
    // allocated as its bytes arrive (a megabyte at a time), never for a
    // claimed length the writer does not send.
    TReadResult ReadFrame(std::string& body);

private:
    // Waits for data and fills the buffer once; Ok when something came.
    TReadResult Fill();
    // Reads into dst directly, for large transfers once the buffer is empty.
    TReadResult ReadDirect(char* dst, size_t n);
    TReadResult WaitReadable();
    TReadResult ReadArmed(void* data, size_t n);
    void Arm();

    int fd_;
    int stopFd_;
    int timeoutMs_ = -1;
    std::chrono::steady_clock::time_point deadline_{};
    std::vector<char> buf_;
    size_t pos_ = 0;
    size_t end_ = 0;
};

// An eventfd that wakes readers waiting on TPipeReader (or anything that polls
// it). Signal is async-signal-safe and may be called from any thread.
class TStopEvent {
public:
    TStopEvent();  // raises EKorva with the system's text when none can be made
    int Fd() const noexcept { return fd_.Get(); }
    void Signal() noexcept;

private:
    TFd fd_;
};

// The absolute path of a program or library in the folder of the running
// program (from /proc/self/exe). Raises EKorva when that folder cannot be
// read, rather than falling back on the current folder.
std::filesystem::path PathBesideProgram(std::string_view name);
// The running program's own absolute path (raises as PathBesideProgram).
std::filesystem::path ProgramFile();

} // namespace korva
