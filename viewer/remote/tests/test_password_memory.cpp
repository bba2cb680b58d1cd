// After a login nothing of the password is left in the process's heap: the
// request built with it, and every copy the HTTP client made, are overwritten
// before their memory goes back. The archive runs in a child process, so that
// only the client's memory is searched (read through /proc/self/mem over the
// writable anonymous mappings and the heap listed in /proc/self/maps).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "fake_archive.h"
#include "platform/secret.h"
#include "viewer/remote/RemoteSession.h"

namespace korva {
namespace {

// Longer than a short string's inline buffer: every copy of it is on the heap.
// The literal itself lies in read-only memory, which is not searched.
constexpr char kPassword[] = "segreto-di-prova-41";

class QuietUi : public TRemoteUi {
public:
    void ShowMessage(const std::string&) override { ++shown; }
    void EndApplication() override {}
    int shown = 0;
};

// Occurrences of needle in the heap and the writable anonymous mappings (not
// the stack, where the search's own buffer lies).
int CountInHeap(std::string_view needle) {
    std::ifstream maps("/proc/self/maps");
    const int mem = ::open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
    EXPECT_GE(mem, 0);
    int found = 0;
    std::string line;
    char buf[1 << 16];
    while (std::getline(maps, line)) {
        std::istringstream in(line);
        std::string range, perms, offset, dev, inode, path;
        in >> range >> perms >> offset >> dev >> inode >> path;
        if (perms.size() < 2 || perms[0] != 'r' || perms[1] != 'w') continue;
        if (!path.empty() && path != "[heap]") continue;
        const size_t dash = range.find('-');
        const uint64_t lo = std::stoull(range.substr(0, dash), nullptr, 16);
        const uint64_t hi = std::stoull(range.substr(dash + 1), nullptr, 16);
        // Reserved areas of terabytes (a sanitizer's shadow memory) hold no heap blocks.
        if (hi - lo > (uint64_t{1} << 32)) continue;
        // Chunks overlap by the needle's length less one: a match across two is seen once.
        for (uint64_t at = lo; at < hi;) {
            const size_t want = static_cast<size_t>(std::min<uint64_t>(sizeof buf, hi - at));
            const ssize_t got = ::pread(mem, buf, want, static_cast<off_t>(at));
            if (got < static_cast<ssize_t>(needle.size())) break;
            const std::string_view chunk(buf, static_cast<size_t>(got));
            const bool last = at + static_cast<uint64_t>(got) >= hi;
            const size_t step = last ? chunk.size() : chunk.size() - (needle.size() - 1);
            for (size_t p = chunk.find(needle); p != std::string_view::npos && p < step; p = chunk.find(needle, p + 1))
                ++found;
            if (last) break;
            at += step;
        }
    }
    ::close(mem);
    explicit_bzero(buf, sizeof buf);
    return found;
}

TEST(RemotePassword, NothingOfItStaysInTheHeapAfterTheLogin) {
    int portPipe[2], stopPipe[2];
    ASSERT_EQ(::pipe2(portPipe, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(stopPipe, O_CLOEXEC), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The archive: serves until the test closes its end of the stop pipe.
        ::close(portPipe[0]);
        ::close(stopPipe[1]);
        {
            test::FakeArchive archive;
            archive.Password = kPassword;
            const int port = archive.Port();
            if (::write(portPipe[1], &port, sizeof port) != sizeof port) ::_exit(1);
            char c;
            while (::read(stopPipe[0], &c, 1) > 0) {
            }
        }
        ::_exit(0);
    }
    ::close(portPipe[1]);
    ::close(stopPipe[0]);
    int port = 0;
    ASSERT_EQ(::read(portPipe[0], &port, sizeof port), static_cast<ssize_t>(sizeof port));
    ::close(portPipe[0]);

    QuietUi ui;
    SetRemoteUi(&ui);
    TRemoteSession session;
    session.Host = "127.0.0.1";
    session.Port = port;
    TLoginWindow w;
    w.User = "medico";
    w.Password = kPassword;
    RemoteLogin(session, w);
    SetRemoteUi(nullptr);
    ::close(stopPipe[1]);
    int status = 0;
    ::waitpid(child, &status, 0);

    EXPECT_TRUE(w.LoggedIn);
    EXPECT_EQ(ui.shown, 0);
    EXPECT_EQ(CountInHeap(kPassword), 0);
    // The search sees a copy that is there.
    std::string copy(kPassword);
    EXPECT_EQ(CountInHeap(kPassword), 1);
    WipeString(copy);
}

} // namespace
} // namespace korva
