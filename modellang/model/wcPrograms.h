#pragma once
// The root of a data model: its version, program-level types, tables, virtual
// tables, counters and menu tree.
#include <cstdint>
#include <string>
#include <string_view>

#include "modellang/model/wcObjects.h"

namespace korva::modellang {

class TwcMenu;

class TwcProgram : public TwcObject {
public:
    // Firebird's limit on object names, in bytes.
    static constexpr int MaxDbNameLength = 31;

    explicit TwcProgram(TwcObject* owner = nullptr);

    uint16_t Version() const { return FVersion; }
    void SetVersion(uint16_t v) { FVersion = v; }
    uint16_t Release() const { return FRelease; }
    void SetRelease(uint16_t v) { FRelease = v; }
    uint16_t SubVersion() const { return FSubVersion; }
    void SetSubVersion(uint16_t v) { FSubVersion = v; }
    // A version number read from text: 0..65535, else it raises (never wraps).
    static uint16_t CheckVersionNumber(int64_t n);
    // Version, subversion and release joined by ".".
    std::string VersionStr() const;

    int CountTypes() const { return FTypes->Count(); }
    int CountTables() const { return FTables->Count(); }
    int CountVirtualTables() const { return FVirtualTables->Count(); }
    int CountContatori() const { return FContatori->Count(); }
    TwcList& Types() const { return *FTypes; }
    TwcList& Tables() const { return *FTables; }
    TwcList& VirtualTables() const { return *FVirtualTables; }
    TwcList& Contatori() const { return *FContatori; }
    TwcMenu& RootMenu() const { return *FRootMenu; }

    TwcType* AddType();
    TwcType* AddType(std::string_view nome, TwcEnumType tipo, int32_t len);
    TwcTable* AddTable(std::string_view nome);
    TwcTable* AddVirtualTable(std::string_view nome);
    TwcContatore* AddContatore(std::string_view nome);
    // Both linked tables must be among the program's tables, and differ.
    TwcTableMultiRel* AddTableMultiRel(std::string_view nome, std::string_view table1, std::string_view table2);

    TwcType* FindType(std::string_view name) const;
    TwcTable* FindTable(std::string_view name) const;
    TwcTable* FindVirtualTable(std::string_view name) const;
    TwcContatore* FindContatore(std::string_view name) const;
    TwcTable* GetTable(int i) const;
    TwcContatore* GetContatore(int i) const;
    bool IsVirtualTable(const TwcTable* table) const;

    // Raises when a name the schema derives from the model (table, key
    // constraint, generator, trigger, column, foreign key, index, counter
    // generator) is longer than MaxDbNameLength bytes or is derived twice in
    // one namespace of the database. Virtual tables have no schema.
    void CheckDbNames() const;

private:
    TwcTable* NewTable(TwcList& list, std::string_view nome);

    uint16_t FVersion = 0;
    uint16_t FRelease = 0;
    uint16_t FSubVersion = 0;
    TwcList* FTypes;
    TwcList* FTables;
    TwcList* FVirtualTables;
    TwcList* FContatori;
    TwcMenu* FRootMenu;
};

enum TTypeMenu : uint8_t { tmNone, tmLogout, tmExit, tmMenu, tmTable, tmFrame, tmForm };

class TwcMenu : public TwcObject {
public:
    explicit TwcMenu(TwcObject* owner);

    int CountMenu() const { return FMenu->Count(); }
    TwcMenu* GetMenu(int i) const;
    TTypeMenu TipoMenu() const { return FTipoMenu; }
    void SetTipoMenu(TTypeMenu t) { FTipoMenu = t; }
    // The table of a tmTable entry.
    TwcObject* ObjParam() const { return FObjParam; }
    void SetObjParam(TwcObject* o) { FObjParam = o; }
    // The frame or form name.
    const std::string& NameExt() const { return FNameExt; }
    void SetNameExt(std::string_view s) { FNameExt = std::string(s); }

    // The label is set before the name, so the default label applies only to
    // an empty one.
    TwcMenu* AddMenu(std::string_view nome, std::string_view etichetta);
    TwcMenu* FindMenu(std::string_view nome) const;
    // Number of menu ancestors (0 for the root menu).
    int Level() const;

private:
    TwcList* FMenu;
    TTypeMenu FTipoMenu = tmNone;
    TwcObject* FObjParam = nullptr;
    std::string FNameExt;
};

} // namespace korva::modellang
