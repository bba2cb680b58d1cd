// Start-up: the switches and the buffer folder of the process-wide state, and
// korvaViewer itself run on media (ours and one that DCMTK indexes) and on a
// folder without a DICOMDIR; on a private X server, closed as a user closes it,
// driven by a user's clicks and keys, and its screen read back.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QByteArray>
#include <QImage>
#include <QRect>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>

#include "platform/identity.h"
#include "testsupport/korva_test.h"
#include "testsupport/open_files.h"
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
#include <X11/keysym.h>
// The user's clicks and keys go in as XTEST requests, written here.
#include <X11/Xlibint.h>
#include <X11/extensions/xtestconst.h>
#include <X11/extensions/xtestproto.h>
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

// The viewer window's fixed layout: the tool column, 76 px wide, at the right;
// the series strip, 136 px high, at the bottom; the panels in the rest, an
// n x n grid with 3 px between them and around them.
constexpr int kToolColumn = 76, kStripHeight = 136, kPanelGap = 3;

// Panel i (row by row) of the n x n layout in a viewer window of w x h.
QRect PanelOfLayout(int w, int h, int n, int i) {
    const int cw = (w - kToolColumn - kPanelGap * (n + 1)) / n, rh = (h - kStripHeight - kPanelGap * (n + 1)) / n;
    return {kPanelGap + (i % n) * (cw + kPanelGap), kPanelGap + (i / n) * (rh + kPanelGap), cw, rh};
}

// The middle ninth of a rectangle.
QRect Middle(const QRect& r) { return {r.x() + r.width() / 3, r.y() + r.height() / 3, r.width() / 3, r.height() / 3}; }

// The share of the pixels of r lit grey (every channel 32 or more): a
// picture, neither a panel's black nor a coloured text.
double LitShare(const QImage& img, const QRect& r) {
    const QRect in = r.intersected(img.rect());
    if (in.isEmpty()) return 0;
    int64_t lit = 0;
    for (int y = in.top(); y <= in.bottom(); ++y)
        for (int x = in.left(); x <= in.right(); ++x) {
            const QRgb c = img.pixel(x, y);
            lit += qRed(c) >= 32 && qGreen(c) >= 32 && qBlue(c) >= 32;
        }
    return static_cast<double>(lit) / (static_cast<double>(in.width()) * in.height());
}

// A pixel of the corner texts' green (OVERLAY_COLOR 65280, drawn without
// antialiasing): nothing else on the viewer window has that colour.
bool IsTextGreen(QRgb c) { return qGreen(c) >= 192 && qRed(c) < 64 && qBlue(c) < 64; }

bool AnyTextGreen(const QImage& img, const QRect& r) {
    const QRect in = r.intersected(img.rect());
    for (int y = in.top(); y <= in.bottom(); ++y)
        for (int x = in.left(); x <= in.right(); ++x)
            if (IsTextGreen(img.pixel(x, y))) return true;
    return false;
}

// A pixel of the default corner texts' white: brighter than any grey of a
// picture's dark corner.
bool IsTextWhite(QRgb c) { return qRed(c) >= 224 && qGreen(c) >= 224 && qBlue(c) >= 224; }

// The height in pixels of each line of corner text in r: each run of rows
// holding some of the texts' colour (green unless told), top to bottom (the
// lines of the left and right corners stand on the same rows).
std::vector<int> TextLineHeights(const QImage& img, const QRect& r, bool (*isText)(QRgb) = IsTextGreen) {
    auto anyText = [&](int y) {
        for (int x = r.left(); x <= r.right(); ++x)
            if (img.rect().contains(x, y) && isText(img.pixel(x, y))) return true;
        return false;
    };
    std::vector<int> heights;
    int run = 0;
    for (int y = r.top(); y <= r.bottom() + 1; ++y) {
        if (y <= r.bottom() && anyText(y)) {
            ++run;
        } else if (run > 0) {
            heights.push_back(run);
            run = 0;
        }
    }
    return heights;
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
        // A folder that cannot be made falls back to the default, and the log
        // says which is used and why.
        std::ofstream("korvaViewer.conf") << "{MAIN}\nPATH_BUFFER=" << (tmp.path() / "file" / "sub").string() << "\n";
        struct TLogged : TNullStudyHost {
            std::vector<std::string> lines;
            void LogLine(int level, const std::string& line) override {
                lines.push_back(std::to_string(level) + " " + line);
            }
        } logged;
        InitKernel(1, argv, logged);
        EXPECT_EQ(MainConfig.PathBuffer, tmp.path() / "cache" / "KorvaBuffer");
        EXPECT_EQ(logged.lines, std::vector<std::string>{"3 Non posso creare la directory del buffer \"" +
                                                         (tmp.path() / "file" / "sub").string() +
                                                         "\" (PATH_BUFFER): Not a directory; uso la directory del "
                                                         "buffer predefinita \"" +
                                                         (tmp.path() / "cache" / "KorvaBuffer").string() + "\""});
        DoneKernel();
        std::ofstream("korvaViewer.conf") << "{MAIN}\nPATH_BUFFER=" << (tmp.path() / "mine").string() << "\n";
        logged.lines.clear();
        InitKernel(1, argv, logged);
        EXPECT_EQ(MainConfig.PathBuffer, tmp.path() / "mine");
        EXPECT_EQ(logged.lines, std::vector<std::string>{});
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

// "korvaViewer FOLDER" run from elsewhere opens the medium in FOLDER as if
// started there: its study shown, its configuration read (the buffer folder
// it names made), whether FOLDER is given absolute or relative.
TEST(KorvaViewer, OpensTheMediumOfTheFolderGiven) {
    if (!std::getenv("DISPLAY")) setenv("QT_QPA_PLATFORM", "offscreen", 0);
    test::ScopedTempDir tmp("viewer_folder");
    const fs::path sample = tmp.path() / "sample", elsewhere = tmp.path() / "elsewhere";
    ASSERT_EQ(test::RunExitCode({KORVA_MAKESAMPLE_BIN, sample.string()}), 0);
    fs::create_directories(elsewhere);
    for (const std::string& given : {sample.string(), std::string("../sample"), (sample / "DICOMDIR").string()}) {
        SCOPED_TRACE(given);
        const fs::path buffer = tmp.path() / ("buffer" + std::to_string(given.size()));
        std::ofstream(sample / "korvaViewer.conf") << "{MAIN}\nPATH_BUFFER=" << buffer.string() << "\n";
        const fs::path shot = tmp.path() / "shot.png", out = tmp.path() / "out.txt";
        int status = 0;
        InFolder(elsewhere, tmp.path() / "cache", [&] {
            setenv("KORVA_SCREENSHOT", shot.c_str(), 1);
            ASSERT_TRUE(test::Spawn({"timeout", "120", KORVA_VIEWER_BIN, given}, out, status, true));
            unsetenv("KORVA_SCREENSHOT");
        });
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << ReadAll(out);
        EXPECT_NE(ReadAll(out).find("shown study 1.2.826.0.1.3680043.9.7391.1"), std::string::npos) << ReadAll(out);
        EXPECT_TRUE(fs::is_directory(buffer));
    }
    // A folder that is not there: start-up says so, naming it, not the folder it was started in.
    const fs::path out = tmp.path() / "out.txt";
    int status = 0;
    InFolder(elsewhere, tmp.path() / "cache", [&] {
        setenv("KORVA_SCREENSHOT", (tmp.path() / "shot.png").c_str(), 1);
        ASSERT_TRUE(test::Spawn({"timeout", "120", KORVA_VIEWER_BIN, "../nothere"}, out, status, true));
        unsetenv("KORVA_SCREENSHOT");
    });
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1) << ReadAll(out);
    EXPECT_NE(ReadAll(out).find("\"../nothere\""), std::string::npos) << ReadAll(out);
    EXPECT_EQ(ReadAll(out).find(elsewhere.string()), std::string::npos) << ReadAll(out);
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

    // The screen's rectangle (clipped to the screen), as a picture.
    QImage Grab(int x, int y, int w, int h) const {
        const int sw = DisplayWidth(FDisplay, DefaultScreen(FDisplay)), sh = DisplayHeight(FDisplay, DefaultScreen(FDisplay));
        const QRect r = QRect(x, y, w, h).intersected(QRect(0, 0, sw, sh));
        if (r.isEmpty()) return {};
        XImage* img = XGetImage(FDisplay, DefaultRootWindow(FDisplay), r.x(), r.y(), static_cast<unsigned>(r.width()),
                                static_cast<unsigned>(r.height()), AllPlanes, ZPixmap);
        if (!img) return {};
        QImage out(r.width(), r.height(), QImage::Format_RGB32);
        for (int j = 0; j < r.height(); ++j)
            for (int i = 0; i < r.width(); ++i) {
                const unsigned long px = XGetPixel(img, i, j);
                out.setPixel(i, j, qRgb((px >> 16) & 0xFF, (px >> 8) & 0xFF, px & 0xFF));
            }
        XDestroyImage(img);
        return out;
    }

    // How many top-level windows are mapped (a menu that opens is one more).
    int CountMapped() const {
        Window root = DefaultRootWindow(FDisplay), parent = 0, *children = nullptr;
        unsigned int n = 0;
        if (!XQueryTree(FDisplay, root, &root, &parent, &children, &n)) return 0;
        int mapped = 0;
        for (unsigned int i = 0; i < n; ++i) {
            XWindowAttributes a{};
            mapped += XGetWindowAttributes(FDisplay, children[i], &a) && a.map_state == IsViewable;
        }
        if (children) XFree(children);
        return mapped;
    }

    // Whether the server takes input made up by a client (XTEST).
    bool HasXTest() {
        int event = 0, error = 0;
        return XQueryExtension(FDisplay, XTestExtensionName, &FXTest, &event, &error);
    }
    // The user's hand: the pointer moved to (x, y), then button 1 pressed and
    // let go; a key pressed and let go.
    void Click(int x, int y) {
        FakeInput(MotionNotify, 0, x, y);
        FakeInput(ButtonPress, 1);
        FakeInput(ButtonRelease, 1);
        XSync(FDisplay, False);
    }
    void Key(KeySym key) {
        const KeyCode code = XKeysymToKeycode(FDisplay, key);
        FakeInput(KeyPress, code);
        FakeInput(KeyRelease, code);
        XSync(FDisplay, False);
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
    // One XTEST FakeInput request (absolute pointer motion, or a button or key).
    void FakeInput(int type, int detail, int x = 0, int y = 0) {
        Display* dpy = FDisplay;  // the name Xlib's request macros use
        LockDisplay(dpy);
        xXTestFakeInputReq* req = nullptr;
        GetReq(XTestFakeInput, req);
        req->reqType = static_cast<CARD8>(FXTest);
        req->xtReqType = X_XTestFakeInput;
        req->type = static_cast<BYTE>(type);
        req->detail = static_cast<BYTE>(detail);
        req->time = CurrentTime;
        req->root = type == MotionNotify ? DefaultRootWindow(FDisplay) : 0;
        req->rootX = static_cast<INT16>(x);
        req->rootY = static_cast<INT16>(y);
        req->deviceid = 0;
        UnlockDisplay(dpy);
        SyncHandle();
    }

    pid_t FPid = 0;
    std::string FName;
    Display* FDisplay = nullptr;
    int FXTest = 0;  // the extension's major opcode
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
        if (name != "DISPLAY=" && name != "QT_QPA_PLATFORM=" && name != "KORVA_SCREENSHOT=" && name != "HOME=" &&
            name != "XDG_CACHE_HOME=" && name != "XDG_RUNTIME_DIR=" && name != "DBUS_SESSION_BUS_ADDRESS=")
            env.emplace_back(v);
    }
    fs::create_directories(home / "runtime");
    fs::permissions(home / "runtime", fs::perms::owner_all);
    env.push_back("DISPLAY=" + display);
    env.push_back("QT_QPA_PLATFORM=xcb");
    env.push_back("HOME=" + home.string());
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

// The viewer's main window on x, once mapped; 0 when it is not by the deadline.
Window WaitForMainWindow(const TPrivateX& x, Clock::time_point deadline) {
    Window main = 0;
    while (!(main = x.FindWindow("Viewer - ver")) && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return main;
}

// korvaViewer started in folder (StartViewer), and its main window once
// mapped by the deadline (none, and not mapped, when it is not).
struct TViewerOnX {
    pid_t pid = 0;
    Window main = 0;
    XWindowAttributes a{};
    bool mapped = false;
};
TViewerOnX ShowViewer(const TPrivateX& x, const fs::path& folder, const fs::path& home, const fs::path& out,
                      Clock::time_point deadline) {
    TViewerOnX v;
    v.pid = StartViewer(folder, x.name(), home, out);
    if (v.pid <= 0) return v;
    v.main = WaitForMainWindow(x, deadline);
    v.mapped = v.main && XGetWindowAttributes(x.display(), v.main, &v.a);
    return v;
}

// The picture of a window's area of the screen; empty when it is gone.
QImage GrabWindow(const TPrivateX& x, Window w) {
    XWindowAttributes a{};
    if (!XGetWindowAttributes(x.display(), w, &a)) return {};
    return x.Grab(a.x, a.y, a.width, a.height);
}

// Whether the middle of the first of the viewer's four panels lights up by
// the deadline: the image or the reason, never a border or a corner text.
bool FirstPanelShown(const TPrivateX& x, Window main, Clock::time_point deadline) {
    XWindowAttributes a{};
    if (!main || !XGetWindowAttributes(x.display(), main, &a)) return false;
    while (!x.Lit(a.x + a.width / 10, a.y + a.height / 10, a.width / 4, a.height / 4)) {
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

// Closes the viewer's main window as a user does; its exit status, or
// nothing when it had to be killed.
std::optional<int> CloseViewer(const TPrivateX& x, Window main, pid_t pid) {
    if (main) x.AskToClose(main);
    const std::optional<int> status = WaitEnd(pid, Clock::now() + std::chrono::seconds(30));
    if (!status) EndChild(pid);
    return status;
}

// The layout button is the second of the tool column's buttons (34 px high,
// 4 px apart, 6 px below the column's top, 68 px wide in the column's
// middle): its middle is 61 px down and 38 px in from the window's right edge.
// Its menu holds "1 X 1", "1 X 2", "2 X 2", "3 X 3": the 3 x 3 layout is
// chosen from it by a user's click and keys.
void ChooseThreeByThree(TPrivateX& x, const XWindowAttributes& a, Clock::time_point deadline) {
    constexpr int kLayoutButtonFromRight = 38, kLayoutButtonDown = 6 + 34 + 4 + 17;
    const int shownBefore = x.CountMapped();
    x.Click(a.x + a.width - kLayoutButtonFromRight, a.y + kLayoutButtonDown);
    // The keys once the menu is up (a window more on the screen).
    while (x.CountMapped() <= shownBefore && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    for (int i = 0; i < 4; ++i) x.Key(XK_Down);
    x.Key(XK_Return);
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
        const Window main = WaitForMainWindow(x, deadline);
        EXPECT_TRUE(FirstPanelShown(x, main, deadline)) << ReadAll(out);
        if (main) x.AskToClose(main);
        const std::optional<int> status = WaitEnd(pid, Clock::now() + std::chrono::seconds(30));
        if (!status) EndChild(pid);
        ASSERT_TRUE(status.has_value()) << "still running after its main window was closed\n" << ReadAll(out);
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status << "\n" << ReadAll(out);
    }
}

// With the default settings (the medium read on the GUI thread), image files
// each followed by 8 GiB of zeros (sparse) cost what the images cost: the
// window shows the first study, and closing it ends the program promptly
// (far within the time a read of the zeros takes).
TEST(KorvaViewer, ImagesFollowedByGigabytesOfZerosShowAndCloseAtOnce) {
    TPrivateX x;
    if (!x.display()) GTEST_SKIP() << "no private X server (install xvfb)";
    test::ScopedTempDir tmp("viewer_zeros");
    const fs::path medium = tmp.path() / "zeros";
    ASSERT_EQ(test::RunExitCode({KORVA_MAKESAMPLE_BIN, medium.string()}), 0);
    int padded = 0;
    for (const auto& e : fs::recursive_directory_iterator(medium / "DICOM"))
        if (e.is_regular_file()) {
            fs::resize_file(e.path(), e.file_size() + (uint64_t{8} << 30));
            ++padded;
        }
    ASSERT_GT(padded, 0);
    const fs::path out = tmp.path() / "out.txt";
    const pid_t pid = StartViewer(medium, x.name(), tmp.path() / "home", out);
    ASSERT_GT(pid, 0);
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    const Window main = WaitForMainWindow(x, deadline);
    EXPECT_TRUE(FirstPanelShown(x, main, deadline)) << ReadAll(out);
    const auto asked = Clock::now();
    const std::optional<int> status = CloseViewer(x, main, pid);
    const auto took = Clock::now() - asked;
    ASSERT_TRUE(status.has_value()) << "still running after its main window was closed\n" << ReadAll(out);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status << "\n" << ReadAll(out);
    EXPECT_LT(took, std::chrono::seconds(10)) << std::chrono::duration<double>(took).count() << " s";
}

// A study of 1,500 images read in the background, under the limit of open
// files a desktop session gets (1,024): while its loader links every image
// the viewer holds few files open, draws, and ends when its window is closed
// (out of descriptors, its connection to the X server would hang).
TEST(KorvaViewer, AStudyOfThousandsOfImagesHoldsFewFilesOpen) {
    TPrivateX x;
    if (!x.display()) GTEST_SKIP() << "no private X server (install xvfb)";
    test::ScopedTempDir tmp("viewer_many");
    const fs::path medium = tmp.path() / "many";
    ASSERT_EQ(test::RunExitCode({KORVA_MAKESAMPLE_BIN, "--shape", "1", "1500", medium.string()}), 0);
    std::string conf = ReadAll(medium / "korvaViewer.conf");
    ASSERT_EQ(conf.rfind("{MAIN}\n", 0), 0u) << conf;
    conf.insert(7, "LOAD_CD_WITH_THREAD=1\n");
    std::ofstream(medium / "korvaViewer.conf", std::ios::trunc) << conf;

    const fs::path out = tmp.path() / "out.txt";
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    TViewerOnX v;
    {
        // Inherited by the viewer only.
        const test::TOpenFileLimit limit(1024);
        ASSERT_TRUE(limit.ok());
        v = ShowViewer(x, medium, tmp.path() / "home", out, deadline);
    }
    ASSERT_GT(v.pid, 0);
    EXPECT_TRUE(FirstPanelShown(x, v.main, deadline)) << ReadAll(out);
    // Linking 1,500 headers takes well under a second; watched for five.
    int most = 0;
    for (const auto until = Clock::now() + std::chrono::seconds(5); Clock::now() < until;) {
        if (const int n = test::OpenDescriptors(v.pid); n > most) most = n;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_LT(most, 300) << ReadAll(out);
    const std::optional<int> status = CloseViewer(x, v.main, v.pid);
    ASSERT_TRUE(status.has_value()) << "still running after its main window was closed\n" << ReadAll(out);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status << "\n" << ReadAll(out);
}

// In the 3 x 3 layout, chosen from the layout button's menu by a user's click
// and keys, the corner texts of a panel stay readable: every line on the
// screen stands at least 8 pixels high.
TEST(KorvaViewer, CornerTextsOfTheThreeByThreeLayoutAreReadable) {
    TPrivateX x;
    if (!x.display()) GTEST_SKIP() << "no private X server (install xvfb)";
    if (!x.HasXTest()) GTEST_SKIP() << "the X server takes no made-up input (XTEST)";
    test::ScopedTempDir tmp("viewer_corners");
    const fs::path sample = tmp.path() / "sample";
    ASSERT_EQ(test::RunExitCode({KORVA_MAKESAMPLE_BIN, sample.string()}), 0);
    // The sample's corner texts, in green: found on the screen by their colour.
    std::string conf = ReadAll(sample / "korvaViewer.conf");
    ASSERT_EQ(conf.rfind("{MAIN}\n", 0), 0u) << conf;
    conf.insert(7, "OVERLAY_COLOR=65280\n");
    std::ofstream(sample / "korvaViewer.conf", std::ios::trunc) << conf;

    const fs::path out = tmp.path() / "out.txt";
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    auto [pid, main, a, mapped] = ShowViewer(x, sample, tmp.path() / "home", out, deadline);
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(mapped) << ReadAll(out);
    // The first study on the starting 2 x 2 layout: its first panel's texts are up.
    QImage screen;
    while (mapped && !AnyTextGreen(screen = GrabWindow(x, main), PanelOfLayout(a.width, a.height, 2, 0)) &&
           Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (mapped) XGetWindowAttributes(x.display(), main, &a);  // where it stands now

    ChooseThreeByThree(x, a, deadline);

    // The 3 x 3 layout is on the screen once the first panel's bottom-right
    // text stands in that panel's corner (in 2 x 2 that spot is inside the
    // first panel's picture); then the lines, once two looks agree.
    const QRect first = PanelOfLayout(a.width, a.height, 3, 0);
    const QRect corner(first.right() - 40, first.bottom() - 24, 40, 24);
    std::vector<int> heights, before;
    while (mapped && Clock::now() < deadline) {
        screen = GrabWindow(x, main);
        if (AnyTextGreen(screen, corner)) {
            heights = TextLineHeights(screen, first);
            if (!heights.empty() && heights == before) break;
            before = heights;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    screen.save(QString::fromStdString((tmp.path() / "shot.png").string()), "PNG");
    const std::optional<int> status = CloseViewer(x, main, pid);
    ASSERT_TRUE(status.has_value()) << "still running after its main window was closed\n" << ReadAll(out);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status << "\n" << ReadAll(out);

    // The sample's three lines at the top and three at the bottom all fit a
    // 3 x 3 panel of this screen, each apart from the next (lines that run
    // into each other are counted as one).
    std::string shown;
    for (int h : heights) shown += std::to_string(h) + " ";
    EXPECT_EQ(heights.size(), 6u) << "line heights: " << shown;
    for (int h : heights) EXPECT_GE(h, 8) << "line heights: " << shown;
}

// A medium written elsewhere (indexed by DCMTK, no configuration beside it),
// opened from a fresh home folder, shows whose images these are: the default
// corner texts in their default white, patient, ID and birth date top left,
// window/level and frame bottom right; also where the folder's configuration
// has no OVERLAY section. Where it has one, its texts stand instead.
TEST(KorvaViewer, MediumFromElsewhereShowsWhoseImagesTheseAre) {
    TPrivateX x;
    if (!x.display()) GTEST_SKIP() << "no private X server (install xvfb)";
    test::ScopedTempDir tmp("viewer_elsewhere");
    const fs::path sample = tmp.path() / "sample";
    ASSERT_EQ(test::RunExitCode({KORVA_MAKESAMPLE_BIN, sample.string()}), 0);
    struct Case {
        const char* name;
        const char* conf;  // none: no file
        size_t topLeft, topRight, bottomRight;  // lines of text in each corner
    };
    for (const Case& c : {Case{"none", nullptr, 3, 3, 2},
                          Case{"main", "{MAIN}\nQUALITY=80\n{PRESET_WL}\nBrain,80,40\n", 3, 3, 2},
                          Case{"own", "{OVERLAY}\n0:$(0010,0010)\n", 0, 1, 0}}) {
        SCOPED_TRACE(c.name);
        const fs::path m = tmp.path() / c.name;
        fs::create_directories(m);
        fs::copy(sample / "DICOM", m / "DICOM", fs::copy_options::recursive);
        ASSERT_EQ(test::RunExitCode({"dcmmkdir", "-q", "+r", "+id", m.string(), "+D", (m / "DICOMDIR").string()}), 0);
        if (c.conf) std::ofstream(m / "korvaViewer.conf") << c.conf;
        const fs::path out = tmp.path() / (std::string(c.name) + ".txt");
        const auto deadline = Clock::now() + std::chrono::seconds(60);
        auto [pid, main, a, mapped] = ShowViewer(x, m, tmp.path() / ("home-" + std::string(c.name)), out, deadline);
        ASSERT_GT(pid, 0);
        EXPECT_TRUE(mapped) << ReadAll(out);
        // The first panel of the 2 x 2 layout, inside its border of 4: the
        // CT's picture stands in its middle, the corners beside it are the
        // texts' alone.
        std::vector<int> topLeft, topRight, bottomRight, before;
        QImage screen;
        while (mapped && Clock::now() < deadline) {
            XGetWindowAttributes(x.display(), main, &a);
            const QRect p = PanelOfLayout(a.width, a.height, 2, 0).adjusted(4, 4, -4, -4);
            const int w = p.width() / 6, h = 5 * p.height() / 24;
            screen = GrabWindow(x, main);
            topLeft = TextLineHeights(screen, QRect(p.left(), p.top(), w, h), IsTextWhite);
            topRight = TextLineHeights(screen, QRect(p.right() - w, p.top(), w, h), IsTextWhite);
            bottomRight = TextLineHeights(screen, QRect(p.right() - w, p.bottom() - h, w, h), IsTextWhite);
            std::vector<int> now = topLeft;
            now.insert(now.end(), topRight.begin(), topRight.end());
            now.insert(now.end(), bottomRight.begin(), bottomRight.end());
            if (topRight.size() >= c.topRight && now == before) break;
            before = now;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        screen.save(QString::fromStdString((tmp.path() / (std::string(c.name) + ".png")).string()), "PNG");
        const std::optional<int> status = CloseViewer(x, main, pid);
        ASSERT_TRUE(status.has_value()) << "still running after its main window was closed\n" << ReadAll(out);
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status << "\n" << ReadAll(out);
        EXPECT_EQ(topLeft.size(), c.topLeft);
        EXPECT_EQ(topRight.size(), c.topRight);
        EXPECT_EQ(bottomRight.size(), c.bottomRight);
    }
}
#endif

namespace {

// A medium m of a good CT, a colour JPEG and a palette RLE image (in that
// order; indexed by DCMTK while uncompressed, then compressed by DCMTK),
// written through the folder work. skip: dump2dcm is missing.
void MakeCompressedMedium(const fs::path& work, const fs::path& m, bool& skip) {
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
        made.push_back(test::WriteSampleImage(work, name, im));
    if (made[0].empty() || made[1].empty() || made[2].empty()) {
        skip = true;
        return;
    }
    for (size_t i = 0; i < made.size(); ++i) fs::copy_file(made[i], m / "DICOM" / ("IM" + std::to_string(i + 1)));
    ASSERT_EQ(test::RunExitCode({"dcmmkdir", "-q", "+r", "+I", "+id", m.string(), "+D", (m / "DICOMDIR").string()}), 0);
    fs::remove(m / "DICOM" / "IM2");
    fs::remove(m / "DICOM" / "IM3");
    ASSERT_EQ(test::RunExitCode({"dcmcjpeg", "-q", "+eb", made[1].string(), (m / "DICOM" / "IM2").string()}), 0);
    ASSERT_EQ(test::RunExitCode({"dcmcrle", "-q", made[2].string(), (m / "DICOM" / "IM3").string()}), 0);
}

} // namespace

// The compressed medium: the viewer shows the CT as a picture, and its log
// names both compressed files, with the medium's folder, as compressed, not
// as damaged. On a private X server as a user runs it; off screen where there
// is none.
TEST(KorvaViewer, LogNamesCompressedImagesOfTheMedium) {
    test::ScopedTempDir tmp("viewer_compressed");
    const fs::path m = tmp.path() / "medium";
    bool skip = false;
    MakeCompressedMedium(tmp.path(), m, skip);
    if (skip) GTEST_SKIP() << "dump2dcm not available";
    if (HasFatalFailure()) return;
    const fs::path out = tmp.path() / "out.txt", shotFile = tmp.path() / "shot.png";
    const std::string medium = fs::absolute(m).lexically_normal().string();
    const std::vector<std::string> refused{"DICOM\\IM2: Immagine compressa (JPEG, 1.2.840.10008.1.2.4.50)",
                                           "DICOM\\IM3: Immagine compressa (RLE, 1.2.840.10008.1.2.5)"};
    // The log lines under a cache folder.
    auto readLog = [](const fs::path& cache) {
        std::string text;
        std::error_code ec;
        for (fs::recursive_directory_iterator e(cache, ec), end; !ec && e != end; e.increment(ec))
            if (e->path().filename() == "korvaViewer.log") text += ReadAll(e->path());
        return text;
    };
    auto bothLogged = [&](const std::string& text) {
        return std::all_of(refused.begin(), refused.end(), [&](const std::string& kind) {
            return text.find("Immagine non leggibile: " + medium + ": " + kind) != std::string::npos;
        });
    };
    fs::path cache;
    QImage shot;
    bool onX = false;
#if KORVA_TEST_X11
    TPrivateX x;
    if (x.display()) {
        onX = true;
        cache = tmp.path() / "home" / "cache";
        const auto deadline = Clock::now() + std::chrono::seconds(60);
        auto [pid, main, a, mapped] = ShowViewer(x, m, tmp.path() / "home", out, deadline);
        ASSERT_GT(pid, 0);
        EXPECT_TRUE(mapped) << ReadAll(out);
        // The CT in the first panel of the 2 x 2 layout, the other two refused.
        while (mapped && Clock::now() < deadline) {
            shot = GrabWindow(x, main);
            if (LitShare(shot, Middle(PanelOfLayout(a.width, a.height, 2, 0))) > 0.5 && bothLogged(readLog(cache))) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        shot.save(QString::fromStdString(shotFile.string()), "PNG");
        const std::optional<int> status = CloseViewer(x, main, pid);
        ASSERT_TRUE(status.has_value()) << "still running after its main window was closed\n" << ReadAll(out);
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status << "\n" << ReadAll(out);
    }
#endif
    if (!onX) {
        if (!std::getenv("DISPLAY")) setenv("QT_QPA_PLATFORM", "offscreen", 0);
        cache = tmp.path() / "cache";
        int status = 0;
        InFolder(m, cache, [&] {
            setenv("KORVA_SCREENSHOT", shotFile.c_str(), 1);
            ASSERT_TRUE(test::Spawn({"timeout", "120", KORVA_VIEWER_BIN}, out, status, true));
            unsetenv("KORVA_SCREENSHOT");
        });
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << ReadAll(out);
        shot.load(QString::fromStdString(shotFile.string()));
    }
    // Most of the first panel's middle is the CT's picture.
    EXPECT_GT(LitShare(shot, Middle(PanelOfLayout(shot.width(), shot.height(), 2, 0))), 0.5)
        << "the CT is not shown: " << shotFile.string();
    const std::string log = readLog(cache);
    EXPECT_TRUE(bothLogged(log)) << log;
    EXPECT_EQ(log.find("IM1"), std::string::npos) << log;
    EXPECT_EQ(log.find("Photometric"), std::string::npos) << log;
}


#if KORVA_TEST_X11
// In every layout, the text saying why a panel's image cannot be shown stays
// within the panel: wrapped to its width, no line runs to either side. The
// JPEG image of the compressed medium, second in the study, measured on the
// screen in the starting 2 x 2 layout and in 3 x 3 chosen by a user.
TEST(KorvaViewer, RefusalTextStaysWithinItsPanel) {
    TPrivateX x;
    if (!x.display()) GTEST_SKIP() << "no private X server (install xvfb)";
    if (!x.HasXTest()) GTEST_SKIP() << "the X server takes no made-up input (XTEST)";
    test::ScopedTempDir tmp("viewer_refusal");
    const fs::path m = tmp.path() / "medium";
    bool skip = false;
    MakeCompressedMedium(tmp.path(), m, skip);
    if (skip) GTEST_SKIP() << "dump2dcm not available";
    if (HasFatalFailure()) return;
    // The panel's texts in green: found on the screen by their colour; no
    // corner texts (one line of an attribute the images lack), only the reason.
    std::ofstream(m / "korvaViewer.conf") << "{MAIN}\nOVERLAY_COLOR=65280\n{OVERLAY}\n0:$(0009,0001)\n";
    const fs::path out = tmp.path() / "out.txt";
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    auto [pid, main, a, mapped] = ShowViewer(x, m, tmp.path() / "home", out, deadline);
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(mapped) << ReadAll(out);
    struct TShownText {
        QRect area;               // the panel's drawing area (inside its border of 4)
        std::vector<int> lines;   // heights of the lines of text, top to bottom
        int left = -1, right = -1;  // the outermost columns of text
    };
    std::vector<TShownText> shown;
    for (const int n : {2, 3}) {
        if (n == 3 && mapped) ChooseThreeByThree(x, a, deadline);
        const QRect area = PanelOfLayout(a.width, a.height, n, 1).adjusted(4, 4, -4, -4);
        // The text is up in this layout once two looks agree (the 2 x 2
        // panel's area holds no 3 x 3 panel's text at its top left).
        TShownText t{area, {}};
        std::vector<int> before;
        QImage screen;
        while (mapped && Clock::now() < deadline) {
            screen = GrabWindow(x, main);
            t.lines = TextLineHeights(screen, area);
            if (!t.lines.empty() && t.lines == before) break;
            before = t.lines;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        screen.save(QString::fromStdString((tmp.path() / ("shot" + std::to_string(n) + ".png")).string()), "PNG");
        for (int xx = area.left(); xx <= area.right(); ++xx)
            if (AnyTextGreen(screen, QRect(xx, area.top(), 1, area.height()))) {
                if (t.left < 0) t.left = xx;
                t.right = xx;
            }
        shown.push_back(t);
        if (n == 2) XGetWindowAttributes(x.display(), main, &a);  // where it stands now
    }
    const std::optional<int> status = CloseViewer(x, main, pid);
    ASSERT_TRUE(status.has_value()) << "still running after its main window was closed\n" << ReadAll(out);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status << "\n" << ReadAll(out);
    for (const TShownText& t : shown) {
        SCOPED_TRACE(t.area.width());
        // The file's line and the reason's, the reason wrapped in 3 x 3.
        EXPECT_GE(t.lines.size(), t.area.width() < 500 ? 3u : 2u);
        EXPECT_GT(t.left, t.area.left() + 1);
        EXPECT_LT(t.right, t.area.right() - 1);
    }
}
#endif
