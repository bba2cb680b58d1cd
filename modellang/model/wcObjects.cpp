/*
 * Implements the model's object tree and its name lookups. Each TwcObject owns its children
 * through unique_ptr, gives each a creation sequence number and files it in a name index. A
 * TwcList only refers to objects, while each object records the lists that hold it, so destruction
 * and renames reach both sides. TwcType stores enumeration values with a 32-slot table from id to
 * position. TwcTable creates fields, relations, indexes and groups as its children and enrolls
 * them in its typed lists, using Completed so that a member whose setup throws is deleted again.
 */
#include "modellang/model/wcObjects.h"

#include <algorithm>

#include "modellang/model/wcPrograms.h"
#include "platform/asciicase.h"
#include "platform/convert.h"
#include "platform/error.h"

namespace korva::modellang {

namespace {

// Marked noreturn, so callers such as AddFieldOrRelaz can put two Raise calls in a row without the
// first one falling through.
[[noreturn]] void Raise(std::string_view pattern, std::initializer_list<std::string_view> args) {
    throw EKorva(FormatMsgN(pattern, args));
}

// The part before "=" of a name=value line.
std::string_view LineName(std::string_view line) {
    // A line without "=" is all name, so a bare "FLAG" line counts as property FLAG with an empty
    // value.
    size_t eq = line.find('=');
    return eq == std::string_view::npos ? line : line.substr(0, eq);
}

} // namespace

// Only "%s" or "%d" followed by a remaining argument is replaced, and "%d" inserts the argument
// text unchanged. "Campo %s in %s" with {"A"} gives "Campo A in %s". Extra arguments are dropped,
// and a lone "%" at the end stays as it is.
std::string FormatMsgN(std::string_view pattern, std::initializer_list<std::string_view> args) {
    std::string out;
    out.reserve(pattern.size() + 32);
    auto arg = args.begin();
    for (size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == '%' && i + 1 < pattern.size() && (pattern[i + 1] == 's' || pattern[i + 1] == 'd') &&
            arg != args.end()) {
            out.append(*arg++);
            ++i;
        } else {
            out.push_back(pattern[i]);
        }
    }
    return out;
}

// Doubling each quote keeps the identifier intact: ab"c becomes "ab""c".
std::string QuotedDbName(std::string_view name) {
    std::string out;
    out.reserve(name.size() + 2);
    out.push_back('"');
    for (char c : name) {
        if (c == '"') out.push_back('"');
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

// ---------------------------------------------------------------- name index

namespace detail {

// The vector stays sorted by Seq. Because upper_bound places an equal Seq after the existing ones,
// the usual newest entry goes straight to the end.
void TNameIndex::Insert(std::vector<Entry>& v, Entry e) {
    // Almost always the newest: appended at the end.
    auto at = std::upper_bound(v.begin(), v.end(), e.Seq, [](uint64_t s, const Entry& x) { return s < x.Seq; });
    v.insert(at, e);
}

// Entries 1 to 16 go into the small vector, which stores no names. The 17th Add moves every entry
// into the map, keyed by each object's current name. The index stays in map mode until Clear.
void TNameIndex::Add(const std::string& name, uint64_t seq, TwcObject* obj) {
    if (!FBig && FSmall.size() < SmallLimit) {
        Insert(FSmall, Entry{seq, obj});
        return;
    }
    if (!FBig) {
        for (const Entry& e : FSmall) Insert(FMap[e.Obj->Nome()], e);
        FSmall.clear();
        FSmall.shrink_to_fit();
        FBig = true;
    }
    Insert(FMap[name], Entry{seq, obj});
}

// In small mode the name is ignored and the entry is found by pointer. In map mode a bucket left
// empty is erased. Removing an absent object does nothing.
void TNameIndex::Remove(const std::string& name, TwcObject* obj) {
    auto drop = [obj](std::vector<Entry>& v) {
        auto e = std::find_if(v.begin(), v.end(), [obj](const Entry& x) { return x.Obj == obj; });
        if (e != v.end()) v.erase(e);
    };
    if (!FBig) {
        drop(FSmall);
        return;
    }
    auto it = FMap.find(name);
    if (it == FMap.end()) return;
    drop(it->second);
    if (it->second.empty()) FMap.erase(it);
}

// Small mode reads each object's current name on every lookup. Both modes compare
// case-sensitively, which is why callers upper-case the query. The front of a bucket has the
// lowest sequence, so the earliest entry wins.
TwcObject* TNameIndex::Find(const std::string& name) const {
    if (!FBig) {
        for (const Entry& e : FSmall)
            if (e.Obj->Nome() == name) return e.Obj;
        return nullptr;
    }
    auto it = FMap.find(name);
    return it == FMap.end() || it->second.empty() ? nullptr : it->second.front().Obj;
}

// Also returns the index to small mode, so it can be reused.
void TNameIndex::Clear() {
    FSmall.clear();
    FMap.clear();
    FBig = false;
}

} // namespace detail

// ---------------------------------------------------------------- TwcObject

TwcObject::TwcObject(TwcObject* owner) : FOwner(owner) {}

// The method is const because FPropers is mutable. HasPropers does not create the tree, but this
// call does.
TVariable& TwcObject::Propers() const {
    if (!FPropers) {
        FPropers = std::make_unique<TVariable>();
        FPropers->AssignArray();
    }
    return *FPropers;
}

TwcObject::~TwcObject() {
    // Leave every list that refers to this object.
    std::vector<TwcList*> lists;
    // Each list is told first, while this object is still whole. Swapping into a local leaves
    // FInLists empty before any list code runs.
    lists.swap(FInLists);
    for (TwcList* l : lists) l->Forget(this);
    // Children go newest first; each is detached so that it does not look
    // for its owner again.
    std::vector<std::unique_ptr<TwcObject>> childs;
    // Emptying the index first means it never holds a pointer to a child already freed.
    childs.swap(FChilds);
    FChildIndex.Clear();
    while (!childs.empty()) {
        // Newest first means that lists made early in an owner's constructor, such as a table's
        // lists, outlive the members added to them later.
        childs.back()->FOwner = nullptr;
        childs.pop_back();
    }
}

// The owner's counter is never reused, so sequence numbers stay unique even after DeleteChild. The
// child is usually still nameless here, so it is filed under "" until SetNome moves it.
void TwcObject::AdoptChild(std::unique_ptr<TwcObject> child) {
    child->FOwner = this;
    child->FSeq = FNextSeq++;
    FChildIndex.Add(child->FNome, child->FSeq, child.get());
    FChilds.push_back(std::move(child));
}

bool TwcObject::DeleteChild(TwcObject* child) {
    // Usually the newest child (a failed step undoing its own creation).
    for (size_t i = FChilds.size(); i-- > 0;) {
        if (FChilds[i].get() != child) continue;
        FChildIndex.Remove(child->FNome, child);
        // The child is taken out of FChilds and the index before its destructor runs, and its
        // owner is cleared.
        std::unique_ptr<TwcObject> own = std::move(FChilds[i]);
        FChilds.erase(FChilds.begin() + static_cast<std::ptrdiff_t>(i));
        own->FOwner = nullptr;
        own.reset();
        return true;
    }
    return false;
}

// Renaming to the current name does nothing, so SetNome("") on a fresh object leaves it filed
// under "".
void TwcObject::Rename(std::string newName) {
    if (newName == FNome) return;
    std::string old = std::move(FNome);
    FNome = std::move(newName);
    if (FOwner) {
        FOwner->FChildIndex.Remove(old, this);
        // The entry is added again under its original FSeq, so a rename does not change which
        // same-named child FindChildObj prefers. Remove needs the old name to find the map bucket.
        FOwner->FChildIndex.Add(FNome, FSeq, this);
    }
    for (TwcList* l : FInLists) l->Renamed(this, old);
}

// SetNome("data_nascita") gives the name DATA_NASCITA and, only when the label is still empty, the
// label "Data_nascita". A later SetNome leaves that label unchanged.
void TwcObject::SetNome(std::string_view value) {
    Rename(UpperAscii(value));
    if (FEtichetta.empty()) {
        std::string label(value);
        for (char& c : label) c = LowerAsciiChar(c);
        if (!label.empty()) label[0] = UpperAsciiChar(label[0]);
        FEtichetta = std::move(label);
    }
}

// SetNome may fill in a default label first; a non-empty etichetta then replaces it.
void TwcObject::SetIdent(std::string_view nome, std::string_view etichetta) {
    SetNome(nome);
    if (!etichetta.empty()) FEtichetta = std::string(etichetta);
}

// Only the query is upper-cased, since stored names already are.
TwcObject* TwcObject::FindChildObj(std::string_view name) const { return FChildIndex.Find(UpperAscii(name)); }

TwcObject* TwcObject::GetRootObj() {
    TwcObject* o = this;
    while (o->FOwner) o = o->FOwner;
    return o;
}

bool TwcObject::IsProp(std::string_view name) const {
    return std::any_of(FProps.begin(), FProps.end(), [name](const std::string& l) { return SameTextAscii(LineName(l), name); });
}

// The first matching line wins, and only the first "=" separates. "A=1=2" gives "1=2", and a bare
// "A" gives "".
std::string TwcObject::PropAsString(std::string_view name, std::string_view def) const {
    for (const std::string& l : FProps) {
        std::string_view n = LineName(l);
        if (SameTextAscii(n, name)) return n.size() < l.size() ? l.substr(n.size() + 1) : std::string();
    }
    return std::string(def);
}

// An absent property gives def. A present one that is not a number gives def through StrToIntDef.
int32_t TwcObject::PropAsInteger(std::string_view name, int32_t def) const {
    if (!IsProp(name)) return def;
    return StrToIntDef(PropAsString(name, ""), def);
}

TVariable* TwcObject::FindProper(std::string_view path) const {
    return FPropers ? FPropers->PathElement(path) : nullptr;
}

TVariable::Variant TwcObject::ProperValue(std::string_view path, const TVariable::Variant& def) const {
    TVariable* v = FindProper(path);
    return v ? v->AsVariant() : def;
}

// Looks only one level up, not as far as the root.
TVariable* TwcObject::ProperRecursiveValue(std::string_view path) const {
    if (TVariable* v = FindProper(path)) return v;
    return FOwner ? FOwner->FindProper(path) : nullptr;
}

// ---------------------------------------------------------------- TwcList

TwcList::~TwcList() {
    // Members drop their back-reference to this list, so their later destruction does not call
    // Forget on a freed list.
    for (TwcObject* o : FList) {
        auto& back = o->FInLists;
        back.erase(std::remove(back.begin(), back.end(), this), back.end());
    }
}

// This is also the test that AddObject uses to refuse duplicates.
bool TwcList::Contains(const TwcObject* obj) const {
    // An object is in few lists: its own record of them is the short search.
    const auto& lists = obj->FInLists;
    return std::find(lists.begin(), lists.end(), this) != lists.end();
}

// A null pointer or a member already present is ignored. The list's own sequence gives lookup
// precedence by order of addition, not by creation. FList and FSeqs grow together.
void TwcList::AddObject(TwcObject* obj) {
    if (!obj || Contains(obj)) return;
    uint64_t seq = FNextSeq++;
    FList.push_back(obj);
    FSeqs.push_back(seq);
    FIndex.Add(obj->Nome(), seq, obj);
    obj->FInLists.push_back(this);
}

// Both sides are cleared: the list's entry and the object's record of the list.
bool TwcList::RemoveObj(TwcObject* obj) {
    if (!obj || !Contains(obj)) return false;
    Forget(obj);
    auto& back = obj->FInLists;
    back.erase(std::remove(back.begin(), back.end(), this), back.end());
    return true;
}

// FList and FSeqs are erased at the same position, so they stay parallel. The index is reached
// through the current name, which Renamed keeps in step.
void TwcList::Forget(TwcObject* obj) {
    // Members leave newest first when their owner goes: search from the end.
    for (size_t i = FList.size(); i-- > 0;) {
        if (FList[i] != obj) continue;
        FList.erase(FList.begin() + static_cast<std::ptrdiff_t>(i));
        FSeqs.erase(FSeqs.begin() + static_cast<std::ptrdiff_t>(i));
        FIndex.Remove(obj->Nome(), obj);
        return;
    }
}

// The stored FSeqs[i] is reused, so a renamed member keeps its precedence among same-named
// members.
void TwcList::Renamed(TwcObject* obj, const std::string& oldName) {
    for (size_t i = 0; i < FList.size(); ++i) {
        if (FList[i] != obj) continue;
        FIndex.Remove(oldName, obj);
        FIndex.Add(obj->Nome(), FSeqs[i], obj);
        return;
    }
}

TwcObject* TwcList::FindObj(std::string_view name) const { return FIndex.Find(UpperAscii(name)); }

int TwcList::FindIdxObj(std::string_view name) const {
    TwcObject* o = FindObj(name);
    return o ? FindIndex(o) : -1;
}

int TwcList::FindIndex(const TwcObject* obj) const {
    auto it = std::find(FList.begin(), FList.end(), obj);
    return it == FList.end() ? -1 : static_cast<int>(it - FList.begin());
}

std::vector<std::string> TwcList::ListNames() const {
    std::vector<std::string> names;
    AddListNames(names);
    return names;
}

void TwcList::AddListNames(std::vector<std::string>& names) const {
    for (TwcObject* o : FList) names.push_back(o->Nome());
}

// ---------------------------------------------------------------- TwcType

TwcType::TwcType(TwcObject* owner)
    : TwcObject(owner),
      FValueFormat(dfLocal),
      FSeparatorInSet("-"),
      FValueTrue("Si"),
      FValueFalse("No"),
      FDataFormat("dd/mm/yyyy"),
      FTimeFormat("hh:nn:ss"),
      FIsThousand(false),
      FDecimalSep(','),
      FBinary(vbBytes) {
    // -1 in every slot means that no id is in use yet.
    FIds.fill(-1);
}

// Setting the same kind keeps both length and values. For a change of kind, tpString, for example,
// makes Len 64 and drops all values.
void TwcType::SetTipo(TwcEnumType t) {
    if (t == FTipo) return;
    FTipo = t;
    FLen = t == tpDecimal ? 2 : t == tpString ? 64 : 0;
    FValori.clear();
    FIds.fill(-1);
}

// Enumerations and sets also raise here; for them Len counts values through AddValue.
void TwcType::SetLen(int32_t n) {
    switch (FTipo) {
    case tpDecimal:
        if (n < 1 || n > 13) throw EKorva(msg::ErrLenDecimal);
        break;
    case tpString:
        if (n < 1 || n > 4096) throw EKorva(msg::ErrLenString);
        break;
    default: throw EKorva(msg::ErrLenNone);
    }
    FLen = n;
}

// For other kinds len is ignored, and Len is whatever SetTipo left.
void TwcType::SetType(TwcEnumType t, int32_t len) {
    SetTipo(t);
    if (t == tpDecimal || t == tpString) SetLen(len);
}

void TwcType::SetIdentType(std::string_view nome, TwcEnumType t, int32_t len) {
    SetNome(nome);
    SetType(t, len);
}

// The checks run in order: count limit, id in 0..31, then duplicate id. AddValue(5,"A","")
// followed by AddValue(2,"B","Bis") stores positions 0 and 1, sets FIds[5]=0 and FIds[2]=1, and
// the first value's text defaults to "A". Positions stay below 32, so they fit int8_t.
void TwcType::AddValue(int32_t id, std::string_view sigla, std::string_view valore) {
    if (FValori.size() >= MaxValues) throw EKorva(msg::ErrValuesLimit);
    if (id < 0 || id >= MaxValues) throw EKorva(msg::ErrIdRange);
    if (FIds[static_cast<size_t>(id)] >= 0) throw EKorva(msg::ErrIdDup);
    TRecEnum r;
    r.ID = id;
    r.Idx = static_cast<int32_t>(FValori.size());
    r.Sigla = std::string(sigla);
    r.Valore = std::string(valore.empty() ? sigla : valore);
    FIds[static_cast<size_t>(id)] = static_cast<int8_t>(r.Idx);
    FValori.push_back(std::move(r));
    ++FLen;
}

// Out-of-range ids return nullptr before FIds is indexed.
const TRecEnum* TwcType::ValueById(int32_t id) const {
    if (id < 0 || id >= MaxValues) return nullptr;
    int8_t i = FIds[static_cast<size_t>(id)];
    return i < 0 ? nullptr : &FValori[static_cast<size_t>(i)];
}

int32_t TwcType::GetId(int idx) const {
    return idx >= 0 && idx < CountValues() ? FValori[static_cast<size_t>(idx)].ID : -1;
}

int32_t TwcType::GetIdx(int32_t id) const {
    const TRecEnum* r = ValueById(id);
    return r ? r->Idx : -1;
}

// Exact, case-sensitive comparison; the first value in position order wins.
int32_t TwcType::GetIdFromSigla(std::string_view sigla) const {
    for (const TRecEnum& r : FValori)
        if (r.Sigla == sigla) return r.ID;
    return -1;
}

std::string TwcType::GetSiglaById(int32_t id) const {
    const TRecEnum* r = ValueById(id);
    return r ? r->Sigla : std::string();
}

std::string TwcType::GetValoreById(int32_t id) const {
    const TRecEnum* r = ValueById(id);
    return r ? r->Valore : std::string();
}

std::string TwcType::GetValoreByIdx(int idx) const {
    return idx >= 0 && idx < CountValues() ? FValori[static_cast<size_t>(idx)].Valore : std::string();
}

// The list is always cleared, so a kind other than enumeration or set yields an empty list even if
// values were added.
void TwcType::GetValues(std::vector<std::pair<std::string, int32_t>>& list) const {
    list.clear();
    if (FTipo != tpEnum && FTipo != tpSet) return;
    for (const TRecEnum& r : FValori) list.emplace_back(r.Valore, r.ID);
}

// SetTipo skips clearing when the kind is the same, so values are cleared here explicitly. Copying
// FValori whole keeps the copied FIds positions valid.
void TwcType::CopyFrom(const TwcType& other) {
    if (&other == this) return;
    SetTipo(other.FTipo);
    FValori.clear();
    FIds.fill(-1);
    if (FTipo == tpDecimal || FTipo == tpString) {
        FLen = other.FLen;
    } else if (FTipo == tpEnum || FTipo == tpSet) {
        // Positions, not pointers: the copy's id table refers to its own values.
        FValori = other.FValori;
        FIds = other.FIds;
        FLen = other.FLen;
    } else {
        FLen = 0;
    }
    // When other has no properties, an existing tree here is reset to an empty array rather than
    // kept.
    if (other.HasPropers())
        Propers().Assign(other.Propers());
    else if (HasPropers())
        Propers().AssignArray();
    FSeparatorInSet = other.FSeparatorInSet;
    FValueTrue = other.FValueTrue;
    FValueFalse = other.FValueFalse;
    FDataFormat = other.FDataFormat;
    FTimeFormat = other.FTimeFormat;
    FIsThousand = other.FIsThousand;
    FDecimalSep = other.FDecimalSep;
}

// ---------------------------------------------------------------- TwcField

TwcField::TwcField(TwcObject* owner) : TwcObject(owner), FwcType(MakeChild<TwcType>()) {}

void TwcField::AddValues(const std::vector<std::string>& values) {
    FValues.insert(FValues.end(), values.begin(), values.end());
}

// ---------------------------------------------------------------- TwcRelazione

TwcTable* TwcRelazione::OwnerTable() const { return dynamic_cast<TwcTable*>(Owner()); }

// "id_cliente" gives true and "cliente", in its original case. The key field "ID" is shorter than
// three characters, so it gives false.
bool TwcRelazione::FieldNameToRel(std::string_view column, std::string& relName) {
    if (column.size() >= 3 && SameTextAscii(column.substr(0, 3), "ID_")) {
        relName = std::string(column.substr(3));
        return true;
    }
    relName.clear();
    return false;
}

// ---------------------------------------------------------------- TwcIndex

TwcIndex::TwcIndex(TwcObject* owner) : TwcObject(owner), FFields(MakeChild<TwcList>()) {}

// Without a table owner this always raises. Duplicate members are ignored by AddObject.
void TwcIndex::AddFieldOrRelaz(std::string_view name) {
    auto* table = dynamic_cast<TwcTable*>(Owner());
    const std::string upper = UpperAscii(name);
    TwcObject* member = nullptr;
    // Fields and relations first: a paragraph or type of the same name does
    // not hide them.
    if (table) {
        member = table->FindField(upper);
        if (!member) member = table->FindRelation(upper);
    }
    if (!member) {
        TwcObject* other = Owner() ? Owner()->FindChildObj(upper) : nullptr;
        // Names the error by what else carries the name. An index made by AddIndiceOnField is
        // named after its field, so it can find itself here. That case counts as missing, while
        // another child of that name counts as the wrong kind.
        if (!other || other == this) Raise(msg::ErrMissingMember, {upper});
        Raise(msg::ErrWrongMember, {upper});
    }
    // Binary fields cannot be indexed.
    if (const auto* f = dynamic_cast<const TwcField*>(member); f && f->wcType().Tipo() == tpBinary) Raise(msg::ErrBinaryIndex, {upper});
    FFields->AddObject(member);
}

// ---------------------------------------------------------------- TwcTable

TwcTable::TwcTable(TwcObject* owner)
    : TwcObject(owner),
      FTypes(MakeChild<TwcList>()),
      FParags(MakeChild<TwcList>()),
      FFields(MakeChild<TwcList>()),
      FRelations(MakeChild<TwcList>()),
      FTablesRel(MakeChild<TwcList>()),
      FIndici(MakeChild<TwcList>()),
      FGroups(MakeChild<TwcList>()) {
    // Runs after the lists exist, so every table's integer field ID is at Fields position 0,
    // inside a nameless first paragraph.
    AddField(KeyField, tpInteger, 0, false);
}

// FParags is filled only by AddParag in this file, so its items are lists.
TwcList* TwcTable::LastParag() {
    if (FParags->Count() == 0) AddParag("");
    return static_cast<TwcList*>(FParags->GetItem(FParags->Count() - 1));
}

void TwcTable::AppendMember(TwcObject* obj) { LastParag()->AddObject(obj); }

// Names beginning "ID_" are refused, since that is the column form of relations. If the setup
// throws, Completed deletes the field, which also leaves FFields and the paragraph.
TwcField* TwcTable::AddField(std::string_view nome, const TwcType* tipo) {
    std::string rel;
    if (TwcRelazione::FieldNameToRel(nome, rel)) Raise(msg::ErrFieldRelColumn, {UpperAscii(nome)});
    return Completed(MakeChild<TwcField>(), [&](TwcField& f) {
        f.SetNome(nome);
        if (tipo) f.wcType().CopyFrom(*tipo);
        FFields->AddObject(&f);
        AppendMember(&f);
    });
}

// The explicit nullptr cast selects the type-pointer overload. AddField("NOTE", tpString, 0,
// false) raises from SetLen, and the field already built is deleted again.
TwcField* TwcTable::AddField(std::string_view nome, TwcEnumType tipo, int32_t len, bool required) {
    return Completed(AddField(nome, static_cast<const TwcType*>(nullptr)), [&](TwcField& f) {
        f.wcType().SetType(tipo, len);
        f.SetRequired(required);
    });
}

// The error reports the upper-cased type name.
TwcField* TwcTable::AddField(std::string_view nome, std::string_view nomeTipo) {
    TwcType* t = FindDefType(nomeTipo);
    if (!t) Raise(msg::ErrMissingType, {UpperAscii(nomeTipo)});
    return AddField(nome, t);
}

// The type has no name yet, so it is filed under "".
TwcType* TwcTable::AddType() {
    TwcType* t = MakeChild<TwcType>();
    FTypes->AddObject(t);
    return t;
}

TwcType* TwcTable::AddType(std::string_view nomeTipo, TwcEnumType tipo, int32_t len) {
    return Completed(AddType(), [&](TwcType& t) { t.SetIdentType(nomeTipo, tipo, len); });
}

TwcList* TwcTable::AddParag(std::string_view nome) {
    TwcList* p = MakeChild<TwcList>();
    p->SetNome(nome);
    FParags->AddObject(p);
    return p;
}

// Tables and then virtual tables of the program are searched. With no program, every target fails.
TwcRelazione* TwcTable::AddRelation(std::string_view nome, std::string_view nomeToTable, TwcEnumRel relType,
                                    bool isNotNull) {
    const std::string target = UpperAscii(nomeToTable);
    // Only tables can be targets: a type or list of the program named like a
    // table must not hide it.
    TwcTable* to = nullptr;
    if (TwcProgram* p = Program()) {
        to = p->FindTable(target);
        if (!to) to = p->FindVirtualTable(target);
    }
    if (!to) {
        // A program child of that name that is not a table gets its own error.
        if (Owner() && Owner()->FindChildObj(target)) Raise(msg::ErrNotTable, {target});
        Raise(msg::ErrMissingTable, {target});
    }
    return Completed(MakeChild<TwcRelazione>(), [&](TwcRelazione& r) {
        r.SetNome(nome);
        r.SetFkTable(to);
        r.SetRelType(relType);
        r.SetIsNotNull(isNotNull);
        FRelations->AddObject(&r);
        AppendMember(&r);
        // The target records the relation, so TablesRel lists the relations that point to it.
        to->FTablesRel->AddObject(&r);
    });
}

// Unlike fields and relations, indexes join no paragraph.
TwcIndex* TwcTable::AddIndice(std::string_view nome) {
    TwcIndex* i = MakeChild<TwcIndex>();
    i->SetNome(nome);
    FIndici->AddObject(i);
    return i;
}

// If the member is missing, the index named after it is deleted again.
TwcIndex* TwcTable::AddIndiceOnField(std::string_view field, bool isAsc, bool isUnico) {
    return Completed(AddIndice(field), [&](TwcIndex& i) {
        i.AddFieldOrRelaz(field);
        i.SetIsAsc(isAsc);
        i.SetIsUnico(isUnico);
    });
}

// Each include is tried as a paragraph, then a field, then a relation, and unknown names are
// skipped. A paragraph's members are copied as they are now. Excludes run after all includes, so
// with includes {"ANAG"} holding NOME and COGNOME and excludes {"COGNOME"}, the group keeps only
// NOME.
TwcList* TwcTable::AddGroup(std::string_view nome, const std::vector<std::string>& includes,
                            const std::vector<std::string>& excludes) {
    TwcList* g = MakeChild<TwcList>();
    g->SetNome(nome);
    for (const std::string& n : includes) {
        if (TwcList* p = FindParag(n)) {
            for (int k = 0; k < p->Count(); ++k) g->AddObject(p->GetItem(k));
        } else if (TwcField* f = FindField(n)) {
            g->AddObject(f);
        } else if (TwcRelazione* r = FindRelation(n)) {
            g->AddObject(r);
        }
    }
    // Excludes match only fields and relations, not paragraphs.
    for (const std::string& n : excludes) {
        if (TwcField* f = FindField(n)) {
            g->RemoveObj(f);
        } else if (TwcRelazione* r = FindRelation(n)) {
            g->RemoveObj(r);
        }
    }
    FGroups->AddObject(g);
    return g;
}

// Each cast relies on its list being filled only with that kind by the Add methods.
TwcType* TwcTable::FindType(std::string_view name) const { return static_cast<TwcType*>(FTypes->FindObj(name)); }

// A table type shadows a program type of the same name.
TwcType* TwcTable::FindDefType(std::string_view name) const {
    if (TwcType* t = FindType(name)) return t;
    TwcProgram* p = Program();
    return p ? p->FindType(name) : nullptr;
}

TwcField* TwcTable::FindField(std::string_view name) const { return static_cast<TwcField*>(FFields->FindObj(name)); }
TwcRelazione* TwcTable::FindRelation(std::string_view name) const {
    return static_cast<TwcRelazione*>(FRelations->FindObj(name));
}
TwcIndex* TwcTable::FindIndice(std::string_view name) const { return static_cast<TwcIndex*>(FIndici->FindObj(name)); }
TwcList* TwcTable::FindParag(std::string_view name) const { return static_cast<TwcList*>(FParags->FindObj(name)); }
TwcList* TwcTable::FindGroup(std::string_view name) const { return static_cast<TwcList*>(FGroups->FindObj(name)); }
TwcField* TwcTable::GetField(int i) const { return static_cast<TwcField*>(FFields->GetItem(i)); }
TwcRelazione* TwcTable::GetRelation(int i) const { return static_cast<TwcRelazione*>(FRelations->GetItem(i)); }
TwcIndex* TwcTable::GetIndice(int i) const { return static_cast<TwcIndex*>(FIndici->GetItem(i)); }

// nullptr when the owner is not a program, for example a table with no owner.
TwcProgram* TwcTable::Program() const { return dynamic_cast<TwcProgram*>(Owner()); }

bool TwcTable::IsVirtualTable() const {
    TwcProgram* p = Program();
    return p && p->IsVirtualTable(this);
}

// ---------------------------------------------------------------- TwcTableMultiRel

TwcTableMultiRel::TwcTableMultiRel(TwcObject* owner, TwcTable* table1, TwcTable* table2)
    : TwcTable(owner), FTable1(table1), FTable2(table2) {
    // The base constructor has already made the lists and the ID field. These checks run before
    // any relation exists.
    if (!table1) throw EKorva(msg::ErrMultiRel1);
    if (!table2) throw EKorva(msg::ErrMultiRel2);
    if (table1 == table2) Raise(msg::ErrMultiRelSame, {table1->Nome()});
    TwcIndex* pk = AddIndice(PkIndex);
    // Built directly rather than through AddRelation, so the two tables need not be found in a
    // program. For CLIENTE and PRODOTTO the relations are CLIENTE and PRODOTTO, with columns
    // ID_CLIENTE and ID_PRODOTTO.
    for (TwcTable* t : {table1, table2}) {
        TwcRelazione* r = MakeChild<TwcRelazione>();
        r->SetNome(t->Nome());
        r->SetFkTable(t);
        r->SetRelType(reOwnerChild);
        r->SetIsNotNull(true);
        Relations().AddObject(r);
        AppendMember(r);
        t->TablesRel().AddObject(r);
        pk->Fields().AddObject(r);
    }
    pk->SetIsUnico(true);
}

// When IDX_PK is absent, GetWithDuplicate gives false and SetWithDuplicate does nothing.
bool TwcTableMultiRel::GetWithDuplicate() const {
    TwcIndex* pk = FindIndice(PkIndex);
    return pk && !pk->IsUnico();
}

void TwcTableMultiRel::SetWithDuplicate(bool b) {
    if (TwcIndex* pk = FindIndice(PkIndex)) pk->SetIsUnico(!b);
}

} // namespace korva::modellang
