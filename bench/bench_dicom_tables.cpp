// Dictionary lookup beside std::lower_bound over the same table, and 8-bit
// text decoding beside memcpy of the same bytes. Prints the ratios at the end.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "dicom/DicomTables.h"
#include "dicom/Element.h"

using namespace korva;

namespace {

// Every row's tag plus as many tags that miss, in random order.
const std::vector<uint32_t>& Probes() {
    // The lambda runs once, on the first call, so every benchmark walks the same vector of 2 ×
    // DicomDictionaryCount probes, half hits and half misses.
    static const std::vector<uint32_t> probes = [] {
        std::vector<uint32_t> v;
        for (size_t i = 0; i < DicomDictionaryCount; ++i) {
            v.push_back(DicomDictionary[i].Tag);
            // OR-ing 0x00010001 sets the low bit of both group and element; for example, tag
            // 0x00100010 becomes 0x00110011.
            v.push_back(DicomDictionary[i].Tag | 0x00010001u);  // odd group: private, never found
        }
        // The fixed seed gives the same shuffled order on every run, and the shuffle keeps lookups
        // from walking the table in its stored order.
        std::mt19937 rng(42);
        std::shuffle(v.begin(), v.end(), rng);
        return v;
    }();
    return probes;
}

void BM_FindDictionaryRecord(benchmark::State& state) {
    const auto& probes = Probes();
    for (auto _ : state) {
        size_t found = 0;
        // Summing the hits and handing the sum to DoNotOptimize keeps the compiler from dropping
        // the lookups as unused.
        for (uint32_t t : probes) found += FindDictionaryRecord(t) != nullptr;
        benchmark::DoNotOptimize(found);
    }
    // Items are probes times iterations, so the reported rate is lookups per second and matches
    // the reference benchmark's unit.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * probes.size()));
}
BENCHMARK(BM_FindDictionaryRecord);

void BM_LowerBoundReference(benchmark::State& state) {
    const auto& probes = Probes();
    const TDictionaryRecord* first = DicomDictionary;
    const TDictionaryRecord* last = DicomDictionary + DicomDictionaryCount;
    for (auto _ : state) {
        size_t found = 0;
        for (uint32_t t : probes) {
            // lower_bound needs DicomDictionary sorted ascending by Tag; it yields the first
            // record whose Tag is not below t, which may be a different tag.
            const auto* r = std::lower_bound(first, last, t,
                                             [](const TDictionaryRecord& a, uint32_t tag) { return a.Tag < tag; });
            // The r != last test guards the dereference when t is above every tag, and the
            // equality test turns lower_bound's position into a hit or a miss.
            found += r != last && r->Tag == t;
        }
        benchmark::DoNotOptimize(found);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * probes.size()));
}
BENCHMARK(BM_LowerBoundReference);

// 1 MiB of person-name-like text with accented letters, in ISO 8859-1.
const std::string& Latin1Text() {
    static const std::string text = [] {
        // The unit is 35 bytes, 4 of them at 0x80 or above; it is repeated 29,960 times, and the
        // resize cuts the last copy so the text is exactly 1,048,576 bytes.
        const std::string unit = "M\xFCller^Zo\xEB=Doe^John\\Fran\xE7ois^Andr\xE9 ";
        std::string s;
        while (s.size() < (1u << 20)) s += unit;
        s.resize(1u << 20);
        return s;
    }();
    return text;
}

void BM_Decode8Bit(benchmark::State& state) {
    const std::string& src = Latin1Text();
    // The character-set row is looked up once outside the timed loop, so name lookup is not part
    // of the measured cost.
    const uint8_t row = CharSetIndexFromName("ISO_IR 100");
    for (auto _ : state) {
        // A fresh result string is built every iteration, so its allocation is timed, as is the
        // reference's allocation.
        std::string out = TElement::CodeChd_to_string(src, row);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * src.size()));
}
BENCHMARK(BM_Decode8Bit);

// The common case: text of the default repertoire, all ASCII.
void BM_Decode8BitAscii(benchmark::State& state) {
    // The copy keeps the 1 MiB length but replaces every byte at or above 0x80 with 'e', so its
    // throughput compares directly with the memcpy reference.
    static const std::string src = [] {
        std::string s = Latin1Text();
        for (char& c : s)
            if (static_cast<unsigned char>(c) >= 0x80) c = 'e';
        return s;
    }();
    for (auto _ : state) {
        std::string out = TElement::CodeChd_to_string(src, 0);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * src.size()));
}
BENCHMARK(BM_Decode8BitAscii);

void BM_MemcpyReference(benchmark::State& state) {
    const std::string& src = Latin1Text();
    for (auto _ : state) {
        // Allocating a zero-filled string inside the loop makes the reference also pay for a new
        // output buffer on each iteration.
        std::string out(src.size(), '\0');
        std::memcpy(out.data(), src.data(), src.size());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * src.size()));
}
BENCHMARK(BM_MemcpyReference);

// Keeps every run's time per iteration so that main can print the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    // Keyed by benchmark name; with repetitions each run overwrites the last, so the final
    // repetition's time is kept.
    std::map<std::string, double> times;
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& r : runs)
            if (r.run_type == Run::RT_Iteration) times[r.benchmark_name()] = r.GetAdjustedRealTime();
        // The runs are still passed to the console reporter, so the normal table prints unchanged.
        ConsoleReporter::ReportRuns(runs);
    }
};

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    auto ratio = [&](const char* a, const char* b) {
        // Checking count first keeps operator[] from inserting a missing name; a benchmark left
        // out by a filter or a zero denominator prints no ratio.
        if (reporter.times.count(a) && reporter.times.count(b) && reporter.times[b] > 0)
            std::printf("ratio %s / %s = %.2f\n", a, b, reporter.times[a] / reporter.times[b]);
    };
    // A printed 1.50 would mean the dictionary lookup took 1.5 times as long per iteration as
    // lower_bound.
    ratio("BM_FindDictionaryRecord", "BM_LowerBoundReference");
    ratio("BM_Decode8Bit", "BM_MemcpyReference");
    ratio("BM_Decode8BitAscii", "BM_MemcpyReference");
    benchmark::Shutdown();
    return 0;
}
