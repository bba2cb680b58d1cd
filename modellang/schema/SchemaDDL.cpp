/*
 * Builds each schema statement's text by plain concatenation. Every identifier passes through
 * Name, which rejects an empty or over-long name and then quotes it, while type texts go in as the
 * caller gives them. Derived names such as PK_T, TG_T and GEN_T get their prefix first and are
 * checked afterwards, so the limit applies to the whole derived name. A foreign key's delete rule
 * is matched against fixed words, and the matched literal is what enters the text.
 */
#include "modellang/schema/SchemaDDL.h"
#include "modellang/schema/ModellangSchemaMessages.h"

namespace korva::modellang::ddl {

namespace {

std::string Cat(std::string_view a, std::string_view b) { return std::string(a) + std::string(b); }

// Statement texts carry only fixed words from here: a rule is chosen, never copied.
std::string_view CheckRule(std::string_view rule) {
    // The returned view points at one of these literals, not at the caller's text, so it stays
    // valid after the call and nothing outside the three words can reach a statement.
    for (std::string_view known : {"SET NULL", "NO ACTION", "CASCADE"})
        if (rule == known) return known;
    throw EDatabaseError(msg::ForeignKeyRuleUnknown + std::string(rule));
}

} // namespace

std::string Name(std::string_view name) {
    // The limit counts bytes, not characters: a 16-letter name written in two-byte UTF-8 letters
    // is 32 bytes and raises.
    if (name.empty() || name.size() > kMaxNameBytes)
        throw EDatabaseError(msg::DdlNamePrefix + std::string(name) + msg::DdlNameInvalid);
    return QuoteIdentifier(name);
}

std::string IdTriggerSource(std::string_view table) {
    // The generator's name stands unquoted in the body: the stored source must
    // equal this text, so it is only built for a regular identifier.
    const std::string gen = Cat("GEN_", table);
    CheckSqlIdentifier(gen);
    // The key is set only when the insert leaves ID null, so an explicit ID is kept; for table PAZ
    // the body reads GEN_ID(GEN_PAZ,1).
    return "AS BEGIN IF (NEW.ID IS NULL) THEN NEW.ID = GEN_ID(" + gen + ",1); END";
}

// The table starts with only its key column; the model's columns are added one by one with
// AddColumn.
std::string CreateTable(std::string_view table) { return "CREATE TABLE " + Name(table) + " (\"ID\" INTEGER NOT NULL)"; }

std::string AddPrimaryKey(std::string_view table) {
    // The constraint name is checked with its prefix: a 29-byte table name gives a 32-byte PK_
    // name, which raises before any text is returned.
    return "ALTER TABLE " + Name(table) + " ADD CONSTRAINT " + Name(Cat("PK_", table)) + " PRIMARY KEY (\"ID\")";
}

std::string CreateGenerator(std::string_view generator) { return "CREATE GENERATOR " + Name(generator); }

std::string CreateIdTrigger(std::string_view table) {
    return "CREATE TRIGGER " + Name(Cat("TG_", table)) + " FOR " + Name(table) + " ACTIVE BEFORE INSERT POSITION 0 " +
           IdTriggerSource(table);
}

std::string AddColumn(std::string_view table, std::string_view column, std::string_view type, bool notNull) {
    // The type text goes in unquoted and unchecked; NOT NULL is appended only when asked.
    return "ALTER TABLE " + Name(table) + " ADD " + Name(column) + " " + std::string(type) + (notNull ? " NOT NULL" : "");
}

std::string AddForeignKey(std::string_view table, std::string_view constraint, std::string_view column, std::string_view refTable,
                          std::string_view deleteRule) {
    return "ALTER TABLE " + Name(table) + " ADD CONSTRAINT " + Name(constraint) + " FOREIGN KEY (" + Name(column) +
           ") REFERENCES " + Name(refTable) + " (\"ID\") ON DELETE " + std::string(CheckRule(deleteRule)) + " ON UPDATE CASCADE";
}

std::string CreateIndex(std::string_view index, std::string_view table, const std::vector<std::string>& columns, bool unique,
                        bool descending) {
    // DESCENDING applies to the whole index, not per column; the columns are joined by commas in
    // the order given.
    std::string s = std::string("CREATE ") + (unique ? "UNIQUE " : "") + (descending ? "DESCENDING " : "") + "INDEX " + Name(index) +
                    " ON " + Name(table) + " (";
    for (size_t i = 0; i < columns.size(); ++i) s += (i ? "," : "") + Name(columns[i]);
    return s + ")";
}

std::string DropIndex(std::string_view index) { return "DROP INDEX " + Name(index); }
std::string DropTable(std::string_view table) { return "DROP TABLE " + Name(table); }
std::string DropGenerator(std::string_view generator) { return "DROP GENERATOR " + Name(generator); }
std::string DropConstraint(std::string_view table, std::string_view constraint) {
    return "ALTER TABLE " + Name(table) + " DROP CONSTRAINT " + Name(constraint);
}
std::string DropColumn(std::string_view table, std::string_view column) { return "ALTER TABLE " + Name(table) + " DROP " + Name(column); }
std::string AlterColumnType(std::string_view table, std::string_view column, std::string_view type) {
    return "ALTER TABLE " + Name(table) + " ALTER COLUMN " + Name(column) + " TYPE " + std::string(type);
}
std::string SetNotNull(std::string_view table, std::string_view column, bool notNull) {
    return "ALTER TABLE " + Name(table) + " ALTER COLUMN " + Name(column) + (notNull ? " SET NOT NULL" : " DROP NOT NULL");
}

} // namespace korva::modellang::ddl
