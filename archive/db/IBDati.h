#pragma once
// TDBDati: one connection to the archive database with one transaction,
// numbered slots of tables, queries and stored procedures, generator and user
// operations, and the text routines that turn values into SQL literals.
//
// Literals are for values the archive's own code holds; names of tables,
// fields and generators are checked as SQL identifiers before they reach a
// statement. User and password travel only in the attach parameter block; the
// password kept for the security service is wiped on Disconnect.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "archive/db/fbcomponents.h"
#include "platform/datetime.h"

namespace korva {

class TDBDati {
public:
    TDBDati();
    ~TDBDati();
    TDBDati(const TDBDati&) = delete;
    TDBDati& operator=(const TDBDati&) = delete;

    TFbDatabase& DataBase() { return *FDataBase; }
    TFbTransaction& Transaction() { return *FTrans; }

    // Connection. The name is host + ":" + dbName, or dbName alone for an empty host.
    void Connect(const std::string& host, const std::string& dbName, const std::string& user, const std::string& password,
                 const std::string& role);
    void Disconnect();
    // Creates the database file (page size 4096); the connection stays closed.
    void CreaDatabase(const std::string& host, const std::string& dbName, const std::string& user, const std::string& password);
    const std::string& Host() const { return FHost; }
    const std::string& User() const { return FUser; }

    // Transaction.
    void StartTransaction() { FTrans->StartTransaction(); }
    bool InTransaction() const { return FTrans->InTransaction(); }
    void Commit() { FTrans->Commit(); }
    void CommitRetaining() { FTrans->CommitRetaining(); }
    void Rollback() { FTrans->Rollback(); }
    void RollbackRetaining() { FTrans->RollbackRetaining(); }
    void SetTransSnapshot() { FTrans->Params = {"concurrency", "nowait"}; }
    // Seconds the transaction waits for a row another connection holds (the
    // archive's setting "LockTimeout"); from the next start of the transaction.
    void SetLockTimeout(int seconds) { FTrans->LockTimeout = seconds; }
    int LockTimeout() const { return FTrans->LockTimeout; }

    // Slots.
    size_t CountTables() const { return FTable.size(); }
    size_t CountQueries() const { return FQuery.size(); }
    size_t CountProcs() const { return FProcs.size(); }
    void SetCountTables(size_t n);
    void SetCountQueries(size_t n);
    void SetCountProcs(size_t n);
    TFbTable& Table(size_t i) { return *FTable.at(i); }
    TFbQuery& Query(size_t i) { return *FQuery.at(i); }
    TFbStoredProc& Proc(size_t i) { return *FProcs.at(i); }

    std::unique_ptr<TFbQuery> CreateQuery();
    static std::unique_ptr<TFbQuery> CreateQuery(TFbTransaction& tr);
    std::unique_ptr<TFbTable> CreateTable();
    std::unique_ptr<TFbStoredProc> CreateProc();
    std::unique_ptr<TFbQuery> CreateAndOpenQuery(const std::string& query);
    std::unique_ptr<TFbTable> CreateAndOpenTable(const std::string& nameTable, const std::string& strFilter);

    // Replace the statement and run it: a select is opened, any other statement
    // executed. True when there is at least one row.
    bool OpenQuery(const std::string& query) { return OpenQuery(*FQuery.at(0), query); }
    bool OpenQuery(size_t i, const std::string& query) { return OpenQuery(*FQuery.at(i), query); }
    static bool OpenQuery(TFbQuery& qry, const std::string& query);
    bool OpenTable(const std::string& nameTable, const std::string& strFilter) { return OpenTable(*FTable.at(0), nameTable, strFilter); }
    bool OpenTable(size_t i, const std::string& nameTable, const std::string& strFilter) {
        return OpenTable(*FTable.at(i), nameTable, strFilter);
    }
    static bool OpenTable(TFbTable& tb, const std::string& nameTable, const std::string& strFilter);
    void OpenProc(const std::string& nameProc) { OpenProc(*FProcs.at(0), nameProc); }
    void OpenProc(size_t i, const std::string& nameProc) { OpenProc(*FProcs.at(i), nameProc); }
    static void OpenProc(TFbStoredProc& proc, const std::string& nameProc);

    void EmptyTable(const std::string& nomeTabella);
    // Runs a script; starts and commits the transaction when it was not
    // running (each definition then committed as it runs), and rolls back on
    // failure only in that case. Inside the caller's transaction nothing is
    // committed: definitions wait for the caller's commit, a rollback undoes
    // them with the caller's work, and a script holding COMMIT, ROLLBACK or
    // SET TRANSACTION is refused before any of it runs.
    void ExecScript(const std::string& script);

    // Generators.
    int64_t NewIdGeneration(const std::string& nameGeneration) { return NewIdGeneration(*FTrans, nameGeneration); }
    int64_t ReadId(const std::string& nameGeneration) { return ReadId(*FTrans, nameGeneration); }
    void SetIdGenerator(const std::string& nameGeneration, int64_t newId) { SetIdGenerator(*FTrans, nameGeneration, newId); }
    int64_t NewIdGeneration(TFbTransaction& tr, const std::string& nameGeneration);
    int64_t ReadId(TFbTransaction& tr, const std::string& nameGeneration);
    // Reads the current value and adds the difference with gen_id (the USAGE
    // right suffices); not undone by a rollback.
    void SetIdGenerator(TFbTransaction& tr, const std::string& nameGeneration, int64_t newId);

    // Users of the server, through its security service with the credentials of Connect.
    bool NewUser(const std::string& user, const std::string& password);
    void DeleteUser(const std::string& user);

    // SQL literals. `fine` marks the last item of a list; otherwise ", " follows.
    static std::string DateDBToStr(TDateTime d);
    static std::string TimeDBToStr(TDateTime t);
    static std::string StrValue(const std::string& s);
    static std::string StrValueLike(const std::string& s);
    // The LIKE pattern of StrValueLike without its quotes, for a bound
    // parameter (use it with ESCAPE '@').
    static std::string LikePattern(const std::string& s);
    static std::string ValueQuery(const std::string& s, bool fine);
    static std::string ValueQuery(const char* s, bool fine) { return ValueQuery(std::string(s), fine); }
    static std::string ValueQuery(int64_t i, bool fine);
    static std::string ValueQuery(int i, bool fine) { return ValueQuery(int64_t{i}, fine); }
    static std::string ValueQuery(bool b, bool fine);
    // Raises for NaN and infinities, which have no SQL literal.
    static std::string ValueQuery(double f, bool fine);
    static std::string ValueQueryInteger(int64_t i, int64_t valueNull, bool fine);
    static std::string ValueQueryData(bool fine, TDateTime data);
    static std::string ValueQueryTime(bool fine, bool zeroIsNull, TDateTime time);
    static std::string ValueQueryDataTime(bool fine, TDateTime data);
    template <class T>
    static std::string ValueSetQuery(const std::string& fieldName, T value, bool fine) {
        return CheckSqlIdentifier(fieldName) + "=" + ValueQuery(value, fine);
    }
    static std::string ValueSetQueryData(const std::string& fieldName, TDateTime value, bool fine);
    static std::string ValueSetQueryTime(const std::string& fieldName, TDateTime value, bool fine);
    static std::string ValueSetQueryDataTime(const std::string& fieldName, TDateTime value, bool fine);
    static std::string SetFieldNull(const std::string& field) { return CheckSqlIdentifier(field) + "=NULL"; }

    // Delimited text (one byte per character, CR LF lines, a header of field
    // names). stepsCommit has no effect: the whole file goes in one transaction.
    // A separator equal to the escape character or that is an upper-case
    // hexadecimal digit, and a separator or escape character that is CR or LF,
    // are refused (EKorva) before anything is read or written. An export
    // replaces the file only once the whole table is written (mode 0600); on
    // failure the previous file stays as it was.
    void ImportTable(const std::string& pathFileName, const std::string& tableName, int stepsCommit, char sepChar, char escChar);
    void ExportTable(const std::string& pathFileName, const std::string& tableName, char sepChar, char escChar);

private:
    // Closes the connection, names the database and sets user and password.
    void SetConnection(const std::string& host, const std::string& dbName, const std::string& user, const std::string& password);
    std::string FHost, FUser, FPassword;
    std::unique_ptr<TFbDatabase> FDataBase;
    std::unique_ptr<TFbTransaction> FTrans;
    std::vector<std::unique_ptr<TFbTable>> FTable;
    std::vector<std::unique_ptr<TFbQuery>> FQuery;
    std::vector<std::unique_ptr<TFbStoredProc>> FProcs;
};

// Delimited text coding of one field, shared by export and import: every
// character of code 0..31, the separator and the escape character become the
// escape character and two upper-case hexadecimal digits.
std::string EncodeDelimited(std::string_view latin1, char sepChar, char escChar);
// The inverse; an escape without two hexadecimal digits after it raises
// EConvertError naming `where`.
std::string DecodeDelimited(std::string_view token, char escChar, const std::string& where);

} // namespace korva
