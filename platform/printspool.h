#pragma once
// Hands a finished print file to the system's print spooler (CUPS), through
// its command-line client started with an argument vector: the job exists
// for the spooler only once the whole document is there, so whatever comes
// before (rendering, composing the document) can still be called off without
// a trace at the printer.
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace korva {

struct TPrintJob {
    std::string Printer;  // the queue, as the spooler names it
    std::string Title;
    // Job options, name and value ("media", "A4"); an empty value gives the
    // option alone ("landscape").
    std::vector<std::pair<std::string, std::string>> Options;
    int Copies = 1;
};

// The spooler's client; absolute, never looked up through PATH.
inline constexpr char PrintSpoolClient[] = "/usr/bin/lp";

// Submits file as one job; returns the spooler's answer ("request id is
// Queue-12 (1 file(s))"). Raises EKorva naming the printer and the spooler's
// own words when it refuses the job, when the client cannot start, or when it
// has not finished within timeoutMs (it is then ended).
std::string SubmitPrintFile(const TPrintJob& job, const std::filesystem::path& file, int timeoutMs);

} // namespace korva
