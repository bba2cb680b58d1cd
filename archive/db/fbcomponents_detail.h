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
#include <charconv>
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

// The first error code of the status vector, 0 when it holds none.
inline int64_t FirstCode(const FbException& e) {
    const intptr_t* errs = e.getStatus()->getErrors();
    return (errs && errs[0] == isc_arg_gds) ? static_cast<int64_t>(errs[1]) : 0;
}

// The arguments of the status vector, each a kind and a value (the C-string
// kind carries a length too); f(kind, value) is called for each in order.
template <class F>
void ForEachStatusArg(const FbException& e, F&& f) {
    const intptr_t* v = e.getStatus()->getErrors();
    if (!v) return;
    while (*v != isc_arg_end) {
        f(v[0], v[1]);
        v += v[0] == isc_arg_cstring ? 3 : 2;
    }
}

// Whether the status vector holds the error code anywhere in its chain.
inline bool HasCode(const FbException& e, int64_t code) {
    bool found = false;
    ForEachStatusArg(e, [&](intptr_t kind, intptr_t value) { found = found || (kind == isc_arg_gds && value == code); });
    return found;
}

// The number that follows the code in the status vector (as a number or, as
// the engine passes transaction numbers, as decimal text), -1 when none does.
inline int64_t NumberAfter(const FbException& e, int64_t code) {
    int64_t out = -1;
    bool after = false;
    ForEachStatusArg(e, [&](intptr_t kind, intptr_t value) {
        if (after && out < 0) {
            if (kind == isc_arg_number) {
                out = static_cast<int64_t>(static_cast<uint32_t>(value));
            } else if (kind == isc_arg_string && value) {
                const std::string_view text(reinterpret_cast<const char*>(value));
                int64_t n = 0;
                const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
                if (ec == std::errc() && end == text.data() + text.size() && n >= 0) out = n;
            }
        }
        if (kind == isc_arg_gds) after = value == code;
    });
    return out;
}

// Whether the transaction with that number still runs, as the engine of the
// attachment sees it; true when the engine cannot tell (a list too long for
// the answer, an error).
inline bool TransactionRuns(IAttachment* att, int64_t id) {
    if (!att || id < 0) return true;
    try {
        const unsigned char items[] = {isc_info_active_transactions, isc_info_end};
        std::vector<unsigned char> buf(32768);  // the wire protocol takes at most 65535
        Status st;
        att->getInfo(&st, sizeof items, items, static_cast<unsigned>(buf.size()), buf.data());
        for (size_t p = 0; p + 3 <= buf.size();) {
            const unsigned char item = buf[p];
            if (item == isc_info_end) return false;
            const size_t len = buf[p + 1] | (static_cast<size_t>(buf[p + 2]) << 8);
            if (item != isc_info_active_transactions || p + 3 + len > buf.size()) return true;
            uint64_t v = 0;
            for (size_t k = 0; k < len && k < 8; ++k) v |= static_cast<uint64_t>(buf[p + 3 + k]) << (8 * k);
            if (static_cast<int64_t>(v) == id) return true;
            p += 3 + len;
        }
    } catch (const FbException&) {
    }
    return true;
}

// The engine's text of the error, its lines as the client library formats them.
inline std::string StatusText(const FbException& e) {
    char buf[2048] = {};
    Master()->getUtilInterface()->formatStatus(buf, sizeof buf - 1, e.getStatus());
    std::string msg(buf);
    while (!msg.empty() && (msg.back() == '\n' || msg.back() == '\r')) msg.pop_back();
    return msg;
}

[[noreturn]] inline void Raise(const FbException& e) { throw EDatabaseError(StatusText(e), FirstCode(e)); }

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

// The beginning of a statement for a message: at most 120 bytes, whole characters.
inline std::string StatementHead(const std::string& sql) {
    size_t cut = std::min<size_t>(sql.size(), 120);
    while (cut < sql.size() && cut > 0 && (static_cast<unsigned char>(sql[cut]) & 0xC0) == 0x80) --cut;
    return sql.substr(0, cut);
}

inline bool IsLockError(int64_t code) {
    return code == isc_lock_timeout || code == isc_deadlock || code == isc_lock_conflict || code == isc_update_conflict;
}

// Runs the statement work f; an error because another transaction holds the
// rows, or changed them, is raised again naming the table (or, without one,
// the statement) and saying which of the two happened. The engine reports a
// row changed and committed after this transaction's snapshot was taken and a
// wait for a row whose holder still runs alike (an update conflict with the
// other transaction's number), or the latter as a lock time-out or conflict:
// the other transaction's state tells them apart. A wait for a holder that
// still runs ends only at the lock time-out (or at a deadlock, found while
// waiting).
template <class F>
auto GuardStatement(IAttachment* att, const std::string& sql, int lockTimeout, F&& f) -> decltype(f()) {
    try {
        return f();
    } catch (const FbException& e) {
        const int64_t code = FirstCode(e);
        if (!IsLockError(code)) Raise(e);
        const std::string table = StatementTable(sql);
        std::string what = table.empty() ? msg::DbLockStatement + StatementHead(sql) + "\"" : msg::DbLockTable + table;
        const bool changed = HasCode(e, isc_update_conflict) && !HasCode(e, isc_lock_timeout) && !HasCode(e, isc_lock_conflict) &&
                             !TransactionRuns(att, NumberAfter(e, isc_concurrent_transaction));
        if (changed) {
            what += msg::DbRowChanged;
        } else {
            what += msg::DbLockHeld;
            if (lockTimeout > 0) what += msg::DbLockWaited + std::to_string(lockTimeout) + msg::DbLockSeconds;
        }
        throw EDatabaseError(what + ": " + StatusText(e), code);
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
