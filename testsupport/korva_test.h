#pragma once
// Test-only helpers shared by the test programs: the message of the exception
// a call raises, a Qt application for the whole program, running outside
// tools without a shell, temporary folders and the real-world DICOM corpus.
// Header-only: nothing here goes into the libraries.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <exception>
#include <filesystem>
#include <functional>
#include <fstream>
#include <system_error>
#include <string>
#include <string_view>
#include <vector>

#ifdef QT_CORE_LIB
#include <QByteArray>  // qputenv takes one
#include <QCoreApplication>
#include <QThread>
#include <QtGlobal>
#endif

extern char** environ;

namespace korva::test {

namespace fs = std::filesystem;

// What the exception of type E raised by f says; `none` when f returns.
template <class E = std::exception, class F>
std::string ErrorMessage(F&& f, std::string_view none = "(no exception)") {
    try {
        f();
    } catch (const E& e) {
        return e.what();
    }
    return std::string(none);
}

#ifdef QT_CORE_LIB
// Pumps the GUI thread's events until done() holds, for at most about 20 s.
inline bool PumpUntil(const std::function<bool()>& done) {
    for (int i = 0; i < 400; ++i) {
        QCoreApplication::processEvents();
        if (done()) return true;
        QThread::msleep(50);
    }
    return done();
}

// One application object (App: QGuiApplication or QApplication) for the whole
// test program, on the off-screen platform unless one is chosen.
template <class App>
class QtEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        app_ = new App(argc_, argv_);
    }
    void TearDown() override { delete app_; }

private:
    int argc_ = 1;
    char name_[8] = "test";
    char* argv_[2] = {name_, nullptr};
    App* app_ = nullptr;
};
#endif

// Runs a program found on PATH with an argument vector (no shell): standard
// output to outFile (created with `mode`, or /dev/null when empty), standard
// error to /dev/null or, with errToOut, to the same file. False when it could
// not be started or waited for; status holds what waitpid returned.
inline bool Spawn(const std::vector<std::string>& args, const fs::path& outFile, int& status,
                  bool errToOut = false, mode_t mode = 0644) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (outFile.empty())
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    else
        posix_spawn_file_actions_addopen(&fa, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
    if (errToOut)
        posix_spawn_file_actions_adddup2(&fa, 1, 2);
    else
        posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return false;
    return waitpid(pid, &status, 0) == pid;
}

// Exit code of a program run as Spawn runs it; -1 when it did not start or exit.
inline int RunExitCode(const std::vector<std::string>& args, const fs::path& outFile = {}, mode_t mode = 0644) {
    int status = 0;
    if (!Spawn(args, outFile, status, false, mode)) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A fresh, empty folder under the system's temporary folder, unique to this process.
inline fs::path FreshTempDir(const std::string& name) {
    fs::path p = fs::temp_directory_path() / (name + "_" + std::to_string(getpid()));
    fs::remove_all(p);
    fs::create_directories(p);
    return p;
}

// Sets an environment variable (nullptr: unsets it) until the end of the
// scope, then puts back what it held. For tests that must not see the user's
// own folders.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : FName(name) {
        if (const char* old = std::getenv(name)) FOld = old;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~ScopedEnv() {
        if (FOld)
            setenv(FName.c_str(), FOld->c_str(), 1);
        else
            unsetenv(FName.c_str());
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string FName;
    std::optional<std::string> FOld;
};

// A fresh, empty folder (see FreshTempDir) removed with everything in it at
// the end of the scope.
class ScopedTempDir {
public:
    explicit ScopedTempDir(const std::string& name) : path_(FreshTempDir(name)) {}
    ~ScopedTempDir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    ScopedTempDir(const ScopedTempDir&) = delete;
    ScopedTempDir& operator=(const ScopedTempDir&) = delete;
    const fs::path& path() const { return path_; }
    // Writes a file of the folder with these bytes; returns its path.
    fs::path Write(const std::string& name, std::string_view bytes) const {
        const fs::path p = path_ / name;
        std::ofstream(p, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return p;
    }

private:
    fs::path path_;
};

// The shared real-world files (shared/data/dicom beside the source tree), for
// tests that need one named file of it; empty when it is not there (the test
// then skips). KORVA_DICOM_CORPUS does not move it.
inline fs::path SharedDataDir() {
    for (const char* rel : {"../shared/data/dicom", "../../shared/data/dicom"})
        if (fs::is_directory(fs::path(KORVA_SOURCE_DIR) / rel)) return fs::path(KORVA_SOURCE_DIR) / rel;
    return {};
}

// The real-world DICOM corpus: KORVA_DICOM_CORPUS when set, else the shared
// files; empty when neither is there (the test then skips). A test walking it
// holds on any folder: it uses what it finds there, and takes named files from
// SharedDataDir().
inline fs::path CorpusDir() {
    if (const char* env = std::getenv("KORVA_DICOM_CORPUS"); env && *env) return env;
    return SharedDataDir();
}

}  // namespace korva::test
