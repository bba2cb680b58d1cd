#include "modellang/schema/RecordXml.h"

#include <algorithm>
#include <map>
#include <set>
#include <utility>

#include "archive/db/dbLibrary.h"
#include "dicom/util/Utils.h"
#include "platform/asciicase.h"
#include "platform/codepage.h"
#include "platform/convert.h"
#include "platform/error.h"

namespace korva::modellang {

namespace {

constexpr const char* kRecord = "RECORD";
constexpr const char* kFields = "FIELDS";
constexpr const char* kChilds = "CHILDS";
constexpr const char* kTablename = "tablename";
constexpr const char* kId = "id";
constexpr const char* kIdField = "ID";
constexpr const char* kRelname = "relname";
constexpr const char* kIdNew = "_ID_NEW_";
constexpr const char* kRef = "_REF_";
constexpr const char* kNull = "null";
constexpr const char* kEnc = "enc";
constexpr const char* kHex = "hex";

int64_t IntOf(std::string_view text) {
    int64_t v = 0;
    return TryStrToInt64(text, v) ? v : 0;
}

// True when element content cannot carry the text so that an XML reader gives
// it back: characters XML 1.0 refuses (control characters, bytes that are no
// UTF-8, U+FFFE, U+FFFF), a CR (readers turn line ends into LF) or a text of
// blanks only (readers drop it).
bool NeedsHex(std::string_view s) {
    bool blanksOnly = !s.empty();
    for (size_t i = 0; i < s.size();) {
        const size_t at = i;
        const char32_t cp = codepage::NextCodePoint(s, i);
        if ((cp == 0xFFFD && i == at + 1) || (cp < 0x20 && cp != '\t' && cp != '\n') || cp == 0xFFFE || cp == 0xFFFF) return true;
        if (cp != ' ' && cp != '\t' && cp != '\n') blanksOnly = false;
    }
    return blanksOnly;
}

void PutValue(pugi::xml_node parent, const std::string& name, const TFbQuery& q, size_t i, bool binary) {
    pugi::xml_node n = parent.append_child(name.c_str());
    if (q.IsNull(i)) {
        n.append_attribute(kNull) = "1";
    } else if (binary) {
        n.text() = StrToHex(q.RawBytes(i)).c_str();
    } else {
        const std::string text = q.AsString(i);
        if (NeedsHex(text)) {
            n.append_attribute(kEnc) = kHex;  // the UTF-8 bytes in hexadecimal
            n.text() = StrToHex(text).c_str();
        } else {
            n.text() = text.c_str();
        }
    }
}

// The relation of another table, pointing to this one, of that name; of the
// child's table when one matches both (link tables all name their relation
// after the table they point to), else the first of that name.
const TwcRelazione* IncomingRelation(const TwcTable& table, std::string_view name, std::string_view childTable) {
    const TwcRelazione* byName = nullptr;
    for (int i = 0; i < table.CountTablesRel(); ++i) {
        const auto* r = dynamic_cast<const TwcRelazione*>(table.TablesRel().GetItem(i));
        if (!r || r->Nome() != name) continue;
        if (r->OwnerTable() && r->OwnerTable()->Nome() == childTable) return r;
        if (!byName) byName = r;
    }
    return byName;
}

// The value a FIELDS child carries: NULL when missing or marked so, and for
// kinds other than text an empty text too.
TFbValue XmlValue(pugi::xml_node fields, const std::string& name, bool binary, bool emptyIsNull) {
    pugi::xml_node n = fields.child(name.c_str());
    if (!n || n.attribute(kNull).as_bool()) return nullptr;
    const std::string text = n.text().as_string();
    if (text.empty() && emptyIsNull) return nullptr;
    return binary || std::string_view(n.attribute(kEnc).as_string()) == kHex ? HexToBytes(text) : text;
}

TFbValue XmlValue(pugi::xml_node fields, const TwcField& f) {
    const TwcEnumType kind = f.wcType().Tipo();
    return XmlValue(fields, f.Nome(), kind == tpBinary, kind != tpString && kind != tpBinary);
}

using TIdMap = std::map<std::pair<const TwcTable*, int64_t>, int64_t>;

int RelationIndex(const TwcTable& table, const TwcObject* rel) {
    for (int r = 0; r < table.CountRelations(); ++r)
        if (table.GetRelation(r) == rel) return r;
    return -1;
}

// True when the row q stands on holds the record's values in every field (the
// key ID left out) and relation; rels are the relation values of here.
bool RowAgrees(const TwcTable& table, const TFbQuery& q, pugi::xml_node fields, const std::vector<TFbValue>& rels) {
    for (int k = 1; k < table.CountFields(); ++k) {
        const TwcField& f = *table.GetField(k);
        const int at = q.FindField(f.Nome());
        if (at < 0) continue;
        const size_t i = static_cast<size_t>(at);
        const TFbValue want = XmlValue(fields, f);
        if (q.IsNull(i) || want.IsNull()) {
            if (q.IsNull(i) != want.IsNull()) return false;
        } else if ((f.wcType().Tipo() == tpBinary ? q.RawBytes(i) : q.AsString(i)) != std::get<std::string>(want.V)) {
            return false;
        }
    }
    for (int r = 0; r < table.CountRelations(); ++r) {
        const int at = q.FindField(table.GetRelation(r)->FieldName());
        if (at < 0) continue;
        const size_t i = static_cast<size_t>(at);
        const TFbValue& want = rels[static_cast<size_t>(r)];
        if (q.IsNull(i) || want.IsNull()) {
            if (q.IsNull(i) != want.IsNull()) return false;
        } else if (q.AsInteger(i) != IntOf(std::get<std::string>(want.V))) {
            return false;
        }
    }
    return true;
}

// The ID of the row here whose unique key (the columns of a unique index of
// the model) holds the record's values; 0 when there is none, -1 when the
// record fills no key. An index over ID says nothing across databases; one
// with a NULL value identifies nothing. Without rels (a key carried for a
// related record) only indexes over fields count.
int64_t FindByKey(const TwcTable& table, TFbTransaction& tr, pugi::xml_node fields, const std::vector<TFbValue>* rels) {
    int64_t found = -1;
    for (int i = 0; i < table.CountIndici() && found <= 0; ++i) {
        const TwcIndex& idx = *table.GetIndice(i);
        if (!idx.IsUnico() || idx.CountFields() == 0) continue;
        std::string where;
        std::vector<TFbValue> params;
        for (int k = 0; k < idx.CountFields(); ++k) {
            const TwcObject* key = idx.GetField(k);
            const auto* f = dynamic_cast<const TwcField*>(key);
            const int r = f ? -1 : RelationIndex(table, key);
            if ((f && f->Nome() == kIdField) || (!f && (r < 0 || !rels))) break;
            TFbValue v = f ? XmlValue(fields, *f) : (*rels)[static_cast<size_t>(r)];
            if (v.IsNull()) break;
            where += (where.empty() ? "" : " and ") + (f ? f->Nome() : table.GetRelation(r)->FieldName()) + " = ?";
            params.push_back(std::move(v));
        }
        if (params.size() != static_cast<size_t>(idx.CountFields())) continue;
        TFbQuery q(&tr);
        q.SetSQL("select ID from " + table.Nome() + " where " + where);
        for (size_t p = 0; p < params.size(); ++p) q.SetParam(p, params[p]);
        q.Open();
        found = q.Eof() ? 0 : q.AsInteger(0);
    }
    return found;
}

// The row here that is the copy of a record without key values: one whose
// owners are the record's owners here and whose values all agree, the row
// under the file's ID first; a record with no owner is matched only by the
// row under its own ID. Rows in skip (written by this import) are never
// matched. 0 when there is none: the record is then another site's own.
int64_t FindCopy(const TwcTable& table, TFbTransaction& tr, pugi::xml_node fields, const std::vector<TFbValue>& rels, int64_t fileId,
                 const std::set<std::pair<const TwcTable*, int64_t>>& skip) {
    std::string where;
    std::vector<TFbValue> params;
    for (int r = 0; r < table.CountRelations(); ++r) {
        if (table.GetRelation(r)->RelType() != reOwnerChild || rels[static_cast<size_t>(r)].IsNull()) continue;
        where += (where.empty() ? "" : " and ") + table.GetRelation(r)->FieldName() + " = ?";
        params.push_back(rels[static_cast<size_t>(r)]);
    }
    if (where.empty()) {
        if (fileId <= 0) return 0;
        where = std::string(kIdField) + " = ?";
        params.emplace_back(fileId);
    }
    TFbQuery q(&tr);
    q.SetSQL("select * from " + table.Nome() + " where " + where + " order by " + kIdField);
    for (size_t p = 0; p < params.size(); ++p) q.SetParam(p, params[p]);
    int64_t found = 0;
    for (q.Open(); !q.Eof(); q.Next()) {
        const int64_t id = q.AsInteger(kIdField);
        if (skip.count({&table, id}) || !RowAgrees(table, q, fields, rels)) continue;
        if (id == fileId) return id;
        if (!found) found = id;
    }
    return found;
}

// The key the export carries for the record a relation names: the fields of
// the first unique index of the target table made of fields only.
const TwcIndex* CarriedKeyIndex(const TwcTable& table) {
    for (int i = 0; i < table.CountIndici(); ++i) {
        const TwcIndex& idx = *table.GetIndice(i);
        bool fieldsOnly = idx.IsUnico() && idx.CountFields() > 0;
        for (int k = 0; k < idx.CountFields() && fieldsOnly; ++k) {
            const auto* f = dynamic_cast<const TwcField*>(idx.GetField(k));
            fieldsOnly = f && f->Nome() != kIdField;
        }
        if (fieldsOnly) return &idx;
    }
    return nullptr;
}

// Writes, beside a relation's ID, the key of the row it names, so that an
// import elsewhere finds that row's copy: <_REF_ relname tablename ID> with
// the key fields (and ID) as children. Nothing when the target has no key or
// the row is missing.
void PutCarriedKey(pugi::xml_node fields, const TwcRelazione& r, const TFbQuery& q, size_t at) {
    const TwcTable* target = r.FkTable();
    const TwcIndex* idx = target ? CarriedKeyIndex(*target) : nullptr;
    if (!idx || q.IsNull(at)) return;
    std::string cols = kIdField;
    for (int k = 0; k < idx->CountFields(); ++k) cols += ", " + idx->GetField(k)->Nome();
    TFbQuery k(q.Transaction);
    k.SetSQL("select " + cols + " from " + target->Nome() + " where " + kIdField + " = ?");
    k.SetParam(0, TFbValue(q.AsInteger(at)));
    k.Open();
    if (k.Eof()) return;
    pugi::xml_node n = fields.append_child(kRef);
    n.append_attribute(kRelname) = r.Nome().c_str();
    n.append_attribute(kTablename) = target->Nome().c_str();
    n.append_attribute(kIdField) = k.AsString(0).c_str();
    PutValue(n, kIdField, k, 0, false);
    for (int i = 0; i < idx->CountFields(); ++i) {
        const auto* f = dynamic_cast<const TwcField*>(idx->GetField(i));
        PutValue(n, f->Nome(), k, static_cast<size_t>(i) + 1, f->wcType().Tipo() == tpBinary);
    }
}

pugi::xml_node CarriedKey(pugi::xml_node fields, const std::string& relname) {
    for (pugi::xml_node n = fields.child(kRef); n; n = n.next_sibling(kRef))
        if (UpperAscii(n.attribute(kRelname).as_string()) == relname) return n;
    return {};
}

// FIELDS of the query's current row; the relation column fromParent (set from
// the exported parent) carries no key.
void PutFields(const TwcTable& table, TFbQuery& q, pugi::xml_node node, const TCbk_ToXML& cbk, const std::string& fromParent) {
    pugi::xml_node fields = node.append_child(kFields);
    if (q.FindField(kIdField) >= 0) fields.append_attribute(kIdField) = q.AsString(kIdField).c_str();
    for (int i = 0; i < table.CountFields(); ++i) {
        const TwcField& f = *table.GetField(i);
        const int at = q.FindField(f.Nome());
        if (at >= 0) PutValue(fields, f.Nome(), q, static_cast<size_t>(at), f.wcType().Tipo() == tpBinary);
    }
    for (int i = 0; i < table.CountRelations(); ++i) {
        const TwcRelazione& r = *table.GetRelation(i);
        const int at = q.FindField(r.FieldName());
        if (at < 0) continue;
        PutValue(fields, r.FieldName(), q, static_cast<size_t>(at), false);
        if (r.FieldName() != fromParent) PutCarriedKey(fields, r, q, static_cast<size_t>(at));
    }
    if (cbk) {
        TFbQuery tmp(q.Transaction);
        cbk(table, q, fields, tmp);
    }
}

using TVisited = std::set<std::pair<const TwcTable*, int64_t>>;

void ExportRecord(const TwcTable& table, TFbTransaction& tr, int64_t id, pugi::xml_node node, bool depth, const TCbk_ToXML& cbk,
                  TVisited& visited, int level, const std::string& fromParent = {}) {
    if (!visited.insert({&table, id}).second) return;  // each row once: cyclic data ends
    if (level > kMaxRecordDepth) throw EKorva(FormatMsgN(msg::ErrXmlDepth, {std::to_string(kMaxRecordDepth)}));
    TFbQuery q(&tr);
    if (!OpenLoadDB(table, q, id)) return;
    pugi::xml_node rec = node.append_child(kRecord);
    rec.append_attribute(kTablename) = table.Nome().c_str();
    rec.append_attribute(kId) = q.AsString(kIdField).c_str();
    PutFields(table, q, rec, cbk, fromParent);
    q.Close();
    if (!depth) return;
    for (int i = 0; i < table.CountTablesRel(); ++i) {
        const auto* r = dynamic_cast<const TwcRelazione*>(table.TablesRel().GetItem(i));
        if (!r || r->RelType() != reOwnerChild || !r->OwnerTable()) continue;
        pugi::xml_node childs = rec.append_child(kChilds);
        childs.append_attribute(kRelname) = r->Nome().c_str();
        std::vector<int64_t> ids;
        for (LoadRelationQuery(*r, q, id); !q.Eof(); q.Next()) ids.push_back(q.AsInteger(kIdField));
        q.Close();
        for (int64_t child : ids) ExportRecord(*r->OwnerTable(), tr, child, childs, depth, cbk, visited, level + 1, r->FieldName());
    }
}

// The changes an import makes to the caller's document, undone when the
// import fails: the document then names no row that was rolled back.
class TDocUndo {
public:
    void SetText(pugi::xml_node fields, const char* name, const std::string& text) {
        pugi::xml_node n = fields.child(name);
        if (n) {
            FSteps.push_back({n, {}, n.text().as_string(), n.attribute(kNull).as_string(), n.attribute(kEnc).as_string()});
        } else {
            n = fields.append_child(name);
            FSteps.push_back({n, fields, {}, {}, {}});
        }
        n.remove_attribute(kNull);
        n.remove_attribute(kEnc);
        n.text() = text.c_str();
    }
    void Undo() noexcept {
        for (auto it = FSteps.rbegin(); it != FSteps.rend(); ++it) {
            if (it->addedTo) {
                it->addedTo.remove_child(it->node);
                continue;
            }
            if (it->text.empty())
                while (pugi::xml_node c = it->node.first_child()) it->node.remove_child(c);
            else
                it->node.text() = it->text.c_str();
            if (!it->null.empty()) it->node.append_attribute(kNull) = it->null.c_str();
            if (!it->enc.empty()) it->node.append_attribute(kEnc) = it->enc.c_str();
        }
        FSteps.clear();
    }
    // Runs f; when it fails, undoes the changes and lets the error through.
    template <class F>
    auto Guard(F&& f) {
        try {
            return f();
        } catch (...) {
            Undo();
            throw;
        }
    }

private:
    struct Step {
        pugi::xml_node node;
        pugi::xml_node addedTo;  // set when the element was added
        std::string text, null, enc;
    };
    std::vector<Step> FSteps;
};

// One import's state. A record of the file stored under a new ID leaves its
// file ID free for a row of here, maybe one this import wrote: rows written by
// this import are never the target of another record, and references to a
// record of the file go to the row it was stored under.
struct TImport {
    TDocUndo undo;
    TIdMap stored;  // (table, file ID) -> the ID stored under
    std::set<std::pair<const TwcTable*, int64_t>> written;
    // Gathered before anything is written: the file's records, and the
    // relation values that may name a record outside them.
    std::set<std::pair<const TwcTable*, int64_t>> inFile;
    struct TRef {
        const TwcTable* table;
        const TwcRelazione* rel;
        pugi::xml_node fields;
    };
    std::vector<TRef> refs;
    TIdMap outside;  // (table, file ID) -> the row here a record outside the file stands for
    const TCbk_FindRecord* find = nullptr;
};

// The text of a relation's value in the file ("" when NULL).
std::string RelText(pugi::xml_node fields, const TwcRelazione& r) {
    const TFbValue v = XmlValue(fields, r.FieldName(), false, true);
    return v.IsNull() ? std::string() : std::get<std::string>(v.V);
}

// The row here that a relation value names when it is no record of this
// import: an ID of another database means nothing here, so the caller's
// lookup decides, else the key the file carries for it. When neither finds a
// row the import is refused.
int64_t ResolveOutside(const TwcTable& table, const TwcRelazione& r, pugi::xml_node fields, TFbTransaction& tr, TImport& imp) {
    const std::string text = RelText(fields, r);
    const std::pair<const TwcTable*, int64_t> at{r.FkTable(), IntOf(text)};
    if (const auto it = imp.outside.find(at); it != imp.outside.end()) return it->second;
    const pugi::xml_node carried = CarriedKey(fields, r.Nome());
    int64_t id = 0;
    if (*imp.find && r.FkTable()) {
        pugi::xml_document bare;  // a file without the carried key: the ID alone
        pugi::xml_node n = carried;
        if (!n) {
            n = bare.append_child(kRef);
            n.append_attribute(kIdField) = text.c_str();
            n.append_child(kIdField).text() = text.c_str();
        }
        TFbQuery tmp(&tr);
        id = (*imp.find)(*r.FkTable(), n, tmp);
    }
    if (id <= 0 && carried && r.FkTable()) id = FindByKey(*r.FkTable(), tr, carried, nullptr);
    if (id <= 0) throw EKorva(FormatMsgN(msg::ErrXmlRefUnresolved, {table.Nome(), r.Nome(), text}));
    imp.outside.emplace(at, id);
    return id;
}

// The value each relation column of the record stands for here, by relation
// position: the ID a record of the file was stored under, the row here that
// stands for a record outside the file, or (the owner column set from the
// parent) the parent's ID as it stands.
std::vector<TFbValue> RelationValues(const TwcTable& table, pugi::xml_node fields, TFbTransaction& tr, TImport& imp,
                                     const std::string& fromParent) {
    std::vector<TFbValue> values;
    for (int i = 0; i < table.CountRelations(); ++i) {
        const TwcRelazione& r = *table.GetRelation(i);
        TFbValue v = XmlValue(fields, r.FieldName(), false, true);
        if (!v.IsNull() && r.FieldName() != fromParent) {
            const auto it = imp.stored.find({r.FkTable(), IntOf(std::get<std::string>(v.V))});
            v = std::to_string(it != imp.stored.end() ? it->second : ResolveOutside(table, r, fields, tr, imp));
        }
        values.push_back(std::move(v));
    }
    return values;
}

// Stores one record: under the ID the caller's lookup gives, else over the
// row here that is its copy (the row holding its unique key, whatever its ID;
// for a table without one, a row of its owner here holding all its values),
// else under a new ID. A copy that holds every value already is left as it is.
int64_t SaveRecord(const TwcTable& table, TFbTransaction& tr, pugi::xml_node fields, int64_t fileId, TImport& imp,
                   const std::string& fromParent) {
    const std::vector<TFbValue> rels = RelationValues(table, fields, tr, imp, fromParent);
    const auto seen = imp.stored.find({&table, fileId});
    int64_t id = 0;
    bool same = false;
    if (*imp.find) {
        TFbQuery tmp(&tr);
        id = (*imp.find)(table, fields, tmp);
    } else if (fileId > 0 && seen != imp.stored.end()) {
        id = seen->second;  // the same record again: its row
    } else if ((id = FindByKey(table, tr, fields, &rels)) >= 0) {
        TFbQuery q(&tr);
        same = id > 0 && OpenLoadDB(table, q, id) && RowAgrees(table, q, fields, rels);
    } else {
        id = FindCopy(table, tr, fields, rels, fileId, imp.written);
        same = id > 0;
    }
    int64_t used = id;
    if (!same) {
        TwcQuery q(&tr);
        const auto save = [&](int64_t target) {
            const int64_t stored = PrepareSaveDB(table, q, target);
            XmlToRecord(table, q, fields);
            for (int i = 0; i < table.CountRelations(); ++i) {
                const std::string column = table.GetRelation(i)->FieldName();
                if (q.HasParam(column)) q.SetParam(column, rels[static_cast<size_t>(i)]);
            }
            q.ExecSQL();
            return stored;
        };
        used = save(id);
        // No row under the caller's ID here: the record is stored under a new one.
        if (used > 0 && id > 0 && q.RowsAffected() == 0) used = save(0);
    }
    imp.written.insert({&table, used});
    if (fileId > 0) imp.stored.emplace(std::make_pair(&table, fileId), used);
    imp.undo.SetText(fields, kIdNew, std::to_string(used));
    return used;
}

// With check, walks the tree as the import will and gathers the file's
// records and relation values, writing nothing; otherwise imports it.
int64_t ImportRecord(const TwcTable& table, TFbTransaction& tr, pugi::xml_node record, int level, TImport& imp, bool check,
                     const std::string& fromParent = {}) {
    if (level > kMaxRecordDepth) throw EKorva(FormatMsgN(msg::ErrXmlDepth, {std::to_string(kMaxRecordDepth)}));
    if (std::string_view(record.name()) != kRecord ||
        UpperAscii(record.attribute(kTablename).as_string()) != table.Nome())
        throw EKorva(msg::ErrTablename);
    pugi::xml_node fields = record.child(kFields);
    if (!fields) throw EKorva(msg::ErrNoFields);
    const int64_t fileId = IntOf(fields.child(kIdField).text().as_string());
    int64_t used = 0;
    if (check) {
        imp.inFile.insert({&table, fileId});
        for (int i = 0; i < table.CountRelations(); ++i) {
            const TwcRelazione& r = *table.GetRelation(i);
            if (r.FieldName() != fromParent && !XmlValue(fields, r.FieldName(), false, true).IsNull())
                imp.refs.push_back({&table, &r, fields});
        }
    } else {
        used = SaveRecord(table, tr, fields, fileId, imp, fromParent);
    }
    for (pugi::xml_node childs = record.child(kChilds); childs; childs = childs.next_sibling(kChilds)) {
        const std::string relname = UpperAscii(childs.attribute(kRelname).as_string());
        for (pugi::xml_node child = childs.child(kRecord); child; child = child.next_sibling(kRecord)) {
            const TwcRelazione* r =
                IncomingRelation(table, relname, UpperAscii(child.attribute(kTablename).as_string()));
            if (!r || !r->OwnerTable()) break;
            pugi::xml_node f = child.child(kFields);
            if (f && !check) imp.undo.SetText(f, r->FieldName().c_str(), std::to_string(used));
            ImportRecord(*r->OwnerTable(), tr, child, level + 1, imp, check, r->FieldName());
        }
    }
    return used;
}

// Runs an import: first a walk that writes nothing, then every relation value
// naming no record of the file is resolved (or the import refused), and only
// then the records are written.
template <class Walk>
int64_t RunImport(TFbTransaction& tr, const TCbk_FindRecord& find, Walk&& walk) {
    TImport imp;
    imp.find = &find;
    return imp.undo.Guard([&] {
        return TFbTransactionGuard(tr).Run([&] {
            walk(imp, true);
            for (const TImport::TRef& ref : imp.refs)
                if (!imp.inFile.count({ref.rel->FkTable(), IntOf(RelText(ref.fields, *ref.rel))}))
                    ResolveOutside(*ref.table, *ref.rel, ref.fields, tr, imp);
            return walk(imp, false);
        });
    });
}

} // namespace

void RecordToXml(const TwcTable& table, TFbQuery& q, pugi::xml_node node, const TCbk_ToXML& cbk) { PutFields(table, q, node, cbk, {}); }

void SaveToXml(const TwcTable& table, TFbTransaction& tr, int64_t id, pugi::xml_node node, bool isDepthChilds, const TCbk_ToXML& cbk) {
    const pugi::xml_node last = node.last_child();
    try {
        TFbTransactionGuard(tr).Run([&] {
            TVisited visited;
            ExportRecord(table, tr, id, node, isDepthChilds, cbk, visited, 0);
        });
    } catch (...) {
        // A partial tree would look like a whole one to the caller.
        while (node.last_child() && node.last_child() != last) node.remove_child(node.last_child());
        throw;
    }
}

void XmlToRecord(const TwcTable& table, TwcQuery& q, pugi::xml_node fields) {
    for (int i = 1; i < table.CountFields(); ++i) {
        const TwcField& f = *table.GetField(i);
        if (q.HasParam(f.Nome())) q.SetParam(f.Nome(), XmlValue(fields, f));
    }
    for (int i = 0; i < table.CountRelations(); ++i) {
        const std::string column = table.GetRelation(i)->FieldName();
        if (q.HasParam(column)) q.SetParam(column, XmlValue(fields, column, false, true));
    }
}

int64_t LoadRecordFromXml(const TwcTable& table, TFbTransaction& tr, pugi::xml_node record, const TCbk_FindRecord& find) {
    return RunImport(tr, find, [&](TImport& imp, bool check) { return ImportRecord(table, tr, record, 0, imp, check); });
}

void LoadFromXml(const TwcTable& table, TFbTransaction& tr, pugi::xml_node node, const TCbk_FindRecord& find) {
    RunImport(tr, find, [&](TImport& imp, bool check) {
        for (pugi::xml_node r = node.child(kRecord); r; r = r.next_sibling()) ImportRecord(table, tr, r, 0, imp, check);
        return int64_t{0};
    });
}

pugi::xml_node FindXMLRecord(const TwcTable& table, pugi::xml_node listRecords, int64_t id) {
    for (pugi::xml_node r = listRecords.child(kRecord); r; r = r.next_sibling())
        if (std::string_view(r.name()) == kRecord && table.Nome() == UpperAscii(r.attribute(kTablename).as_string()) &&
            IntOf(r.attribute(kId).as_string()) == id)
            return r;
    return {};
}

int64_t FindIdNewFromXMLRecord(const TwcTable& table, pugi::xml_node listRecords, int64_t id) {
    pugi::xml_node n = FindXMLRecord(table, listRecords, id).child(kFields).child(kIdNew);
    int64_t v = 0;
    if (!n || !TryStrToInt64(n.text().as_string(), v)) return -1;
    return v;
}

void ParseRecordXml(pugi::xml_document& doc, std::string_view text) {
    // No DOCTYPE processing and only the predefined entities: a document
    // cannot pull in outside content or expand into more than it is.
    const pugi::xml_parse_result r = doc.load_buffer(text.data(), text.size(), pugi::parse_default & ~pugi::parse_doctype);
    if (!r) throw EKorva(FormatMsgN(msg::ErrXmlParse, {r.description()}));
}

} // namespace korva::modellang
