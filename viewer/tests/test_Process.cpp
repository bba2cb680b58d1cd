// The child-process channel against a child of the test tree (child_echo.cpp)
// that echoes frames, copies bytes, misbehaves on request, or records the
// bytes it receives, so the wire is checked from the other side.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/error.h"
#include "platform/system.h"
#include "testsupport/korva_test.h"
#include "viewer/Process.h"

using namespace korva;
using korva::test::ErrorMessage;
namespace fs = std::filesystem;

namespace {

// A pidfd of a child (the C library's wrapper lacks C linkage here).
int PidFd(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0u)); }

const fs::path kEcho = KORVA_CHILD_ECHO_PATH;

std::unique_ptr<TProcess> Child(std::vector<std::string> args) {
    auto p = std::make_unique<TProcess>();
    p->SetProgram(kEcho);
    p->SetArgs(std::move(args));
    p->StartProcesso();
    return p;
}

std::string Frame(std::string_view body) {
    const auto n = static_cast<uint32_t>(body.size());
    std::string f{static_cast<char>(n), static_cast<char>(n >> 8), static_cast<char>(n >> 16),
                  static_cast<char>(n >> 24)};
    return f.append(body);
}

// Writes a frame as the child's own commands spell it.
void SendRaw(TProcess& p, std::string_view body) {
    const std::string f = Frame(body);
    p.WriteBytes(f.data(), f.size());
}

std::string FileBytes(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

// True once the process behind pidfd has ended (waits at most 10 s).
bool Ends(int pidfd) {
    pollfd p{pidfd, POLLIN, 0};
    return poll(&p, 1, 10000) == 1;
}

const std::string kLong(1 << 20, 'x');

TEST(Process, FramesCarryTheirUtf8BytesWhole) {
    struct Case {
        const char* name;
        std::string text;   // sent as it stands
        std::string reply;  // the echo, parsed and written back
    };
    const Case cases[] = {
        {"non-ASCII", "{\"n\":\"M\xC3\xBCller \xE6\x97\xA5\xE6\x9C\xAC\"}", "{\"n\":\"M\\u00fcller \\u65e5\\u672c\"}"},
        {"empty", "", "null"},
        {"1 MiB", "{\"s\":\"" + kLong + "\"}", "{\"s\":\"" + kLong + "\"}"},
    };
    auto p = Child({"frames"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TVariable rsp;
        p->SendAndRecvCommand(c.text, rsp);
        EXPECT_EQ(rsp.to_json_str(), c.reply);
        // The value form goes out by its own text and comes back the same.
        TVariable again;
        p->SendAndRecvCommand(rsp, again);
        EXPECT_EQ(again.to_json_str(), c.reply);
    }
}

TEST(Process, FramesOnTheWireAreLengthThenUtf8) {
    korva::test::ScopedTempDir dir("process_wire");
    const fs::path log = dir.path() / "wire";
    auto p = Child({"record", log.string(), "{\"ok\":true}"});
    const std::string handle(4, '\0');
    p->WriteBytes(handle.data(), handle.size());
    const std::string text = "{\"a\":\"\xC3\xA9\"}";  // 9 characters, 10 bytes
    TVariable rsp;
    p->SendAndRecvCommand(text, rsp);
    EXPECT_TRUE(rsp.PathValueAsBooleanDef("ok", false));
    p->SendAndRecvCommand("");
    TVariable cmd;
    cmd.AssignArray();
    cmd.AddElement("k")->AssignInteger(7);
    p->SendAndRecvCommand(cmd, rsp);
    EXPECT_EQ(FileBytes(log), handle + std::string("\x0A\0\0\0", 4) + text + std::string(4, '\0') +
                                  std::string("\x07\0\0\0", 4) + "{\"k\":7}");
}

TEST(Process, LinesAndRawBytesShareTheOutputPipe) {
    // The 256th byte of the first line is the first of a two-byte character.
    const std::string longLine = std::string(255, 'a') + "\xC3\xA9" + std::string(100, 'b');
    auto p = Child({"cat"});
    p->WriteLn(longLine);
    const std::string mixed = "one\rtwo\r\x01\x02\x03";
    p->WriteBytes(mixed.data(), mixed.size());
    std::string line;
    p->ReadLn(line);
    EXPECT_EQ(line, longLine);
    p->ReadLn(line);
    EXPECT_EQ(line, "one");
    p->ReadLn(line);
    EXPECT_EQ(line, "two");
    char raw[3];
    p->ReadBytes(raw, 3);
    EXPECT_EQ(std::string(raw, 3), "\x01\x02\x03");
    p->WriteLn("bad \xFF byte");
    p->ReadLn(line);
    EXPECT_EQ(line, "bad \xEF\xBF\xBD byte");
}

TEST(Process, ErrorPipeCarriesFramesAndLines) {
    auto p = Child({"frames"});
    SendRaw(*p, "err:{\"k\":\"v\"}");
    TVariable cmd;
    p->RecvCommandSecondary(cmd);
    EXPECT_EQ(cmd.to_json_str(), "{\"k\":\"v\"}");
    SendRaw(*p, "errline:warn \xC3\xA9");
    std::string line;
    p->ReadLnOnError(line);
    EXPECT_EQ(line, "warn \xC3\xA9");
}

TEST(Process, ReaderThreadDeliversErrorFramesAndStopsWhenAsked) {
    auto p = Child({"frames"});
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::string> seen;
    p->SetOnReadAsyncSecondary([&](TProcess& sender, const TVariable& cmd) {
        EXPECT_EQ(&sender, p.get());
        std::lock_guard<std::mutex> g(lock);
        seen.push_back(cmd.to_json_str());
        changed.notify_all();
        if (seen.size() == 1) throw EKorva("a failing handler does not stop the reader");
    });
    // Off while nothing comes: the reader blocked on the pipe is woken and joined.
    p->SetReadAsyncSecondaryEnable(true);
    p->SetReadAsyncSecondaryEnable(false);

    p->SetReadAsyncSecondaryEnable(true);
    for (const char* body : {"err:{\"n\":1}", "err:", "err:{\"n\":2}"}) SendRaw(*p, body);
    {
        std::unique_lock<std::mutex> g(lock);
        ASSERT_TRUE(changed.wait_for(g, std::chrono::seconds(10), [&] { return seen.size() == 3; }));
    }
    p->SetReadAsyncSecondaryEnable(false);
    EXPECT_EQ(seen, (std::vector<std::string>{"{\"n\":1}", "null", "{\"n\":2}"}));
    // The output pipe was never touched by the reader.
    TVariable rsp;
    p->SendAndRecvCommand("{\"still\":1}", rsp);
    EXPECT_EQ(rsp.to_json_str(), "{\"still\":1}");
    // Without a synchronizer a method runs at once.
    bool ran = false;
    p->SynchronizeReadSecondary([&] { ran = true; });
    EXPECT_TRUE(ran);
}

TEST(Process, StartTwiceFailsAndLeavesTheChild) {
    auto p = Child({"frames"});
    const pid_t pid = p->ProcessID();
    std::string error;
    EXPECT_FALSE(p->Start(error));
    EXPECT_EQ(error, MSG_PROCESSO_GIA_AVVIATO);
    EXPECT_EQ(ErrorMessage([&] { p->StartProcesso(); }), MSG_PROCESSO_GIA_AVVIATO);
    EXPECT_EQ(p->ProcessID(), pid);
    TVariable rsp;
    p->SendAndRecvCommand("{\"a\":1}", rsp);
    EXPECT_EQ(rsp.to_json_str(), "{\"a\":1}");
}

TEST(Process, WaitsAndTheDeadChild) {
    TProcess idle;
    EXPECT_FALSE(idle.WaitTerminate(0));
    EXPECT_FALSE(idle.IsTerminate());

    auto p = Child({"frames"});
    EXPECT_GT(p->StartDateTime(), 0);
    EXPECT_FALSE(p->WaitTerminate(0));
    EXPECT_FALSE(p->WaitTerminate(20));
    EXPECT_FALSE(p->IsTerminate());
    EXPECT_EQ(p->ExitStatus(), -1);
    SendRaw(*p, "exit:3");
    EXPECT_TRUE(p->WaitTerminate(-1));
    EXPECT_TRUE(p->IsTerminate());
    EXPECT_EQ(p->ExitStatus(), 3);

    // Writing to the child that has gone raises; SIGPIPE neither ends this
    // program nor stays pending.
    const std::string broken = MSG_ERROR_WRITE_PIPELINE + LastErrorText(EPIPE);
    EXPECT_EQ(ErrorMessage([&] { SendRaw(*p, "more"); }), broken);
    EXPECT_EQ(ErrorMessage([&] { p->WriteLn("more"); }), broken);
    sigset_t pending;
    sigpending(&pending);
    EXPECT_FALSE(sigismember(&pending, SIGPIPE));
    EXPECT_EQ(ErrorMessage([&] {
                  TVariable v;
                  p->RecvCommand(v);
              }),
              MSG_ERRORE_READ_PIPELINE + LastErrorText(EPIPE));

    // Closed, the channel starts again.
    p->CloseHandles();
    EXPECT_EQ(p->ExitStatus(), 3);
    EXPECT_FALSE(p->Started());
    p->StartProcesso();
    EXPECT_FALSE(p->IsTerminate());
}

TEST(Process, TerminateReportsFailure) {
    auto p = Child({"frames"});
    const int pidfd = PidFd(p->ProcessID());
    ASSERT_GE(pidfd, 0);
    p->Terminate();
    EXPECT_FALSE(p->Started());
    EXPECT_EQ(p->ExitStatus(), 128 + SIGKILL);
    EXPECT_TRUE(Ends(pidfd));
    close(pidfd);
    p->StartProcesso();
    EXPECT_FALSE(p->IsTerminate());
}

TEST(Process, TheChildEndsWithItsInput) {
    auto p = Child({"frames"});
    const int pidfd = PidFd(p->ProcessID());
    ASSERT_GE(pidfd, 0);
    p->CloseHandles();  // leaves the child running: it sees the end of its input
    EXPECT_TRUE(Ends(pidfd));
    close(pidfd);
}

// A child that outlives its object is collected once it ends, without
// waiting for another child to start: it leaves no zombie behind.
TEST(Process, AChildThatOutlivesItsObjectIsReaped) {
    auto p = Child({"frames"});
    p->SendCommand(std::string_view("1"));
    TVariable rsp;
    p->RecvCommand(rsp);  // the child runs
    const pid_t pid = p->ProcessID();
    const fs::path proc = "/proc/" + std::to_string(pid);
    ASSERT_TRUE(fs::exists(proc));
    p.reset();  // the child sees the end of its input, after its object has gone
    bool gone = false;
    for (int i = 0; i < 1000 && !(gone = !fs::exists(proc)); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(gone);
}

TEST(Process, ChildrenInheritOnlyTheirOwnPipes) {
    auto a = Child({"cat"});
    auto b = Child({"cat"});
    // One byte through b proves it runs the child program: before that its
    // descriptors may still be those of the spawn in progress.
    char byte = 'x';
    b->WriteBytes(&byte, 1);
    b->ReadBytes(&byte, 1);
    ASSERT_EQ(byte, 'x');
    // b holds no pipe but its standard streams (a sanitizer's runtime may
    // open files of its own)...
    for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(b->ProcessID()) + "/fd")) {
        const std::string fd = e.path().filename().string();
        if (fd != "0" && fd != "1" && fd != "2") {
            EXPECT_NE(fs::read_symlink(e.path()).string().rfind("pipe:", 0), 0u) << fd;
        }
    }
    // ...so a's child sees the end of its input once a lets go of it.
    const int pidfd = PidFd(a->ProcessID());
    ASSERT_GE(pidfd, 0);
    a->CloseHandles();
    EXPECT_TRUE(Ends(pidfd));
    close(pidfd);
}

TEST(Process, BrokenRepliesRaise) {
    struct Case {
        const char* request;
        std::string message;
    };
    const Case cases[] = {
        {"badlen", MSG_ERRORE_READ_PIPELINE + LastErrorText(EMSGSIZE)},
        {"half", MSG_ERRORE_READ_PIPELINE + LastErrorText(EPIPE)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        auto p = Child({"frames"});
        EXPECT_EQ(ErrorMessage([&] { p->SendAndRecvCommand(c.request); }), c.message);
        p->Terminate();
    }
    auto p = Child({"frames"});
    const std::string parser = ErrorMessage([&] { p->SendAndRecvCommand("notjson"); });
    EXPECT_NE(parser, "(no exception)");
    EXPECT_EQ(parser.find(MSG_ERRORE_READ_PIPELINE), std::string::npos);
}

// A line is taken up to MaxLineLength bytes; a longer one raises.
TEST(Process, LinesHaveALengthLimit) {
    auto p = Child({"frames"});
    const std::string longest(MaxLineLength, 'l');
    SendRaw(*p, "errline:" + longest);
    std::string line;
    p->ReadLnOnError(line);
    EXPECT_EQ(line, longest);
    SendRaw(*p, "errline:" + longest + "!");
    EXPECT_EQ(ErrorMessage([&] { p->ReadLnOnError(line); }), MSG_ERRORE_ERROR_PIPELINE + LastErrorText(EMSGSIZE));
    p->Terminate();
}

// A child that stops reading and answering costs each transfer its time-out,
// never more, and the error says so.
TEST(Process, TransfersEndWithinTheTimeOut) {
    auto p = Child({"frames"});
    p->SetTimeout(200);
    SendRaw(*p, "stall");
    TVariable rsp;
    EXPECT_EQ(ErrorMessage([&] { p->RecvCommand(rsp); }), MSG_ERRORE_READ_PIPELINE + LastErrorText(ETIMEDOUT));
    std::string line;
    EXPECT_EQ(ErrorMessage([&] { p->ReadLn(line); }), MSG_ERRORE_READ_PIPELINE + LastErrorText(ETIMEDOUT));
    EXPECT_EQ(ErrorMessage([&] { p->WriteBytes(kLong.data(), kLong.size()); }),
              MSG_ERROR_WRITE_PIPELINE + LastErrorText(ETIMEDOUT));
    const int pidfd = PidFd(p->ProcessID());
    p->End(200);
    EXPECT_TRUE(Ends(pidfd));
    close(pidfd);
    EXPECT_FALSE(p->Started());
}

TEST(Process, StartFailuresGiveTheSystemsText) {
    korva::test::ScopedTempDir dir("process_start");
    struct Case {
        const char* name;
        fs::path program;
        fs::path folder;
        std::string message;
    };
    const Case cases[] = {
        {"missing program", dir.path() / "nothing", {}, LastErrorText(ENOENT)},
        {"relative path", "child_echo", {}, LastErrorText(EINVAL)},
        {"missing folder", kEcho, dir.path() / "gone", LastErrorText(ENOENT)},
        {"not a program", dir.Write("text", "hello"), {}, LastErrorText(EACCES)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TProcess p;
        p.SetProgram(c.program);
        p.SetCurrentDir(c.folder);
        std::string error;
        EXPECT_FALSE(p.Start(error));
        EXPECT_EQ(error, c.message);
        EXPECT_FALSE(p.Started());
        EXPECT_EQ(ErrorMessage([&] { p.StartProcesso(); }), c.message);
    }
}

TEST(Process, WorkingFolderAndErrorIntoOutput) {
    korva::test::ScopedTempDir dir("process_cwd");
    TProcess p;
    p.SetProgram(kEcho);
    p.SetArgs({"frames"});
    p.SetCurrentDir(dir.path());
    p.SetErrorToOutput(true);
    p.StartProcesso();
    EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(p.ProcessID()) + "/cwd"), dir.path());
    SendRaw(p, "err:{\"via\":\"stderr\"}");
    TVariable v;
    p.RecvCommand(v);
    EXPECT_EQ(v.to_json_str(), "{\"via\":\"stderr\"}");
    p.Terminate();
}

}  // namespace
