#pragma once

// The fixed texts of the DICOM utilities' failures: hash tables, value trees,
// text scanning, the cipher and JSON reading.

namespace korva {

namespace msg {

// Hash tables and value trees.
// An empty key given to a hash table or a value tree.
inline constexpr char KeyMissing[] = "Key non specificata";
// Then the index and a closing bracket.
inline constexpr char ListIndexOutOfBounds[] = "List index out of bounds (";
inline constexpr char EmptyHashKey[] = "Key a lunghezza 0 in table hash";

// Text scanning and dates.
inline constexpr char CharNotFound[] = "Carattere non trovato";
// A number with more digits than the field allows.
inline constexpr char ScanIntError[] = "ScanInt error";
inline constexpr char DateFormatWrong[] = "Formato data non corretto";
inline constexpr char TimeFormatWrong[] = "Formato time non corretto";
inline constexpr char TwoDigitHexExpected[] = "Atteso esadecimale con due cifre";

// The cipher.
inline constexpr char CipherKeyLength[] = "Key non \xC3\xA8 di 16 bytes";
inline constexpr char CipherTextLength[] = "Str da decriptare non ha una lunghezza multipla di 8 bytes";

// JSON reading of a value tree (returned as text, not thrown).
// A document the reader refuses, with no more precise reason.
inline constexpr char JsonParseError[] = "JSON parse error";
// Then the 1-based offset and the reason below.
inline constexpr char JsonParseErrorAtByte[] = "JSON parse error at byte ";
inline constexpr char JsonNulCharacter[] = ": NUL character";
// An integer no value can hold exactly: this, its digits, then JsonNotExact.
inline constexpr char JsonInteger[] = ": integer ";
inline constexpr char JsonNotExact[] = " cannot be held exactly";
// A member name the tree cannot hold as a key.
inline constexpr char JsonEmptyKey[] = ": empty member name";
// Then the deepest nesting allowed.
inline constexpr char JsonNestingDeeper[] = "JSON nesting deeper than ";
} // namespace msg

} // namespace korva
