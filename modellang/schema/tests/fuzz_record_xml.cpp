// libFuzzer target: record XML as an import reads it, with the database part
// left out. The text is parsed; each RECORD of the list is looked up as the
// import's callers do (by table and id, and its "_ID_NEW_"), and its tree is
// walked as the import walks it (table names, FIELDS, CHILDS through the
// owner relations, bounded depth), each FIELDS filled into the update
// statement of its table, which is prepared but never run.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "modellang/schema/RecordXml.h"
#include "platform/asciicase.h"
#include "platform/convert.h"
#include "platform/error.h"
#include "exchange_model.h"

using namespace korva;
using namespace korva::modellang;

namespace {

void Walk(const TwcProgram& p, pugi::xml_node record, int level) {
    if (level > kMaxRecordDepth) return;
    const TwcTable* table = p.FindTable(UpperAscii(record.attribute("tablename").as_string()));
    pugi::xml_node fields = record.child("FIELDS");
    if (!table || !fields) return;
    int64_t id = 0;
    if (!TryStrToInt64(fields.child("ID").text().as_string(), id) || id <= 0) id = 1;
    TwcQuery q;
    try {
        PrepareSaveDB(*table, q, id);
        XmlToRecord(*table, q, fields);
    } catch (const EKorva&) {
    }
    (void)FindIdNewFromXMLRecord(*table, record.parent(), id);
    for (pugi::xml_node childs = record.child("CHILDS"); childs; childs = childs.next_sibling("CHILDS")) {
        const std::string rel = UpperAscii(childs.attribute("relname").as_string());
        for (int i = 0; i < table->CountTablesRel(); ++i) {
            const auto* r = dynamic_cast<const TwcRelazione*>(table->TablesRel().GetItem(i));
            if (!r || r->Nome() != rel || !r->OwnerTable()) continue;
            for (pugi::xml_node child = childs.child("RECORD"); child; child = child.next_sibling("RECORD"))
                Walk(p, child, level + 1);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const test::Model model;
    pugi::xml_document doc;
    try {
        ParseRecordXml(doc, std::string_view(reinterpret_cast<const char*>(data), size));
    } catch (const EKorva&) {
        return 0;
    }
    for (pugi::xml_node list : {doc.first_child(), static_cast<pugi::xml_node>(doc)}) {
        for (pugi::xml_node r = list.child("RECORD"); r; r = r.next_sibling("RECORD")) {
            for (int i = 0; i < model.p.CountTables(); ++i)
                (void)FindXMLRecord(*model.p.GetTable(i), list, r.attribute("id").as_llong());
            Walk(model.p, r, 0);
        }
    }
    return 0;
}
