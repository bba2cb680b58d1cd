#include "viewer/CallPixvert.h"

#include <unistd.h>

#include <cstdint>

#include "platform/Logs.h"
#include "platform/codepage.h"
#include "platform/process.h"
#include "viewer/ViewerMessages.h"

namespace korva {

TCallPixvert::TCallPixvert() : TCallPixvert(PathBesideProgram(kPixvertProgram)) {}

TCallPixvert::TCallPixvert(std::filesystem::path program, std::vector<std::string> args) {
    FProc.SetProgram(std::move(program));
    FProc.SetArgs(std::move(args));
    FProc.SetWithPipe(true);
    // Nothing reads the converter's error stream.
    FProc.SetDiscard(TProcess::TDiscard::Error);
    StartChild();
}

TCallPixvert::~TCallPixvert() {
    if (FProc.Started() && !FProc.IsTerminate()) FProc.Terminate();
}

void TCallPixvert::StartChild() {
    FProc.StartProcesso();
    // The handle the child watches: our process id, by which it knows whether
    // the parent it outlives (it ends with us) is still the one that started it.
    const uint32_t pid = static_cast<uint32_t>(getpid());
    const unsigned char handle[4] = {static_cast<unsigned char>(pid), static_cast<unsigned char>(pid >> 8),
                                     static_cast<unsigned char>(pid >> 16), static_cast<unsigned char>(pid >> 24)};
    FProc.WriteBytes(handle, sizeof handle);
}

int TCallPixvert::Call(const char* command, const std::filesystem::path& filein,
                       const std::filesystem::path& fileout, uint8_t outsyntax, const uint8_t* quality,
                       bool IsMetafile) {
    FLog.clear();
    FTimedOut = false;
    // Checked before anything goes out: the child stays as it is.
    if (!NameCarried(filein, msg::PixvertInputFile)) return PIXVERT_INPUT_NOT_READ;
    if (!NameCarried(fileout, msg::PixvertOutputFile)) return PIXVERT_OUTPUT_NOT_WRITTEN;
    try {
        // After a channel error the old child may be out of step: a new one answers.
        if (FRestart) {
            if (FProc.Started()) FProc.Terminate();
            StartChild();
            FRestart = false;
        }
        TVariable cmd;
        cmd.AssignArray();
        cmd.AddElement("command")->AssignString(command);
        cmd.AddElement("filein")->AssignString(filein.string());
        cmd.AddElement("fileout")->AssignString(fileout.string());
        cmd.AddElement("outsyntax")->AssignInteger(outsyntax);
        if (quality) cmd.AddElement("quality")->AssignInteger(*quality);
        cmd.AddElement("IsMetafile")->AssignBoolean(IsMetafile);
        TVariable rsp;
        FProc.SendAndRecvCommand(cmd, rsp);
        const TVariable* result = rsp.GetElement("result");
        ReadLog(rsp);
        return result ? result->AsInteger() : PIXVERT_NO_RESULT;
    } catch (const EChildTimeout&) {
        FTimedOut = true;
    } catch (...) {
    }
    FLog.clear();
    // A child that failed on the channel (or stopped answering within the
    // time-out) is ended now, so it is not left hanging until the next call.
    try {
        FProc.End();
    } catch (...) {
    }
    FRestart = true;
    return PIXVERT_CHANNEL_FAILED;
}

bool TCallPixvert::NameCarried(const std::filesystem::path& name, const char* which) {
    const std::string& bytes = name.native();
    if (bytes.find('\0') == std::string::npos && codepage::IsValidUtf8(bytes)) return true;
    FLog.push_back({TLog::LevelError, which + codepage::ShowBytes(bytes) + msg::PixvertNameNotText});
    return false;
}

void TCallPixvert::ReadLog(const TVariable& rsp) {
    // What the converter sends, and no more than it may.
    constexpr int kMaxLines = 101;
    const TVariable* log = rsp.GetElement("log");
    if (log == nullptr || !log->IsArray()) return;
    for (int i = 0; i < log->Count() && i < kMaxLines; ++i) {
        const TVariable* line = log->ElementAt(i);
        if (line == nullptr || !line->IsArray()) continue;
        FLog.push_back(
            {line->PathValueAsIntegerDef("level", TLog::LevelWarning), line->PathValueAsStringDef("line", "")});
    }
}

int TCallPixvert::decode_jpeg(const std::filesystem::path& filein, const std::filesystem::path& fileout,
                              uint8_t outsyntax, bool IsMetafile) {
    return Call("decode", filein, fileout, outsyntax, nullptr, IsMetafile);
}

int TCallPixvert::encode_jpeg(const std::filesystem::path& filein, const std::filesystem::path& fileout,
                              uint8_t outsyntax, uint8_t quality, bool IsMetafile) {
    return Call("encode", filein, fileout, outsyntax, &quality, IsMetafile);
}

}  // namespace korva
