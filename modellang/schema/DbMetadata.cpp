/*
 * Reads the user schema of a Firebird database from its system tables into a TDbSchema, and looks
 * up tables and generators in it by name. ReadDbSchema runs one statement per kind of object on a
 * single reused TFbQuery. Tables come first and give a name-to-position map; later passes use it
 * to attach columns, indexes, keys and triggers, and they skip rows of relations not in the map.
 * Segments gathered in the index pass give the constraint pass its key columns, so that pass must
 * follow. Generators come last, with their values read in batches.
 */
#include "modellang/schema/DbMetadata.h"

#include <algorithm>
#include <map>

#include "modellang/schema/Schema_detail.h"

namespace korva::modellang {

using detail::FindByName;

namespace {

// Strips every byte at or below the space character, control bytes included, from both ends. An
// all-blank text is emptied by the first loop, so the second loop then does nothing.
std::string TrimText(std::string s) {
    const auto blank = [](unsigned char c) { return c <= ' '; };
    while (!s.empty() && blank(static_cast<unsigned char>(s.back()))) s.pop_back();
    size_t i = 0;
    while (i < s.size() && blank(static_cast<unsigned char>(s[i]))) ++i;
    return s.substr(i);
}

// Narrows AsInteger to the int fields that TDbColumn and TDbTrigger use for system-table codes and
// sizes.
int AsInt(const TFbQuery& q, size_t i) { return static_cast<int>(q.AsInteger(i)); }

// Generator values are read many to a statement: one round trip per chunk
// rather than one per generator.
constexpr size_t kGeneratorsPerStatement = 100;

} // namespace

const TDbColumn* TDbTable::FindColumn(std::string_view name) const { return FindByName(Columns, name); }
const TDbIndex* TDbTable::FindIndex(std::string_view name) const { return FindByName(Indexes, name); }
const TDbForeignKey* TDbTable::FindForeignKey(std::string_view name) const { return FindByName(ForeignKeys, name); }
const TDbTrigger* TDbTable::FindTrigger(std::string_view name) const { return FindByName(Triggers, name); }
// lower_bound needs Tables sorted by Name, which ReadDbSchema ensures. A hit also needs an exact,
// case-sensitive match. For example, "ORDERS" among "CUSTOMERS" and "ORDERS" stops at "ORDERS" and
// returns it.
const TDbTable* TDbSchema::FindTable(std::string_view name) const {
    const auto it = std::lower_bound(Tables.begin(), Tables.end(), name, [](const TDbTable& t, std::string_view n) { return t.Name < n; });
    return it != Tables.end() && it->Name == name ? &*it : nullptr;
}
const TDbGenerator* TDbSchema::FindGenerator(std::string_view name) const {
    const auto it = std::lower_bound(Generators.begin(), Generators.end(), name,
                                     [](const TDbGenerator& g, std::string_view n) { return g.Name < n; });
    return it != Generators.end() && it->Name == name ? &*it : nullptr;
}

TDbSchema ReadDbSchema(TFbTransaction& tr) {
    TDbSchema s;
    TFbQuery q(&tr);
    // Maps each table name to its index in s.Tables. It is filled only after the sort, and
    // s.Tables never changes size afterwards, so the pointers that table() returns stay valid
    // until the end.
    std::map<std::string, size_t> tableAt;

    // Keeps only user relations that are not views: the system flag is zero or null, and there is
    // no view BLR.
    q.SetSQL("select R.RDB$RELATION_NAME from RDB$RELATIONS R "
             "where coalesce(R.RDB$SYSTEM_FLAG, 0) = 0 and R.RDB$VIEW_BLR is null order by 1");
    for (q.Open(); !q.Eof(); q.Next()) s.Tables.push_back(TDbTable{q.AsString(0), {}, {}, {}, {}, {}});
    // Sorts again after "order by 1" because the database's collation may order names differently
    // from std::string's byte order, and FindTable's binary search relies on the byte order.
    std::sort(s.Tables.begin(), s.Tables.end(), [](const TDbTable& a, const TDbTable& b) { return a.Name < b.Name; });
    for (size_t i = 0; i < s.Tables.size(); ++i) tableAt[s.Tables[i].Name] = i;
    // Returns null for relations that are not user tables, for example system tables or views,
    // which still show up in the later queries.
    const auto table = [&](const std::string& name) -> TDbTable* {
        const auto it = tableAt.find(name);
        return it == tableAt.end() ? nullptr : &s.Tables[it->second];
    };

    // The NOT NULL expression is nonzero when either the column or its domain sets the flag. The
    // default flag is 1 when either has a default. Ordering by position leaves each table's
    // Columns in position order.
    q.SetSQL("select F.RDB$RELATION_NAME, F.RDB$FIELD_NAME, F.RDB$FIELD_SOURCE, F.RDB$FIELD_POSITION, "
             "coalesce(F.RDB$NULL_FLAG, 0) + coalesce(T.RDB$NULL_FLAG, 0), "
             "iif(F.RDB$DEFAULT_VALUE is null and T.RDB$DEFAULT_VALUE is null, 0, 1), "
             "T.RDB$FIELD_TYPE, coalesce(T.RDB$FIELD_SUB_TYPE, 0), coalesce(T.RDB$FIELD_PRECISION, 0), "
             "coalesce(T.RDB$FIELD_SCALE, 0), coalesce(T.RDB$FIELD_LENGTH, 0), coalesce(T.RDB$CHARACTER_LENGTH, 0), "
             "coalesce(T.RDB$CHARACTER_SET_ID, 0), trim(coalesce(C.RDB$CHARACTER_SET_NAME, '')) "
             "from RDB$RELATION_FIELDS F join RDB$FIELDS T on F.RDB$FIELD_SOURCE = T.RDB$FIELD_NAME "
             "left join RDB$CHARACTER_SETS C on C.RDB$CHARACTER_SET_ID = T.RDB$CHARACTER_SET_ID "
             "order by F.RDB$RELATION_NAME, F.RDB$FIELD_POSITION");
    for (q.Open(); !q.Eof(); q.Next()) {
        TDbTable* t = table(q.AsString(0));
        if (!t) continue;
        TDbColumn c;
        c.Name = q.AsString(1);
        c.Domain = q.AsString(2);
        c.Position = AsInt(q, 3);
        c.NotNull = q.AsInteger(4) != 0;
        c.HasDefault = q.AsInteger(5) != 0;
        c.FieldType = AsInt(q, 6);
        c.SubType = AsInt(q, 7);
        c.Precision = AsInt(q, 8);
        c.Scale = AsInt(q, 9);
        c.Length = AsInt(q, 10);
        c.CharLength = AsInt(q, 11);
        c.CharSetId = AsInt(q, 12);
        c.CharSet = q.AsString(13);
        t->Columns.push_back(std::move(c));
    }

    // Keyed by index name and filled for every non-system index, including those on skipped
    // relations, because the constraint pass looks up key columns by index name.
    std::map<std::string, std::vector<std::string>> segments;
    q.SetSQL("select I.RDB$RELATION_NAME, I.RDB$INDEX_NAME, coalesce(I.RDB$UNIQUE_FLAG, 0), coalesce(I.RDB$INDEX_TYPE, 0), "
             "coalesce(I.RDB$INDEX_INACTIVE, 0), I.RDB$FOREIGN_KEY, S.RDB$FIELD_NAME "
             "from RDB$INDICES I left join RDB$INDEX_SEGMENTS S on S.RDB$INDEX_NAME = I.RDB$INDEX_NAME "
             "where coalesce(I.RDB$SYSTEM_FLAG, 0) = 0 "
             "order by I.RDB$RELATION_NAME, I.RDB$INDEX_NAME, S.RDB$FIELD_POSITION");
    for (q.Open(); !q.Eof(); q.Next()) {
        TDbTable* t = table(q.AsString(0));
        const std::string name = q.AsString(1);
        const std::string field = q.AsString(6);
        if (!field.empty()) segments[name].push_back(field);
        if (!t) continue;
        // Rows arrive ordered by relation, then index name, then segment position, so a new
        // TDbIndex starts only when the name differs from the table's last index. For example,
        // IX_A over X and Y gives two rows: the first creates IX_A with X, and the second appends
        // Y.
        if (t->Indexes.empty() || t->Indexes.back().Name != name) {
            TDbIndex ix;
            ix.Name = name;
            ix.Unique = q.AsInteger(2) != 0;
            ix.Descending = q.AsInteger(3) != 0;
            ix.Inactive = q.AsInteger(4) != 0;
            ix.ForeignKey = q.AsString(5);
            t->Indexes.push_back(std::move(ix));
        }
        if (!field.empty()) t->Indexes.back().Segments.push_back(field);
    }

    // The R join gives a foreign key its referenced constraint and its rules, and the U join gives
    // the table that owns that constraint. For a primary key these columns come from unmatched
    // joins.
    q.SetSQL("select C.RDB$RELATION_NAME, C.RDB$CONSTRAINT_NAME, C.RDB$CONSTRAINT_TYPE, C.RDB$INDEX_NAME, "
             "R.RDB$CONST_NAME_UQ, R.RDB$UPDATE_RULE, R.RDB$DELETE_RULE, U.RDB$RELATION_NAME "
             "from RDB$RELATION_CONSTRAINTS C "
             "left join RDB$REF_CONSTRAINTS R on R.RDB$CONSTRAINT_NAME = C.RDB$CONSTRAINT_NAME "
             "left join RDB$RELATION_CONSTRAINTS U on U.RDB$CONSTRAINT_NAME = R.RDB$CONST_NAME_UQ "
             "where C.RDB$CONSTRAINT_TYPE in ('PRIMARY KEY', 'FOREIGN KEY') order by C.RDB$RELATION_NAME, C.RDB$CONSTRAINT_NAME");
    for (q.Open(); !q.Eof(); q.Next()) {
        TDbTable* t = table(q.AsString(0));
        if (!t) continue;
        const std::string type = q.AsString(2);
        // operator[] adds an empty entry for an unknown index name, so such a key gets no columns.
        // The entry is copied, so the later move leaves the map intact.
        auto cols = segments[q.AsString(3)];
        if (type == "PRIMARY KEY") {
            t->PrimaryKey = TDbPrimaryKey{q.AsString(1), std::move(cols)};
        } else {
            TDbForeignKey fk;
            fk.Name = q.AsString(1);
            fk.Columns = std::move(cols);
            fk.RefConstraint = q.AsString(4);
            fk.UpdateRule = q.AsString(5);
            fk.DeleteRule = q.AsString(6);
            fk.RefTable = q.AsString(7);
            t->ForeignKeys.push_back(std::move(fk));
        }
    }

    // Only triggers attached to a relation are read, ordered by trigger name, so each table's
    // Triggers list is in name order.
    q.SetSQL("select RDB$RELATION_NAME, RDB$TRIGGER_NAME, coalesce(RDB$TRIGGER_TYPE, 0), coalesce(RDB$TRIGGER_SEQUENCE, 0), "
             "coalesce(RDB$FLAGS, 0), coalesce(RDB$TRIGGER_INACTIVE, 0), RDB$TRIGGER_SOURCE from RDB$TRIGGERS "
             "where coalesce(RDB$SYSTEM_FLAG, 0) = 0 and RDB$RELATION_NAME is not null order by RDB$TRIGGER_NAME");
    for (q.Open(); !q.Eof(); q.Next()) {
        TDbTable* t = table(q.AsString(0));
        if (!t) continue;
        TDbTrigger tg;
        tg.Name = q.AsString(1);
        tg.Type = AsInt(q, 2);
        tg.Position = AsInt(q, 3);
        tg.Flags = AsInt(q, 4);
        // The engine stores an inactive flag, so 0 means active.
        tg.Active = q.AsInteger(5) == 0;
        tg.Source = TrimText(q.AsString(6));
        t->Triggers.push_back(std::move(tg));
    }

    q.SetSQL("select RDB$GENERATOR_NAME from RDB$GENERATORS where coalesce(RDB$SYSTEM_FLAG, 0) = 0 order by 1");
    // Values start at 0 and are filled by the batched reads below.
    for (q.Open(); !q.Eof(); q.Next()) s.Generators.push_back(TDbGenerator{q.AsString(0), 0});
    // Sorted again for the same reason as Tables: FindGenerator binary-searches by byte order.
    std::sort(s.Generators.begin(), s.Generators.end(), [](const TDbGenerator& a, const TDbGenerator& b) { return a.Name < b.Name; });
    // Each statement reads up to kGeneratorsPerStatement values. For example, 250 generators take
    // three statements covering 0–99, 100–199 and 200–249.
    for (size_t from = 0; from < s.Generators.size(); from += kGeneratorsPerStatement) {
        const size_t to = std::min(s.Generators.size(), from + kGeneratorsPerStatement);
        std::string sql = "select ";
        // gen_id with increment 0 reads the current value without moving it. Each name goes
        // through QuoteIdentifier.
        for (size_t i = from; i < to; ++i) sql += (i > from ? ", gen_id(" : "gen_id(") + QuoteIdentifier(s.Generators[i].Name) + ", 0)";
        q.SetSQL(sql + " from RDB$DATABASE");
        q.Open();
        // Column i - from of the single RDB$DATABASE row holds generator i.
        for (size_t i = from; i < to; ++i) s.Generators[i].Value = q.AsInteger(i - from);
    }
    q.Close();
    return s;
}

} // namespace korva::modellang
