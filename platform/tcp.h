#pragma once
// A blocking TCP client over POSIX sockets: connect with a time-out, send
// everything, receive an exact count of bytes under a read time-out, close.
// Failures raise ESocketError with the system's text; a peer that closes the
// connection while bytes are awaited raises as well, so a reader never
// returns short.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/error.h"

namespace korva {

class ESocketError : public EKorva {
public:
    using EKorva::EKorva;
};

class TTcpClient {
public:
    static constexpr char kMsgReadTimeout[] = "Read timed out";
    static constexpr char kMsgConnectTimeout[] = "Connect timed out";
    static constexpr char kMsgClosedByPeer[] = "Connection closed by peer";
    static constexpr char kMsgNotConnected[] = "Not connected";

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

    void SendAll(const void* data, size_t n);
    // A header and a body in one system call where possible (no copy into one buffer).
    void SendAll(const void* head, size_t nHead, const void* body, size_t nBody);
    void ReceiveExact(void* data, size_t n);
    // Closes the socket; harmless when not connected.
    void Close();
    bool IsConnected() const { return fd_ >= 0; }

private:
    int fd_ = -1;
    int readTimeoutMs_ = 0;
};

} // namespace korva
