#pragma once
// The small set of database components the archive works with, over the
// Firebird 3 client library (object-oriented API): a connection with named
// parameter lines, one explicit transaction, queries with positional and named
// parameters, tables opened by name with a filter, prepared stored procedures,
// a script runner and the server's security service.
//
// Values are bound, never spliced into statement text; user and password travel
// in the attach parameter block only. A component belongs to the thread that
// created it.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "platform/datetime.h"
#include "platform/error.h"
#include "platform/secret.h"

namespace Firebird {
class IAttachment;
class ITransaction;
class IStatement;
class IResultSet;
class IMessageMetadata;
class IService;
} // namespace Firebird

namespace korva {

// One reference to an interface of the client library, dropped in the
// destructor (release, or dispose for the disposable ones). A call that ends
// the object (detach, commit, rollback, close, free) drops the reference
// itself when it succeeds: Forget() after it; on failure the reference is
// still ours and the destructor drops it. Instantiated only where the
// interfaces are complete (the library's own source).
template <class I>
class TFbRef {
public:
    TFbRef() = default;
    explicit TFbRef(I* p) : FPtr(p) {}
    ~TFbRef() { Reset(); }
    TFbRef(TFbRef&& o) noexcept : FPtr(std::exchange(o.FPtr, nullptr)) {}
    TFbRef& operator=(TFbRef&& o) noexcept {
        if (this != &o) Reset(std::exchange(o.FPtr, nullptr));
        return *this;
    }
    TFbRef(const TFbRef&) = delete;
    TFbRef& operator=(const TFbRef&) = delete;

    I* Get() const { return FPtr; }
    I* operator->() const { return FPtr; }
    explicit operator bool() const { return FPtr != nullptr; }
    // Drops the reference held and holds p instead.
    void Reset(I* p = nullptr) noexcept {
        if (I* old = std::exchange(FPtr, p)) {
            if constexpr (requires { old->dispose(); })
                old->dispose();
            else
                old->release();
        }
    }
    // The object has ended and dropped its reference itself.
    void Forget() noexcept { FPtr = nullptr; }

private:
    I* FPtr = nullptr;
};

// An error reported by the database engine; the text is the engine's own.
class EDatabaseError : public EKorva {
public:
    explicit EDatabaseError(const std::string& msg, int64_t gdsCode = 0) : EKorva(msg), FCode(gdsCode) {}
    // The first error code of the engine's status vector (isc_...), 0 for our own checks.
    int64_t Code() const { return FCode; }

private:
    int64_t FCode;
};

// True for a regular identifier: a letter, then letters, digits, "_" or "$",
// at most 31 bytes. Names of tables, fields and generators pass this check
// before they reach statement text.
bool IsSqlIdentifier(std::string_view name);
// The name itself when it is a regular identifier; otherwise raises EDatabaseError.
const std::string& CheckSqlIdentifier(const std::string& name);
// A delimited identifier: the exact name in double quotes, inner quotes doubled.
std::string QuoteIdentifier(std::string_view name);

class TFbTransaction;
class TFbQuery;

// Seconds a transaction waits for a row another transaction holds before it
// gives up, unless its owner sets another limit.
inline constexpr int kDefaultLockTimeout = 10;

class TFbDatabase {
public:
    TFbDatabase();
    ~TFbDatabase();
    TFbDatabase(const TFbDatabase&) = delete;
    TFbDatabase& operator=(const TFbDatabase&) = delete;

    // "host:path" or the path alone.
    std::string DatabaseName;
    int SQLDialect = 3;
    // Sets one named connection parameter ("user_name", "password",
    // "sql_role_name", "lc_ctype"); an empty value removes it.
    void SetParam(const std::string& name, const std::string& value);
    std::string Param(const std::string& name) const;
    // Removes every parameter, wiping the password's bytes.
    void ClearParams();
    std::vector<std::string> ParamNames() const;

    TFbTransaction* DefaultTransaction = nullptr;

    void Open();
    // Closes the connection; an active transaction is rolled back first.
    void Close();
    bool Connected() const { return static_cast<bool>(FAtt); }
    // Creates the database named DatabaseName with the connection parameters
    // and the page size; the new database is not left attached.
    void CreateDatabase(int pageSize);
    // Deletes the database named DatabaseName (attaching first when needed);
    // afterwards the connection is closed.
    void DropDatabase();

    Firebird::IAttachment* Handle() const { return FAtt.Get(); }
    // Character-set number of the connection (lc_ctype): 4 UTF8, 2 ASCII, 0 NONE.
    unsigned ClientCharSet() const { return FCharSet; }
    // Changes with every Open, so that statements prepared on an earlier
    // connection are prepared again.
    uint64_t Generation() const { return FGeneration; }

private:
    friend class TFbTransaction;
    std::vector<unsigned char> BuildDpb(bool create, int pageSize) const;
    // Closes the transactions' cursors, rolls the transactions back and
    // detaches, or drops the database.
    void EndAttachment(bool drop);
    std::vector<std::pair<std::string, std::string>> FParams;
    TFbRef<Firebird::IAttachment> FAtt;
    unsigned FCharSet = 0;
    uint64_t FGeneration = 0;
    std::vector<TFbTransaction*> FTransactions;
};

class TFbTransaction {
public:
    explicit TFbTransaction(TFbDatabase* db = nullptr);
    ~TFbTransaction();
    TFbTransaction(const TFbTransaction&) = delete;
    TFbTransaction& operator=(const TFbTransaction&) = delete;

    void SetDefaultDatabase(TFbDatabase* db);
    TFbDatabase* DefaultDatabase() const { return FDb; }
    // Transaction parameter lines ("concurrency", "nowait", "read_committed",
    // "rec_version", "wait", "read", "write", "consistency"); none gives the
    // engine's default (concurrency, wait, write).
    std::vector<std::string> Params;
    // Seconds to wait for a row or table another transaction holds before the
    // statement fails with a lock time-out naming the table; 0 waits without
    // limit. Not used with "nowait". Read when the transaction starts.
    int LockTimeout = kDefaultLockTimeout;
    // The limit a running statement waits under: 0 for "nowait" or no limit.
    int EffectiveLockTimeout() const;

    void StartTransaction();
    bool InTransaction() const { return static_cast<bool>(FTra); }
    void Commit();
    void CommitRetaining();
    void Rollback();
    void RollbackRetaining();
    // Rolls back when active, ignoring a failure (the connection may be gone).
    void RollbackQuietly() noexcept;

    Firebird::ITransaction* Handle() const { return FTra.Get(); }

private:
    friend class TFbDatabase;
    friend class TFbQuery;
    std::vector<unsigned char> BuildTpb() const;
    bool HasParam(std::string_view name) const;  // name upper case
    // Closes the cursors open on this transaction: a cursor must not outlive
    // its transaction or its connection, or the client library's later close
    // of it touches an ended connection (the remote client aborts). Their
    // queries keep the row they stand on.
    void CloseCursors() noexcept;
    TFbDatabase* FDb = nullptr;
    TFbRef<Firebird::ITransaction> FTra;
    std::vector<TFbQuery*> FCursors;  // queries with a cursor open on this transaction
};

// The work of one operation on a transaction, as a scope. JoinOrOwn joins the
// work already running on the transaction, or starts the transaction and owns
// it; OwnOnly always starts it (EDatabaseError "Transaction is active" when
// the caller's work is running, which is left untouched). Commit() commits
// only owned work; the destructor rolls back owned work that was not
// committed (an error on its way out, an early return). Joined work is the
// caller's to end: its rollback undoes what was done here too.
class TFbTransactionGuard {
public:
    enum TMode { JoinOrOwn, OwnOnly };
    explicit TFbTransactionGuard(TFbTransaction& tr, TMode mode = JoinOrOwn);
    ~TFbTransactionGuard();
    TFbTransactionGuard(const TFbTransactionGuard&) = delete;
    TFbTransactionGuard& operator=(const TFbTransactionGuard&) = delete;

    // Commits owned work (once; later calls do nothing); nothing for joined work.
    void Commit();
    // Runs f as this work, then Commit(); f's result is the result.
    template <class F>
    auto Run(F&& f) {
        if constexpr (std::is_void_v<std::invoke_result_t<F&>>) {
            f();
            Commit();
        } else {
            auto r = f();
            Commit();
            return r;
        }
    }
    // True while the work is this guard's to end.
    bool Owns() const { return FOwns; }

private:
    TFbTransaction& FTr;
    bool FOwns = false;
};

// One value travelling to the engine: unassigned and null both bind as NULL.
struct TFbValue {
    std::variant<std::monostate, std::nullptr_t, int64_t, double, bool, std::string> V;
    TFbValue() = default;
    TFbValue(std::nullptr_t) : V(nullptr) {}
    TFbValue(int v) : V(int64_t{v}) {}
    TFbValue(int64_t v) : V(v) {}
    TFbValue(double v) : V(v) {}
    TFbValue(bool v) : V(v) {}
    TFbValue(std::string v) : V(std::move(v)) {}
    TFbValue(const char* v) : V(std::string(v)) {}
    bool IsNull() const { return V.index() <= 1; }
};

// Column of a result row.
struct TFbField {
    std::string Name;    // alias as the statement gives it
    unsigned Type = 0;   // SQL_* type without the null flag
    int SubType = 0;
    int Scale = 0;
    unsigned Length = 0;
    unsigned CharSet = 0;
    bool Nullable = true;  // false for a NOT NULL column
    unsigned Offset = 0;
    unsigned NullOffset = 0;
};

class TFbQuery {
public:
    explicit TFbQuery(TFbTransaction* tr = nullptr);
    virtual ~TFbQuery();
    TFbQuery(const TFbQuery&) = delete;
    TFbQuery& operator=(const TFbQuery&) = delete;

    TFbTransaction* Transaction = nullptr;
    TFbDatabase* Database() const { return Transaction ? Transaction->DefaultDatabase() : nullptr; }

    // Replacing the text closes the query and forgets its parameters.
    void SetSQL(std::string sql);
    const std::string& SQL() const { return FSQL; }

    // Parameters are "?" by position or ":name" by name (names ignore case).
    size_t ParamCount();
    void SetParam(size_t i, TFbValue v);
    void SetParam(const std::string& name, TFbValue v);

    // Runs the statement: a statement with a result set is opened on its first
    // row; any other statement is executed (its output, if any, is the one row).
    // The end of the transaction (commit, rollback; not the retaining forms)
    // closes the cursor: the row read stays, and Next raises EDatabaseError.
    void Open();
    void ExecSQL() { Open(); }
    void Close();
    bool Active() const { return FActive; }
    bool Eof() const { return FEof; }
    bool Bof() const { return FBof; }
    void Next();
    // Rows changed by the last executed insert, update or delete.
    int64_t RowsAffected() const { return FRowsAffected; }

    size_t FieldCount() const { return FFields.size(); }
    const TFbField& Field(size_t i) const { return FFields.at(i); }
    // Index of the field with that name (ignoring case); -1 when none.
    int FindField(std::string_view name) const;
    size_t FieldIndex(std::string_view name) const;

    bool IsNull(size_t i) const;
    // Text form of the value: integers and exact numerics in decimal, floats in
    // the shortest text that reads back the same, dates "yyyy-mm-dd", times
    // "hh:nn:ss.zzzz", timestamps both joined by a blank, booleans "TRUE" or
    // "FALSE", CHAR without its trailing blanks; NULL gives empty text.
    std::string AsString(size_t i) const;
    int64_t AsInteger(size_t i) const;
    double AsFloat(size_t i) const;
    TDateTime AsDateTime(size_t i) const;
    std::string AsString(std::string_view name) const { return AsString(FieldIndex(name)); }
    int64_t AsInteger(std::string_view name) const { return AsInteger(FieldIndex(name)); }
    // Raw bytes of a text value as stored, for OCTETS columns and blobs.
    std::string RawBytes(size_t i) const;

protected:
    void Prepare();
    void Unprepare();
    void BindInput();
    virtual std::string EffectiveSQL() const { return FSQL; }
    friend class TFbTransaction;
    // Closes the cursor and leaves the transaction's list; keepRow leaves the
    // query active on the row it stands on.
    void CloseCursor(bool keepRow) noexcept;

    std::string FSQL;
    std::vector<std::string> FParamNames;  // per "?" of the translated text; empty for positional
    std::vector<TFbValue> FParams;
    TFbRef<Firebird::IStatement> FStmt;
    TFbRef<Firebird::IResultSet> FCursor;
    TFbTransaction* FCursorTr = nullptr;  // where FCursor is registered while open
    bool FCursorEnded = false;            // closed by the end of its transaction
    TFbRef<Firebird::IMessageMetadata> FOutMeta;
    TFbRef<Firebird::IMessageMetadata> FInMeta;  // as built for the current values
    TFbRef<Firebird::IMessageMetadata> FInDescribed;
    std::vector<unsigned char> FInBuf, FOutBuf;
    std::string FInKey;  // shape of FInMeta, rebuilt only when it changes
    std::vector<TFbField> FFields;
    unsigned FStmtType = 0;
    uint64_t FStmtGeneration = 0;
    bool FActive = false, FEof = true, FBof = true;
    int64_t FRowsAffected = 0;
};

// "select * from <table> [where <filter>]"; rows append through Insert.
// TableName is a table's exact name (as a schema made with quoted names holds
// it, reserved words included) or, where no table has that exact name, a
// regular identifier in any case (as unquoted SQL would fold it); it goes into
// the statements quoted, so no name can change what they do.
class TFbTable : public TFbQuery {
public:
    using TFbQuery::TFbQuery;
    std::string TableName;
    std::string Filter;
    bool Filtered() const { return !Filter.empty(); }
    void OpenTable();
    // The table's name as the database holds it (unquoted).
    const std::string& StoredName();

    // Inserts one row: names give the columns (fields not named take their
    // default), values the bound values. Statements are kept per column set.
    void Insert(const std::vector<std::string>& names, const std::vector<TFbValue>& values);

    ~TFbTable() override;

private:
    // TableName quoted as the database holds it.
    const std::string& SqlName();
    std::string FNameFor, FSqlName, FStoredName;
    std::map<std::string, std::unique_ptr<TFbQuery>> FInserts;
};

// "execute procedure <name> (?, ...)" with the procedure's input parameters by name.
class TFbStoredProc : public TFbQuery {
public:
    using TFbQuery::TFbQuery;
    std::string StoredProcName;
    void PrepareProc();
    void UnprepareProc();
    void ExecProc() { Open(); }
    const std::vector<std::string>& InputNames() const { return FInputs; }

private:
    std::vector<std::string> FInputs;
};

// Runs a list of statements. "SET TERM x ;" changes the terminator; "COMMIT"
// and "ROLLBACK" end the transaction and start the next; with AutoDDL (on
// unless "SET AUTODDL OFF") each definition statement is committed, keeping
// the transaction, so that the next statements can use what it made.
// "SET NAMES" and "SET SQL DIALECT" are accepted and have no effect.
class TFbScript {
public:
    TFbScript(TFbDatabase* db, TFbTransaction* tr) : FDb(db), FTr(tr) {}
    std::string Script;
    // Each definition statement is committed (retaining) so that the next
    // statements can use it; "SET AUTODDL OFF" in the script stops that.
    bool AutoDDL = true;
    // The script runs inside work of the caller's: definitions stay
    // uncommitted whatever the script sets, so that the caller's commit or
    // rollback decides them together with everything else; a script that
    // would end the transaction (COMMIT, ROLLBACK, SET TRANSACTION) is
    // refused before any of it runs.
    bool KeepCallerWork = false;
    void ExecuteScript();
    // The statements of a script text, terminators removed.
    static std::vector<std::string> Split(std::string_view script);

private:
    TFbDatabase* FDb;
    TFbTransaction* FTr;
};

// The server's security service: look up, add and delete users.
class TFbSecurityService {
public:
    TFbSecurityService();
    ~TFbSecurityService();
    TFbSecurityService(const TFbSecurityService&) = delete;
    TFbSecurityService& operator=(const TFbSecurityService&) = delete;

    std::string ServerName;  // empty: the local (embedded) engine
    std::string UserName;
    std::string Password;

    void Attach();
    void Detach();
    bool Active() const { return static_cast<bool>(FSvc); }
    // Number of users of that name the server reports (0 or 1).
    int DisplayUser(const std::string& user);
    void AddUser(const std::string& user, const std::string& password);
    void DeleteUser(const std::string& user);

private:
    void RunAction(const std::vector<unsigned char>& spb);
    Firebird::IService* Fresh();
    TFbRef<Firebird::IService> FSvc;
    bool FUsed = false;
};

// Ends the client library's work: closes what is still attached and stops the
// engine's threads. For the end of a process; nothing may use the library after it.
void FbShutdown();

} // namespace korva
