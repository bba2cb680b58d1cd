/*
 * Implements TTcpClient on a socket that stays non-blocking from creation to close, so every wait
 * happens in poll through WaitFor with a bound computed here. Connect resolves the host with
 * getaddrinfo and tries each address with ConnectOne until one succeeds. SendAll and ReceiveExact
 * loop over sendmsg and recv, turning each deadline into a poll time-out with DeadlineOrNone and
 * MsLeft. The only shared state is fd_: -1 means not connected, and sending or exact receiving
 * then raises. System failures become ESocketError through RaiseErrno, which carries the error
 * number and its system text.
 */
#include "platform/tcp.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <memory>

#include "platform/PlatformMessages.h"
#include "platform/system.h"

namespace korva {

namespace {

// The message is msg::SocketError, the error number, the failing call in parentheses, then the
// system text, e.g. "…<err> (recv): <text>".
[[noreturn]] void RaiseErrno(const char* what, int err) {
    throw ESocketError(std::string(msg::SocketError) + std::to_string(err) + " (" + what + "): " +
                       LastErrorText(err));
}

// Lets a unique_ptr free the getaddrinfo list on every exit from Connect, including the throw from
// RaiseErrno.
struct AddrInfoFree {
    void operator()(addrinfo* p) const { freeaddrinfo(p); }
};

// Waits for events on fd; false at the time-out. A negative ms waits forever.
bool WaitFor(int fd, short events, int ms) {
    pollfd p{fd, events, 0};
    for (;;) {
        const int r = poll(&p, 1, ms < 0 ? -1 : ms);
        // A positive result also covers POLLERR or POLLHUP, since revents is not inspected; the
        // caller's next send, recv or SO_ERROR reports the actual failure.
        if (r > 0) return true;
        if (r == 0) return false;
        if (errno != EINTR) RaiseErrno("poll", errno);
    }
}

// Connects one address within ms (negative: no limit); returns the socket or -1 with err set.
int ConnectOne(const addrinfo& a, int ms, int& err) {
    // SOCK_NONBLOCK makes connect return EINPROGRESS instead of blocking, so the time-out can be
    // enforced by poll; SOCK_CLOEXEC keeps the socket out of executed child programs.
    const int fd = socket(a.ai_family, a.ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a.ai_protocol);
    if (fd < 0) {
        err = errno;
        return -1;
    }
    int r = connect(fd, a.ai_addr, a.ai_addrlen);
    if (r != 0 && errno == EINPROGRESS) {
        // For a non-blocking connect, writability means the attempt has finished, not that it
        // succeeded; SO_ERROR below gives the outcome, 0 meaning connected.
        if (!WaitFor(fd, POLLOUT, ms)) {
            close(fd);
            err = ETIMEDOUT;
            return -1;
        }
        socklen_t len = sizeof err;
        getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
        r = err == 0 ? 0 : -1;
    } else if (r != 0) {
        err = errno;
    }
    if (r != 0) {
        close(fd);
        return -1;
    }
    // The socket stays non-blocking: reads and writes wait through poll with their own bounds.
    const int one = 1;
    // Disables Nagle batching so small writes such as headers leave at once; a failure here is
    // ignored and the connection is still used.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

} // namespace

TTcpClient::~TTcpClient() { Close(); }

void TTcpClient::Connect(const std::string& host, uint16_t port, int timeoutMs) {
    // Refused so the open descriptor in fd_ is not overwritten and leaked.
    if (fd_ >= 0) throw ESocketError(msg::SocketAlreadyConnected);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    const std::string service = std::to_string(port);
    const int g = getaddrinfo(host.c_str(), service.c_str(), &hints, &res);
    if (g != 0) throw ESocketError(msg::SocketResolveError + host + "): " + gai_strerror(g));
    std::unique_ptr<addrinfo, AddrInfoFree> keep(res);
    // The limit applies to each address in turn, so two resolved addresses with timeoutMs 5000 can
    // take up to 10000 ms in total.
    const int ms = timeoutMs > 0 ? timeoutMs : -1;
    int err = 0;
    for (addrinfo* a = res; a; a = a->ai_next) {
        // A failed attempt stores -1, so when every address fails the client is left unconnected.
        fd_ = ConnectOne(*a, ms, err);
        if (fd_ >= 0) return;
    }
    // err holds only the last address's failure, which alone decides the message.
    if (err == ETIMEDOUT) throw ESocketError(kMsgConnectTimeout);
    RaiseErrno("connect", err);
}

namespace {

// Milliseconds left until deadline for one wait (at least 0); -1 without a deadline.
int MsLeft(TTcpClient::Clock::time_point deadline) {
    if (deadline == TTcpClient::kNoDeadline) return -1;
    // Rounding up keeps 0.3 ms left as 1 rather than 0, which would make poll return at once; a
    // passed deadline clamps to 0 and so times out immediately.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - TTcpClient::Clock::now()).count();
    return int(std::clamp<int64_t>(left, 0, INT32_MAX));
}

TTcpClient::Clock::time_point DeadlineOrNone(int ms) {
    // A zero or negative ms means no limit, matching the time-out setters' convention.
    return ms > 0 ? TTcpClient::Clock::now() + std::chrono::milliseconds(ms) : TTcpClient::kNoDeadline;
}

} // namespace

void TTcpClient::SendAll(const void* data, size_t n) { SendAll(data, n, nullptr, 0); }

void TTcpClient::SendAll(const void* head, size_t nHead, const void* body, size_t nBody) {
    if (fd_ < 0) throw ESocketError(kMsgNotConnected);
    // Taken once, so the send time-out bounds the whole call, not each wait for room.
    const Clock::time_point deadline = DeadlineOrNone(sendTimeoutMs_);
    // iovec needs a non-const pointer but sendmsg only reads; the one-buffer overload passes a
    // null body of length 0.
    iovec iov[2] = {{const_cast<void*>(head), nHead}, {const_cast<void*>(body), nBody}};
    msghdr m{};
    m.msg_iov = iov;
    m.msg_iovlen = 2;
    while (iov[0].iov_len + iov[1].iov_len > 0) {
        // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error instead of a SIGPIPE
        // that would end the process.
        const ssize_t w = sendmsg(fd_, &m, MSG_NOSIGNAL);
        if (w < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                // The peer's window is full: wait for room, no longer than the send time-out.
                if (!WaitFor(fd_, POLLOUT, MsLeft(deadline))) throw ESocketError(kMsgSendTimeout);
                continue;
            }
            RaiseErrno("send", errno);
        }
        // Advances both buffers by the bytes sent: with nHead 10, nBody 100 and w 25, the head
        // empties and the body moves 15 bytes, leaving 85.
        size_t done = size_t(w);
        for (iovec& v : iov) {
            const size_t k = std::min(done, v.iov_len);
            v.iov_base = static_cast<uint8_t*>(v.iov_base) + k;
            v.iov_len -= k;
            done -= k;
        }
        // Once the head is empty only the body is passed to later sendmsg calls.
        if (iov[0].iov_len == 0) {
            m.msg_iov = &iov[1];
            m.msg_iovlen = 1;
        }
    }
}

void TTcpClient::ReceiveExact(void* data, size_t n, Clock::time_point deadline) {
    if (fd_ < 0) throw ESocketError(kMsgNotConnected);
    auto* p = static_cast<uint8_t*>(data);
    // The read time-out bounds each wait for more bytes, the deadline the whole call.
    while (n > 0) {
        // Each wait uses the smaller of read time-out and time to deadline: read time-out 3000
        // with 1200 ms left waits 1200; neither set waits forever.
        int ms = readTimeoutMs_ > 0 ? readTimeoutMs_ : -1;
        const int left = MsLeft(deadline);
        if (left >= 0 && (ms < 0 || left < ms)) ms = left;
        if (!WaitFor(fd_, POLLIN, ms)) throw ESocketError(kMsgReadTimeout);
        const ssize_t r = recv(fd_, p, n, 0);
        if (r < 0) {
            // Readiness reported by poll can still yield EAGAIN, so the loop waits again rather
            // than failing.
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
            RaiseErrno("recv", errno);
        }
        // A zero-byte recv is an orderly close before n bytes arrived, raised so the caller never
        // gets a short buffer.
        if (r == 0) throw ESocketError(kMsgClosedByPeer);
        p += r;
        n -= static_cast<size_t>(r);
    }
}

size_t TTcpClient::ReceivePending(void* data, size_t n) {
    if (fd_ < 0) return 0;
    // MSG_DONTWAIT reads without blocking; an error, an empty queue and a closed peer all come
    // back as 0.
    const ssize_t r = recv(fd_, data, n, MSG_DONTWAIT);
    return r > 0 ? size_t(r) : 0;
}

void TTcpClient::Close() {
    if (fd_ >= 0) {
        close(fd_);
        // Resetting makes repeated Close calls and the destructor after Close do nothing.
        fd_ = -1;
    }
}

} // namespace korva
