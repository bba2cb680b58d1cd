// korvaMPR: the MPR program the viewer starts on a series' folder (a stand-in
// of ours for the outside program of that name). It writes down how it was
// started and then waits to be ended: by a signal, or by the end of its
// standard input (the viewer has gone).
//
// When KORVA_MPR_RECORD names a file, the file receives the working folder
// and then each argument after the program's name, every one ended by a zero
// byte (after the noise of KORVA_MPR_NOISE, below). It is written beside and renamed into place, so a reader never sees
// it half written.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

int main(int argc, char** argv) {
    // KORVA_MPR_NOISE=N: first write N bytes to standard output and N to
    // standard error, as a talkative program would.
    if (const char* noise = std::getenv("KORVA_MPR_NOISE"); noise && *noise) {
        const std::string text(std::strtoul(noise, nullptr, 10), 'n');
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fflush(stdout);
        std::fwrite(text.data(), 1, text.size(), stderr);
    }
    if (const char* record = std::getenv("KORVA_MPR_RECORD"); record && *record) {
        std::error_code ec;
        std::string text = std::filesystem::current_path(ec).string();
        text.push_back('\0');
        for (int i = 1; i < argc; ++i) {
            text.append(argv[i]);
            text.push_back('\0');
        }
        const std::string part = std::string(record) + ".part";
        if (FILE* f = std::fopen(part.c_str(), "wb")) {
            const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
            if (std::fclose(f) == 0 && ok) std::rename(part.c_str(), record);
        }
    }
    char buf[4096];
    for (;;) {
        const ssize_t r = read(STDIN_FILENO, buf, sizeof buf);
        if (r == 0 || (r < 0 && errno != EINTR)) return 0;
    }
}
