#pragma once
// The schema a model asks for, in the terms of the database: the tables with
// their fields, relations and indexes, and the counters. The check and the
// record exchange work on this picture; it is made from a model program
// (SchemaFromProgram) or, in tests, by hand.
//
// Naming of the database objects (T a table, F a field, R a relation, I an
// index, C a counter): table T with key column ID, primary key PK_T, generator
// GEN_T, key trigger TG_T; column F; column ID_R with foreign key T_R; index
// IDX_T_I; generator CON_C.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "modellang/model/wcPrograms.h"

namespace korva::modellang {

struct TSchemaField {
    std::string Name;
    std::string Label;
    TwcEnumType Kind = tpInteger;
    int Len = 0;  // decimals for Decimal, characters for String
    bool Required = false;
};

struct TSchemaRelation {
    std::string Name;
    std::string Label;
    std::string Target;  // the referenced table
    TwcEnumRel Kind = reSemplice;
    bool NotNull = false;
    std::string Column() const { return "ID_" + Name; }
};

struct TSchemaIndex {
    std::string Name;
    std::vector<std::string> Columns;  // a field by its name, a relation by ID_R
    bool Unique = false;
    bool Asc = true;
};

struct TSchemaTable {
    std::string Name;
    std::vector<TSchemaField> Fields;  // the key ID not included
    std::vector<TSchemaRelation> Relations;
    std::vector<TSchemaIndex> Indexes;

    const TSchemaField* FindField(std::string_view name) const;
    const TSchemaRelation* FindRelation(std::string_view name) const;
};

struct TSchemaModel {
    std::vector<TSchemaTable> Tables;
    std::vector<std::string> Counters;

    const TSchemaTable* FindTable(std::string_view name) const;
};

// The column type text of a kind ("VARCHAR(40)", "DECIMAL(18,2)", ...).
std::string ColumnTypeText(TwcEnumType kind, int len);
// The type as columns are made: strings hold characters in UTF-8 whatever the
// database's default character set, so a length counts characters.
std::string ColumnDdlType(TwcEnumType kind, int len);
// The character set of the model's string columns, by name and by the id
// the system tables hold.
inline constexpr char kModelCharSet[] = "UTF8";
inline constexpr int kModelCharSetId = 4;
// Delete rule of a relation kind: simple "SET NULL", binding "NO ACTION",
// owner-child "CASCADE".
const char* DeleteRuleText(TwcEnumRel kind);

// The schema of a program's tables (virtual tables have none) and counters.
TSchemaModel SchemaFromProgram(const TwcProgram& program);

} // namespace korva::modellang
