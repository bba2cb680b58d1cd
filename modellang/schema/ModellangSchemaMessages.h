#pragma once
// The fixed texts of the model's database schema: record exchange, value
// texts, the record XML and the DDL. Patterns take their values through FormatMsg (one "%s" or "%d") or
// FormatMsgN (each in order); these texts are byte-exact.

namespace korva::modellang::msg {

// Record exchange.
inline constexpr char ErrMissingValue[] = "Manca il valore a ";
// An update must set at least one column.
inline constexpr char ErrNoColumns[] = "Nessuna colonna da aggiornare nella tabella %s";
// A save by ID found no row to update.
inline constexpr char ErrNoRow[] = "Record %d non trovato nella tabella %s";
inline constexpr char ErrNotAColumn[] = "%s non è un campo della tabella %s";

// Value texts.
inline constexpr char ErrBoolean[] = "Valore booleano non valido";
inline constexpr char ErrLength[] = "Lunghezza oltre il limite (max %s caratteri)";
inline constexpr char ErrTipoSconosciuto[] = "Tipo sconosciuto";
// An enumeration or set text that names none of the type's values.
inline constexpr char ErrEnumValue[] = "Valore \"%s\" non previsto dal tipo";
inline constexpr char ErrDecimal[] = "Numero \"%s\" non valido per %d decimali";
// "'", the text, this.
inline constexpr char DecimalInvalid[] = "' is not a valid decimal value";
inline constexpr char DecimalOutOfRange[] = "Decimale fuori range";

// The record XML.
inline constexpr char ErrTablename[] = "Tablename non corrispondente";
inline constexpr char ErrNoFields[] = "Node fields non trovato";
// Record trees nested deeper than this are refused (the import recurses).
inline constexpr char ErrXmlDepth[] = "Annidamento dei record oltre il limite di %d";
inline constexpr char ErrXmlParse[] = "XML non valido: %s";
// Table, relation, the file's ID: a related record neither in the file nor
// found here (by the caller's lookup or by the key the file carries).
inline constexpr char ErrXmlRefUnresolved[] =
    "Tabella %s, relazione %s: il record %s a cui punta non è nel file né si trova in questo archivio; importazione annullata";

// Report lines of the schema check and repair.
// What the model does not know, in a check that would keep it: followed by what it is.
inline constexpr char SchemaExtraKept[] = "extra: kept unless DropUnknown: ";
// A string field whose type change the engine refused: this, table.field,
// SchemaNotConvertibleTo, the column type and the engine's text in brackets.
inline constexpr char SchemaChangeTypeFailed[] = " Change type Field fallito: ";
inline constexpr char SchemaNotConvertibleTo[] = " non convertibile in ";
// A field of another kind whose type differs: this, table.field, SchemaOnlyStringsChangeType.
inline constexpr char SchemaFieldNotRepaired[] = "Campo ";
inline constexpr char SchemaOnlyStringsChangeType[] = " non riparato: la riparazione cambia il tipo solo ai campi stringa";
// Index, table, table.field: an index over a field whose type stayed as it
// was is neither made nor remade over that type.
inline constexpr char SchemaIndexNotRepaired[] = "Index %s della tabella %s non riparato: il campo %s non ha il tipo del modello";

// The DDL and the column types: followed by the rule.
inline constexpr char ForeignKeyRuleUnknown[] = "Regola di foreign key non prevista: ";
// DdlNamePrefix, the name, DdlNameInvalid.
inline constexpr char DdlNamePrefix[] = "Nome \"";
inline constexpr char DdlNameInvalid[] = "\" non valido per il database (da 1 a 31 byte)";
// A field kind without a column type.
inline constexpr char ColumnKindUnknown[] = "Tipo non previsto";

} // namespace korva::modellang::msg
