#pragma once
// Shared by the MPR tests: what the korvaMPR stand-in wrote down of its start
// (KORVA_MPR_RECORD), and a pidfd to watch a child end.
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace korva::test {

// A pidfd of a child (the C library's wrapper lacks C linkage here).
inline int PidFd(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0u)); }

// The fields the stand-in wrote (working folder, then its arguments), once the
// file is there (at most 10 s); the file is taken away for the next launch.
inline std::vector<std::string> Recorded(const std::filesystem::path& file) {
    for (int i = 0; i < 1000 && !std::filesystem::exists(file); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::ifstream f(file, std::ios::binary);
    const std::string text(std::istreambuf_iterator<char>(f), {});
    f.close();
    std::filesystem::remove(file);
    std::vector<std::string> fields;
    for (size_t start = 0, end; (end = text.find('\0', start)) != std::string::npos; start = end + 1)
        fields.push_back(text.substr(start, end - start));
    return fields;
}

} // namespace korva::test
