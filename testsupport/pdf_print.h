#pragma once
// Shared by the tests that print: the pages of a PDF file (poppler's
// pdfinfo), and a PDF queue of the test's own on the private CUPS daemon of
// scripts/start-cups.sh.
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "testsupport/korva_test.h"

// The print system's client library keeps the strings of the PPD cache it
// builds for a queue with a driver (the PDF queue's generic driver) and never
// frees them; the leak checker of the sanitizer builds is told so, by that
// function's name, so a leak of the project's own still fails the run.
extern "C" __attribute__((used, visibility("default"))) inline const char* __lsan_default_suppressions() {
    return "leak:_ppdCacheCreateWithPPD\n";
}

namespace korva::test {

// Points the print system's client at the private CUPS daemon named by
// KORVA_CUPS_DIR, when one runs; false without it. The client reads its
// server once: call it before the application starts (at namespace scope).
inline bool UsePrivateCups() {
    const char* dir = std::getenv("KORVA_CUPS_DIR");
    if (!dir || !*dir) return false;
    setenv("CUPS_SERVER", (std::string(dir) + "/cups.sock").c_str(), 1);
    return true;
}

// As UsePrivateCups, and without that daemon points the client at a socket
// nobody listens on: a print dialog then lists no server's queues (its own
// file printer still), never those of the machine's print server, whatever
// its settings or client.conf name. Call it before the application starts.
inline bool UsePrivateCupsOrNone() {
    if (UsePrivateCups()) return true;
    static const ScopedTempDir none("korva_no_print_server");
    setenv("CUPS_SERVER", (none.path() / "none.sock").c_str(), 1);
    return false;
}

// The page count pdfinfo reads from a PDF file; -1 when pdfinfo is missing
// or fails, -2 when it names no page count.
inline int PdfPages(const fs::path& pdf, const fs::path& scratch) {
    const fs::path info = scratch / "pdfinfo.txt";
    if (RunExitCode({"pdfinfo", pdf.string()}, info) != 0) return -1;
    std::ifstream f(info);
    const std::string text((std::istreambuf_iterator<char>(f)), {});
    const size_t at = text.find("Pages:");
    return at == std::string::npos ? -2 : std::stoi(text.substr(at + 6));
}

// With the private CUPS daemon of scripts/start-cups.sh (KORVA_CUPS_DIR, its
// socket in CUPS_SERVER), adds a PDF queue named `queue` whose device is the
// file `out`, so that a test reads only what it printed itself. False when
// the daemon or the generic PDF driver is not there.
inline bool AddCupsFileQueue(const std::string& queue, const fs::path& out, const fs::path& scratch) {
    const fs::path models = scratch / "lpinfo.txt";
    if (RunExitCode({"lpinfo", "-m"}, models) != 0) return false;
    std::ifstream f(models);
    std::string ppd;
    for (std::string line; ppd.empty() && std::getline(f, line);)
        if (line.find("Generic-PDF_Printer-PDF") != std::string::npos) ppd = line.substr(0, line.find(' '));
    if (ppd.empty()) return false;
    // The daemon's own user writes the file.
    std::error_code ec;
    fs::permissions(out.parent_path(), fs::perms::all, ec);
    return RunExitCode({"lpadmin", "-p", queue, "-E", "-v", "file://" + out.string(), "-m", ppd}) == 0 &&
           RunExitCode({"cupsenable", queue}) == 0 && RunExitCode({"cupsaccept", queue}) == 0;
}

// The page count of the PDF a queue writes to `out`, once the file holds a
// whole PDF (the filter may still be writing it); -1 after about 180 s. A
// daemon started moments before may take a while over its first job's filters.
inline int WaitForPdfPages(const fs::path& out, const fs::path& scratch) {
    for (int i = 0; i < 1800; ++i) {
        std::error_code ec;
        if (fs::file_size(out, ec) > 0 && !ec) {
            const int pages = PdfPages(out, scratch);
            if (pages >= 0) return pages;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return -1;
}

} // namespace korva::test
