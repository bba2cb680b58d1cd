// The schema check of a model of 100 tables and 2,000 columns beside isql-fb
// extracting the same database's metadata, and the XML export and import of
// records beside the delimited-text export and import of the same rows, and
// one study whose thousands of series have no key imported twice at two sizes
// (time per series the same at both when matching is linear), all on the
// embedded Firebird engine in one run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <string>

#include "archive/db/IBDati.h"
#include "archive/db/dbLibrary.h"
#include "bench/bench_util.h"
#include "modellang/schema/RecordXml.h"
#include "modellang/schema/SchemaControl.h"
#include "testsupport/firebird_test.h"

namespace {

using namespace korva;
using namespace korva::modellang;

// Each of the 100 tables gets 19 fields plus one relation column, 2,000 columns in all.
constexpr int kTables = 100;
constexpr int kColumnsPerTable = 20;  // 19 fields and one relation column
constexpr int kRows = 5000;

// One static holds every model, database and connection, so Prepare builds them once and all the
// benchmarks share them.
struct Setup {
    TwcProgram schema;  // the wide model
    TwcProgram records;  // one table of records
    // Points into records; studio below points into studies.
    TwcTable* rec = nullptr;
    std::string schemaDb, srcDb, dstDb, extract, delimited;
    // fb opens the schema database; src holds the kRows records and dst receives them on import.
    TFbDatabase fb, src, dst;
    TDBDati dati;
    std::string xml;
    TwcProgram studies;  // a study, found by its UID, owning series without a key
    TwcTable* studio = nullptr;
    std::string studySrcDb, studyDstDb;
    TFbDatabase studySrc, studyDst;
};

// The two sizes of the study; study N holds N series.
constexpr int kSeriesSmall = 1000;
constexpr int kSeriesLarge = 4000;

// The function-local static is built on first call and filled by Prepare.
Setup& S() {
    static Setup s;
    return s;
}

// Opens with the UTF8 character set, with the user and password of the embedded environment.
void Open(TFbDatabase& db, const std::string& path) {
    const auto& env = korva::test::EmbeddedFirebird();
    dbSetDatabaseName(db, "", path);
    dbSetParams(db, env.user, env.password, "UTF8", "");
    db.Open();
}

// The gfix exit code is not checked; on failure page writes just stay synchronous.
void Async(const std::string& path) {
    const auto& env = korva::test::EmbeddedFirebird();
    korva::test::RunExitCode({"gfix", "-write", "async", "-user", env.user, "-password", env.password, path});
}

// A database of the program in the private folder, written asynchronously
// (the engine's own durability is not what the runs measure), and opened.
void Make(TFbDatabase& db, const std::string& path, const TwcProgram& program) {
    const auto& env = korva::test::EmbeddedFirebird();
    CreaDB("", path, env.user, env.password, program);
    Async(path);
    Open(db, path);
}

bool Prepare() {
    const auto& env = korva::test::EmbeddedFirebird();
    if (!env.ok) {
        std::fprintf(stderr, "Firebird benchmark skipped: %s\n", env.reason.c_str());
        return false;
    }
    Setup& s = S();
    // Field types cycle through these eight kinds by field number.
    const TwcEnumType kinds[] = {tpString, tpInteger, tpDecimal, tpDate, tpFloat, tpBoolean, tpTime, tpBinary};
    for (int t = 0; t < kTables; ++t) {
        char name[16];
        std::snprintf(name, sizeof name, "T%03d", t);
        TwcTable* tb = s.schema.AddTable(name);
        for (int f = 0; f < kColumnsPerTable - 1; ++f) {
            const TwcEnumType k = kinds[f % 8];
            // The size argument is 40 for strings, 2 for decimals and 0 otherwise, and only F0
            // gets true; for f = 3 that is tpDate with size 0.
            tb->AddField("F" + std::to_string(f), k, k == tpString ? 40 : k == tpDecimal ? 2 : 0, f == 0);
        }
        // Chains each table to the one before it, so T005 points at T004 and T000 points at
        // itself.
        tb->AddRelation("PREV", t ? s.schema.GetTable(t - 1)->Nome() : std::string(name), reSemplice, false);
        tb->AddIndiceOnField("F0", true, false);
    }
    s.schemaDb = (env.dir / "bench_schema.fdb").string();
    s.extract = (env.dir / "bench_schema_x.sql").string();
    // The schema database is created from the model and left empty; BM_ControlDB checks it against
    // that same model.
    CreaDB("", s.schemaDb, env.user, env.password, s.schema);
    Open(s.fb, s.schemaDb);

    s.rec = s.records.AddTable("REC");
    s.rec->AddField("NOME", tpString, 40, true);
    s.rec->AddField("PESO", tpDecimal, 2, false);
    s.rec->AddField("NATO", tpDate, 0, false);
    s.rec->AddField("NOTE", tpString, 80, false);
    s.rec->AddField("CONTA", tpInteger, 0, false);
    s.srcDb = (env.dir / "bench_rec_src.fdb").string();
    s.dstDb = (env.dir / "bench_rec_dst.fdb").string();
    s.delimited = (env.dir / "bench_rec.txt").string();
    // Both record databases come from the one model, so records exported from src fit dst.
    Make(s.src, s.srcDb, s.records);
    Make(s.dst, s.dstDb, s.records);
    TFbTransaction tr(&s.src);
    TFbTransactionGuard(tr, TFbTransactionGuard::OwnOnly).Run([&] {
        TFbQuery q(&tr);
        q.SetSQL("insert into REC (ID, NOME, PESO, NATO, NOTE, CONTA) values (?, ?, ?, ?, ?, ?)");
        // IDs run from 1 to kRows, the same range BM_ExportXml saves.
        for (int i = 1; i <= kRows; ++i) {
            q.SetParam(0, i);
            // The accented letter tests handling of non-ASCII text on the UTF8 connection.
            q.SetParam(1, "Nome è " + std::to_string(i));
            q.SetParam(2, std::to_string(i) + "." + std::to_string(10 + i % 90));
            q.SetParam(3, "2001-0" + std::to_string(1 + i % 9) + "-1" + std::to_string(i % 9));
            q.SetParam(4, i % 3 ? TFbValue("nota " + std::to_string(i)) : TFbValue(nullptr));
            q.SetParam(5, i * 7);
            q.ExecSQL();
        }
    });
    // dati reads src for the delimited export.
    s.dati.Connect("", s.srcDb, env.user, env.password, "");

    s.studio = s.studies.AddTable("STUDIO");
    s.studio->AddField("UID", tpString, 64, true);
    s.studio->AddIndiceOnField("UID", true, true);
    TwcTable* serie = s.studies.AddTable("SERIE");
    // SERIE is the owned child of STUDIO through a required relation; the UID and DESCR fields
    // take part in no key.
    serie->AddRelation("STUDIO", "STUDIO", reOwnerChild, true);
    serie->AddField("UID", tpString, 64, true);
    serie->AddField("DESCR", tpString, 20, false);
    s.studySrcDb = (env.dir / "bench_study_src.fdb").string();
    s.studyDstDb = (env.dir / "bench_study_dst.fdb").string();
    Make(s.studySrc, s.studySrcDb, s.studies);
    Make(s.studyDst, s.studyDstDb, s.studies);
    TFbTransaction st(&s.studySrc);
    TFbTransactionGuard(st, TFbTransactionGuard::OwnOnly).Run([&] {
        TFbQuery q(&st);
        int id = 0;
        // Two studies whose IDs equal their series counts, 1000 and 4000; the series IDs run on
        // across both, from 1 to 5000.
        for (const int n : {kSeriesSmall, kSeriesLarge}) {
            dbExecSQL(st, "insert into STUDIO (ID, UID) values (" + std::to_string(n) + ", '1.2.840." + std::to_string(n) + "')");
            q.SetSQL("insert into SERIE (ID, ID_STUDIO, UID, DESCR) values (?, ?, ?, ?)");
            for (int i = 0; i < n; ++i) {
                q.SetParam(0, ++id);
                q.SetParam(1, n);
                // For the small study the UIDs run from "1.2.840.1000.0" to "1.2.840.1000.999".
                q.SetParam(2, "1.2.840." + std::to_string(n) + "." + std::to_string(i));
                q.SetParam(3, i % 2 ? "CT" : "MR");
                q.ExecSQL();
            }
        }
    });
    return true;
}

void BM_ControlDB(benchmark::State& state) {
    for (auto _ : state) {
        TLinee lines;
        ControlDB(S().fb, S().schema, TControlOptions{}, &lines);
        // Any reported difference ends the benchmark with an error instead of timing a check that
        // failed.
        if (!lines.empty()) state.SkipWithError("the check found differences");
    }
}

void BM_IsqlExtract(benchmark::State& state) {
    const auto& env = korva::test::EmbeddedFirebird();
    for (auto _ : state) {
        int status = 0;
        // The extracted metadata goes to the extract file; the exit status is not checked.
        korva::test::Spawn({"isql-fb", "-x", "-user", env.user, "-password", env.password, S().schemaDb}, S().extract, status, true);
    }
}

// The XML text left in S().xml by this benchmark is what BM_ImportXml parses, so the XML import
// depends on this one having run first.
void BM_ExportXml(benchmark::State& state) {
    for (auto _ : state) {
        pugi::xml_document doc;
        pugi::xml_node list = doc.append_child("LIST");
        TFbTransaction tr(&S().src);
        TFbTransactionGuard(tr, TFbTransactionGuard::OwnOnly).Run([&] {
            // One SaveToXml call per ID from 1 to kRows, all in one transaction.
            for (int i = 1; i <= kRows; ++i) SaveToXml(*S().rec, tr, i, list, false);
        });
        std::string text;
        // A writer that appends pugixml's output to a string, so the save is timed without a file.
        struct W : pugi::xml_writer {
            std::string* out;
            void write(const void* data, size_t size) override { out->append(static_cast<const char*>(data), size); }
        } w;
        w.out = &text;
        doc.save(w, "", pugi::format_raw);
        // Each iteration replaces the text, so the last one is what the import reads.
        S().xml = std::move(text);
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_ExportDelimited(benchmark::State& state) {
    for (auto _ : state) {
        S().dati.ExportTable(S().delimited, "REC", ';', '\\');
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}

void EmptyDst() {
    TFbTransaction tr(&S().dst);
    // Clears dst in its own transaction so each import starts from no rows.
    TFbTransactionGuard(tr, TFbTransactionGuard::OwnOnly).Run([&] { dbExecSQL(tr, "delete from REC"); });
}

// Emptying and parsing run with timing paused, so only LoadFromXml is measured.
void BM_ImportXml(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        EmptyDst();
        pugi::xml_document doc;
        ParseRecordXml(doc, S().xml);
        state.ResumeTiming();
        TFbTransaction tr(&S().dst);
        LoadFromXml(*S().rec, tr, doc.child("LIST"));
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_ImportDelimited(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        EmptyDst();
        // A fresh connection to dst on each iteration, with connecting kept out of the timed part.
        TDBDati other;
        const auto& env = korva::test::EmbeddedFirebird();
        other.Connect("", S().dstDb, env.user, env.password, "");
        state.ResumeTiming();
        other.ImportTable(S().delimited, "REC", 0, ';', '\\');
        other.Disconnect();
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}

// One study with state.range(0) series without a key, imported twice into an
// empty database: the second import finds every series it stored.
void BM_ImportKeylessSeriesTwice(benchmark::State& state) {
    // n is both the series count and the study's ID, since Prepare used the count as the ID.
    const int n = static_cast<int>(state.range(0));
    std::string xml;
    {
        pugi::xml_document doc;
        TFbTransaction tr(&S().studySrc);
        // The export is built once, outside the loop; the true argument differs from the false
        // used for the plain records.
        SaveToXml(*S().studio, tr, n, doc.append_child("LIST"), true);
        std::ostringstream os;
        doc.save(os, "", pugi::format_raw);
        xml = os.str();
    }
    for (auto _ : state) {
        state.PauseTiming();
        {
            TFbTransaction tr(&S().studyDst);
            TFbTransactionGuard(tr, TFbTransactionGuard::OwnOnly).Run([&] {
                // Series are deleted before their owning study.
                dbExecSQL(tr, "delete from SERIE");
                dbExecSQL(tr, "delete from STUDIO");
            });
        }
        pugi::xml_document first, second;
        ParseRecordXml(first, xml);
        // Each load gets its own parsed document, and parsing is kept out of the timed part.
        ParseRecordXml(second, xml);
        state.ResumeTiming();
        // Both loads share one transaction, so the second sees the rows the first stored.
        TFbTransaction tr(&S().studyDst);
        LoadFromXml(*S().studio, tr, first.child("LIST"));
        const TXmlImportReport again = LoadFromXml(*S().studio, tr, second.child("LIST"));
        // Any row not reported Unchanged means the second pass did not find a series it had
        // stored; the run stops with an error.
        if (std::any_of(again.rows.begin(), again.rows.end(), [](const auto& r) { return r.kind != TXmlImportReport::Unchanged; })) {
            state.SkipWithError("the second import changed a row");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * n);
}

BENCHMARK(BM_ControlDB)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_IsqlExtract)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_ExportXml)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_ExportDelimited)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_ImportXml)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_ImportDelimited)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
// Runs at 1000 and at 4000 series, two iterations each.
BENCHMARK(BM_ImportKeylessSeriesTwice)->Arg(kSeriesSmall)->Arg(kSeriesLarge)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (!Prepare()) return 0;
    korva::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatio("BM_ControlDB/iterations:5/real_time", "BM_IsqlExtract/iterations:5/real_time", "ControlDB / isql-fb -x");
    reporter.PrintRatio("BM_ExportXml/iterations:3/real_time", "BM_ExportDelimited/iterations:3/real_time", "XML export / delimited export");
    reporter.PrintRatio("BM_ImportXml/iterations:3/real_time", "BM_ImportDelimited/iterations:3/real_time", "XML import / delimited import");
    // With time per series the same at both sizes the ratio is 4000 / 1000 = 4; a larger ratio
    // means per-series cost grows with the study size.
    reporter.PrintRatio("BM_ImportKeylessSeriesTwice/" + std::to_string(kSeriesLarge) + "/iterations:2/real_time",
                        "BM_ImportKeylessSeriesTwice/" + std::to_string(kSeriesSmall) + "/iterations:2/real_time",
                        "keyless series imported twice, " + std::to_string(kSeriesLarge) + " / " + std::to_string(kSeriesSmall) +
                            " series (" + std::to_string(kSeriesLarge / kSeriesSmall) + " when linear)");
    // Closes the shared connection and every database opened in Prepare before the library shuts
    // down.
    S().dati.Disconnect();
    S().fb.Close();
    S().src.Close();
    S().dst.Close();
    S().studySrc.Close();
    S().studyDst.Close();
    benchmark::Shutdown();
    return 0;
}
