#pragma once
// The model of an application's data: a tree of named objects. A program holds
// types, tables, counters and a menu tree (wcPrograms.h); a table holds its own
// types, fields, relations to other tables, paragraphs, indexes and groups.
//
// Ownership: every object belongs to the owner it was created under (its
// parent), which destroys it with itself; objects are made through the owner's
// MakeChild so that the owner holds them from the first moment. A TwcList only
// refers to objects; an object that is destroyed leaves every list that holds
// it, so no list keeps a dangling member.
//
// Names are upper case. Lookups by name go through indexes kept in step with
// renames, so a model of many tables compiles in linear time, and the first
// object created (or added to a list) under a name is the one found.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "dicom/util/Variable.h"
#include "modellang/model/ModellangModelMessages.h"

namespace korva::modellang {

class TwcObject;
class TwcList;
class TwcTable;
class TwcProgram;

// Replaces each "%s" or "%d" of a pattern by the next argument, in order.
std::string FormatMsgN(std::string_view pattern, std::initializer_list<std::string_view> args);

namespace detail {
// Objects by name, the earliest (lowest sequence) first. Few members are
// scanned in a short list that needs no names (most objects own one or two
// children); past SmallLimit the names go into a hash map.
class TNameIndex {
public:
    void Add(const std::string& name, uint64_t seq, TwcObject* obj);
    // name is the one obj was added under.
    void Remove(const std::string& name, TwcObject* obj);
    TwcObject* Find(const std::string& name) const;
    void Clear();

private:
    static constexpr size_t SmallLimit = 16;
    struct Entry {
        uint64_t Seq;
        TwcObject* Obj;
    };
    static void Insert(std::vector<Entry>& v, Entry e);
    bool FBig = false;
    std::vector<Entry> FSmall;  // by sequence
    std::unordered_map<std::string, std::vector<Entry>> FMap;
};
} // namespace detail

class TwcObject {
public:
    explicit TwcObject(TwcObject* owner);
    virtual ~TwcObject();
    TwcObject(const TwcObject&) = delete;
    TwcObject& operator=(const TwcObject&) = delete;

    // A new object of class T owned by this one (constructor: T(this, args...)).
    template <class T, class... A>
    T* MakeChild(A&&... args) {
        auto p = std::make_unique<T>(this, std::forward<A>(args)...);
        T* r = p.get();
        AdoptChild(std::move(p));
        return r;
    }
    // Destroys a child of this object (false when it is not one).
    bool DeleteChild(TwcObject* child);

    TwcObject* Owner() const { return FOwner; }
    int CountChilds() const { return static_cast<int>(FChilds.size()); }
    TwcObject* GetChild(int i) const { return FChilds[static_cast<size_t>(i)].get(); }

    const std::string& Nome() const { return FNome; }
    // The name becomes the upper-case value; an empty label becomes the name in
    // lower case with its first letter in upper case (DATA_NASCITA: Data_nascita).
    void SetNome(std::string_view value);
    const std::string& Etichetta() const { return FEtichetta; }
    void SetEtichetta(std::string_view value) { FEtichetta = std::string(value); }
    // SetNome, then the label when it is not empty.
    void SetIdent(std::string_view nome, std::string_view etichetta);

    // The first child, in creation order, of that name (any class), or nullptr.
    TwcObject* FindChildObj(std::string_view name) const;
    TwcObject* GetRootObj();

    // name=value lines.
    std::vector<std::string>& Props() { return FProps; }
    const std::vector<std::string>& Props() const { return FProps; }
    bool IsProp(std::string_view name) const;
    int32_t PropAsInteger(std::string_view name, int32_t def) const;
    std::string PropAsString(std::string_view name, std::string_view def) const;

    // The property tree (an array value) that property blocks fill; made on
    // first use, as most objects of a model have none.
    TVariable& Propers() const;
    bool HasPropers() const { return FPropers && FPropers->Count() > 0; }
    // The element at a "/"-separated path, or nullptr.
    TVariable* FindProper(std::string_view path) const;
    TVariable::Variant ProperValue(std::string_view path, const TVariable::Variant& def) const;
    // In this object's tree, else in its owner's (one level up only).
    TVariable* ProperRecursiveValue(std::string_view path) const;

protected:
    void AdoptChild(std::unique_ptr<TwcObject> child);
    // Runs init on a new child of this object; when it fails the child is
    // freed again, so the tree holds no half-made member.
    template <class T, class F>
    T* Completed(T* child, F&& init) {
        try {
            init(*child);
        } catch (...) {
            DeleteChild(child);
            throw;
        }
        return child;
    }

private:
    friend class TwcList;
    void Rename(std::string newName);

    TwcObject* FOwner;
    std::vector<std::unique_ptr<TwcObject>> FChilds;
    uint64_t FSeq = 0;      // creation order among the owner's children
    uint64_t FNextSeq = 0;  // for this object's children
    detail::TNameIndex FChildIndex;
    std::vector<TwcList*> FInLists;  // lists that refer to this object
    std::string FNome;
    std::string FEtichetta;
    std::vector<std::string> FProps;
    mutable std::unique_ptr<TVariable> FPropers;
};

// References to model objects, without ownership and without duplicates.
class TwcList : public TwcObject {
public:
    explicit TwcList(TwcObject* owner) : TwcObject(owner) {}
    ~TwcList() override;

    int Count() const { return static_cast<int>(FList.size()); }
    // Ignored when already present.
    void AddObject(TwcObject* obj);
    // True when it was present.
    bool RemoveObj(TwcObject* obj);
    // Upper-cased, exact match; the first added wins.
    TwcObject* FindObj(std::string_view name) const;
    int FindIdxObj(std::string_view name) const;
    int FindIndex(const TwcObject* obj) const;
    TwcObject* GetItem(int i) const { return FList[static_cast<size_t>(i)]; }
    std::vector<std::string> ListNames() const;
    void AddListNames(std::vector<std::string>& names) const;
    bool Contains(const TwcObject* obj) const;

private:
    friend class TwcObject;
    void Renamed(TwcObject* obj, const std::string& oldName);
    void Forget(TwcObject* obj);  // the object is being destroyed

    std::vector<TwcObject*> FList;
    std::vector<uint64_t> FSeqs;  // the order each member was added in
    uint64_t FNextSeq = 0;
    detail::TNameIndex FIndex;
};

enum TwcEnumType : uint8_t { tpBoolean, tpInteger, tpFloat, tpDecimal, tpDate, tpTime, tpString, tpEnum, tpSet, tpBinary };
enum TValueFormat : uint8_t { dfSystem, dfLocal };
enum TValueBinary : uint8_t { vbBytes, vbString };

struct TRecEnum {
    int32_t ID = 0;   // 0 to 31
    int32_t Idx = 0;  // position among the values
    std::string Sigla;
    std::string Valore;
};

// A field type: its kind, length, enumeration values and text settings.
class TwcType : public TwcObject {
public:
    static constexpr int MaxValues = 32;

    explicit TwcType(TwcObject* owner);

    TwcEnumType Tipo() const { return FTipo; }
    // On a change of kind, Len becomes 2 (decimal), 64 (string) or 0, and the
    // enumeration values are emptied.
    void SetTipo(TwcEnumType t);
    int32_t Len() const { return FLen; }
    // Decimal: 1..13 decimals; string: 1..4096 characters; other kinds raise.
    void SetLen(int32_t n);
    void SetType(TwcEnumType t, int32_t len);
    // SetNome, then SetType.
    void SetIdentType(std::string_view nome, TwcEnumType t, int32_t len);

    // Enumeration and set values.
    void AddValue(int32_t id, std::string_view sigla, std::string_view valore);
    int CountValues() const { return static_cast<int>(FValori.size()); }
    const TRecEnum& Value(int idx) const { return FValori[static_cast<size_t>(idx)]; }
    // The value that carries the id, or nullptr.
    const TRecEnum* ValueById(int32_t id) const;
    int32_t GetId(int idx) const;
    int32_t GetIdx(int32_t id) const;
    int32_t GetIdFromSigla(std::string_view sigla) const;
    std::string GetSiglaById(int32_t id) const;
    std::string GetValoreById(int32_t id) const;
    std::string GetValoreByIdx(int idx) const;
    // Each value's text with its id (enumerations and sets; empty otherwise).
    void GetValues(std::vector<std::pair<std::string, int32_t>>& list) const;

    // Kind, length, values, properties and text settings; not the name, the
    // label, ValueFormat or the binary form.
    void CopyFrom(const TwcType& other);

    TValueFormat ValueFormat() const { return FValueFormat; }
    void SetValueFormat(TValueFormat f) { FValueFormat = f; }
    const std::string& SeparatorInSet() const { return FSeparatorInSet; }
    void SetSeparatorInSet(std::string_view s) { FSeparatorInSet = std::string(s); }
    const std::string& ValueTrue() const { return FValueTrue; }
    void SetValueTrue(std::string_view s) { FValueTrue = std::string(s); }
    const std::string& ValueFalse() const { return FValueFalse; }
    void SetValueFalse(std::string_view s) { FValueFalse = std::string(s); }
    const std::string& DataFormat() const { return FDataFormat; }
    void SetDataFormat(std::string_view s) { FDataFormat = std::string(s); }
    const std::string& TimeFormat() const { return FTimeFormat; }
    void SetTimeFormat(std::string_view s) { FTimeFormat = std::string(s); }
    bool IsThousand() const { return FIsThousand; }
    void SetIsThousand(bool b) { FIsThousand = b; }
    char DecimalSep() const { return FDecimalSep; }
    void SetDecimalSep(char c) { FDecimalSep = c; }
    TValueBinary Binary() const { return FBinary; }
    void SetBinary(TValueBinary b) { FBinary = b; }

private:
    TwcEnumType FTipo = tpInteger;
    int32_t FLen = 0;
    std::vector<TRecEnum> FValori;
    std::array<int8_t, MaxValues> FIds;  // position of the value with each id, -1 none
    TValueFormat FValueFormat;
    std::string FSeparatorInSet;
    std::string FValueTrue;
    std::string FValueFalse;
    std::string FDataFormat;
    std::string FTimeFormat;
    bool FIsThousand;
    char FDecimalSep;
    TValueBinary FBinary;
};

class TwcField : public TwcObject {
public:
    explicit TwcField(TwcObject* owner);

    TwcType& wcType() const { return *FwcType; }
    bool Required() const { return FRequired; }
    void SetRequired(bool b) { FRequired = b; }
    std::vector<std::string>& ListValues() { return FValues; }
    const std::vector<std::string>& ListValues() const { return FValues; }
    void AddValues(const std::vector<std::string>& values);
    bool OnlyValues() const { return FOnlyValues; }
    void SetOnlyValues(bool b) { FOnlyValues = b; }

private:
    TwcType* FwcType;
    bool FRequired = false;
    std::vector<std::string> FValues;
    bool FOnlyValues = false;
};

enum TwcEnumRel : uint8_t { reSemplice, reVincolante, reOwnerChild };

class TwcRelazione : public TwcObject {
public:
    explicit TwcRelazione(TwcObject* owner) : TwcObject(owner) {}

    TwcTable* FkTable() const { return FFkTable; }
    void SetFkTable(TwcTable* t) { FFkTable = t; }
    TwcEnumRel RelType() const { return FRelType; }
    void SetRelType(TwcEnumRel r) { FRelType = r; }
    bool IsNotNull() const { return FIsNotNull; }
    void SetIsNotNull(bool b) { FIsNotNull = b; }
    TwcTable* OwnerTable() const;
    // The relation's column: "ID_" + name.
    std::string FieldName() const { return "ID_" + Nome(); }
    // True, with the rest, when the column name begins with "ID_" (any case).
    static bool FieldNameToRel(std::string_view column, std::string& relName);

private:
    TwcTable* FFkTable = nullptr;
    TwcEnumRel FRelType = reSemplice;
    bool FIsNotNull = false;
};

class TwcIndex : public TwcObject {
public:
    explicit TwcIndex(TwcObject* owner);

    // The indexed fields and relations, in order.
    TwcList& Fields() const { return *FFields; }
    int CountFields() const { return FFields->Count(); }
    TwcObject* GetField(int i) const { return FFields->GetItem(i); }
    bool IsAsc() const { return FIsAsc; }
    void SetIsAsc(bool b) { FIsAsc = b; }
    bool IsUnico() const { return FIsUnico; }
    void SetIsUnico(bool b) { FIsUnico = b; }
    // Appends the field or relation of that name of the index's table.
    void AddFieldOrRelaz(std::string_view name);

private:
    TwcList* FFields;
    bool FIsAsc = true;
    bool FIsUnico = false;
};

class TwcTable : public TwcObject {
public:
    // The key field every table has at position 0.
    static constexpr const char* KeyField = "ID";

    explicit TwcTable(TwcObject* owner);

    int CountTypes() const { return FTypes->Count(); }
    int CountParags() const { return FParags->Count(); }
    int CountFields() const { return FFields->Count(); }
    int CountRelations() const { return FRelations->Count(); }
    int CountTablesRel() const { return FTablesRel->Count(); }
    int CountGroups() const { return FGroups->Count(); }
    int CountIndici() const { return FIndici->Count(); }
    TwcList& Types() const { return *FTypes; }
    TwcList& Parags() const { return *FParags; }
    TwcList& Fields() const { return *FFields; }
    TwcList& Relations() const { return *FRelations; }
    // Relations of other tables that point to this one.
    TwcList& TablesRel() const { return *FTablesRel; }
    TwcList& Indici() const { return *FIndici; }
    TwcList& Groups() const { return *FGroups; }

    // A field with a copy of the type (none: an integer).
    TwcField* AddField(std::string_view nome, const TwcType* tipo);
    TwcField* AddField(std::string_view nome, TwcEnumType tipo, int32_t len, bool required);
    // The type named nomeTipo, of this table or of the program.
    TwcField* AddField(std::string_view nome, std::string_view nomeTipo);
    TwcType* AddType();
    TwcType* AddType(std::string_view nomeTipo, TwcEnumType tipo, int32_t len);
    TwcList* AddParag(std::string_view nome);
    // The target is looked up among the program's tables (then its virtual tables).
    TwcRelazione* AddRelation(std::string_view nome, std::string_view nomeToTable, TwcEnumRel relType, bool isNotNull);
    TwcIndex* AddIndice(std::string_view nome);
    TwcIndex* AddIndiceOnField(std::string_view field, bool isAsc, bool isUnico);
    TwcList* AddGroup(std::string_view nome, const std::vector<std::string>& includes,
                      const std::vector<std::string>& excludes);

    TwcType* FindType(std::string_view name) const;
    // This table's types, then the program's.
    TwcType* FindDefType(std::string_view name) const;
    TwcField* FindField(std::string_view name) const;
    TwcRelazione* FindRelation(std::string_view name) const;
    TwcIndex* FindIndice(std::string_view name) const;
    TwcList* FindParag(std::string_view name) const;
    TwcList* FindGroup(std::string_view name) const;
    TwcField* GetField(int i) const;
    TwcRelazione* GetRelation(int i) const;
    TwcIndex* GetIndice(int i) const;

    TwcProgram* Program() const;
    bool IsVirtualTable() const;

protected:
    // The last paragraph, a nameless one first when there is none.
    TwcList* LastParag();
    void AppendMember(TwcObject* obj);

private:
    TwcList* FTypes;
    TwcList* FParags;
    TwcList* FFields;
    TwcList* FRelations;
    TwcList* FTablesRel;
    TwcList* FIndici;
    TwcList* FGroups;
};

// A link table between two tables: two NOT NULL owner-child relations named
// after them and a unique index "IDX_PK" over both.
class TwcTableMultiRel : public TwcTable {
public:
    static constexpr const char* PkIndex = "IDX_PK";

    TwcTableMultiRel(TwcObject* owner, TwcTable* table1, TwcTable* table2);

    TwcTable* Table1() const { return FTable1; }
    TwcTable* Table2() const { return FTable2; }
    // True when "IDX_PK" is not unique.
    bool GetWithDuplicate() const;
    void SetWithDuplicate(bool b);

private:
    TwcTable* FTable1;
    TwcTable* FTable2;
};

// A named counter, kept in the database as the generator "CON_" + name.
class TwcContatore : public TwcObject {
public:
    explicit TwcContatore(TwcObject* owner) : TwcObject(owner) {}
};

// A name as a quoted SQL identifier: double quotes around it, case kept, inner
// double quotes doubled (for names read from a database, which may be in any case).
std::string QuotedDbName(std::string_view name);

} // namespace korva::modellang
