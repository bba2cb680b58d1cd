// The model-language tokenizer over ~10 MB of model text beside a naive
// byte loop that only splits the text at blanks. Prints MB/s and the ratio.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "bench/bench_util.h"
#include "modellang/grammar/ConstGrammar.h"

namespace {

// Built on the first call and kept for the program's life, so the building is never timed. The
// table text is appended whole until the string reaches 10,000,000 bytes, so the length is a
// multiple of the table's length just past 10 MB. The table uses CRLF line ends, line and block
// comments, quoted strings, hex and exponent numbers, and runs of operator characters such as >>>
// and ===.
const std::string& ModelText() {
    static const std::string text = [] {
        std::string s;
        const std::string table =
            "TABLE PAZIENTI \"Pazienti\" {\r\n"
            "  // anagrafica\r\n"
            "  FIELD COGNOME \"Cognome\" * : STRING(64) INDEX ASC PROPERTY { width = 20, hint = 'Cognome del paziente' };\r\n"
            "  FIELD NASCITA : DATE;\r\n"
            "  FIELD PESO : DECIMAL(2) PROPERTY { min = 0.5, max = 350.0, step = 1e-1 };\r\n"
            "  FIELD SESSO : ENUM(0 = \"M\" \"Maschio\", 1 = \"F\" \"Femmina\", 2 = #0x3F);\r\n"
            "  /* relazioni */ RELATION STUDI >>> STUDI;\r\n"
            "  INDEX IX_NOME (COGNOME, NASCITA) ! DESC;\r\n"
            "  PROPERTY { flags = 0x1F, expr = array(1, 2, x = $a >>= 3, y = $b === 4) }\r\n"
            "}\r\n";
        while (s.size() < 10 * 1000 * 1000) s += table;
        return s;
    }();
    return text;
}

void BM_Tokenizer(benchmark::State& st) {
    const std::string& text = ModelText();
    size_t tokens = 0;
    for (auto _ : st) {
        // A fresh compiler each iteration, so Init is inside the timed work.
        korva::modellang::TConstCompiler c;
        c.Init(text);
        tokens = 0;
        // The count is the number of NextToken calls made before the current token is tkEOF. It is
        // the same in every iteration because the text never changes.
        while (c.Token() != korva::modellang::tkEOF) {
            c.NextToken();
            ++tokens;
        }
        benchmark::DoNotOptimize(tokens);
    }
    // Set from the last iteration only, which is enough because the count does not vary.
    st.counters["tokens"] = static_cast<double>(tokens);
    // Bytes are iterations times the text size, so the report shows throughput.
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * text.size()));
}
BENCHMARK(BM_Tokenizer)->Unit(benchmark::kMillisecond);

// Reference: one pass that counts runs of non-blank bytes.
void BM_NaiveWordLoop(benchmark::State& st) {
    const std::string& text = ModelText();
    for (auto _ : st) {
        size_t words = 0;
        bool in = false;
        for (unsigned char c : text) {
            // Every byte below 33 counts as a blank, including CR, LF and tab. A word is counted
            // at each step from a blank into a non-blank.
            bool blank = c < 33;
            if (!blank && !in) ++words;
            in = !blank;
        }
        benchmark::DoNotOptimize(words);
    }
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * text.size()));
}
BENCHMARK(BM_NaiveWordLoop)->Unit(benchmark::kMillisecond);


} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    korva::bench::RatioReporter rep;
    benchmark::RunSpecifiedBenchmarks(&rep);
    // Time is seconds per iteration, so mb / Time is MB/s: 10 MB in 0.05 s gives 200. Has keeps a
    // filtered-out run from being printed.
    const double mb = static_cast<double>(ModelText().size()) / 1e6;
    if (rep.Has("BM_Tokenizer"))
        std::printf("tokenizer: %.0f MB/s over %.1f MB (target >= 100 MB/s)\n", mb / rep.Time("BM_Tokenizer"), mb);
    // Tokenizer time over loop time; prints nothing if either run is missing.
    rep.PrintRatio("BM_Tokenizer", "BM_NaiveWordLoop");
    benchmark::Shutdown();
    return 0;
}
