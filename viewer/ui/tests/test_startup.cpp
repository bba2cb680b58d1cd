// Start-up: the switches and the buffer folder of the process-wide state, and
// korvaViewer itself run on media (ours and one that DCMTK indexes) and on a
// folder without a DICOMDIR; on a private X server, closed as a user closes it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QByteArray>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>

#include "platform/identity.h"
#include "testsupport/korva_test.h"
#include "testsupport/sample_image.h"
#include "viewer/ui/Kernel.h"
#if KORVA_TEST_X11
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <optional>
#include <thread>

// Last: Xlib defines macros (None, Bool, Status) that other headers use as names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#endif

using namespace korva;
namespace fs = std::filesystem;

namespace {

// Runs the body in folder, with XDG_CACHE_HOME set to cache.
template <class F>
void InFolder(const fs::path& folder, const fs::path& cache, F&& body) {
    const fs::path back = fs::current_path();
    fs::current_path(folder);
    setenv("XDG_CACHE_HOME", cache.c_str(), 1);
    try {
        body();
    } catch (...) {
        fs::current_path(back);
        throw;
    }
    fs::current_path(back);
}

std::string ReadAll(const fs::path& p) {
    std::ifstream in(p);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Renames every file and folder below root (deepest first) as a medium
// mounted elsewhere shows them.
void RenameTree(const fs::path& root, std::string (*name)(const fs::path&)) {
    std::vector<fs::path> all;
    for (const auto& e : fs::recursive_directory_iterator(root)) all.push_back(e.path());
    std::sort(all.begin(), all.end(), [](const fs::path& a, const fs::path& b) {
        return std::distance(a.begin(), a.end()) > std::distance(b.begin(), b.end());
    });
    for (const fs::path& p : all) fs::rename(p, p.parent_path() / name(p));
}

std::string Lower(const fs::path& p) {
    std::string s = p.filename().string();
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string Versioned(const fs::path& p) {
    return fs::is_directory(p) ? p.filename().string() : Lower(p) + ";1";
}

} // namespace

TEST(InitKernel, Switches) {
    test::ScopedTempDir tmp("kernel");
    InFolder(tmp.path(), tmp.path() / "cache", [] {
        struct Case {
            std::vector<const char*> args;
            bool list, buttons;
        };
        for (const Case& c : std::vector<Case>{{{"korvaViewer"}, true, true},
                                               {{"korvaViewer", "-nolist"}, false, true},
                                               {{"korvaViewer", "-NOLISTX", "-u=x"}, true, true},
                                               {{"korvaViewer", "-NoButtonList", "-NOLIST"}, false, false}}) {
            InitKernel(static_cast<int>(c.args.size()), c.args.data(), NullStudyHost());
            EXPECT_EQ(ShowListAtRemoteStart, c.list) << c.args.back();
            EXPECT_EQ(NoButtonList, c.buttons) << c.args.back();
            EXPECT_TRUE(SeriesLinked);
            ASSERT_NE(GlobalListImage, nullptr);
            DoneKernel();
            EXPECT_EQ(GlobalListImage, nullptr);
        }
    });
}

TEST(InitKernel, BufferFolder) {
    test::ScopedTempDir tmp("kernel");
    std::ofstream(tmp.path() / "file") << "x";
    const char* argv[] = {"korvaViewer"};
    InFolder(tmp.path(), tmp.path() / "cache", [&] {
        // Without a configuration file: the default under the user's cache folder.
        InitKernel(1, argv, NullStudyHost());
        EXPECT_EQ(MainConfig.PathBuffer, tmp.path() / "cache" / "KorvaBuffer");
        EXPECT_TRUE(fs::is_directory(tmp.path() / "cache" / "KorvaBuffer"));
        DoneKernel();
        // A folder that cannot be made falls back to the default.
        std::ofstream("korvaViewer.conf") << "{MAIN}\nPATH_BUFFER=" << (tmp.path() / "file" / "sub").string() << "\n";
        InitKernel(1, argv, NullStudyHost());
        EXPECT_EQ(MainConfig.PathBuffer, tmp.path() / "cache" / "KorvaBuffer");
        DoneKernel();
        std::ofstream("korvaViewer.conf") << "{MAIN}\nPATH_BUFFER=" << (tmp.path() / "mine").string() << "\n";
        InitKernel(1, argv, NullStudyHost());
        EXPECT_EQ(MainConfig.PathBuffer, tmp.path() / "mine");
        DoneKernel();
    });
    // Neither can be made: start-up stops with the message.
    InFolder(tmp.path(), tmp.path() / "file", [&] {
        std::ofstream("korvaViewer.conf") << "{MAIN}\nPATH_BUFFER=" << (tmp.path() / "file" / "sub").string() << "\n";
        EXPECT_EQ(test::ErrorMessage([&] { InitKernel(1, argv, NullStudyHost()); }),
                  "Non posso creare la directory del buffer: \"" + (tmp.path() / "file" / "KorvaBuffer").string() + "\"");
        DoneKernel();
    });
}

TEST(InitKernel, GlobalsFollowTheLoadedFile) {
    test::ScopedTempDir tmp("kernel");
    const char* argv[] = {"korvaViewer"};
    InFolder(tmp.path(), tmp.path() / "cache", [&] {
        std::ofstream("korvaViewer.conf") << "QUALITY=50\nPRINT_LABEL_DEF=Destra\n";
        InitKernel(1, argv, NullStudyHost());
        EXPECT_EQ(MainConfig.Quality, 50);
        EXPECT_EQ(ComposerParams.LabelDefault.Get(), "Destra");
        EXPECT_EQ(ComposerParams.ImplementationClassUID.Get(), kImplementationClassUid);
        DoneKernel();
    });
}

// korvaViewer reaches its message loop and shows the first study, or, without
// a DICOMDIR, reaches it with the message.
TEST(KorvaViewer, StartsOnMedia) {
    if (!std::getenv("DISPLAY")) setenv("QT_QPA_PLATFORM", "offscreen", 0);
    test::ScopedTempDir tmp("viewer");
    const fs::path sample = tmp.path() / "sample";
    ASSERT_EQ(test::RunExitCode({KORVA_MAKESAMPLE_BIN, sample.string()}), 0);
    // The same files indexed by DCMTK, with undefined lengths.
    const fs::path dcmtk = tmp.path() / "dcmtk";
    fs::create_directories(dcmtk);
    fs::copy(sample / "DICOM", dcmtk / "DICOM", fs::copy_options::recursive);
    ASSERT_EQ(test::RunExitCode({"dcmmkdir", "-q", "+r", "-e", "+id", dcmtk.string(), "+D", (dcmtk / "DICOMDIR").string()}), 0);
    ASSERT_EQ(test::RunExitCode({"dcmdump", "-q", (sample / "DICOMDIR").string()}), 0);
    // The sample as a medium mounted without its long names shows it, every
    // image found: all lower case, and files in lower case with versions.
    const fs::path lower = tmp.path() / "lower", versioned = tmp.path() / "versioned";
    fs::copy(sample, lower, fs::copy_options::recursive);
    RenameTree(lower, Lower);
    fs::copy(sample, versioned, fs::copy_options::recursive);
    RenameTree(versioned, Versioned);
    fs::create_directories(tmp.path() / "empty");
    // No buffer folder can be made: start-up stops before any window.
    fs::create_directories(tmp.path() / "nobuffer");
    std::ofstream(tmp.path() / "file") << "x";
    std::ofstream(tmp.path() / "nobuffer" / "korvaViewer.conf") << "{MAIN}\nPATH_BUFFER=" << (tmp.path() / "file" / "b").string() << "\n";
    struct Case {
        fs::path folder, cache;
        int exit;
        std::string says;
    };
    const fs::path cache = tmp.path() / "cache";
    for (const Case& c : {Case{sample, cache, 0, "shown study 1.2.826.0.1.3680043.9.7391.1"},
                          Case{dcmtk, cache, 0, "shown study 1.2.826.0.1.3680043.9.7391."},
                          Case{lower, cache, 0, "shown study 1.2.826.0.1.3680043.9.7391.1"},
                          Case{versioned, cache, 0, "shown study 1.2.826.0.1.3680043.9.7391.1"},
                          Case{tmp.path() / "empty", cache, 3, "DICOMDIR not found in " + (tmp.path() / "empty").string()},
                          Case{tmp.path() / "nobuffer", tmp.path() / "file", 1, "Non posso creare la directory del buffer"}}) {
        SCOPED_TRACE(c.folder.string());
        const fs::path shot = c.folder / "shot.png";
        const fs::path out = tmp.path() / "out.txt";
        int status = 0;
        InFolder(c.folder, c.cache, [&] {
            setenv("KORVA_SCREENSHOT", shot.c_str(), 1);
            ASSERT_TRUE(test::Spawn({"timeout", "120", KORVA_VIEWER_BIN}, out, status, true));
            unsetenv("KORVA_SCREENSHOT");
        });
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), c.exit) << ReadAll(out);
        EXPECT_NE(ReadAll(out).find(c.says), std::string::npos) << ReadAll(out);
        EXPECT_EQ(ReadAll(out).find("File mancanti"), std::string::npos) << ReadAll(out);
        if (c.exit != 1) {
            EXPECT_GT(fs::file_size(shot), 1000u);
        }
    }
}

// A medium of a good CT, a colour JPEG and a palette RLE image (indexed by
// DCMTK while uncompressed, then compressed by DCMTK): the viewer shows the
// CT, and its log names both compressed files, with the medium's folder, as
// compressed, not as damaged.
TEST(KorvaViewer, LogNamesCompressedImagesOfTheMedium) {
    if (!std::getenv("DISPLAY")) setenv("QT_QPA_PLATFORM", "offscreen", 0);
    test::ScopedTempDir tmp("viewer_compressed");
    const fs::path m = tmp.path() / "medium";
    fs::create_directories(m / "DICOM");
    auto image = [](const std::string& number, const std::string& photometric, int samples, int bits) {
        test::TSampleImage im;
        im.sopClass = "CTImageStorage";
        im.sopInstanceUid = "1.2.826.0.1.3680043.2.1143.9." + number;
        im.modality = "CT";
        im.patientId = "P1";
        im.seriesNumber = "1";
        im.instanceNumber = number;
        im.photometric = photometric;
        im.cols = im.rows = 64;
        im.samples = samples;
        im.bitsAllocated = im.bitsStored = bits;
        for (int i = 0; i < 64 * 64 * samples; ++i) im.values.push_back((i * 37) % (bits == 8 ? 256 : 4096));
        return im;
    };
    test::TSampleImage ct = image("1", "MONOCHROME2", 1, 16), rgb = image("2", "RGB", 3, 8),
                       palette = image("3", "PALETTE COLOR", 1, 8);
    ct.window = "4000\\2000";
    std::string lut;
    for (int i = 0; i < 256; ++i) lut += (i ? "\\" : "") + std::to_string(i);
    for (int c = 0; c < 3; ++c)
        palette.more += "(0028,110" + std::to_string(c + 1) + ") US 256\\0\\8\n(0028,120" + std::to_string(c + 1) +
                        ") OW " + lut + "\n";
    std::vector<fs::path> made;
    for (const auto& [name, im] : {std::pair{"ct", ct}, std::pair{"rgb", rgb}, std::pair{"palette", palette}})
        made.push_back(test::WriteSampleImage(tmp.path(), name, im));
    if (made[0].empty() || made[1].empty() || made[2].empty()) GTEST_SKIP() << "dump2dcm not available";
    for (size_t i = 0; i < made.size(); ++i) fs::copy_file(made[i], m / "DICOM" / ("IM" + std::to_string(i + 1)));
    ASSERT_EQ(test::RunExitCode({"dcmmkdir", "-q", "+r", "+I", "+id", m.string(), "+D", (m / "DICOMDIR").string()}), 0);
    fs::remove(m / "DICOM" / "IM2");
    fs::remove(m / "DICOM" / "IM3");
    ASSERT_EQ(test::RunExitCode({"dcmcjpeg", "-q", "+eb", made[1].string(), (m / "DICOM" / "IM2").string()}), 0);
    ASSERT_EQ(test::RunExitCode({"dcmcrle", "-q", made[2].string(), (m / "DICOM" / "IM3").string()}), 0);
    const fs::path cache = tmp.path() / "cache", out = tmp.path() / "out.txt";
    int status = 0;
    InFolder(m, cache, [&] {
        setenv("KORVA_SCREENSHOT", (tmp.path() / "shot.png").c_str(), 1);
        ASSERT_TRUE(test::Spawn({"timeout", "120", KORVA_VIEWER_BIN}, out, status, true));
        unsetenv("KORVA_SCREENSHOT");
    });
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << ReadAll(out);
    std::string log;
    for (const auto& e : fs::recursive_directory_iterator(cache))
        if (e.path().filename() == "korvaViewer.log") log += ReadAll(e.path());
    const std::string medium = fs::absolute(m).lexically_normal().string();
    for (const char* kind : {"DICOM\\IM2: Immagine compressa (JPEG, 1.2.840.10008.1.2.4.50)",
                             "DICOM\\IM3: Immagine compressa (RLE, 1.2.840.10008.1.2.5)"})
        EXPECT_NE(log.find("Immagine non leggibile: " + medium + ": " + kind), std::string::npos) << log;
    EXPECT_EQ(log.find("IM1"), std::string::npos) << log;
    EXPECT_EQ(log.find("Photometric"), std::string::npos) << log;
}

#if KORVA_TEST_X11
namespace {

using Clock = std::chrono::steady_clock;

// Waits for pid's end until the deadline; the waitpid status, or nothing.
std::optional<int> WaitEnd(pid_t pid, Clock::time_point deadline) {
    for (;;) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) return status;
        if (Clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

// Ends a child: TERM, then KILL when it has not gone within a few seconds.
void EndChild(pid_t pid) {
    kill(pid, SIGTERM);
    if (!WaitEnd(pid, Clock::now() + std::chrono::seconds(5))) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
}

// A private X server (Xvfb picks a free display itself) with this process's
// own connection to it, which also keeps the server up between clients.
class TPrivateX {
public:
    TPrivateX() {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
        posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
        char* argv[] = {const_cast<char*>("Xvfb"), const_cast<char*>("-displayfd"), const_cast<char*>("1"),
                        const_cast<char*>("-nolisten"), const_cast<char*>("tcp"), const_cast<char*>("-screen"),
                        const_cast<char*>("0"), const_cast<char*>("1440x900x24"), nullptr};
        const bool started = posix_spawnp(&FPid, "Xvfb", &fa, nullptr, argv, environ) == 0;
        posix_spawn_file_actions_destroy(&fa);
        close(fds[1]);
        if (!started) {
            FPid = 0;
            close(fds[0]);
            return;
        }
        std::string number;
        pollfd p{fds[0], POLLIN, 0};
        char c = 0;
        while (poll(&p, 1, 30000) == 1 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        close(fds[0]);
        if (number.empty()) return;
        FName = ":" + number;
        FDisplay = XOpenDisplay(FName.c_str());
    }
    ~TPrivateX() {
        if (FDisplay) XCloseDisplay(FDisplay);
        if (FPid > 0) EndChild(FPid);
    }
    TPrivateX(const TPrivateX&) = delete;
    TPrivateX& operator=(const TPrivateX&) = delete;
    Display* display() const { return FDisplay; }
    const std::string& name() const { return FName; }

    // The mapped top-level window whose title begins with prefix; 0 when none.
    Window FindWindow(std::string_view prefix) const {
        Window root = DefaultRootWindow(FDisplay), parent = 0, *children = nullptr, found = 0;
        unsigned int n = 0;
        if (!XQueryTree(FDisplay, root, &root, &parent, &children, &n)) return 0;
        for (unsigned int i = 0; i < n && !found; ++i) {
            XWindowAttributes a{};
            char* name = nullptr;
            if (XGetWindowAttributes(FDisplay, children[i], &a) && a.map_state == IsViewable &&
                XFetchName(FDisplay, children[i], &name) && name) {
                if (std::string_view(name).substr(0, prefix.size()) == prefix) found = children[i];
                XFree(name);
            }
        }
        if (children) XFree(children);
        return found;
    }

    // Whether a pixel of the rectangle of the screen is lit (its brightest
    // channel 32 or more: a panel's black never is).
    bool Lit(int x, int y, int w, int h) const {
        XImage* img = XGetImage(FDisplay, DefaultRootWindow(FDisplay), x, y, static_cast<unsigned>(w),
                                static_cast<unsigned>(h), AllPlanes, ZPixmap);
        if (!img) return false;
        bool lit = false;
        for (int j = 0; j < h && !lit; ++j)
            for (int i = 0; i < w && !lit; ++i) {
                const unsigned long px = XGetPixel(img, i, j);
                lit = ((px >> 16) & 0xFF) >= 32 || ((px >> 8) & 0xFF) >= 32 || (px & 0xFF) >= 32;
            }
        XDestroyImage(img);
        return lit;
    }

    // What a window manager sends when the user clicks the window's close button.
    void AskToClose(Window w) const {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = w;
        e.xclient.message_type = XInternAtom(FDisplay, "WM_PROTOCOLS", False);
        e.xclient.format = 32;
        e.xclient.data.l[0] = static_cast<long>(XInternAtom(FDisplay, "WM_DELETE_WINDOW", False));
        e.xclient.data.l[1] = CurrentTime;
        XSendEvent(FDisplay, w, False, NoEventMask, &e);
        XFlush(FDisplay);
    }

private:
    pid_t FPid = 0;
    std::string FName;
    Display* FDisplay = nullptr;
};

// korvaViewer started in folder on the display, as a user starts it (no
// picture asked for); standard output and error to out. The private display
// has no desktop session: the session bus of whoever runs the test is kept
// out (Qt's bus thread would otherwise talk to it, and leave a buffer of the
// bus library behind at exit), and the runtime folder is the test's own.
pid_t StartViewer(const fs::path& folder, const std::string& display, const fs::path& home, const fs::path& out) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string_view v(*e);
        const std::string_view name = v.substr(0, v.find('=') + 1);
        if (name != "DISPLAY=" && name != "QT_QPA_PLATFORM=" && name != "KORVA_SCREENSHOT=" &&
            name != "XDG_CACHE_HOME=" && name != "XDG_RUNTIME_DIR=" && name != "DBUS_SESSION_BUS_ADDRESS=")
            env.emplace_back(v);
    }
    fs::create_directories(home / "runtime");
    fs::permissions(home / "runtime", fs::perms::owner_all);
    env.push_back("DISPLAY=" + display);
    env.push_back("QT_QPA_PLATFORM=xcb");
    env.push_back("XDG_CACHE_HOME=" + (home / "cache").string());
    env.push_back("XDG_RUNTIME_DIR=" + (home / "runtime").string());
    env.push_back("DBUS_SESSION_BUS_ADDRESS=disabled:");
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addchdir_np(&fa, folder.c_str());
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    char* argv[] = {const_cast<char*>(KORVA_VIEWER_BIN), nullptr};
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, KORVA_VIEWER_BIN, &fa, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&fa);
    return rc == 0 ? pid : 0;
}

} // namespace

// On a real X server, as a user runs it: korvaViewer shows the first panel of
// its first study (an image, or the text saying why there is none) and ends,
// with status 0, when the window manager asks its main window to close, also
// while a notice about the medium is open beside it. Media: ours, one with
// damaged files, and real MR series indexed by DCMTK, as stored and with every
// name lower-cased.
TEST(KorvaViewer, ShowsTheFirstStudyAndEndsWhenClosed) {
    TPrivateX x;
    if (!x.display()) GTEST_SKIP() << "no private X server (install xvfb)";
    test::ScopedTempDir tmp("viewer_close");
    const fs::path sample = tmp.path() / "sample";
    ASSERT_EQ(test::RunExitCode({KORVA_MAKESAMPLE_BIN, sample.string()}), 0);
    // Damaged: truncated, empty, random bytes, missing, 4 GiB of zeros.
    const fs::path damaged = tmp.path() / "damaged";
    fs::copy(sample, damaged, fs::copy_options::recursive);
    const fs::path ct = damaged / "DICOM" / "ST1" / "SE1";
    fs::resize_file(ct / "I0001", 3000);
    fs::resize_file(ct / "I0002", 0);
    {
        std::ofstream f(ct / "I0003", std::ios::binary | std::ios::trunc);
        for (uint32_t i = 0, v = 12345; i < 70000; ++i) f.put(static_cast<char>((v = v * 1103515245u + 12345u) >> 24));
    }
    fs::remove(ct / "I0004");
    fs::resize_file(ct / "I0005", uint64_t{4} << 30);
    std::vector<fs::path> media{sample, damaged};
    const fs::path shared = test::SharedDataDir();
    if (!shared.empty() && fs::is_directory(shared / "dicomdirtests" / "98892003")) {
        const fs::path mr = tmp.path() / "mr", lower = tmp.path() / "mrlower";
        fs::create_directories(mr);
        fs::copy(shared / "dicomdirtests" / "98892003", mr / "98892003", fs::copy_options::recursive);
        ASSERT_EQ(test::RunExitCode({"dcmmkdir", "-q", "+r", "+I", "+id", mr.string(), "+D", (mr / "DICOMDIR").string()}), 0);
        fs::copy(mr, lower, fs::copy_options::recursive);
        RenameTree(lower, Lower);
        media.push_back(mr);
        media.push_back(lower);
    }
    for (const fs::path& m : media) {
        SCOPED_TRACE(m.filename().string());
        const fs::path out = tmp.path() / (m.filename().string() + ".txt");
        const pid_t pid = StartViewer(m, x.name(), tmp.path() / "home", out);
        ASSERT_GT(pid, 0);
        const auto deadline = Clock::now() + std::chrono::seconds(60);
        Window main = 0;
        while (!(main = x.FindWindow("Viewer - ver")) && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        XWindowAttributes a{};
        const bool mapped = main && XGetWindowAttributes(x.display(), main, &a);
        // The middle of the first of the four panels: the image or the reason,
        // never a border or a corner text.
        bool shown = false;
        while (mapped && !(shown = x.Lit(a.x + a.width / 10, a.y + a.height / 10, a.width / 4, a.height / 4)) &&
               Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_TRUE(shown) << ReadAll(out);
        if (main) x.AskToClose(main);
        const std::optional<int> status = WaitEnd(pid, Clock::now() + std::chrono::seconds(30));
        if (!status) EndChild(pid);
        ASSERT_TRUE(status.has_value()) << "still running after its main window was closed\n" << ReadAll(out);
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status << "\n" << ReadAll(out);
    }
}
#endif
