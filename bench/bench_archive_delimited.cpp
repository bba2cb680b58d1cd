// Delimited text export and import of a 100,000-row, 10-column table on the
// embedded Firebird engine, beside isql-fb doing the same work in the same
// run: an OUTPUT of the same select, and a script of the same inserts.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "archive/db/IBDati.h"
#include "bench/bench_util.h"
#include "testsupport/firebird_test.h"

namespace {

// Every benchmark below reports iterations times kRows items, so T and the file exported from it
// must hold exactly this many rows, as Prepare writes them.
constexpr int kRows = 100000;

// Holds the database path, the exported text file, the isql insert script and the isql output
// file, plus the one connection that Prepare and all four benchmarks share.
struct Setup {
    std::string db, exported, script, isqlOut;
    korva::TDBDati dati;
};

// The function-local static is built on first use; Prepare fills it before any benchmark runs, and
// main disconnects it at the end.
Setup& S() {
    static Setup s;
    return s;
}

// T and U are created from this one column list, so rows exported from T can be imported into U,
// and the script's inserts into U fit the same columns.
const char* kColumns =
    "(ID integer not null, NOME varchar(40), COGNOME varchar(40), NASCITA date, ARRIVO timestamp, PESO double precision, "
    "IMPORTO numeric(12,2), NOTE varchar(80), CONTA integer, ATTIVO smallint)";

// Returns false when the embedded engine is unavailable; main then exits with 0 and runs no
// benchmark.
bool Prepare() {
    const auto& env = korva::test::EmbeddedFirebird();
    if (!env.ok) {
        std::fprintf(stderr, "Firebird benchmark skipped: %s\n", env.reason.c_str());
        return false;
    }
    Setup& s = S();
    s.db = (env.dir / "bench.fdb").string();
    s.exported = (env.dir / "bench.txt").string();
    s.script = (env.dir / "bench_inserts.sql").string();
    s.isqlOut = (env.dir / "bench_isql.txt").string();
    s.dati.CreaDatabase("", s.db, env.user, env.password);
    // Asynchronous page writes for both sides: the comparison is of the work
    // done per row, not of the disk's flush latency.
    if (korva::test::RunExitCode({"gfix", "-write", "async", "-user", env.user, "-password", env.password, s.db}) != 0)
        std::fprintf(stderr, "gfix -write async failed; page writes stay synchronous\n");
    s.dati.Connect("", s.db, env.user, env.password, "");
    // T is filled below through the bound query; U starts empty and is written only by the import
    // benchmarks.
    s.dati.ExecScript(std::string("create table T ") + kColumns + "; create table U " + kColumns + ";");
    auto q = s.dati.CreateQuery();
    q->SetSQL("insert into T values (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    // The script is written in the same loop as the bound inserts, so for each i the isql run gets
    // the same ten values.
    std::ofstream script(s.script);
    script << "set autoddl off;\n";
    for (int i = 0; i < kRows; ++i) {
        // The values carry an apostrophe, the ';' export delimiter and a tab, so both exporters
        // must quote or escape. For i = 5: nascita "1935-06-15", arrivo "2024-05-06
        // 15:35:00.1234".
        const std::string nome = "Nome" + std::to_string(i % 977) + "'s";
        const std::string cognome = "Cognome; " + std::to_string(i);
        const std::string nascita = std::to_string(1930 + i % 90) + "-0" + std::to_string(1 + i % 9) + "-1" + std::to_string(i % 9);
        const std::string arrivo = "2024-05-0" + std::to_string(1 + i % 9) + " 1" + std::to_string(i % 10) + ":3" +
                                   std::to_string(i % 10) + ":00.1234";
        // For i = 5: peso 40.5 and importo "5.15".
        const double peso = 40 + (i % 600) / 10.0;
        const std::string importo = std::to_string(i) + "." + std::to_string(10 + i % 90);
        // Empty when i is a multiple of 3; such rows bind a null and write NULL into the script.
        const std::string note = i % 3 ? "riga " + std::to_string(i) + " con testo\tlibero" : "";
        int c = 0;
        q->SetParam(c++, i);
        q->SetParam(c++, nome);
        q->SetParam(c++, cognome);
        q->SetParam(c++, nascita);
        q->SetParam(c++, arrivo);
        q->SetParam(c++, peso);
        q->SetParam(c++, importo);
        q->SetParam(c++, note.empty() ? korva::TFbValue(nullptr) : korva::TFbValue(note));
        q->SetParam(c++, i * 7);
        q->SetParam(c++, i % 2);
        q->ExecSQL();
        script << "insert into U values (" << i << ", " << korva::TDBDati::ValueQuery(nome, false)
               << korva::TDBDati::ValueQuery(cognome, false) << "'" << nascita << "', '" << arrivo << "', "
               << korva::TDBDati::ValueQuery(peso, false) << importo << ", "
               << (note.empty() ? std::string("NULL") : korva::TDBDati::StrValue(note).insert(0, "'") + "'") << ", " << i * 7
               << ", " << i % 2 << ");\n";
    }
    // One commit after all the script's inserts, so the isql import runs as a single transaction.
    script << "commit;\n";
    // Commits the rows of T so the isql runs can read them.
    s.dati.Commit();
    return true;
}

// U has no declared key, so without emptying it each import iteration would add another kRows rows
// on top of the last; the callers run this with timing paused.
void EmptyU() {
    S().dati.EmptyTable("U");
    S().dati.Commit();
}

void BM_ExportOurs(benchmark::State& state) {
    // Rewrites the same file on each iteration with the ';' and '\\' arguments that BM_ImportOurs
    // passes back to ImportTable.
    for (auto _ : state) S().dati.ExportTable(S().exported, "T", ';', '\\');
    state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_ExportIsql(benchmark::State& state) {
    const std::string script = "set list off;\nset heading off;\noutput " + S().isqlOut + ";\nselect * from T;\noutput;\n";
    for (auto _ : state) korva::test::Isql(S().db, script);
    state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_ImportOurs(benchmark::State& state) {
    // Exports once before the loop so the file exists even when BM_ExportOurs is filtered out of
    // the run.
    S().dati.ExportTable(S().exported, "T", ';', '\\');
    for (auto _ : state) {
        state.PauseTiming();
        EmptyU();
        state.ResumeTiming();
        S().dati.ImportTable(S().exported, "U", 0, ';', '\\');
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_ImportIsql(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        EmptyU();
        state.ResumeTiming();
        // Runs the script written by Prepare: all kRows inserts and then its commit.
        korva::test::Isql(S().db, "input " + S().script + ";");
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}

// UseRealTime counts wall time, which takes in work done outside this process's CPU time;
// Iterations fixes three runs of each.
BENCHMARK(BM_ExportOurs)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_ExportIsql)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_ImportOurs)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_ImportIsql)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Returning 0 on a skip keeps a machine without Firebird from failing the run.
    if (!Prepare()) return 0;
    korva::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Google Benchmark appends "/iterations:3/real_time" to the names of benchmarks registered
    // with Iterations(3) and UseRealTime, so these strings must follow the registrations above.
    reporter.PrintRatio("BM_ExportOurs/iterations:3/real_time", "BM_ExportIsql/iterations:3/real_time", "export ours / isql-fb");
    reporter.PrintRatio("BM_ImportOurs/iterations:3/real_time", "BM_ImportIsql/iterations:3/real_time", "import ours / isql-fb");
    S().dati.Disconnect();
    benchmark::Shutdown();
    return 0;
}
