#pragma once
// A TCP client over POSIX sockets: connect with a time-out, send everything
// under a send time-out, receive an exact count of bytes under a read
// time-out and an optional overall deadline, close. The socket is
// non-blocking underneath, so no call waits longer than its bound, whatever
// the peer does. Failures raise ESocketError with the system's text; a peer
// that closes the connection while bytes are awaited raises as well, so a
// reader never returns short.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/error.h"
#include "platform/PlatformMessages.h"

namespace korva {

class ESocketError : public EKorva {
public:
    using EKorva::EKorva;
};

class TTcpClient {
public:
    static constexpr const auto& kMsgReadTimeout = msg::ReadTimeout;
    static constexpr const auto& kMsgConnectTimeout = msg::ConnectTimeout;
    static constexpr const auto& kMsgClosedByPeer = msg::ClosedByPeer;
    static constexpr const auto& kMsgNotConnected = msg::SocketNotConnected;
    static constexpr const auto& kMsgSendTimeout = msg::SendTimeout;

    using Clock = std::chrono::steady_clock;
    // No overall deadline.
    static constexpr Clock::time_point kNoDeadline = Clock::time_point::max();

    TTcpClient() = default;
    ~TTcpClient();
    TTcpClient(const TTcpClient&) = delete;
    TTcpClient& operator=(const TTcpClient&) = delete;

    // Resolves host (name or dotted address) and connects within timeoutMs
    // (0 or less: the system's own limit). Raises when already connected.
    void Connect(const std::string& host, uint16_t port, int timeoutMs);
    // Read time-out in milliseconds: the longest wait for more bytes in a receive; 0 or less waits forever.
    void SetReadTimeout(int ms) { readTimeoutMs_ = ms; }
    int ReadTimeout() const { return readTimeoutMs_; }

    // Send time-out in milliseconds: the longest a whole SendAll may take (a
    // peer that stops reading keeps our data queued); 0 or less waits forever.
    void SetSendTimeout(int ms) { sendTimeoutMs_ = ms; }

    void SendAll(const void* data, size_t n);
    // A header and a body in one system call where possible (no copy into one buffer).
    void SendAll(const void* head, size_t nHead, const void* body, size_t nBody);
    // Each wait for more bytes is bounded by the read time-out, and the whole
    // call by deadline (a peer that trickles bytes does not reset it).
    void ReceiveExact(void* data, size_t n, Clock::time_point deadline = kNoDeadline);
    // Whatever has arrived already, up to n bytes, without waiting; 0 when
    // nothing has (or the peer has closed). Never raises.
    size_t ReceivePending(void* data, size_t n);
    // Closes the socket; harmless when not connected.
    void Close();
    bool IsConnected() const { return fd_ >= 0; }

private:
    int fd_ = -1;
    int readTimeoutMs_ = 0;
    int sendTimeoutMs_ = 0;
};

} // namespace korva
