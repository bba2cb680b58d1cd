#pragma once
// Shared by the tests of a print server that does not answer: a listening
// socket (a path, or a port on 127.0.0.1) that accepts every connection,
// counts it and keeps it open without a word.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

namespace korva::test {

class TSilentSpooler {
public:
    // On a socket at sock.
    explicit TSilentSpooler(const std::filesystem::path& sock) {
        fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, sock.c_str(), sizeof addr.sun_path - 1);
        Start(fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0);
    }
    // On a free port of 127.0.0.1.
    TSilentSpooler() {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        Start(fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
              getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) == 0);
        port_ = ntohs(addr.sin_port);
    }
    ~TSilentSpooler() { Close(); }
    bool Ok() const { return ok_; }
    int Port() const { return port_; }
    int Connections() const { return connections_.load(); }
    // Ends the silence: every connection held is closed and no new one is
    // taken, so that a client still waiting on it returns at once.
    void Close() {
        thread_ = {};
        std::lock_guard lock(lock_);
        for (int c : held_) close(c);
        held_.clear();
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
    }

private:
    void Start(bool bound) {
        ok_ = bound && listen(fd_, 16) == 0;
        if (ok_) thread_ = std::jthread([this](std::stop_token stop) { Serve(stop); });
    }
    void Serve(std::stop_token stop) {
        while (!stop.stop_requested()) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            const int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) continue;
            std::lock_guard lock(lock_);
            held_.push_back(c);
            ++connections_;
        }
    }
    int fd_ = -1;
    int port_ = 0;
    bool ok_ = false;
    std::mutex lock_;
    std::vector<int> held_;
    std::atomic<int> connections_{0};
    std::jthread thread_;
};

} // namespace korva::test
