#pragma once
// The child-process channel: a program started with its standard input, output
// and error on pipes, and three kinds of traffic over them:
// - frames: a 4-byte little-endian length, then that many bytes of UTF-8 JSON
//   text (the value tree's text form); a length of 0 carries the empty text;
// - lines: UTF-8 text ended by one carriage return (no line feed);
// - raw bytes.
// The error pipe is a second channel of frames; a reader thread can deliver
// them to a handler as they come. With ErrorToOutput the child's error stream
// shares the output pipe instead (two pipes, no error channel).
//
// The program is named by an absolute path and receives an argument vector:
// nothing is searched for and no shell reads the arguments. Frames longer than
// MaxFrameLength (64 MiB) are refused before anything is allocated. Writing
// to a child that has gone raises the write error; it never ends the viewer.
// A child notices the viewer's end by the end of its standard input.
//
// Every read and write on the pipes ends within Timeout (default
// kChildTimeoutMs); past it the call raises the pipe's error with the system's
// text for ETIMEDOUT (as EChildTimeout, so that the owner can say the child did
// not answer in time), and the owner decides whether to End the child.
//
// One thread at a time uses the output pipe and the writes; the reader thread,
// when on, owns the error pipe.
#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "dicom/util/Variable.h"
#include "platform/datetime.h"
#include "platform/error.h"
#include "platform/process.h"
#include "viewer/ViewerMessages.h"

namespace korva {

inline constexpr auto& MSG_PROCESSO_GIA_AVVIATO = msg::ProcessAlreadyStarted;
inline constexpr auto& MSG_ERROR_WRITE_PIPELINE = msg::WritePipeline;
inline constexpr auto& MSG_ERRORE_READ_PIPELINE = msg::ReadPipeline;
inline constexpr auto& MSG_ERRORE_ERROR_PIPELINE = msg::ErrorPipeline;

class TProcess;

// How long one read or write on a child's pipes may wait: long enough for any
// single conversion, short enough that a child that hangs is noticed.
inline constexpr int kChildTimeoutMs = 60000;

// A read or write on the child's pipes that did not end within the time-out.
class EChildTimeout : public EKorva {
public:
    using EKorva::EKorva;
};
// The longest line ReadLn and ReadLnOnError take.
inline constexpr size_t MaxLineLength = 1u << 20;
// How long End leaves a child after SIGTERM before SIGKILL.
inline constexpr int kChildGraceMs = 1000;

// Called for every frame of the error pipe, on the reader thread.
using TNotifyCommand = std::function<void(TProcess& sender, const TVariable& cmd)>;
// Hands a method to the GUI thread (posted: the reader thread does not wait
// for it, so that turning the reader off from the GUI thread cannot deadlock).
using TSynchronizer = std::function<void(std::function<void()> method)>;

class TProcess {
public:
    TProcess();
    // Turns the reader off and closes the handles; a child still running
    // keeps running (owners that must end it call Terminate first).
    ~TProcess();
    TProcess(const TProcess&) = delete;
    TProcess& operator=(const TProcess&) = delete;

    // What to start: an absolute program path and its arguments, each one
    // vector element as it stands.
    const std::filesystem::path& Program() const { return FProgram; }
    void SetProgram(std::filesystem::path program) { FProgram = std::move(program); }
    const std::vector<std::string>& Args() const { return FArgs; }
    void SetArgs(std::vector<std::string> args) { FArgs = std::move(args); }
    // The child's working folder; empty for the parent's.
    const std::filesystem::path& CurrentDir() const { return FCurrentDir; }
    void SetCurrentDir(std::filesystem::path dir) { FCurrentDir = std::move(dir); }
    // Redirect the standard streams (else the child shares the parent's).
    bool WithPipe() const { return FWithPipe; }
    void SetWithPipe(bool on) { FWithPipe = on; }
    // The child's error stream goes into the output pipe (no error pipe).
    bool ErrorToOutput() const { return FErrorToOutput; }
    void SetErrorToOutput(bool on) { FErrorToOutput = on; }
    // Streams of the child nobody reads go to /dev/null instead of a pipe (a
    // pipe left unread stops the child once it holds 64 KiB): the error
    // stream, or the output and error streams (only the input pipe remains).
    enum class TDiscard { None, Error, OutputAndError };
    TDiscard Discard() const { return FDiscard; }
    void SetDiscard(TDiscard discard) { FDiscard = discard; }
    // How long one pipe transfer may wait, in ms (negative: without limit).
    int Timeout() const { return FTimeoutMs; }
    void SetTimeout(int timeoutMs);
    // A descriptor (a TStopEvent's) that, once readable, makes every read of
    // the output pipe raise at once; -1: none. It stays the caller's.
    void SetStopFd(int stopFd);

    // Starts the child. False with the reason in error ("Processo già avviato"
    // while a child is held, else the system's text); StartProcesso raises it.
    bool Start(std::string& error);
    bool Start();
    void StartProcesso();

    // A child is held (started, not yet closed).
    bool Started() const { return FChild.Started(); }
    pid_t ProcessID() const { return FChild.Pid(); }
    TDateTime StartDateTime() const { return FStartDateTime; }
    // The exit code of the child that ended, 128 + the signal's number when a
    // signal ended it (Terminate gives 137), -1 while it runs. Kept after
    // CloseHandles until the next Start.
    int ExitStatus() const;

    // Frames: the value's JSON text as one frame; the text form parses the
    // text first (text that does not parse goes out as null).
    void SendCommand(const TVariable& cmd);
    void SendCommand(std::string_view cmdJson);
    // One frame from the output (error) pipe into cmd. An empty frame gives
    // NULL; text that is not JSON raises the parser's message.
    void RecvCommand(TVariable& cmd);
    void RecvCommandSecondary(TVariable& cmd);
    void SendAndRecvCommand(const TVariable& cmd, TVariable& rsp);
    // The text goes out as it stands (not parsed); the reply parses into rsp.
    void SendAndRecvCommand(std::string_view cmdJson, TVariable& rsp);
    // The text goes out as it stands; one reply frame is read and dropped.
    void SendAndRecvCommand(std::string_view cmdJson);

    // Raw transfers of exactly size bytes.
    void WriteBytes(const void* buf, size_t size);
    void ReadBytes(void* buf, size_t size);
    void ReadBytesError(void* buf, size_t size);

    // Lines ended by a carriage return. A line longer than MaxLineLength
    // (1 MiB) raises the read error with the system's text for EMSGSIZE.
    void WriteLn(std::string_view str);
    void ReadLn(std::string& str);
    void ReadLnOnError(std::string& str);

    // Waits for the child's end (negative: without limit, 0: only looks).
    // False on time-out, and when no child is held.
    bool WaitTerminate(int timeoutMs);
    bool IsTerminate();
    // Ends the child by force, then CloseHandles.
    void Terminate();
    // Ends the child in order: SIGTERM, up to graceMs for it to go, then
    // SIGKILL; then CloseHandles.
    void End(int graceMs = kChildGraceMs);
    // Turns the reader off and closes every handle; Start may run again.
    void CloseHandles();

    // The reader thread of the error pipe. It stops by itself at the first
    // read or parse error; turning it off wakes it and waits for its end.
    bool ReadAsyncSecondaryEnable() const { return FReader != nullptr; }
    void SetReadAsyncSecondaryEnable(bool on);
    void SetOnReadAsyncSecondary(TNotifyCommand handler);
    // Runs the method through the synchronizer when the reader is on and one
    // is set, else directly.
    void SetSynchronizer(TSynchronizer synchronizer);
    void SynchronizeReadSecondary(std::function<void()> method);

private:
    struct TReader;

    void WriteFrameOrRaise(std::string_view text);
    void RecvFrom(TPipeReader& reader, TVariable& cmd, const char* message);
    void ReaderLoop();

    std::filesystem::path FProgram;
    std::vector<std::string> FArgs;
    std::filesystem::path FCurrentDir;
    bool FWithPipe = true;
    bool FErrorToOutput = false;
    TDiscard FDiscard = TDiscard::None;
    int FTimeoutMs = kChildTimeoutMs;
    int FStopFd = -1;

    TChild FChild;
    TChildPipes FPipes;
    TPipeReader FOut;
    TPipeReader FErr;
    TDateTime FStartDateTime = 0;
    int FLastExitStatus = -1;

    std::mutex FHandlerLock;
    TNotifyCommand FOnReadAsyncSecondary;
    TSynchronizer FSynchronizer;
    std::unique_ptr<TReader> FReader;
};

} // namespace korva
