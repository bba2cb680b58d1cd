/*
 * Compares a schema model (tables with fields, relations and indexes, plus counters) with a
 * Firebird database and writes one report line per difference into an optional line list. In
 * update mode it also issues the DDL that brings the database in line with the model. A private
 * run object holds the transaction, the model, the options, a snapshot of the database read once
 * at the start, and the fields whose type could not be repaired. ControlDB checks generators and
 * creates missing tables, then compares every table, then handles unknown tables, counters and
 * missing counters. The public entry points run this in one guarded transaction, open a connection
 * from host and path, or create a new database and drop it again if the first repair fails.
 */
#include "modellang/schema/SchemaControl.h"

#include <algorithm>
#include <set>

#include "archive/db/dbLibrary.h"
#include "modellang/schema/DbMetadata.h"
#include "modellang/schema/ModellangSchemaMessages.h"
#include "modellang/schema/SchemaDDL.h"

namespace korva::modellang {

namespace {

// Every table and column name put into the hand-written queries below passes through ddl::Name.
std::string Q(std::string_view name) { return ddl::Name(name); }

// One check or repair pass. It keeps references to the transaction and the model, so it must not
// outlive them. FUnrepaired grows across all tables of the pass and is read by the index checks.
class TRun {
public:
    // The options are copied. A null linee is allowed, and then every report line is dropped.
    TRun(TFbTransaction& tr, const TSchemaModel& model, const TControlOptions& opt, TLinee* linee)
        : FTr(tr), FModel(model), FOpt(opt), FLinee(linee) {}

    // The order matters. Generators of existing tables are checked first. Missing tables are
    // created in the first loop, so the second loop can add their fields, relations and indexes.
    // Unknown objects are dropped only after every model table has been handled.
    void ControlDB() {
        // FDb is a snapshot and is never re-read during the pass, so DDL executed later is not
        // visible in it. Tables made here are therefore compared against NewTableShape instead.
        FDb = ReadDbSchema(FTr);
        std::vector<const TSchemaTable*> created;
        for (const TSchemaTable& t : FModel.Tables) {
            if (FDb.FindTable(t.Name)) {
                ControlGeneratore(t.Name);
            } else {
                AddLinea("Nuova tabella da creare: " + t.Name);
                // In a check the table is only reported. It is not added to created, so the second
                // loop skips it and none of its fields or indexes are listed.
                if (FOpt.IsUpdate) {
                    CreaTable(t.Name);
                    created.push_back(&t);
                }
            }
        }
        // created holds pointers into FModel.Tables. They stay valid because the model is const
        // and is not changed during the pass.
        for (const TSchemaTable& t : FModel.Tables) {
            if (const TDbTable* dt = FDb.FindTable(t.Name))
                ControlTable(t, *dt, false);
            else if (std::find(created.begin(), created.end(), &t) != created.end())
                ControlTable(t, NewTableShape(t.Name), true);
        }
        // The table's GEN_ generator is dropped with it only if the snapshot has one.
        for (const TDbTable& dt : FDb.Tables) {
            if (FModel.FindTable(dt.Name)) continue;
            AddUnknown("Tabella " + dt.Name + " da eliminare", "tabella " + dt.Name);
            if (Dropping()) {
                Exec(ddl::DropTable(dt.Name));
                if (FDb.FindGenerator("GEN_" + dt.Name)) Exec(ddl::DropGenerator("GEN_" + dt.Name));
            }
        }
        // Generators whose names begin with "CON_" are counters, and all other generators are left
        // alone here. The rest of the name is trimmed and looked up in the model, so "CON_ORDINI
        // " matches the counter ORDINI.
        for (const TDbGenerator& g : FDb.Generators) {
            if (g.Name.rfind("CON_", 0) != 0) continue;
            if (HasCounter(Trimmed(g.Name.substr(4)))) continue;
            AddUnknown("Contatore \"" + g.Name + "\" da eliminare", "contatore \"" + g.Name + "\"");
            if (Dropping()) Exec(ddl::DropGenerator(g.Name));
        }
        // A model counter is present when the snapshot has a generator named "CON_" + counter,
        // compared exactly.
        for (const std::string& c : FModel.Counters) {
            if (FDb.FindGenerator("CON_" + c)) continue;
            AddLinea("CREATE Contatore \"CON_" + c);
            if (FOpt.IsUpdate) Exec(ddl::CreateGenerator("CON_" + c));
        }
    }

    // Only realigns the generators of model tables that already exist. Nothing else is compared or
    // reported.
    void UpdateGeneratori() {
        FDb = ReadDbSchema(FTr);
        for (const TSchemaTable& t : FModel.Tables)
            if (FDb.FindTable(t.Name)) ControlGeneratore(t.Name);
    }

private:
    void AddLinea(std::string s) {
        if (FLinee) FLinee->push_back(std::move(s));
    }
    // Dropping needs both options. With DropUnknown set in a check, AddUnknown still reports the
    // drop but nothing is executed.
    bool Dropping() const { return FOpt.IsUpdate && FOpt.DropUnknown; }
    // What the model does not know: a repair keeps it unless told to drop
    // it, and the report says which of the two it does; a check speaks for a
    // repair with the same options.
    void AddUnknown(std::string dropLine, const std::string& what) {
        if (FOpt.DropUnknown)
            AddLinea(std::move(dropLine));
        else
            AddLinea((FOpt.IsUpdate ? "kept: " : msg::SchemaExtraKept) + what);
    }
    // A repair's change of the database; the report says what was done, once
    // it was.
    void Exec(const std::string& sql) {
        // The SQL runs first. If dbExecSQL throws, no "done" line is written and the exception
        // leaves the method.
        dbExecSQL(FTr, sql);
        AddLinea(FormatMsgN(msg::SchemaDone, {sql}));
    }
    // Callers treat the result of dbOpenQuery as "the select returned at least one row". Each
    // caller passes a select first 1 query.
    bool Exists(const std::string& select) {
        TFbQuery q(&FTr);
        return dbOpenQuery(q, select);
    }
    // The engine's text, whose lines would split one report line.
    static std::string OneLine(std::string s) {
        std::replace(s.begin(), s.end(), '\n', ' ');
        return s;
    }
    // Strips only space characters at both ends: " A  " becomes "A". Tabs and other whitespace
    // stay.
    static std::string Trimmed(std::string s) {
        while (!s.empty() && s.back() == ' ') s.pop_back();
        while (!s.empty() && s.front() == ' ') s.erase(s.begin());
        return s;
    }
    // An exact, case-sensitive match against the model's counter names.
    bool HasCounter(const std::string& name) const {
        return std::find(FModel.Counters.begin(), FModel.Counters.end(), name) != FModel.Counters.end();
    }
    // What a table made by CreaTable in this run looks like: the key column,
    // its primary key, generator and trigger.
    TDbTable NewTableShape(const std::string& t) const {
        // The shape must agree with what CreaTable builds, or ControlTable would report errors on
        // a fresh table. ID is INTEGER NOT NULL and is the only primary key column of PK_<t>.
        // TG_<t> has Flags 1 and exactly the source ControlTable compares against. No generator is
        // modelled, which is why ControlTable skips that check when isNew is set.
        TDbTable d;
        d.Name = t;
        TDbColumn id;
        id.Name = "ID";
        id.FieldType = kFbInteger;
        id.NotNull = true;
        d.Columns.push_back(id);
        d.PrimaryKey = TDbPrimaryKey{"PK_" + t, {"ID"}};
        d.Triggers.push_back(TDbTrigger{"TG_" + t, 1, 0, 1, true, ddl::IdTriggerSource(t)});
        return d;
    }

    // Each step is a separate Exec. If one fails, the remaining steps are not run and the
    // exception ends the pass.
    void CreaTable(const std::string& t) {
        Exec(ddl::CreateTable(t));
        Exec(ddl::AddPrimaryKey(t));
        Exec(ddl::CreateGenerator("GEN_" + t));
        Exec(ddl::CreateIdTrigger(t));
    }

    // The generator must be at least the largest stored ID. For example, a generator of 40 with
    // max(ID) 57 is reported; a repair sets it to 57 and reports the move from 40 to 57. An equal
    // value passes.
    void ControlGeneratore(const std::string& t) {
        const TDbTable* dt = FDb.FindTable(t);
        const TDbGenerator* g = FDb.FindGenerator("GEN_" + t);
        // Without its key column or generator there is nothing to compare;
        // the table check reports what is missing.
        const TDbColumn* id = dt ? dt->FindColumn("ID") : nullptr;
        if (!g || !id) return;
        // A key of another type is reported by the key check; its values are not IDs.
        if (id->FieldType != kFbInteger && id->FieldType != kFbSmallint && id->FieldType != kFbInt64) return;
        TFbQuery q(&FTr);
        dbOpenQuery(q, "select max(\"ID\") as M from " + Q(t));
        // On an empty table max() is NULL, so m is 0 and any non-negative generator passes.
        const int64_t m = q.IsNull(0) ? 0 : q.AsInteger(0);
        q.Close();
        if (g->Value >= m) return;
        AddLinea("Valore del generatore GEN_" + t + " non compatibile con i dati");
        if (FOpt.IsUpdate) {
            AddLinea("Ricalcolo del generatore GEN_" + t);
            // g->Value is still the snapshot value, so the report line shows the old value as the
            // starting point.
            dbSetIdGenerator(FTr, g->Name, m);
            AddLinea(FormatMsgN(msg::SchemaGeneratorMoved, {g->Name, std::to_string(g->Value), std::to_string(m)}));
        }
    }

    // isNew means the table was created in this pass and dt is its NewTableShape. Key, generator
    // and trigger are only reported, never repaired here.
    void ControlTable(const TSchemaTable& t, const TDbTable& dt, bool isNew) {
        const std::string& T = t.Name;
        if (dt.FindColumn("ID"))
            ControlPrimaryKey(T, dt);
        else
            AddLinea("ERROR: Manca la primary key \"ID\" della tabella " + T);
        // A table created in this pass has a generator the snapshot does not know about, so this
        // check is skipped for it.
        if (!isNew && !FDb.FindGenerator("GEN_" + T)) AddLinea("ERROR: Manca il generatore GEN_" + T);
        const TDbTrigger* tg = dt.FindTrigger("TG_" + T);
        // A trigger whose Flags differ from 1 counts as missing. The source must match
        // IdTriggerSource character for character.
        if (!tg || tg->Flags != 1)
            AddLinea("ERROR: Manca il Trigger TG_" + T + " sul generatore della tabella");
        else if (tg->Source != ddl::IdTriggerSource(T))
            AddLinea("ERROR: Trigger TG_" + T + " sul generatore della tabella non compatibile");

        // A new table has no rows, so nothing that needs data checks can fail on it.
        const bool populated = !isNew && Exists("select first 1 1 from " + Q(T));
        for (const TSchemaField& f : t.Fields) {
            if (const TDbColumn* c = dt.FindColumn(f.Name)) {
                ControlField(T, f, *c);
            } else {
                AddLinea("CREATE campo \"" + f.Name + "\" della tabella " + T);
                if (FOpt.IsUpdate) {
                    // For example, a required field added to a table with rows gets a nullable
                    // column, followed by a line saying NOT NULL was not set.
                    const bool notNull = f.Required && !populated;
                    Exec(ddl::AddColumn(T, f.Name, ColumnDdlType(f.Kind, f.Len), notNull));
                    if (f.Required && !notNull) ReportNullsPresent(T, f.Name);
                }
            }
        }
        // A relation lives in the column r.Column(), typed INTEGER. Its foreign key is named
        // T_<relation> and points at r.Target, with the delete rule taken from the relation kind.
        for (const TSchemaRelation& r : t.Relations) {
            if (const TDbColumn* c = dt.FindColumn(r.Column())) {
                ControlRelazione(t, r, dt, *c);
            } else {
                AddLinea("CREATE relazione " + r.Name + ": " + T + "-->" + r.Target);
                if (FOpt.IsUpdate) {
                    const bool notNull = r.NotNull && !populated;
                    Exec(ddl::AddColumn(T, r.Column(), "INTEGER", notNull));
                    if (r.NotNull && !notNull) ReportNullsPresent(T, r.Column());
                    Exec(ddl::AddForeignKey(T, T + "_" + r.Name, r.Column(), r.Target, DeleteRuleText(r.Kind)));
                }
            }
        }

        // User indexes are all indexes except PK_<T>, indexes of foreign keys, and indexes that
        // back a constraint under another name. The list is sorted so that leftovers are reported
        // in name order.
        std::vector<std::string> userIndexes;
        for (const TDbIndex& ix : dt.Indexes)
            if (ix.Name != "PK_" + T && ix.ForeignKey.empty() && !IsConstraintIndex(dt, ix.Name)) userIndexes.push_back(ix.Name);
        std::sort(userIndexes.begin(), userIndexes.end());
        for (const TSchemaIndex& i : t.Indexes) {
            // A model index matches only the database index named IDX_<T>_<name>. An index with
            // the same columns but another name is reported as unknown, and a new one is created.
            const std::string name = "IDX_" + T + "_" + i.Name;
            const auto it = std::find(userIndexes.begin(), userIndexes.end(), name);
            if (it != userIndexes.end()) {
                // FindIndex cannot fail here, because the name came from dt.Indexes. Erasing the
                // name leaves only unknown indexes in the list.
                ControlIndex(T, i, *dt.FindIndex(name));
                userIndexes.erase(it);
            } else {
                AddLinea("CREATE indice " + T + "_" + i.Name + " nella tabella " + T);
                if (FOpt.IsUpdate) CreaIndice(T, i, populated);
            }
        }
        for (const std::string& name : userIndexes) {
            AddUnknown("DROP indice " + name + " nella tabella " + T, "indice " + name + " nella tabella " + T);
            if (Dropping()) Exec(ddl::DropIndex(name));
        }

        // The column names are sorted so that the two reporting loops below list columns in a
        // stable order.
        std::vector<std::string> columns;
        for (const TDbColumn& c : dt.Columns) columns.push_back(c.Name);
        std::sort(columns.begin(), columns.end());
        // Columns starting with "ID_" are relation columns: ID_CLIENTE belongs to relation
        // CLIENTE. They are never treated as plain fields.
        const auto isRelationColumn = [](const std::string& c) { return c.size() >= 3 && c.compare(0, 3, "ID_") == 0; };
        for (const std::string& c : columns) {
            if (!isRelationColumn(c) || t.FindRelation(c.substr(3))) continue;
            const std::string rest = c.substr(3);
            AddUnknown("DROP relazione " + rest + " nella tabella " + T, "relazione " + rest + " nella tabella " + T);
            if (Dropping()) {
                // The foreign key is dropped before its column.
                if (dt.FindForeignKey(T + "_" + rest)) Exec(ddl::DropConstraint(T, T + "_" + rest));
                Exec(ddl::DropColumn(T, c));
            }
        }
        for (const std::string& c : columns) {
            // Whatever is left over is neither the key, nor a relation column, nor a model field.
            if (c == "ID" || isRelationColumn(c) || t.FindField(c)) continue;
            AddUnknown("DROP campo " + T + "." + c, "campo " + T + "." + c);
            if (Dropping()) Exec(ddl::DropColumn(T, c));
        }
    }

    static bool IsConstraintIndex(const TDbTable& dt, const std::string& index) {
        // Indexes that back a primary key or foreign key under another name.
        if (dt.PrimaryKey && dt.PrimaryKey->Name == index) return true;
        return dt.FindForeignKey(index) != nullptr;
    }

    // Reports each key problem on its own line and repairs none of them. Only the first primary
    // key column is compared with ID.
    void ControlPrimaryKey(const std::string& T, const TDbTable& dt) {
        const std::string e = "ERRORE: Field " + T;
        const TDbColumn* id = dt.FindColumn("ID");
        if (!id) {
            AddLinea(e + ".ID non esistente");
            return;
        }
        if (id->FieldType != kFbInteger) AddLinea(e + ".ID - Tipo nel DB non è INTEGER");
        if (!id->NotNull) AddLinea(e + ".ID - Flag NOT NULL DB non settato");
        if (id->HasDefault) AddLinea(e + ".ID - Nel DB è presente un valore di default");
        if (!dt.PrimaryKey) {
            AddLinea("ERRORE: Tabella " + T + " non ha una primary key");
            return;
        }
        if (dt.PrimaryKey->Columns.empty() || dt.PrimaryKey->Columns.front() != "ID") AddLinea(e + ".ID - non è la primary key");
        if (dt.PrimaryKey->Name != "PK_" + T)
            AddLinea("ERRORE: Primary key della tabella " + T + " non ha il nome standard PK_" + T);
    }

    // Maps each model kind to the column type it is stored in. A decimal must be INT64 with
    // precision 18 and scale -Len, so Len 2 needs scale -2. Strings only need VARCHAR here,
    // because ControlField checks length and character set separately. A kind not listed never
    // matches.
    static bool TypeMatches(const TSchemaField& f, const TDbColumn& c) {
        switch (f.Kind) {
        case tpBoolean:
        case tpEnum:
            return c.FieldType == kFbSmallint && c.Scale == 0;
        case tpInteger:
        case tpSet:
            return c.FieldType == kFbInteger && c.Scale == 0;
        case tpFloat:
            return c.FieldType == kFbDouble;
        case tpDecimal:
            return c.FieldType == kFbInt64 && c.Precision == 18 && c.Scale == -f.Len;
        case tpDate:
            return c.FieldType == kFbDate;
        case tpTime:
            return c.FieldType == kFbTime;
        case tpString:
            return c.FieldType == kFbVarchar;
        case tpBinary:
            return c.FieldType == kFbBlob && c.SubType == 0;
        }
        return false;
    }

    // On a type mismatch only strings are re-typed. Every other mismatched field, and every string
    // whose re-typing failed, goes into FUnrepaired so its indexes are left alone. Length and
    // character set are checked only when the type already matches.
    void ControlField(const std::string& T, const TSchemaField& f, const TDbColumn& c) {
        const std::string e = "ERRORE: Field " + T + "." + f.Name;
        if (!TypeMatches(f, c)) {
            AddLinea(e + " - Tipo nel DB non è " + ColumnTypeText(f.Kind, f.Len));
            if (FOpt.IsUpdate) {
                bool repaired = false;
                if (f.Kind == tpString)
                    repaired = ChangeTypeField(T, f);
                else
                    AddLinea(msg::SchemaFieldNotRepaired + T + "." + f.Name + msg::SchemaOnlyStringsChangeType);
                if (!repaired) FUnrepaired.insert(T + "." + f.Name);
            }
        } else if (f.Kind == tpString) {
            if (c.CharSetId != kModelCharSetId) {
                AddLinea(FormatMsgN(msg::SchemaCharSetDiffers, {T + "." + f.Name, c.CharSet.empty() ? "NONE" : c.CharSet, kModelCharSet}));
                if (FOpt.IsUpdate) GiveModelCharSet(T, f);
            }
            // Characters, whatever the column's character set.
            const int stored = c.CharLength > 0 ? c.CharLength : c.Length;
            if (stored != f.Len) {
                AddLinea("Campo stringa " + T + "." + f.Name + " - con lunghezza diversa: da " + std::to_string(stored) + " a " +
                         std::to_string(f.Len));
                if (FOpt.IsUpdate) {
                    // Only widening is executed. A shorter model length is reported and left as it
                    // is.
                    if (f.Len > stored)
                        Exec(ddl::AlterColumnType(T, f.Name, ColumnDdlType(f.Kind, f.Len)));
                    else
                        AddLinea("Campo stringa " + T + "." + f.Name + " - lunghezza non ridotta: il database non lo consente");
                }
            }
        }
        // NOT NULL is compared on every field, even one whose type could not be repaired.
        if (c.NotNull != f.Required) {
            AddLinea("ERRORE FIELD: Field " + T + "." + f.Name + " - Flag NOT NULL DB non corrispondente");
            if (FOpt.IsUpdate) SetNotNull(T, f.Name, f.Required);
        }
    }

    // The character set the column holds in this transaction.
    int CharSetOf(const std::string& T, const std::string& column) {
        TFbQuery q(&FTr);
        dbOpenQueryParams(q,
                          "select coalesce(T.RDB$CHARACTER_SET_ID, 0) from RDB$RELATION_FIELDS F join RDB$FIELDS T on "
                          "F.RDB$FIELD_SOURCE = T.RDB$FIELD_NAME where F.RDB$RELATION_NAME = ? and F.RDB$FIELD_NAME = ?",
                          {T, column});
        return q.Eof() ? -1 : static_cast<int>(q.AsInteger(0));
    }

    // A type change keeps the column's character set: the engine ignores
    // the one asked for (from a number Firebird 3 makes NONE, whose
    // VARCHAR(n) holds n bytes, not n letters). The column is given the
    // model's, and what could not be done is reported.
    void GiveModelCharSet(const std::string& T, const TSchemaField& f) {
        // Success is judged by reading the character set back, not by whether an exception
        // occurred. The engine's error text is attached only to the "not repaired" line.
        std::string why;
        try {
            // Through a domain of the model's type the column takes its
            // character set, and keeps it when it goes back to a plain type.
            // Its steps are said as one change.
            const char* domain = "KORVA_REPAIR_CHARSET";
            dbExecSQL(FTr, std::string("create domain ") + domain + " as " + ColumnDdlType(f.Kind, f.Len));
            dbExecSQL(FTr, ddl::AlterColumnType(T, f.Name, domain));
            dbExecSQL(FTr, ddl::AlterColumnType(T, f.Name, ColumnDdlType(f.Kind, f.Len)));
            dbExecSQL(FTr, std::string("drop domain ") + domain);
        } catch (const EDatabaseError& e) {
            why = " (" + OneLine(e.what()) + ")";
        }
        if (CharSetOf(T, f.Name) != kModelCharSetId)
            AddLinea(FormatMsgN(msg::SchemaCharSetNotRepaired, {T + "." + f.Name, kModelCharSet}) + why);
        else
            AddLinea(FormatMsgN(msg::SchemaCharSetRepaired, {T + "." + f.Name, kModelCharSet}));
    }

    // Returns true once the ALTER succeeds, even if the character set repair after it fails;
    // GiveModelCharSet reports that failure itself. Only EDatabaseError is caught, and the field
    // is then counted as unrepaired by the caller.
    bool ChangeTypeField(const std::string& T, const TSchemaField& f) {
        try {
            Exec(ddl::AlterColumnType(T, f.Name, ColumnDdlType(f.Kind, f.Len)));
            if (CharSetOf(T, f.Name) != kModelCharSetId) GiveModelCharSet(T, f);
            return true;
        } catch (const EDatabaseError& e) {
            AddLinea(msg::SchemaChangeTypeFailed + T + "." + f.Name + msg::SchemaNotConvertibleTo + ColumnTypeText(f.Kind, f.Len) + " (" +
                     OneLine(e.what()) + ")");
            return false;
        }
    }

    // Setting NOT NULL is skipped and reported when the column holds NULLs. Clearing it is always
    // executed.
    void SetNotNull(const std::string& T, const std::string& column, bool notNull) {
        if (notNull && HasNulls(T, column)) {
            ReportNullsPresent(T, column);
            return;
        }
        Exec(ddl::SetNotNull(T, column, notNull));
    }
    bool HasNulls(const std::string& T, const std::string& column) {
        return Exists("select first 1 1 from " + Q(T) + " where " + Q(column) + " is null");
    }
    void ReportNullsPresent(const std::string& T, const std::string& column) {
        AddLinea("NOT NULL non impostato su " + T + "." + column + ": la tabella contiene valori nulli");
    }

    // The checks collect a single recreate flag, while a NOT NULL mismatch is fixed on its own. In
    // a repair the steps run in order: re-type the column if needed (stopping if that fails),
    // refuse when rows point at missing targets, drop the old constraint, add the standard one.
    void ControlRelazione(const TSchemaTable& t, const TSchemaRelation& r, const TDbTable& dt, const TDbColumn& c) {
        const std::string& T = t.Name;
        const std::string K = T + "_" + r.Name;
        const std::string col = r.Column();
        const char* rule = DeleteRuleText(r.Kind);
        bool recreate = false;
        if (c.FieldType != kFbInteger) {
            AddLinea("ERRORE: Field della relazione " + T + "." + col + " - Tipo nel DB non è INTEGER");
            recreate = true;
        }
        if (c.HasDefault) {
            AddLinea("RICREARE FIELD RELATION: Field della relazione " + T + "." + col + " - Nel DB è presente un valore di default");
            recreate = true;
        }
        if (c.NotNull != r.NotNull) {
            AddLinea("SET FIELD RELATION: Field della relazione " + T + "." + col + " - Flag NOT NULL DB non corrispondente");
            if (FOpt.IsUpdate) SetNotNull(T, col, r.NotNull);
        }
        const TDbForeignKey* fk = dt.FindForeignKey(K);
        const std::string head = "RICREARE FIELD RELATION: Foreign key \"" + K + "\" sul campo \"" + T + "." + col + "\" ";
        if (!fk) {
            AddLinea("ERRORE: Tabella " + T + " non ha la foreign key \"" + K + "\" --> " + r.Target);
            recreate = true;
        } else {
            if (fk->Columns.empty() || fk->Columns.front() != col) {
                AddLinea("RICREARE FIELD RELATION: Field " + T + "." + col + " - non è la foreign key");
                recreate = true;
            }
            // Update rule, delete rule and target are compared only for a one-column key that has
            // an update rule. Any other key is reported as non standard and rebuilt.
            if (fk->Columns.size() == 1 && !fk->UpdateRule.empty()) {
                if (fk->UpdateRule != "CASCADE") {
                    AddLinea(head + "non ha la role update in cascade");
                    recreate = true;
                }
                if (fk->DeleteRule != rule) {
                    AddLinea(head + "non ha la role delete in " + rule);
                    recreate = true;
                }
                if (fk->RefConstraint != "PK_" + r.Target) {
                    AddLinea(head + "non punta alla primary key \"PK_" + r.Target + "\"");
                    recreate = true;
                }
            } else {
                AddLinea(head + "non standard");
                recreate = true;
            }
        }
        if (!FOpt.IsUpdate || !recreate) return;
        if (c.FieldType != kFbInteger && !ChangeRelationType(T, r, col)) return;
        // Non-NULL values with no row whose ID matches in the target would make the new constraint
        // fail. In that case the old constraint, if there is one, is kept.
        if (Exists("select first 1 1 from " + Q(T) + " where " + Q(col) + " is not null and not exists (select 1 from " + Q(r.Target) +
                   " U where U.\"ID\" = " + Q(T) + "." + Q(col) + ")")) {
            AddLinea("Foreign key \"" + K + "\" non ricreata: " + T + "." + col + " contiene valori senza riga in " + r.Target);
            return;
        }
        if (fk) Exec(ddl::DropConstraint(T, K));
        Exec(ddl::AddForeignKey(T, K, col, r.Target, rule));
    }

    // A relation column of another type becomes INTEGER where the engine can
    // convert it (SMALLINT, say); where it cannot, the relation is reported as
    // not repaired and the rest of the repair goes on. A foreign key over the
    // old type would fail the whole run at commit.
    bool ChangeRelationType(const std::string& T, const TSchemaRelation& r, const std::string& col) {
        try {
            Exec(ddl::AlterColumnType(T, col, "INTEGER"));
            return true;
        } catch (const EDatabaseError& e) {
            AddLinea("Relazione " + r.Name + " della tabella " + T + " non riparata: " + T + "." + col + msg::SchemaNotConvertibleTo +
                     "INTEGER (" + OneLine(e.what()) + ")");
            return false;
        }
    }

    // Uniqueness, the exact ordered column list and the direction are compared. A descending index
    // means the model index is not ascending, so Descending equal to Asc is a mismatch.
    void ControlIndex(const std::string& T, const TSchemaIndex& i, const TDbIndex& ix) {
        const std::string e = "ERRORE: Index " + i.Name + " della tabella " + T;
        bool recreate = false;
        if (ix.Unique != i.Unique) {
            AddLinea(e + " non corrisponde l'unicità");
            recreate = true;
        }
        if (ix.Segments != i.Columns) {
            AddLinea(e + " non corrispondono i campi");
            recreate = true;
        }
        if (ix.Descending == i.Asc) {
            AddLinea(e + " non corrisponde l'ordinamento");
            recreate = true;
        }
        // No rebuild happens in a check, over an unrepaired field, or when a unique index would
        // meet duplicates. In those cases the old index stays, because it is dropped only right
        // before the new one is created.
        if (!recreate || !FOpt.IsUpdate || OverUnrepairedField(T, i)) return;
        if (i.Unique && HasDuplicates(T, i)) {
            ReportDuplicates(T, i);
            return;
        }
        AddLinea("Ricreazione Index " + i.Name + " della tabella " + T);
        Exec(ddl::DropIndex(ix.Name));
        Exec(ddl::CreateIndex("IDX_" + T + "_" + i.Name, T, i.Columns, i.Unique, !i.Asc));
    }

    // Duplicates are looked for only when the table has rows, so tables created in this pass skip
    // the query.
    void CreaIndice(const std::string& T, const TSchemaIndex& i, bool populated) {
        if (OverUnrepairedField(T, i)) return;
        if (i.Unique && populated && HasDuplicates(T, i)) {
            ReportDuplicates(T, i);
            return;
        }
        Exec(ddl::CreateIndex("IDX_" + T + "_" + i.Name, T, i.Columns, i.Unique, !i.Asc));
    }

    // A field whose type the repair left as it was may be of a type the
    // engine cannot index (a BLOB), and the failure would take the whole
    // repair with it: its indexes are reported and left as they are.
    bool OverUnrepairedField(const std::string& T, const TSchemaIndex& i) {
        for (const std::string& c : i.Columns) {
            if (!FUnrepaired.count(T + "." + c)) continue;
            AddLinea(FormatMsgN(msg::SchemaIndexNotRepaired, {i.Name, T, T + "." + c}));
            return true;
        }
        return false;
    }

    // Rows with a NULL member never collide in a unique index.
    bool HasDuplicates(const std::string& T, const TSchemaIndex& i) {
        // For columns A and B the query reads: where A is not null and B is not null group by A, B
        // having count(*) > 1. An index with no columns returns false without a query.
        std::string cols, notNull;
        for (size_t k = 0; k < i.Columns.size(); ++k) {
            cols += (k ? ", " : "") + Q(i.Columns[k]);
            notNull += (k ? " and " : "") + Q(i.Columns[k]) + " is not null";
        }
        if (cols.empty()) return false;
        return Exists("select first 1 1 from " + Q(T) + " where " + notNull + " group by " + cols + " having count(*) > 1");
    }
    void ReportDuplicates(const std::string& T, const TSchemaIndex& i) {
        AddLinea("Index unico " + i.Name + " della tabella " + T + " non creato: valori duplicati");
    }

    // The transaction and the model are referenced, not owned. FDb is replaced at the start of
    // each public method.
    TFbTransaction& FTr;
    const TSchemaModel& FModel;
    TControlOptions FOpt;
    TLinee* FLinee;
    TDbSchema FDb;
    // "T.F" of the fields whose type a repair left as it was.
    std::set<std::string> FUnrepaired;
};

} // namespace

// All DDL of one pass goes through this single fresh transaction, run inside
// TFbTransactionGuard::Run. An exception from TRun leaves the lambda and reaches the guard.
void ControlDB(TFbDatabase& database, const TSchemaModel& model, const TControlOptions& options, TLinee* linee) {
    auto tr = dbNewTransaction(database);
    TFbTransactionGuard(*tr, TFbTransactionGuard::OwnOnly).Run([&] { TRun(*tr, model, options, linee).ControlDB(); });
}

// Connects with the UTF8 character set and closes the connection on both the normal and the
// failing path. The exception is rethrown unchanged.
void ControlDB(const std::string& host, const std::string& path, const std::string& user, const std::string& password,
               const TSchemaModel& model, const TControlOptions& options, TLinee* linee) {
    TFbDatabase db;
    dbSetDatabaseName(db, host, path);
    dbSetParams(db, user, password, "UTF8", "");
    db.Open();
    try {
        ControlDB(db, model, options, linee);
    } catch (...) {
        db.Close();
        throw;
    }
    db.Close();
}

// Creates the database, then repairs it against the model with the options {true, false} and no
// report list.
void CreaDB(const std::string& host, const std::string& path, const std::string& user, const std::string& password,
            const TSchemaModel& model) {
    dbCreaDatabase(host, path, user, password);
    try {
        ControlDB(host, path, user, password, model, TControlOptions{true, false}, nullptr);
    } catch (...) {
        // A half-made database would pass for one that was made: it goes, and
        // the creation's own error is the one the caller sees.
        try {
            // The drop runs on a new handle set up like the one ControlDB uses. A std::exception
            // from it is swallowed so that the repair's error is rethrown.
            TFbDatabase db;
            dbSetDatabaseName(db, host, path);
            dbSetParams(db, user, password, "UTF8", "");
            db.DropDatabase();
        } catch (const std::exception&) {
        }
        throw;
    }
}

void UpdateGeneratori(TFbDatabase& database, const TSchemaModel& model, TLinee* linee) {
    auto tr = dbNewTransaction(database);
    // Only IsUpdate is set. UpdateGeneratori never drops anything, so DropUnknown does not matter.
    TControlOptions repair;
    repair.IsUpdate = true;
    TFbTransactionGuard(*tr, TFbTransactionGuard::OwnOnly).Run([&] { TRun(*tr, model, repair, linee).UpdateGeneratori(); });
}

// The program overloads build a schema model with SchemaFromProgram on every call and then forward
// to the model versions.
void ControlDB(TFbDatabase& database, const TwcProgram& program, const TControlOptions& options, TLinee* linee) {
    ControlDB(database, SchemaFromProgram(program), options, linee);
}

void ControlDB(const std::string& host, const std::string& path, const std::string& user, const std::string& password,
               const TwcProgram& program, const TControlOptions& options, TLinee* linee) {
    ControlDB(host, path, user, password, SchemaFromProgram(program), options, linee);
}

void CreaDB(const std::string& host, const std::string& path, const std::string& user, const std::string& password,
            const TwcProgram& program) {
    CreaDB(host, path, user, password, SchemaFromProgram(program));
}

void UpdateGeneratori(TFbDatabase& database, const TwcProgram& program, TLinee* linee) {
    UpdateGeneratori(database, SchemaFromProgram(program), linee);
}

} // namespace korva::modellang
