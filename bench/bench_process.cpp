// The child-process channel with the test tree's echo child, each beside the
// same bytes written with one plain writev() and read back with plain read()
// calls on the pipes of another echo child, in the same run:
// - a small command round trip (TProcess::SendAndRecvCommand: JSON text out,
//   a frame each way, the reply parsed);
// - 1 MiB frames echoed (WriteFrame and TPipeReader::ReadFrame); the bytes per
//   second count each frame once per round trip.
#include <benchmark/benchmark.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "platform/process.h"
#include "viewer/Process.h"

namespace {

using namespace korva;

constexpr size_t kBigFrame = 1 << 20;

const TVariable& Command() {
    static const std::unique_ptr<TVariable> cmd = [] {
        auto v = TVariable::Create();
        v->from_json_str(R"({"command":"decode","filein":"/var/cache/KorvaBuffer/1.2.3/4.5.6/7.8.9.dcm",)"
                         R"("fileout":"/var/cache/KorvaBuffer/1.2.3/4.5.6/7.8.9.dcm","outsyntax":2,"IsMetafile":true})");
        return v;
    }();
    return *cmd;
}

// An echo child on plain pipes.
struct TEcho {
    TChildPipes pipes;
    TChild child;
    TEcho() {
        TSpawnRequest r;
        r.Program = KORVA_CHILD_ECHO_PATH;
        r.Args = {"frames"};
        child = TChild::Spawn(r, pipes);
    }
    ~TEcho() {
        child.Kill();
        child.Wait(-1);
    }
};

// The reference: header and body in one writev, read back until all came.
void PlainRoundTrip(const TEcho& echo, const std::string& body, std::vector<char>& back) {
    const auto n = static_cast<uint32_t>(body.size());
    unsigned char header[4] = {static_cast<unsigned char>(n), static_cast<unsigned char>(n >> 8),
                               static_cast<unsigned char>(n >> 16), static_cast<unsigned char>(n >> 24)};
    iovec parts[2] = {{header, 4}, {const_cast<char*>(body.data()), body.size()}};
    if (writev(echo.pipes.In.Get(), parts, 2) != static_cast<ssize_t>(body.size() + 4)) std::abort();
    for (size_t got = 0; got < body.size() + 4;) {
        const ssize_t r = read(echo.pipes.Out.Get(), back.data() + got, body.size() + 4 - got);
        if (r <= 0) std::abort();
        got += static_cast<size_t>(r);
    }
}

void BM_Channel_RoundTrip(benchmark::State& st) {
    TProcess p;
    p.SetProgram(KORVA_CHILD_ECHO_PATH);
    p.SetArgs({"frames"});
    p.StartProcesso();
    TVariable rsp;
    for (auto _ : st) {
        p.SendAndRecvCommand(Command(), rsp);
        benchmark::DoNotOptimize(rsp.Count());
    }
    p.Terminate();
}
BENCHMARK(BM_Channel_RoundTrip)->Unit(benchmark::kMicrosecond);

void BM_Pipe_RoundTrip(benchmark::State& st) {
    TEcho echo;
    const std::string body = Command().to_json_str();
    std::vector<char> back(body.size() + 4);
    for (auto _ : st) {
        PlainRoundTrip(echo, body, back);
        benchmark::DoNotOptimize(back.data());
    }
}
BENCHMARK(BM_Pipe_RoundTrip)->Unit(benchmark::kMicrosecond);

void BM_Channel_Frame1MiB(benchmark::State& st) {
    TEcho echo;
    TPipeReader reader(echo.pipes.Out.Get());
    const std::string body(kBigFrame, 'x');
    std::string back;
    for (auto _ : st) {
        if (!WriteFrame(echo.pipes.In.Get(), body) || reader.ReadFrame(back) != TReadResult::Ok) std::abort();
        benchmark::DoNotOptimize(back.data());
    }
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * kBigFrame));
}
BENCHMARK(BM_Channel_Frame1MiB)->Unit(benchmark::kMillisecond);

void BM_Pipe_Frame1MiB(benchmark::State& st) {
    TEcho echo;
    const std::string body(kBigFrame, 'x');
    std::vector<char> back(body.size() + 4);
    for (auto _ : st) {
        PlainRoundTrip(echo, body, back);
        benchmark::DoNotOptimize(back.data());
    }
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * kBigFrame));
}
BENCHMARK(BM_Pipe_Frame1MiB)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    korva::bench::RatioReporter rep;
    benchmark::RunSpecifiedBenchmarks(&rep);
    rep.PrintRatio("BM_Channel_RoundTrip", "BM_Pipe_RoundTrip");
    rep.PrintRatio("BM_Channel_Frame1MiB", "BM_Pipe_Frame1MiB");
    if (rep.Has("BM_Channel_Frame1MiB"))
        std::printf("channel frames: %.0f MB/s\n", kBigFrame / rep.Time("BM_Channel_Frame1MiB") / 1e6);
    benchmark::Shutdown();
    return 0;
}
