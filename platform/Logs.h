#pragma once
// Time-stamped text log, filtered by level, optionally shared by several
// processes through a lock file.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace korva {

class TStream;

class TLog {
public:
    // Levels of Write.
    static constexpr int LevelInfo = 1;
    static constexpr int LevelError = 2;
    static constexpr int LevelWarning = 3;
    static constexpr int LevelProcess = 4;
    static constexpr int LevelDebug = 5;

    // Never raises: a log that cannot be opened is in state -1 and ignores writes.
    TLog(const std::string& APathName, int AMaxLevel, const std::string& ASigla,
         const std::string& APathLock);
    ~TLog();
    TLog(const TLog&) = delete;
    TLog& operator=(const TLog&) = delete;

    void Write(int Level, std::string_view S);
    void WriteInfo(std::string_view S) { Write(LevelInfo, S); }
    void WriteError(std::string_view S) { Write(LevelError, S); }
    void WriteWarning(std::string_view S) { Write(LevelWarning, S); }
    void WriteProcess(std::string_view S) { Write(LevelProcess, S); }
    void WriteDebug(std::string_view S) { Write(LevelDebug, S); }

    // Writes every text line of S (from position 0). codePage: the stream's code
    // page; none means detected from a byte order mark, else the system code page.
    void WriteStream(int Level, TStream& S, std::optional<uint16_t> codePage = std::nullopt);
    // Hex dump of a byte string, 16 bytes a line.
    void WriteBlock(int Level, std::string_view S, std::string_view sigla, int countTab);
    // Stream dumps are not logged; callers may call it, it writes nothing.
    void WriteBlockStream(int, TStream&) {}

    const std::string& PathName() const { return FPathName; }
    const std::string& PathLock() const { return FPathLock; }
    int MaxLevel() const { return FMaxLevel; }
    // 0 disabled, 1 open and usable, -1 failed to open.
    int Stato() const { return FStato; }

private:
    // Appends whole lines (each already ending in CR LF); under the lock when one is used.
    // makeLines is called once the lock is held, so that the time stamps of
    // several processes follow the order of their lines.
    template <class F>
    void Emit(F&& makeLines);

    std::string FPathName;
    std::string FSigla;
    std::string FPathLock;
    int FStato = 0;
    int FMaxLevel = 0;
    int FFile = -1;  // held open only when no lock file is used
};

} // namespace korva
