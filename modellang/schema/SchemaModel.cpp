/*
 * Translates model kinds into Firebird column type texts and relation kinds into delete rules, and
 * builds the schema picture of a program. SchemaFromProgram checks the program's database names
 * first. It then copies each table's fields, relations and indexes, and the program's counters, in
 * model order. Lookups on the result match names exactly and return the first hit.
 */
#include "modellang/schema/SchemaModel.h"

#include "modellang/schema/ModellangSchemaMessages.h"
#include "modellang/schema/Schema_detail.h"
#include "platform/error.h"

namespace korva::modellang {

using detail::FindByName;

const TSchemaField* TSchemaTable::FindField(std::string_view name) const { return FindByName(Fields, name); }
const TSchemaRelation* TSchemaTable::FindRelation(std::string_view name) const { return FindByName(Relations, name); }
const TSchemaTable* TSchemaModel::FindTable(std::string_view name) const { return FindByName(Tables, name); }

// Boolean and enumeration share SMALLINT, and integer and set share INTEGER. len only counts for
// decimals, where it is the scale with precision fixed at 18 (len 2 gives DECIMAL(18,2)), and for
// strings, where it is the VARCHAR length. A kind outside the switch raises.
std::string ColumnTypeText(TwcEnumType kind, int len) {
    switch (kind) {
    case tpBoolean:
    case tpEnum:
        return "SMALLINT";
    case tpInteger:
    case tpSet:
        return "INTEGER";
    case tpFloat:
        return "DOUBLE PRECISION";
    case tpDecimal:
        return "DECIMAL(18," + std::to_string(len) + ")";
    case tpDate:
        return "DATE";
    case tpTime:
        return "TIME";
    case tpString:
        return "VARCHAR(" + std::to_string(len) + ")";
    case tpBinary:
        return "BLOB SUB_TYPE 0";
    }
    throw EKorva(msg::ColumnKindUnknown);
}

std::string ColumnDdlType(TwcEnumType kind, int len) {
    // Only strings get a character set, e.g. VARCHAR(40) CHARACTER SET UTF8.
    return kind == tpString ? ColumnTypeText(kind, len) + " CHARACTER SET " + kModelCharSet : ColumnTypeText(kind, len);
}

const char* DeleteRuleText(TwcEnumRel kind) {
    switch (kind) {
    case reSemplice:
        return "SET NULL";
    case reVincolante:
        return "NO ACTION";
    case reOwnerChild:
        return "CASCADE";
    }
    // Any value outside the three cases falls back to NO ACTION instead of raising.
    return "NO ACTION";
}

} // namespace korva::modellang

namespace korva::modellang {

TSchemaModel SchemaFromProgram(const TwcProgram& program) {
    program.CheckDbNames();
    TSchemaModel m;
    for (int i = 0; i < program.CountTables(); ++i) {
        const TwcTable& t = *program.GetTable(i);
        TSchemaTable st;
        st.Name = t.Nome();
        // Field 0 is left out, in line with Fields not holding the key ID.
        for (int f = 1; f < t.CountFields(); ++f) {
            const TwcField& fld = *t.GetField(f);
            st.Fields.push_back({fld.Nome(), fld.Etichetta(), fld.wcType().Tipo(), fld.wcType().Len(), fld.Required()});
        }
        for (int r = 0; r < t.CountRelations(); ++r) {
            const TwcRelazione& rel = *t.GetRelation(r);
            // A relation without a target table gets an empty Target.
            st.Relations.push_back({rel.Nome(), rel.Etichetta(), rel.FkTable() ? rel.FkTable()->Nome() : std::string(), rel.RelType(),
                                    rel.IsNotNull()});
        }
        for (int x = 0; x < t.CountIndici(); ++x) {
            const TwcIndex& ix = *t.GetIndice(x);
            TSchemaIndex si{ix.Nome(), {}, ix.IsUnico(), ix.IsAsc()};
            for (int k = 0; k < ix.CountFields(); ++k) {
                const TwcObject* member = ix.GetField(k);
                const auto* rel = dynamic_cast<const TwcRelazione*>(member);
                // A relation member is indexed through its column name, any other member by its
                // own name.
                si.Columns.push_back(rel ? rel->FieldName() : member->Nome());
            }
            st.Indexes.push_back(std::move(si));
        }
        m.Tables.push_back(std::move(st));
    }
    for (int c = 0; c < program.CountContatori(); ++c) m.Counters.push_back(program.GetContatore(c)->Nome());
    return m;
}

} // namespace korva::modellang
