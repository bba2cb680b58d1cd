/*
 * Free functions that work on a given database object, transaction or query: they set the database
 * name and attach parameters, create a database, open or execute statements with positional
 * parameters, and read or move generators. Each generator function checks the generator name as an
 * SQL identifier. It then runs a short-lived query on the caller's transaction against
 * RDB$DATABASE.
 */
#include "archive/db/dbLibrary.h"

#include <algorithm>
#include <cstdint>

#include "archive/db/IBDati.h"

namespace korva {

void dbSetDatabaseName(TFbDatabase& database, const std::string& host, const std::string& path) {
    database.DatabaseName = host.empty() ? path : host + ":" + path;
}

void dbCreaDatabase(const std::string& host, const std::string& path, const std::string& user, const std::string& password) {
    TFbDatabase db;
    dbSetDatabaseName(db, host, path);
    db.SetParam("user_name", user);
    db.SetParam("password", password);
    db.CreateDatabase(4096);
}

void dbSetParams(TFbDatabase& database, const std::string& user, const std::string& password, const std::string& lcCtype,
                 const std::string& role) {
    database.SetParam("user_name", user);
    database.SetParam("password", password);
    if (!role.empty()) database.SetParam("sql_role_name", role);
    if (!lcCtype.empty()) database.SetParam("lc_ctype", lcCtype);
}

std::unique_ptr<TFbTransaction> dbNewTransaction(TFbDatabase& database) { return std::make_unique<TFbTransaction>(&database); }

std::unique_ptr<TFbQuery> dbNewQuery(TFbTransaction& transaction) { return std::make_unique<TFbQuery>(&transaction); }

bool dbOpenQuery(TFbQuery& query, const std::string& statement) {
    query.Close();
    query.SetSQL(statement);
    query.Open();
    // True when the result has at least one row.
    return !query.Eof();
}

bool dbOpenQueryParams(TFbQuery& query, const std::string& statement, const std::vector<std::string>& params) {
    query.Close();
    query.SetSQL(statement);
    // Parameters beyond the statement's count are dropped, and placeholders without a value are
    // left unset: with two placeholders and three values, the third value is ignored.
    const size_t n = std::min(query.ParamCount(), params.size());
    for (size_t i = 0; i < n; ++i) query.SetParam(i, params[i]);
    query.Open();
    return !query.Eof();
}

// Runs the statement with an empty parameter list.
void dbExecSQL(TFbTransaction& transaction, const std::string& statement) { dbExecSQLParams(transaction, statement, {}); }

void dbExecSQLParams(TFbTransaction& transaction, const std::string& statement, const std::vector<TFbValue>& params) {
    TFbQuery q(&transaction);
    q.SetSQL(statement);
    const size_t n = std::min(q.ParamCount(), params.size());
    for (size_t i = 0; i < n; ++i) q.SetParam(i, params[i]);
    q.ExecSQL();
}

int64_t dbNewIdGeneration(TFbTransaction& transaction, const std::string& generator) {
    TFbQuery q(&transaction);
    // An increment of 1 advances the generator and returns the new value. dbReadId uses 0, which
    // only reads it.
    q.SetSQL("select gen_id(" + CheckSqlIdentifier(generator) + ", 1) as ID from RDB$DATABASE");
    q.Open();
    return q.AsInteger("ID");
}

int64_t dbReadId(TFbTransaction& transaction, const std::string& generator) {
    TFbQuery q(&transaction);
    q.SetSQL("select gen_id(" + CheckSqlIdentifier(generator) + ", 0) as ID from RDB$DATABASE");
    q.Open();
    return q.AsInteger("ID");
}

void dbSetIdGenerator(TFbTransaction& transaction, const std::string& generator, int64_t newId) {
    // Moved by the difference with gen_id, which the USAGE right allows (a
    // restart needs ALTER). Like every generator step it is outside
    // transaction control: a rollback does not undo it. A difference beyond
    // 64 bits goes in two steps.
    const std::string name = CheckSqlIdentifier(generator);
    int64_t current = dbReadId(transaction, generator);
    while (current != newId) {
        int64_t step = 0;
        // Example: current -5 and newId INT64_MAX overflow the subtraction, so the first step is
        // INT64_MAX and the second step is 5. A difference of exactly INT64_MIN (current 0, newId
        // INT64_MIN) becomes the steps -INT64_MAX and -1.
        if (__builtin_sub_overflow(newId, current, &step) || step == INT64_MIN) step = newId > current ? INT64_MAX : -INT64_MAX;
        TFbQuery q(&transaction);
        q.SetSQL("select gen_id(" + name + ", " + std::to_string(step) + ") as ID from RDB$DATABASE");
        q.Open();
        // The target is tracked from the local sum, not from the returned ID.
        current += step;
    }
}

} // namespace korva
