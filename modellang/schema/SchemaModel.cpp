#include "modellang/schema/SchemaModel.h"

#include "platform/error.h"

namespace korva::modellang {

namespace {
template <class T>
const T* FindByName(const std::vector<T>& items, std::string_view name) {
    for (const T& it : items)
        if (it.Name == name) return &it;
    return nullptr;
}
} // namespace

const TSchemaField* TSchemaTable::FindField(std::string_view name) const { return FindByName(Fields, name); }
const TSchemaRelation* TSchemaTable::FindRelation(std::string_view name) const { return FindByName(Relations, name); }
const TSchemaTable* TSchemaModel::FindTable(std::string_view name) const { return FindByName(Tables, name); }

std::string ColumnTypeText(TFieldKind kind, int len) {
    switch (kind) {
    case TFieldKind::Boolean:
    case TFieldKind::Enum:
        return "SMALLINT";
    case TFieldKind::Integer:
    case TFieldKind::Set:
        return "INTEGER";
    case TFieldKind::Float:
        return "DOUBLE PRECISION";
    case TFieldKind::Decimal:
        return "DECIMAL(18," + std::to_string(len) + ")";
    case TFieldKind::Date:
        return "DATE";
    case TFieldKind::Time:
        return "TIME";
    case TFieldKind::String:
        return "VARCHAR(" + std::to_string(len) + ")";
    case TFieldKind::Binary:
        return "BLOB SUB_TYPE 0";
    }
    throw EKorva("Tipo non previsto");
}

const char* DeleteRuleText(TRelKind kind) {
    switch (kind) {
    case TRelKind::Semplice:
        return "SET NULL";
    case TRelKind::Vincolante:
        return "NO ACTION";
    case TRelKind::OwnerChild:
        return "CASCADE";
    }
    return "NO ACTION";
}

} // namespace korva::modellang
