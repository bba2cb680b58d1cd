#pragma once
// The fixed texts of the model compiler: declarations, expressions,
// statements and visual objects. Patterns take their values through FormatMsg (one "%s" or "%d") or
// FormatMsgN (each in order); these texts are byte-exact.

namespace korva::modellang::msg {

inline constexpr char ErrMenuItem[] = "Item menù non valido";
inline constexpr char ErrNameLength[] = "Lunghezza di nameObject oltre il limite di %d";
inline constexpr char ErrTypeExists[] = "Tipo %s già esistente";
inline constexpr char ErrTypeDecl[] = "Dichiarazione tipo non trovata";
inline constexpr char ErrTypeNotFound[] = "Tipo %s non trovato";
inline constexpr char ErrTableExists[] = "Table %s già esistente";
inline constexpr char ErrParagExists[] = "Paragrafo %s già esistente";
inline constexpr char ErrFieldExists[] = "Field %s già esistente";
inline constexpr char ErrIndexExists[] = "Index %s già esistente";
inline constexpr char ErrRelationExists[] = "Relazione %s già esistente";
inline constexpr char ErrRelationKind[] = "Manca tipo relazione";
inline constexpr char ErrItemTable[] = "Manca itemTable, cioè type, field,...";
inline constexpr char ErrTableFileName[] = "Nome tabella %s in file esterno non coincidente con %s";
inline constexpr char ErrInFile[] = "Errore in file %s, linea %d pos %d";
inline constexpr char ErrLinkedTable[] = "Non tabella relazionata %s non coincide con %s";
inline constexpr char ErrCounterExists[] = "Contatore %s già esistente";
inline constexpr char ErrTableNotFound[] = "Table %s non trovata";
inline constexpr char ErrPropName[] = "Manca nome proprietà";
// The word as written, the first character a name cannot hold.
inline constexpr char ErrNameCharacter[] = "Nome \"%s\" non valido: il carattere \"%s\" non può stare in un nome (solo lettere A-Z, cifre e _)";
// Nested blocks, menus, expressions, statements and panels beyond the limit.
inline constexpr char ErrDepth[] = "Annidamento oltre il limite di %d";
// Expressions, statements and visual objects.
inline constexpr char ErrFactor[] = "Atteso fattore ma non trovato";
inline constexpr char ErrArrayItem[] = "Array item non trovato: atteso \"[\" o \"(\"";
inline constexpr char ErrStatement[] = "Attesa istruzione ma non trovata";
inline constexpr char ErrCompoundVisual[] = "Atteso compoundVisualObj ma non trovato";
inline constexpr char ErrSimpleVisual[] = "Atteso simpleVisualObj ma non trovato";
inline constexpr char ErrVisual[] = "Atteso VisualObj ma non trovato";
inline constexpr char ErrColumns[] = "Numero di colonne fuori range";
// An expression's operand asked for outside 1..3 (a fault of the caller).
inline constexpr char ExpressionOperandIndex[] = "TExpression operand";

} // namespace korva::modellang::msg
