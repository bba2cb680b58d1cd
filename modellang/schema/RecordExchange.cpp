/*
 * Builds and runs the statements that save, load, list, find and delete records of model tables
 * and of link tables joining two tables, and reads and sets counter generators. Table and column
 * names come from the model and pass through CheckSqlIdentifier before entering statement text.
 * Values given as text or TFbValue go in as parameters, while numeric IDs are formatted into the
 * text. A save takes three steps: PrepareSaveDB chooses update or insert, takes a new ID from
 * GEN_<table> for an insert and sets :ID; the caller binds the values, for example through
 * SetParamsFromTexts and ControlsParamsNotNull; then ExecSaveDB runs the statement. Link lists are
 * saved by comparing the existing link rows with the wanted IDs.
 */
#include "modellang/schema/RecordExchange.h"

#include <algorithm>

#include "archive/db/dbLibrary.h"
#include "modellang/schema/ValueText.h"
#include "platform/asciicase.h"
#include "platform/convert.h"
#include "platform/error.h"

namespace korva::modellang {

namespace {

// The column of a caller's name: a field, or ID_R of a relation; empty when neither.
std::string ModelColumn(const TwcTable& table, std::string_view name) {
    // A field name takes precedence. Otherwise FieldNameToRel turns a column name into a relation
    // name, and that relation's own column name is returned.
    if (const TwcField* f = table.FindField(name)) return f->Nome();
    std::string rel;
    if (TwcRelazione::FieldNameToRel(name, rel))
        if (const TwcRelazione* r = table.FindRelation(rel)) return r->FieldName();
    return {};
}

// A field of the table, as a column name for statement text; raises otherwise.
const std::string& FieldColumn(const TwcTable& table, const std::string& name) {
    const TwcField* f = table.FindField(name);
    if (!f) throw EKorva(FormatMsgN(msg::ErrNotAColumn, {name, table.Nome()}));
    return CheckSqlIdentifier(f->Nome());
}

const std::string& T(const TwcTable& table) { return CheckSqlIdentifier(table.Nome()); }

// Binds only as many values as both sides have. For example, three values given for a query with
// two parameters bind the first two; parameters beyond the values given keep what they held.
void BindByPosition(TFbQuery& q, const std::vector<TFbValue>& params) {
    const size_t n = std::min(q.ParamCount(), params.size());
    for (size_t i = 0; i < n; ++i) q.SetParam(i, params[i]);
}

// Expects the ID in column 0 and the text in column 1. The text is cut at its first NUL byte. The
// list is cleared first, so it holds only this result.
void FillList(TFbQuery& q, TIdList& list) {
    list.clear();
    for (; !q.Eof(); q.Next()) {
        std::string text = q.AsString(1);
        if (const size_t nul = text.find('\0'); nul != std::string::npos) text.resize(nul);
        list.emplace_back(std::move(text), q.AsInteger(0));
    }
}

const TwcRelazione& Rel(const TwcTableMultiRel& m, int i) { return *m.GetRelation(i); }

} // namespace

// Only the given name is uppercased before comparing, so it matches only the names that ParamNames
// holds in upper case.
bool TwcQuery::HasParam(const std::string& name) {
    const std::string key = UpperAscii(name);
    const auto& names = ParamNames();
    return std::find(names.begin(), names.end(), key) != names.end();
}

// With no names, the result is every field from index 1 on (field 0 is skipped) followed by every
// relation's column. With names, each one is turned into a column by ModelColumn; unknown names
// and the key field are dropped, and duplicates are kept.
std::vector<std::string> SaveColumns(const TwcTable& table, const std::vector<std::string>& names) {
    std::vector<std::string> cols;
    if (names.empty()) {
        for (int i = 1; i < table.CountFields(); ++i) cols.push_back(table.GetField(i)->Nome());
        for (int i = 0; i < table.CountRelations(); ++i) cols.push_back(table.GetRelation(i)->FieldName());
    } else {
        for (const std::string& n : names)
            if (std::string c = ModelColumn(table, n); !c.empty() && c != TwcTable::KeyField) cols.push_back(std::move(c));
    }
    for (const std::string& c : cols) CheckSqlIdentifier(c);
    return cols;
}

// Parameters are named after their columns. For example, NOME and ETA with withId give "insert
// into T(NOME, ETA, ID) values (:NOME, :ETA, :ID)"; with no columns the result is "(ID) values
// (:ID)".
std::string SqlInsert(const TwcTable& table, const std::vector<std::string>& names, bool withId) {
    const std::vector<std::string> cols = SaveColumns(table, names);
    std::string a, b;
    for (size_t i = 0; i < cols.size(); ++i) {
        a += (i ? ", " : "") + cols[i];
        b += (i ? ", :" : ":") + cols[i];
    }
    if (withId) {
        a += cols.empty() ? "ID" : ", ID";
        b += cols.empty() ? ":ID" : ", :ID";
    }
    return "insert into " + T(table) + "(" + a + ") values (" + b + ")";
}

std::string SqlUpdate(const TwcTable& table, const std::vector<std::string>& names) {
    const std::vector<std::string> cols = SaveColumns(table, names);
    // An update needs at least one assignment, so an empty column list raises ErrNoColumns.
    if (cols.empty()) throw EKorva(FormatMsgN(msg::ErrNoColumns, {table.Nome()}));
    std::string s = "update " + T(table) + " set ";
    for (size_t i = 0; i < cols.size(); ++i) s += (i ? ", " : "") + cols[i] + "=:" + cols[i];
    return s + " where ID=:ID";
}

// A positive id updates that row. Zero or a negative id takes a new ID from GEN_<table> and builds
// an insert that carries it. Either way :ID is set, and the ID the row will have is returned.
int64_t PrepareSaveDB(const TwcTable& table, TwcQuery& q, const std::vector<std::string>& names, int64_t id) {
    int64_t result = id;
    if (id > 0) {
        q.SetSQL(SqlUpdate(table, names));
    } else {
        result = dbNewIdGeneration(*q.Transaction, "GEN_" + table.Nome());
        q.SetSQL(SqlInsert(table, names, true));
    }
    q.SetParam("ID", result);
    return result;
}

int64_t PrepareSaveDB(const TwcTable& table, TwcQuery& q, int64_t id) { return PrepareSaveDB(table, q, {}, id); }

namespace {

// Returns the value of the parameter named exactly "ID" when it holds an int64_t, and 0 otherwise.
int64_t IdParam(TwcQuery& q) {
    const auto& names = q.ParamNames();
    for (size_t i = 0; i < names.size(); ++i)
        if (names[i] == "ID")
            if (const auto* v = std::get_if<int64_t>(&q.ParamValue(i).V)) return *v;
    return 0;
}

} // namespace

void ExecSaveDB(const TwcTable& table, TwcQuery& q) {
    // The statement is recognised as an insert by the prefix that SqlInsert writes.
    const bool insert = q.SQL().rfind("insert ", 0) == 0;
    try {
        q.ExecSQL();
    } catch (...) {
        // An insert under a new ID that a row already holds: the generator
        // lags behind the rows (they were copied in without it). The engine's
        // duplicate-key text names neither the generator nor the repair.
        const int64_t id = insert ? IdParam(q) : 0;
        // Only a failed insert under a positive ID is probed. If a row with that ID already
        // exists, the error becomes ErrGeneratorBehind; otherwise the engine's exception is
        // rethrown unchanged.
        if (id > 0) {
            TFbQuery probe(q.Transaction);
            if (dbOpenQueryParams(probe, "select ID from " + table.Nome() + " where ID = ?", {std::to_string(id)}))
                throw EKorva(FormatMsgN(msg::ErrGeneratorBehind, {table.Nome(), "GEN_" + table.Nome(), std::to_string(id)}));
        }
        throw;
    }
    // An update that touched no row means the ID was not found.
    if (!insert && q.RowsAffected() == 0) throw EKorva(FormatMsgN(msg::ErrNoRow, {std::to_string(IdParam(q)), table.Nome()}));
}

// gen_id with increment 1 advances the generator and returns its new value, read from the single
// RDB$DATABASE row.
int64_t NewID(const TwcTable& table, TFbQuery& q) {
    dbOpenQuery(q, "select gen_id(" + CheckSqlIdentifier("GEN_" + table.Nome()) + ", 1) as ID from RDB$DATABASE");
    return q.AsInteger("ID");
}

bool OpenLoadDB(const TwcTable& table, TFbQuery& q, int64_t id) {
    return dbOpenQuery(q, "select * from " + T(table) + " where ID=" + std::to_string(id));
}

// Both counts positive give Firebird's "rows initRows to rows"; for example, 11 and 20 give "rows
// 11 to 20". Only rows positive gives the first rows rows. The where text is the caller's own,
// with positional parameters. Returns whether any row came back.
bool LoadQuery(const TwcTable& table, TFbQuery& q, const std::string& where, const std::vector<TFbValue>& params, int rows,
               int initRows) {
    std::string sql = "select * from " + T(table);
    if (!where.empty()) sql += " where " + where;
    if (rows > 0 && initRows > 0)
        sql += " rows " + std::to_string(initRows) + " to " + std::to_string(rows);
    else if (rows > 0)
        sql += " rows " + std::to_string(rows);
    // Closed first because the query may still be open from an earlier use.
    q.Close();
    q.SetSQL(sql);
    BindByPosition(q, params);
    q.Open();
    return !q.Eof();
}

bool LoadQuery(const TwcTable& table, TFbQuery& q, int rows, int initRows) { return LoadQuery(table, q, "", {}, rows, initRows); }

// Fills list with (field text, ID) pairs ordered by the field, which FieldColumn checks is a field
// of the table.
void LoadList(const TwcTable& table, TFbQuery& q, TIdList& list, const std::string& fieldName, const std::string& where,
              const std::vector<TFbValue>& params) {
    const std::string& f = FieldColumn(table, fieldName);
    std::string sql = "select ID, " + f + " from " + T(table);
    if (!where.empty()) sql += " where " + where;
    sql += " order by " + f;
    q.Close();
    q.SetSQL(sql);
    // Values are bound only when there is a where clause; without one the statement has no
    // parameters.
    if (!where.empty()) BindByPosition(q, params);
    q.Open();
    FillList(q, list);
}

void LoadList(const TwcTable& table, TFbQuery& q, TIdList& list, const std::string& fieldName) {
    LoadList(table, q, list, fieldName, "", {});
}

// Leaves q positioned on the whole row that matches value through :Nome, and returns -1 when there
// is none. FindID does the same but selects only ID.
int64_t FindRecord(const TwcTable& table, TFbQuery& q, const std::string& fieldName, const std::string& value) {
    if (!dbOpenQueryParams(q, "select * from " + T(table) + " where " + FieldColumn(table, fieldName) + "=:Nome", {value})) return -1;
    return q.AsInteger("ID");
}

int64_t FindID(const TwcTable& table, TFbQuery& q, const std::string& fieldName, const std::string& value) {
    if (!dbOpenQueryParams(q, "select ID from " + T(table) + " where " + FieldColumn(table, fieldName) + "=:Nome", {value})) return -1;
    return q.AsInteger("ID");
}

void DeleteRecord(const TwcTable& table, TFbQuery& q, int64_t id) {
    dbOpenQuery(q, "delete from " + T(table) + " where ID=" + std::to_string(id));
}

void DeleteAll(const TwcTable& table, TFbQuery& q) { dbOpenQuery(q, "delete from " + T(table)); }

// For each statement parameter: a relation column gets the relation's text parsed as an integer,
// set only when it is positive and otherwise left as it was. A field other than the key gets its
// text converted by the field's type, or an empty text when no value is given. Names are matched
// without regard to ASCII case.
void SetParamsFromTexts(const TwcTable& table, TwcQuery& q, const std::vector<std::pair<std::string, std::string>>& values) {
    const auto valueOf = [&](const std::string& name) -> const std::string* {
        const std::string key = UpperAscii(name);
        for (const auto& [n, v] : values)
            if (UpperAscii(n) == key) return &v;
        return nullptr;
    };
    const std::vector<std::string> names = q.ParamNames();
    for (const std::string& name : names) {
        std::string relName;
        if (TwcRelazione::FieldNameToRel(name, relName) && table.FindRelation(relName)) {
            int64_t id = 0;
            if (const std::string* v = valueOf(relName); v && TryStrToInt64(*v, id) && id > 0) q.SetParam(name, id);
            continue;
        }
        const TwcField* f = table.FindField(name);
        if (!f || f->Nome() == TwcTable::KeyField) continue;
        const std::string* v = valueOf(name);
        TFbValue p;
        SetParamFromString(f->wcType(), v ? *v : std::string(), p);
        q.SetParam(name, p);
    }
}

// Required fields from index 1 on, and NOT NULL relations, must have a non-null parameter. A
// column that is not among the parameters counts as not null. The error names the item's label.
void ControlsParamsNotNull(const TwcTable& table, TwcQuery& q) {
    const std::vector<std::string> names = q.ParamNames();
    const auto isNull = [&](const std::string& column) {
        for (size_t i = 0; i < names.size(); ++i)
            if (names[i] == column) return q.ParamValue(i).IsNull();
        return false;
    };
    for (int i = 1; i < table.CountFields(); ++i) {
        const TwcField& f = *table.GetField(i);
        if (f.Required() && isNull(f.Nome())) throw EKorva(msg::ErrMissingValue + f.Etichetta());
    }
    for (int i = 0; i < table.CountRelations(); ++i) {
        const TwcRelazione& r = *table.GetRelation(i);
        if (r.IsNotNull() && isNull(r.FieldName())) throw EKorva(msg::ErrMissingValue + r.Etichetta());
    }
}

// Opens the rows of the relation's owner table whose relation column equals id.
bool LoadRelationQuery(const TwcRelazione& rel, TFbQuery& q, int64_t id) {
    return dbOpenQuery(q, "select * from " + T(*rel.OwnerTable()) + " where " + CheckSqlIdentifier(rel.FieldName()) + "=" +
                              std::to_string(id));
}

// Counters are kept in generators named CON_<name>.
int64_t NewValue(const TwcContatore& c, TFbTransaction& tr) { return dbNewIdGeneration(tr, "CON_" + c.Nome()); }
int64_t ReadValue(const TwcContatore& c, TFbTransaction& tr) { return dbReadId(tr, "CON_" + c.Nome()); }
void WriteValue(const TwcContatore& c, TFbTransaction& tr, int64_t value) { dbSetIdGenerator(tr, "CON_" + c.Nome(), value); }

// id1 goes into relation 0's column and id2 into relation 1's. The link row's own ID comes from
// the link table's generator.
int64_t NewRecord(const TwcTableMultiRel& m, TFbQuery& q, int64_t id1, int64_t id2) {
    const int64_t id = NewID(m, q);
    dbOpenQuery(q, "insert into " + T(m) + " (ID, " + Rel(m, 0).FieldName() + ", " + Rel(m, 1).FieldName() + ") values (" +
                       std::to_string(id) + ", " + std::to_string(id1) + ", " + std::to_string(id2) + ")");
    return id;
}

namespace {

// Side a (0 or 1) is listed, side b is given: the statement of the linked
// rows of table a for the row id of table b.
std::string LinkedSelect(const TwcTableMultiRel& m, int a, const std::string& extra, const std::string& orderBy, int64_t id) {
    // For example, a = 0 and id = 5 give "select T1.ID… from T1 inner join M on M.c0=T1.ID where
    // M.c1=5 order by T1.<orderBy>".
    const TwcTable& ta = a == 0 ? *m.Table1() : *m.Table2();
    const std::string ca = Rel(m, a).FieldName(), cb = Rel(m, 1 - a).FieldName();
    const std::string& A = T(ta);
    const std::string& M = T(m);
    return "select " + A + ".ID" + extra + " from " + A + " inner join " + M + " on " + M + "." + ca + "=" + A + ".ID where " + M + "." +
           cb + "=" + std::to_string(id) + " order by " + A + "." + orderBy;
}

void LoadListSide(const TwcTableMultiRel& m, TFbQuery& q, TIdList& list, const std::string& field, int64_t id, int a) {
    const std::string& f = FieldColumn(a == 0 ? *m.Table1() : *m.Table2(), field);
    const std::string& A = T(a == 0 ? *m.Table1() : *m.Table2());
    // Adds side a's field as the second column and orders by it, which is the shape FillList
    // reads.
    dbOpenQuery(q, LinkedSelect(m, a, ", " + A + "." + f, f, id));
    FillList(q, list);
}

// Link rows (link ID, id of side a) for the row id of side b.
std::vector<std::pair<int64_t, int64_t>> LinkRows(const TwcTableMultiRel& m, TFbQuery& q, int a, int64_t id) {
    std::vector<std::pair<int64_t, int64_t>> rows;
    for (dbOpenQuery(q, "select ID, " + Rel(m, a).FieldName() + " from " + T(m) + " where " + Rel(m, 1 - a).FieldName() + "=" +
                            std::to_string(id));
         !q.Eof(); q.Next())
        rows.emplace_back(q.AsInteger(0), q.AsInteger(1));
    q.Close();
    return rows;
}

void NewLink(const TwcTableMultiRel& m, TFbQuery& q, int a, int64_t idA, int64_t idB) {
    if (a == 0)
        NewRecord(m, q, idA, idB);
    else
        NewRecord(m, q, idB, idA);
}

// With duplicates, each existing link row uses up one matching wanted entry by zeroing it, and
// unmatched rows are deleted. For example, wanted {7,7,9} with rows to 7 and 8: 8 is deleted, and
// links are made for the remaining 7 and for 9. Without duplicates, the wanted IDs are
// deduplicated and each missing one is linked once. A wanted ID of zero or less is never linked in
// the duplicates branch.
void SaveSide(const TwcTableMultiRel& m, TFbQuery& q, int a, int64_t id, std::vector<int64_t> wanted, bool duplicates) {
    const auto rows = LinkRows(m, q, a, id);
    if (duplicates) {
        for (const auto& [link, other] : rows) {
            const auto it = std::find(wanted.begin(), wanted.end(), other);
            if (it != wanted.end())
                *it = 0;  // consumed by this link row
            else
                DeleteRecord(m, q, link);
        }
        for (int64_t w : wanted)
            if (w > 0) NewLink(m, q, a, w, id);
        return;
    }
    std::vector<int64_t> have;
    for (const auto& [link, other] : rows) {
        if (std::find(wanted.begin(), wanted.end(), other) == wanted.end())
            DeleteRecord(m, q, link);
        else
            have.push_back(other);
    }
    std::sort(wanted.begin(), wanted.end());
    wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
    for (int64_t w : wanted)
        if (std::find(have.begin(), have.end(), w) == have.end()) NewLink(m, q, a, w, id);
}

std::vector<int64_t> Ids(const TIdList& list) {
    std::vector<int64_t> ids;
    for (const auto& e : list) ids.push_back(e.second);
    return ids;
}

} // namespace

std::vector<int64_t> LoadList(const TwcTableMultiRel& m, TFbQuery& q, bool isList1, int64_t id) {
    std::vector<int64_t> ids;
    // Lists the side-0 IDs when isList1 is set, otherwise the side-1 IDs, linked to id on the
    // other side and ordered by ID.
    for (dbOpenQuery(q, LinkedSelect(m, isList1 ? 0 : 1, "", "ID", id)); !q.Eof(); q.Next()) ids.push_back(q.AsInteger(0));
    return ids;
}

void LoadList1(const TwcTableMultiRel& m, TFbQuery& q, TIdList& list, const std::string& fieldList1, int64_t id2) {
    LoadListSide(m, q, list, fieldList1, id2, 0);
}

void LoadList2(const TwcTableMultiRel& m, TFbQuery& q, TIdList& list, const std::string& fieldList2, int64_t id1) {
    LoadListSide(m, q, list, fieldList2, id1, 1);
}

void SaveList(const TwcTableMultiRel& m, TFbQuery& q, bool isList1, int64_t id, const std::vector<int64_t>& list) {
    // SaveList never keeps duplicates; SaveList1 and SaveList2 follow the link table's
    // GetWithDuplicate setting.
    SaveSide(m, q, isList1 ? 0 : 1, id, list, false);
}

void SaveList1(const TwcTableMultiRel& m, TFbQuery& q, const TIdList& list, int64_t id2) {
    SaveSide(m, q, 0, id2, Ids(list), m.GetWithDuplicate());
}

void SaveList2(const TwcTableMultiRel& m, TFbQuery& q, const TIdList& list, int64_t id1) {
    SaveSide(m, q, 1, id1, Ids(list), m.GetWithDuplicate());
}

} // namespace korva::modellang
