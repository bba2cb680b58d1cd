#include "viewer/ui/Messages.h"

#include <QCoreApplication>

#include <atomic>

#include "platform/qt/guipost.h"

namespace korva {

namespace {
// Set and cleared on the GUI thread; read there when a message is delivered.
std::atomic<QObject*> Receiver{nullptr};
} // namespace

TMessageEvent::TMessageEvent(TMessageTarget target, uint32_t msg, int64_t wParam, int64_t lParam)
    : QEvent(static_cast<QEvent::Type>(QEvent::User + static_cast<int>(msg - WM_USER_BASE))),
      Target(target), Msg(msg), WParam(wParam), LParam(lParam) {}

void SetMessageReceiver(QObject* receiver) {
    InstallGuiPost();
    Receiver.store(receiver);
}

void PostMessage(TMessageTarget target, uint32_t msg, int64_t wParam, int64_t lParam) {
    // Through the GUI-thread queue, whose hand-over the thread checker sees;
    // delivered in posting order to the receiver of that moment.
    PostToGui([target, msg, wParam, lParam] {
        if (QObject* r = Receiver.load()) {
            TMessageEvent e(target, msg, wParam, lParam);
            QCoreApplication::sendEvent(r, &e);
        }
    });
}

void PostCmdBrowser(int32_t code, int64_t arg) { PostMessage(TMessageTarget::Browser, MsgBrowserCommand, code, arg); }

void PostCmdToggleVisible() { PostMessage(TMessageTarget::Browser, MsgToggleVisible, 0, 0); }

} // namespace korva
