/*
 * Appends timestamped lines to a log file when a message's level is at most the maximum given at
 * construction. Without a lock path the constructor opens the file once and keeps the descriptor;
 * with one, every write takes the lock, opens the file, appends and closes it, so several
 * processes can share one log. A newly created file starts with a UTF-8 byte order mark. FStato is
 * 0 when logging is off, 1 when the file could be opened and -1 on failure, and the writers do
 * nothing unless it is 1. Write errors never reach the caller.
 */
#include "platform/Logs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <vector>

#include "platform/codepage.h"
#include "platform/lockfile.h"
#include "platform/stream.h"
#include "platform/textfile.h"

namespace korva {

namespace {

// Owner read and write only, used both for the log and for the lock file.
constexpr mode_t kLogMode = 0600;  // logs may hold patient data

// "[dd/mm/yyyy hh:nn:ss] " in local time.
std::string Stamp() {
    const time_t now = time(nullptr);
    struct tm t {};
    localtime_r(&now, &t);
    char buf[64];
    snprintf(buf, sizeof buf, "[%02d/%02d/%04d %02d:%02d:%02d] ", t.tm_mday, t.tm_mon + 1,
             t.tm_year + 1900, t.tm_hour, t.tm_min, t.tm_sec);
    return buf;
}

// Loops because write may store only part of the buffer; an interrupted call is retried, and any
// other error returns false.
bool WriteAll(int fd, const std::string& s) {
    size_t done = 0;
    while (done < s.size()) {
        const ssize_t n = ::write(fd, s.data() + done, s.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

int OpenAppend(const std::string& path) {
    return ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
}

// Drops every byte up to and including the space at both ends, so control characters go too.
std::string Trim(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
    while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
    return s.substr(b, e - b);
}

} // namespace

TLog::TLog(const std::string& APathName, int AMaxLevel, const std::string& ASigla,
           const std::string& APathLock)
    : FPathName(APathName), FSigla(ASigla), FPathLock(Trim(APathLock)), FMaxLevel(AMaxLevel) {
    // A maximum level below 1 turns logging off without touching the file system.
    if (AMaxLevel < 1) {
        FStato = 0;
        return;
    }
    // The lock file is created if missing; if it cannot be created the lock path is cleared and
    // the log falls back to the kept-open descriptor.
    if (!FPathLock.empty() && ::access(FPathLock.c_str(), F_OK) != 0) {
        const int fd = ::open(FPathLock.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, kLogMode);
        if (fd < 0)
            FPathLock.clear();
        else
            ::close(fd);
    }
    TLockFile lock;
    try {
        // The lock is held across the existence check and creation, so two processes sharing the
        // lock cannot both write the byte order mark.
        if (!FPathLock.empty()) lock = TLockFile::Acquire(FPathLock);
        int fd = OpenAppend(FPathName);
        if (fd < 0 && errno == ENOENT) {
            // O_EXCL: when another process creates it first, append to its file
            // rather than writing a second byte order mark.
            fd = ::open(FPathName.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, kLogMode);
            if (fd >= 0) {
                if (!WriteAll(fd, "\xEF\xBB\xBF")) {
                    ::close(fd);
                    fd = -1;
                }
            } else if (errno == EEXIST) {
                fd = OpenAppend(FPathName);
            }
        }
        FStato = fd >= 0 ? 1 : -1;
        if (fd >= 0) {
            // In locked mode the descriptor was only a test that the file opens; Emit reopens it
            // for each write.
            if (lock.Held())
                ::close(fd);
            else
                FFile = fd;
        }
    } catch (...) {
        FStato = -1;
    }
}

TLog::~TLog() {
    if (FFile >= 0) ::close(FFile);
}

template <class F>
void TLog::Emit(F&& makeLines) {
    // Without a lock the kept descriptor is used, and nothing is written if it never opened.
    if (FPathLock.empty()) {
        if (FFile >= 0) WriteAll(FFile, makeLines());
        return;
    }
    try {
        // Acquiring the lock may throw; the catch below then drops the line.
        const TLockFile lock = TLockFile::Acquire(FPathLock);
        const int fd = OpenAppend(FPathName);
        if (fd >= 0) {
            WriteAll(fd, makeLines());
            ::close(fd);
        }
    } catch (...) {
        // a log never fails its caller: the line is lost
    }
}

void TLog::Write(int Level, std::string_view S) {
    if (Level > FMaxLevel || FStato != 1) return;
    Emit([&] {
        std::string line = Stamp();
        line += FSigla;
        // The text is sanitized as UTF-8 and each line ends with CR LF.
        line += codepage::SanitizeUtf8(S);
        line += "\r\n";
        return line;
    });
}

void TLog::WriteStream(int Level, TStream& S, std::optional<uint16_t> codePage) {
    if (Level > FMaxLevel || FStato != 1) return;
    std::string bytes;
    try {
        // The whole stream is read from its start; any read failure drops the output silently.
        S.SetPosition(0);
        bytes.resize(static_cast<size_t>(S.Size()));
        S.ReadBuffer(bytes.data(), bytes.size());
    } catch (...) {
        return;
    }
    const std::string_view raw(bytes);
    std::string text;
    // Without a code page the bytes are decoded as a text file would be, by their byte order mark.
    if (!codePage)
        text = DecodeTextBytes(raw);  // as a text file is read: by its byte order mark
    else if (*codePage == codepage::System || *codePage == codepage::Utf8)
        text = codepage::SanitizeUtf8(raw);
    else
        text = codepage::Decode(raw, *codePage);
    // Each line goes through Write, so each gets its own stamp and, in locked mode, its own lock.
    for (const std::string& line : SplitTextLines(text)) Write(Level, line);
}

// Dumps S in rows of 16 bytes: hex pairs, then the bytes as text in brackets, with control bytes
// shown as '.'. All rows share one stamp, and empty S writes nothing.
void TLog::WriteBlock(int Level, std::string_view S, std::string_view sigla, int countTab) {
    if (Level > FMaxLevel || FStato != 1) return;
    static const char kHex[] = "0123456789ABCDEF";
    const std::string prefix(sigla.empty() ? std::string_view(FSigla) : sigla);
    Emit([&] {
        const std::string stamp = Stamp();
        std::string out;
        for (size_t off = 0; off < S.size(); off += 16) {
            const std::string_view chunk = S.substr(off, 16);
            std::string hex;
            for (size_t i = 0; i < chunk.size(); ++i) {
                if (i) hex += ' ';
                const auto b = static_cast<unsigned char>(chunk[i]);
                hex += kHex[b >> 4];
                hex += kHex[b & 15];
            }
            // Sixteen bytes fill 47 columns, so 7 spaces pad the row to 54 and a short last row
            // still lines up its bracket.
            hex.resize(54, ' ');
            std::string txt(chunk);
            for (char& c : txt)
                if (static_cast<unsigned char>(c) < 0x20) c = '.';
            txt.resize(16, ' ');
            out += stamp;
            out += prefix;
            // A negative countTab adds no indentation.
            out.append(static_cast<size_t>(countTab > 0 ? countTab : 0), ' ');
            out += hex;
            out += '[';
            out += txt;
            out += "]\r\n";
        }
        return out;
    });
}

} // namespace korva
