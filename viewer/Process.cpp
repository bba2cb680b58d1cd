/*
 * Implements the child-process channel. Start turns the settings into a spawn request and wraps
 * the new output and error pipes in readers carrying the current time-out and stop descriptor.
 * Every transfer either completes or raises through RaiseRead or RaiseWrite, which pick
 * EChildTimeout for a time-out and EKorva otherwise. Frames are parsed as JSON, with the empty
 * frame giving null. An optional reader thread owns the error pipe and passes each frame to the
 * handler. CloseHandles turns that thread off, saves the exit status and drops the pipes, so Start
 * can run again.
 */
#include "viewer/Process.h"

#include <cerrno>
#include <thread>

#include "platform/codepage.h"
#include "platform/error.h"
#include "platform/system.h"

namespace korva {

namespace {

// How long Terminate waits for a killed child to be gone before leaving it to
// the reaper (a child stuck in the kernel may take longer than SIGKILL says).
constexpr int kKillWaitMs = 2000;

// Maps each non-Ok result to an errno for the message: End gives EPIPE, TooLong gives EMSGSIZE and
// Stopped gives ECANCELED. Any other result keeps the errno captured first, before later calls can
// change it.
[[noreturn]] void RaiseRead(const char* message, TReadResult r) {
    int err = errno;
    if (r == TReadResult::End) err = EPIPE;
    if (r == TReadResult::TooLong) err = EMSGSIZE;
    if (r == TReadResult::Stopped) err = ECANCELED;
    if (r == TReadResult::TimedOut) throw EChildTimeout(message + LastErrorText(ETIMEDOUT));
    throw EKorva(message + LastErrorText(err));
}

// A failed write: EChildTimeout when it did not end in time.
[[noreturn]] void RaiseWrite() {
    const int err = errno;
    if (err == ETIMEDOUT) throw EChildTimeout(MSG_ERROR_WRITE_PIPELINE + LastErrorText(err));
    throw EKorva(MSG_ERROR_WRITE_PIPELINE + LastErrorText(err));
}

// The value of a frame's text: NULL for the empty text, else the JSON.
void ParseFrame(const std::string& body, TVariable& cmd) {
    // The empty text is not valid JSON, so it is mapped to null here instead of reaching the
    // parser.
    if (body.empty()) {
        cmd.AssignNull();
        return;
    }
    std::string error;
    if (!cmd.ParseJson(codepage::SanitizeUtf8(body), &error)) throw EKorva(error);
}

}  // namespace

struct TProcess::TReader {
    TStopEvent Stop;
    std::jthread Thread;
};

TProcess::TProcess() = default;

TProcess::~TProcess() { CloseHandles(); }

// After CloseHandles releases FChild, the status saved there is returned instead.
int TProcess::ExitStatus() const { return FChild.Started() ? FChild.ExitStatus() : FLastExitStatus; }

// ---------------------------------------------------------------- start and end

bool TProcess::Start(std::string& error) {
    if (FChild.Started()) {
        error = MSG_PROCESSO_GIA_AVVIATO;
        return false;
    }
    TSpawnRequest request;
    request.Program = FProgram;
    request.Args = FArgs;
    request.CurrentDir = FCurrentDir;
    // The first matching rule wins. For example, WithPipe on, Discard OutputAndError and
    // ErrorToOutput on (as the MPR launcher sets them) gives InputPipeOnly.
    request.Stdio = !FWithPipe                               ? TChildStdio::Inherit
                    : FDiscard == TDiscard::OutputAndError ? TChildStdio::InputPipeOnly
                    : FDiscard == TDiscard::Error          ? TChildStdio::PipesErrorToNull
                    : FErrorToOutput                       ? TChildStdio::PipesErrorToOutput
                                                           : TChildStdio::Pipes;
    try {
        TChildPipes pipes;
        // Spawn fills local pipes, which move into FPipes only on success, so a failed start
        // leaves the earlier state as it was.
        FChild = TChild::Spawn(request, pipes);
        FPipes = std::move(pipes);
    } catch (const EKorva& e) {
        error = e.what();
        return false;
    }
    FStartDateTime = Now();
    FLastExitStatus = -1;
    // The new readers start bare, so the stored time-out and the output pipe's stop descriptor are
    // applied to them again.
    FOut = TPipeReader(FPipes.Out.Get());
    FErr = TPipeReader(FPipes.Err.Get());
    SetTimeout(FTimeoutMs);
    FOut.SetStopFd(FStopFd);
    return true;
}

bool TProcess::Start() {
    std::string error;
    return Start(error);
}

void TProcess::StartProcesso() {
    std::string error;
    if (!Start(error)) throw EKorva(error);
}

bool TProcess::WaitTerminate(int timeoutMs) { return FChild.Wait(timeoutMs); }

bool TProcess::IsTerminate() { return FChild.Wait(0); }

void TProcess::Terminate() {
    // The wait, bounded by kKillWaitMs, happens only when the kill signal was sent.
    if (FChild.Kill()) FChild.Wait(kKillWaitMs);
    CloseHandles();
}

void TProcess::End(int graceMs) {
    FChild.End(graceMs, kKillWaitMs);
    CloseHandles();
}

void TProcess::SetTimeout(int timeoutMs) {
    FTimeoutMs = timeoutMs;
    // FErr is left alone while the reader thread runs, because that thread keeps the error pipe on
    // no time-out.
    FOut.SetTimeout(timeoutMs);
    // The reader thread waits for frames as long as it is on (and owns FErr).
    if (!FReader) FErr.SetTimeout(timeoutMs);
}

void TProcess::SetStopFd(int stopFd) {
    FStopFd = stopFd;
    FOut.SetStopFd(stopFd);
}

void TProcess::CloseHandles() {
    // The reader thread reads FErr, so it is stopped before the readers and pipes are dropped.
    SetReadAsyncSecondaryEnable(false);
    // The status is saved before Release, which ends access to the child.
    if (FChild.Started()) FLastExitStatus = FChild.ExitStatus();
    FChild.Release();
    FPipes = TChildPipes();
    FOut = TPipeReader();
    FErr = TPipeReader();
}

// ---------------------------------------------------------------- raw bytes and lines

void TProcess::WriteBytes(const void* buf, size_t size) {
    if (!WriteAll(FPipes.In.Get(), buf, size, FTimeoutMs)) RaiseWrite();
}

void TProcess::ReadBytes(void* buf, size_t size) {
    if (const TReadResult r = FOut.Read(buf, size); r != TReadResult::Ok) RaiseRead(MSG_ERRORE_READ_PIPELINE, r);
}

void TProcess::ReadBytesError(void* buf, size_t size) {
    if (const TReadResult r = FErr.Read(buf, size); r != TReadResult::Ok) RaiseRead(MSG_ERRORE_READ_PIPELINE, r);
}

void TProcess::WriteLn(std::string_view str) {
    std::string line;
    line.reserve(str.size() + 1);
    line.append(str);
    // The line ends with a carriage return alone, which ReadLn on the other side splits on.
    line.push_back('\r');
    WriteBytes(line.data(), line.size());
}

// The whole line is gathered before it is decoded, so a character split
// across two reads stays whole.
void TProcess::ReadLn(std::string& str) {
    std::string bytes;
    // Reading stops at '\r'. A line over MaxLineLength yields TooLong, which RaiseRead reports as
    // EMSGSIZE.
    if (const TReadResult r = FOut.ReadUntil('\r', bytes, MaxLineLength); r != TReadResult::Ok)
        RaiseRead(MSG_ERRORE_READ_PIPELINE, r);
    str = codepage::SanitizeUtf8(bytes);
}

void TProcess::ReadLnOnError(std::string& str) {
    std::string bytes;
    if (const TReadResult r = FErr.ReadUntil('\r', bytes, MaxLineLength); r != TReadResult::Ok)
        RaiseRead(MSG_ERRORE_ERROR_PIPELINE, r);
    str = codepage::SanitizeUtf8(bytes);
}

// ---------------------------------------------------------------- frames

void TProcess::WriteFrameOrRaise(std::string_view text) {
    if (!WriteFrame(FPipes.In.Get(), text, FTimeoutMs)) RaiseWrite();
}

void TProcess::RecvFrom(TPipeReader& reader, TVariable& cmd, const char* message) {
    std::string body;
    if (const TReadResult r = reader.ReadFrame(body); r != TReadResult::Ok) RaiseRead(message, r);
    ParseFrame(body, cmd);
}

void TProcess::SendCommand(const TVariable& cmd) { WriteFrameOrRaise(cmd.to_json_str()); }

void TProcess::SendCommand(std::string_view cmdJson) {
    TVariable cmd;
    cmd.from_json_str(cmdJson);
    SendCommand(cmd);
}

void TProcess::RecvCommand(TVariable& cmd) { RecvFrom(FOut, cmd, MSG_ERRORE_READ_PIPELINE); }

void TProcess::RecvCommandSecondary(TVariable& cmd) { RecvFrom(FErr, cmd, MSG_ERRORE_READ_PIPELINE); }

void TProcess::SendAndRecvCommand(const TVariable& cmd, TVariable& rsp) {
    SendCommand(cmd);
    RecvCommand(rsp);
}

void TProcess::SendAndRecvCommand(std::string_view cmdJson, TVariable& rsp) {
    // The text is written without being parsed, unlike the TVariable overload.
    WriteFrameOrRaise(cmdJson);
    RecvCommand(rsp);
}

void TProcess::SendAndRecvCommand(std::string_view cmdJson) {
    TVariable rsp;
    SendAndRecvCommand(cmdJson, rsp);
}

// ---------------------------------------------------------------- reader thread

void TProcess::SetOnReadAsyncSecondary(TNotifyCommand handler) {
    std::lock_guard<std::mutex> g(FHandlerLock);
    FOnReadAsyncSecondary = std::move(handler);
}

void TProcess::SetReadAsyncSecondaryEnable(bool on) {
    // Asking for the state already in force does nothing, so repeated calls are harmless.
    if (on == (FReader != nullptr)) return;
    if (on) {
        // Set before the thread runs: its handler may ask whether it is on.
        FReader = std::make_unique<TReader>();
        // The stop descriptor and no time-out let the thread wait for frames indefinitely, until
        // Signal wakes it.
        FErr.SetStopFd(FReader->Stop.Fd());
        FErr.SetTimeout(-1);
        FReader->Thread = std::jthread([this] { ReaderLoop(); });
    } else {
        // Signal makes the pending read return non-Ok, so ReaderLoop returns and the join ends.
        // FErr then gets back the synchronous settings.
        FReader->Stop.Signal();
        FReader->Thread.join();
        FErr.SetStopFd(-1);
        FErr.SetTimeout(FTimeoutMs);
        FReader.reset();
    }
}

void TProcess::ReaderLoop() {
    for (;;) {
        std::string body;
        // Any non-Ok read, including the stop signal, ends the thread. FReader stays set, so the
        // enable state reads true until it is turned off.
        if (FErr.ReadFrame(body) != TReadResult::Ok) return;
        TVariable cmd;
        try {
            ParseFrame(body, cmd);
        } catch (...) {
            return;
        }
        // The handler is copied under the lock and called outside it, so a handler that calls
        // SetOnReadAsyncSecondary does not deadlock.
        TNotifyCommand handler;
        {
            std::lock_guard<std::mutex> g(FHandlerLock);
            handler = FOnReadAsyncSecondary;
        }
        if (!handler) continue;
        try {
            handler(*this, cmd);
        } catch (...) {
            // A failing handler does not end the channel.
        }
    }
}

void TProcess::SetSynchronizer(TSynchronizer synchronizer) {
    std::lock_guard<std::mutex> g(FHandlerLock);
    FSynchronizer = std::move(synchronizer);
}

void TProcess::SynchronizeReadSecondary(std::function<void()> method) {
    TSynchronizer synchronizer;
    // The synchronizer is used only while the reader is on. Otherwise the method runs at once on
    // the calling thread.
    if (FReader) {
        std::lock_guard<std::mutex> g(FHandlerLock);
        synchronizer = FSynchronizer;
    }
    if (synchronizer)
        synchronizer(std::move(method));
    else
        method();
}

}  // namespace korva
