#pragma once
// Statement texts for the schema engine. Every name goes into the text as a
// delimited identifier (quoted, exact case), whether it came from the model or
// was read from the database, so no name can change what a statement does.
// A name that Firebird 3 cannot hold (empty, or longer than 31 bytes) raises
// EDatabaseError before any statement is built.
#include <string>
#include <string_view>
#include <vector>

#include "archive/db/fbcomponents.h"

namespace korva::modellang::ddl {

inline constexpr size_t kMaxNameBytes = 31;

// The quoted name; raises for an empty name or one over 31 bytes.
std::string Name(std::string_view name);
// The source of the key trigger of table T, exactly as the check expects it.
std::string IdTriggerSource(std::string_view table);

std::string CreateTable(std::string_view table);                 // with its key column ID INTEGER NOT NULL
std::string AddPrimaryKey(std::string_view table);               // PK_T on ID
std::string CreateGenerator(std::string_view generator);
std::string CreateIdTrigger(std::string_view table);             // TG_T, before insert, position 0
std::string AddColumn(std::string_view table, std::string_view column, std::string_view type, bool notNull);
// deleteRule is one of "SET NULL", "NO ACTION", "CASCADE"; update rule CASCADE.
std::string AddForeignKey(std::string_view table, std::string_view constraint, std::string_view column, std::string_view refTable,
                          std::string_view deleteRule);
std::string CreateIndex(std::string_view index, std::string_view table, const std::vector<std::string>& columns, bool unique,
                        bool descending);
std::string DropIndex(std::string_view index);
std::string DropTable(std::string_view table);
std::string DropGenerator(std::string_view generator);
std::string DropConstraint(std::string_view table, std::string_view constraint);
std::string DropColumn(std::string_view table, std::string_view column);
std::string AlterColumnType(std::string_view table, std::string_view column, std::string_view type);
std::string SetNotNull(std::string_view table, std::string_view column, bool notNull);

} // namespace korva::modellang::ddl
