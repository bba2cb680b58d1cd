#include "platform/qt/guipost.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QPointer>
#include <QSocketNotifier>
#include <cerrno>
#include <cstdint>
#include <deque>
#include <mutex>

namespace korva {

namespace {

struct TGuiQueue {
    std::mutex m;
    std::deque<std::function<void()>> tasks;
    int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    QPointer<QSocketNotifier> notifier;  // GUI thread only

    void Wake() {
        const uint64_t one = 1;
        while (write(fd, &one, sizeof one) < 0 && errno == EINTR) {
        }
    }
    void Drain() {
        uint64_t n;
        while (read(fd, &n, sizeof n) < 0 && errno == EINTR) {
        }
        // Tasks posted while these run wake the notifier again.
        std::deque<std::function<void()>> now;
        {
            std::lock_guard<std::mutex> lock(m);
            now.swap(tasks);
        }
        for (auto& t : now) t();
    }
};

// Never freed: workers that outlive their windows may post until the process ends.
TGuiQueue& Queue() {
    static TGuiQueue* q = new TGuiQueue;
    return *q;
}

} // namespace

void InstallGuiPost() {
    TGuiQueue& q = Queue();
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || q.notifier || q.fd < 0) return;
    q.notifier = new QSocketNotifier(q.fd, QSocketNotifier::Read, app);
    QObject::connect(q.notifier.data(), &QSocketNotifier::activated, app, [&q] { q.Drain(); });
    // Tasks that waited for the application.
    std::lock_guard<std::mutex> lock(q.m);
    if (!q.tasks.empty()) q.Wake();
}

void PostToGui(std::function<void()> task) {
    TGuiQueue& q = Queue();
    {
        std::lock_guard<std::mutex> lock(q.m);
        q.tasks.push_back(std::move(task));
    }
    q.Wake();
}

} // namespace korva
