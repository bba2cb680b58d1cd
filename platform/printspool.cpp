/*
 * Submits a print file by running the spooler client with an argument vector and collecting what
 * it prints. The arguments come from the job, the client's error stream joins its output pipe, and
 * its input is closed at once. Reads and the final wait share one deadline, and a client that
 * overruns it is ended before an error names the printer.
 */
#include "platform/printspool.h"

#include <chrono>

#include "platform/PlatformMessages.h"
#include "platform/error.h"
#include "platform/process.h"

namespace korva {

namespace {

// The client says a line or two; more is not read.
constexpr size_t kMaxAnswer = 64 * 1024;

std::string Trimmed(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
    return s;
}

} // namespace

std::string SubmitPrintFile(const TPrintJob& job, const std::filesystem::path& file, int timeoutMs) {
    std::vector<std::string> args = {"-d", job.Printer, "-t", job.Title};
    if (job.Copies > 1) args.insert(args.end(), {"-n", std::to_string(job.Copies)});
    for (const auto& [name, value] : job.Options) args.insert(args.end(), {"-o", value.empty() ? name : name + "=" + value});
    // "--" ends the options, so a file name starting with "-" is still taken as the file.
    args.insert(args.end(), {"--", file.string()});
    const std::string which = msg::PrintSpoolRefused + job.Printer + "\": ";

    TChildPipes pipes;
    TChild child;
    try {
        child = TChild::Spawn({PrintSpoolClient, args, {}, TChildStdio::PipesErrorToOutput}, pipes);
    } catch (const std::exception& e) {
        throw EKorva(which + e.what());
    }
    pipes.In.Close();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    const auto left = [&] {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // Clamped at 0 once past the deadline, so later waits only look instead of blocking.
        return static_cast<int>(std::max<int64_t>(ms.count(), 0));
    };
    // Everything the client says, up to its end of output.
    TPipeReader reader(pipes.Out.Get());
    std::string answer;
    TReadResult r = TReadResult::Ok;
    while (r == TReadResult::Ok && answer.size() < kMaxAnswer) {
        reader.SetTimeout(left());
        char c;
        r = reader.Read(&c, 1);
        if (r == TReadResult::Ok) answer += c;
    }
    if (r == TReadResult::TimedOut || !child.Wait(left())) {
        // Sends SIGTERM and allows 500 ms to go, then SIGKILL and up to 2000 ms more.
        child.End(500, 2000);
        throw EKorva(which + msg::PrintSpoolTimedOut + std::to_string(timeoutMs) + " ms");
    }
    answer = Trimmed(answer);
    if (child.ExitStatus() != 0)
        throw EKorva(which + (answer.empty() ? msg::PrintSpoolExit + std::to_string(child.ExitStatus()) : answer));
    return answer;
}

} // namespace korva
