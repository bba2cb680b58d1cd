// Replays a fuzz target's regression corpus without libFuzzer: every file of
// the folder given (sorted by name) goes once through LLVMFuzzerTestOneInput.
// A crash or sanitizer report fails the run by itself; an input that runs
// longer than the per-input limit is reported by name and fails it too. The
// run gets a temporary folder of its own (TMPDIR): a file a target leaves in
// it after the process's normal end fails the run as well.
//
//   <program> CORPUS_DIR [SECONDS_PER_INPUT]
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace {

// Watches the input under way; past its limit it names the input and ends the
// process, since a hung input cannot be stopped from outside its thread.
class TWatchdog {
public:
    explicit TWatchdog(std::chrono::seconds limit) : limit_(limit), thread_([this] { Run(); }) {}
    ~TWatchdog() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
    void Start(const std::string& name) {
        std::lock_guard lock(mutex_);
        name_ = name;
        deadline_ = std::chrono::steady_clock::now() + limit_;
        busy_ = true;
        wake_.notify_all();
    }
    void Finish() {
        std::lock_guard lock(mutex_);
        busy_ = false;
    }

private:
    void Run() {
        std::unique_lock lock(mutex_);
        while (!stop_) {
            if (!busy_) {
                wake_.wait(lock);
                continue;
            }
            const auto deadline = deadline_;
            if (wake_.wait_until(lock, deadline) == std::cv_status::timeout && busy_ && !stop_ &&
                deadline_ == deadline && std::chrono::steady_clock::now() >= deadline) {
                std::fprintf(stderr, "TIME-OUT: %s ran longer than %lld s\n", name_.c_str(),
                             static_cast<long long>(limit_.count()));
                std::fflush(stderr);
                _exit(2);
            }
        }
    }

    std::chrono::seconds limit_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::string name_;
    std::chrono::steady_clock::time_point deadline_{};
    bool busy_ = false;
    bool stop_ = false;
    std::thread thread_;
};

// The run's own temporary folder; set before any target code runs.
std::filesystem::path gTempDir;

// Registered before the target's static objects exist, so it runs after they
// are destroyed: whatever is left in the folder then was never removed.
void CheckTempDirLeftEmpty() {
    std::error_code ec;
    std::string left;
    for (const auto& entry : std::filesystem::directory_iterator(gTempDir, ec))
        left += " " + entry.path().filename().string();
    std::filesystem::remove_all(gTempDir, ec);
    if (!left.empty()) {
        std::fprintf(stderr, "left in the temporary folder:%s\n", left.c_str());
        std::fflush(stderr);
        _exit(3);
    }
}

bool MakeTempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "korva_replay_XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) return false;
    gTempDir = pattern;
    return setenv("TMPDIR", pattern.c_str(), 1) == 0 && std::atexit(CheckTempDirLeftEmpty) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s CORPUS_DIR [SECONDS_PER_INPUT]\n", argv[0]);
        return 2;
    }
    const std::filesystem::path dir = argv[1];
    const long seconds = argc > 2 ? std::strtol(argv[2], nullptr, 10) : 10;
    if (seconds <= 0) {
        std::fprintf(stderr, "bad time limit: %s\n", argv[2]);
        return 2;
    }
    std::error_code ec;
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec))
        if (entry.is_regular_file()) files.push_back(entry.path());
    if (ec) {
        std::fprintf(stderr, "cannot list %s: %s\n", dir.c_str(), ec.message().c_str());
        return 2;
    }
    if (files.empty()) {
        std::fprintf(stderr, "no inputs in %s\n", dir.c_str());
        return 2;
    }
    std::sort(files.begin(), files.end());
    if (!MakeTempDir()) {
        std::fprintf(stderr, "cannot make a temporary folder: %s\n", std::strerror(errno));
        return 2;
    }
    if (LLVMFuzzerInitialize) LLVMFuzzerInitialize(&argc, &argv);

    TWatchdog watchdog{std::chrono::seconds(seconds)};
    for (const auto& file : files) {
        std::ifstream in(file, std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "cannot read %s\n", file.c_str());
            return 2;
        }
        const std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        // A fresh copy of exactly the input's size, so that a read past its end
        // is seen by the address sanitizer as it is under libFuzzer.
        // (never a null pointer, not even for an empty input).
        std::unique_ptr<uint8_t[]> data(new uint8_t[bytes.size()]);
        std::copy(bytes.begin(), bytes.end(), data.get());
        std::printf("%s (%zu bytes)\n", file.filename().c_str(), bytes.size());
        std::fflush(stdout);
        watchdog.Start(file.filename().string());
        LLVMFuzzerTestOneInput(data.get(), bytes.size());
        watchdog.Finish();
    }
    std::printf("%zu inputs replayed\n", files.size());
    return 0;
}
