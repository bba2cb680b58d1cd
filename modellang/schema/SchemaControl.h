#pragma once
// Creation, check and repair of a Firebird schema from a model. The check
// compares the live database with the model and adds one Italian text line per
// difference to the report; with repair on it also changes the database, and
// the report says each change made, after the difference it mends ("Eseguito: "
// and the statement, a generator's old and new value, a column given the
// model's character set), all in one transaction (a failure rolls everything back and is raised again; the
// lines gathered so far stay in the report).
//
// What a repair does not do on its own:
// - tables, columns, indexes, relation columns and CON_ generators that the
//   model does not know are reported; they are dropped only with DropUnknown;
// - the key column, primary key, GEN_ generator and key trigger are reported,
//   never repaired;
// - a change that Firebird would refuse at commit is reported instead of
//   attempted: NOT NULL over a column holding NULLs, a foreign key over values
//   that reference no row, a unique index over duplicate values, a VARCHAR made
//   shorter (Firebird 3 has no statement for it), an index over a field whose
//   type the repair could not change (over a BLOB the engine refuses it);
// - a generator ahead of its table's largest ID is left alone; only one behind
//   it is reported and, with repair, moved to the largest ID.
#include <string>
#include <vector>

#include "archive/db/fbcomponents.h"
#include "modellang/schema/SchemaModel.h"

namespace korva::modellang {

struct TControlOptions {
    bool IsUpdate = false;     // repair
    bool DropUnknown = false;  // with IsUpdate: drop what the model does not know
};

// Report lines (nullptr: no report).
using TLinee = std::vector<std::string>;

// Checks (and with IsUpdate repairs) the database on one transaction of its own.
void ControlDB(TFbDatabase& database, const TSchemaModel& model, const TControlOptions& options, TLinee* linee);
// The same on a connection opened for the call (character set UTF8, no role).
void ControlDB(const std::string& host, const std::string& path, const std::string& user, const std::string& password,
               const TSchemaModel& model, const TControlOptions& options, TLinee* linee);
// Creates the database and its schema; when the schema cannot be made, the
// new database is deleted again and the error goes to the caller.
void CreaDB(const std::string& host, const std::string& path, const std::string& user, const std::string& password,
            const TSchemaModel& model);
// Moves every GEN_T that lags behind max(ID) of T up to it, in one
// transaction; the report (when given) names each generator moved and its
// values.
void UpdateGeneratori(TFbDatabase& database, const TSchemaModel& model, TLinee* linee = nullptr);

// The same for a model program (its database names are checked first).
void ControlDB(TFbDatabase& database, const TwcProgram& program, const TControlOptions& options, TLinee* linee);
void ControlDB(const std::string& host, const std::string& path, const std::string& user, const std::string& password,
               const TwcProgram& program, const TControlOptions& options, TLinee* linee);
void CreaDB(const std::string& host, const std::string& path, const std::string& user, const std::string& password,
            const TwcProgram& program);
void UpdateGeneratori(TFbDatabase& database, const TwcProgram& program, TLinee* linee = nullptr);

} // namespace korva::modellang
