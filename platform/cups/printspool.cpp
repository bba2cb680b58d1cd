#include "platform/cups/printspool.h"

#include <cups/cups.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "platform/PlatformMessages.h"
#include "platform/error.h"
#include "platform/process.h"
#include "platform/tcp.h"

namespace korva {

namespace {

// A request every print server answers at once, with a page or an error.
constexpr char kPrintServerProbe[] = "GET / HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n";

// The clients say a line or two; more is not read.
constexpr size_t kMaxAnswer = 64 * 1024;

std::string Trimmed(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ' || s.back() == '\t')) s.pop_back();
    size_t b = 0;
    while (b < s.size() && (s[b] == ' ' || s[b] == '\t')) ++b;
    return s.substr(b);
}

struct TClientRun {
    enum { Done, TimedOut, Stopped } How = Done;
    int Status = -1;
    std::string Output;  // standard output and error, trimmed
};

// Runs a spooler client to its end, within timeoutMs and until stopFd is
// signalled (the client is ended on either). Raises EKorva with the system's
// text when it cannot start.
TClientRun RunClient(const std::filesystem::path& client, const std::vector<std::string>& args, int timeoutMs,
                     int stopFd) {
    TChildPipes pipes;
    TChild child = TChild::Spawn({client, args, {}, TChildStdio::PipesErrorToOutput}, pipes);
    pipes.In.Close();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    const auto left = [&] {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        return static_cast<int>(std::max<int64_t>(ms.count(), 0));
    };
    // Everything the client says, up to its end of output.
    TPipeReader reader(pipes.Out.Get(), stopFd);
    TClientRun run;
    TReadResult r = TReadResult::Ok;
    while (r == TReadResult::Ok && run.Output.size() < kMaxAnswer) {
        reader.SetTimeout(left());
        char c;
        r = reader.Read(&c, 1);
        if (r == TReadResult::Ok) run.Output += c;
    }
    if (r == TReadResult::Stopped) {
        child.End(500, 2000);
        run.How = TClientRun::Stopped;
        return run;
    }
    if (r == TReadResult::TimedOut || !child.Wait(left())) {
        child.End(500, 2000);
        run.How = TClientRun::TimedOut;
        return run;
    }
    run.Status = child.ExitStatus();
    run.Output = Trimmed(run.Output);
    return run;
}

} // namespace

std::vector<std::string> TPrintJob::ClientArgs(const std::filesystem::path& file) const {
    std::vector<std::string> args = {"-d", Printer, "-t", Title};
    if (Copies > 1) args.insert(args.end(), {"-n", std::to_string(Copies)});
    for (const auto& [name, value] : Options) args.insert(args.end(), {"-o", value.empty() ? name : name + "=" + value});
    args.insert(args.end(), {"--", file.string()});
    return args;
}

std::optional<std::string> SubmitPrintFile(const TPrintJob& job, const std::filesystem::path& file, int timeoutMs,
                                           int stopFd) {
    RequireSpoolClient(job);
    const std::string which = msg::PrintSpoolRefused + job.Printer + "\": ";
    TClientRun run;
    try {
        run = RunClient(job.Client, job.ClientArgs(file), timeoutMs, stopFd);
    } catch (const std::exception& e) {
        throw EKorva(which + e.what());
    }
    if (run.How == TClientRun::Stopped) return std::nullopt;
    if (run.How == TClientRun::TimedOut)
        throw EKorva(which + msg::PrintSpoolTimedOut + std::to_string(timeoutMs) + " ms");
    if (run.Status != 0)
        throw EKorva(which + (run.Output.empty() ? msg::PrintSpoolExit + std::to_string(run.Status) : run.Output));
    return run.Output;
}

void RequireSpoolClient(const TPrintJob& job) {
    // Said plainly: a missing client would read as the system's "No such file
    // or directory", while the print dialog still lists every printer.
    std::error_code ec;
    if (!std::filesystem::exists(job.Client, ec))
        throw EKorva(msg::PrintSpoolRefused + job.Printer + "\": " + msg::PrintSpoolNoClient + job.Client.string() +
                     msg::PrintSpoolNoClientWhy);
}

std::string PrintJobId(const std::string& answer) {
    static constexpr std::string_view kLead = "request id is ";
    const size_t at = answer.find(kLead);
    if (at == std::string::npos) return {};
    const size_t from = at + kLead.size();
    size_t to = from;
    while (to < answer.size() && answer[to] != ' ' && answer[to] != '\n' && answer[to] != '\r') ++to;
    return answer.substr(from, to - from);
}

std::string TPrintServer::Name() const { return IsSocket() ? Host : Host + ":" + std::to_string(Port); }

TPrintServer PrintServerOfClients() {
    // The client library's own answer, read afresh on this thread (it keeps
    // its settings per thread): whatever names the server, the dialog's
    // requests go there.
    TPrintServer server;
    const char* host = cupsServer();
    server.Host = host && *host ? host : "localhost";
    server.Port = ippPort();
    return server;
}

bool PrintServerAnswers(const TPrintServer& printServer, int timeoutMs) {
    const std::string& server = printServer.Host;
    if (server.empty()) return true;
    int fd = -1;
    if (server[0] == '/') {
        sockaddr_un addr{};
        if (server.size() >= sizeof addr.sun_path) return true;
        addr.sun_family = AF_UNIX;
        std::memcpy(addr.sun_path, server.c_str(), server.size() + 1);
        fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // A socket nobody listens on refuses at once: the dialog finds no server as quickly.
        if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            if (fd >= 0) ::close(fd);
            return true;
        }
    } else {
        const std::string host = server.size() > 2 && server.front() == '[' && server.back() == ']'
                                     ? server.substr(1, server.size() - 2)
                                     : server;
        const uint16_t port = static_cast<uint16_t>(printServer.Port);
        TTcpClient c;
        try {
            c.Connect(host, port, timeoutMs);
            c.SendAll(kPrintServerProbe, sizeof kPrintServerProbe - 1);
        } catch (const std::exception&) {
            return true;  // refused or unreachable: the clients give up as quickly
        }
        const auto deadline = TTcpClient::Clock::now() + std::chrono::milliseconds(timeoutMs);
        try {
            char b;
            c.ReceiveExact(&b, 1, deadline);
        } catch (const std::exception&) {
            // Closed without a word is an answer too; the deadline passed is none.
            return TTcpClient::Clock::now() < deadline;
        }
        return true;
    }
    // Any answer, or the end of the connection, within the deadline.
    bool answers = true;
    if (::send(fd, kPrintServerProbe, sizeof kPrintServerProbe - 1, MSG_NOSIGNAL) >= 0) {
        pollfd p{fd, POLLIN, 0};
        int r;
        while ((r = ::poll(&p, 1, timeoutMs)) < 0 && errno == EINTR) {
        }
        answers = r != 0;
    }
    ::close(fd);
    return answers;
}

std::string PrinterStoppedState(const std::string& printer, int timeoutMs, int stopFd) {
    std::error_code ec;
    if (!std::filesystem::exists(PrintSpoolStatusClient, ec)) return {};
    TClientRun run;
    try {
        run = RunClient(PrintSpoolStatusClient, {"-p", printer}, timeoutMs, stopFd);
    } catch (const std::exception&) {
        return {};
    }
    if (run.How != TClientRun::Done || run.Status != 0) return {};
    // "printer Q disabled since <date> -" then the reason on the lines below;
    // an enabled queue says "is idle" or "now printing" instead.
    const std::string lead = "printer " + printer + " ";
    if (run.Output.rfind(lead, 0) != 0) return {};
    const size_t eol = run.Output.find('\n');
    const std::string first = run.Output.substr(lead.size(), eol == std::string::npos ? std::string::npos : eol - lead.size());
    if (first.rfind("disabled", 0) != 0) return {};
    std::string state = Trimmed(first);
    for (size_t at = eol; at != std::string::npos && at < run.Output.size();) {
        const size_t next = run.Output.find('\n', at + 1);
        const std::string line = Trimmed(run.Output.substr(at + 1, next == std::string::npos ? std::string::npos : next - at - 1));
        if (!line.empty()) state += " " + line;
        at = next;
    }
    return state;
}

} // namespace korva
