#pragma once
// Internals shared by the database components: the client library opened on
// first use, the status object of one call, the turning of the engine's
// errors into EDatabaseError (naming the table whose rows another transaction
// holds) and the building of parameter blocks.
#include <firebird/Interface.h>
#include <ibase.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <string>
#include <string_view>
#include <vector>

#include "archive/db/ArchiveDbMessages.h"
#include "archive/db/fbcomponents.h"
#include "platform/asciicase.h"
#include "platform/dynlib.h"

namespace korva::fb_detail {

using namespace Firebird;

inline constexpr unsigned kCsNone = 0, kCsOctets = 1, kCsAscii = 2, kCsUtf8 = 4;

inline std::atomic<bool> gClientOpen{false};

// The client library, opened at the first database call.
inline const TSystemLibrary& FbClient() {
    static const TSystemLibrary lib({"libfbclient.so.2", "libfbclient.so"});
    gClientOpen.store(true, std::memory_order_release);
    return lib;
}

inline IMaster* Master() {
    static IMaster* m = FbClient().Function<decltype(fb_get_master_interface)>("fb_get_master_interface")();
    return m;
}

// One status object per call, disposed at the end of the scope.
class Status {
public:
    Status() : FWrap(Master()->getStatus()) {}
    ~Status() { FWrap.dispose(); }
    Status(const Status&) = delete;
    Status& operator=(const Status&) = delete;
    ThrowStatusWrapper* operator&() { return &FWrap; }

private:
    ThrowStatusWrapper FWrap;
};

[[noreturn]] inline void Raise(const FbException& e) {
    char buf[2048] = {};
    Master()->getUtilInterface()->formatStatus(buf, sizeof buf - 1, e.getStatus());
    const intptr_t* errs = e.getStatus()->getErrors();
    int64_t code = (errs && errs[0] == isc_arg_gds) ? static_cast<int64_t>(errs[1]) : 0;
    std::string msg(buf);
    while (!msg.empty() && (msg.back() == '\n' || msg.back() == '\r')) msg.pop_back();
    throw EDatabaseError(msg, code);
}

// Runs f, turning the engine's exceptions into EDatabaseError.
template <class F>
auto Guard(F&& f) -> decltype(f()) {
    try {
        return f();
    } catch (const FbException& e) {
        Raise(e);
    }
}

// The words and quoted names of a statement, comments and literals left out;
// quoted names keep their quotes, words are upper-cased.
inline std::vector<std::string> StatementWords(std::string_view sql) {
    std::vector<std::string> out;
    size_t i = 0;
    const size_t n = sql.size();
    auto word = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$'; };
    while (i < n) {
        const char c = sql[i];
        if (c == '-' && i + 1 < n && sql[i + 1] == '-') {
            while (i < n && sql[i] != '\n') ++i;
        } else if (c == '/' && i + 1 < n && sql[i + 1] == '*') {
            const size_t e = sql.find("*/", i + 2);
            i = e == std::string_view::npos ? n : e + 2;
        } else if (c == '\'' || c == '"') {
            size_t j = i + 1;
            for (; j < n; ++j)
                if (sql[j] == c) {
                    if (j + 1 < n && sql[j + 1] == c) ++j;
                    else break;
                }
            if (c == '"') out.emplace_back(sql.substr(i, std::min(j + 1, n) - i));
            i = j + 1;
        } else if (word(c)) {
            size_t j = i;
            while (j < n && word(sql[j])) ++j;
            out.push_back(UpperAscii(std::string(sql.substr(i, j - i))));
            i = j;
        } else {
            ++i;
        }
    }
    return out;
}

// The table a statement writes or locks rows of (UPDATE t, DELETE FROM t,
// INSERT INTO t, MERGE INTO t, a select's first FROM t); empty when none.
inline std::string StatementTable(std::string_view sql) {
    const std::vector<std::string> w = StatementWords(sql);
    auto at = [&](size_t k) -> std::string { return k < w.size() ? w[k] : std::string(); };
    for (size_t i = 0; i < w.size(); ++i) {
        if ((w[i] == "INSERT" || w[i] == "MERGE") && at(i + 1) == "INTO") return at(i + 2);
        if (w[i] == "UPDATE" && at(i + 1) != "OR") return at(i + 1);
        if (w[i] == "FROM") return at(i + 1);
    }
    return {};
}

inline bool IsLockError(int64_t code) {
    return code == isc_lock_timeout || code == isc_deadlock || code == isc_lock_conflict || code == isc_update_conflict;
}

// Runs the statement work f; an error because another transaction holds the
// rows is raised again naming the table (or, without one, the statement).
template <class F>
auto GuardStatement(const std::string& sql, int lockTimeout, F&& f) -> decltype(f()) {
    try {
        return Guard(f);
    } catch (const EDatabaseError& e) {
        if (!IsLockError(e.Code())) throw;
        const std::string table = StatementTable(sql);
        size_t cut = std::min<size_t>(sql.size(), 120);
        while (cut < sql.size() && cut > 0 && (static_cast<unsigned char>(sql[cut]) & 0xC0) == 0x80) --cut;  // whole characters
        std::string what = table.empty() ? msg::DbLockStatement + sql.substr(0, cut) + "\"" : msg::DbLockTable + table;
        what += msg::DbLockHeld;
        if (lockTimeout > 0) what += msg::DbLockWaited + std::to_string(lockTimeout) + msg::DbLockSeconds;
        throw EDatabaseError(what + ": " + e.what(), e.Code());
    }
}

// A parameter block of that kind, filled by fill(builder, status).
template <class F>
std::vector<unsigned char> BuildBlock(unsigned kind, F&& fill) {
    return Guard([&] {
        Status st;
        TFbRef<IXpbBuilder> b(Master()->getUtilInterface()->getXpbBuilder(&st, kind, nullptr, 0));
        fill(b.Get(), &st);
        const unsigned char* p = b->getBuffer(&st);
        return std::vector<unsigned char>(p, p + b->getBufferLength(&st));
    });
}

// Runs f(provider, status) on the dispatcher; the block (which may hold a
// password) is wiped afterwards on every path.
template <class F>
void WithProvider(std::vector<unsigned char>& block, F&& f) {
    struct Wipe {
        std::vector<unsigned char>& b;
        ~Wipe() { std::fill(b.begin(), b.end(), 0); }
    } wipe{block};
    TFbRef<IProvider> prov(Master()->getDispatcher());
    Guard([&] {
        Status st;
        f(prov.Get(), &st);
    });
}

} // namespace korva::fb_detail
