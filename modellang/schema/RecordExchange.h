#pragma once
// Rows of model tables in a database whose schema follows the model: insert,
// update, select and delete statements built from the model, parameters
// filled from display texts, the link rows of many-to-many tables kept equal
// to lists of ids, and the table's counters.
//
// Column names in statements come from the model only: a name a caller gives
// is used when it is a field of the table or the column ID_R of one of its
// relations, and is otherwise dropped (statement builders) or refused
// (lookups by field). A `where` fragment is trusted text of the program, never
// a user's: values reach it only as parameters bound by position.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "archive/db/fbcomponents.h"
#include "modellang/model/wcPrograms.h"
#include "modellang/schema/ModellangSchemaMessages.h"

namespace korva::modellang {

// A query whose parameter values can be read back (to check them before a run).
class TwcQuery : public TFbQuery {
public:
    using TFbQuery::TFbQuery;
    // The names of the ":name" parameters in order (upper case).
    const std::vector<std::string>& ParamNames() {
        ParamCount();
        return FParamNames;
    }
    const TFbValue& ParamValue(size_t i) const { return FParams.at(i); }
    // True when the statement has a parameter of that name.
    bool HasParam(const std::string& name);
};

// One entry of a list: the text with the row's ID attached.
using TIdList = std::vector<std::pair<std::string, int64_t>>;

// The columns a statement writes: with no names every field but ID, then ID_R
// of every relation; with names, those that are fields or relation columns.
std::vector<std::string> SaveColumns(const TwcTable& table, const std::vector<std::string>& names);
std::string SqlInsert(const TwcTable& table, const std::vector<std::string>& names, bool withId);
// Raises ErrNoColumns when no column is left.
std::string SqlUpdate(const TwcTable& table, const std::vector<std::string>& names);

// Id above 0: the update statement, result Id; otherwise the next value of
// GEN_T and the insert statement. The parameter ID is set to the result.
int64_t PrepareSaveDB(const TwcTable& table, TwcQuery& q, const std::vector<std::string>& names, int64_t id);
int64_t PrepareSaveDB(const TwcTable& table, TwcQuery& q, int64_t id);
// Runs a statement made by PrepareSaveDB: an update that finds no row raises
// ErrNoRow (a save never reports success without its row).
void ExecSaveDB(const TwcTable& table, TwcQuery& q);
int64_t NewID(const TwcTable& table, TFbQuery& q);
bool OpenLoadDB(const TwcTable& table, TFbQuery& q, int64_t id);
// "select * from T [where <where>] [rows ...]"; params bound by position.
bool LoadQuery(const TwcTable& table, TFbQuery& q, const std::string& where, const std::vector<TFbValue>& params, int rows,
               int initRows);
bool LoadQuery(const TwcTable& table, TFbQuery& q, int rows, int initRows);
// One entry per row: the field's text (cut at its first NUL) and the ID.
void LoadList(const TwcTable& table, TFbQuery& q, TIdList& list, const std::string& fieldName, const std::string& where,
              const std::vector<TFbValue>& params);
void LoadList(const TwcTable& table, TFbQuery& q, TIdList& list, const std::string& fieldName);
// The first row whose field equals value (the query stays on it), or -1.
int64_t FindRecord(const TwcTable& table, TFbQuery& q, const std::string& fieldName, const std::string& value);
int64_t FindID(const TwcTable& table, TFbQuery& q, const std::string& fieldName, const std::string& value);
void DeleteRecord(const TwcTable& table, TFbQuery& q, int64_t id);
void DeleteAll(const TwcTable& table, TFbQuery& q);
// Parameters from name=value texts: ID_R from the value under R when it is an
// integer above 0; a field through its type's text reader (raising its message).
void SetParamsFromTexts(const TwcTable& table, TwcQuery& q, const std::vector<std::pair<std::string, std::string>>& values);
// Raises "Manca il valore a " + label for the first required field or NOT NULL
// relation, in table order, whose parameter is null.
void ControlsParamsNotNull(const TwcTable& table, TwcQuery& q);

// The owner rows of relation rel whose ID_R equals id.
bool LoadRelationQuery(const TwcRelazione& rel, TFbQuery& q, int64_t id);

// Counters (generator CON_C).
int64_t NewValue(const TwcContatore& c, TFbTransaction& tr);
int64_t ReadValue(const TwcContatore& c, TFbTransaction& tr);
void WriteValue(const TwcContatore& c, TFbTransaction& tr, int64_t value);

// Link tables. isList1: the ids of Table1 linked to the Table2 row id.
int64_t NewRecord(const TwcTableMultiRel& m, TFbQuery& q, int64_t id1, int64_t id2);
std::vector<int64_t> LoadList(const TwcTableMultiRel& m, TFbQuery& q, bool isList1, int64_t id);
void LoadList1(const TwcTableMultiRel& m, TFbQuery& q, TIdList& list, const std::string& fieldList1, int64_t id2);
void LoadList2(const TwcTableMultiRel& m, TFbQuery& q, TIdList& list, const std::string& fieldList2, int64_t id1);
void SaveList(const TwcTableMultiRel& m, TFbQuery& q, bool isList1, int64_t id, const std::vector<int64_t>& list);
// The wanted ids are the ids of the entries; with duplicates allowed the
// number of link rows per pair equals the times the id occurs.
void SaveList1(const TwcTableMultiRel& m, TFbQuery& q, const TIdList& list, int64_t id2);
void SaveList2(const TwcTableMultiRel& m, TFbQuery& q, const TIdList& list, int64_t id1);

} // namespace korva::modellang
