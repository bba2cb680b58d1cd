/*
 * TDBDati owns one database object and one transaction, and every slot and every created table,
 * query or procedure is bound to that transaction unless the caller passes another one. Connect
 * fills the attach parameters and opens the connection, and it keeps host, user and password for
 * the security-service calls. Disconnect clears these values and closes the connection. The
 * generator calls pass through to the dbLibrary functions. The static literal routines build SQL
 * text, and each one appends ", " unless `fine` marks the last item.
 */
#include "archive/db/IBDati.h"

#include <cmath>

#include "archive/db/ArchiveDbMessages.h"
#include "archive/db/dbLibrary.h"
#include "platform/convert.h"

namespace korva {

namespace {

// Separator after a literal: ValueQuery(int64_t{5}, false) gives "5, " and ValueQuery(int64_t{5},
// true) gives "5".
std::string Sep(bool fine) { return fine ? std::string() : std::string(", "); }

std::string ReplaceAll(std::string s, std::string_view from, std::string_view to) {
    size_t pos = 0;
    // The search restarts after the inserted text, so a replacement that contains `from` (such as
    // "'" to "''") is never scanned again; "a'b" becomes "a''b" in one pass.
    while ((pos = s.find(from, pos)) != std::string::npos) {
        s.replace(pos, from.size(), to);
        pos += to.size();
    }
    return s;
}

// Shrinking destroys the trailing objects. Growing appends new objects bound to tr. Slots below
// the smaller count keep their objects.
template <class T>
void Resize(std::vector<std::unique_ptr<T>>& v, size_t n, TFbTransaction* tr) {
    if (v.size() > n) v.resize(n);
    while (v.size() < n) v.push_back(std::make_unique<T>(tr));
}

} // namespace

TDBDati::TDBDati()
    : FDataBase(std::make_unique<TFbDatabase>()), FTrans(std::make_unique<TFbTransaction>(FDataBase.get())) {
    FDataBase->DefaultTransaction = FTrans.get();
    FDataBase->SQLDialect = 3;
    // One slot of each kind is kept, so the index-0 overloads (OpenQuery(query), OpenTable,
    // OpenProc) always find an object.
    SetCountTables(1);
    SetCountQueries(1);
    SetCountProcs(1);
}

TDBDati::~TDBDati() {
    // The slot objects are destroyed first because they point at FTrans. The transaction is reset
    // before the database it was built with.
    FTable.clear();
    FQuery.clear();
    FProcs.clear();
    try {
        // A destructor must not throw, so a failing Close is ignored.
        FDataBase->Close();
    } catch (...) {
    }
    WipeString(FPassword);
    FTrans.reset();
    FDataBase.reset();
}

void TDBDati::SetConnection(const std::string& host, const std::string& dbName, const std::string& user,
                            const std::string& password) {
    // The connection is closed before the name and parameters change. ClearParams drops a role or
    // lc_ctype left by an earlier Connect.
    FDataBase->Close();
    FDataBase->DatabaseName = host.empty() ? dbName : host + ":" + dbName;
    FDataBase->ClearParams();
    FDataBase->SetParam("user_name", user);
    FDataBase->SetParam("password", password);
}

void TDBDati::Connect(const std::string& host, const std::string& dbName, const std::string& user, const std::string& password,
                      const std::string& role) {
    SetConnection(host, dbName, user, password);
    if (!role.empty()) FDataBase->SetParam("sql_role_name", role);
    FDataBase->SetParam("lc_ctype", "UTF8");
    FDataBase->Open();
    // Host, user and password are stored only after Open returns, so a failed Open does not
    // replace the credentials that NewUser and DeleteUser use.
    FHost = host;
    FUser = user;
    // The old password is wiped before the string is overwritten.
    WipeString(FPassword);
    FPassword = password;
}

void TDBDati::Disconnect() {
    FHost.clear();
    FUser.clear();
    WipeString(FPassword);
    FDataBase->ClearParams();
    FDataBase->Close();
}

void TDBDati::CreaDatabase(const std::string& host, const std::string& dbName, const std::string& user,
                           const std::string& password) {
    SetConnection(host, dbName, user, password);
    try {
        FDataBase->CreateDatabase(4096);
    } catch (...) {
        // The parameters are cleared on both paths, so user and password do not stay in the
        // parameter block of the closed database.
        FDataBase->ClearParams();
        throw;
    }
    FDataBase->ClearParams();
}

void TDBDati::SetCountTables(size_t n) { Resize(FTable, n, FTrans.get()); }
void TDBDati::SetCountQueries(size_t n) { Resize(FQuery, n, FTrans.get()); }
void TDBDati::SetCountProcs(size_t n) { Resize(FProcs, n, FTrans.get()); }

// The caller owns each created object; it must not outlive this TDBDati, because it holds a
// pointer to FTrans.
std::unique_ptr<TFbQuery> TDBDati::CreateQuery() { return std::make_unique<TFbQuery>(FTrans.get()); }
std::unique_ptr<TFbQuery> TDBDati::CreateQuery(TFbTransaction& tr) { return std::make_unique<TFbQuery>(&tr); }
std::unique_ptr<TFbTable> TDBDati::CreateTable() { return std::make_unique<TFbTable>(FTrans.get()); }
std::unique_ptr<TFbStoredProc> TDBDati::CreateProc() { return std::make_unique<TFbStoredProc>(FTrans.get()); }

std::unique_ptr<TFbQuery> TDBDati::CreateAndOpenQuery(const std::string& query) {
    auto q = CreateQuery();
    OpenQuery(*q, query);
    return q;
}

std::unique_ptr<TFbTable> TDBDati::CreateAndOpenTable(const std::string& nameTable, const std::string& strFilter) {
    auto t = CreateTable();
    OpenTable(*t, nameTable, strFilter);
    return t;
}

bool TDBDati::OpenQuery(TFbQuery& qry, const std::string& query) {
    qry.Close();
    qry.SetSQL(query);
    qry.Open();
    // True unless the cursor is at both start and end at once, which means the result has no row.
    return !(qry.Bof() && qry.Eof());
}

bool TDBDati::OpenTable(TFbTable& tb, const std::string& nameTable, const std::string& strFilter) {
    tb.Close();
    tb.TableName = nameTable;
    tb.Filter = strFilter;
    tb.OpenTable();
    return !(tb.Bof() && tb.Eof());
}

void TDBDati::OpenProc(TFbStoredProc& proc, const std::string& nameProc) {
    proc.UnprepareProc();
    proc.StoredProcName = nameProc;
    proc.PrepareProc();
}

void TDBDati::EmptyTable(const std::string& nomeTabella) {
    auto q = CreateQuery();
    // The delete runs in FTrans and is not committed here.
    q->SetSQL("delete from " + CheckSqlIdentifier(nomeTabella));
    q->ExecSQL();
}

void TDBDati::ExecScript(const std::string& script) {
    TFbScript s(FDataBase.get(), FTrans.get());
    s.Script = script;
    TFbTransactionGuard tx(*FTrans);
    // In the caller's transaction the caller decides its end, definitions
    // included; nothing the caller did before is committed here.
    s.KeepCallerWork = !tx.Owns();
    s.ExecuteScript();
    tx.Commit();
}

int64_t TDBDati::NewIdGeneration(TFbTransaction& tr, const std::string& nameGeneration) {
    return dbNewIdGeneration(tr, nameGeneration);
}

int64_t TDBDati::ReadId(TFbTransaction& tr, const std::string& nameGeneration) { return dbReadId(tr, nameGeneration); }

void TDBDati::SetIdGenerator(TFbTransaction& tr, const std::string& nameGeneration, int64_t newId) {
    dbSetIdGenerator(tr, nameGeneration, newId);
}

bool TDBDati::NewUser(const std::string& user, const std::string& password) {
    TFbSecurityService svc;
    svc.ServerName = FHost;
    svc.UserName = FUser;
    svc.Password = FPassword;
    svc.Attach();
    bool added = false;
    // A DisplayUser result of zero or less is taken as "no such user". An existing user is left as
    // it is, with its password unchanged, and false is returned.
    if (svc.DisplayUser(user) <= 0) {
        svc.AddUser(user, password);
        added = true;
    }
    svc.Detach();
    return added;
}

void TDBDati::DeleteUser(const std::string& user) {
    TFbSecurityService svc;
    svc.ServerName = FHost;
    svc.UserName = FUser;
    svc.Password = FPassword;
    svc.Attach();
    svc.DeleteUser(user);
    svc.Detach();
}

// ---------------------------------------------------------------- literals

std::string TDBDati::DateDBToStr(TDateTime d) { return FormatDateTime("mm/dd/yyyy", d); }
std::string TDBDati::TimeDBToStr(TDateTime t) { return FormatDateTime("hh:nn:ss", t); }
// Doubles each quote without adding the enclosing quotes: O'Neil becomes O''Neil.
std::string TDBDati::StrValue(const std::string& s) { return ReplaceAll(s, "'", "''"); }

std::string TDBDati::LikePattern(const std::string& s) {
    // The order matters: '@' is doubled first so the escapes added next are not doubled again, and
    // literal '_' and '%' are escaped before the wildcards '?' and '*' are turned into them. For
    // example, a_b* becomes a@_b%.
    std::string r = ReplaceAll(s, "@", "@@");
    r = ReplaceAll(r, "_", "@_");
    r = ReplaceAll(r, "%", "@%");
    r = ReplaceAll(r, "?", "_");
    return ReplaceAll(r, "*", "%");
}

// Quotes are doubled after the pattern is built: it's* gives 'it''s%' ESCAPE '@'.
std::string TDBDati::StrValueLike(const std::string& s) { return "'" + StrValue(LikePattern(s)) + "' ESCAPE '@'"; }

std::string TDBDati::ValueQuery(const std::string& s, bool fine) { return "'" + StrValue(s) + "'" + Sep(fine); }
std::string TDBDati::ValueQuery(int64_t i, bool fine) { return std::to_string(i) + Sep(fine); }
std::string TDBDati::ValueQuery(bool b, bool fine) { return std::string(b ? "1" : "0") + Sep(fine); }

std::string TDBDati::ValueQuery(double f, bool fine) {
    if (!std::isfinite(f)) throw EDatabaseError(msg::DbFloatNoLiteral);
    // The number is written with '.' as decimal point and kFloatToStrDigits significant digits.
    return FormatFloatGeneral(f, kFloatToStrDigits, '.') + Sep(fine);
}

std::string TDBDati::ValueQueryInteger(int64_t i, int64_t valueNull, bool fine) {
    // valueNull is the caller's sentinel: ValueQueryInteger(0, 0, true) gives NULL, and
    // ValueQueryInteger(7, 0, false) gives "7, ".
    return (i == valueNull ? std::string("NULL") : std::to_string(i)) + Sep(fine);
}

std::string TDBDati::ValueQueryData(bool fine, TDateTime data) {
    // A zero date is written as NULL; any other date is written as 'mm/dd/yyyy'.
    return (data == 0 ? std::string("NULL") : "'" + DateDBToStr(data) + "'") + Sep(fine);
}

std::string TDBDati::ValueQueryTime(bool fine, bool zeroIsNull, TDateTime time) {
    // A zero time is midnight, so it becomes NULL only when zeroIsNull asks for it.
    return (time == 0 && zeroIsNull ? std::string("NULL") : "'" + TimeDBToStr(time) + "'") + Sep(fine);
}

std::string TDBDati::ValueQueryDataTime(bool fine, TDateTime data) {
    return (data == 0 ? std::string("NULL") : "'" + DateDBToStr(data) + " " + TimeDBToStr(data) + "'") + Sep(fine);
}

std::string TDBDati::ValueSetQueryData(const std::string& fieldName, TDateTime value, bool fine) {
    return CheckSqlIdentifier(fieldName) + "=" + ValueQueryData(fine, value);
}

std::string TDBDati::ValueSetQueryTime(const std::string& fieldName, TDateTime value, bool fine) {
    // zeroIsNull is true here, so a midnight value is stored as NULL.
    return CheckSqlIdentifier(fieldName) + "=" + ValueQueryTime(fine, true, value);
}

std::string TDBDati::ValueSetQueryDataTime(const std::string& fieldName, TDateTime value, bool fine) {
    return CheckSqlIdentifier(fieldName) + "=" + ValueQueryDataTime(fine, value);
}

} // namespace korva
