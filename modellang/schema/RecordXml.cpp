#include "modellang/schema/RecordXml.h"

#include <set>
#include <utility>

#include "archive/db/dbLibrary.h"
#include "dicom/util/Utils.h"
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

std::string Upper(std::string_view s) {
    std::string u(s);
    for (char& c : u)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return u;
}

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

// False when the row under id here holds, in a key field (a field or relation
// of one of the table's unique indexes), another value than the record: then
// it is another record, not the record's copy. A table without unique indexes
// cannot tell, and a missing row is no other record.
bool SameRecordOrNone(const TwcTable& table, TFbTransaction& tr, int64_t id, pugi::xml_node fields) {
    std::vector<const TwcObject*> keys;
    for (int i = 0; i < table.CountIndici(); ++i) {
        const TwcIndex& idx = *table.GetIndice(i);
        if (!idx.IsUnico()) continue;
        for (int k = 0; k < idx.CountFields(); ++k) keys.push_back(idx.GetField(k));
    }
    if (keys.empty()) return true;
    TFbQuery q(&tr);
    if (!OpenLoadDB(table, q, id)) return true;
    for (const TwcObject* key : keys) {
        const auto* f = dynamic_cast<const TwcField*>(key);
        const auto* r = dynamic_cast<const TwcRelazione*>(key);
        const std::string column = f ? f->Nome() : r ? r->FieldName() : std::string();
        const int at = q.FindField(column);
        if (column.empty() || column == kIdField || at < 0) continue;
        const TFbValue want = f ? XmlValue(fields, *f) : XmlValue(fields, column, false, true);
        const size_t i = static_cast<size_t>(at);
        if (q.IsNull(i) != want.IsNull()) return false;
        if (q.IsNull(i)) continue;
        const bool binary = f && f->wcType().Tipo() == tpBinary;
        if ((binary ? q.RawBytes(i) : q.AsString(i)) != std::get<std::string>(want.V)) return false;
    }
    return true;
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

int64_t ImportRecord(const TwcTable& table, TFbTransaction& tr, pugi::xml_node record, const TCbk_FindRecord& find, int level,
                     TDocUndo& undo) {
    if (level > kMaxRecordDepth) throw EKorva(FormatMsgN(msg::ErrXmlDepth, {std::to_string(kMaxRecordDepth)}));
    if (std::string_view(record.name()) != kRecord || Upper(record.attribute(kTablename).as_string()) != table.Nome())
        throw EKorva(msg::ErrTablename);
    pugi::xml_node fields = record.child(kFields);
    if (!fields) throw EKorva(msg::ErrNoFields);
    int64_t id = 0;
    if (find) {
        TFbQuery tmp(&tr);
        id = find(table, fields, tmp);
    } else {
        id = IntOf(fields.child(kIdField).text().as_string());
        if (id > 0 && !SameRecordOrNone(table, tr, id, fields))
            throw EKorva(FormatMsgN(msg::ErrOtherRecord, {std::to_string(id), table.Nome()}));
    }
    TwcQuery q(&tr);
    int64_t used = PrepareSaveDB(table, q, id);
    XmlToRecord(table, q, fields);
    q.ExecSQL();
    if (used > 0 && id > 0 && q.RowsAffected() == 0) {
        // No row under that ID here: the record is stored under a new one.
        used = PrepareSaveDB(table, q, 0);
        XmlToRecord(table, q, fields);
        q.ExecSQL();
    }
    undo.SetText(fields, kIdNew, std::to_string(used));
    for (pugi::xml_node childs = record.child(kChilds); childs; childs = childs.next_sibling(kChilds)) {
        const std::string relname = Upper(childs.attribute(kRelname).as_string());
        for (pugi::xml_node child = childs.child(kRecord); child; child = child.next_sibling(kRecord)) {
            const TwcRelazione* r = IncomingRelation(table, relname, Upper(child.attribute(kTablename).as_string()));
            if (!r || !r->OwnerTable()) break;
            if (pugi::xml_node f = child.child(kFields)) undo.SetText(f, r->FieldName().c_str(), std::to_string(used));
            ImportRecord(*r->OwnerTable(), tr, child, find, level + 1, undo);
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
    TDocUndo undo;
    return undo.Guard([&] { return TFbTransactionGuard(tr).Run([&] { return ImportRecord(table, tr, record, find, 0, undo); }); });
}

void LoadFromXml(const TwcTable& table, TFbTransaction& tr, pugi::xml_node node, const TCbk_FindRecord& find) {
    TDocUndo undo;
    undo.Guard([&] {
        return TFbTransactionGuard(tr).Run([&] {
            for (pugi::xml_node r = node.child(kRecord); r; r = r.next_sibling()) ImportRecord(table, tr, r, find, 0, undo);
            return 0;
        });
    });
}

pugi::xml_node FindXMLRecord(const TwcTable& table, pugi::xml_node listRecords, int64_t id) {
    for (pugi::xml_node r = listRecords.child(kRecord); r; r = r.next_sibling())
        if (std::string_view(r.name()) == kRecord && table.Nome() == Upper(r.attribute(kTablename).as_string()) &&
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
