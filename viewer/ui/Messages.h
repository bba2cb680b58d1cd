#pragma once
// The viewer's window messages (numbered from 1024) as posted Qt events. Every
// message goes to the browser window, which is their single receiver and hands
// the loading bar, report refreshes and the retrieve queue's notices on to
// their windows (dropping them when the window is not open); posting is safe
// from any thread.
#include <QEvent>
#include <QObject>

#include <cstdint>

#include "display/study/StudyHost.h"

namespace korva {

inline constexpr uint32_t MsgToggleVisible = WM_USER_BASE + 0;
inline constexpr uint32_t MsgLoadCurrentStudy = WM_USER_BASE + 11;

// A window message as a Qt event (type QEvent::User + the message number - 1024).
class TMessageEvent : public QEvent {
public:
    TMessageEvent(TMessageTarget target, uint32_t msg, int64_t wParam, int64_t lParam);
    TMessageTarget Target;
    uint32_t Msg;
    int64_t WParam, LParam;
};

// The receiver of every message (none: messages are dropped). GUI thread,
// once the application exists.
void SetMessageReceiver(QObject* receiver);
void PostMessage(TMessageTarget target, uint32_t msg, int64_t wParam, int64_t lParam);
// Message 1025: a browser command.
void PostCmdBrowser(int32_t code, int64_t arg);
// Message 1024: show the browser.
void PostCmdToggleVisible();

} // namespace korva
