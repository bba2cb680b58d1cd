#pragma once
// Test-only: a Firebird 3 server on 127.0.0.1, started by the test program in
// a folder of its own and stopped at the end, beside the private embedded
// engine of firebird_test.h.
//
// The server reads its own firebird.conf (a free port bound to 127.0.0.1 only,
// SuperClassic so that the embedded engine and isql-fb may open the same
// files) and shares the embedded engine's security database and lock folder:
// the user made for the run is created there through the embedded engine, and
// the server checks its password over the wire (Srp). Tests skip, saying why,
// where no server program is installed (package firebird3.0-server).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "testsupport/firebird_test.h"

namespace korva::test {

struct FirebirdServerEnv {
    bool ok = false;
    std::string reason;
    std::string host;      // "127.0.0.1/<port>", the host part of a database name
    fs::path dir;          // a folder for the server's databases
    std::string user = "KORVA_RUN";
    std::string password;  // made for the run
    // The server's administrator, whose password is made for the run too
    // (the security service changes users only for it).
    std::string admin = "SYSDBA";
    std::string adminPassword;
};

class FirebirdServer {
public:
    FirebirdServer() {
        const FirebirdEnv& emb = EmbeddedFirebird();
        if (!emb.ok) {
            env.reason = emb.reason;
            return;
        }
        const fs::path program = "/usr/sbin/firebird";
        if (!fs::exists(program)) {
            env.reason = "no Firebird server program (firebird3.0-server) is installed";
            return;
        }
        const fs::path engine = FindFirebirdEngineDir();
        FRoot = FreshTempDir("korva_fbserver");
        env.dir = FRoot / "db";
        std::error_code ec;
        fs::create_directories(env.dir, ec);
        LinkEngineFiles(engine, FRoot);
        const int port = FreePort();
        if (port <= 0) {
            env.reason = "no free TCP port on 127.0.0.1";
            return;
        }
        env.host = "127.0.0.1/" + std::to_string(port);
        std::ofstream(FRoot / "firebird.conf") << "ServerMode = SuperClassic\n"
                                               << "RemoteServicePort = " << port << "\n"
                                               << "RemoteBindAddress = 127.0.0.1\n"
                                               << "SecurityDatabase = " << (emb.root / "security3.fdb").string() << "\n";
        // The users of the run, in the private security database.
        env.password = "run" + std::to_string(getpid()) + std::to_string(port);
        try {
            TFbDatabase sec;
            sec.DatabaseName = (emb.root / "security3.fdb").string();
            sec.SetParam("user_name", emb.user);
            sec.SetParam("password", emb.password);
            sec.Open();
            TFbTransaction tr(&sec);
            TFbQuery q(&tr);
            q.SetSQL("create or alter user " + env.user + " password '" + env.password + "'");
            q.ExecSQL();
            tr.Commit();
            // Making databases is a right of its own, kept in the security database.
            q.SetSQL("grant create database to user " + env.user);
            q.ExecSQL();
            tr.Commit();
            env.adminPassword = "adm" + env.password;
            q.SetSQL("create or alter user " + env.admin + " password '" + env.adminPassword + "'");
            q.ExecSQL();
            tr.Commit();
            sec.Close();
        } catch (const std::exception& e) {
            env.reason = std::string("the run's user cannot be made: ") + e.what();
            return;
        }
        const std::string fbEnv = "FIREBIRD=" + FRoot.string();
        const std::string lockEnv = "FIREBIRD_LOCK=" + (emb.root / "lock").string();
        const std::string tmpEnv = "FIREBIRD_TMP=" + (emb.root / "tmp").string();
        std::vector<char*> envp;
        for (const std::string* s : {&fbEnv, &lockEnv, &tmpEnv}) envp.push_back(const_cast<char*>(s->c_str()));
        envp.push_back(nullptr);
        const std::string log = (FRoot / "server.log").string();
        std::string prog = program.string();
        char* argv[] = {prog.data(), nullptr};
        const int logFd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        const int nullFd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        // fork rather than posix_spawn: the child asks to be killed when this
        // program ends, so a test that crashes leaves no server running.
        // Between fork and exec only async-signal-safe calls.
        FPid = fork();
        if (FPid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            dup2(nullFd, 0);
            dup2(logFd, 1);
            dup2(logFd, 2);
            execve(prog.c_str(), argv, envp.data());
            _exit(127);
        }
        if (logFd >= 0) ::close(logFd);
        if (nullFd >= 0) ::close(nullFd);
        if (FPid < 0) {
            FPid = 0;
            env.reason = "the server program did not start";
            return;
        }
        // Up when its port answers; a deadline, never an endless wait.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!Answers(port)) {
            int status = 0;
            if (waitpid(FPid, &status, WNOHANG) == FPid) {
                FPid = 0;
                env.reason = "the server program ended at start (see its log)";
                return;
            }
            if (std::chrono::steady_clock::now() > deadline) {
                env.reason = "the server did not answer on " + env.host + " within 30 s";
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        env.ok = true;
    }
    ~FirebirdServer() {
        if (FPid > 0) {
            kill(FPid, SIGTERM);
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            int status = 0;
            while (waitpid(FPid, &status, WNOHANG) == 0) {
                if (std::chrono::steady_clock::now() > deadline) {
                    kill(FPid, SIGKILL);
                    waitpid(FPid, &status, 0);
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        }
        std::error_code ec;
        if (!FRoot.empty()) fs::remove_all(FRoot, ec);
    }
    FirebirdServerEnv env;

private:
    static int FreePort() {
        const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (s < 0) return -1;
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        int port = -1;
        if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0)
            port = ntohs(a.sin_port);
        close(s);
        return port;
    }
    static bool Answers(int port) {
        const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (s < 0) return false;
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(port));
        const bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        close(s);
        return ok;
    }
    fs::path FRoot;
    pid_t FPid = 0;
};

// The one server of the test program, started on first use.
inline const FirebirdServerEnv& ServerFirebird() {
    static FirebirdServer server;
    return server.env;
}

#define KORVA_REQUIRE_FIREBIRD_SERVER()                                                      \
    do {                                                                                     \
        const auto& fbsrv_ = ::korva::test::ServerFirebird();                                \
        if (!fbsrv_.ok) GTEST_SKIP() << "Firebird server tests skipped: " << fbsrv_.reason;  \
    } while (0)

} // namespace korva::test
