#pragma once
// Rows of model tables as XML record trees, and back:
//
//   <RECORD tablename="T" id="7">
//     <FIELDS ID="7"> <ID>7</ID> <NOME>...</NOME> <ID_R>3</ID_R> ... </FIELDS>
//     <CHILDS relname="R"> <RECORD tablename="U" ...>...</RECORD> ... </CHILDS>
//   </RECORD>
//
// Value texts are the same in every process and locale: numbers with "." and
// no grouping, decimals exact, dates "yyyy-mm-dd", times "hh:nn:ss.zzzz",
// binary fields in hexadecimal; a NULL value is an empty element with the
// attribute null="1", so NULL and an empty text stay apart. Beside a
// relation's ID_R the export writes the key of the row it names (the fields
// of a unique index over fields; for a table without one, all its fields),
// unless the row is the exported parent:
//     <_REF_ relname="R" tablename="U" ID="5"> <ID>5</ID> <CODICE>...</CODICE> </_REF_>
// so that an import elsewhere finds that row's copy. An import adds
// "_ID_NEW_" to each FIELDS: the ID the row was stored under.
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <pugixml.hpp>

#include "modellang/schema/ModellangSchemaMessages.h"
#include "modellang/schema/RecordExchange.h"

namespace korva::modellang {

// Levels of owner-child records below the first. Each level nests two
// elements (RECORD, CHILDS), so the deepest value stands about 2 x 120 + 3
// elements down: within the 256 levels that common XML readers accept, with
// room for the caller's own wrapping elements.
inline constexpr int kMaxRecordDepth = 120;

// May add content to an exported FIELDS element; qryTemp is a scratch query
// on the export's transaction.
using TCbk_ToXML = std::function<void(const TwcTable& tb, TFbQuery& qryDati, pugi::xml_node fields, TFbQuery& qryTemp)>;
// Decides only what it answers for an imported FIELDS element: an ID above 0
// is the row to update (the caller's choice, never a conflict; with no row
// under it the record is stored under a new ID); a negative answer stores the
// record under a new ID; 0 leaves it to the import's own matching (its row
// found by key or values, inserted when nothing matches). Also asked, with
// the target table and its _REF_ element (or one holding only ID), for the
// row here that a relation to a record outside the file names: an ID above 0
// is that row, 0 (or less) leaves it to the carried key.
using TCbk_FindRecord = std::function<int64_t(const TwcTable& tb, pugi::xml_node fields, TFbQuery& qryTemp)>;

// Appends FIELDS of the query's current row to node.
void RecordToXml(const TwcTable& table, TFbQuery& q, pugi::xml_node node, const TCbk_ToXML& cbk = {});
// Appends the RECORD of row id (nothing when there is none). With depth, the
// rows of owner-child relations pointing to the table follow in CHILDS, each
// row once even when the data has cycles; deeper than kMaxRecordDepth levels
// raises ErrXmlDepth. Starts and ends the transaction when it is not active.
// On failure nothing is left appended to node.
void SaveToXml(const TwcTable& table, TFbTransaction& tr, int64_t id, pugi::xml_node node, bool isDepthChilds,
               const TCbk_ToXML& cbk = {});
// Fills the statement's parameters from a FIELDS element.
void XmlToRecord(const TwcTable& table, TwcQuery& q, pugi::xml_node fields);

// What an import does with a row here found by the key of a record whose
// other values (relations included) differ: a key match without the same ID
// cannot tell a correction from another site's record under the same key, so
// by default (Refuse) the import is refused, naming each difference, and
// writes nothing. FileWins writes the file's values over those rows;
// KeepHere leaves them as they are and stores the rest of the file (new
// records, a new child of a kept row included), naming in the account each
// value that stayed.
enum class TXmlConflict { Refuse, FileWins, KeepHere };

// What an import did, row by row in the order it stored them.
struct TXmlImportReport {
    enum TKind { Inserted, Unchanged, Updated, Kept };
    // A relation's values name the row by its key, or by its values for a
    // table without one.
    struct TChange {
        std::string field, here, file;  // column, value here before, value from the file
    };
    struct TRow {
        TKind kind;
        std::string table;
        int64_t id;                    // the row's ID here
        std::vector<TChange> changes;  // an update's changed columns
    };
    std::vector<TRow> rows;
    struct TTotal {
        std::string table;
        std::array<size_t, 4> count;  // rows by TKind
    };
    // Per table, in the order first stored.
    std::vector<TTotal> Totals() const;
    // In the module's language: one line of totals per table, then one line
    // per row.
    std::vector<std::string> Lines() const;
};

struct TXmlImportOptions {
    TXmlConflict conflicts = TXmlConflict::Refuse;
    TXmlImportReport* report = nullptr;  // filled with what a successful import did
};

// Imports one RECORD (and its CHILDS), all or nothing: whatever ends an
// import with an error (conflicts, a NOT NULL cycle, a lagging generator, a
// value or relation the database refuses, any engine error) leaves nothing of
// the file in the database: the import's own transaction is rolled back, and
// in the caller's transaction the import's work is undone back to where it
// began (a savepoint), so the caller's own work stays and may be committed;
// when even that cannot be undone the caller's transaction is rolled back
// whole. A column the file does not carry (a site on an older model) is left
// as stored and is never a conflict; one it carries, empty or marked null
// too, is compared and written. A record's copy here takes its
// update (or is left as it is when it holds every value already): the row
// holding its unique key (the columns of a unique index of the model),
// whatever its ID; for a table without one, a row of the record's owner here
// (of the table, when it has no owner) holding all its values.
// Otherwise it is inserted under a new ID, so a row of here is never changed
// by another site's record. A row found by its key that holds other values is
// updated only when the options let the file's values win, left as it is
// when they keep what is here; otherwise the import is refused with
// ErrXmlConflict(s), listing each value (past 20, the count per table and
// field, then the first 20). The records of
// the file are stored before the records that name them, whatever the
// file's order; a relation in a cycle is set once its record is stored
// (compared, on a row found by key, as any value), and a
// cycle through NOT NULL relations is refused (ErrXmlCycle). A relation value
// naming a record outside the file goes to the row find gives for that table
// (passed the carried key, or an element holding only the ID), else to the
// row the file carries it as (by its key, or for a table without one by all
// its values: one row must agree), else the import is refused before
// anything is written. An ID chosen by find for the record itself is the
// caller's choice and is updated without conflict. Returns the ID used. On
// failure the document is left as it was.
int64_t LoadRecordFromXml(const TwcTable& table, TFbTransaction& tr, pugi::xml_node record, const TCbk_FindRecord& find = {},
                          const TXmlImportOptions& options = {});
// Imports every RECORD child of node from the first one on, as one import,
// and gives its account.
TXmlImportReport LoadFromXml(const TwcTable& table, TFbTransaction& tr, pugi::xml_node node, const TCbk_FindRecord& find = {},
                             const TXmlImportOptions& options = {});
// The exported RECORD of this table with that "id" among listRecords' children.
pugi::xml_node FindXMLRecord(const TwcTable& table, pugi::xml_node listRecords, int64_t id);
// Its "_ID_NEW_", or -1.
int64_t FindIdNewFromXMLRecord(const TwcTable& table, pugi::xml_node listRecords, int64_t id);

// Parses record XML text (no DTD, no entities beyond the predefined ones);
// raises ErrXmlParse with the parser's description.
void ParseRecordXml(pugi::xml_document& doc, std::string_view text);

} // namespace korva::modellang
