/*
 * Builds and queries a data model's root. The program keeps lists of types, tables, virtual tables
 * and counters, plus a root menu. Each Add method creates a child, names it and appends it to one
 * list. Find and Get look objects up by name or position. CheckDbNames walks tables and counters
 * to vet the database names they produce.
 */
#include "modellang/model/wcPrograms.h"

#include <unordered_set>

#include "platform/asciicase.h"
#include "platform/error.h"

namespace korva::modellang {

// ---------------------------------------------------------------- TwcProgram

TwcProgram::TwcProgram(TwcObject* owner)
    : TwcObject(owner),
      FTypes(MakeChild<TwcList>()),
      FTables(MakeChild<TwcList>()),
      FVirtualTables(MakeChild<TwcList>()),
      FContatori(MakeChild<TwcList>()),
      FRootMenu(MakeChild<TwcMenu>()) {}

// The range is checked on the wide input before narrowing: -1 and 65536 raise, while 65535 returns
// 65535; a bare cast would wrap 65536 to 0.
uint16_t TwcProgram::CheckVersionNumber(int64_t n) {
    if (n < 0 || n > 65535) throw EKorva(FormatMsgN(msg::ErrVersionRange, {std::to_string(n)}));
    return static_cast<uint16_t>(n);
}

// The order is version, subversion, release, not the order of the members: version 2, subversion
// 1, release 7 gives "2.1.7".
std::string TwcProgram::VersionStr() const {
    return std::to_string(FVersion) + "." + std::to_string(FSubVersion) + "." + std::to_string(FRelease);
}

TwcType* TwcProgram::AddType() {
    TwcType* t = MakeChild<TwcType>();
    FTypes->AddObject(t);
    return t;
}

TwcType* TwcProgram::AddType(std::string_view nome, TwcEnumType tipo, int32_t len) {
    return Completed(AddType(), [&](TwcType& t) { t.SetIdentType(nome, tipo, len); });
}

TwcTable* TwcProgram::AddTable(std::string_view nome) { return NewTable(*FTables, nome); }

TwcTable* TwcProgram::AddVirtualTable(std::string_view nome) { return NewTable(*FVirtualTables, nome); }

// Shared by AddTable and AddVirtualTable, which differ only in the target list, so a virtual table
// is never seen by FindTable, GetTable or CheckDbNames.
TwcTable* TwcProgram::NewTable(TwcList& list, std::string_view nome) {
    TwcTable* t = MakeChild<TwcTable>();
    t->SetNome(nome);
    list.AddObject(t);
    return t;
}

TwcContatore* TwcProgram::AddContatore(std::string_view nome) {
    TwcContatore* c = MakeChild<TwcContatore>();
    c->SetNome(nome);
    FContatori->AddObject(c);
    return c;
}

// Linked tables are looked up only in the tables list, so a virtual table cannot be linked. Each
// miss raises with the missing name and the new table's name, both upper-cased. The result joins
// the tables list, so FindTable and CheckDbNames treat it like any table.
TwcTableMultiRel* TwcProgram::AddTableMultiRel(std::string_view nome, std::string_view table1,
                                               std::string_view table2) {
    const std::string upper = UpperAscii(nome);
    TwcTable* t1 = FindTable(table1);
    if (!t1) throw EKorva(FormatMsgN(msg::ErrMissingLinkTable, {UpperAscii(table1), upper}));
    TwcTable* t2 = FindTable(table2);
    if (!t2) throw EKorva(FormatMsgN(msg::ErrMissingLinkTable, {UpperAscii(table2), upper}));
    TwcTableMultiRel* m = MakeChild<TwcTableMultiRel>(t1, t2);
    m->SetNome(nome);
    FTables->AddObject(m);
    return m;
}

TwcType* TwcProgram::FindType(std::string_view name) const { return static_cast<TwcType*>(FTypes->FindObj(name)); }
TwcTable* TwcProgram::FindTable(std::string_view name) const { return static_cast<TwcTable*>(FTables->FindObj(name)); }
TwcTable* TwcProgram::FindVirtualTable(std::string_view name) const {
    return static_cast<TwcTable*>(FVirtualTables->FindObj(name));
}
TwcContatore* TwcProgram::FindContatore(std::string_view name) const {
    return static_cast<TwcContatore*>(FContatori->FindObj(name));
}
TwcTable* TwcProgram::GetTable(int i) const { return static_cast<TwcTable*>(FTables->GetItem(i)); }
TwcContatore* TwcProgram::GetContatore(int i) const { return static_cast<TwcContatore*>(FContatori->GetItem(i)); }
bool TwcProgram::IsVirtualTable(const TwcTable* table) const { return FVirtualTables->Contains(table); }

void TwcProgram::CheckDbNames() const {
    // Firebird keeps tables, generators, triggers and indexes (a key or
    // foreign-key constraint names its index) in separate namespaces;
    // columns are per table.
    std::unordered_set<std::string> tables, generators, triggers, indexes;
    // Length is checked before the insert, so a 31-byte name passes and a 32-byte one raises even
    // when unique; a false from insert means the name is already in that namespace.
    auto check = [](std::unordered_set<std::string>& space, const std::string& name) {
        if (name.size() > static_cast<size_t>(MaxDbNameLength))
            throw EKorva(FormatMsgN(msg::ErrDbNameLength, {name, std::to_string(MaxDbNameLength)}));
        if (!space.insert(name).second) throw EKorva(FormatMsgN(msg::ErrDbNameDup, {name}));
    };
    // For table ORDERS the checks cover ORDERS, PK_ORDERS, GEN_ORDERS and TG_ORDERS; a 28-byte
    // table name therefore fails through GEN_ at 32 bytes, though the name itself fits.
    for (int i = 0; i < CountTables(); ++i) {
        const TwcTable& t = *GetTable(i);
        const std::string& T = t.Nome();
        check(tables, T);
        check(indexes, "PK_" + T);
        check(generators, "GEN_" + T);
        check(triggers, "TG_" + T);
        // Fields and relation columns share one set per table, so a field named like a relation's
        // column raises.
        std::unordered_set<std::string> columns;
        for (int k = 0; k < t.CountFields(); ++k) check(columns, t.GetField(k)->Nome());
        for (int k = 0; k < t.CountRelations(); ++k) {
            const TwcRelazione& r = *t.GetRelation(k);
            check(columns, r.FieldName());
            check(indexes, T + "_" + r.Nome());
        }
        // Index, key and foreign-key names share one set across all tables: index B on table A and
        // relation B on table IDX_A both give IDX_A_B.
        for (int k = 0; k < t.CountIndici(); ++k) check(indexes, "IDX_" + T + "_" + t.GetIndice(k)->Nome());
    }
    for (int i = 0; i < CountContatori(); ++i) check(generators, "CON_" + GetContatore(i)->Nome());
}

// ---------------------------------------------------------------- TwcMenu

TwcMenu::TwcMenu(TwcObject* owner) : TwcObject(owner), FMenu(MakeChild<TwcList>()) {}

TwcMenu* TwcMenu::GetMenu(int i) const { return static_cast<TwcMenu*>(FMenu->GetItem(i)); }

TwcMenu* TwcMenu::AddMenu(std::string_view nome, std::string_view etichetta) {
    TwcMenu* m = MakeChild<TwcMenu>();
    m->SetEtichetta(etichetta);
    m->SetNome(nome);
    FMenu->AddObject(m);
    return m;
}

TwcMenu* TwcMenu::FindMenu(std::string_view nome) const { return static_cast<TwcMenu*>(FMenu->FindObj(nome)); }

int TwcMenu::Level() const {
    int n = 0;
    // Counts owners while they are menus and stops at null or at the first owner that is not a
    // menu; a menu two AddMenu calls below the root gives 2.
    for (TwcObject* o = Owner(); o && dynamic_cast<TwcMenu*>(o); o = o->Owner()) ++n;
    return n;
}

} // namespace korva::modellang
