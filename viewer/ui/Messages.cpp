#include "viewer/ui/Messages.h"

#include <QCoreApplication>

#include <atomic>

namespace korva {

namespace {
// Set and cleared on the GUI thread while no loader runs; read by posters.
std::atomic<QObject*> Receiver{nullptr};
} // namespace

TMessageEvent::TMessageEvent(TMessageTarget target, uint32_t msg, int64_t wParam, int64_t lParam)
    : QEvent(static_cast<QEvent::Type>(QEvent::User + static_cast<int>(msg - WM_USER_BASE))),
      Target(target), Msg(msg), WParam(wParam), LParam(lParam) {}

void SetMessageReceiver(QObject* receiver) { Receiver.store(receiver); }

void PostMessage(TMessageTarget target, uint32_t msg, int64_t wParam, int64_t lParam) {
    if (QObject* r = Receiver.load()) QCoreApplication::postEvent(r, new TMessageEvent(target, msg, wParam, lParam));
}

void PostCmdBrowser(int32_t code, int64_t arg) { PostMessage(TMessageTarget::Browser, MsgBrowserCommand, code, arg); }

void PostCmdToggleVisible() { PostMessage(TMessageTarget::Browser, MsgToggleVisible, 0, 0); }

} // namespace korva
