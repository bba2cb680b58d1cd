// A series folder of 10,000 instance files listed by the archive (LoadLista:
// sorted and parsed; CountInstances) beside std::filesystem listing the same
// folder; and PID segments parsed into a patient beside a plain split of the
// same text at its separators.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "archive/pacs/HL7.h"
#include "archive/pacs/ObjPacs.h"
#include "bench/bench_util.h"

namespace fs = std::filesystem;

namespace {

// The listing benchmarks report kFiles items per iteration, matching the files MakeFolder creates.
constexpr int kFiles = 10000;

// A function-local static, so MakeFolder, the benchmarks and the cleanup in main all see one path.
fs::path& Folder() {
    static fs::path p;
    return p;
}

void MakeFolder() {
    // The process id keeps concurrent runs apart; remove_all clears anything left by an earlier
    // run of the same id.
    Folder() = fs::temp_directory_path() / ("korva_bench_serie_" + std::to_string(getpid()));
    fs::remove_all(Folder());
    fs::create_directories(Folder());
    for (int i = 0; i < kFiles; ++i) {
        korva::TInstance inst;
        // The suffix is 7919*i mod 100003, so consecutive i do not give consecutive UIDs; for i =
        // 13 it is 2944.
        inst.InstanceUID = "1.2.826.0.1.3680043.2.1125.1.4." + std::to_string(7919 * i % 100003);
        inst.ClassUID = "1.2.840.10008.5.1.4.1.1.2";
        inst.Number = i, inst.Rows = 512, inst.Cols = 512, inst.Allocate = 16, inst.Frames = 1, inst.SizeKb = 514;
        // Creates an empty file; only the name from CreaFileName is listed.
        std::ofstream(Folder() / inst.CreaFileName());
    }
}

void BM_LoadLista(benchmark::State& state) {
    // One list is reused across iterations, so each LoadLista call runs on a list already filled
    // by the previous one.
    korva::TListInstance list;
    for (auto _ : state) {
        list.LoadLista(Folder());
        benchmark::DoNotOptimize(list.Count());
    }
    state.SetItemsProcessed(state.iterations() * kFiles);
}

void BM_CountInstances(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(korva::TListInstance::CountInstances(Folder()));
    state.SetItemsProcessed(state.iterations() * kFiles);
}

// The reference: the names of the folder's entries, as std::filesystem lists them.
void BM_FilesystemListing(benchmark::State& state) {
    for (auto _ : state) {
        std::vector<std::string> names;
        // No sorting or parsing here, so the ratio in main shows what LoadLista and CountInstances
        // add to a bare listing.
        for (const auto& e : fs::directory_iterator(Folder())) names.push_back(e.path().filename().string());
        benchmark::DoNotOptimize(names.data());
    }
    state.SetItemsProcessed(state.iterations() * kFiles);
}

std::vector<std::string>& Segments() {
    static std::vector<std::string> s;
    if (s.empty())
        for (int i = 0; i < 1000; ++i)
            s.push_back("PID|1||PAT" + std::to_string(i) + "^^^HOSP^MR~ALT" + std::to_string(i) +
                        "^^^OTHER||Rossi&Mario" + std::to_string(i % 10) + "^^^^Dr||1970" + (i % 2 ? "0315" : "1201") +
                        "|" + (i % 3 ? "M" : "F") + "|||Via Roma \\T\\ 1^^Milano^^20100^IT||02 1234567|||||||");
    return s;
}

void BM_ParsePid(benchmark::State& state) {
    korva::THL7Segment seg;
    korva::TPaziente p;
    size_t i = 0;
    for (auto _ : state) {
        // Walks through the 1000 segments in turn, starting again after the last.
        seg.SetSegment(Segments()[i++ % Segments().size()]);
        p.ReadFromHL7(seg);
        benchmark::DoNotOptimize(p.DataNascita);
    }
    // One segment per iteration, so items per second is segments per second.
    state.SetItemsProcessed(state.iterations());
}

// The reference: the same text cut at every separator, pieces copied out.
void BM_PlainSplit(benchmark::State& state) {
    std::vector<std::string> pieces;
    size_t i = 0;
    for (auto _ : state) {
        pieces.clear();
        const std::string& text = Segments()[i++ % Segments().size()];
        size_t start = 0;
        for (size_t k = 0; k <= text.size(); ++k)
            if (k == text.size() || text[k] == '|' || text[k] == '^' || text[k] == '&' || text[k] == '~') {
                pieces.emplace_back(text, start, k - start);
                start = k + 1;
            }
        benchmark::DoNotOptimize(pieces.data());
    }
    state.SetItemsProcessed(state.iterations());
}

// No fixed iteration count here, so the library chooses how many to run.
BENCHMARK(BM_LoadLista)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CountInstances)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FilesystemListing)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParsePid);
BENCHMARK(BM_PlainSplit);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    MakeFolder();
    korva::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatio("BM_LoadLista", "BM_FilesystemListing", "LoadLista / std::filesystem listing");
    reporter.PrintRatio("BM_CountInstances", "BM_FilesystemListing", "CountInstances / std::filesystem listing");
    reporter.PrintRatio("BM_ParsePid", "BM_PlainSplit", "PID parse / plain split");
    // Guarded because a filtered run may not include BM_ParsePid.
    if (reporter.Has("BM_ParsePid"))
        std::printf("PID segments per second: %.0f\n", 1.0 / reporter.Time("BM_ParsePid"));
    // Removes the kFiles files MakeFolder created.
    fs::remove_all(Folder());
    benchmark::Shutdown();
    return 0;
}
