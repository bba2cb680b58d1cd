#pragma once
// The row splitting of delimited-text import, shared with its tests: lines of a
// file ended by CR (an LF right after it belongs to the end), and the tokens
// of a line between separators.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

#include "archive/db/ArchiveDbMessages.h"
#include "platform/error.h"
#include "platform/system.h"

namespace korva::delimited_detail {

class LineReader {
public:
    // bufferSize: the most bytes taken from the file per read (at least one).
    explicit LineReader(const std::string& path, size_t bufferSize = size_t{1} << 16)
        : FBufferSize(bufferSize > 0 ? bufferSize : 1) {
        do FFd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        while (FFd < 0 && errno == EINTR);
        if (FFd < 0) throw EFOpenError(msg::DelimitedCannotOpen + path + "\". " + LastErrorText());
        FPath = path;
    }
    ~LineReader() {
        if (FFd >= 0) ::close(FFd);
    }
    LineReader(const LineReader&) = delete;
    LineReader& operator=(const LineReader&) = delete;
    // Reads the next line without its end; false when no byte was left.
    bool ReadLine(std::string& line) {
        line.clear();
        if (!Fill()) return false;
        for (;;) {
            const char* start = FBuf.data() + FPos;
            const char* stop = FBuf.data() + FBuf.size();
            const char* cr = static_cast<const char*>(std::memchr(start, '\r', static_cast<size_t>(stop - start)));
            if (!cr) {
                line.append(start, stop);
                FPos = FBuf.size();
                if (!Fill()) return true;
                continue;
            }
            line.append(start, cr);
            FPos = static_cast<size_t>(cr - FBuf.data()) + 1;
            if (Fill() && FBuf[FPos] == '\n') ++FPos;
            return true;
        }
    }

private:
    // True when a byte is waiting.
    bool Fill() {
        if (FPos < FBuf.size()) return true;
        FBuf.resize(FBufferSize);
        FPos = 0;
        ssize_t r;
        do r = ::read(FFd, FBuf.data(), FBuf.size());
        while (r < 0 && errno == EINTR);
        if (r < 0) throw EStreamError(msg::DelimitedReadError + FPath + "\". " + LastErrorText());
        FBuf.resize(static_cast<size_t>(r));
        return r > 0;
    }
    size_t FBufferSize;
    int FFd = -1;
    std::string FPath;
    std::string FBuf;
    size_t FPos = 0;
};

// Next token of line from cursor; false when the cursor is past the end.
inline bool NextToken(std::string_view line, size_t& cursor, char sep, std::string_view& token) {
    if (cursor >= line.size()) return false;
    const size_t e = line.find(sep, cursor);
    const size_t end = e == std::string_view::npos ? line.size() : e;
    token = line.substr(cursor, end - cursor);
    cursor = end + 1;
    return true;
}

inline std::string TrimControls(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
    while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
    return std::string(s.substr(b, e - b));
}

}  // namespace korva::delimited_detail
