#pragma once
// The database services as free routines on components the caller owns; none
// keeps state. The schema engine works through them.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "archive/db/fbcomponents.h"

namespace korva {

// Creates the database file host:path (path alone for an empty host), page size 4096.
void dbCreaDatabase(const std::string& host, const std::string& path, const std::string& user, const std::string& password);
void dbSetDatabaseName(TFbDatabase& database, const std::string& host, const std::string& path);
// Sets user_name and password; sql_role_name and lc_ctype only when not empty.
// Other parameter lines stay.
void dbSetParams(TFbDatabase& database, const std::string& user, const std::string& password, const std::string& lcCtype,
                 const std::string& role);
// A transaction with that database as default (owned by the caller here).
std::unique_ptr<TFbTransaction> dbNewTransaction(TFbDatabase& database);
std::unique_ptr<TFbQuery> dbNewQuery(TFbTransaction& transaction);
// Replaces the statement and runs it; true when the query is not at its end.
bool dbOpenQuery(TFbQuery& query, const std::string& statement);
// As dbOpenQuery, the strings bound to the parameters by position (as many as
// the smaller count).
bool dbOpenQueryParams(TFbQuery& query, const std::string& statement, const std::vector<std::string>& params);
void dbExecSQL(TFbTransaction& transaction, const std::string& statement);
void dbExecSQLParams(TFbTransaction& transaction, const std::string& statement, const std::vector<TFbValue>& params);
int64_t dbNewIdGeneration(TFbTransaction& transaction, const std::string& generator);
int64_t dbReadId(TFbTransaction& transaction, const std::string& generator);
void dbSetIdGenerator(TFbTransaction& transaction, const std::string& generator, int64_t newId);

} // namespace korva
