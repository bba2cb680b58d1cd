// Retrieving a remote study of 1,000 objects of 512 KB into the buffer over
// loopback (the retrieve queue: listing, one download thread, plain objects),
// beside the curl program fetching the same objects from the same fake archive
// in one run (one process, one kept connection, each object to its own file).
// The memory counter is the growth of the process's peak resident size over
// the retrievals after the first: flat means about 0.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>

#include "bench/bench_util.h"
#include "testsupport/korva_test.h"
#include "viewer/remote/RetrieveQueue.h"
#include "viewer/remote/tests/fake_archive.h"

namespace {

using namespace korva;
namespace fs = std::filesystem;

// Each retrieval moves 1,000 * 524,288 = 524,288,000 bytes, the figure used for bytes processed in
// both benchmarks.
constexpr int kObjects = 1000;
constexpr size_t kObjectBytes = 512 * 1024;
constexpr char kStudy[] = "1.2.826.0.1.3680043.2.1143.70";
constexpr char kSeries[] = "1.2.826.0.1.3680043.2.1143.71";

// Built once on first use and never deleted, so the archive and its port stay alive for both
// benchmarks and the whole process.
test::FakeArchive& Archive() {
    static test::FakeArchive* a = [] {
        auto* f = new test::FakeArchive;
        f->RecordRequests = false;
        f->MaxRequests = 1 << 30;
        // A whole DICOM object: the retrieval checks every object it stores.
        f->AnyObject = test::DicomBytes(kObjectBytes - 160);
        // The study listing holds one series with kObjects entries; for i = 7 the entry has UID
        // ending .72.7 and PathFile bench/7, the same path the curl config asks for.
        std::string xml = std::string("<STUDY UID=\"") + kStudy + "\"><SERIE UID=\"" + kSeries + "\" Number=\"1\">";
        for (int i = 0; i < kObjects; ++i)
            xml += "<OBJECT UID=\"1.2.826.0.1.3680043.2.1143.72." + std::to_string(i) + "\" PathFile=\"bench/" +
                   std::to_string(i) + "\"/>";
        f->ObjectLists[kStudy] = xml + "</SERIE></STUDY>";
        return f;
    }();
    return *a;
}

// One temporary directory per process, created on first call and removed at the end of main.
fs::path Work() {
    static const fs::path p = test::FreshTempDir("korva_bench_remote");
    return p;
}

// ru_maxrss is a peak, so it never falls; the difference between two readings is memory the
// process grew by in between, in kilobytes on Linux.
long PeakRssKb() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

// Turns the queue's completion message (MsgRefreshDwn, or MsgSessioneScaduta) into a wakeup; every
// other message is ignored, and the flag is kept under the mutex so a Post that arrives before
// Wait is not lost.
class DoneHost : public TNullStudyHost {
public:
    void Post(TMessageTarget, uint32_t msg, int64_t, int64_t) override {
        if (msg != MsgRefreshDwn && msg != MsgSessioneScaduta) return;
        std::lock_guard lock(mu);
        done = true;
        cv.notify_all();
    }
    // Blocks until a completion arrives, then clears the flag so the next iteration waits for its
    // own retrieval.
    void Wait() {
        std::unique_lock lock(mu);
        cv.wait(lock, [this] { return done; });
        done = false;
    }
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
};

void BM_Retrieve1000x512K(benchmark::State& st) {
    DoneHost host;
    TRetrieveContext ctx;
    ctx.BaseUrl = "http://127.0.0.1:" + std::to_string(Archive().Port());
    ctx.Buffer = Work() / "buffer";
    ctx.Host = &host;
    TCodaRetriew queue(ctx);
    long rssAfterFirst = 0;
    int32_t id = 0;
    for (auto _ : st) {
        // The buffer is cleared outside the timed part, so every retrieval downloads all objects
        // again and the directory deletion is not measured.
        st.PauseTiming();
        fs::remove_all(ctx.Buffer);
        fs::create_directories(ctx.Buffer);
        st.ResumeTiming();
        // Each request gets a new id; the first is 1.
        queue.Add(++id, kStudy, "", "", "", true);
        host.Wait();
        // Taken after the first retrieval, so its one-time allocations are left out of the growth
        // counter.
        if (id == 1) rssAfterFirst = PeakRssKb();
    }
    st.counters["rss_growth_kb"] = static_cast<double>(PeakRssKb() - rssAfterFirst);
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * kObjects * static_cast<int64_t>(kObjectBytes));
    // Counts the files of the last retrieval in the series directory; the check runs only when
    // that directory exists.
    if (fs::exists(ctx.Buffer / kStudy / kSeries) &&
        std::distance(fs::directory_iterator(ctx.Buffer / kStudy / kSeries), fs::directory_iterator()) != kObjects)
        st.SkipWithError("objects missing");
}
// Real time, because the work happens on the queue's download thread while this thread only waits.
BENCHMARK(BM_Retrieve1000x512K)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void BM_Curl1000x512K(benchmark::State& st) {
    const fs::path dir = Work() / "curl";
    const fs::path config = Work() / "curl.conf";
    {
        std::ofstream c(config);
        const std::string url = "http://127.0.0.1:" + std::to_string(Archive().Port()) + "/remote_get_object_pathname";
        // One curl config entry per object, separated by next: the same URL, POST data naming
        // pathFile bench%2F<i> (the slash URL-encoded), and a file of its own.
        for (int i = 0; i < kObjects; ++i) {
            if (i) c << "next\n";
            c << "url = \"" << url << "\"\n"
              << "data = \"SESSIONINDEX=0&SESSIONID=&tipo=remoteviewer&pathFile=bench%2F" << i
              << "&pnorm=NO&COMPRESSION=NONE&contentType=application%2Fdicom\"\n"
              << "output = \"" << (dir / (std::to_string(i) + ".dcm")).string() << "\"\n";
        }
    }
    for (auto _ : st) {
        st.PauseTiming();
        fs::remove_all(dir);
        fs::create_directories(dir);
        st.ResumeTiming();
        // A single curl process reads the whole config; a nonzero exit marks the run as an error.
        if (test::RunExitCode({"curl", "-s", "-K", config.string()}) != 0) st.SkipWithError("curl failed");
    }
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * kObjects * static_cast<int64_t>(kObjectBytes));
}
BENCHMARK(BM_Curl1000x512K)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    korva::bench::RatioReporter rep;
    benchmark::RunSpecifiedBenchmarks(&rep);
    // Benchmark names carry the min_time and real_time suffixes that the registration options add.
    rep.PrintRatio("BM_Retrieve1000x512K/min_time:2.000/real_time", "BM_Curl1000x512K/min_time:2.000/real_time",
                   "retrieve / curl");
    fs::remove_all(Work());
    benchmark::Shutdown();
    return 0;
}
