// The typed value table against std::unordered_map, and the text-tree loader
// against reading the same lines alone. Prints the ratios at the end.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "bench/bench_util.h"
#include "dicom/util/varHashTables.h"
#include "platform/textfile.h"

using namespace korva;
using namespace korva::varHashTables;

namespace {

// Example: i = 2 gives "btnComponent15838". Multiplying by 7919 keeps every key distinct, so n
// keys make n entries.
std::vector<std::string> MakeKeys(size_t n) {
    std::vector<std::string> keys;
    keys.reserve(n);
    for (size_t i = 0; i < n; ++i) keys.push_back("btnComponent" + std::to_string(i * 7919));
    return keys;
}

void BM_VarHashTable_AddLookup(benchmark::State& state) {
    const auto keys = MakeKeys(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        // A new table each iteration, so both the building and the lookups are timed.
        THashTable t(nullptr, nullptr, sizeof(int64_t), 8);
        for (size_t i = 0; i < keys.size(); ++i) {
            const int64_t v = static_cast<int64_t>(i);
            t.Add(keys[i], &v, sizeof v, true);
        }
        int64_t sum = 0;
        // Summing the lookups keeps them from being optimized away. Each key was added just above,
        // so GetData finds it.
        for (const auto& k : keys) sum += *static_cast<int64_t*>(t.GetData(k));
        benchmark::DoNotOptimize(sum);
    }
    // One item per key, covering both its add and its lookup.
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_UnorderedMap_AddLookup(benchmark::State& state) {
    const auto keys = MakeKeys(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        std::unordered_map<std::string, int64_t> t;
        // operator[] inserts the key. find cannot fail below because every key was just inserted.
        for (size_t i = 0; i < keys.size(); ++i) t[keys[i]] = static_cast<int64_t>(i);
        int64_t sum = 0;
        for (const auto& k : keys) sum += t.find(k)->second;
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// A language file of 50 windows with 100 captions each.
const std::filesystem::path& LanguageFile() {
    // Written once, on the first call. The process id in the name keeps simultaneous runs from
    // sharing a file.
    static const std::filesystem::path path = [] {
        auto p = std::filesystem::temp_directory_path() / ("korva_bench_" + std::to_string(::getpid()) + ".lang");
        std::ofstream f(p, std::ios::binary);
        for (int w = 0; w < 50; ++w) {
            // Per window: a bracketed header, 100 key=value lines, then a line holding only a dot,
            // all ending in CRLF. That is 5100 lines in all.
            f << "[frmWindow" << w << "]\r\n";
            for (int c = 0; c < 100; ++c) f << "lblCaption" << c << "=Testo della didascalia " << c << "\r\n";
            f << ".\r\n";
        }
        return p;
    }();
    return path;
}

void BM_TextTree_LoadFile(benchmark::State& state) {
    for (auto _ : state) {
        // The tree is made and dropped every iteration, so its freeing is timed too.
        TValueCellRef tree(NewValueCell());
        LoadValueTreeFromFile(tree.get(), LanguageFile());
        benchmark::DoNotOptimize(tree.get());
    }
}

void BM_ReadLinesOnly(benchmark::State& state) {
    for (auto _ : state) {
        // The reference: the same file read into lines with nothing built from them.
        auto lines = ReadTextFileLines(LanguageFile());
        benchmark::DoNotOptimize(lines.data());
    }
}


} // namespace

// Each Arg becomes a name such as "BM_VarHashTable_AddLookup/64", which is the name PrintRatio is
// given below.
BENCHMARK(BM_VarHashTable_AddLookup)->Arg(64)->Arg(4096);
BENCHMARK(BM_UnorderedMap_AddLookup)->Arg(64)->Arg(4096);
BENCHMARK(BM_TextTree_LoadFile);
BENCHMARK(BM_ReadLinesOnly);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    korva::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    // The file is removed only after every benchmark has used it.
    std::filesystem::remove(LanguageFile());
    for (const std::string n : {"64", "4096"})
        reporter.PrintRatio("BM_VarHashTable_AddLookup/" + n, "BM_UnorderedMap_AddLookup/" + n,
                            "table/unordered_map n=" + n);
    // Loader time over line-reading time; above 1 is the cost of building the tree.
    reporter.PrintRatio("BM_TextTree_LoadFile", "BM_ReadLinesOnly", "text tree load/read lines");
    return 0;
}
