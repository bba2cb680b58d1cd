#pragma once
// The fixed texts of the database layer: the engine's components (connection,
// transaction, query, script, security service), the SQL helpers and the
// delimited-text import and export. Texts built from values keep their
// assembly where they are raised; these are their fixed parts, byte-exact.

namespace korva::msg {

// Every component that needs a connected database.
inline constexpr char DbNotConnected[] = "Database not assigned or not connected";
// Followed by the name and a closing quote.
inline constexpr char DbInvalidIdentifier[] = "Invalid SQL identifier \"";
inline constexpr char DbUnknownConnectionParam[] = "Unknown connection parameter \"";
inline constexpr char DbUnknownTransactionParam[] = "Unknown transaction parameter \"";
inline constexpr char DbTransactionActive[] = "Transaction is active";
inline constexpr char DbTransactionNotActive[] = "Transaction is not active";
inline constexpr char DbServiceNotAttached[] = "Service not attached";
inline constexpr char DbFloatNoLiteral[] = "A float that is not a number or infinite has no SQL literal";

// A row another transaction holds or changed: DbLockStatement, the statement
// (cut) and a closing quote, or DbLockTable and the table; then DbLockHeld, and
// DbLockWaited, the seconds and DbLockSeconds when the wait reached its limit,
// or DbRowChanged; then ": " and the engine's error.
inline constexpr char DbLockStatement[] = "Statement \"";
inline constexpr char DbLockTable[] = "Table ";
inline constexpr char DbLockHeld[] = ": a row is held by another transaction";
inline constexpr char DbLockWaited[] = " (waited ";
inline constexpr char DbLockSeconds[] = " s)";
inline constexpr char DbRowChanged[] = ": a row was changed by another connection since this transaction began";

// Query parameters: DbParamIndex, the index, DbParamOutOfRange.
inline constexpr char DbParamIndex[] = "Parameter index ";
inline constexpr char DbParamOutOfRange[] = " out of range";
// DbParamNamed, the name, DbParamNotFound.
inline constexpr char DbParamNamed[] = "Parameter \"";
inline constexpr char DbParamNotFound[] = "\" not found";
// DbParam, its number, then what is wrong with its value.
inline constexpr char DbParam[] = "Parameter ";
inline constexpr char DbParamFloat[] = ": a float that is not a number or infinite cannot be stored";
// DbParamTextLonger, the limit, DbParamBytes.
inline constexpr char DbParamTextLonger[] = ": text longer than ";
inline constexpr char DbParamBytes[] = " bytes";
inline constexpr char DbCursorClosed[] = "Cursor closed: its transaction has ended";
// Fields: DbField, the name, then one of these (the type's code and ")" after
// DbFieldType).
inline constexpr char DbField[] = "Field '";
inline constexpr char DbFieldNotFound[] = "' not found";
inline constexpr char DbFieldType[] = "' has a type this system does not read (";
inline constexpr char DbFieldNotDateTime[] = "' is not a date or time";

// Scripts.
inline constexpr char DbSetTermNoTerminator[] = "SET TERM without a terminator";
// DbScriptRefused, the statement's number, " \"", the statement, DbScriptEndsTransaction.
inline constexpr char DbScriptRefused[] = "Script refused: statement ";
// A statement the engine refused: DbScriptStatement, its number, " \"", its
// beginning, "\": " and the engine's error.
inline constexpr char DbScriptStatement[] = "Script statement ";
inline constexpr char DbScriptEndsTransaction[] = "\" would end the caller's transaction, which only the caller may commit or roll back";

// Delimited text: the separator and escape character refused before any file
// or row is touched.
inline constexpr char SepIsEsc[] = "The separator cannot be the escape character";
inline constexpr char SepIsHex[] = "The separator cannot be a hexadecimal digit: escaped values contain them";
inline constexpr char SepIsLineEnd[] = "The separator cannot be CR or LF: they end the lines";
inline constexpr char EscIsLineEnd[] = "The escape character cannot be CR or LF: they end the lines";
// Files: each followed by the path, "\". " and the system's error.
inline constexpr char DelimitedCannotCreate[] = "Cannot create file \"";
inline constexpr char DelimitedCannotOpen[] = "Cannot open file \"";
inline constexpr char DelimitedWriteError[] = "Error writing \"";
inline constexpr char DelimitedReadError[] = "Error reading \"";
// Where a value sits: DelimitedRow, the row, DelimitedColumn, the column.
inline constexpr char DelimitedRow[] = "row ";
inline constexpr char DelimitedColumn[] = ", column ";
// DelimitedCharacter, four hexadecimal digits, DelimitedAbove255, where, ")".
inline constexpr char DelimitedCharacter[] = "Character U+";
inline constexpr char DelimitedAbove255[] = " above 255 cannot be written (";
// "'", the token, this, where, ")".
inline constexpr char DelimitedBadEscape[] = "' is not a valid escape: two hexadecimal digits expected (";
inline constexpr char DelimitedBadFloat[] = "' is not a valid floating point value (";

} // namespace korva::msg
