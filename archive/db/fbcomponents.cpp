/*
 * Wraps the Firebird client's object interface in connection, transaction, query, table, stored
 * procedure, script and security-service components. A TFbDatabase holds the attachment and the
 * connection parameters, and keeps a list of the TFbTransactions that use it. Each transaction
 * keeps a list of the queries whose cursors are open, so ending a connection or a transaction
 * first closes those cursors and rolls back. TFbQuery prepares its text on the database's
 * attachment inside its transaction, rebuilds its input message only when the shape of its
 * parameters changes, and reads fields from one output row buffer. Engine errors reach callers as
 * EDatabaseError through Guard; errors caused by rows that another transaction holds are reworded
 * to name the table.
 */
#include "archive/db/fbcomponents.h"

#include <firebird/Interface.h>
#include <ibase.h>
#include <strings.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <cstring>

#include "platform/asciicase.h"
#include "platform/codepage.h"
#include "platform/convert.h"
#include "platform/dynlib.h"
#include "platform/numconv.h"

namespace korva {

using namespace Firebird;

namespace {

// Character set ids as the engine's metadata reports them. Open maps lc_ctype to one of these as
// the client set, and BindInput and AsString compare column sets against them.
constexpr unsigned kCsNone = 0, kCsOctets = 1, kCsAscii = 2, kCsUtf8 = 4;
// Longest VARCHAR message a parameter may carry; longer text goes into a blob.
constexpr size_t kMaxVarying = 32765;

// Set by the first FbClient call and read by FbShutdown, so that shutting down never loads the
// library only to end it.
std::atomic<bool> gClientOpen{false};

// The client library, opened at the first database call.
const TSystemLibrary& FbClient() {
    // A function-local static: the library is loaded once, on the first call, and kept for the
    // life of the process.
    static const TSystemLibrary lib({"libfbclient.so.2", "libfbclient.so"});
    gClientOpen.store(true, std::memory_order_release);
    return lib;
}

IMaster* Master() {
    // Looked up once; every later call returns the same master interface.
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
    // Taking the address gives the wrapper, so &st passes a ThrowStatusWrapper* to interface
    // calls; those calls throw FbException on error.
    ThrowStatusWrapper* operator&() { return &FWrap; }

private:
    ThrowStatusWrapper FWrap;
};

// Ends an interface through a call that releases it when it succeeds (free,
// close); on failure the reference is dropped instead. Errors are not reported:
// the caller lets the object go either way.
template <class I, class End>
void EndQuietly(TFbRef<I>& ref, End end) {
    // The status object lives only inside the try, so it is disposed before the catch runs.
    try {
        Status st;
        end(*ref.Get(), &st);
        // Forget runs only after end succeeded, because end has already released the interface; on
        // an exception control skips it.
        ref.Forget();
    } catch (const FbException&) {
    }
    // Empties the ref on both paths; after a failure this drops the reference that end did not
    // release.
    ref.Reset();
}

// Turns an engine exception into EDatabaseError, with the formatted status text as message and the
// first GDS code as Code(), or 0 when the status does not start with isc_arg_gds.
[[noreturn]] void Raise(const FbException& e) {
    char buf[2048] = {};
    // One byte is held back so the buffer, zeroed at the start, stays terminated even when the
    // text fills it.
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
std::vector<std::string> StatementWords(std::string_view sql) {
    std::vector<std::string> out;
    size_t i = 0;
    const size_t n = sql.size();
    // Letters, digits, _ and $ form one word; every other character only separates words.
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
            // An unclosed quoted name runs to the end of the text; min keeps substr inside it.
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
std::string StatementTable(std::string_view sql) {
    // Words are taken in order and the first matching form wins, so a select's first FROM decides
    // even when joins name more tables.
    const std::vector<std::string> w = StatementWords(sql);
    auto at = [&](size_t k) -> std::string { return k < w.size() ? w[k] : std::string(); };
    for (size_t i = 0; i < w.size(); ++i) {
        if ((w[i] == "INSERT" || w[i] == "MERGE") && at(i + 1) == "INTO") return at(i + 2);
        // UPDATE OR INSERT INTO t is skipped here and then found as INSERT INTO two words later;
        // for that statement the words are UPDATE OR INSERT INTO T, so T is returned.
        if (w[i] == "UPDATE" && at(i + 1) != "OR") return at(i + 1);
        if (w[i] == "FROM") return at(i + 1);
    }
    return {};
}

bool IsLockError(int64_t code) {
    // The engine codes for a lock wait that ran out, a deadlock, a lock conflict and an update
    // conflict; only these are reworded by GuardStatement.
    return code == isc_lock_timeout || code == isc_deadlock || code == isc_lock_conflict || code == isc_update_conflict;
}

// Runs the statement work f; an error because another transaction holds the
// rows is raised again naming the table (or, without one, the statement).
template <class F>
auto GuardStatement(const std::string& sql, int lockTimeout, F&& f) -> decltype(f()) {
    try {
        return Guard(f);
    } catch (const EDatabaseError& e) {
        // Any other error passes on unchanged.
        if (!IsLockError(e.Code())) throw;
        const std::string table = StatementTable(sql);
        // At most 120 bytes of the statement go into the message when no table is found.
        size_t cut = std::min<size_t>(sql.size(), 120);
        while (cut < sql.size() && cut > 0 && (static_cast<unsigned char>(sql[cut]) & 0xC0) == 0x80) --cut;  // whole characters
        std::string what = table.empty() ? "Statement \"" + sql.substr(0, cut) + "\"" : "Table " + table;
        what += ": a row is held by another transaction";
        // A positive timeout means the transaction waited that long before failing; with NOWAIT or
        // no limit nothing is added.
        if (lockTimeout > 0) what += " (waited " + std::to_string(lockTimeout) + " s)";
        // The engine's own text and code are kept after the added part, so callers that test
        // Code() still see the lock error.
        throw EDatabaseError(what + ": " + e.what(), e.Code());
    }
}

// A parameter block of that kind, filled by fill(builder, status).
template <class F>
std::vector<unsigned char> BuildBlock(unsigned kind, F&& fill) {
    // The buffer is copied out before the builder ref goes out of scope, so the bytes stay valid
    // after the builder is released.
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
    // The destructor runs as the stack unwinds too, so the block is zeroed whether f succeeds or
    // throws.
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

// Turns :name markers into ? and collects one entry per marker in order: the upper-cased name, or
// empty for a plain ?. Example: where a = :Id and b = ? becomes where a = ? and b = ?, with names
// ID and an empty one. Text inside quotes and comments is copied untouched, so a colon or ? there
// counts as no parameter.
std::string ReplaceNamedParams(std::string_view sql, std::vector<std::string>& names) {
    std::string out;
    out.reserve(sql.size());
    size_t i = 0;
    const size_t n = sql.size();
    auto isNameChar = [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '$';
    };
    while (i < n) {
        const char c = sql[i];
        if (c == '\'' || c == '"') {
            size_t j = i + 1;
            while (j < n && !(sql[j] == c && (j + 1 >= n || sql[j + 1] != c))) j += (sql[j] == c) ? 2 : 1;
            j = std::min(n, j + 1);
            out.append(sql.substr(i, j - i));
            i = j;
        } else if (c == '-' && i + 1 < n && sql[i + 1] == '-') {
            size_t j = sql.find('\n', i);
            j = j == std::string_view::npos ? n : j;
            out.append(sql.substr(i, j - i));
            i = j;
        } else if (c == '/' && i + 1 < n && sql[i + 1] == '*') {
            size_t j = sql.find("*/", i + 2);
            j = j == std::string_view::npos ? n : j + 2;
            out.append(sql.substr(i, j - i));
            i = j;
        } else if (c == '?') {
            names.emplace_back();
            out += '?';
            ++i;
        } else if (c == ':' && i + 1 < n && isNameChar(sql[i + 1])) {
            size_t j = i + 1;
            while (j < n && isNameChar(sql[j])) ++j;
            names.emplace_back(UpperAscii(sql.substr(i + 1, j - i - 1)));
            out += '?';
            i = j;
        } else {
            out += c;
            ++i;
        }
    }
    return out;
}

// Left-pads with zeros to width; TwoDigits(7) gives 07 and TwoDigits(5, 4) gives 0005. A longer
// value is not cut.
std::string TwoDigits(int v, int width = 2) {
    std::string s = std::to_string(v);
    if (s.size() < static_cast<size_t>(width)) s.insert(0, static_cast<size_t>(width) - s.size(), '0');
    return s;
}

std::string DateText(ISC_DATE d) {
    unsigned y = 0, m = 0, day = 0;
    Master()->getUtilInterface()->decodeDate(d, &y, &m, &day);
    return TwoDigits(static_cast<int>(y), 4) + "-" + TwoDigits(static_cast<int>(m)) + "-" + TwoDigits(static_cast<int>(day));
}

// frac comes from the engine in ten-thousandths of a second, hence four digits: 13:05:09 and 2500
// give 13:05:09.2500.
std::string TimeText(ISC_TIME t) {
    unsigned h = 0, m = 0, s = 0, frac = 0;
    Master()->getUtilInterface()->decodeTime(t, &h, &m, &s, &frac);
    return TwoDigits(static_cast<int>(h)) + ":" + TwoDigits(static_cast<int>(m)) + ":" + TwoDigits(static_cast<int>(s)) + "." +
           TwoDigits(static_cast<int>(frac), 4);
}

// Writes an exact numeric from its stored integer and scale. v 12345 with scale -2 gives 123.45, v
// -5 with scale -3 gives -0.005, and v 7 with scale 2 gives 700, while 0 stays 0.
std::string ScaledText(int64_t v, int scale) {
    if (scale >= 0) {
        std::string s = std::to_string(v);
        if (v != 0) s.append(static_cast<size_t>(scale), '0');
        return s;
    }
    const bool neg = v < 0;
    // Magnitude as unsigned so that the smallest int64 has one too.
    uint64_t mag = neg ? uint64_t(0) - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
    std::string digits = std::to_string(mag);
    const size_t places = static_cast<size_t>(-scale);
    // Pads so that at least one digit comes before the point: 5 with three places becomes 0005 and
    // then 0.005.
    if (digits.size() <= places) digits.insert(0, places + 1 - digits.size(), '0');
    digits.insert(digits.size() - places, 1, '.');
    return neg ? "-" + digits : digits;
}

} // namespace

// Ends the client library for the whole process.
void FbShutdown() {
    // A process that never opened a database has no client to end.
    if (!gClientOpen.load(std::memory_order_acquire)) return;
    // fb_shutdown is called with no timeout and gives application stop as the reason.
    FbClient().Function<decltype(fb_shutdown)>("fb_shutdown")(0, fb_shutrsn_app_stopped);
}

// True for 1 to 31 characters that start with an ASCII letter and go on with letters, digits, _ or
// $; that is the form the engine accepts without quotes.
bool IsSqlIdentifier(std::string_view name) {
    if (name.empty() || name.size() > 31) return false;
    auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    if (!letter(name[0])) return false;
    return std::all_of(name.begin(), name.end(),
                       [&](char c) { return letter(c) || (c >= '0' && c <= '9') || c == '_' || c == '$'; });
}

// Wraps the name in double quotes and doubles each quote inside it: a"b becomes "a""b".
std::string QuoteIdentifier(std::string_view name) {
    std::string r("\"");
    for (char c : name) {
        r += c;
        if (c == '"') r += '"';
    }
    return r + "\"";
}

// Returns its argument so a call can sit inside an expression, as PrepareProc does.
const std::string& CheckSqlIdentifier(const std::string& name) {
    if (!IsSqlIdentifier(name)) throw EDatabaseError("Invalid SQL identifier \"" + name + "\"");
    return name;
}

// ---------------------------------------------------------------- database

TFbDatabase::TFbDatabase() = default;

// Close may throw, but a destructor must not; the parameters are wiped whatever happens.
TFbDatabase::~TFbDatabase() {
    try {
        Close();
    } catch (...) {
    }
    ClearParams();
    // Transactions that outlive the database lose their pointer to it, so they never reach a freed
    // object.
    for (TFbTransaction* t : FTransactions) t->FDb = nullptr;
}

// Names match without regard to ASCII case. An empty value removes the parameter, and an old value
// is wiped before it is dropped or replaced, because it may be a password.
void TFbDatabase::SetParam(const std::string& name, const std::string& value) {
    auto it = std::find_if(FParams.begin(), FParams.end(), [&](auto& p) { return SameTextAscii(p.first, name); });
    if (value.empty()) {
        if (it != FParams.end()) {
            WipeString(it->second);
            FParams.erase(it);
        }
        return;
    }
    if (it == FParams.end())
        FParams.emplace_back(name, value);
    else {
        WipeString(it->second);
        it->second = value;
    }
}

std::string TFbDatabase::Param(const std::string& name) const {
    for (auto& p : FParams)
        if (SameTextAscii(p.first, name)) return p.second;
    return {};
}

void TFbDatabase::ClearParams() {
    for (auto& p : FParams) WipeString(p.second);
    FParams.clear();
}

// Names keep the case and the order in which they were first set.
std::vector<std::string> TFbDatabase::ParamNames() const {
    std::vector<std::string> r;
    for (auto& p : FParams) r.push_back(p.first);
    return r;
}

// The connection block: the dialect first, then one entry per parameter in the order set; the page
// size is added only when creating. A name it does not know raises an error and no block is built.
std::vector<unsigned char> TFbDatabase::BuildDpb(bool create, int pageSize) const {
    return BuildBlock(IXpbBuilder::DPB, [&](IXpbBuilder* b, ThrowStatusWrapper* st) {
        b->insertInt(st, isc_dpb_sql_dialect, SQLDialect);
        for (auto& [name, value] : FParams) {
            const std::string n = UpperAscii(name);
            unsigned char tag = 0;
            // USER is taken as another name for USER_NAME; both map to the same tag.
            if (n == "USER_NAME" || n == "USER")
                tag = isc_dpb_user_name;
            else if (n == "PASSWORD")
                tag = isc_dpb_password;
            else if (n == "SQL_ROLE_NAME")
                tag = isc_dpb_sql_role_name;
            else if (n == "LC_CTYPE")
                tag = isc_dpb_lc_ctype;
            else
                throw EDatabaseError("Unknown connection parameter \"" + name + "\"");
            b->insertString(st, tag, value.c_str());
        }
        if (create) b->insertInt(st, isc_dpb_page_size, pageSize);
    });
}

void TFbDatabase::Open() {
    // Reopening first ends any current attachment, with all that EndAttachment does to the
    // transactions.
    Close();
    std::vector<unsigned char> dpb = BuildDpb(false, 0);
    // Read before the block is built and wiped, and compared in upper case.
    const std::string cs = UpperAscii(Param("lc_ctype"));
    WithProvider(dpb, [&](IProvider* prov, ThrowStatusWrapper* st) {
        FAtt.Reset(prov->attachDatabase(st, DatabaseName.c_str(), static_cast<unsigned>(dpb.size()), dpb.data()));
    });
    // The client set for text parameters; any other lc_ctype counts as none.
    FCharSet = cs == "UTF8" ? kCsUtf8 : cs == "ASCII" ? kCsAscii : cs == "OCTETS" ? kCsOctets : kCsNone;
    // Every new attachment raises the generation, so queries prepared on an earlier attachment
    // prepare again.
    ++FGeneration;
}

void TFbDatabase::Close() {
    if (FAtt) EndAttachment(false);
}

// Each registered transaction closes its cursors and rolls back first, because its handles belong
// to this attachment.
void TFbDatabase::EndAttachment(bool drop) {
    for (TFbTransaction* t : FTransactions) {
        t->CloseCursors();
        t->RollbackQuietly();
    }
    // FAtt is emptied before the call, so the database reads as not connected whether or not
    // detach or drop succeeds.
    TFbRef<IAttachment> att = std::move(FAtt);
    Guard([&] {
        Status st;
        if (drop)
            att->dropDatabase(&st);
        else
            att->detach(&st);
        att.Forget();
    });
}

void TFbDatabase::DropDatabase() {
    // Dropping works through an attachment, so one is opened when none exists.
    if (!FAtt) Open();
    EndAttachment(true);
}

// Creates the file and detaches at once; Open is still needed before use.
void TFbDatabase::CreateDatabase(int pageSize) {
    Close();
    std::vector<unsigned char> dpb = BuildDpb(true, pageSize);
    WithProvider(dpb, [&](IProvider* prov, ThrowStatusWrapper* st) {
        TFbRef<IAttachment> att(prov->createDatabase(st, DatabaseName.c_str(), static_cast<unsigned>(dpb.size()), dpb.data()));
        att->detach(st);
        att.Forget();
    });
}

// ---------------------------------------------------------------- transaction

TFbTransaction::TFbTransaction(TFbDatabase* db) { SetDefaultDatabase(db); }

TFbTransaction::~TFbTransaction() {
    CloseCursors();
    RollbackQuietly();
    SetDefaultDatabase(nullptr);
}

// Cursors are closed only when the database really changes. The transaction leaves the old
// database's list and joins the new one's, so each database can reach its transactions when it
// ends.
void TFbTransaction::SetDefaultDatabase(TFbDatabase* db) {
    if (db != FDb) CloseCursors();  // they belong to the old connection
    if (FDb) std::erase(FDb->FTransactions, this);
    FDb = db;
    if (FDb) FDb->FTransactions.push_back(this);
}

// Compares each line, trimmed and upper-cased, with name as given, so name must already be upper
// case.
bool TFbTransaction::HasParam(std::string_view name) const {
    for (const std::string& line : Params)
        if (UpperAscii(std::string(numconv::TrimBlanks(line))) == name) return true;
    return false;
}

// NOWAIT means no wait at all; a negative LockTimeout counts as 0.
int TFbTransaction::EffectiveLockTimeout() const { return HasParam("NOWAIT") ? 0 : std::max(LockTimeout, 0); }

// With no lines and no timeout the block is empty and the engine's defaults apply. With lines,
// only the version byte comes first and the lines set the mode. Example: no lines and LockTimeout
// 10 give version3, concurrency, write, wait, then lock_timeout, 4, 10, 0, 0, 0.
std::vector<unsigned char> TFbTransaction::BuildTpb() const {
    std::vector<unsigned char> tpb;
    const int timeout = EffectiveLockTimeout();
    if (Params.empty()) {
        if (timeout == 0) return tpb;
        // The engine's default mode, with a limit on its waits.
        tpb = {isc_tpb_version3, isc_tpb_concurrency, isc_tpb_write, isc_tpb_wait};
    } else {
        tpb.push_back(isc_tpb_version3);
    }
    if (timeout > 0) {
        const uint32_t t = static_cast<uint32_t>(timeout);
        // The timeout goes as four bytes, lowest first, after a length byte of 4.
        tpb.insert(tpb.end(), {isc_tpb_lock_timeout, 4, static_cast<unsigned char>(t), static_cast<unsigned char>(t >> 8),
                               static_cast<unsigned char>(t >> 16), static_cast<unsigned char>(t >> 24)});
    }
    // Blank lines are skipped, and a line it does not know raises an error before anything starts.
    for (const std::string& line : Params) {
        const std::string p = UpperAscii(std::string(numconv::TrimBlanks(line)));
        if (p.empty()) continue;
        if (p == "CONCURRENCY")
            tpb.push_back(isc_tpb_concurrency);
        else if (p == "CONSISTENCY")
            tpb.push_back(isc_tpb_consistency);
        else if (p == "READ_COMMITTED")
            tpb.push_back(isc_tpb_read_committed);
        else if (p == "REC_VERSION")
            tpb.push_back(isc_tpb_rec_version);
        else if (p == "NO_REC_VERSION")
            tpb.push_back(isc_tpb_no_rec_version);
        else if (p == "WAIT")
            tpb.push_back(isc_tpb_wait);
        else if (p == "NOWAIT")
            tpb.push_back(isc_tpb_nowait);
        else if (p == "READ")
            tpb.push_back(isc_tpb_read);
        else if (p == "WRITE")
            tpb.push_back(isc_tpb_write);
        else
            throw EDatabaseError("Unknown transaction parameter \"" + line + "\"");
    }
    return tpb;
}

void TFbTransaction::StartTransaction() {
    // A transaction needs an attached database and cannot start twice.
    if (!FDb || !FDb->Connected()) throw EDatabaseError("Database not assigned or not connected");
    if (FTra) throw EDatabaseError("Transaction is active");
    const std::vector<unsigned char> tpb = BuildTpb();
    Guard([&] {
        Status st;
        FTra.Reset(FDb->FAtt->startTransaction(&st, static_cast<unsigned>(tpb.size()), tpb.data()));
    });
}

// Each CloseCursor removes its query from FCursors, so the loop shrinks the list and ends.
void TFbTransaction::CloseCursors() noexcept {
    while (!FCursors.empty()) FCursors.back()->CloseCursor(true);
}

void TFbTransaction::Commit() {
    if (!FTra) throw EDatabaseError("Transaction is not active");
    // Cursors close before the commit: they cannot outlive the transaction. They close with their
    // last row kept, so readers still see it.
    CloseCursors();
    Guard([&] {
        Status st;
        FTra->commit(&st);
        FTra.Forget();
    });
}

// The retaining forms keep the transaction and its cursors open, so cursors are not closed here.
void TFbTransaction::CommitRetaining() {
    if (!FTra) throw EDatabaseError("Transaction is not active");
    Guard([&] {
        Status st;
        FTra->commitRetaining(&st);
    });
}

void TFbTransaction::Rollback() {
    if (!FTra) throw EDatabaseError("Transaction is not active");
    CloseCursors();
    Guard([&] {
        Status st;
        FTra->rollback(&st);
        FTra.Forget();
    });
}

void TFbTransaction::RollbackRetaining() {
    if (!FTra) throw EDatabaseError("Transaction is not active");
    Guard([&] {
        Status st;
        FTra->rollbackRetaining(&st);
    });
}

// Used on paths that must not throw; when the rollback fails the handle is dropped anyway, so the
// transaction reads as not active.
void TFbTransaction::RollbackQuietly() noexcept {
    if (!FTra) return;
    try {
        Rollback();
    } catch (...) {
        FTra.Reset();
    }
}

// ---------------------------------------------------------------- transaction guard

TFbTransactionGuard::TFbTransactionGuard(TFbTransaction& tr, TMode mode) : FTr(tr) {
    // JoinOrOwn uses a running transaction without owning it; in every other case a new one
    // starts, and StartTransaction throws when one is already active.
    if (mode == JoinOrOwn && FTr.InTransaction()) return;
    FTr.StartTransaction();
    FOwns = true;
}

TFbTransactionGuard::~TFbTransactionGuard() {
    // Work the guard owns and did not commit is rolled back when the guard goes out of scope.
    if (FOwns) FTr.RollbackQuietly();
}

// Does nothing for a joined transaction: only its owner commits it.
void TFbTransactionGuard::Commit() {
    if (!FOwns) return;
    FTr.Commit();
    FOwns = false;
}

// ---------------------------------------------------------------- query

TFbQuery::TFbQuery(TFbTransaction* tr) : Transaction(tr) {}

TFbQuery::~TFbQuery() {
    try {
        Unprepare();
    } catch (...) {
    }
}

// New text drops the prepared statement and all parameter values, so values must be set after
// SetSQL.
void TFbQuery::SetSQL(std::string sql) {
    Unprepare();
    FSQL = std::move(sql);
    FParamNames.clear();
    FParams.clear();
}

// The cursor closes before the statement is freed, since it depends on it.
void TFbQuery::Unprepare() {
    Close();
    FInMeta.Reset();
    FInDescribed.Reset();
    FOutMeta.Reset();
    FInKey.clear();
    if (FStmt) EndQuietly(FStmt, [](IStatement& stmt, ThrowStatusWrapper* st) { stmt.free(st); });
    FFields.clear();
}

void TFbQuery::Prepare() {
    TFbDatabase* db = Database();
    // The statement is reused only while it was prepared on the attachment that is current now; a
    // reopened database has a new generation.
    if (FStmt && db && db->Connected() && FStmtGeneration == db->Generation()) return;
    if (FStmt) Unprepare();
    if (!db || !db->Connected()) throw EDatabaseError("Database not assigned or not connected");
    // A query starts its transaction when it is not running yet.
    if (!Transaction->InTransaction()) Transaction->StartTransaction();
    std::vector<std::string> names;
    // The engine sees ? markers only; the names stay here for SetParam by name.
    const std::string text = ReplaceNamedParams(EffectiveSQL(), names);
    Guard([&] {
        Status st;
        FStmt.Reset(db->Handle()->prepare(&st, Transaction->Handle(), 0, text.c_str(), static_cast<unsigned>(db->SQLDialect),
                                          IStatement::PREPARE_PREFETCH_METADATA));
        FStmtType = FStmt->getType(&st);
        FStmtGeneration = db->Generation();
        FInDescribed.Reset(FStmt->getInputMetadata(&st));
        FOutMeta.Reset(FStmt->getOutputMetadata(&st));
        const unsigned nOut = FOutMeta->getCount(&st);
        FFields.resize(nOut);
        for (unsigned i = 0; i < nOut; ++i) {
            TFbField& f = FFields[i];
            f.Name = FOutMeta->getAlias(&st, i);
            // Clears the low bit, which marks a nullable column in the engine's type codes, so
            // Type compares equal to the plain SQL_ constants.
            f.Type = FOutMeta->getType(&st, i) & ~1u;
            f.SubType = FOutMeta->getSubType(&st, i);
            f.Scale = FOutMeta->getScale(&st, i);
            f.Length = FOutMeta->getLength(&st, i);
            f.CharSet = FOutMeta->getCharSet(&st, i);
            f.Nullable = FOutMeta->isNullable(&st, i);
            f.Offset = FOutMeta->getOffset(&st, i);
            f.NullOffset = FOutMeta->getNullOffset(&st, i);
        }
        // One row buffer for the whole result; fetches overwrite it and the field accessors read
        // from it.
        FOutBuf.assign(FOutMeta->getMessageLength(&st), 0);
        const unsigned nIn = FInDescribed->getCount(&st);
        // When the engine counts markers differently from the text scan, the name list is cut or
        // padded to the engine's count.
        if (names.size() != nIn) names.resize(nIn);
    });
    FParamNames = std::move(names);
    FParams.resize(FParamNames.size());
}

// Before preparing, the count comes from scanning the text, so parameters can be set with no
// connection. FParams only grows here, keeping values already set.
size_t TFbQuery::ParamCount() {
    if (!FStmt) {
        // Counting needs no connection: the markers of the text are the parameters.
        std::vector<std::string> names;
        ReplaceNamedParams(EffectiveSQL(), names);
        if (FParams.size() < names.size()) FParams.resize(names.size());
        FParamNames = names;
        return names.size();
    }
    return FParams.size();
}

void TFbQuery::SetParam(size_t i, TFbValue v) {
    // An index beyond the list triggers a count that may grow it; the index is checked only after
    // that.
    if (FParams.size() <= i) ParamCount();
    if (i >= FParams.size()) throw EDatabaseError("Parameter index " + std::to_string(i) + " out of range");
    FParams[i] = std::move(v);
}

// A leading colon is optional and case does not matter. Every marker with that name gets the
// value, so a name used twice in the text is set once.
void TFbQuery::SetParam(const std::string& name, TFbValue v) {
    ParamCount();
    const std::string key = UpperAscii(name.starts_with(':') ? name.substr(1) : name);
    bool found = false;
    for (size_t i = 0; i < FParamNames.size(); ++i)
        if (FParamNames[i] == key) {
            FParams[i] = v;
            found = true;
        }
    if (!found) throw EDatabaseError("Parameter \"" + name + "\" not found");
}

// Builds the input message from the current values. The metadata is rebuilt only when the shape
// key changes, and each call then writes the values and null flags into the buffer.
void TFbQuery::BindInput() {
    Status st;
    const unsigned n = static_cast<unsigned>(FParams.size());
    // The message shape: one entry per parameter; strings round their room up
    // so that a run of rows rebuilds the message rarely.
    std::string key;
    std::vector<unsigned> room(n, 0);
    for (unsigned i = 0; i < n; ++i) {
        const TFbValue& v = FParams[i];
        const unsigned described = FInDescribed->getType(&st, i) & ~1u;
        // The variant index stands for the value's kind, so for example switching from a number to
        // text changes the key.
        key += static_cast<char>('0' + v.V.index());
        if (const auto* d = std::get_if<double>(&v.V); d && !std::isfinite(*d))
            throw EDatabaseError("Parameter " + std::to_string(i + 1) + ": a float that is not a number or infinite cannot be stored");
        if (const auto* s = std::get_if<std::string>(&v.V)) {
            if (described == SQL_BLOB) {
                key += 'B';
                continue;
            }
            if (s->size() > kMaxVarying)
                throw EDatabaseError("Parameter " + std::to_string(i + 1) + ": text longer than " + std::to_string(kMaxVarying) + " bytes");
            // Room grows by doubling from 32: 100 bytes get 128, an empty string gets 32, and
            // 20000 bytes get 32768, clamped to 32765. Small changes in length therefore keep the
            // same key.
            unsigned r = 32;
            while (r < s->size()) r *= 2;
            room[i] = std::min<unsigned>(r, kMaxVarying);
            key += std::to_string(room[i]);
        }
        key += ',';
    }
    if (key != FInKey || !FInMeta) {
        FInMeta.Reset();
        TFbRef<IMetadataBuilder> b(FInDescribed->getBuilder(&st));
        for (unsigned i = 0; i < n; ++i) {
            const TFbValue& v = FParams[i];
            const unsigned described = FInDescribed->getType(&st, i) & ~1u;
            const unsigned cs = FInDescribed->getCharSet(&st, i);
            // A null keeps the described type; only its null flag is set below.
            if (v.IsNull()) {
                continue;  // the described type, flagged null
            } else if (std::holds_alternative<int64_t>(v.V)) {
                b->setType(&st, i, SQL_INT64);
                b->setLength(&st, i, 8);
                b->setScale(&st, i, 0);
            } else if (std::holds_alternative<double>(v.V)) {
                b->setType(&st, i, SQL_DOUBLE);
                b->setLength(&st, i, 8);
                b->setScale(&st, i, 0);
            } else if (std::holds_alternative<bool>(v.V)) {
                // A bool for a boolean column keeps the described type; for any other column it
                // goes as a 32-bit integer.
                if (described == SQL_BOOLEAN) continue;
                b->setType(&st, i, SQL_LONG);
                b->setLength(&st, i, 4);
                b->setScale(&st, i, 0);
            } else if (described == SQL_BLOB) {
                continue;
            } else {
                b->setType(&st, i, SQL_VARYING);
                b->setLength(&st, i, room[i]);
                // Bytes for text of no character set go as they are.
                const bool raw = cs == kCsOctets || (cs == kCsNone && (described == SQL_TEXT || described == SQL_VARYING));
                b->setCharSet(&st, i, raw ? cs : Database()->ClientCharSet());
            }
        }
        FInMeta.Reset(b->getMetadata(&st));
        FInKey = key;
        FInBuf.assign(FInMeta->getMessageLength(&st), 0);
    }
    for (unsigned i = 0; i < n; ++i) {
        const TFbValue& v = FParams[i];
        unsigned char* data = FInBuf.data() + FInMeta->getOffset(&st, i);
        // The null flag is written for every parameter, so a value that was null last time is
        // cleared.
        auto* nul = reinterpret_cast<int16_t*>(FInBuf.data() + FInMeta->getNullOffset(&st, i));
        *nul = v.IsNull() ? -1 : 0;
        if (v.IsNull()) continue;
        const unsigned type = FInMeta->getType(&st, i) & ~1u;
        if (const auto* iv = std::get_if<int64_t>(&v.V)) {
            std::memcpy(data, iv, 8);
        } else if (const auto* dv = std::get_if<double>(&v.V)) {
            std::memcpy(data, dv, 8);
        } else if (const auto* bv = std::get_if<bool>(&v.V)) {
            if (type == SQL_BOOLEAN)
                *data = *bv ? 1 : 0;
            else {
                const int32_t x = *bv ? 1 : 0;
                std::memcpy(data, &x, 4);
            }
        } else if (const auto* sv = std::get_if<std::string>(&v.V)) {
            if (type == SQL_BLOB) {
                ISC_QUAD id{};
                TFbRef<IBlob> blob(Database()->Handle()->createBlob(&st, Transaction->Handle(), &id, 0, nullptr));
                // The text goes into a new blob in pieces of 32768 bytes, and the message gets the
                // blob id.
                for (size_t pos = 0; pos < sv->size(); pos += 32768) {
                    const size_t len = std::min<size_t>(32768, sv->size() - pos);
                    blob->putSegment(&st, static_cast<unsigned>(len), sv->data() + pos);
                }
                blob->close(&st);
                blob.Forget();
                std::memcpy(data, &id, sizeof id);
            } else {
                // Length fits in 16 bits because BindInput refused text longer than kMaxVarying
                // when building the key.
                const uint16_t len = static_cast<uint16_t>(sv->size());
                std::memcpy(data, &len, 2);
                std::memcpy(data + 2, sv->data(), sv->size());
            }
        }
    }
}

// Prepares when needed, binds the parameters and runs the statement. A select opens a cursor and
// fetches the first row at once; any other statement executes, and when it returns output the
// single row is available.
void TFbQuery::Open() {
    Close();
    Prepare();
    if (!Transaction->InTransaction()) Transaction->StartTransaction();
    GuardStatement(EffectiveSQL(), Transaction->EffectiveLockTimeout(), [&] {
        BindInput();
        Status st;
        const bool cursor = FStmtType == isc_info_sql_stmt_select || FStmtType == isc_info_sql_stmt_select_for_upd;
        const unsigned char* in = FInBuf.empty() ? nullptr : FInBuf.data();
        if (cursor) {
            // Room is reserved before the cursor opens, so the push_back after it cannot fail and
            // leave an open cursor that the transaction does not know about.
            Transaction->FCursors.reserve(Transaction->FCursors.size() + 1);
            FCursor.Reset(FStmt->openCursor(&st, Transaction->Handle(), FInMeta.Get(), const_cast<unsigned char*>(in), FOutMeta.Get(), 0));
            FCursorTr = Transaction;
            FCursorTr->FCursors.push_back(this);
            FActive = true;
            FBof = true;
            // The first row is fetched here, so Eof is already true for an empty result and field
            // reads need no Next first.
            FEof = FCursor->fetchNext(&st, FOutBuf.data()) != IStatus::RESULT_OK;
            FRowsAffected = 0;
        } else {
            FStmt->execute(&st, Transaction->Handle(), FInMeta.Get(), const_cast<unsigned char*>(in), FOutMeta.Get(),
                           FFields.empty() ? nullptr : FOutBuf.data());
            FRowsAffected = static_cast<int64_t>(FStmt->getAffectedRecords(&st));
            // A statement with output (such as EXECUTE PROCEDURE with returns) fills FOutBuf with
            // one row, and Next then ends it.
            FActive = !FFields.empty();
            FBof = true;
            FEof = FFields.empty();
        }
    });
}

void TFbQuery::Close() { CloseCursor(false); }

// keepRow is true when a transaction ends under an open cursor. The last row stays readable, but
// FCursorEnded makes Next throw, instead of quietly reporting the end.
void TFbQuery::CloseCursor(bool keepRow) noexcept {
    if (FCursor) {
        const TFbDatabase* db = FCursorTr ? FCursorTr->FDb : nullptr;
        if (db && db->Connected()) {
            EndQuietly(FCursor, [](IResultSet& cursor, ThrowStatusWrapper* st) { cursor.close(st); });
        } else {
            // Its connection has ended: any call into the client would touch it.
            FCursor.Forget();
        }
    }
    if (FCursorTr) {
        std::erase(FCursorTr->FCursors, this);
        FCursorTr = nullptr;
    }
    // A plain Close clears FCursorEnded, so Next works again after another Open.
    FCursorEnded = keepRow;
    if (!keepRow) {
        FActive = false;
        FEof = FBof = true;
    }
}

void TFbQuery::Next() {
    if (FEof) return;
    if (FCursorEnded) throw EDatabaseError("Cursor closed: its transaction has ended");
    FBof = false;
    // Without a cursor the result was a single executed row, so one Next reaches Eof.
    if (!FCursor) {
        FEof = true;
        return;
    }
    Guard([&] {
        Status st;
        FEof = FCursor->fetchNext(&st, FOutBuf.data()) != IStatus::RESULT_OK;
    });
}

// Field names compare without regard to ASCII case; the first match wins, and -1 means none.
int TFbQuery::FindField(std::string_view name) const {
    for (size_t i = 0; i < FFields.size(); ++i)
        if (SameTextAscii(FFields[i].Name, name)) return static_cast<int>(i);
    return -1;
}

size_t TFbQuery::FieldIndex(std::string_view name) const {
    const int i = FindField(name);
    if (i < 0) throw EDatabaseError("Field '" + std::string(name) + "' not found");
    return static_cast<size_t>(i);
}

bool TFbQuery::IsNull(size_t i) const {
    const TFbField& f = FFields.at(i);
    // After Close (Eof and not active) every field reads as null.
    if (FEof && !FActive) return true;
    int16_t nul = 0;
    std::memcpy(&nul, FOutBuf.data() + f.NullOffset, 2);
    return nul != 0;
}

// Unlike AsString, CHAR keeps its padding, and blobs of any kind are read whole. Kinds with no raw
// form go through AsString.
std::string TFbQuery::RawBytes(size_t i) const {
    if (IsNull(i)) return {};
    const TFbField& f = FFields[i];
    const unsigned char* p = FOutBuf.data() + f.Offset;
    switch (f.Type) {
    case SQL_TEXT:
        return std::string(reinterpret_cast<const char*>(p), f.Length);
    case SQL_VARYING: {
        uint16_t len = 0;
        std::memcpy(&len, p, 2);
        return std::string(reinterpret_cast<const char*>(p + 2), len);
    }
    case SQL_BLOB:
        return Guard([&] {
            Status st;
            ISC_QUAD id;
            std::memcpy(&id, p, sizeof id);
            TFbRef<IBlob> blob(Database()->Handle()->openBlob(&st, Transaction->Handle(), &id, 0, nullptr));
            std::string out;
            char buf[32768];
            for (;;) {
                unsigned got = 0;
                // Whole segments and parts of longer ones are appended alike; any other result,
                // such as no more data, ends the loop.
                const int r = blob->getSegment(&st, sizeof buf, buf, &got);
                if (r == IStatus::RESULT_OK || r == IStatus::RESULT_SEGMENT)
                    out.append(buf, got);
                else
                    break;
            }
            blob->close(&st);
            blob.Forget();
            return out;
        });
    default:
        return AsString(i);
    }
}

namespace {

template <class T>
T Load(const unsigned char* p) {
    // Copies the bytes, so the offset in the buffer need not be aligned for T.
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

bool IsExact(const TFbField& f) { return f.Type == SQL_SHORT || f.Type == SQL_LONG || f.Type == SQL_INT64; }

// The stored integer of an exact numeric (its scale not applied).
int64_t ExactValue(const TFbField& f, const unsigned char* p) {
    return f.Type == SQL_SHORT ? Load<int16_t>(p) : f.Type == SQL_LONG ? Load<int32_t>(p) : Load<int64_t>(p);
}

double FloatValue(const TFbField& f, const unsigned char* p) { return f.Type == SQL_FLOAT ? Load<float>(p) : Load<double>(p); }

TDateTime DateValue(ISC_DATE d) {
    unsigned y = 0, m = 0, day = 0;
    Master()->getUtilInterface()->decodeDate(d, &y, &m, &day);
    return EncodeDate(static_cast<int>(y), static_cast<int>(m), static_cast<int>(day));
}

TDateTime TimeValue(ISC_TIME t) {
    unsigned h = 0, m = 0, s = 0, frac = 0;
    Master()->getUtilInterface()->decodeTime(t, &h, &m, &s, &frac);
    // A fraction of a day, with frac in ten-thousandths of a second: 12:00:00 gives 0.5 and
    // 06:00:00 gives 0.25.
    return (h * 3600.0 + m * 60.0 + s + frac / 10000.0) / 86400.0;
}

} // namespace

std::string TFbQuery::AsString(size_t i) const {
    if (IsNull(i)) return {};
    const TFbField& f = FFields[i];
    const unsigned char* p = FOutBuf.data() + f.Offset;
    switch (f.Type) {
    case SQL_TEXT: {
        std::string s(reinterpret_cast<const char*>(p), f.Length);
        // CHAR values are padded with spaces and the padding is cut off, except for OCTETS, where
        // spaces are data.
        if (f.CharSet != kCsOctets)
            while (!s.empty() && s.back() == ' ') s.pop_back();
        return s;
    }
    case SQL_VARYING:
    case SQL_BLOB:
        return RawBytes(i);
    case SQL_SHORT:
    case SQL_LONG:
    case SQL_INT64:
        // Exact numerics keep every decimal: NUMERIC stored as 12345 with scale -2 reads 123.45.
        return ScaledText(ExactValue(f, p), f.Scale);
    case SQL_FLOAT: {
        const float v = Load<float>(p);
        if (v == 0 && std::signbit(v)) return "-0";  // the sign of zero survives a round trip
        return FloatToStr(v, '.');
    }
    case SQL_DOUBLE:
    case SQL_D_FLOAT: {
        const double v = Load<double>(p);
        if (v == 0 && std::signbit(v)) return "-0";
        return FloatToStr(v, '.');
    }
    case SQL_TYPE_DATE:
        return DateText(Load<ISC_DATE>(p));
    case SQL_TYPE_TIME:
        return TimeText(Load<ISC_TIME>(p));
    case SQL_TIMESTAMP: {
        const auto ts = Load<ISC_TIMESTAMP>(p);
        return DateText(ts.timestamp_date) + " " + TimeText(ts.timestamp_time);
    }
    case SQL_BOOLEAN:
        return *p ? "TRUE" : "FALSE";
    default:
        throw EDatabaseError("Field '" + f.Name + "' has a type this system does not read (" + std::to_string(f.Type) + ")");
    }
}

// Null reads as 0. Scaled numerics go through AsFloat and are rounded: stored 12345 with scale -2
// gives 123.45 and then 123.
int64_t TFbQuery::AsInteger(size_t i) const {
    if (IsNull(i)) return 0;
    const TFbField& f = FFields[i];
    const unsigned char* p = FOutBuf.data() + f.Offset;
    if (IsExact(f) && f.Scale == 0) return ExactValue(f, p);
    if (f.Type == SQL_BOOLEAN) return *p ? 1 : 0;
    // Text is parsed after trimming blanks, so CHAR padding does not get in the way of the parse.
    if (f.Type == SQL_TEXT || f.Type == SQL_VARYING) return StrToInt64(numconv::TrimBlanks(AsString(i)));
    return numconv::RoundToInt64(AsFloat(i));
}

// Null reads as 0. Date and time columns give their TDateTime number, and exact numerics and text
// are parsed from their string form.
double TFbQuery::AsFloat(size_t i) const {
    if (IsNull(i)) return 0;
    const TFbField& f = FFields[i];
    const unsigned char* p = FOutBuf.data() + f.Offset;
    if (f.Type == SQL_FLOAT || f.Type == SQL_DOUBLE || f.Type == SQL_D_FLOAT) return FloatValue(f, p);
    if (f.Type == SQL_TYPE_DATE || f.Type == SQL_TYPE_TIME || f.Type == SQL_TIMESTAMP) return AsDateTime(i);
    return StrToFloat(AsString(i), '.');
}

TDateTime TFbQuery::AsDateTime(size_t i) const {
    if (IsNull(i)) return 0;
    const TFbField& f = FFields[i];
    const unsigned char* p = FOutBuf.data() + f.Offset;
    switch (f.Type) {
    case SQL_TYPE_DATE:
        return DateValue(Load<ISC_DATE>(p));
    case SQL_TYPE_TIME:
        return TimeValue(Load<ISC_TIME>(p));
    case SQL_TIMESTAMP: {
        const auto ts = Load<ISC_TIMESTAMP>(p);
        return ComposeDateTime(DateValue(ts.timestamp_date), TimeValue(ts.timestamp_time));
    }
    default:
        throw EDatabaseError("Field '" + f.Name + "' is not a date or time");
    }
}

// ---------------------------------------------------------------- table

TFbTable::~TFbTable() = default;

// The quoted name is cached and rebuilt only when TableName changes; building it may query the
// system tables.
const std::string& TFbTable::SqlName() {
    if (FSqlName.empty() || FNameFor != TableName) {
        // Names that are empty or longer than 31 characters raise the identifier error. Other
        // names that are not plain identifiers are quoted as given.
        if (TableName.empty() || TableName.size() > 31) CheckSqlIdentifier(TableName);
        std::string name = TableName;
        if (IsSqlIdentifier(TableName)) {
            // Unquoted, the name would be folded to upper case: that form
            // unless a table has the name exactly as given.
            TFbQuery q(Transaction);
            q.SetSQL("select count(*) from RDB$RELATIONS where RDB$RELATION_NAME = ?");
            q.SetParam(0, TableName);
            q.Open();
            // No table has the name with its exact case, so the unquoted rule applies: orders
            // becomes "ORDERS" unless a table is called exactly orders.
            if (q.AsInteger(0) == 0)
                for (char& c : name)
                    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        }
        FSqlName = QuoteIdentifier(name);
        FNameFor = TableName;
        // Cached inserts name the old table, so they are dropped with it.
        FInserts.clear();
    }
    return FSqlName;
}

void TFbTable::OpenTable() {
    std::string sql = "select * from " + SqlName();
    // Filter is added as written, as the text of the where clause.
    if (!Filter.empty()) sql += " where " + Filter;
    SetSQL(std::move(sql));
    Open();
}

// Statements are cached by their column list, so inserts with the same columns reuse one prepared
// query.
void TFbTable::Insert(const std::vector<std::string>& names, const std::vector<TFbValue>& values) {
    const std::string& table = SqlName();  // before a statement is looked up: a new name drops them
    // Column names come from the table's own metadata: quoted, they match exactly.
    std::string key;
    for (const std::string& n : names) key += QuoteIdentifier(n) + ",";
    // operator[] adds an empty slot for a new key, and that slot is filled just below.
    auto& q = FInserts[key];
    if (!q) {
        q = std::make_unique<TFbQuery>(Transaction);
        std::string sql = "insert into " + table;
        // With no columns the row takes every default.
        if (names.empty())
            sql += " default values";
        else {
            sql += " (";
            for (size_t i = 0; i < names.size(); ++i) sql += (i ? ", " : "") + QuoteIdentifier(names[i]);
            sql += ") values (";
            for (size_t i = 0; i < names.size(); ++i) sql += i ? ", ?" : "?";
            sql += ")";
        }
        q->SetSQL(std::move(sql));
    }
    // The table's transaction may have been changed since the statement was cached, so it is set
    // on every call.
    q->Transaction = Transaction;
    // Values are bound by position. More values than columns raise the out-of-range error from
    // SetParam, and missing ones keep their earlier value.
    for (size_t i = 0; i < values.size(); ++i) q->SetParam(i, values[i]);
    q->ExecSQL();
}

// ---------------------------------------------------------------- stored procedure

void TFbStoredProc::UnprepareProc() {
    Unprepare();
    FInputs.clear();
}

// Reads the procedure's input parameters in declared order from the system tables and builds
// execute procedure NAME (:A, :B), so callers can set each one by name.
void TFbStoredProc::PrepareProc() {
    UnprepareProc();
    const std::string name = UpperAscii(CheckSqlIdentifier(StoredProcName));
    TFbQuery q(Transaction);
    q.SetSQL(
        "select trim(RDB$PARAMETER_NAME) from RDB$PROCEDURE_PARAMETERS "
        "where RDB$PROCEDURE_NAME = ? and RDB$PARAMETER_TYPE = 0 order by RDB$PARAMETER_NUMBER");
    q.SetParam(0, name);
    q.Open();
    std::string sql = "execute procedure " + name;
    for (; !q.Eof(); q.Next()) {
        const std::string p = q.AsString(0);
        sql += FInputs.empty() ? " (:" : ", :";
        sql += p;
        FInputs.push_back(p);
    }
    if (!FInputs.empty()) sql += ")";
    SetSQL(sql);
    Prepare();
}

// ---------------------------------------------------------------- script

std::vector<std::string> TFbScript::Split(std::string_view s) {
    std::vector<std::string> out;
    std::string term = ";";
    size_t i = 0;
    const size_t n = s.size();
    auto skipBlank = [&] {
        for (;;) {
            while (i < n && static_cast<unsigned char>(s[i]) <= ' ') ++i;
            if (i + 1 < n && s[i] == '-' && s[i + 1] == '-') {
                while (i < n && s[i] != '\n') ++i;
            } else if (i + 1 < n && s[i] == '/' && s[i + 1] == '*') {
                const size_t e = s.find("*/", i + 2);
                i = e == std::string_view::npos ? n : e + 2;
            } else
                return;
        }
    };
    for (;;) {
        skipBlank();
        if (i >= n) break;
        const size_t start = i;
        size_t end = n, next = n;
        while (i < n) {
            const char c = s[i];
            if (c == '\'' || c == '"') {
                ++i;
                while (i < n) {
                    if (s[i] == c) {
                        if (i + 1 < n && s[i + 1] == c) {
                            i += 2;
                            continue;
                        }
                        break;
                    }
                    ++i;
                }
                // Steps past the closing quote; an unclosed quote runs to the end of the script.
                ++i;
            } else if (c == '-' && i + 1 < n && s[i + 1] == '-') {
                while (i < n && s[i] != '\n') ++i;
            } else if (c == '/' && i + 1 < n && s[i + 1] == '*') {
                const size_t e = s.find("*/", i + 2);
                i = e == std::string_view::npos ? n : e + 2;
            } else if (s.substr(i, term.size()) == term) {
                end = i;
                next = i + term.size();
                break;
            } else
                ++i;
        }
        std::string stmt(s.substr(start, std::min(end, n) - start));
        while (!stmt.empty() && static_cast<unsigned char>(stmt.back()) <= ' ') stmt.pop_back();
        i = std::min(next, n);
        // SET TERM <new> changes the terminator and is no statement.
        const std::string up = UpperAscii(stmt);
        if (up.rfind("SET", 0) == 0) {
            size_t k = 3;
            while (k < up.size() && static_cast<unsigned char>(up[k]) <= ' ') ++k;
            // SET needs at least one blank after it, and TERM needs a blank before its new
            // terminator; a statement that starts with SET but is not SET TERM is kept as a
            // statement.
            if (k > 3 && up.compare(k, 4, "TERM") == 0 && k + 4 < up.size() && static_cast<unsigned char>(up[k + 4]) <= ' ') {
                std::string t(numconv::TrimBlanks(std::string_view(stmt).substr(k + 4)));
                if (t.empty()) throw EDatabaseError("SET TERM without a terminator");
                term = t;
                continue;
            }
        }
        // A terminator with nothing before it yields no statement.
        if (!stmt.empty()) out.push_back(std::move(stmt));
    }
    return out;
}

namespace {

// The statement upper-cased, every blank or line end a single kind of blank.
std::string ScriptWords(const std::string& stmt) {
    std::string up = UpperAscii(stmt);
    for (char& c : up)
        if (static_cast<unsigned char>(c) <= ' ') c = ' ';
    return up;
}

bool StartsWithWord(const std::string& up, std::string_view word) {
    // The word must be followed by a blank or end the text, so COMMITTED does not count as COMMIT.
    return up == word || (up.rfind(word, 0) == 0 && up[word.size()] == ' ');
}

// A statement that ends the transaction or starts another (a rollback to a
// savepoint stays inside it).
bool EndsTransaction(const std::string& up) {
    // COMMIT and ROLLBACK, retaining forms included, and SET TRANSACTION all count; only ROLLBACK
    // ... TO is left out.
    return StartsWithWord(up, "COMMIT") || (StartsWithWord(up, "ROLLBACK") && up.find(" TO ") == std::string::npos) ||
           StartsWithWord(up, "SET TRANSACTION");
}

[[noreturn]] void RefuseInCallersWork(size_t n, const std::string& stmt) {
    throw EDatabaseError("Script refused: statement " + std::to_string(n) + " \"" + stmt +
                         "\" would end the caller's transaction, which only the caller may commit or roll back");
}

} // namespace

// Runs each statement in turn in FTr. COMMIT and ROLLBACK end and restart the transaction here,
// SET AUTODDL switches the commit after DDL, SET NAMES and SET SQL DIALECT are skipped, and
// everything else goes to the engine.
void TFbScript::ExecuteScript() {
    if (!FDb || !FDb->Connected()) throw EDatabaseError("Database not assigned or not connected");
    // A local copy, so SET AUTODDL in one script leaves AutoDDL unchanged for the next.
    bool autoDdl = AutoDDL;
    const std::vector<std::string> statements = Split(Script);
    // Checked before anything runs: in the caller's work a script may not
    // commit what the caller did so far, nor undo it.
    if (KeepCallerWork)
        for (size_t i = 0; i < statements.size(); ++i)
            if (EndsTransaction(ScriptWords(statements[i]))) RefuseInCallersWork(i + 1, statements[i]);
    for (size_t n = 1; const std::string& stmt : statements) {
        const std::string up = ScriptWords(stmt);
        auto is = [&](std::string_view word) { return StartsWithWord(up, word); };
        const size_t number = n++;
        // COMMIT RETAIN is not matched here and goes to the engine, which keeps the transaction
        // open.
        if (is("COMMIT") && up.find("RETAIN") == std::string::npos) {
            FTr->Commit();
            FTr->StartTransaction();
        } else if (is("ROLLBACK") && up.find(" TO ") == std::string::npos) {
            FTr->Rollback();
            FTr->StartTransaction();
        } else if (is("SET AUTODDL")) {
            // Any statement starting with SET AUTODDL that does not contain OFF turns it on.
            autoDdl = up.find("OFF") == std::string::npos;
        } else if (is("SET NAMES") || is("SET SQL DIALECT")) {
            continue;
        } else {
            if (!FTr->InTransaction()) FTr->StartTransaction();
            GuardStatement(stmt, FTr->EffectiveLockTimeout(), [&] {
                Status st;
                TFbRef<IStatement> s(
                    FDb->Handle()->prepare(&st, FTr->Handle(), 0, stmt.c_str(), static_cast<unsigned>(FDb->SQLDialect), 0));
                const unsigned type = s->getType(&st);
                // The engine's reading of the statement, for forms the text check
                // does not see (a comment between COMMIT and WORK).
                if (KeepCallerWork && (type == isc_info_sql_stmt_commit || type == isc_info_sql_stmt_rollback ||
                                       type == isc_info_sql_stmt_start_trans))
                    RefuseInCallersWork(number, stmt);
                s->execute(&st, FTr->Handle(), nullptr, nullptr, nullptr, nullptr);
                s->free(&st);
                s.Forget();
                // New objects are usable by the next statements only once committed.
                if (type == isc_info_sql_stmt_ddl && autoDdl && !KeepCallerWork) FTr->CommitRetaining();
            });
        }
    }
}

// ---------------------------------------------------------------- security service

TFbSecurityService::TFbSecurityService() = default;

TFbSecurityService::~TFbSecurityService() {
    try {
        Detach();
    } catch (...) {
    }
    // The password is wiped even when the detach failed.
    WipeString(Password);
}

// Reattaches from scratch; an empty ServerName means the local service manager, otherwise
// host:service_mgr. The attach block holds the password and is wiped by WithProvider.
void TFbSecurityService::Attach() {
    Detach();
    FUsed = false;
    const std::string name = ServerName.empty() ? "service_mgr" : ServerName + ":service_mgr";
    std::vector<unsigned char> spb = BuildBlock(IXpbBuilder::SPB_ATTACH, [&](IXpbBuilder* b, ThrowStatusWrapper* st) {
        b->insertString(st, isc_spb_user_name, UserName.c_str());
        b->insertString(st, isc_spb_password, Password.c_str());
    });
    WithProvider(spb, [&](IProvider* prov, ThrowStatusWrapper* st) {
        FSvc.Reset(prov->attachServiceManager(st, name.c_str(), static_cast<unsigned>(spb.size()), spb.data()));
    });
}

void TFbSecurityService::Detach() {
    if (!FSvc) return;
    // Moved out first, so the service reads as detached even if the detach fails.
    TFbRef<IService> svc = std::move(FSvc);
    Guard([&] {
        Status st;
        svc->detach(&st);
        svc.Forget();
    });
}

namespace {

// The start block for a user action: the action tag, then the user name when one is given, then a
// password only when one is passed.
std::vector<unsigned char> StartBlock(unsigned char action, const std::string& user, const std::string* password) {
    return BuildBlock(IXpbBuilder::SPB_START, [&](IXpbBuilder* b, ThrowStatusWrapper* st) {
        b->insertTag(st, action);
        if (!user.empty()) b->insertString(st, isc_spb_sec_username, user.c_str());
        if (password) b->insertString(st, isc_spb_sec_password, password->c_str());
    });
}

} // namespace

IService* TFbSecurityService::Fresh() {
    if (!FSvc) throw EDatabaseError("Service not attached");
    // One action per attachment: the service stays busy with the last one otherwise.
    if (FUsed) Attach();
    FUsed = true;
    return FSvc.Get();
}

// Starts the action and reads its output lines until an empty one, so the call returns only after
// the service is done.
void TFbSecurityService::RunAction(const std::vector<unsigned char>& spb) {
    IService* svc = Fresh();
    Guard([&] {
        Status st;
        svc->start(&st, static_cast<unsigned>(spb.size()), spb.data());
        // Wait until the service has finished: its output runs dry.
        const unsigned char items[] = {isc_info_svc_line};
        unsigned char buf[1024];
        for (;;) {
            svc->query(&st, 0, nullptr, sizeof items, items, sizeof buf, buf);
            if (buf[0] != isc_info_svc_line) break;
            // Line lengths come as two bytes after the item tag, lowest first.
            const unsigned len = static_cast<unsigned>(buf[1]) | (static_cast<unsigned>(buf[2]) << 8);
            if (len == 0) break;
        }
    });
}

// Counts the users whose name matches user without regard to case, or all users when user is
// empty. A result of 0 means the user does not exist.
int TFbSecurityService::DisplayUser(const std::string& user) {
    IService* svc = Fresh();
    const std::vector<unsigned char> spb = StartBlock(isc_action_svc_display_user, user, nullptr);
    return Guard([&] {
        Status st;
        svc->start(&st, static_cast<unsigned>(spb.size()), spb.data());
        // Read until the service's output runs dry, so that it is free for the next action.
        const unsigned char items[] = {isc_info_svc_get_users};
        std::vector<unsigned char> buf(32768), data;  // lengths are 16-bit
        for (;;) {
            svc->query(&st, 0, nullptr, sizeof items, items, static_cast<unsigned>(buf.size()), buf.data());
            if (buf[0] != isc_info_svc_get_users) break;
            // The length is clamped to what the buffer holds after its three header bytes.
            const size_t len = std::min(buf.size() - 3, static_cast<size_t>(buf[1]) | (static_cast<size_t>(buf[2]) << 8));
            if (len == 0) break;
            data.insert(data.end(), buf.begin() + 3, buf.begin() + 3 + static_cast<std::ptrdiff_t>(len));
        }
        buf = std::move(data);
        size_t p = 0;
        const size_t end = buf.size();
        int count = 0;
        while (p < end) {
            const unsigned char tag = buf[p++];
            // These tags carry a 4-byte number with no length, so they are skipped whole; every
            // other tag has a two-byte length and then its data.
            if (tag == isc_spb_sec_userid || tag == isc_spb_sec_groupid || tag == isc_spb_sec_admin) {
                p += 4;
                continue;
            }
            if (p + 2 > end) break;
            const size_t l = static_cast<size_t>(buf[p]) | (static_cast<size_t>(buf[p + 1]) << 8);
            p += 2;
            if (tag == isc_spb_sec_username) {
                if (user.empty() || (l == user.size() && strncasecmp(reinterpret_cast<const char*>(&buf[p]), user.c_str(), l) == 0))
                    ++count;
            }
            p += l;
        }
        return count;
    });
}

// The block holds the password, so it is zeroed whether the action succeeds or throws.
void TFbSecurityService::AddUser(const std::string& user, const std::string& password) {
    std::vector<unsigned char> spb = StartBlock(isc_action_svc_add_user, user, &password);
    try {
        RunAction(spb);
    } catch (...) {
        std::fill(spb.begin(), spb.end(), 0);
        throw;
    }
    std::fill(spb.begin(), spb.end(), 0);
}

// The block carries no password, so nothing needs wiping.
void TFbSecurityService::DeleteUser(const std::string& user) { RunAction(StartBlock(isc_action_svc_delete_user, user, nullptr)); }

} // namespace korva
