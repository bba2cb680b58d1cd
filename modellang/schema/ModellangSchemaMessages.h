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
// Table, generator, the ID it gave: an insert refused because the generator
// lags behind the rows (a copy made without it), and the repair.
inline constexpr char ErrGeneratorBehind[] =
    "Tabella %s: il generatore %s è indietro rispetto ai dati (l'ID %s che ha dato esiste già); riallinearlo al massimo ID della tabella (UpdateGeneratori) e ripetere";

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
// Table, relation, the file's ID, the target table: a related record of a
// table without a key, carried by its values.
inline constexpr char ErrXmlRefNoRow[] =
    "Tabella %s, relazione %s: il record %s a cui punta non è nel file e nessun record di %s in questo archivio ha i suoi valori; importazione annullata";
// ... and the number of rows here holding them.
inline constexpr char ErrXmlRefManyRows[] =
    "Tabella %s, relazione %s: il record %s a cui punta non è nel file e %s record di %s in questo archivio hanno i suoi valori; importazione annullata";
// Table, relation, the file's ID: the file carries nothing that tells the row.
inline constexpr char ErrXmlRefUntold[] =
    "Tabella %s, relazione %s: il record %s a cui punta non è nel file e il file non dice quale record sia; importazione annullata";
// Table, relation: records of the file that name each other through NOT NULL relations.
inline constexpr char ErrXmlCycle[] =
    "Tabella %s, relazione %s: i record del file si richiamano in un ciclo di relazioni obbligatorie; importazione annullata";
// Table, the record's ID in the file, the engine's text: a record the
// database refuses (a value its column cannot take, a NOT NULL column the
// file leaves empty, a duplicate key).
inline constexpr char ErrXmlRecordRefused[] =
    "Tabella %s, record %s del file: importazione annullata, nulla è stato scritto; il database rifiuta il record: %s";
// One value, then its XmlConflictLine on the next line.
inline constexpr char ErrXmlConflict[] =
    "Importazione annullata, nulla è stato scritto: 1 valore del file differisce da quello del record di questo archivio trovato per chiave";
// The number of values (more than one), then one XmlConflictLine per line.
inline constexpr char ErrXmlConflicts[] =
    "Importazione annullata, nulla è stato scritto: %s valori del file differiscono da quelli dei record di questo archivio trovati per chiave";
// Table, key (column=value), column, value here, value in the file.
inline constexpr char XmlConflictLine[] = "Tabella %s, chiave %s, campo %s: qui %s, nel file %s";
// More conflicts than the refusal lists: table, column, how many; then
// XmlConflictFirst with the number listed, those conflicts, and
// XmlConflictMore with the number left out.
inline constexpr char XmlConflictCount[] = "Tabella %s, campo %s: %s valori";
inline constexpr char XmlConflictCountOne[] = "Tabella %s, campo %s: 1 valore";
inline constexpr char XmlConflictFirst[] = "I primi %s:";
inline constexpr char XmlConflictMore[] = "... e altri %s";
// A row named by its values, then this with its owner's.
inline constexpr char XmlRowOf[] = " di %s";
// The import's account opens with one line per table: the table, then the
// outcomes that occurred, joined by ", ", each with its count.
inline constexpr char XmlReportTotal[] = "Totale tabella %s: %s";
inline constexpr char XmlTotalInserted[] = "inseriti %s";
inline constexpr char XmlTotalUnchanged[] = "invariati %s";
inline constexpr char XmlTotalUpdated[] = "aggiornati %s";
inline constexpr char XmlTotalKept[] = "tenuti come qui %s";
// Then one line per row: table, ID; an update is followed by its changes
// (column, value before, value from the file), a row kept as it was by the
// values that stayed (column, value here, value in the file).
inline constexpr char XmlReportInserted[] = "Inserito: tabella %s, ID %s";
inline constexpr char XmlReportUnchanged[] = "Invariato: tabella %s, ID %s";
inline constexpr char XmlReportUpdated[] = "Aggiornato: tabella %s, ID %s";
inline constexpr char XmlReportChange[] = "%s %s -> %s";
inline constexpr char XmlReportKept[] = "Tenuto come qui: tabella %s, ID %s";
inline constexpr char XmlReportKeptChange[] = "%s qui %s, nel file %s";

// Report lines of the schema check and repair.
// A change a repair made: the statement it ran.
inline constexpr char SchemaDone[] = "Eseguito: %s";
// Generator, value before, value after.
inline constexpr char SchemaGeneratorMoved[] = "Generatore %s portato da %s a %s";
// table.field, the model's character set.
inline constexpr char SchemaCharSetRepaired[] = "Campo stringa %s - set di caratteri portato a %s";
// What the model does not know, in a check that would keep it: followed by what it is.
inline constexpr char SchemaExtraKept[] = "extra: kept unless DropUnknown: ";
// A string field whose type change the engine refused: this, table.field,
// SchemaNotConvertibleTo, the column type and the engine's text in brackets.
inline constexpr char SchemaChangeTypeFailed[] = " Change type Field fallito: ";
inline constexpr char SchemaNotConvertibleTo[] = " non convertibile in ";
// A field of another kind whose type differs: this, table.field, SchemaOnlyStringsChangeType.
inline constexpr char SchemaFieldNotRepaired[] = "Campo ";
inline constexpr char SchemaOnlyStringsChangeType[] = " non riparato: la riparazione cambia il tipo solo ai campi stringa";
// table.field, the column's character set, the model's.
inline constexpr char SchemaCharSetDiffers[] = "Campo stringa %s - set di caratteri %s, nel modello %s";
// table.field, the model's character set; then the engine's text in brackets when it gave one.
inline constexpr char SchemaCharSetNotRepaired[] = "Campo stringa %s - set di caratteri non portato a %s";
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
