/*
 * Prints each page of a composer to one DICOM printer from a worker thread, with every page sent
 * as its own session over its own association. The worker reads the composer and writes to the
 * progress view only through State::Sync, which posts the call to the GUI thread and blocks until
 * it has run or the window has been detached. Close, on the GUI thread, sets detached and clears
 * both pointers under the shared mutex, so any queued call that runs afterwards does nothing. Run
 * sets finished when it ends, and Close waits on that for its grace time. A worker that is still
 * running after that is handed to a process-wide list instead of being joined.
 */
#include "print/dicomprint/PrintRun.h"

#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <vector>

#include "platform/error.h"
#include "platform/tcp.h"
#include "print/dicomprint/DicomPrints.h"
#include "print/net/DicomSCU.h"

namespace korva {

namespace {

// Workers still running when their window closed; joined when the process ends.
struct TLeftWorkers {
    std::mutex m;
    std::vector<std::jthread> threads;
    // Clearing the vector destroys each jthread, which requests stop and joins it, so destroying
    // this static at process exit waits for every worker left here.
    ~TLeftWorkers() {
        std::lock_guard<std::mutex> lock(m);
        threads.clear();
    }
    void Add(std::jthread t) {
        std::lock_guard<std::mutex> lock(m);
        // Ended ones are joined now so the list does not grow.
        std::erase_if(threads, [](std::jthread& x) { return !x.joinable(); });
        threads.push_back(std::move(t));
    }
};
// A function-local static, built on first use, so the list exists no matter which TPrintComposer
// first hands over a worker.
TLeftWorkers& LeftWorkers() {
    static TLeftWorkers w;
    return w;
}

} // namespace

// Held through a shared_ptr by the owner, the worker lambda and every posted task, so it stays
// alive while any of them still refers to it, even after TPrintComposer is gone.
struct TPrintComposer::State {
    std::mutex m;
    std::condition_variable cv;
    // Cleared by Close on the GUI thread; only GUI-thread tasks read them.
    IPrintComposerSource* composer;
    IPrintRunView* view;
    // Set only by Close; once it is true, Sync posts nothing new and releases any worker waiting
    // in it.
    bool detached = false;
    // Set by Run as its last step; Close and Finished read it under m.
    bool finished = false;
    TGuiPost post;
    TRecPrinterDicom host;
    TPrintRunSettings settings;

    // Runs f(composer, view) on the GUI thread and waits; false when the
    // window has gone (f did not run). What f raises is raised here.
    bool Sync(const std::function<void(IPrintComposerSource&, IPrintRunView&)>& f,
              const std::shared_ptr<State>& self) {
        // Shared with the posted task because that task may run after Sync has already returned on
        // a detach.
        struct Call {
            bool done = false, ran = false;
            std::exception_ptr error;  // what f raised, raised again on the worker
        };
        auto call = std::make_shared<Call>();
        {
            std::lock_guard<std::mutex> lock(m);
            if (detached) return false;
        }
        // The task captures self, so a task still queued after the composer is destroyed still
        // finds m and cv valid.
        post([self, call, f] {
            bool run;
            {
                std::lock_guard<std::mutex> lock(self->m);
                run = !self->detached;
            }
            // Close runs on this same thread, so the objects stay valid while f runs.
            std::exception_ptr error;
            if (run) {
                try {
                    f(*self->composer, *self->view);
                } catch (...) {
                    error = std::current_exception();
                }
            }
            // The result is published under the same mutex Sync waits on, so its notify cannot be
            // lost between the predicate check and the wait.
            std::lock_guard<std::mutex> lock(self->m);
            call->error = error;
            call->ran = run;
            call->done = true;
            self->cv.notify_all();
        });
        std::unique_lock<std::mutex> lock(m);
        // Close's notify_all wakes this wait too, so a worker whose task will never run, or will
        // run but skip f, does not block.
        cv.wait(lock, [&] { return call->done || detached; });
        if (call->done && call->error) std::rethrow_exception(call->error);
        // Returns false both when Close came first and when the task found detached and skipped f.
        return call->done && call->ran;
    }
};

namespace {

// Prints the session over one association; returns the release's failure (empty when it was released).
std::string PrintToHost(TPrintSession& session, const TRecPrinterDicom& host, const TPrintRunSettings& settings) {
    // Rejects ports outside 1..65535 before any socket is opened, for example 0 or 70000, so the
    // uint16_t cast below keeps the value.
    if (host.port <= 0 || host.port > 0xFFFF) throw EKorva(std::string(msg::PortInvalid) + std::to_string(host.port));
    TAssociateSCU scu;
    scu.SetAETitle(settings.AETitle);
    scu.SetImplementationClassUID(settings.ImplementationClassUID);
    scu.SetImplementationVersionName(settings.ImplementationVersionName);
    scu.PushPrint();
    scu.Timeout = settings.Timeout;
    scu.MaxMessageLength = settings.MaxMessageLength;
    bool accepted = false;
    try {
        accepted = scu.Connect(host.host, uint16_t(host.port), host.AETitle, settings.ConnectTimeout);
    } catch (const ESocketError& e) {
        // The socket's text alone names no printer: the user learns which entry, host and port.
        throw EKorva(msg::PrinterUnreachable + host.Nome + msg::PrinterUnreachableAt + host.host + ":" +
                     std::to_string(host.port) + "): " + e.what());
    }
    // Connect returning false means the printer answered with a rejection, whose text is built
    // from the associate PDU.
    if (!accepted) throw EKorva(std::string(msg::AssociationRejected) + " " + RejectText(scu.AssociatePDU()));
    try {
        session.Print(scu);
    } catch (...) {
        // The printer learns that the job was abandoned.
        if (scu.IsConnect()) scu.AbortConnection(0, 0);
        throw;
    }
    // A failed release is returned, not thrown: the print action has already succeeded, so Run
    // records it as a warning and moves on.
    try {
        scu.ReleaseConnection();
    } catch (const std::exception& e) {
        return e.what();
    }
    return {};
}

} // namespace

// The page count is asked again on every pass through the GUI thread, so i is checked against the
// composer's current count each time.
void TPrintComposer::Run(std::stop_token stop, const std::shared_ptr<State>& st) {
    auto say = [&](const std::string& text) {
        st->Sync([&](IPrintComposerSource&, IPrintRunView& v) { v.ShowMessage(text); }, st);
    };
    // Puts a newline before each text; with no warnings it returns an empty string.
    auto lines = [](const std::vector<std::string>& texts) {
        std::string out;
        for (const std::string& t : texts) out += "\n" + t;
        return out;
    };
    std::vector<std::string> warnings;
    for (int i = 0;; ++i) {
        int count = 0;
        if (!st->Sync([&](IPrintComposerSource& c, IPrintRunView&) { count = c.PageCount(); }, st)) break;
        // A stop request is also reported as completed, after the page that was in progress.
        if (i >= count || stop.stop_requested()) {
            say(msg::PrintCompleted + lines(warnings));
            st->Sync([](IPrintComposerSource&, IPrintRunView& v) { v.ShowDone(); }, st);
            break;
        }
        try {
            TPrintSession session;
            say(msg::DicomPrintingFilm + std::to_string(i + 1) + msg::DicomPrintingOf + std::to_string(count) +
                msg::DicomPrintingToHost + st->host.Nome + "\"");
            session.IsColor = st->host.IsColor;
            session.SetCountFilms(1);
            TPrintFilm& film = session.Film(0);
            film.Magnification = MAGNIFY_CUBIC;
            film.SetStandard(1, 1);
            // Every composer read for the page happens in a single GUI task; a false result means
            // the window closed and the run ends without a message.
            bool rendered = st->Sync(
                [&](IPrintComposerSource& c, IPrintRunView&) {
                    session.MediumType = c.MediumType();
                    session.FilmDestination = c.FilmDestination();
                    film.isVertical = c.PageIsVertical(i);
                    film.sizeID = c.PageFilmSizeDicom(i);
                    c.RenderPage(i, film.Box(0).Bitmap());
                },
                st);
            if (!rendered) break;
            const std::string released = PrintToHost(session, st->host, st->settings);
            const std::string which = msg::DicomFilmPrefix + std::to_string(i + 1) + ": ";
            for (const std::string& w : session.Warnings()) warnings.push_back(which + w);
            if (!released.empty()) warnings.push_back(which + msg::ReleaseFailed + released);
        } catch (const EAssociationAborted& e) {
            say(msg::ErrorPrefix + std::string(msg::PrinterAborted) + msg::AbortSource + std::to_string(e.Source) +
                msg::AbortReason + std::to_string(e.Reason) + ")" + lines(warnings));
            break;
        } catch (const std::exception& e) {
            say(msg::ErrorPrefix + std::string(e.what()) + lines(warnings));
            break;
        }
    }
    // Set and notified under m so that Close's wait_for sees it without missing the wakeup.
    std::lock_guard<std::mutex> lock(st->m);
    st->finished = true;
    st->cv.notify_all();
}

TPrintComposer::TPrintComposer(IPrintComposerSource& composer, IPrintRunView& view, TGuiPost post,
                               TRecPrinterDicom host, TPrintRunSettings settings)
    : state_(std::make_shared<State>()) {
    state_->composer = &composer;
    state_->view = &view;
    state_->post = std::move(post);
    state_->host = std::move(host);
    state_->settings = std::move(settings);
}

// No grace: a worker that has not finished yet goes to LeftWorkers.
TPrintComposer::~TPrintComposer() { Close(0); }

void TPrintComposer::Start() {
    // Does nothing while a worker is held in thread_.
    if (thread_.joinable()) return;
    thread_ = std::jthread([st = state_](std::stop_token stop) { Run(stop, st); });
}

void TPrintComposer::Close(int graceMs) {
    {
        std::lock_guard<std::mutex> lock(state_->m);
        state_->detached = true;
        state_->composer = nullptr;
        state_->view = nullptr;
        state_->cv.notify_all();
    }
    if (!thread_.joinable()) return;
    thread_.request_stop();
    std::unique_lock<std::mutex> lock(state_->m);
    // A negative graceMs becomes 0; the predicate is tested first, so a worker that already
    // finished is still joined.
    const bool ended = state_->cv.wait_for(lock, std::chrono::milliseconds(graceMs > 0 ? graceMs : 0),
                                           [&] { return state_->finished; });
    lock.unlock();
    if (ended)
        thread_.join();
    else
        LeftWorkers().Add(std::move(thread_));
}

bool TPrintComposer::Finished() const {
    std::lock_guard<std::mutex> lock(state_->m);
    return state_->finished;
}

} // namespace korva
