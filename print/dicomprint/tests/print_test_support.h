#pragma once
// Shared by the print tests: a GUI thread stand-in (a task queue the test's
// main thread drains), a composer of synthetic pages, a progress view that
// records what it is shown, and the peers: DCMTK's dcmprscp with a
// configuration that lists every film size the composer offers, and the
// test-only print SCP on DCMTK's network library.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "dicom/FileDicom.h"
#include "display/mappa.h"
#include "print/dicomprint/PrintRun.h"
#include "testsupport/korva_net_test.h"
#include "testsupport/korva_test.h"

// The test SCP's path comes from the build; empty when DCMTK's library is missing.
#ifndef KORVA_TEST_PRINTSCP
#define KORVA_TEST_PRINTSCP ""
#endif

namespace korva::test {

// Tasks posted from any thread, run by whoever calls RunUntil (the "GUI thread").
class GuiLoop {
public:
    TGuiPost Poster() {
        return [this](std::function<void()> f) {
            std::lock_guard<std::mutex> lock(m_);
            tasks_.push_back(std::move(f));
            cv_.notify_all();
        };
    }
    // Runs tasks until pred() holds or timeoutMs passes; returns pred().
    bool RunUntil(const std::function<bool()>& pred, int timeoutMs = 30000) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (!pred()) {
            std::function<void()> task;
            {
                std::unique_lock<std::mutex> lock(m_);
                if (!cv_.wait_until(lock, end, [&] { return !tasks_.empty(); })) return pred();
                task = std::move(tasks_.front());
                tasks_.pop_front();
            }
            task();
        }
        return true;
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> tasks_;
};

// One synthetic page: its film size, orientation and raster (empty: a blank page).
struct Page {
    std::string sizeDicom;
    bool vertical = true;
    int width = 0, height = 0;
    bool empty = false;
    bool color = false;
};

// Pixel (x, y) of a synthetic page: grey ramps, or colours that differ per channel.
inline uint32_t PagePixel(const Page& p, int x, int y) {
    if (p.empty) return 0;
    if (!p.color) {
        const uint32_t g = uint32_t((x * 3 + y * 5) & 0xFF);
        return 0xFF000000u | g * 0x010101u;
    }
    return 0xFF000000u | uint32_t((x * 7) & 0xFF) << 16 | uint32_t((y * 3) & 0xFF) << 8 | uint32_t((x + y) & 0xFF);
}

class FakeComposer : public IPrintComposerSource {
public:
    explicit FakeComposer(std::vector<Page> pages) : pages(std::move(pages)) {}
    int PageCount() override { return int(pages.size()); }
    std::string PageFilmSizeDicom(int idx) override { return pages[size_t(idx)].sizeDicom; }
    bool PageIsVertical(int idx) override { return pages[size_t(idx)].vertical; }
    std::string MediumType() override { return medium; }
    std::string FilmDestination() override { return destination; }
    void RenderPage(int idx, TMappa& out) override {
        if (!renderError.empty()) throw std::runtime_error(renderError);
        const Page& p = pages[size_t(idx)];
        out.SetDims(p.width, p.height);
        for (int y = 0; y < p.height; ++y)
            for (int x = 0; x < p.width; ++x) out.PtrDati()[y * p.width + x] = PagePixel(p, x, y);
        rendered.push_back(idx);
    }
    std::vector<Page> pages;
    std::string medium = "PAPER", destination;
    std::vector<int> rendered;
    std::string renderError;  // raised by RenderPage when set
};

class RecordingView : public IPrintRunView {
public:
    void ShowMessage(const std::string& text) override { messages.push_back(text); }
    void ShowDone() override { done = true; }
    std::string Last() const { return messages.empty() ? "" : messages.back(); }
    bool Ended() const { return done || Last().rfind("ERROR: ", 0) == 0; }
    std::vector<std::string> messages;
    bool done = false;
};

inline std::string ReadFile(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// The pixel data of a stored data set, as bytes.
inline std::string PixelBytes(TDataset& ds) {
    TElement* px = ds.findElement(0x7FE00010);
    if (!px) return "(no pixel data)";
    px->EnsureLoaded();
    const auto* v = std::get_if<TVR_AnsiString>(&px->Values());
    return v && !v->empty() ? (*v)[0] : "(empty)";
}

// The data set the test SCP saved under the first name starting with prefix
// ("session_", "filmbox_", "imagebox_"); false when there is none.
inline bool LoadSaved(const fs::path& dir, const std::string& prefix, TFileDicom& f) {
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().filename().string().rfind(prefix, 0) == 0) {
            f.Load(e.path(), SYNTAX_UNDEF, LOAD_ALL);
            return true;
        }
    return false;
}

// Lines of the test SCP's events.txt.
inline std::vector<std::string> EventLines(const fs::path& dir) {
    std::vector<std::string> lines;
    std::istringstream in(ReadFile(dir / "events.txt"));
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
}

// The events once the last one is `last` (the peer notes an abort after we
// have moved on), or as they stand after timeoutMs.
inline std::vector<std::string> EventLinesEndingWith(const fs::path& dir, const std::string& last,
                                                     int timeoutMs = 5000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        auto lines = EventLines(dir);
        if ((!lines.empty() && lines.back() == last) || std::chrono::steady_clock::now() >= end) return lines;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

inline int CountPrefix(const std::vector<std::string>& lines, const std::string& prefix) {
    int n = 0;
    for (const auto& l : lines) n += l.rfind(prefix, 0) == 0;
    return n;
}

// The test-only print SCP, started on a free port.
struct TestPrintScp {
    uint16_t port = FreePort();
    ScopedTempDir dir;
    std::unique_ptr<BackgroundProcess> proc;
    explicit TestPrintScp(const std::string& name, std::vector<std::string> extra = {}) : dir(name) {
        if (std::string_view(KORVA_TEST_PRINTSCP).empty()) return;
        std::vector<std::string> args = {KORVA_TEST_PRINTSCP, "--port", std::to_string(port), "--out",
                                         dir.path().string()};
        args.insert(args.end(), extra.begin(), extra.end());
        proc = std::make_unique<BackgroundProcess>(args, dir.path() / "scp.log");
        ready = WaitListening(port);
    }
    TRecPrinterDicom Printer(bool color) const { return {"Test printer", "127.0.0.1", port, "PRINTSCP", color}; }
    bool ready = false;
};

// Every film size the composer offers, by DICOM Film Size ID.
inline const std::vector<std::string>& ComposerFilmSizes() {
    static const std::vector<std::string> sizes = {"10INX12IN", "10INX14IN", "11INX14IN",  "11INX17IN",
                                                   "14INX14IN", "14INX17IN", "24CMX24CM",  "24CMX30CM",
                                                   "8_5INX11IN", "8INX10IN", "A3",         "A4"};
    return sizes;
}

// DCMTK's dcmprscp with a configuration written for the test.
struct DcmPrScp {
    uint16_t port = FreePort();
    ScopedTempDir dir{"korva_dcmprscp"};
    std::unique_ptr<BackgroundProcess> proc;
    bool ready = false;
    DcmPrScp() {
        std::string sizes;
        for (const auto& s : ComposerFilmSizes()) sizes += (sizes.empty() ? "" : "\\") + s;
        const std::string d = dir.path().string();
        for (const char* sub : {"db", "spool", "lut"}) fs::create_directories(dir.path() / sub);
        std::ofstream(dir.path() / "print.cfg") << "[[GENERAL]]\n[DATABASE]\nDirectory = " << d
                                               << "/db\n[PRINT]\nSpooler = dcmprscu\nServer = dcmprscp\n"
                                                  "Directory = " << d << "/spool\nDetailedLog = false\n"
                                                  "BinaryLog = false\nSleep = 1\nMinPrintResolution = 16\\16\n"
                                                  "MaxPrintResolution = 8192\\8192\nDefaultIllumination = 2000\n"
                                                  "DefaultReflection = 10\nDeletePrintJobs = false\n"
                                                  "AlwaysDeleteTerminateJobs = false\n[LUT]\nDirectory = " << d
                                               << "/lut\n[[COMMUNICATION]]\n[KORVATEST]\nAetitle = PRINTSCP\n"
                                                  "Description = test printer\nHostname = localhost\nPort = "
                                               << port
                                               << "\nType = LOCALPRINTER\nDisplayFormat = 1,1\\2,2\nFilmSizeID = "
                                               << sizes
                                               << "\nMagnificationType = REPLICATE\\BILINEAR\\CUBIC\\NONE\n"
                                                  "MediumType = PAPER\\CLEAR FILM\\BLUE FILM\n"
                                                  "FilmDestination = MAGAZINE\\PROCESSOR\nMaxPDU = 32768\n"
                                                  "ImplicitOnly = false\nDisableNewVRs = false\nSupports12Bit = true\n"
                                                  "SupportsTrim = true\nSupportsPresentationLUT = false\n"
                                                  "OmitSOPClassUIDFromCreateResponse = false\n";
        proc = std::make_unique<BackgroundProcess>(
            std::vector<std::string>{"dcmprscp", "-c", (dir.path() / "print.cfg").string(), "-p", "KORVATEST", "-v"},
            dir.path() / "dcmprscp.log", dir.path());
        ready = WaitListening(port);
    }
    TRecPrinterDicom Printer() const { return {"dcmprscp", "127.0.0.1", port, "PRINTSCP", false}; }
};

}  // namespace korva::test
