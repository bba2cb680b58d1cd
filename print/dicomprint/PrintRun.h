#pragma once
// The DICOM print run: a worker thread prints every film page of the composer
// to one DICOM printer, each page as its own job over its own association,
// while the progress window shows what happens and may be closed at any time.
//
// Threads: the worker never touches the window or the composer itself. It
// hands each call to the GUI thread through the dispatcher and waits for it;
// closing the window (on the GUI thread) detaches both, so a call queued
// after the close is dropped and the waiting worker is released. Termination
// is cooperative and checked between pages: a page in progress finishes or
// fails first (bounded by the connect time-out and by the time-out of each
// send and each awaited answer, whatever the printer does). The worker is
// joined at the close when it ends within the grace time, else when the
// process ends.
//
// Texts: "Printing film i of n ..." per page; at the end "PRINT COMPLETED"
// or "ERROR: " + the failure, followed by one line per warning ("Film i: ...").
// A film whose print action succeeded counts as printed: a release that
// fails after it is a warning and the run goes on.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "print/core/PageSource.h"
#include "print/dicomprint/PrintDicomprintMessages.h"

namespace korva {

// A DICOM printer as the host registers it.
struct TRecPrinterDicom {
    std::string Nome;      // menu caption
    std::string host;
    int32_t port = 0;
    std::string AETitle;   // called AE title
    bool IsColor = true;
};

// Settings of the print associations, from the library's parameters.
struct TPrintRunSettings {
    std::string AETitle = "KORVAPRINT";
    std::string ImplementationClassUID;
    std::string ImplementationVersionName;
    int32_t Timeout = 5000;         // time-out of every send and of every awaited answer, ms
    int32_t ConnectTimeout = 5000;  // ms
    // Largest answer accepted from the printer, bytes; the printer's answers are small.
    int64_t MaxMessageLength = int64_t(64) << 20;
};

// The progress window. Called on the GUI thread only.
class IPrintRunView {
public:
    virtual ~IPrintRunView() = default;
    virtual void ShowMessage(const std::string& text) = 0;
    // The run ended after the last page: the button reads "OK".
    virtual void ShowDone() = 0;
};

// Runs a task on the GUI thread, later; callable from any thread.
using TGuiPost = std::function<void(std::function<void()>)>;

class TPrintComposer {
public:
    // The dispatcher must accept tasks for as long as the process runs.
    TPrintComposer(IPrintComposerSource& composer, IPrintRunView& view, TGuiPost post, TRecPrinterDicom host,
                   TPrintRunSettings settings);
    // Closes (see Close) when still open.
    ~TPrintComposer();
    TPrintComposer(const TPrintComposer&) = delete;
    TPrintComposer& operator=(const TPrintComposer&) = delete;

    void Start();
    // GUI thread: stop after the page in progress, forget the window and the
    // composer, and wait up to graceMs for the worker to end.
    void Close(int graceMs = 1000);
    // True once the worker has ended.
    bool Finished() const;

private:
    struct State;
    static void Run(std::stop_token stop, const std::shared_ptr<State>& st);

    std::shared_ptr<State> state_;
    std::jthread thread_;
};

} // namespace korva
