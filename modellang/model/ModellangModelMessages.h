#pragma once
// The fixed texts of the model objects: types, tables, fields, relations and
// the names they give the database. Patterns take their values through FormatMsg (one "%s" or "%d") or
// FormatMsgN (each in order); these texts are byte-exact.

namespace korva::modellang::msg {

inline constexpr char ErrLenDecimal[] = "Occorre un intero tra 1 e 13";
inline constexpr char ErrLenString[] = "Occorre un intero tra 1 e 4096";
inline constexpr char ErrLenNone[] = "Non è possibile usare LEN per questo tipo";
inline constexpr char ErrValuesLimit[] = "Numero di valori oltre il limite";
inline constexpr char ErrIdRange[] = "Valore dell'id fuori range";
inline constexpr char ErrIdDup[] = "Valore dell'id duplicato";
inline constexpr char ErrMissingType[] = "Type \"%s\" non esistente";
inline constexpr char ErrMissingTable[] = "Tabella \"%s\" non esistente";
inline constexpr char ErrNotTable[] = "\"%s\" non è una tabella";
inline constexpr char ErrMissingMember[] = "Field o Rel \"%s\" non esistente";
inline constexpr char ErrWrongMember[] = "\"%s\" non è un field o relazione";
// The database cannot index binary values (they are stored as blobs).
inline constexpr char ErrBinaryIndex[] = "Field \"%s\" di tipo BINARY non indicizzabile";
// Link table missing: table name, then the multi-relation table's name.
inline constexpr char ErrMissingLinkTable[] = "Tabella \"%s\" inesistente per multirelazione %s";
inline constexpr char ErrMultiRel1[] = "Tabella 1 non specificata in multirelazione";
inline constexpr char ErrMultiRel2[] = "Tabella 2 non specificata in multirelazione";
// A link table between a table and itself would hold two relations of one name.
inline constexpr char ErrMultiRelSame[] = "Multirelazione tra la tabella %s e se stessa";
// Relation columns are "ID_" + relation name; a field of that form would be
// taken for one by the schema check.
inline constexpr char ErrFieldRelColumn[] = "Field %s: il prefisso ID_ è riservato alle relazioni";
inline constexpr char ErrVersionRange[] = "Numero di versione %s fuori range (0..65535)";
// Database names derived from the model (generators, constraints, indexes...).
inline constexpr char ErrDbNameLength[] = "Nome %s oltre il limite di %d caratteri";
inline constexpr char ErrDbNameDup[] = "Nome %s generato due volte nel database";

} // namespace korva::modellang::msg
