#pragma once
// The JPEG conversion client: the outside program "pixvert" (beside the viewer)
// runs as a child over the child-process channel and converts one DICOM file
// per command through libxkorvau.so, with that library's parameters and
// result codes (transcoder/xkorvau.h).
//
// Wire: after the start, 4 raw bytes: a process handle in the viewer's own
// protocol, always 0 here (no handle can cross to another process; the child
// notices the viewer's end by the end of its standard input). Then one frame
// per command, answered by one frame holding "result":
//   {"command":"decode","filein":..,"fileout":..,"outsyntax":n,"IsMetafile":b}
//   {"command":"encode","filein":..,"fileout":..,"outsyntax":n,"quality":q,"IsMetafile":b}
//
// The reply may carry the lines DCMTK logged during the conversion, as "log":
// a list of {"level":n,"line":..} at the system log's levels (TLog's).
//
// A file name the command cannot carry as it stands (bytes that are not UTF-8,
// which the JSON text would replace, or a NUL, which would cut the name short)
// is refused before anything is sent: the call gives -2 for filein and -5 for
// fileout, the library's codes for an input not read and an output not
// written, and LastLog holds one error line that names the file. The converter
// is never asked to write, or read, a file other than the one named.
//
// Conversions are one at a time; a client belongs to the thread that made it.
// Each transfer waits at most Proc().Timeout(); a child that does not answer
// in time is ended (SIGTERM, then SIGKILL), the call gives
// PIXVERT_CHANNEL_FAILED (LastTimedOut tells it) and the next call starts a
// fresh child.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "viewer/Process.h"

namespace korva {

inline constexpr char kPixvertProgram[] = "pixvert";

// Results the client adds to the library's: the reply has no "result", and
// anything failed on the channel (the child is started afresh for the next
// call).
inline constexpr int PIXVERT_NO_RESULT = -4;
inline constexpr int PIXVERT_CHANNEL_FAILED = -3;
// The library's results the client gives itself for a name it refuses.
inline constexpr int PIXVERT_INPUT_NOT_READ = -2;
inline constexpr int PIXVERT_OUTPUT_NOT_WRITTEN = -5;

// A line the converter's DCMTK logged, at the system log's level.
struct TPixvertLogLine {
    int Level = 0;
    std::string Line;
    bool operator==(const TPixvertLogLine&) const = default;
};

class TCallPixvert {
public:
    // Starts "pixvert" from the running program's folder.
    TCallPixvert();
    // Starts the given program (absolute path) with these arguments. Raises
    // the start error when it cannot be started.
    explicit TCallPixvert(std::filesystem::path program, std::vector<std::string> args = {});
    // Ends the child when it still runs.
    ~TCallPixvert();
    TCallPixvert(const TCallPixvert&) = delete;
    TCallPixvert& operator=(const TCallPixvert&) = delete;

    // outsyntax: 1 implicit VR little endian, 3 explicit VR big endian, any
    // other explicit VR little endian. IsMetafile writes a Part 10 file.
    int decode_jpeg(const std::filesystem::path& filein, const std::filesystem::path& fileout, uint8_t outsyntax,
                    bool IsMetafile);
    // outsyntax: the JPEG targets 1..6 of xkorvau.h; quality for the lossy ones.
    int encode_jpeg(const std::filesystem::path& filein, const std::filesystem::path& fileout, uint8_t outsyntax,
                    uint8_t quality, bool IsMetafile);

    // A stop descriptor (a TStopEvent's, owned by the caller) that, once
    // signalled from any thread, ends the conversion in progress and fails
    // every later one at once: the child is ended, the call gives
    // PIXVERT_CHANNEL_FAILED.
    void SetStopFd(int stopFd) { FProc.SetStopFd(stopFd); }

    TProcess& Proc() { return FProc; }

    // The log lines of the last conversion's reply (at most 101); none after a
    // failure on the channel; the one line of a refused name.
    const std::vector<TPixvertLogLine>& LastLog() const { return FLog; }
    // Whether the last conversion failed because the child did not answer
    // within Proc().Timeout().
    bool LastTimedOut() const { return FTimedOut; }

private:
    void StartChild();
    // One command (quality only for encode) and its reply's result.
    int Call(const char* command, const std::filesystem::path& filein, const std::filesystem::path& fileout,
             uint8_t outsyntax, const uint8_t* quality, bool IsMetafile);
    // Whether the name can go to the converter; when not, the refusal's line
    // goes to FLog.
    bool NameCarried(const std::filesystem::path& name, const char* which);
    // Keeps the reply's "log" in FLog; a malformed one gives no lines.
    void ReadLog(const TVariable& rsp);

    TProcess FProc;
    bool FRestart = false;
    bool FTimedOut = false;
    std::vector<TPixvertLogLine> FLog;
};

} // namespace korva
