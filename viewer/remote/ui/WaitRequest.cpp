/*
 * Runs a blocking archive request on a worker thread while the GUI thread spins a local
 * QEventLoop. The worker posts quit to that loop when it ends and carries any exception back
 * through an exception_ptr. That exception is rethrown only after join. The Waiting counter, read
 * by RequestWaiting, lets callers refuse a second request while one is waited for. An
 * application-wide event filter turns Esc into client.Abort.
 */
#include "viewer/remote/ui/WaitRequest.h"

#include <QApplication>
#include <QEventLoop>
#include <QKeyEvent>
#include <QThread>

#include <atomic>
#include <chrono>
#include <exception>
#include <thread>

namespace korva {

namespace {

// This is a count rather than a flag, so a wait nested inside the loop of another restores the
// right value.
int Waiting = 0;  // GUI thread only

// Esc anywhere in the application cancels the request being waited for.
class TCancelOnEscape : public QObject {
public:
    explicit TCancelOnEscape(THttpClient& client) : FClient(client) {}
    bool eventFilter(QObject* watched, QEvent* e) override {
        if (e->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(e)->key() == Qt::Key_Escape) {
            FClient.Abort();
            // Returning true consumes the key, so no dialog also handles Esc.
            return true;
        }
        return QObject::eventFilter(watched, e);
    }

private:
    THttpClient& FClient;
};

} // namespace

bool RequestWaiting() { return Waiting > 0; }

void RunKeepingWindowsLive(const std::function<void()>& request, THttpClient& client) {
    QCoreApplication* app = QCoreApplication::instance();
    // Without an application, off its thread, or while it closes, no loop can be turned.
    if (!app || QThread::currentThread() != app->thread() || QCoreApplication::closingDown()) {
        request();
        return;
    }
    std::exception_ptr failure;
    // done is written by the worker and polled by the GUI thread; failure is set before done and
    // read only after join.
    std::atomic<bool> done{false};
    QEventLoop loop;
    std::thread worker([&] {
        try {
            request();
        } catch (...) {
            failure = std::current_exception();
        }
        done.store(true);
        // The queued call runs on the loop's thread, so it takes effect even if it is posted
        // before exec starts.
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    TCancelOnEscape cancel(client);
    app->installEventFilter(&cancel);
    QApplication::setOverrideCursor(Qt::BusyCursor);
    ++Waiting;
    while (!done.load()) {
        loop.exec();
        // The application is ending (its exit stops every loop): the request
        // has no one left to answer.
        if (!done.load()) {
            client.Abort();
            // After exit, exec returns at once, so the pause keeps this from spinning while the
            // abort takes effect.
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    --Waiting;
    QApplication::restoreOverrideCursor();
    app->removeEventFilter(&cancel);
    // The join comes after teardown and before rethrow so that failure is complete when read.
    worker.join();
    if (failure) std::rethrow_exception(failure);
}

} // namespace korva
