// korva_first_pixel: times a program from the user's side, on the X display of
// DISPLAY (a private Xvfb), reading the screen as a user's eyes would.
//
//   korva_first_pixel [--out FILE] [--timeout-ms N] --exit -- PROGRAM ARGS...
//       milliseconds from starting PROGRAM to its exit (status 0 required)
//   korva_first_pixel [--out FILE] [--timeout-ms N] --rect X,Y,W,H -- PROGRAM ARGS...
//       milliseconds from starting PROGRAM to the first lit pixel inside that
//       rectangle of the root window; PROGRAM is then ended
//   korva_first_pixel [--out FILE] [--timeout-ms N] --find-panel -- PROGRAM ARGS...
//       waits until the screen has stayed still for a while after PROGRAM's
//       window appeared, prints the top-left-most black area of the screen (at
//       least 64 x 64, inset by 8 pixels) as X,Y,W,H and ends PROGRAM; with
//       --save FILE also writes that screen as a binary PPM picture
//
// The time is taken from just before the child is spawned (CLOCK_MONOTONIC),
// so it holds the dynamic loading, the library start-up and the first paint.
// PROGRAM's output goes to FILE (default /dev/null). A lit pixel is one whose
// brightest channel reaches 32: the panel's own black never does. Exit status
// 0 with the number printed, 1 when PROGRAM failed or the deadline passed, 2 on
// bad arguments or no display.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstddef>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace {

double NowMs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

void SleepMs(int ms) {
    timespec t{ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
    nanosleep(&t, nullptr);
}

struct Rect {
    int x = 0, y = 0, w = 0, h = 0;
};

// The pixels of a rectangle of the root window as 0xRRGGBB words.
class TScreen {
public:
    TScreen() : FDpy(XOpenDisplay(nullptr)) {}
    ~TScreen() {
        if (FDpy) XCloseDisplay(FDpy);
    }
    TScreen(const TScreen&) = delete;
    TScreen& operator=(const TScreen&) = delete;
    bool Ok() const { return FDpy != nullptr; }
    Rect Whole() const {
        const int s = DefaultScreen(FDpy);
        return {0, 0, DisplayWidth(FDpy, s), DisplayHeight(FDpy, s)};
    }
    bool Grab(const Rect& r, std::vector<uint32_t>& out) {
        XImage* img = XGetImage(FDpy, DefaultRootWindow(FDpy), r.x, r.y, static_cast<unsigned>(r.w),
                                static_cast<unsigned>(r.h), AllPlanes, ZPixmap);
        if (!img) return false;
        out.resize(static_cast<size_t>(r.w) * static_cast<size_t>(r.h));
        const bool words = img->bits_per_pixel == 32 && img->byte_order == LSBFirst;
        for (int y = 0; y < r.h; ++y) {
            uint32_t* row = out.data() + static_cast<size_t>(y) * static_cast<size_t>(r.w);
            if (words) {
                // The usual 24-bit visual: 0x00RRGGBB words, read in one go.
                std::memcpy(row, img->data + static_cast<ptrdiff_t>(y) * img->bytes_per_line, static_cast<size_t>(r.w) * 4);
                for (int x = 0; x < r.w; ++x) row[x] &= 0xFFFFFFu;
            } else {
                for (int x = 0; x < r.w; ++x) row[x] = static_cast<uint32_t>(XGetPixel(img, x, y)) & 0xFFFFFFu;
            }
        }
        XDestroyImage(img);
        return true;
    }

private:
    Display* FDpy;
};

bool Lit(uint32_t p) { return std::max({p >> 16 & 0xFF, p >> 8 & 0xFF, p & 0xFF}) >= 32; }
bool Black(uint32_t p) { return std::max({p >> 16 & 0xFF, p >> 8 & 0xFF, p & 0xFF}) < 8; }

// The child, spawned with its output to a file; ended (TERM, then KILL) when
// it is still running at the end.
class Child {
public:
    bool Start(const std::vector<char*>& argv, const char* out) {
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 1, out, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&fa, 1, 2);
        const int rc = posix_spawnp(&FPid, argv[0], &fa, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&fa);
        if (rc != 0) FPid = -1;
        return rc == 0;
    }
    // The exit status once it has ended; nothing while it runs.
    std::optional<int> Poll() {
        if (FPid < 0) return FStatus;
        int status = 0;
        if (waitpid(FPid, &status, WNOHANG) == FPid) {
            FPid = -1;
            FStatus = status;
        }
        return FStatus;
    }
    ~Child() {
        if (FPid < 0) return;
        kill(FPid, SIGTERM);
        for (int i = 0; i < 500 && !Poll(); ++i) SleepMs(10);
        if (FPid >= 0) {
            kill(FPid, SIGKILL);
            waitpid(FPid, nullptr, 0);
        }
    }

private:
    pid_t FPid = -1;
    std::optional<int> FStatus;
};

// The first 64 x 64 block of black pixels in reading order, grown right and
// down while the pixels stay black, then inset.
std::optional<Rect> FindPanel(const std::vector<uint32_t>& px, int w, int h) {
    constexpr int B = 64, Inset = 8;
    // Summed counts of pixels that are not black.
    std::vector<int> s(static_cast<size_t>(w + 1) * static_cast<size_t>(h + 1), 0);
    auto at = [&](int x, int y) -> int& { return s[static_cast<size_t>(y) * static_cast<size_t>(w + 1) + static_cast<size_t>(x)]; };
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            at(x + 1, y + 1) = at(x, y + 1) + at(x + 1, y) - at(x, y) +
                               (Black(px[static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)]) ? 0 : 1);
    for (int y = 0; y + B <= h; ++y)
        for (int x = 0; x + B <= w; ++x) {
            if (at(x + B, y + B) - at(x, y + B) - at(x + B, y) + at(x, y) != 0) continue;
            auto black = [&](int px_, int py) {
                return Black(px[static_cast<size_t>(py) * static_cast<size_t>(w) + static_cast<size_t>(px_)]);
            };
            int r = x + B, b = y + B;
            while (r < w && black(r, y + B / 2)) ++r;
            while (b < h && black(x + B / 2, b)) ++b;
            return Rect{x + Inset, y + Inset, r - x - 2 * Inset, b - y - 2 * Inset};
        }
    return std::nullopt;
}

void SavePpm(const char* file, const std::vector<uint32_t>& px, int w, int h) {
    FILE* f = std::fopen(file, "wb");
    if (!f) return;
    std::fprintf(f, "P6\n%d %d\n255\n", w, h);
    for (const uint32_t p : px) {
        const unsigned char rgb[3] = {static_cast<unsigned char>(p >> 16), static_cast<unsigned char>(p >> 8),
                                      static_cast<unsigned char>(p)};
        std::fwrite(rgb, 1, 3, f);
    }
    std::fclose(f);
}

int Usage() {
    std::fprintf(stderr,
                 "usage: korva_first_pixel [--out FILE] [--timeout-ms N] (--exit | --rect X,Y,W,H | --find-panel [--save FILE]) "
                 "-- PROGRAM ARGS...\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    enum { NoMode, ExitMode, RectMode, FindPanelMode } mode = NoMode;
    Rect rect;
    const char* out = "/dev/null";
    const char* save = nullptr;
    int timeoutMs = 30000;
    int i = 1;
    for (; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
        const std::string a = argv[i];
        if (a == "--exit") {
            mode = ExitMode;
        } else if (a == "--find-panel") {
            mode = FindPanelMode;
        } else if (a == "--rect" && i + 1 < argc) {
            mode = RectMode;
            if (std::sscanf(argv[++i], "%d,%d,%d,%d", &rect.x, &rect.y, &rect.w, &rect.h) != 4 || rect.w <= 0 ||
                rect.h <= 0)
                return Usage();
        } else if (a == "--save" && i + 1 < argc) {
            save = argv[++i];
        } else if (a == "--out" && i + 1 < argc) {
            out = argv[++i];
        } else if (a == "--timeout-ms" && i + 1 < argc) {
            timeoutMs = std::atoi(argv[++i]);
        } else {
            return Usage();
        }
    }
    if (mode == NoMode || i + 1 >= argc || timeoutMs <= 0) return Usage();
    std::vector<char*> child(argv + i + 1, argv + argc);
    child.push_back(nullptr);

    std::optional<TScreen> screen;
    if (mode != ExitMode) {
        screen.emplace();
        if (!screen->Ok()) {
            std::fprintf(stderr, "korva_first_pixel: no X display\n");
            return 2;
        }
        const Rect whole = screen->Whole();
        if (mode == RectMode && (rect.x < 0 || rect.y < 0 || rect.x + rect.w > whole.w || rect.y + rect.h > whole.h))
            return Usage();
    }
    std::vector<uint32_t> px, before;
    if (mode == FindPanelMode) screen->Grab(screen->Whole(), before);

    const double t0 = NowMs();
    Child c;
    if (!c.Start(child, out)) {
        std::fprintf(stderr, "korva_first_pixel: cannot start %s\n", child[0]);
        return 1;
    }
    const double deadline = t0 + timeoutMs;
    if (mode == ExitMode) {
        for (;;) {
            if (const auto st = c.Poll()) {
                const double ms = NowMs() - t0;
                if (!WIFEXITED(*st) || WEXITSTATUS(*st) != 0) {
                    std::fprintf(stderr, "korva_first_pixel: %s failed\n", child[0]);
                    return 1;
                }
                std::printf("%.1f\n", ms);
                return 0;
            }
            if (NowMs() > deadline) break;
            SleepMs(1);
        }
    } else if (mode == RectMode) {
        while (NowMs() < deadline) {
            if (screen->Grab(rect, px) && std::any_of(px.begin(), px.end(), Lit)) {
                std::printf("%.1f\n", NowMs() - t0);
                return 0;
            }
            if (c.Poll()) {
                std::fprintf(stderr, "korva_first_pixel: %s ended before lighting the area\n", child[0]);
                return 1;
            }
            // The X server serves one client at a time: polls leave it to the program's drawing.
            SleepMs(4);
        }
    } else {
        // Still for a second and a half once it differs from the screen before the start.
        const Rect whole = screen->Whole();
        double still = 0;
        bool changed = false;
        std::vector<uint32_t> last;
        while (NowMs() < deadline && !c.Poll()) {
            screen->Grab(whole, px);
            changed = changed || px != before;
            if (changed && px == last) {
                if (NowMs() - still > 1500) {
                    if (save) SavePpm(save, px, whole.w, whole.h);
                    if (const auto r = FindPanel(px, whole.w, whole.h)) {
                        std::printf("%d,%d,%d,%d\n", r->x, r->y, r->w, r->h);
                        return 0;
                    }
                    std::fprintf(stderr, "korva_first_pixel: no black area on the screen\n");
                    return 1;
                }
            } else {
                still = NowMs();
                last = px;
            }
            SleepMs(50);
        }
    }
    std::fprintf(stderr, "korva_first_pixel: deadline passed\n");
    return 1;
}
