#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/error.h"
#include "platform/system.h"

extern char** environ;

namespace korva {

namespace {

[[noreturn]] void RaiseSystem(int err) { throw EKorva(LastErrorText(err)); }

// The C library's declarations of these calls are unusable from C++ here
// (they lack C linkage), so they go through syscall().
int PidFdOpen(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }
int PidFdSendSignal(int pidfd, int sig) { return static_cast<int>(syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0)); }

// Children whose objects ended while they still ran, by pidfd. A reaper
// thread, running only while there are some, collects each as soon as it
// ends, so none stays a zombie and no process id is reused behind our back.
// Never destroyed: the reaper may still wait while the program ends.
struct TOrphans {
    std::mutex lock;
    std::vector<TFd> pidfds;
    TFd wake{eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};
    bool reaping = false;

    void Add(TFd pidfd) {
        std::lock_guard<std::mutex> g(lock);
        pidfds.push_back(std::move(pidfd));
        ReapLocked();
        if (pidfds.empty()) return;
        if (reaping) {
            const uint64_t one = 1;
            [[maybe_unused]] const ssize_t w = ::write(wake.Get(), &one, sizeof one);
            return;
        }
        try {
            std::thread([this] { Run(); }).detach();
            reaping = true;
        } catch (...) {
            // No thread: the next spawn or release collects them.
        }
    }
    void Reap() {
        std::lock_guard<std::mutex> g(lock);
        ReapLocked();
    }

private:
    void ReapLocked() {
        std::erase_if(pidfds, [](const TFd& fd) {
            siginfo_t info{};
            if (waitid(P_PIDFD, static_cast<id_t>(fd.Get()), &info, WEXITED | WNOHANG) != 0) return true;
            return info.si_pid != 0;
        });
    }
    // Waits on every orphan (and the wake descriptor, for new ones) until none is left.
    void Run() {
        std::vector<pollfd> fds;
        for (;;) {
            {
                std::lock_guard<std::mutex> g(lock);
                ReapLocked();
                if (pidfds.empty()) {
                    reaping = false;
                    return;
                }
                fds.clear();
                fds.push_back({wake.Get(), POLLIN, 0});
                for (const TFd& fd : pidfds) fds.push_back({fd.Get(), POLLIN, 0});
            }
            if (poll(fds.data(), fds.size(), -1) > 0 && fds[0].revents != 0) {
                uint64_t count;
                [[maybe_unused]] const ssize_t r = ::read(wake.Get(), &count, sizeof count);
            }
        }
    }
};

TOrphans& Orphans() {
    static TOrphans* orphans = new TOrphans;
    return *orphans;
}

// A pipe whose two ends are close-on-exec and above the standard descriptors,
// so that moving a child's end onto 0, 1 or 2 always makes a new descriptor
// (which drops close-on-exec) even when the parent runs without them.
void MakePipe(TFd& readEnd, TFd& writeEnd) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) RaiseSystem(errno);
    readEnd = TFd(fds[0]);
    writeEnd = TFd(fds[1]);
    for (TFd* end : {&readEnd, &writeEnd}) {
        if (end->Get() > 2) continue;
        const int moved = fcntl(end->Get(), F_DUPFD_CLOEXEC, 3);
        if (moved < 0) RaiseSystem(errno);
        *end = TFd(moved);
    }
}

// posix_spawn's attribute and file-action objects, released on every path.
struct TSpawnSetup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    TSpawnSetup() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attr);
    }
    ~TSpawnSetup() {
        posix_spawnattr_destroy(&attr);
        posix_spawn_file_actions_destroy(&actions);
    }
    TSpawnSetup(const TSpawnSetup&) = delete;
    TSpawnSetup& operator=(const TSpawnSetup&) = delete;
};

int ElapsedMs(std::chrono::steady_clock::time_point since) {
    return static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since).count());
}

}  // namespace

// ---------------------------------------------------------------- TFd

TFd& TFd::operator=(TFd&& other) noexcept {
    if (this != &other) {
        Close();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

void TFd::Close() noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

// ---------------------------------------------------------------- TChild

TChild::TChild(TChild&& other) noexcept
    : pid_(std::exchange(other.pid_, 0)),
      pidfd_(std::move(other.pidfd_)),
      ended_(std::exchange(other.ended_, false)),
      status_(std::exchange(other.status_, -1)) {}

TChild& TChild::operator=(TChild&& other) noexcept {
    if (this != &other) {
        Release();
        pid_ = std::exchange(other.pid_, 0);
        pidfd_ = std::move(other.pidfd_);
        ended_ = std::exchange(other.ended_, false);
        status_ = std::exchange(other.status_, -1);
    }
    return *this;
}

TChild TChild::Spawn(const TSpawnRequest& request, TChildPipes& pipes) {
    Orphans().Reap();
    if (!request.Program.is_absolute()) RaiseSystem(EINVAL);

    TChildPipes parent;
    TFd childIn, childOut, childErr;
    const bool outPipe = request.Stdio == TChildStdio::Pipes || request.Stdio == TChildStdio::PipesErrorToOutput ||
                         request.Stdio == TChildStdio::PipesErrorToNull;
    if (request.Stdio != TChildStdio::Inherit) {
        MakePipe(childIn, parent.In);
        if (outPipe) MakePipe(parent.Out, childOut);
        if (request.Stdio == TChildStdio::Pipes) MakePipe(parent.Err, childErr);
        // The parent's writes then wait through poll, so they can have a time-out;
        // the child's end is another open file and stays blocking.
        if (fcntl(parent.In.Get(), F_SETFL, fcntl(parent.In.Get(), F_GETFL) | O_NONBLOCK) != 0) RaiseSystem(errno);
    }

    TSpawnSetup setup;
    if (request.Stdio != TChildStdio::Inherit) {
        // A stream nobody reads goes to /dev/null, so the child never blocks on it.
        posix_spawn_file_actions_adddup2(&setup.actions, childIn.Get(), STDIN_FILENO);
        if (outPipe)
            posix_spawn_file_actions_adddup2(&setup.actions, childOut.Get(), STDOUT_FILENO);
        else
            posix_spawn_file_actions_addopen(&setup.actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        if (childErr.Valid())
            posix_spawn_file_actions_adddup2(&setup.actions, childErr.Get(), STDERR_FILENO);
        else if (request.Stdio == TChildStdio::PipesErrorToOutput)
            posix_spawn_file_actions_adddup2(&setup.actions, childOut.Get(), STDERR_FILENO);
        else
            posix_spawn_file_actions_addopen(&setup.actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    }
    // Only the three standard streams pass to the child, whatever the parent
    // holds without close-on-exec (descriptors it inherited itself, say).
    posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);
    if (!request.CurrentDir.empty())
        posix_spawn_file_actions_addchdir_np(&setup.actions, request.CurrentDir.c_str());
    // The viewer may block or ignore signals (SIGPIPE among them) for its own
    // threads; the child starts clean.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&setup.attr, &none);
    posix_spawnattr_setsigdefault(&setup.attr, &all);
    posix_spawnattr_setflags(&setup.attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<std::string> args;
    args.reserve(request.Args.size() + 1);
    args.push_back(request.Program.string());
    args.insert(args.end(), request.Args.begin(), request.Args.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    pid_t pid = 0;
    const int rc = posix_spawn(&pid, request.Program.c_str(), &setup.actions, &setup.attr, argv.data(), environ);
    if (rc != 0) RaiseSystem(rc);

    TChild child;
    child.pid_ = pid;
    child.pidfd_ = TFd(PidFdOpen(pid));
    if (!child.pidfd_.Valid()) {
        // Without a pidfd the child could not be waited for safely: end it now.
        const int err = errno;
        ::kill(pid, SIGKILL);
        int ws = 0;
        while (waitpid(pid, &ws, 0) < 0 && errno == EINTR) {
        }
        child.pid_ = 0;
        RaiseSystem(err);
    }
    pipes = std::move(parent);
    return child;
}

bool TChild::Wait(int timeoutMs) {
    if (ended_) return true;
    if (!Started()) return false;
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        int left = timeoutMs;
        if (timeoutMs > 0) left = std::max(0, timeoutMs - ElapsedMs(start));
        pollfd p{pidfd_.Get(), POLLIN, 0};
        const int r = poll(&p, 1, timeoutMs < 0 ? -1 : left);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        break;
    }
    siginfo_t info{};
    int r;
    while ((r = waitid(P_PIDFD, static_cast<id_t>(pidfd_.Get()), &info, WEXITED)) != 0 && errno == EINTR) {
    }
    if (r != 0) return false;
    ended_ = true;
    status_ = info.si_code == CLD_EXITED ? info.si_status : 128 + info.si_status;
    pidfd_.Close();
    return true;
}

bool TChild::Signal(int sig) {
    if (!Started() || Wait(0)) return false;
    return PidFdSendSignal(pidfd_.Get(), sig) == 0;
}

bool TChild::Kill() { return Signal(SIGKILL); }

bool TChild::End(int graceMs, int killWaitMs) {
    if (!Started()) return false;
    if (Signal(SIGTERM) && Wait(graceMs)) return true;
    Kill();
    return Wait(killWaitMs);
}

void TChild::Release() noexcept {
    if (Started() && !ended_ && pidfd_.Valid()) {
        siginfo_t info{};
        if (waitid(P_PIDFD, static_cast<id_t>(pidfd_.Get()), &info, WEXITED | WNOHANG) == 0 && info.si_pid == 0) {
            try {
                Orphans().Add(std::move(pidfd_));
            } catch (...) {
                // Out of memory: the child stays a zombie until the program ends.
            }
        }
    }
    pidfd_.Close();
    pid_ = 0;
    ended_ = false;
    status_ = -1;
}

// ---------------------------------------------------------------- writes

namespace {

// Milliseconds left until the deadline (0 once past); -1 without one.
int LeftMs(int timeoutMs, std::chrono::steady_clock::time_point deadline) {
    if (timeoutMs < 0) return -1;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    return static_cast<int>(std::max<decltype(left)>(0, left));
}

std::chrono::steady_clock::time_point DeadlineIn(int timeoutMs) {
    return std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(0, timeoutMs));
}

}  // namespace

bool WriteAll(int fd, const void* data, size_t n, int timeoutMs) {
    const auto deadline = DeadlineIn(timeoutMs);
    // SIGPIPE is directed at the writing thread: hold it back here, and if our
    // write raised one that was not pending before, take it away again.
    sigset_t pipeSet, old, pending;
    sigemptyset(&pipeSet);
    sigaddset(&pipeSet, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSet, &old);
    sigpending(&pending);
    const bool wasPending = sigismember(&pending, SIGPIPE) == 1;

    const char* p = static_cast<const char*>(data);
    int err = 0;
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN) {
                // A non-blocking pipe that is full: wait until it takes more.
                pollfd q{fd, POLLOUT, 0};
                const int r = poll(&q, 1, LeftMs(timeoutMs, deadline));
                if (r > 0 || (r < 0 && errno == EINTR)) continue;
                err = r == 0 ? ETIMEDOUT : errno;
                break;
            }
            err = errno;
            break;
        }
        p += w;
        n -= static_cast<size_t>(w);
    }

    if (err == EPIPE && !wasPending) {
        const timespec zero{};
        while (sigtimedwait(&pipeSet, nullptr, &zero) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    errno = err;
    return err == 0;
}

bool WriteFrame(int fd, std::string_view body, int timeoutMs) {
    if (body.size() > MaxFrameLength) {
        errno = EMSGSIZE;
        return false;
    }
    const auto n = static_cast<uint32_t>(body.size());
    const unsigned char header[4] = {static_cast<unsigned char>(n), static_cast<unsigned char>(n >> 8),
                                     static_cast<unsigned char>(n >> 16), static_cast<unsigned char>(n >> 24)};
    // A small frame goes out in one write, so that the peer wakes once.
    char small[4096];
    if (body.size() <= sizeof small - 4) {
        std::memcpy(small, header, 4);
        if (!body.empty()) std::memcpy(small + 4, body.data(), body.size());
        return WriteAll(fd, small, body.size() + 4, timeoutMs);
    }
    const auto deadline = DeadlineIn(timeoutMs);
    return WriteAll(fd, header, 4, timeoutMs) && WriteAll(fd, body.data(), body.size(), LeftMs(timeoutMs, deadline));
}

// ---------------------------------------------------------------- TPipeReader

namespace {
constexpr size_t kPipeReadBuffer = 64 * 1024;
// A frame's body is taken at most this much at a time.
constexpr size_t kFrameChunk = 1024 * 1024;
}

void TPipeReader::Arm() { deadline_ = DeadlineIn(timeoutMs_); }

TReadResult TPipeReader::WaitReadable() {
    if (stopFd_ < 0 && timeoutMs_ < 0) return TReadResult::Ok;  // the read itself waits
    for (;;) {
        pollfd p[2] = {{fd_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
        const int r = poll(p, stopFd_ < 0 ? 1 : 2, LeftMs(timeoutMs_, deadline_));
        if (r < 0) {
            if (errno == EINTR) continue;
            return TReadResult::Error;
        }
        if (r == 0) return TReadResult::TimedOut;
        if (stopFd_ >= 0 && p[1].revents != 0) return TReadResult::Stopped;
        if (p[0].revents != 0) return TReadResult::Ok;
    }
}

TReadResult TPipeReader::Fill() {
    if (buf_.empty()) buf_.resize(kPipeReadBuffer);
    pos_ = end_ = 0;
    for (;;) {
        if (const TReadResult w = WaitReadable(); w != TReadResult::Ok) return w;
        const ssize_t r = ::read(fd_, buf_.data(), buf_.size());
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return TReadResult::Error;
        if (r == 0) return TReadResult::End;
        end_ = static_cast<size_t>(r);
        return TReadResult::Ok;
    }
}

TReadResult TPipeReader::ReadDirect(char* dst, size_t n) {
    while (n > 0) {
        if (const TReadResult w = WaitReadable(); w != TReadResult::Ok) return w;
        const ssize_t r = ::read(fd_, dst, n);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return TReadResult::Error;
        if (r == 0) return TReadResult::End;
        dst += r;
        n -= static_cast<size_t>(r);
    }
    return TReadResult::Ok;
}

TReadResult TPipeReader::Read(void* data, size_t n) {
    Arm();
    return ReadArmed(data, n);
}

TReadResult TPipeReader::ReadArmed(void* data, size_t n) {
    char* dst = static_cast<char*>(data);
    for (;;) {
        const size_t take = std::min(n, end_ - pos_);
        if (take > 0) std::memcpy(dst, buf_.data() + pos_, take);
        pos_ += take;
        dst += take;
        n -= take;
        if (n == 0) return TReadResult::Ok;
        // The buffer is empty here: a large rest goes straight to its place.
        if (n >= kPipeReadBuffer) return ReadDirect(dst, n);
        if (const TReadResult r = Fill(); r != TReadResult::Ok) return r;
    }
}

TReadResult TPipeReader::ReadUntil(char terminator, std::string& line, size_t maxLength) {
    Arm();
    for (size_t taken = 0;;) {
        const char* begin = buf_.data() + pos_;
        const size_t avail = end_ - pos_;
        const void* hit = avail ? std::memchr(begin, terminator, avail) : nullptr;
        const size_t len = hit ? static_cast<size_t>(static_cast<const char*>(hit) - begin) : avail;
        if (len > maxLength - taken) return TReadResult::TooLong;
        taken += len;
        if (hit) {
            line.append(begin, len);
            pos_ += len + 1;
            return TReadResult::Ok;
        }
        line.append(begin, avail);
        pos_ = end_;
        if (const TReadResult r = Fill(); r != TReadResult::Ok) return r;
    }
}

TReadResult TPipeReader::ReadFrame(std::string& body) {
    body.clear();
    Arm();
    unsigned char header[4];
    if (const TReadResult r = ReadArmed(header, 4); r != TReadResult::Ok) return r;
    const uint32_t n = uint32_t{header[0]} | uint32_t{header[1]} << 8 | uint32_t{header[2]} << 16 |
                       uint32_t{header[3]} << 24;
    if (n > MaxFrameLength) return TReadResult::TooLong;
    // The body grows as its bytes come: a length that promises more than ever
    // arrives costs only what arrived, not the whole claim at once.
    for (size_t done = 0; done < n;) {
        const size_t chunk = std::min<size_t>(n - done, kFrameChunk);
        body.resize(done + chunk);
        if (const TReadResult r = ReadArmed(body.data() + done, chunk); r != TReadResult::Ok) return r;
        done += chunk;
    }
    return TReadResult::Ok;
}

// ---------------------------------------------------------------- TStopEvent

TStopEvent::TStopEvent() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (!fd_.Valid()) RaiseSystem(errno);
}

void TStopEvent::Signal() noexcept {
    const uint64_t one = 1;
    // The counter only grows: once signalled, the descriptor stays readable.
    [[maybe_unused]] const ssize_t w = ::write(fd_.Get(), &one, sizeof one);
}

// ---------------------------------------------------------------- program folder

std::filesystem::path ProgramFile() {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) RaiseSystem(ec.value());
    return exe;
}

std::filesystem::path PathBesideProgram(std::string_view name) { return ProgramFile().parent_path() / name; }

}  // namespace korva
