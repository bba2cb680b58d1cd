// JSON into and out of the value tree beside nlohmann-json's own DOM on the
// same ~1 MB document. Prints the time ratios (ours / nlohmann) at the end.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

#include "bench/bench_util.h"
#include "dicom/util/Variable.h"

namespace {

// A message-like document: records with texts, numbers, flags and lists.
const std::string& Document() {
    // Built once, on the first call. rnd is a linear congruential step that returns bits 8 to 31
    // of the state, so every value is below 16777216. Records are added while the text is under
    // 1,000,000 bytes, so it ends up to one record plus the closing "]}" past that.
    static const std::string doc = [] {
        std::string s = "{\"studies\":[";
        unsigned seed = 12345;
        auto rnd = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 8) & 0xFFFFFF; };
        for (int i = 0; s.size() < 1000000; ++i) {
            // A comma goes before every record but the first.
            if (i) s += ',';
            s += "{\"id\":" + std::to_string(i) + ",\"uid\":\"1.2.840.10008." + std::to_string(rnd()) + "." +
                 std::to_string(i) + "\",\"patient\":\"Rossi^Mario " + std::to_string(rnd() % 1000) +
                 "\",\"note\":\"caff\\u00e8 \\\"q\\\" line\\nnext\",\"size\":" + std::to_string(rnd() % 100000) + "." +
                 std::to_string(rnd() % 1000) + ",\"ok\":" + (rnd() % 2 ? "true" : "false") +
                 ",\"none\":null,\"series\":[";
            // Four series objects per record, with the comma before every one but the first.
            for (int k = 0; k < 4; ++k)
                s += (k ? "," : "") + std::string("{\"n\":") + std::to_string(k) + ",\"w\":" +
                     std::to_string(rnd() % 4096) + ",\"modality\":\"CT\"}";
            s += "]}";
        }
        s += "]}";
        return s;
    }();
    return doc;
}

void BM_Variable_Parse(benchmark::State& st) {
    const std::string& doc = Document();
    for (auto _ : st) {
        korva::TVariable v;
        // A new value tree is parsed each iteration. Count keeps the result alive.
        v.from_json_str(doc);
        benchmark::DoNotOptimize(v.Count());
    }
    // Bytes are input bytes, so this shows parse throughput.
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * doc.size()));
}
BENCHMARK(BM_Variable_Parse)->Unit(benchmark::kMillisecond);

void BM_Nlohmann_Parse(benchmark::State& st) {
    const std::string& doc = Document();
    for (auto _ : st) {
        auto j = nlohmann::json::parse(doc);
        benchmark::DoNotOptimize(j.size());
    }
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * doc.size()));
}
BENCHMARK(BM_Nlohmann_Parse)->Unit(benchmark::kMillisecond);

void BM_Variable_ParseWrite(benchmark::State& st) {
    const std::string& doc = Document();
    for (auto _ : st) {
        korva::TVariable v;
        // Parse and write run in one iteration. Bytes are still counted from the input alone,
        // which keeps MB/s on the same scale as the parse-only figure.
        v.from_json_str(doc);
        std::string out = v.to_json_str();
        benchmark::DoNotOptimize(out.size());
    }
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * doc.size()));
}
BENCHMARK(BM_Variable_ParseWrite)->Unit(benchmark::kMillisecond);

void BM_Nlohmann_ParseDump(benchmark::State& st) {
    const std::string& doc = Document();
    for (auto _ : st) {
        auto j = nlohmann::json::parse(doc);
        // ensure_ascii: the same escaping of non-ASCII text as ours.
        std::string out = j.dump(-1, ' ', true);
        benchmark::DoNotOptimize(out.size());
    }
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * doc.size()));
}
BENCHMARK(BM_Nlohmann_ParseDump)->Unit(benchmark::kMillisecond);

void BM_Variable_Write(benchmark::State& st) {
    korva::TVariable v;
    // Parsed once, outside the loop, so only writing is timed.
    v.from_json_str(Document());
    for (auto _ : st) {
        std::string out = v.to_json_str();
        benchmark::DoNotOptimize(out.size());
    }
    // Counted from the input size even though the output may differ in length, so the write
    // figures compare with the parse figures.
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * Document().size()));
}
BENCHMARK(BM_Variable_Write)->Unit(benchmark::kMillisecond);

void BM_Nlohmann_Dump(benchmark::State& st) {
    // Parsed once, so only dump is timed, matching BM_Variable_Write.
    auto j = nlohmann::json::parse(Document());
    for (auto _ : st) {
        std::string out = j.dump(-1, ' ', true);
        benchmark::DoNotOptimize(out.size());
    }
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * Document().size()));
}
BENCHMARK(BM_Nlohmann_Dump)->Unit(benchmark::kMillisecond);


} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    korva::bench::RatioReporter rep;
    benchmark::RunSpecifiedBenchmarks(&rep);
    // The size is printed so the MB/s figures can be checked.
    std::printf("document: %zu bytes\n", Document().size());
    // Each ratio is our time over nlohmann's. Above 1 means the value tree is slower; nothing
    // prints if a filter skipped either run.
    rep.PrintRatio("BM_Variable_Parse", "BM_Nlohmann_Parse");
    rep.PrintRatio("BM_Variable_Write", "BM_Nlohmann_Dump");
    rep.PrintRatio("BM_Variable_ParseWrite", "BM_Nlohmann_ParseDump");
    benchmark::Shutdown();
    return 0;
}
