#pragma once
// Test-only: a private embedded Firebird 3 engine in a temporary folder, and
// isql-fb as the independent reader of what the tests wrote.
//
// The recipe: a private root folder holding links to the installed engine's
// plugins, intl and message file, and its own firebird.conf with
//   ServerMode = SuperClassic   (our test and isql-fb may open one database at once)
//   SecurityDatabase = <root>/security3.fdb   (created here; one user created
//                                              and dropped through SQL makes the
//                                              user manager's tables)
// FIREBIRD, FIREBIRD_LOCK and FIREBIRD_TMP point the client library at it. They
// must be set before the process first calls the library, so every test calls
// EmbeddedFirebird() before it touches a database. A plain path (no host)
// attaches through the embedded engine, as root or as any user, without a
// server; the security service ("service_mgr") runs embedded as well.
#include <dlfcn.h>
#include <glob.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "archive/db/IBDati.h"
#include "testsupport/korva_test.h"

// The client library and the engine keep some allocations until the process
// ends (big-number, ICU and iconv state); the leak checker of the sanitizer
// builds is told so. Each test program includes this header once.
extern "C" __attribute__((used, visibility("default"))) inline const char* __lsan_default_suppressions() {
    return "leak:libfbclient.so\nleak:libtommath.so\nleak:libicuuc.so\nleak:libicui18n.so\nleak:libEngine12.so\nleak:libfbintl.so\n";
}

namespace korva::test {

struct FirebirdEnv {
    bool ok = false;
    std::string reason;    // why the engine cannot run here
    fs::path root;         // the private root folder
    fs::path dir;          // a folder for the tests' databases
    std::string user = "SYSDBA";
    std::string password = "masterkey";
};

inline fs::path FindFirebirdEngineDir() {
    const char* patterns[] = {"/usr/lib/*/firebird/3.0", "/usr/lib/firebird/3.0", "/opt/firebird"};
    for (const char* pat : patterns) {
        glob_t g{};
        if (glob(pat, 0, nullptr, &g) == 0) {
            for (size_t i = 0; i < g.gl_pathc; ++i) {
                const fs::path p = g.gl_pathv[i];
                if (fs::exists(p / "plugins" / "libEngine12.so")) {
                    globfree(&g);
                    return p;
                }
            }
        }
        globfree(&g);
    }
    return {};
}

// A root folder of the engine's own: links to the installed plugins, intl
// and message files beside a firebird.conf the caller writes.
inline void LinkEngineFiles(const fs::path& engine, const fs::path& root) {
    std::error_code ec;
    for (const char* item : {"plugins", "intl", "firebird.msg", "plugins.conf"})
        if (fs::exists(engine / item)) fs::create_symlink(engine / item, root / item, ec);
}

class FirebirdRoot {
public:
    FirebirdRoot() {
        const fs::path engine = FindFirebirdEngineDir();
        if (engine.empty()) {
            env.reason = "the embedded Firebird engine (firebird3.0-server-core) is not installed";
            return;
        }
        env.root = FreshTempDir("korva_fbroot");
        env.dir = env.root / "db";
        std::error_code ec;
        fs::create_directories(env.dir, ec);
        fs::create_directories(env.root / "lock", ec);
        fs::create_directories(env.root / "tmp", ec);
        LinkEngineFiles(engine, env.root);
        std::ofstream(env.root / "firebird.conf") << "ServerMode = SuperClassic\n"
                                                  << "SecurityDatabase = " << (env.root / "security3.fdb").string() << "\n";
        // The engine unloads its plugins at exit; held here, their thread-local
        // storage stays mapped for the leak checker of the sanitizer builds.
        std::error_code dirEc;
        for (const char* sub : {"plugins", "intl"})
            for (const auto& e : fs::directory_iterator(engine / sub, dirEc))
                if (e.path().extension() == ".so") dlopen(e.path().c_str(), RTLD_NOW | RTLD_NODELETE);
        // The engine opens ICU itself for its collations and closes it again.
        for (const char* pat : {"/usr/lib/*/libicuuc.so.[0-9]*", "/usr/lib/*/libicui18n.so.[0-9]*"}) {
            glob_t g{};
            if (glob(pat, 0, nullptr, &g) == 0)
                for (size_t i = 0; i < g.gl_pathc; ++i) dlopen(g.gl_pathv[i], RTLD_NOW | RTLD_NODELETE);
            globfree(&g);
        }
        setenv("FIREBIRD", env.root.c_str(), 1);
        setenv("FIREBIRD_LOCK", (env.root / "lock").c_str(), 1);
        setenv("FIREBIRD_TMP", (env.root / "tmp").c_str(), 1);
        try {
            TFbDatabase sec;
            sec.DatabaseName = (env.root / "security3.fdb").string();
            sec.SetParam("user_name", env.user);
            sec.SetParam("password", env.password);
            sec.CreateDatabase(4096);
            // The user manager makes its tables on the first user it creates
            // through SQL; the security service expects them to be there.
            sec.Open();
            TFbTransaction tr(&sec);
            TFbQuery q(&tr);
            q.SetSQL("create user KORVA_SETUP password 'setup'");
            q.ExecSQL();
            tr.Commit();
            q.SetSQL("drop user KORVA_SETUP");
            q.ExecSQL();
            tr.Commit();
            sec.Close();
        } catch (const std::exception& e) {
            env.reason = std::string("the embedded Firebird engine cannot create a database here: ") + e.what();
            return;
        }
        env.ok = true;
    }
    ~FirebirdRoot() {
        // The engine's threads end before the process does (and before a leak check).
        if (env.ok) FbShutdown();
        std::error_code ec;
        if (!env.root.empty()) fs::remove_all(env.root, ec);
    }
    FirebirdEnv env;
};

inline const FirebirdEnv& EmbeddedFirebird() {
    static FirebirdRoot root;
    return root.env;
}

// Skips the test, with the reason printed, where the engine cannot run.
#define KORVA_REQUIRE_FIREBIRD()                                                    \
    do {                                                                            \
        const auto& fbenv_ = ::korva::test::EmbeddedFirebird();                     \
        if (!fbenv_.ok) GTEST_SKIP() << "Firebird tests skipped: " << fbenv_.reason; \
    } while (0)

// What isql-fb prints for a script run on a database (standard error included).
inline std::string Isql(const fs::path& db, const std::string& script) {
    const FirebirdEnv& env = EmbeddedFirebird();
    static int n = 0;
    const fs::path in = env.root / ("isql_in_" + std::to_string(++n) + ".sql");
    const fs::path out = env.root / ("isql_out_" + std::to_string(n) + ".txt");
    std::ofstream(in) << script << "\n";
    int status = 0;
    if (!Spawn({"isql-fb", "-q", "-user", env.user, "-password", env.password, "-i", in.string(), db.string()}, out, status, true))
        return "(isql-fb did not start)";
    std::stringstream ss;
    ss << std::ifstream(out).rdbuf();
    return ss.str();
}

// The value isql-fb prints for a one-column, one-row select; -1 when none.
inline long long IsqlNumber(const fs::path& db, const std::string& select) {
    std::istringstream is(Isql(db, "set list on;\n" + select));
    std::string name, value;
    is >> name >> value;
    try {
        return std::stoll(value);
    } catch (const std::exception&) {
        return -1;
    }
}

// A fresh database file of its own (in the private folder), created and
// connected through TDBDati; Count asks isql-fb for a number.
struct FirebirdDb {
    std::string path;
    TDBDati db;
    explicit FirebirdDb(const std::string& name) {
        const FirebirdEnv& env = EmbeddedFirebird();
        path = (env.dir / (name + ".fdb")).string();
        fs::remove(path);
        db.CreaDatabase("", path, env.user, env.password);
        Reconnect();
    }
    void Reconnect() { db.Connect("", path, EmbeddedFirebird().user, EmbeddedFirebird().password, ""); }
    long long Count(const std::string& select) const { return IsqlNumber(path, select); }
    std::string File(const std::string& name) const { return (EmbeddedFirebird().dir / name).string(); }
};

} // namespace korva::test
