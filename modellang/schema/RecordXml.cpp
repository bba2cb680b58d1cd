#include "modellang/schema/RecordXml.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <optional>
#include <set>
#include <unordered_map>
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

// True when the file carries the column (empty, or marked null, included).
// A column it does not carry (a site on an older model) says nothing of the
// value here: it is left as stored and never compared.
bool Carries(pugi::xml_node fields, const std::string& name) { return static_cast<bool>(fields.child(name.c_str())); }

using TIdMap = std::map<std::pair<const TwcTable*, int64_t>, int64_t>;

int RelationIndex(const TwcTable& table, const TwcObject* rel) {
    for (int r = 0; r < table.CountRelations(); ++r)
        if (table.GetRelation(r) == rel) return r;
    return -1;
}

// A relation value not known yet: it names a record of the file that waits
// for this one (a cycle), and is set once that record is stored.
bool Unknown(const TFbValue& v) { return v.V.index() == 0; }

// How a value reads in the import's account and messages.
std::string ShowValue(const TFbValue& v, bool binary) {
    if (v.IsNull()) return "NULL";
    if (const auto* i = std::get_if<int64_t>(&v.V)) return std::to_string(*i);
    const std::string& s = std::get<std::string>(v.V);
    return binary ? "x'" + StrToHex(s) + "'" : "'" + s + "'";
}

TFbValue RowValue(const TFbQuery& q, size_t i, bool binary) {
    if (q.IsNull(i)) return nullptr;
    return binary ? q.RawBytes(i) : q.AsString(i);
}

std::string DescribeRow(const TwcTable& table, TFbTransaction& tr, int64_t id, int depth = 0);

// A relation value as the user knows the row it names: its key or its values.
std::string ShowRelated(const TwcRelazione& r, TFbTransaction& tr, const TFbValue& v) {
    if (v.IsNull()) return "NULL";
    const int64_t id = std::holds_alternative<int64_t>(v.V) ? std::get<int64_t>(v.V) : IntOf(std::get<std::string>(v.V));
    return r.FkTable() ? DescribeRow(*r.FkTable(), tr, id) : std::to_string(id);
}

// Compares the row q stands on with the record's values in every field (the
// key ID left out) and relation the file carries; rels are the relation
// values of here, an unknown one (or one the file does not carry) is not
// compared. Without changes, true when all agree; with changes, every
// difference is added (value here, value of the file).
bool CompareRow(const TwcTable& table, const TFbQuery& q, pugi::xml_node fields, const std::vector<TFbValue>& rels,
                std::vector<TXmlImportReport::TChange>* changes) {
    bool agree = true;
    for (int k = 1; k < table.CountFields() && (agree || changes); ++k) {
        const TwcField& f = *table.GetField(k);
        const int at = q.FindField(f.Nome());
        if (at < 0 || !Carries(fields, f.Nome())) continue;
        const bool binary = f.wcType().Tipo() == tpBinary;
        const TFbValue here = RowValue(q, static_cast<size_t>(at), binary);
        const TFbValue want = XmlValue(fields, f);
        if (here.IsNull() && want.IsNull()) continue;
        if (!here.IsNull() && !want.IsNull() && std::get<std::string>(here.V) == std::get<std::string>(want.V)) continue;
        agree = false;
        if (changes) changes->push_back({f.Nome(), ShowValue(here, binary), ShowValue(want, binary)});
    }
    for (int r = 0; r < table.CountRelations() && (agree || changes); ++r) {
        const int at = q.FindField(table.GetRelation(r)->FieldName());
        const TFbValue& want = rels[static_cast<size_t>(r)];
        if (at < 0 || Unknown(want)) continue;
        const size_t i = static_cast<size_t>(at);
        if (q.IsNull(i) && want.IsNull()) continue;
        if (!q.IsNull(i) && !want.IsNull() && q.AsInteger(i) == IntOf(std::get<std::string>(want.V))) continue;
        agree = false;
        if (changes) {
            const TwcRelazione& rel = *table.GetRelation(r);
            changes->push_back({rel.FieldName(), ShowRelated(rel, *q.Transaction, q.IsNull(i) ? TFbValue(nullptr) : TFbValue(q.AsInteger(i))),
                                ShowRelated(rel, *q.Transaction, want)});
        }
    }
    return agree;
}

// The ID of the row here whose unique key (the columns of a unique index of
// the model) holds the record's values; 0 when there is none, -1 when the
// record fills no key. An index over ID says nothing across databases; one
// with a NULL value identifies nothing. Without rels (a key carried for a
// related record) only indexes over fields count. keyText gets the key as
// "COLUMN=value" pairs.
int64_t FindByKey(const TwcTable& table, TFbTransaction& tr, pugi::xml_node fields, const std::vector<TFbValue>* rels,
                  std::string* keyText = nullptr) {
    int64_t found = -1;
    for (int i = 0; i < table.CountIndici() && found <= 0; ++i) {
        const TwcIndex& idx = *table.GetIndice(i);
        if (!idx.IsUnico() || idx.CountFields() == 0) continue;
        std::string where, shown;
        std::vector<TFbValue> params;
        for (int k = 0; k < idx.CountFields(); ++k) {
            const TwcObject* key = idx.GetField(k);
            const auto* f = dynamic_cast<const TwcField*>(key);
            const int r = f ? -1 : RelationIndex(table, key);
            if ((f && f->Nome() == kIdField) || (!f && (r < 0 || !rels))) break;
            TFbValue v = f ? XmlValue(fields, *f) : (*rels)[static_cast<size_t>(r)];
            if (v.IsNull()) break;
            const std::string column = f ? f->Nome() : table.GetRelation(r)->FieldName();
            where += (where.empty() ? "" : " and ") + column + " = ?";
            shown += (shown.empty() ? "" : ", ") + column + "=" +
                     (f ? ShowValue(v, f->wcType().Tipo() == tpBinary) : std::get<std::string>(v.V));
            params.push_back(std::move(v));
        }
        if (params.size() != static_cast<size_t>(idx.CountFields())) continue;
        TFbQuery q(&tr);
        q.SetSQL("select ID from " + table.Nome() + " where " + where);
        for (size_t p = 0; p < params.size(); ++p) q.SetParam(p, params[p]);
        q.Open();
        found = q.Eof() ? 0 : q.AsInteger(0);
        if (keyText) *keyText = shown;
    }
    return found;
}

// One text of all the values a row holds (or a record carries), the key ID
// left out: equal texts are equal rows. present says which columns the table
// has here (fields from position 1, then relations).
void AddSig(std::string& sig, const TFbValue& v) {
    if (v.IsNull()) {
        sig += 'N';
        return;
    }
    const std::string& s = std::get<std::string>(v.V);
    sig += 'V' + std::to_string(s.size()) + ':' + s;
}

std::string RowSig(const TwcTable& table, const TFbQuery& q, const std::vector<int>& at) {
    std::string sig;
    for (int k = 1; k < table.CountFields(); ++k)
        if (at[static_cast<size_t>(k - 1)] >= 0)
            AddSig(sig, RowValue(q, static_cast<size_t>(at[static_cast<size_t>(k - 1)]), table.GetField(k)->wcType().Tipo() == tpBinary));
    for (int r = 0; r < table.CountRelations(); ++r) {
        const int i = at[static_cast<size_t>(table.CountFields() - 1 + r)];
        if (i >= 0) AddSig(sig, q.IsNull(static_cast<size_t>(i)) ? TFbValue(nullptr) : TFbValue(std::to_string(q.AsInteger(static_cast<size_t>(i)))));
    }
    return sig;
}

std::string RecordSig(const TwcTable& table, pugi::xml_node fields, const std::vector<TFbValue>& rels, const std::vector<int>& at) {
    std::string sig;
    for (int k = 1; k < table.CountFields(); ++k)
        if (at[static_cast<size_t>(k - 1)] >= 0) AddSig(sig, XmlValue(fields, *table.GetField(k)));
    for (int r = 0; r < table.CountRelations(); ++r) {
        if (at[static_cast<size_t>(table.CountFields() - 1 + r)] < 0) continue;
        const TFbValue& v = rels[static_cast<size_t>(r)];
        AddSig(sig, v.IsNull() ? TFbValue(nullptr) : TFbValue(std::to_string(IntOf(std::get<std::string>(v.V)))));
    }
    return sig;
}

// The rows of one owner here, read once per import and looked up by their
// values: matching a record costs the same however many siblings it has.
struct TSiblings {
    std::vector<int> at;  // column of each field (from position 1) and relation, -1 when missing
    std::unordered_map<std::string, std::vector<int64_t>> bySig;  // IDs in ascending order
};

// Opens, by ID, the rows of the table whose text fields hold the values of
// fields (the other kinds are left to CompareRow: BLOBs take no "=", numbers
// and dates read differently as text).
void OpenByValues(const TwcTable& table, TFbQuery& q, pugi::xml_node fields) {
    std::string where;
    std::vector<TFbValue> params;
    for (int k = 1; k < table.CountFields(); ++k) {
        const TwcField& f = *table.GetField(k);
        if (f.wcType().Tipo() == tpBinary || !Carries(fields, f.Nome())) continue;
        TFbValue v = XmlValue(fields, f);
        if (v.IsNull()) {
            where += (where.empty() ? "" : " and ") + f.Nome() + " is null";
        } else if (f.wcType().Tipo() == tpString) {
            where += (where.empty() ? "" : " and ") + f.Nome() + " = ?";
            params.push_back(std::move(v));
        }
    }
    q.SetSQL("select * from " + table.Nome() + (where.empty() ? "" : " where " + where) + " order by " + kIdField);
    for (size_t p = 0; p < params.size(); ++p) q.SetParam(p, params[p]);
    q.Open();
}

// True when every relation of the row q stands on that is not known yet
// names a row holding the values of the record it will name.
bool PendingAgree(const TwcTable& table, TFbTransaction& tr, const TFbQuery& q, const std::vector<TFbValue>& rels,
                  const std::vector<pugi::xml_node>& pending) {
    for (int r = 0; r < table.CountRelations(); ++r) {
        const pugi::xml_node want = pending[static_cast<size_t>(r)];
        if (!want || !Unknown(rels[static_cast<size_t>(r)])) continue;
        const int at = q.FindField(table.GetRelation(r)->FieldName());
        if (at < 0 || q.IsNull(static_cast<size_t>(at))) return false;
        const TwcTable& target = *table.GetRelation(r)->FkTable();
        TFbQuery t(&tr);
        const std::vector<TFbValue> noRels(static_cast<size_t>(target.CountRelations()));
        if (!OpenLoadDB(target, t, q.AsInteger(static_cast<size_t>(at))) || !CompareRow(target, t, want, noRels, nullptr)) return false;
    }
    return true;
}

using TWritten = std::set<std::pair<const TwcTable*, int64_t>>;

// The row here that is the copy of a record without key values: one whose
// owners are the record's owners here and whose values all agree, the row
// under the file's ID first; a record with no owner here (none, or one not
// stored yet) by a row of the table holding all its values. Rows in skip
// (written by this import) are never matched. A relation not known yet
// (pending holds the FIELDS of the record it will name) matches a row whose
// value names a row holding that record's values. 0 when there is none: the
// record is then another site's own.
int64_t FindCopy(const TwcTable& table, TFbTransaction& tr, pugi::xml_node fields, const std::vector<TFbValue>& rels,
                 const std::vector<pugi::xml_node>& pending, int64_t fileId, const TWritten& skip,
                 std::map<std::string, TSiblings>& cache) {
    std::string where, ownerKey = table.Nome();
    std::vector<TFbValue> params;
    bool unknown = false;
    // The columns the file does not carry take no part in the match; the
    // rows read for one owner serve the records that leave out the same ones.
    std::vector<bool> untold;
    for (int k = 1; k < table.CountFields(); ++k) untold.push_back(!Carries(fields, table.GetField(k)->Nome()));
    for (int r = 0; r < table.CountRelations(); ++r) {
        const bool waits = Unknown(rels[static_cast<size_t>(r)]) && pending[static_cast<size_t>(r)];
        untold.push_back(Unknown(rels[static_cast<size_t>(r)]) && !waits);
        unknown = unknown || waits;
    }
    for (size_t c = 0; c < untold.size(); ++c)
        if (untold[c]) ownerKey += "|-" + std::to_string(c);
    for (int r = 0; r < table.CountRelations(); ++r) {
        if (table.GetRelation(r)->RelType() != reOwnerChild || rels[static_cast<size_t>(r)].IsNull()) continue;
        where += (where.empty() ? "" : " and ") + table.GetRelation(r)->FieldName() + " = ?";
        params.push_back(rels[static_cast<size_t>(r)]);
        ownerKey += "|" + table.GetRelation(r)->FieldName() + "=" + std::get<std::string>(params.back().V);
    }
    const bool byOwner = !where.empty();
    TFbQuery q(&tr);
    if (!byOwner) {
        // No owner here to look under (none, or one stored later in a cycle):
        // a row anywhere holding all its values, the row under its own ID
        // first, so that a file sent again finds the rows it stored.
        OpenByValues(table, q, fields);
    } else {
        q.SetSQL("select * from " + table.Nome() + " where " + where + " order by " + kIdField);
        for (size_t p = 0; p < params.size(); ++p) q.SetParam(p, params[p]);
    }
    if (byOwner && !unknown) {
        auto it = cache.find(ownerKey);
        if (it == cache.end()) {
            TSiblings s;
            q.Open();
            for (int k = 1; k < table.CountFields(); ++k) s.at.push_back(q.FindField(table.GetField(k)->Nome()));
            for (int r = 0; r < table.CountRelations(); ++r) s.at.push_back(q.FindField(table.GetRelation(r)->FieldName()));
            for (size_t c = 0; c < untold.size(); ++c)
                if (untold[c]) s.at[c] = -1;
            for (; !q.Eof(); q.Next()) s.bySig[RowSig(table, q, s.at)].push_back(q.AsInteger(kIdField));
            it = cache.emplace(ownerKey, std::move(s)).first;
        }
        const auto m = it->second.bySig.find(RecordSig(table, fields, rels, it->second.at));
        if (m == it->second.bySig.end()) return 0;
        std::vector<int64_t>& ids = m->second;
        if (std::binary_search(ids.begin(), ids.end(), fileId) && !skip.count({&table, fileId})) return fileId;
        // Rows matched or written once are skipped from then on: drop them
        // from the front so that equal siblings are not walked again.
        size_t n = 0;
        while (n < ids.size() && skip.count({&table, ids[n]})) ++n;
        ids.erase(ids.begin(), ids.begin() + static_cast<std::ptrdiff_t>(n));
        return ids.empty() ? 0 : ids.front();
    }
    int64_t found = 0;
    if (!q.Active()) q.Open();
    for (; !q.Eof(); q.Next()) {
        const int64_t id = q.AsInteger(kIdField);
        if (skip.count({&table, id}) || !CompareRow(table, q, fields, rels, nullptr) || !PendingAgree(table, tr, q, rels, pending))
            continue;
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

// The fields carried for a row a relation names: the target's key, or for a
// target without one every field (the key ID left out).
std::vector<const TwcField*> CarriedFields(const TwcTable& target) {
    std::vector<const TwcField*> out;
    if (const TwcIndex* idx = CarriedKeyIndex(target)) {
        for (int k = 0; k < idx->CountFields(); ++k) out.push_back(dynamic_cast<const TwcField*>(idx->GetField(k)));
    } else {
        for (int k = 1; k < target.CountFields(); ++k) out.push_back(target.GetField(k));
    }
    return out;
}

// A row here as the user knows it: its table and key, or for a table without
// one its values (BLOBs left out) and, for an owned row, its owner's.
std::string DescribeRow(const TwcTable& table, TFbTransaction& tr, int64_t id, int depth) {
    TFbQuery q(&tr);
    if (!OpenLoadDB(table, q, id)) return table.Nome() + " ID " + std::to_string(id);
    std::string text = table.Nome(), values;
    for (const TwcField* f : CarriedFields(table)) {
        const int at = q.FindField(f->Nome());
        if (at < 0 || f->wcType().Tipo() == tpBinary) continue;
        values += (values.empty() ? " " : ", ") + f->Nome() + "=" + ShowValue(RowValue(q, static_cast<size_t>(at), false), false);
    }
    text += values.empty() ? " ID " + std::to_string(id) : values;
    if (CarriedKeyIndex(table) || depth >= 3) return text;
    std::vector<std::pair<const TwcTable*, int64_t>> owners;
    for (int r = 0; r < table.CountRelations(); ++r) {
        const TwcRelazione& rel = *table.GetRelation(r);
        const int at = q.FindField(rel.FieldName());
        if (rel.RelType() == reOwnerChild && rel.FkTable() && at >= 0 && !q.IsNull(static_cast<size_t>(at)))
            owners.emplace_back(rel.FkTable(), q.AsInteger(static_cast<size_t>(at)));
    }
    q.Close();
    for (const auto& [owner, ownerId] : owners) text += FormatMsgN(msg::XmlRowOf, {DescribeRow(*owner, tr, ownerId, depth + 1)});
    return text;
}

// Writes, beside a relation's ID, what tells the row it names, so that an
// import elsewhere finds that row's copy: <_REF_ relname tablename ID> with
// the carried fields (and ID) as children. Nothing when the row is missing.
void PutCarriedKey(pugi::xml_node fields, const TwcRelazione& r, const TFbQuery& q, size_t at) {
    const TwcTable* target = r.FkTable();
    if (!target || q.IsNull(at)) return;
    const std::vector<const TwcField*> carried = CarriedFields(*target);
    std::string cols = kIdField;
    for (const TwcField* f : carried) cols += ", " + f->Nome();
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
    for (size_t i = 0; i < carried.size(); ++i) PutValue(n, carried[i]->Nome(), k, i + 1, carried[i]->wcType().Tipo() == tpBinary);
}

// The rows here whose every field holds the values carried for a row of a
// table without a key.
std::vector<int64_t> FindByValues(const TwcTable& target, TFbTransaction& tr, pugi::xml_node carried) {
    TFbQuery q(&tr);
    OpenByValues(target, q, carried);
    std::vector<int64_t> ids;
    const std::vector<TFbValue> noRels(static_cast<size_t>(target.CountRelations()));  // relations are not compared
    for (; !q.Eof(); q.Next())
        if (CompareRow(target, q, carried, noRels, nullptr)) ids.push_back(q.AsInteger(kIdField));
    return ids;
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

// One import's state. Every record of the file is gathered first; a record
// is stored once the records of the file it names are, so the file's order
// does not matter. A record of the file stored under a new ID leaves its file
// ID free for a row of here, maybe one this import wrote: rows written by
// this import are never the target of another record, and references to a
// record of the file go to the row it was stored under.
struct TImport {
    struct TRec {
        const TwcTable* table = nullptr;
        pugi::xml_node fields;
        int64_t fileId = 0;
        int parent = -1;         // the record whose CHILDS holds this one
        std::string fromParent;  // the owner column that parent sets
        int state = 0;           // 0 waiting, 1 being stored, 2 stored
        int64_t used = 0;
        int reportRow = -1;
        bool byKey = false;      // its row here was found by its unique key...
        std::string keyText;     // ... this one, as "COLUMN=value" pairs
        bool chosen = false;     // its row here was named by the caller's lookup
    };
    std::vector<TRec> recs;
    std::map<std::pair<const TwcTable*, int64_t>, int> byFile;  // (table, file ID) -> the first record so
    struct TRef {
        int rec;
        const TwcRelazione* rel;
    };
    std::vector<TRef> refs;  // relation values that may name a record outside the file
    TIdMap outside;          // (table, file ID) -> the row here a record outside the file stands for
    struct TLater {
        int rec, rel, target;
    };
    std::vector<TLater> later;  // relations set once their record is stored
    TDocUndo undo;
    TWritten written;
    std::map<std::string, TSiblings> siblings;
    struct TConflict {
        std::string table, field, line;
    };
    std::vector<TConflict> conflicts;
    TXmlImportReport report;
    const TCbk_FindRecord* find = nullptr;
    TXmlImportOptions options;
};

// The text of a relation's value in the file ("" when NULL).
std::string RelText(pugi::xml_node fields, const TwcRelazione& r) {
    const TFbValue v = XmlValue(fields, r.FieldName(), false, true);
    return v.IsNull() ? std::string() : std::get<std::string>(v.V);
}

// The row here that a relation value names when it is no record of this
// import: an ID of another database means nothing here, so the caller's
// lookup decides, else what the file carries for it (the target's key, or
// for a target without one all its values). When that finds no single row,
// or the file carries nothing, the import is refused saying which.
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
    if (id <= 0) {
        if (!carried || !r.FkTable()) throw EKorva(FormatMsgN(msg::ErrXmlRefUntold, {table.Nome(), r.Nome(), text}));
        if (CarriedKeyIndex(*r.FkTable())) {
            id = FindByKey(*r.FkTable(), tr, carried, nullptr);
            if (id <= 0) throw EKorva(FormatMsgN(msg::ErrXmlRefUnresolved, {table.Nome(), r.Nome(), text}));
        } else {
            const std::vector<int64_t> ids = FindByValues(*r.FkTable(), tr, carried);
            if (ids.empty()) throw EKorva(FormatMsgN(msg::ErrXmlRefNoRow, {table.Nome(), r.Nome(), text, r.FkTable()->Nome()}));
            if (ids.size() > 1)
                throw EKorva(FormatMsgN(msg::ErrXmlRefManyRows, {table.Nome(), r.Nome(), text, std::to_string(ids.size()), r.FkTable()->Nome()}));
            id = ids.front();
        }
    }
    imp.outside.emplace(at, id);
    return id;
}

// Gathers a record and the records in its CHILDS, writing nothing.
void Gather(const TwcTable& table, pugi::xml_node record, int level, TImport& imp, int parent = -1, const std::string& fromParent = {}) {
    if (level > kMaxRecordDepth) throw EKorva(FormatMsgN(msg::ErrXmlDepth, {std::to_string(kMaxRecordDepth)}));
    if (std::string_view(record.name()) != kRecord || UpperAscii(record.attribute(kTablename).as_string()) != table.Nome())
        throw EKorva(msg::ErrTablename);
    pugi::xml_node fields = record.child(kFields);
    if (!fields) throw EKorva(msg::ErrNoFields);
    const int self = static_cast<int>(imp.recs.size());
    TImport::TRec rec;
    rec.table = &table;
    rec.fields = fields;
    rec.fileId = IntOf(fields.child(kIdField).text().as_string());
    rec.parent = parent;
    rec.fromParent = fromParent;
    imp.recs.push_back(rec);
    if (rec.fileId > 0) imp.byFile.emplace(std::make_pair(&table, rec.fileId), self);
    for (int i = 0; i < table.CountRelations(); ++i) {
        const TwcRelazione& r = *table.GetRelation(i);
        if (r.FieldName() != fromParent && !XmlValue(fields, r.FieldName(), false, true).IsNull()) imp.refs.push_back({self, &r});
    }
    for (pugi::xml_node childs = record.child(kChilds); childs; childs = childs.next_sibling(kChilds)) {
        const std::string relname = UpperAscii(childs.attribute(kRelname).as_string());
        for (pugi::xml_node child = childs.child(kRecord); child; child = child.next_sibling(kRecord)) {
            const TwcRelazione* r = IncomingRelation(table, relname, UpperAscii(child.attribute(kTablename).as_string()));
            if (!r || !r->OwnerTable()) break;
            Gather(*r->OwnerTable(), child, level + 1, imp, self, r->FieldName());
        }
    }
}

// The engine's refusal of a record's write, saying which record of the file
// it is. Only the write: what fails before it (a read, the caller's lookup)
// is no refusal of the record and keeps its own text.
EDatabaseError RecordRefused(const TImport::TRec& rec, const EDatabaseError& e) {
    return EDatabaseError(FormatMsgN(msg::ErrXmlRecordRefused, {rec.table->Nome(), std::to_string(rec.fileId), e.what()}), e.Code());
}

// Notes a value of the file that differs from the row found by its key.
void AddConflict(TImport& imp, const TImport::TRec& rec, const TXmlImportReport::TChange& c) {
    const std::string& table = rec.table->Nome();
    imp.conflicts.push_back({table, c.field, FormatMsgN(msg::XmlConflictLine, {table, rec.keyText, c.field, c.here, c.file})});
}

// Stores one record whose relation values are known (an unknown one, and
// one the file does not carry, is left out of the statement: NULL in a new
// row, as stored in a row here, and set later when it waits for its record):
// under the ID the caller's lookup gives, else over the row here that is its
// copy (the row holding its unique key, whatever its ID; for a table without
// one, a row of its owner here holding all its values), else under a new ID.
// A copy that holds every value already is left as it is; a row found by its
// key that holds other values is a conflict, unless the options let the
// file's values win or keep what is here.
void SaveRecord(TFbTransaction& tr, int self, const std::vector<TFbValue>& rels, const std::vector<TImport::TLater>& later, TImport& imp) {
    TImport::TRec& rec = imp.recs[static_cast<size_t>(self)];
    const TwcTable& table = *rec.table;
    const auto first = imp.byFile.find({&table, rec.fileId});
    int64_t id = 0, chosen = 0;
    bool same = false;
    if (*imp.find) {
        TFbQuery tmp(&tr);
        chosen = (*imp.find)(table, rec.fields, tmp);
    }
    if (chosen > 0) {
        id = chosen;
        rec.chosen = true;
    } else if (chosen < 0) {
        id = 0;  // the caller wants it stored as new
    } else if (rec.fileId > 0 && first != imp.byFile.end() && first->second != self &&
               imp.recs[static_cast<size_t>(first->second)].state == 2) {
        id = imp.recs[static_cast<size_t>(first->second)].used;  // the same record again: its row
    } else if ((id = FindByKey(table, tr, rec.fields, &rels, &rec.keyText)) >= 0) {
        rec.byKey = id > 0;
    } else {
        std::vector<pugi::xml_node> pending(rels.size());
        for (const TImport::TLater& l : later) pending[static_cast<size_t>(l.rel)] = imp.recs[static_cast<size_t>(l.target)].fields;
        id = FindCopy(table, tr, rec.fields, rels, pending, rec.fileId, imp.written, imp.siblings);
        same = id > 0;
    }
    TXmlImportReport::TRow row{TXmlImportReport::Unchanged, table.Nome(), id, {}};
    if (id > 0 && !same) {
        TFbQuery q(&tr);
        if (!OpenLoadDB(table, q, id)) {
            id = 0;  // no row under the caller's ID here: the record is stored under a new one
        } else {
            same = CompareRow(table, q, rec.fields, rels, &row.changes);
            if (!same && rec.byKey && imp.options.conflicts != TXmlConflict::FileWins) {
                if (imp.options.conflicts == TXmlConflict::KeepHere)
                    row.kind = TXmlImportReport::Kept;
                else
                    for (const auto& c : row.changes) AddConflict(imp, rec, c);
                same = true;  // nothing is written to it
            }
        }
    }
    if (!same) {
        std::vector<std::string> columns;
        for (int k = 1; k < table.CountFields(); ++k)
            if (Carries(rec.fields, table.GetField(k)->Nome())) columns.push_back(table.GetField(k)->Nome());
        for (int i = 0; i < table.CountRelations(); ++i)
            if (!Unknown(rels[static_cast<size_t>(i)])) columns.push_back(table.GetRelation(i)->FieldName());
        TwcQuery q(&tr);
        row.id = PrepareSaveDB(table, q, columns, id);
        XmlToRecord(table, q, rec.fields);
        for (int i = 0; i < table.CountRelations(); ++i) {
            const std::string column = table.GetRelation(i)->FieldName();
            if (q.HasParam(column) && !Unknown(rels[static_cast<size_t>(i)])) q.SetParam(column, rels[static_cast<size_t>(i)]);
        }
        try {
            ExecSaveDB(table, q);
        } catch (const EDatabaseError& e) {
            throw RecordRefused(rec, e);
        }
        row.kind = id > 0 ? TXmlImportReport::Updated : TXmlImportReport::Inserted;
        if (id <= 0) row.changes.clear();
    }
    rec.used = row.id;
    rec.reportRow = static_cast<int>(imp.report.rows.size());
    imp.report.rows.push_back(std::move(row));
    imp.written.insert({&table, rec.used});
    imp.undo.SetText(rec.fields, kIdNew, std::to_string(rec.used));
    if (rec.parent >= 0) imp.undo.SetText(rec.fields, rec.fromParent.c_str(), std::to_string(imp.recs[static_cast<size_t>(rec.parent)].used));
}

// Stores a record after the records of the file it names (without recursion:
// a chain of references may be as long as the file). A relation to a record
// that waits for this one is set once that record is stored; when it is NOT
// NULL the records form a cycle no order can store, and the import is refused.
void StoreRecord(TFbTransaction& tr, int start, TImport& imp) {
    std::vector<int> stack{start};
    while (!stack.empty()) {
        const int self = stack.back();
        TImport::TRec& rec = imp.recs[static_cast<size_t>(self)];
        if (rec.state == 2) {
            stack.pop_back();
            continue;
        }
        rec.state = 1;
        const TwcTable& table = *rec.table;
        std::vector<TFbValue> rels;
        std::vector<TImport::TLater> later;
        int need = -1;
        for (int i = 0; i < table.CountRelations() && need < 0; ++i) {
            const TwcRelazione& r = *table.GetRelation(i);
            int target = -1;
            TFbValue v = nullptr;
            if (rec.parent >= 0 && r.FieldName() == rec.fromParent) {
                target = rec.parent;
            } else if (!Carries(rec.fields, r.FieldName())) {
                v = TFbValue();  // not in the file: left as stored
            } else if (const std::string text = RelText(rec.fields, r); !text.empty()) {
                const auto it = imp.byFile.find({r.FkTable(), IntOf(text)});
                if (it != imp.byFile.end())
                    target = it->second;
                else
                    v = std::to_string(imp.outside.at({r.FkTable(), IntOf(text)}));
            }
            if (target >= 0) {
                const TImport::TRec& t = imp.recs[static_cast<size_t>(target)];
                if (t.state == 2) {
                    v = std::to_string(t.used);
                } else if (t.state == 0) {
                    need = target;
                } else if (r.IsNotNull()) {
                    throw EKorva(FormatMsgN(msg::ErrXmlCycle, {table.Nome(), r.Nome()}));
                } else {
                    v = TFbValue();  // known once that record is stored
                    later.push_back({self, i, target});
                }
            }
            rels.push_back(std::move(v));
        }
        if (need >= 0) {
            stack.push_back(need);
            continue;
        }
        SaveRecord(tr, self, rels, later, imp);
        imp.later.insert(imp.later.end(), later.begin(), later.end());
        rec.state = 2;
        stack.pop_back();
    }
}

// Sets the relations that waited for their record. A row of here that the
// record matched is compared as in any field: the value differs only when the
// options let the file win (or the caller's lookup named the row); otherwise
// it is a conflict, or kept as it is.
void SetLaterRelations(TFbTransaction& tr, TImport& imp) {
    for (const TImport::TLater& l : imp.later) {
        const TImport::TRec& rec = imp.recs[static_cast<size_t>(l.rec)];
        const TwcRelazione& rel = *rec.table->GetRelation(l.rel);
        const std::string column = rel.FieldName();
        const int64_t target = imp.recs[static_cast<size_t>(l.target)].used;
        TFbQuery q(&tr);
        q.SetSQL("select " + column + " from " + rec.table->Nome() + " where " + kIdField + " = ?");
        q.SetParam(0, TFbValue(rec.used));
        q.Open();
        if (q.Eof() || (!q.IsNull(0) && q.AsInteger(0) == target)) continue;
        const TFbValue here = q.IsNull(0) ? TFbValue(nullptr) : TFbValue(q.AsInteger(0));
        q.Close();
        TXmlImportReport::TRow& row = imp.report.rows[static_cast<size_t>(rec.reportRow)];
        if (row.kind != TXmlImportReport::Inserted) {
            const TXmlImportReport::TChange change{column, ShowRelated(rel, tr, here), ShowRelated(rel, tr, TFbValue(target))};
            if (rec.byKey && !rec.chosen && imp.options.conflicts != TXmlConflict::FileWins) {
                if (imp.options.conflicts == TXmlConflict::Refuse) {
                    AddConflict(imp, rec, change);
                } else {
                    row.kind = TXmlImportReport::Kept;
                    row.changes.push_back(change);
                }
                continue;
            }
            row.kind = TXmlImportReport::Updated;
            row.changes.push_back(change);
        }
        q.SetSQL("update " + rec.table->Nome() + " set " + column + " = ? where " + kIdField + " = ?");
        q.SetParam(0, TFbValue(target));
        q.SetParam(1, TFbValue(rec.used));
        try {
            q.ExecSQL();
        } catch (const EDatabaseError& e) {
            throw RecordRefused(rec, e);
        }
    }
}

void ExecSavepoint(TFbTransaction& tr, const std::string& sql) {
    TFbQuery q(&tr);
    q.SetSQL(sql);
    q.ExecSQL();
}

// The refusal of an import whose values differ from the rows found by their
// keys: every conflict when they are few; otherwise how many per table and
// field, then the first ones.
std::string ConflictsText(const std::vector<TImport::TConflict>& conflicts) {
    constexpr size_t kShown = 20;
    std::string text = conflicts.size() == 1 ? std::string(msg::ErrXmlConflict)
                                             : FormatMsgN(msg::ErrXmlConflicts, {std::to_string(conflicts.size())});
    if (conflicts.size() > kShown) {
        std::vector<std::pair<std::pair<std::string, std::string>, size_t>> counts;  // in the order first met
        for (const auto& c : conflicts) {
            auto it = std::find_if(counts.begin(), counts.end(), [&](const auto& e) { return e.first == std::make_pair(c.table, c.field); });
            if (it == counts.end())
                counts.push_back({{c.table, c.field}, 1});
            else
                ++it->second;
        }
        for (const auto& [at, n] : counts)
            text += "\n" + (n == 1 ? FormatMsgN(msg::XmlConflictCountOne, {at.first, at.second})
                                   : FormatMsgN(msg::XmlConflictCount, {at.first, at.second, std::to_string(n)}));
        text += "\n" + FormatMsgN(msg::XmlConflictFirst, {std::to_string(kShown)});
    }
    for (size_t i = 0; i < conflicts.size() && i < kShown; ++i) text += "\n" + conflicts[i].line;
    if (conflicts.size() > kShown) text += "\n" + FormatMsgN(msg::XmlConflictMore, {std::to_string(conflicts.size() - kShown)});
    return text;
}

// Work that joins the caller's transaction runs inside a savepoint of its
// own, so that whatever ends it with an error leaves nothing of it there.
class TImportSavepoint {
public:
    explicit TImportSavepoint(TFbTransaction& tr) : FTr(tr) {
        static std::atomic<unsigned> next{0};
        FName = "KORVA_XML_IMPORT_" + std::to_string(++next);
        ExecSavepoint(FTr, "SAVEPOINT " + FName);
    }
    void Release() { ExecSavepoint(FTr, "RELEASE SAVEPOINT " + FName + " ONLY"); }
    // Undoes the work to the savepoint; when even that fails (the connection
    // lost), the transaction is rolled back whole, so that a commit cannot
    // keep part of the import.
    void Undo() noexcept {
        try {
            ExecSavepoint(FTr, "ROLLBACK TO SAVEPOINT " + FName);
            Release();
        } catch (...) {
            FTr.RollbackQuietly();
        }
    }

private:
    TFbTransaction& FTr;
    std::string FName;
};

// Runs an import: every record of the file is gathered and every relation
// value naming no record of the file is resolved (or the import refused)
// before anything is written; then the records are stored. Whatever ends the
// import with an error (conflicts found while storing, a value or a relation
// the database refuses, an engine error) undoes all it stored: its own
// transaction is rolled back, or the caller's back to where the import began.
template <class Gatherer>
TXmlImportReport RunImport(TFbTransaction& tr, const TCbk_FindRecord& find, const TXmlImportOptions& options, Gatherer&& gather,
                           int64_t* rootId = nullptr) {
    TImport imp;
    imp.find = &find;
    imp.options = options;
    imp.undo.Guard([&] {
        TFbTransactionGuard guard(tr);
        guard.Run([&] {
            std::optional<TImportSavepoint> savepoint;
            if (!guard.Owns()) savepoint.emplace(tr);
            try {
                gather(imp);
                for (const TImport::TRef& ref : imp.refs)
                    if (!imp.byFile.count({ref.rel->FkTable(), IntOf(RelText(imp.recs[static_cast<size_t>(ref.rec)].fields, *ref.rel))}))
                        ResolveOutside(*imp.recs[static_cast<size_t>(ref.rec)].table, *ref.rel, imp.recs[static_cast<size_t>(ref.rec)].fields,
                                       tr, imp);
                for (size_t i = 0; i < imp.recs.size(); ++i) StoreRecord(tr, static_cast<int>(i), imp);
                SetLaterRelations(tr, imp);
                if (!imp.conflicts.empty()) throw EKorva(ConflictsText(imp.conflicts));
                if (savepoint) savepoint->Release();
            } catch (...) {
                if (savepoint) savepoint->Undo();
                throw;
            }
        });
    });
    if (rootId && !imp.recs.empty()) *rootId = imp.recs.front().used;
    if (options.report) *options.report = imp.report;
    return std::move(imp.report);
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

int64_t LoadRecordFromXml(const TwcTable& table, TFbTransaction& tr, pugi::xml_node record, const TCbk_FindRecord& find,
                          const TXmlImportOptions& options) {
    int64_t id = 0;
    RunImport(tr, find, options, [&](TImport& imp) { Gather(table, record, 0, imp); }, &id);
    return id;
}

TXmlImportReport LoadFromXml(const TwcTable& table, TFbTransaction& tr, pugi::xml_node node, const TCbk_FindRecord& find,
                             const TXmlImportOptions& options) {
    return RunImport(tr, find, options, [&](TImport& imp) {
        for (pugi::xml_node r = node.child(kRecord); r; r = r.next_sibling()) Gather(table, r, 0, imp);
    });
}

std::vector<TXmlImportReport::TTotal> TXmlImportReport::Totals() const {
    std::vector<TTotal> totals;
    for (const TRow& row : rows) {
        auto it = std::find_if(totals.begin(), totals.end(), [&](const TTotal& t) { return t.table == row.table; });
        if (it == totals.end()) it = totals.insert(totals.end(), TTotal{row.table, {}});
        ++it->count[row.kind];
    }
    return totals;
}

std::vector<std::string> TXmlImportReport::Lines() const {
    std::vector<std::string> lines;
    static constexpr const char* kOutcome[] = {msg::XmlTotalInserted, msg::XmlTotalUnchanged, msg::XmlTotalUpdated, msg::XmlTotalKept};
    for (const TTotal& t : Totals()) {
        std::string counts;
        for (size_t k = 0; k < t.count.size(); ++k)
            if (t.count[k]) counts += (counts.empty() ? "" : ", ") + FormatMsgN(kOutcome[k], {std::to_string(t.count[k])});
        lines.push_back(FormatMsgN(msg::XmlReportTotal, {t.table, counts}));
    }
    for (const TRow& row : rows) {
        static constexpr const char* kPattern[] = {msg::XmlReportInserted, msg::XmlReportUnchanged, msg::XmlReportUpdated, msg::XmlReportKept};
        std::string line = FormatMsgN(kPattern[row.kind], {row.table, std::to_string(row.id)});
        for (size_t i = 0; i < row.changes.size(); ++i)
            line += (i ? "; " : ": ") + FormatMsgN(row.kind == Kept ? msg::XmlReportKeptChange : msg::XmlReportChange,
                                                   {row.changes[i].field, row.changes[i].here, row.changes[i].file});
        lines.push_back(std::move(line));
    }
    return lines;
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

