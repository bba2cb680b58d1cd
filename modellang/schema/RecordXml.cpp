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

// The value each relation column of the record stands for here, by relation
// position: an ID that this import stored a record of the file under replaces
// that record's ID in the file; the owner column set from the parent (already
// an ID of here) is taken as it stands.
using TIdMap = std::map<std::pair<const TwcTable*, int64_t>, int64_t>;

std::vector<TFbValue> RelationValues(const TwcTable& table, pugi::xml_node fields, const TIdMap& stored, const std::string& fromParent) {
    std::vector<TFbValue> values;
    for (int i = 0; i < table.CountRelations(); ++i) {
        const TwcRelazione& r = *table.GetRelation(i);
        TFbValue v = XmlValue(fields, r.FieldName(), false, true);
        if (!v.IsNull() && r.FieldName() != fromParent) {
            const auto it = stored.find({r.FkTable(), IntOf(std::get<std::string>(v.V))});
            if (it != stored.end()) v = std::to_string(it->second);
        }
        values.push_back(std::move(v));
    }
    return values;
}

// True when the row under id here is the record's copy: it exists, and its
// owner relations and key fields (the fields and relations of the table's
// unique indexes) hold the record's values. A record with neither (no
// unique index, no owner or a NULL one) is told apart by nothing but its
// values: there the row is the copy only when every field and relation agrees. Only a copy takes the update, so
// an import never changes a row that another site's record merely shares an
// ID with.
bool SameRecord(const TwcTable& table, TFbTransaction& tr, int64_t id, pugi::xml_node fields, const std::vector<TFbValue>& rels) {
    TFbQuery q(&tr);
    if (!OpenLoadDB(table, q, id)) return false;
    const auto agrees = [&](const TwcObject* key) {
        if (const auto* f = dynamic_cast<const TwcField*>(key)) {
            const int at = q.FindField(f->Nome());
            if (at < 0) return true;
            const size_t i = static_cast<size_t>(at);
            const TFbValue want = XmlValue(fields, *f);
            if (q.IsNull(i) || want.IsNull()) return q.IsNull(i) == want.IsNull();
            return (f->wcType().Tipo() == tpBinary ? q.RawBytes(i) : q.AsString(i)) == std::get<std::string>(want.V);
        }
        for (int r = 0; r < table.CountRelations(); ++r) {
            if (table.GetRelation(r) != key) continue;
            const int at = q.FindField(table.GetRelation(r)->FieldName());
            if (at < 0) return true;
            const size_t i = static_cast<size_t>(at);
            const TFbValue& want = rels[static_cast<size_t>(r)];
            if (q.IsNull(i) || want.IsNull()) return q.IsNull(i) == want.IsNull();
            return q.AsInteger(i) == IntOf(std::get<std::string>(want.V));
        }
        return true;
    };
    // An owner must agree, but only an owner the record has tells records
    // apart: a NULL one (a root of a tree) says nothing.
    std::vector<const TwcObject*> keys;
    bool identified = false;
    for (int i = 0; i < table.CountRelations(); ++i) {
        if (table.GetRelation(i)->RelType() != reOwnerChild) continue;
        keys.push_back(table.GetRelation(i));
        identified = identified || !rels[static_cast<size_t>(i)].IsNull();
    }
    for (int i = 0; i < table.CountIndici(); ++i) {
        const TwcIndex& idx = *table.GetIndice(i);
        if (idx.IsUnico())
            for (int k = 0; k < idx.CountFields(); ++k)
                if (idx.GetField(k)->Nome() != kIdField) keys.push_back(idx.GetField(k)), identified = true;
    }
    if (!identified) {
        for (int i = 1; i < table.CountFields(); ++i) keys.push_back(table.GetField(i));
        for (int i = 0; i < table.CountRelations(); ++i) keys.push_back(table.GetRelation(i));
    }
    return std::all_of(keys.begin(), keys.end(), agrees);
}

using TVisited = std::set<std::pair<const TwcTable*, int64_t>>;

void ExportRecord(const TwcTable& table, TFbTransaction& tr, int64_t id, pugi::xml_node node, bool depth, const TCbk_ToXML& cbk,
                  TVisited& visited, int level) {
    if (!visited.insert({&table, id}).second) return;  // each row once: cyclic data ends
    if (level > kMaxRecordDepth) throw EKorva(FormatMsgN(msg::ErrXmlDepth, {std::to_string(kMaxRecordDepth)}));
    TFbQuery q(&tr);
    if (!OpenLoadDB(table, q, id)) return;
    pugi::xml_node rec = node.append_child(kRecord);
    rec.append_attribute(kTablename) = table.Nome().c_str();
    rec.append_attribute(kId) = q.AsString(kIdField).c_str();
    RecordToXml(table, q, rec, cbk);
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
        for (int64_t child : ids) ExportRecord(*r->OwnerTable(), tr, child, childs, depth, cbk, visited, level + 1);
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
};

int64_t ImportRecord(const TwcTable& table, TFbTransaction& tr, pugi::xml_node record, const TCbk_FindRecord& find, int level,
                     TImport& imp, const std::string& fromParent = {}) {
    if (level > kMaxRecordDepth) throw EKorva(FormatMsgN(msg::ErrXmlDepth, {std::to_string(kMaxRecordDepth)}));
    if (std::string_view(record.name()) != kRecord ||
        UpperAscii(record.attribute(kTablename).as_string()) != table.Nome())
        throw EKorva(msg::ErrTablename);
    pugi::xml_node fields = record.child(kFields);
    if (!fields) throw EKorva(msg::ErrNoFields);
    const int64_t fileId = IntOf(fields.child(kIdField).text().as_string());
    const std::vector<TFbValue> rels = RelationValues(table, fields, imp.stored, fromParent);
    const auto seen = imp.stored.find({&table, fileId});
    int64_t id = 0;
    if (find) {
        TFbQuery tmp(&tr);
        id = find(table, fields, tmp);
    } else if (fileId > 0 && seen != imp.stored.end()) {
        id = seen->second;  // the same record again: its row
    } else if (fileId > 0 && !imp.written.count({&table, fileId}) && SameRecord(table, tr, fileId, fields, rels)) {
        id = fileId;
    }
    TwcQuery q(&tr);
    const auto save = [&](int64_t target) {
        const int64_t used = PrepareSaveDB(table, q, target);
        XmlToRecord(table, q, fields);
        for (int i = 0; i < table.CountRelations(); ++i) {
            const std::string column = table.GetRelation(i)->FieldName();
            if (q.HasParam(column)) q.SetParam(column, rels[static_cast<size_t>(i)]);
        }
        q.ExecSQL();
        return used;
    };
    int64_t used = save(id);
    // No row under that ID here: the record is stored under a new one.
    if (used > 0 && id > 0 && q.RowsAffected() == 0) used = save(0);
    imp.written.insert({&table, used});
    if (fileId > 0) imp.stored.emplace(std::make_pair(&table, fileId), used);
    imp.undo.SetText(fields, kIdNew, std::to_string(used));
    for (pugi::xml_node childs = record.child(kChilds); childs; childs = childs.next_sibling(kChilds)) {
        const std::string relname = UpperAscii(childs.attribute(kRelname).as_string());
        for (pugi::xml_node child = childs.child(kRecord); child; child = child.next_sibling(kRecord)) {
            const TwcRelazione* r =
                IncomingRelation(table, relname, UpperAscii(child.attribute(kTablename).as_string()));
            if (!r || !r->OwnerTable()) break;
            if (pugi::xml_node f = child.child(kFields)) imp.undo.SetText(f, r->FieldName().c_str(), std::to_string(used));
            ImportRecord(*r->OwnerTable(), tr, child, find, level + 1, imp, r->FieldName());
        }
    }
    return used;
}

} // namespace

void RecordToXml(const TwcTable& table, TFbQuery& q, pugi::xml_node node, const TCbk_ToXML& cbk) {
    pugi::xml_node fields = node.append_child(kFields);
    if (q.FindField(kIdField) >= 0) fields.append_attribute(kIdField) = q.AsString(kIdField).c_str();
    for (int i = 0; i < table.CountFields(); ++i) {
        const TwcField& f = *table.GetField(i);
        const int at = q.FindField(f.Nome());
        if (at >= 0) PutValue(fields, f.Nome(), q, static_cast<size_t>(at), f.wcType().Tipo() == tpBinary);
    }
    for (int i = 0; i < table.CountRelations(); ++i) {
        const std::string column = table.GetRelation(i)->FieldName();
        const int at = q.FindField(column);
        if (at >= 0) PutValue(fields, column, q, static_cast<size_t>(at), false);
    }
    if (cbk) {
        TFbQuery tmp(q.Transaction);
        cbk(table, q, fields, tmp);
    }
}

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
    TImport imp;
    return imp.undo.Guard([&] { return TFbTransactionGuard(tr).Run([&] { return ImportRecord(table, tr, record, find, 0, imp); }); });
}

void LoadFromXml(const TwcTable& table, TFbTransaction& tr, pugi::xml_node node, const TCbk_FindRecord& find) {
    TImport imp;
    imp.undo.Guard([&] {
        return TFbTransactionGuard(tr).Run([&] {
            for (pugi::xml_node r = node.child(kRecord); r; r = r.next_sibling()) ImportRecord(table, tr, r, find, 0, imp);
            return 0;
        });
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
