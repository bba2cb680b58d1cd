#pragma once
// What a live Firebird database holds, read from its system tables into plain
// structures: user tables with their columns, primary and foreign keys,
// indexes and triggers, and the generators with their current values. The
// schema check compares a model against this picture; nothing here changes
// the database.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "archive/db/fbcomponents.h"

namespace korva::modellang {

// RDB$FIELD_TYPE codes.
enum : int {
    kFbSmallint = 7,
    kFbInteger = 8,
    kFbDate = 12,
    kFbTime = 13,
    kFbInt64 = 16,
    kFbDouble = 27,
    kFbVarchar = 37,
    kFbBlob = 261,
};

struct TDbColumn {
    std::string Name;
    std::string Domain;  // RDB$FIELD_SOURCE
    int Position = 0;
    int FieldType = 0;
    int SubType = 0;
    int Precision = 0;
    int Scale = 0;
    int Length = 0;           // bytes
    int CharLength = 0;       // characters, 0 when not text
    int CharSetId = 0;        // RDB$CHARACTER_SET_ID (0 NONE, 4 UTF8)
    std::string CharSet;      // its name
    bool NotNull = false;     // on the column or on its domain
    bool HasDefault = false;  // on the column or on its domain
};

struct TDbIndex {
    std::string Name;
    std::vector<std::string> Segments;  // column names in order
    bool Unique = false;
    bool Descending = false;
    bool Inactive = false;
    std::string ForeignKey;  // the referenced constraint when the index backs a foreign key
};

struct TDbPrimaryKey {
    std::string Name;
    std::vector<std::string> Columns;
};

struct TDbForeignKey {
    std::string Name;
    std::vector<std::string> Columns;
    std::string RefConstraint;  // RDB$CONST_NAME_UQ: the referenced primary or unique key
    std::string RefTable;
    std::string UpdateRule, DeleteRule;  // "CASCADE", "SET NULL", "NO ACTION", ...; empty when no rule row
};

struct TDbTrigger {
    std::string Name;
    int Type = 0;  // RDB$TRIGGER_TYPE: 1 before insert
    int Position = 0;
    int Flags = 0;
    bool Active = true;
    std::string Source;  // trimmed
};

struct TDbTable {
    std::string Name;
    std::vector<TDbColumn> Columns;  // by position
    std::optional<TDbPrimaryKey> PrimaryKey;
    std::vector<TDbForeignKey> ForeignKeys;
    std::vector<TDbIndex> Indexes;  // all, the constraints' own included
    std::vector<TDbTrigger> Triggers;

    const TDbColumn* FindColumn(std::string_view name) const;
    const TDbIndex* FindIndex(std::string_view name) const;
    const TDbForeignKey* FindForeignKey(std::string_view name) const;
    const TDbTrigger* FindTrigger(std::string_view name) const;
};

struct TDbGenerator {
    std::string Name;
    int64_t Value = 0;
};

struct TDbSchema {
    std::vector<TDbTable> Tables;          // sorted by name
    std::vector<TDbGenerator> Generators;  // user generators, sorted by name

    const TDbTable* FindTable(std::string_view name) const;
    const TDbGenerator* FindGenerator(std::string_view name) const;
};

// Reads the whole user schema in a fixed handful of statements on the given
// (active) transaction. Names are exact (trailing blanks removed); lookups by
// name are exact as well, since quoted names keep their case.
TDbSchema ReadDbSchema(TFbTransaction& tr);

} // namespace korva::modellang
