// The DICOM print run end to end: a composer of synthetic pages, the worker
// thread, a stand-in GUI thread and real peers on 127.0.0.1: DCMTK's dcmprscp
// for greyscale prints, and the DCMTK-based test SCP for colour, warnings,
// short box sequences, rejections, failures and a stop during a page.
#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>

#include "dicom/FileDicom.h"
#include "print/dicomprint/DicomPrints.h"
#include "print/dicomprint/tests/print_test_support.h"
#include "print/net/tests/hostile_peer.h"

using namespace korva;
using namespace korva::test;

namespace {


// Low byte of each pixel, row by row; for a grey page that byte is the level, which is what a
// greyscale image box carries as pixel bytes.
std::string Luminance(const Page& p) {
    std::string s;
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x) s.push_back(char(PagePixel(p, x, y) & 0xFF));
    return s;
}

// Three planes in turn: all red bytes, then all green, then all blue. For a 2 x 1 page, n = 2 and
// pixel (1,0) puts red at 1, green at 3 and blue at 5.
std::string RgbPlanar(const Page& p) {
    std::string s(size_t(p.width) * p.height * 3, '\0');
    const size_t n = size_t(p.width) * p.height;
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x) {
            const uint32_t w = PagePixel(p, x, y);
            const size_t i = size_t(y) * p.width + x;
            s[i] = char(w >> 16);
            s[n + i] = char(w >> 8);
            s[2 * n + i] = char(w);
        }
    return s;
}

// Runs the print to the end on the stand-in GUI thread.
void RunToEnd(FakeComposer& composer, RecordingView& view, const TRecPrinterDicom& printer,
              const TPrintRunSettings& settings = {}) {
    // The worker posts its view calls through gui.Poster(); they reach view only while RunUntil
    // drains that queue, here until the view reports the end.
    GuiLoop gui;
    TPrintComposer run(composer, view, gui.Poster(), printer, settings);
    run.Start();
    ASSERT_TRUE(gui.RunUntil([&] { return view.Ended(); }));
    // Close comes after the view has ended, and Finished must then report the worker done.
    run.Close();
    EXPECT_TRUE(run.Finished());
}

} // namespace

TEST(PrintRunThreaded, GreyscalePagesReachDcmprscpAsRendered) {
    DcmPrScp scp;
    ASSERT_TRUE(scp.ready) << "dcmprscp did not start";
    // The three sizes differ (200 x 260, 180 x 150, 120 x 150), so each stored image matches at
    // most one page by width and height.
    FakeComposer composer({{"A4", true, 200, 260}, {"14INX17IN", false, 180, 150, true}, {"8_5INX11IN", true, 120, 150}});
    RecordingView view;
    RunToEnd(composer, view, scp.Printer());
    EXPECT_EQ(view.Last(), msg::PrintCompleted);
    EXPECT_TRUE(view.done);
    EXPECT_EQ(view.messages.front(), "Printing film 1 of 3 to host \"dcmprscp\"");
    // Every hardcopy image the printer stored, matched to a page by its size.
    int found = 0;
    for (const auto& e : fs::recursive_directory_iterator(scp.dir.path() / "db")) {
        // Anything that is not a regular file, fails to load as DICOM or has another class UID is
        // skipped.
        if (!e.is_regular_file()) continue;
        TFileDicom f;
        try {
            f.Load(e.path(), SYNTAX_UNDEF, LOAD_ALL);
        } catch (const EKorva&) {
            continue;
        }
        TDataset& ds = f.Dataset();
        if (ds.GetValueAsStringsDef(0x00080016, "", 0).rfind("1.2.840.10008.5.1.1.29", 0) != 0) continue;
        const int rows = ds.GetValueAsIntegersDef(0x00280010, 0, 0), cols = ds.GetValueAsIntegersDef(0x00280011, 0, 0);
        for (const Page& p : composer.pages)
            if (p.width == cols && p.height == rows) {
                ++found;
                // The stored pixel bytes must equal the page's luminance exactly.
                EXPECT_EQ(PixelBytes(ds), Luminance(p)) << p.sizeDicom;
            }
    }
    // Three matches: every page reached the printer once.
    EXPECT_EQ(found, 3);
    // The SCP log goes to stderr only when something above failed.
    if (HasFailure()) std::cerr << ReadFile(scp.dir.path() / "dcmprscp.log");
}

TEST(PrintRunThreaded, ColourPagesGoAsPlanarRgb) {
    TestPrintScp scp("korva_printscp_colour");
    ASSERT_TRUE(scp.ready);
    Page page{"14INX17IN", true, 64, 48, false, true};
    FakeComposer composer({page});
    composer.destination = "MAGAZINE";
    RecordingView view;
    // Printer(true) asks for a colour printer, so the page must go as RGB.
    RunToEnd(composer, view, scp.Printer(true));
    EXPECT_EQ(view.Last(), msg::PrintCompleted);
    const auto events = EventLines(scp.dir.path());
    // A one-page run makes one session, one film box, one image box set and one print action.
    EXPECT_EQ(CountPrefix(events, "N-CREATE session instance=absent"), 1);
    EXPECT_EQ(CountPrefix(events, "N-CREATE film format=STANDARD\\1,1"), 1);
    EXPECT_EQ(CountPrefix(events, "N-SET 1.2.840.10008.5.1.1.4.1"), 1);
    EXPECT_EQ(CountPrefix(events, "N-ACTION"), 1);
    std::vector<fs::path> boxes;
    for (const auto& e : fs::directory_iterator(scp.dir.path()))
        if (e.path().filename().string().rfind("imagebox_", 0) == 0) boxes.push_back(e.path());
    ASSERT_EQ(boxes.size(), 1u);
    TFileDicom f;
    f.Load(boxes[0], SYNTAX_UNDEF, LOAD_ALL);
    TElement* seq = f.Dataset().findElement(0x20200111);
    ASSERT_NE(seq, nullptr);
    TDataset& item = *seq->GetDatasetIdx(0);
    // RGB, 1 at 0x00280006 and 48 in the rows element that the greyscale test also reads: the page
    // is 48 high.
    EXPECT_EQ(item.GetValueAsStringsDef(0x00280004, "", 0), "RGB");
    EXPECT_EQ(item.GetValueAsIntegersDef(0x00280006, -1, 0), 1);
    EXPECT_EQ(item.GetValueAsIntegersDef(0x00280010, 0, 0), 48);
    // The pixel bytes must follow the plane order RgbPlanar builds.
    EXPECT_EQ(PixelBytes(item), RgbPlanar(page));
    TFileDicom film;
    for (const auto& e : fs::directory_iterator(scp.dir.path()))
        if (e.path().filename().string().rfind("filmbox_", 0) == 0) film.Load(e.path(), SYNTAX_UNDEF, LOAD_ALL);
    EXPECT_EQ(film.Dataset().GetValueAsStringsDef(0x20100050, "", 0), "14INX17IN");
    // With default run settings the film box carries CUBIC at 0x20100060, the element that a
    // Magnification of 5 leaves out in the job tests.
    EXPECT_EQ(film.Dataset().GetValueAsStringsDef(0x20100060, "", 0), "CUBIC");
}

TEST(PrintRunThreaded, WarningsPrintOnceAndAreShown) {
    struct Case {
        const char* op;
        const char* status;
        const char* shown;
    };
    // In each case the peer answers one operation with a warning status; the run still ends
    // completed and lists the warning under its film.
    const Case cases[] = {
        {"session", "B600", "Film 1: Warning 0xB600 on N_Create Session (Memory allocation not supported)"},
        {"film", "B605",
         "Film 1: Warning 0xB605 on N_Create Film (Density outside the printer's range: its limit is used)"},
        {"box", "0107", "Film 1: Warning 0x0107 on N_Set Box (Attribute list error)"},
        {"box", "0116", "Film 1: Warning 0x0116 on N_Set Box (Attribute value out of range)"},
        {"action", "0001", "Film 1: Warning 0x0001 on N_Action Film (Requested optional attributes are not supported)"},
    };
    for (const Case& c : cases) {
        // A fresh SCP per case, told which operation answers with which status.
        TestPrintScp scp("korva_printscp_warn", {"--status", std::string(c.op) + "=" + c.status});
        ASSERT_TRUE(scp.ready);
        FakeComposer composer({{"A4", true, 32, 40}});
        RecordingView view;
        RunToEnd(composer, view, scp.Printer(false));
        EXPECT_EQ(view.Last(), std::string(msg::PrintCompleted) + "\n" + c.shown) << c.op;
        const auto events = EventLines(scp.dir.path());
        // A warning repeats no step: one N-SET, one N-ACTION and one RELEASE.
        EXPECT_EQ(CountPrefix(events, "N-SET"), 1) << c.op;
        EXPECT_EQ(CountPrefix(events, "N-ACTION"), 1) << c.op;
        EXPECT_EQ(CountPrefix(events, "RELEASE"), 1) << c.op;
    }
}

TEST(PrintRunThreaded, FailuresStopTheRunWithTheirMessage) {
    struct Case {
        std::vector<std::string> args;
        std::string shown;
        const char* lastEvent;
    };
    // Every case stops the run during its first page: a rejection, a failing status, a missing
    // film box or a refused session.
    const Case cases[] = {
        // A rejection says its codes in words, and which AE title was not recognised.
        {{"--reject"},
         "ERROR: Association rejected by the printer (result 1: permanent, source 1: service user, "
         "reason 7: called AE title \"PRINTSCP\" not recognised)",
         "REJECT"},
        {{"--reject-as", "1,1,3"},
         "ERROR: Association rejected by the printer (result 1: permanent, source 1: service user, "
         "reason 3: calling AE title \"KORVAPRINT\" not recognised)",
         "REJECT"},
        {{"--reject-as", "2,3,1"},
         "ERROR: Association rejected by the printer (result 2: transient, source 3: service provider "
         "(presentation), reason 1: temporary congestion)",
         "REJECT"},
        {{"--reject-as", "1,2,1"},
         "ERROR: Association rejected by the printer (result 1: permanent, source 2: service provider (ACSE), "
         "reason 1: no reason given)",
         "REJECT"},
        // A film box the printer refuses names the film size that was sent.
        {{"--status", "film=0106"},
         "ERROR: Error on N_Create Film: 0x0106 (Invalid attribute value) for film size \"A4\", PORTRAIT, "
         "STANDARD\\1,1",
         "ABORT"},
        {{"--boxes", "0"}, std::string("ERROR: ") + msg::FilmBoxMissing, "ABORT"},
        {{"--status", "box=C000"}, "ERROR: Error on N_Set Box: 0xC000 (Failed: cannot understand)", "ABORT"},
        {{"--status", "session=A700"}, "ERROR: Error on N_Create Session: 0xA700 (Refused: out of resources)", "ABORT"},
    };
    for (const Case& c : cases) {
        TestPrintScp scp("korva_printscp_fail", c.args);
        ASSERT_TRUE(scp.ready);
        // Two pages, so a run that went on after the failure would render the second one too.
        FakeComposer composer({{"A4", true, 32, 40}, {"A4", true, 32, 40}});
        RecordingView view;
        RunToEnd(composer, view, scp.Printer(false));
        EXPECT_EQ(view.Last(), c.shown);
        EXPECT_FALSE(view.done);
        EXPECT_EQ(composer.rendered, std::vector<int>{0}) << c.shown;  // the second page is not sent
        // The peer's last recorded event must be the case's REJECT or ABORT, with no N-ACTION
        // before it.
        const auto events = EventLinesEndingWith(scp.dir.path(), c.lastEvent);
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.back(), c.lastEvent) << c.shown;
        EXPECT_EQ(CountPrefix(events, "N-ACTION"), 0) << c.shown;
    }
}

TEST(PrintRunThreaded, ConnectionRefusedIsAnError) {
    FakeComposer composer({{"A4", true, 8, 8}});
    RecordingView view;
    // The test expects nobody to listen on the port FreePort gives, so connect is refused.
    const int port = FreePort();
    RunToEnd(composer, view, {"nobody", "127.0.0.1", port, "NONE", false});
    // The printer's entry, host and port, then the socket's own text.
    EXPECT_EQ(view.Last(), "ERROR: Cannot connect to the printer \"nobody\" (127.0.0.1:" + std::to_string(port) +
                               "): Socket error # 111 (connect): Connection refused");
    RecordingView noPort;
    // 70000 is above 65535, the largest TCP port, so the run ends with the invalid-port message
    // instead of a socket error.
    RunToEnd(composer, noPort, {"nobody", "127.0.0.1", 70000, "NONE", false});
    EXPECT_EQ(noPort.Last(), "ERROR: Porta non valida: 70000");
}

TEST(PrintRunThreaded, APageThatCannotBeRenderedEndsTheRunWithItsError) {
    FakeComposer composer({{"A4", true, 8, 8}});
    // The composer's error text is shown unchanged after ERROR:, and the run does not end as done.
    composer.renderError = "File is not exsist";
    RecordingView view;
    RunToEnd(composer, view, {"nobody", "127.0.0.1", FreePort(), "NONE", false});
    EXPECT_EQ(view.Last(), "ERROR: File is not exsist");
    EXPECT_FALSE(view.done);
}

TEST(PrintRunThreaded, ClosingDuringPageTwoSkipsPageThree) {
    TestPrintScp scp("korva_printscp_stop");
    ASSERT_TRUE(scp.ready);
    FakeComposer composer({{"A4", true, 64, 64}, {"A4", true, 64, 64}, {"A4", true, 64, 64}});
    RecordingView view;
    GuiLoop gui;
    auto run = std::make_unique<TPrintComposer>(composer, view, gui.Poster(), scp.Printer(false), TPrintRunSettings{});
    run->Start();
    // Page two has been rendered: the worker is now sending it.
    ASSERT_TRUE(gui.RunUntil([&] { return composer.rendered.size() == 2; }));
    const size_t shown = view.messages.size();
    // Page two still completes its print action and release before the worker stops, as the peer's
    // counts below show.
    run->Close(20000);
    EXPECT_TRUE(run->Finished());
    // Destroying the run after Close must not deliver anything the worker had queued.
    run.reset();
    EXPECT_EQ(view.messages.size(), shown);  // nothing reaches a closed window
    gui.RunUntil([] { return false; }, 100);  // tasks queued before the close are dropped
    EXPECT_EQ(view.messages.size(), shown);
    // Page three is never rendered.
    EXPECT_EQ(composer.rendered, (std::vector<int>{0, 1}));
    const auto events = EventLines(scp.dir.path());
    EXPECT_EQ(CountPrefix(events, "N-ACTION"), 2);
    EXPECT_EQ(CountPrefix(events, "RELEASE"), 2);
}

TEST(PrintRunThreaded, ClosingWhileTheWorkerWaitsForTheGuiNeverBlocks) {
    // Nobody drains the GUI queue: the worker waits on its first call until the close releases it.
    FakeComposer composer({{"A4", true, 8, 8}});
    RecordingView view;
    GuiLoop gui;
    // Port 1 on the local host and no loop draining the queue: the worker's first posted call is
    // never served.
    TPrintComposer run(composer, view, gui.Poster(), {"x", "127.0.0.1", 1, "X", false}, TPrintRunSettings{});
    run.Start();
    // Close must free the worker even so; nothing reaches the view and no page is rendered.
    run.Close(5000);
    EXPECT_TRUE(run.Finished());
    gui.RunUntil([] { return false; }, 50);
    EXPECT_TRUE(view.messages.empty());
    EXPECT_TRUE(composer.rendered.empty());
}

TEST(PrintRunThreaded, AFaultyPrinterEndsTheRunInTimeWithWhatHappened) {
    using Fault = HostilePeer::Fault;
    // A colour page of 12 MB: more than the socket buffers of both sides hold.
    const Page big{"14INX17IN", true, 2000, 2000, false, true};
    const Page small{"A4", true, 32, 40};
    struct Case {
        Fault fault;
        Page page;
        bool colour;
        std::string shown;
        int actions;
    };
    // Each fault hits during the first of two pages; the run ends with the matching message,
    // renders only page 0 and no case reaches N-ACTION.
    const Case cases[] = {
        {Fault::StopReading, big, true, std::string("ERROR: ") + TTcpClient::kMsgSendTimeout, 0},
        {Fault::EmptyPData, small, false, std::string("ERROR: ") + TTcpClient::kMsgReadTimeout, 0},
        {Fault::Trickle, small, false, std::string("ERROR: ") + TTcpClient::kMsgReadTimeout, 0},
        {Fault::AbortMidSend, big, true, std::string("ERROR: ") + msg::PrinterAborted + " (source 2, reason 0)", 0},
        {Fault::RefuseColour, small, true, std::string("ERROR: ") + msg::ColourRefused, 0},
    };
    TPrintRunSettings settings;
    // A short timeout keeps the timing-out cases quick.
    settings.Timeout = 1000;
    for (const Case& c : cases) {
        HostilePeer peer(c.fault);
        FakeComposer composer({c.page, c.page});
        RecordingView view;
        TRecPrinterDicom printer{"Hostile", "127.0.0.1", peer.Port(), "PEER", c.colour};
        RunToEnd(composer, view, printer, settings);
        EXPECT_EQ(view.Last(), c.shown);
        EXPECT_EQ(composer.rendered, std::vector<int>{0}) << c.shown;
        EXPECT_EQ(peer.Count("N-ACTION"), c.actions) << c.shown;
    }
}

TEST(PrintRunThreaded, AFailedReleaseAfterThePrintIsAWarningAndTheRunGoesOn) {
    HostilePeer peer(HostilePeer::Fault::FailRelease);
    FakeComposer composer({{"A4", true, 32, 40}, {"A4", true, 24, 16}});
    RecordingView view;
    RunToEnd(composer, view, {"Hostile", "127.0.0.1", peer.Port(), "PEER", false});
    // The release warning is ReleaseFailed followed by the socket's closed-by-peer text.
    const std::string released = std::string(msg::ReleaseFailed) + TTcpClient::kMsgClosedByPeer;
    // Each film adds its own warning line after the completion message, and the run still ends
    // done.
    EXPECT_EQ(view.Last(), std::string(msg::PrintCompleted) + "\nFilm 1: " + released + "\nFilm 2: " + released);
    EXPECT_TRUE(view.done);
    EXPECT_EQ(peer.Count("N-ACTION"), 2);  // each film printed once
    EXPECT_EQ(peer.Count("RELEASE"), 2);
}
