// The JPEG conversion client: its frames as a recording child receives them,
// its results for the replies it may get, its recovery from a child that
// died, and whole conversions through the pixvert stand-in with DCMTK's tools
// (dump2dcm, dcmcjpeg, dcmdjpeg, dcmdump) as the independent oracle.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <utility>
#include <thread>
#include <tuple>
#include <vector>

#include "platform/Logs.h"
#include "platform/system.h"
#include "testsupport/korva_test.h"
#include "testsupport/sample_image.h"
#include "viewer/CallPixvert.h"

using namespace korva;
namespace fs = std::filesystem;

namespace korva {
void PrintTo(const TPixvertLogLine& l, std::ostream* os) { *os << l.Level << " " << l.Line; }
}  // namespace korva

namespace {

const fs::path kEcho = KORVA_CHILD_ECHO_PATH;
const fs::path kPixvert = KORVA_PIXVERT_PATH;

std::string FileBytes(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

std::string Frame(std::string_view body) {
    const auto n = static_cast<uint32_t>(body.size());
    std::string f{static_cast<char>(n), static_cast<char>(n >> 8), static_cast<char>(n >> 16),
                  static_cast<char>(n >> 24)};
    return f.append(body);
}

// A client whose child records what it receives and answers with replies.
TCallPixvert Recording(const fs::path& log, std::vector<std::string> replies) {
    std::vector<std::string> args{"record", log.string()};
    args.insert(args.end(), replies.begin(), replies.end());
    return TCallPixvert(kEcho, args);
}

TEST(CallPixvert, CommandsOnTheWire) {
    korva::test::ScopedTempDir dir("pixvert_wire");
    const fs::path log = dir.path() / "wire";
    {
        TCallPixvert client = Recording(log, {"{\"result\":0}"});
        EXPECT_EQ(client.decode_jpeg("/in dir/a.dcm", "/out/b\"c.dcm", 2, true), 0);
        EXPECT_EQ(client.encode_jpeg("x.dcm", "y.dcm", 4, 90, false), 0);
    }
    const uint32_t pid = static_cast<uint32_t>(getpid());
    const std::string handle{static_cast<char>(pid), static_cast<char>(pid >> 8), static_cast<char>(pid >> 16),
                             static_cast<char>(pid >> 24)};
    EXPECT_EQ(FileBytes(log),
              handle +
                  Frame("{\"command\":\"decode\",\"filein\":\"/in dir/a.dcm\",\"fileout\":\"/out/b\\\"c.dcm\","
                        "\"outsyntax\":2,\"IsMetafile\":true}") +
                  Frame("{\"command\":\"encode\",\"filein\":\"x.dcm\",\"fileout\":\"y.dcm\",\"outsyntax\":4,"
                        "\"quality\":90,\"IsMetafile\":false}"));
}

TEST(CallPixvert, ResultsFromReplies) {
    korva::test::ScopedTempDir dir("pixvert_replies");
    struct Case {
        std::string reply;
        int result;
    };
    const Case cases[] = {
        {"{\"result\":0}", 0},  {"{\"result\":-2}", -2}, {"{\"result\":-5.0}", -5},
        {"{}", PIXVERT_NO_RESULT}, {"", PIXVERT_NO_RESULT},  {"{oops", PIXVERT_CHANNEL_FAILED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        TCallPixvert client = Recording(dir.path() / "log", {c.reply});
        EXPECT_EQ(client.decode_jpeg("a", "b", 2, true), c.result);
    }
}

TEST(CallPixvert, AChildThatDiedIsReplaced) {
    korva::test::ScopedTempDir dir("pixvert_killed");
    TCallPixvert client = Recording(dir.path() / "log", {"{\"result\":0}"});
    EXPECT_EQ(client.decode_jpeg("a", "b", 2, true), 0);
    const pid_t first = client.Proc().ProcessID();
    ASSERT_EQ(kill(first, SIGKILL), 0);
    EXPECT_EQ(client.decode_jpeg("a", "b", 2, true), PIXVERT_CHANNEL_FAILED);
    EXPECT_FALSE(client.LastTimedOut());  // it died: no deadline passed
    EXPECT_EQ(client.encode_jpeg("a", "b", 1, 0, true), 0);
    EXPECT_NE(client.Proc().ProcessID(), first);
}

// A child that stops answering, or sends part of a frame and stays, costs one
// call its time-out: it is ended, the call fails, the next call has a new child.
TEST(CallPixvert, AChildThatDoesNotAnswerIsEnded) {
    korva::test::ScopedTempDir dir("pixvert_hang");
    for (const char* stall : {"@hang", "@short"}) {
        SCOPED_TRACE(stall);
        TCallPixvert client = Recording(dir.path() / "log", {"{\"result\":0}"});
        client.Proc().SetTimeout(300);
        const pid_t first = client.Proc().ProcessID();
        const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, first, 0u));
        ASSERT_GE(pidfd, 0);
        EXPECT_EQ(client.decode_jpeg(stall, "b", 2, true), PIXVERT_CHANNEL_FAILED);
        EXPECT_TRUE(client.LastTimedOut());
        // The stalled child is gone (and reaped) once the call has returned.
        pollfd p{pidfd, POLLIN, 0};
        EXPECT_EQ(poll(&p, 1, 0), 1);
        close(pidfd);
        client.Proc().SetTimeout(kChildTimeoutMs);  // the fresh child has all the time it needs
        EXPECT_EQ(client.encode_jpeg("a", "b", 1, 0, true), 0);
        EXPECT_FALSE(client.LastTimedOut());
        EXPECT_NE(client.Proc().ProcessID(), first);
    }
}

// A child that writes much to its error stream is not stopped by it.
TEST(CallPixvert, AChildThatFloodsItsErrorStreamAnswers) {
    korva::test::ScopedTempDir dir("pixvert_flood");
    TCallPixvert client = Recording(dir.path() / "log", {"{\"result\":0}"});
    client.Proc().SetTimeout(10000);
    EXPECT_EQ(client.decode_jpeg("@flood", "b", 2, true), 0);
    EXPECT_EQ(client.decode_jpeg("@flood", "b", 2, true), 0);
}

// A stopped client does not wait for its child: the call fails at once and
// the child is gone.
TEST(CallPixvert, AStoppedClientEndsItsChild) {
    korva::test::ScopedTempDir dir("pixvert_stop");
    TCallPixvert client = Recording(dir.path() / "log", {"{\"result\":0}"});
    client.Proc().SetTimeout(-1);
    TStopEvent stop;
    client.SetStopFd(stop.Fd());
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, client.Proc().ProcessID(), 0u));
    ASSERT_GE(pidfd, 0);
    std::thread stopper([&stop] { stop.Signal(); });
    EXPECT_EQ(client.decode_jpeg("@hang", "b", 2, true), PIXVERT_CHANNEL_FAILED);
    stopper.join();
    pollfd p{pidfd, POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 0), 1);
    close(pidfd);
    EXPECT_EQ(client.decode_jpeg("a", "b", 2, true), PIXVERT_CHANNEL_FAILED);
}

TEST(CallPixvert, AProgramThatCannotStartRaises) {
    EXPECT_EQ(korva::test::ErrorMessage([] { TCallPixvert("/nonexistent/pixvert"); }),
              LastErrorText(ENOENT));
}

// ---------------------------------------------------------------- through pixvert

struct Tool {
    int status = -1;
    std::string output;
};

Tool RunTool(const std::vector<std::string>& args, const fs::path& scratch) {
    Tool t;
    const fs::path out = scratch / "tool.out";
    int ws = 0;
    if (korva::test::Spawn(args, out, ws, /*errToOut=*/true)) t.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : -1;
    t.output = FileBytes(out);
    return t;
}

// The pixel data of a file as dcmdump prints it, every value written out.
std::string Pixels(const fs::path& file, const fs::path& scratch) {
    return RunTool({"dcmdump", "+P", "7fe0,0010", "+L", file.string()}, scratch).output;
}

// A 16x16 image of 12-bit values, uncompressed, made by dump2dcm.
fs::path MakeImage(const fs::path& dir) {
    test::TSampleImage im;
    im.sopInstanceUid = "1.2.826.0.1.3680043.10.1234.9.1";
    im.patientName = "Test^Pixvert";
    im.cols = im.rows = 16;
    im.bitsStored = 12;
    im.spacing.clear();
    for (int i = 0; i < 256; ++i) im.values.push_back((i * 37 + i / 16 * 11) % 4096);
    const fs::path image = test::WriteSampleImage(dir, "image", im);
    EXPECT_FALSE(image.empty());
    return image;
}

TEST(CallPixvert, ConvertsThroughPixvert) {
    korva::test::ScopedTempDir dir("pixvert_convert");
    const fs::path image = MakeImage(dir.path());
    const fs::path jpeg = dir.path() / "lossless.dcm";
    const fs::path reference = dir.path() / "reference.dcm";
    ASSERT_EQ(RunTool({"dcmcjpeg", "+e1", image.string(), jpeg.string()}, dir.path()).status, 0);
    ASSERT_EQ(RunTool({"dcmdjpeg", jpeg.string(), reference.string()}, dir.path()).status, 0);

    TCallPixvert client(kPixvert);
    const fs::path decoded = dir.path() / "decoded file.dcm";
    ASSERT_EQ(client.decode_jpeg(jpeg, decoded, 2, true), 0);
    const Tool dump = RunTool({"dcmdump", decoded.string()}, dir.path());
    EXPECT_EQ(dump.status, 0) << dump.output;
    EXPECT_NE(dump.output.find("(0002,0010) UI =LittleEndianExplicit"), std::string::npos) << dump.output;
    const std::string pixels = Pixels(decoded, dir.path());
    EXPECT_NE(pixels.find("(7fe0,0010) OW"), std::string::npos) << pixels;
    EXPECT_EQ(pixels, Pixels(reference, dir.path()));

    // And back into JPEG lossless, which dcmdjpeg reads to the same pixels.
    const fs::path encoded = dir.path() / "encoded.dcm";
    ASSERT_EQ(client.encode_jpeg(image, encoded, 1, 0, true), 0);
    EXPECT_NE(RunTool({"dcmdump", encoded.string()}, dir.path()).output.find("JPEGLossless:Non-hierarchical-1st"),
              std::string::npos);
    const fs::path again = dir.path() / "again.dcm";
    ASSERT_EQ(RunTool({"dcmdjpeg", encoded.string(), again.string()}, dir.path()).status, 0);
    EXPECT_EQ(Pixels(again, dir.path()), Pixels(image, dir.path()));

    // The library's own failures pass through.
    EXPECT_EQ(client.decode_jpeg(dir.path() / "image.txt", dir.path() / "x.dcm", 2, true), -2);

    // pixvert ends by itself once the viewer's end of its input closes.
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, client.Proc().ProcessID(), 0u));
    ASSERT_GE(pidfd, 0);
    client.Proc().CloseHandles();
    pollfd p{pidfd, POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 10000), 1);
    close(pidfd);
}

// A file name that is not UTF-8 text (or holds a NUL) cannot travel in the
// command unchanged: it is refused before anything is sent, naming the file,
// and nothing is written under another name; the client stays in step.
TEST(CallPixvert, NamesTheCommandCannotCarryAreRefused) {
    korva::test::ScopedTempDir dir("pixvert_names");
    const fs::path image = MakeImage(dir.path());
    const fs::path jpeg = dir.path() / "lossless.dcm";
    ASSERT_EQ(RunTool({"dcmcjpeg", "+e1", image.string(), jpeg.string()}, dir.path()).status, 0);
    const fs::path latin1In = dir.path() / "i_l\xE9t.dcm";
    fs::copy_file(jpeg, latin1In);
    const auto names = [&] {
        std::vector<std::string> r;
        for (const auto& e : fs::directory_iterator(dir.path())) r.push_back(e.path().filename().string());
        std::sort(r.begin(), r.end());
        return r;
    };
    const std::vector<std::string> before = names();
    const std::string folder = dir.path().string();
    const std::string tail = "\" non inviato al convertitore: il nome contiene byte che non arriverebbero intatti "
                             "(non testo UTF-8, o NUL)";
    struct Case {
        fs::path in, out;
        int result;
        std::string line;
    };
    const Case cases[] = {
        {jpeg, dir.path() / "o_l\xE9t.dcm", -5, "File di uscita \"" + folder + "/o_l\\xE9t.dcm" + tail},
        {latin1In, dir.path() / "out.dcm", -2, "File di ingresso \"" + folder + "/i_l\\xE9t.dcm" + tail},
        {jpeg, dir.path() / std::string("o\0x.dcm", 7), -5, "File di uscita \"" + folder + "/o\\x00x.dcm" + tail},
    };
    TCallPixvert client(kPixvert);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(client.decode_jpeg(c.in, c.out, 2, true), c.result);
        EXPECT_EQ(client.LastLog(), (std::vector<TPixvertLogLine>{{TLog::LevelError, c.line}}));
        EXPECT_EQ(client.encode_jpeg(c.in, c.out, 1, 0, true), c.result);
        EXPECT_EQ(names(), before);
    }
    // A name that is UTF-8 text goes as it is.
    const fs::path text = dir.path() / "o_l\xC3\xA9t.dcm";
    EXPECT_EQ(client.decode_jpeg(jpeg, text, 2, true), 0);
    EXPECT_TRUE(fs::is_regular_file(text));
    EXPECT_TRUE(client.LastLog().empty());
}

// The converter itself takes a NUL in a name ("\u0000" in the command) for a
// name it cannot use, rather than for the end of a shorter one.
TEST(CallPixvert, PixvertRefusesANameWithANul) {
    korva::test::ScopedTempDir dir("pixvert_nul");
    const fs::path image = MakeImage(dir.path());
    TProcess proc;
    proc.SetProgram(kPixvert);
    proc.SetDiscard(TProcess::TDiscard::Error);
    proc.StartProcesso();
    const unsigned char none[4] = {0, 0, 0, 0};
    proc.WriteBytes(none, sizeof none);
    for (const auto& [in, out, result] :
         {std::tuple{image.string(), (dir.path() / "o").string() + std::string("\0x.dcm", 6), -5},
          std::tuple{image.string() + std::string("\0x", 2), (dir.path() / "p.dcm").string(), -2}}) {
        TVariable cmd, rsp;
        cmd.AssignArray();
        cmd.AddElement("command")->AssignString("encode");
        cmd.AddElement("filein")->AssignString(in);
        cmd.AddElement("fileout")->AssignString(out);
        cmd.AddElement("outsyntax")->AssignInteger(1);
        cmd.AddElement("IsMetafile")->AssignBoolean(true);
        proc.SendAndRecvCommand(cmd, rsp);
        EXPECT_EQ(rsp.PathValueAsIntegerDef("result", 0), result) << rsp.to_json_str();
    }
    EXPECT_FALSE(fs::exists(dir.path() / "o"));
    EXPECT_FALSE(fs::exists(dir.path() / "p.dcm"));
    proc.Terminate();
}

// The lines DCMTK logs while pixvert converts come back with the reply, as
// DCMTK's own dcmconv words them on reading the same file: at most 100, then
// one that counts the rest; a conversion without any has none.
TEST(CallPixvert, ConversionLogComesBackWithTheReply) {
    korva::test::ScopedTempDir dir("pixvert_log");
    const std::string image = FileBytes(MakeImage(dir.path()));
    const std::string madeUp = test::WithMadeUpPatientNameVr(image);
    ASSERT_FALSE(madeUp.empty());
    // 130 more elements of the made-up VR, after the pixel data.
    std::string many = madeUp;
    for (int i = 0; i < 130; ++i) {
        const char e = static_cast<char>(i);
        many += std::string{'\xe1', '\x7f', e, '\x10', 'Z', 'Z', 0, 0, 2, 0, 0, 0, 'a', 'b'};
    }
    const std::pair<const char*, std::string> cases[] = {
        {"made-up VR", madeUp}, {"131 warnings", many}, {"plain", image}};
    TCallPixvert client(kPixvert);
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        const fs::path in = dir.path() / "in.dcm";
        std::ofstream(in, std::ios::binary) << bytes;
        std::vector<TPixvertLogLine> expected;
        std::istringstream oracle(
            RunTool({"dcmconv", in.string(), (dir.path() / "dcmconv.dcm").string()}, dir.path()).output);
        size_t count = 0;
        for (std::string line; std::getline(oracle, line); ++count) {
            ASSERT_EQ(line.rfind("W: ", 0), 0u) << line;
            if (count < 100) expected.push_back({TLog::LevelWarning, line.substr(3)});
        }
        if (count > 100)
            expected.push_back(
                {TLog::LevelWarning, "(altre " + std::to_string(count - 100) + " righe del log non riportate)"});
        EXPECT_EQ(client.decode_jpeg(in, dir.path() / "out.dcm", 2, true), 0);
        EXPECT_EQ(client.LastLog(), expected);
    }
}

// A converter that waits on and on (as in a conversion that never ends)
// ends with the program that started it, even when that program is killed by
// a signal and cleans up nothing.
TEST(CallPixvert, AHungConverterEndsWithItsViewer) {
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    const pid_t viewer = fork();
    ASSERT_GE(viewer, 0);
    if (viewer == 0) {
        dup2(out[1], STDOUT_FILENO);
        execl(kEcho.c_str(), kEcho.c_str(), "convert", kPixvert.c_str(), nullptr);
        _exit(127);
    }
    close(out[1]);
    std::string line;
    char c = 0;
    pollfd r{out[0], POLLIN, 0};
    while (poll(&r, 1, 10000) == 1 && read(out[0], &c, 1) == 1 && c != '\n') line += c;
    close(out[0]);
    pid_t converter = 0, holder = 0;
    ASSERT_EQ(std::sscanf(line.c_str(), "%d %d", &converter, &holder), 2) << line;
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, converter, 0u));
    ASSERT_GE(pidfd, 0);
    pollfd p{pidfd, POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 300), 0);  // it waits
    kill(viewer, SIGKILL);
    waitpid(viewer, nullptr, 0);
    const bool ended = poll(&p, 1, 10000) == 1;
    EXPECT_TRUE(ended) << "the converter outlived its viewer";
    if (!ended) kill(converter, SIGKILL);
    kill(holder, SIGKILL);
    close(pidfd);
}

}  // namespace
