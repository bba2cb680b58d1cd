#pragma once
// Hands a finished print file to the system's print spooler (CUPS), through
// its command-line clients started with an argument vector: the job exists
// for the spooler only once the whole document is there, so whatever comes
// before (rendering, composing the document) can still be called off without
// a trace at the printer.
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace korva {

// The spooler's clients; absolute, never looked up through PATH.
inline constexpr char PrintSpoolClient[] = "/usr/bin/lp";
inline constexpr char PrintSpoolStatusClient[] = "/usr/bin/lpstat";

struct TPrintJob {
    std::string Printer;  // the queue, as the spooler names it
    std::string Title;
    // Job options, name and value ("media", "A4"); an empty value gives the
    // option alone.
    std::vector<std::pair<std::string, std::string>> Options;
    int Copies = 1;
    std::filesystem::path Client = PrintSpoolClient;
    // The arguments the client is given for file.
    std::vector<std::string> ClientArgs(const std::filesystem::path& file) const;
};

// Submits file as one job; returns the spooler's answer ("request id is
// Queue-12 (1 file(s))"), or nothing when stopFd (an eventfd, TStopEvent;
// -1: none) was signalled first: the client is then ended, and whether the
// spooler kept part of the job is not known. Raises EKorva naming the printer
// and the spooler's own words when it refuses the job, when the client is not
// installed or cannot start, or when it has not finished within timeoutMs (it
// is then ended).
std::optional<std::string> SubmitPrintFile(const TPrintJob& job, const std::filesystem::path& file, int timeoutMs,
                                           int stopFd = -1);

// Raises what SubmitPrintFile raises when the job's client program is not
// installed; nothing when it is.
void RequireSpoolClient(const TPrintJob& job);

// The job id in the spooler's answer to a submission ("Queue-12" of
// "request id is Queue-12 (1 file(s))"); empty when it names none.
std::string PrintJobId(const std::string& answer);

// Where the print system's clients send their requests, found as their own
// library finds it: CUPS_SERVER, else ServerName of ~/.cups/client.conf or
// /etc/cups/client.conf, else the local socket or port.
struct TPrintServer {
    std::string Host;  // a socket's path (starting with "/") or a host name or address
    int Port = 631;    // for a host
    bool IsSocket() const { return !Host.empty() && Host[0] == '/'; }
    // As the user names it: the socket's path, or host:port.
    std::string Name() const;
};
TPrintServer PrintServerOfClients();

// Whether the print server answers at all: a plain request to it has had an
// answer within timeoutMs. A server that takes connections and never replies
// holds every client that asks it for as long as its own time-outs last
// (minutes), the print dialog's list of queues too. True when no server
// listens there: the clients find that at once.
bool PrintServerAnswers(const TPrintServer& server, int timeoutMs);

// What the spooler says of a queue that does not print its jobs now: empty
// while it is enabled (idle or printing), else its state and reason as the
// spooler's status client words them ("disabled since ... - Paused").
// Empty too when the status cannot be read within timeoutMs or stopFd was
// signalled: the job is in the queue either way, this only adds why it waits.
std::string PrinterStoppedState(const std::string& printer, int timeoutMs, int stopFd = -1);

} // namespace korva
