#pragma once
// The fixed texts of the model language's tokenizer and of its constant
// grammar. Patterns take their values through FormatMsg (one "%s" or "%d") or
// FormatMsgN (each in order); these texts are byte-exact.

namespace korva::modellang::msg {

// The tokenizer.
inline constexpr char ErrHexDigit[] = "Manca cifra esadecimale";
inline constexpr char ErrExpDigit[] = "Manca cifra parte esponenziale";
inline constexpr char ErrStrEof[] = "Stringa non terminante incontrato fine file";
inline constexpr char ErrStrEol[] = "Stringa non terminante incontrato fine linea";
inline constexpr char ErrCtrlChar[] = "Carattere di controllo non ammesso in stringa";
inline constexpr char ErrCommentEof[] = "Fine file inatteso: manca fine commento";
inline constexpr char ErrCharCode[] = "Manca intero codice ASCII";
inline constexpr char ErrCharRange[] = "Codice ASCII fuori range";
inline constexpr char ErrEscape[] = "Manca carattere escape";
inline constexpr char ErrKeyword[] = "Attesa keyword ma non trovata";
inline constexpr char ErrKeywordN[] = "Attesa keyword %s e non trovata";
inline constexpr char ErrIdent[] = "Atteso identificatore ma non trovato";
inline constexpr char ErrString[] = "Attesa string ma non trovata";
inline constexpr char ErrInteger[] = "Atteso intero ma non valido";
inline constexpr char ErrIntRange[] = "Intero %s è fuori range";
inline constexpr char ErrFloat[] = "Atteso float ma trovato";
inline constexpr char ErrSymbol[] = "Simbolo \"%s\" non presente";
inline constexpr char ErrSequence[] = "Token sequenza %s atteso ma non presente";
// A number the tokenizer cannot convert: "'", the text, ConvertNotValid and
// the kind of value.
inline constexpr char ConvertNotValid[] = "' is not a valid ";
inline constexpr char ConvertInteger[] = "integer value";
inline constexpr char ConvertFloat[] = "floating point value";

// The constant grammar.
inline constexpr char ErrConstNumber[] = "Attesa costante number ma non trovata";
inline constexpr char ErrConstBoolean[] = "Attesa costante boolean \"true o false\" ma non trovata";
inline constexpr char ErrConstScalar[] = "Attesa costante scalare ma non trovata";
inline constexpr char ErrConst[] = "Attesa costante ma non trovata";
// Arrays nested deeper than this are refused so that reading stays within the stack.
inline constexpr char ErrNesting[] = "Annidamento di array oltre il limite di %d";

} // namespace korva::modellang::msg
