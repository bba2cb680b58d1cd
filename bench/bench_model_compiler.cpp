// The model compiler over a model of 500 tables of 40 fields beside the same
// model twice as large: name lookups go through indexes, so twice the model
// should take about twice the time (target: at most 2.3x). Also prints the
// time per table.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>

#include "bench/bench_util.h"
#include "modellang/compiler/Compilers.h"

namespace {

// Tables T0000..: 40 fields of every kind, a relation to each of the two
// tables before, an index per table and a property block.
std::string ModelText(int tables) {
    std::string s = "PROGRAM BENCH \"Bench\" {\n  VERSION 1 SUBVERSION 0 RELEASE 0;\n";
    s += "  TYPE CODICE = STRING(20) PROPERTY { width = 10 };\n";
    s += "  TYPE STATO = ENUM(0 = \"Attivo\", 1 = \"Sospeso\", 2 = \"Chiuso\");\n";
    char name[16];
    for (int t = 0; t < tables; ++t) {
        std::snprintf(name, sizeof name, "T%04d", t);
        s += "  TABLE " + std::string(name) + " \"Tabella " + name + "\" {\n";
        static const char* const kinds[] = {"INTEGER", "STRING(40)", "DECIMAL(2)", "DATE",  "CODICE",
                                            "STATO",   "FLOAT",      "BOOLEAN",    "TIME", "BINARY"};
        for (int f = 0; f < 39; ++f) {
            if (f == 20) s += "    PARAG DETTAGLI \"Dettagli\";\n";
            s += "    FIELD F" + std::to_string(f) + (f % 7 == 0 ? " *" : "") + " : " + kinds[f % 10] +
                 (f == 1 ? " INDEX" : "") + (f % 13 == 0 ? " PROPERTY { hint = \"campo\" }" : "") + ";\n";
        }
        for (int r = 1; r <= 2 && t - r >= 0; ++r) {
            std::snprintf(name, sizeof name, "T%04d", t - r);
            s += "    RELATION R" + std::to_string(r) + (r == 1 ? " >>> " : " > ") + name + ";\n";
        }
        s += "    INDEX IX (F2, F3) ! DESC;\n    PROPERTY { caption = \"x\", rows = 20 }\n  }\n";
    }
    s += "  MENU { TABELLE : TABLE T0000; FINE : EXIT; }\n}\n";
    return s;
}

void BM_CompileModel(benchmark::State& st) {
    const std::string text = ModelText(static_cast<int>(st.range(0)));
    for (auto _ : st) {
        auto prog = std::make_unique<korva::modellang::TwcProgram>();
        korva::modellang::TCompiler c;
        c.Init(text);
        c.Scan_program(*prog);
        benchmark::DoNotOptimize(prog->CountTables());
        // Freeing the model is not compiling it.
        st.PauseTiming();
        prog.reset();
        st.ResumeTiming();
    }
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * text.size()));
}
BENCHMARK(BM_CompileModel)->Arg(500)->Arg(1000)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    korva::bench::RatioReporter rep(benchmark::ConsoleReporter::OO_Defaults, korva::bench::RatioReporter::Clock::Cpu);
    benchmark::RunSpecifiedBenchmarks(&rep);
    if (rep.Has("BM_CompileModel/500"))
        std::printf("500 tables x 40 fields: %.1f ms (%.1f us per table)\n", rep.Time("BM_CompileModel/500") * 1e3,
                    rep.Time("BM_CompileModel/500") * 1e6 / 500);
    rep.PrintRatio("BM_CompileModel/1000", "BM_CompileModel/500", "1000 tables / 500 tables (target <= 2.3)");
    benchmark::Shutdown();
    return 0;
}
