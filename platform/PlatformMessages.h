#pragma once

// The fixed texts of the platform's failures. Texts built from values keep their
// assembly at the throw; the parts here are its fixed words.

namespace korva {

namespace msg {

// The TCP client.
inline constexpr char ReadTimeout[] = "Read timed out";
inline constexpr char ConnectTimeout[] = "Connect timed out";
inline constexpr char ClosedByPeer[] = "Connection closed by peer";
inline constexpr char SocketNotConnected[] = "Not connected";
inline constexpr char SendTimeout[] = "Send timed out";
// A failed socket call: this, the error number, the call in brackets, then the system's text.
inline constexpr char SocketError[] = "Socket error # ";
inline constexpr char SocketAlreadyConnected[] = "Already connected";
// A host name that does not resolve: this, the host, then the resolver's text.
inline constexpr char SocketResolveError[] = "Socket error (resolve ";

// The print spooler: PrintSpoolRefused, the printer, "\": ", then the
// spooler's own words or one of the texts below.
inline constexpr char PrintSpoolRefused[] = "The print spooler did not take the job for \"";
inline constexpr char PrintSpoolTimedOut[] = "no answer within ";  // + the time-out in ms
inline constexpr char PrintSpoolExit[] = "its client ended with status ";  // + the status
// The why when the spooler's client program is not installed: this, the
// client's path, then PrintSpoolNoClientWhy.
inline constexpr char PrintSpoolNoClient[] = "the spooler's client program ";
inline constexpr char PrintSpoolNoClientWhy[] = " is not installed (package cups-client)";

// The settings store and its file.
// A value read as a kind it does not hold: this, the value's name, "'", where
// it lies (SettingsInSection, the key's path, "]", SettingsOfFile, the file,
// "\"", each when known), SettingsStoredAs, the kind it holds,
// SettingsExpected and the kind read; for a size, SettingsStoredAs, the bytes
// held, SettingsBytesExpected, the bytes read and SettingsBytes.
inline constexpr char SettingsInvalidType[] = "Invalid data type for '";
inline constexpr char SettingsStoredAs[] = ": stored as ";
inline constexpr char SettingsExpected[] = ", read as ";
inline constexpr char SettingsBytesExpected[] = " bytes, read as ";
inline constexpr char SettingsBytes[] = " bytes";
inline constexpr char SettingsKindText[] = "text";
inline constexpr char SettingsKindInteger[] = "an integer";
inline constexpr char SettingsKindBytes[] = "bytes";
// A value that is not there: this, the value's name, "'", then where as above.
inline constexpr char SettingsValueMissing[] = "Missing value '";
inline constexpr char SettingsInSection[] = " in section [";
inline constexpr char SettingsOfFile[] = " of settings file \"";
// Then the key path in quotes.
inline constexpr char SettingsEmptyKeyName[] = "Invalid key name: an empty name in \"";
// A value name with a control character, then the name in quotes.
inline constexpr char SettingsInvalidValueName[] = "Invalid value name \"";
// A settings file that does not parse: this, the line number, then one of the reasons below.
inline constexpr char SettingsFileLine[] = "Settings file, line ";
inline constexpr char SettingsNoHeader[] = "the file does not start with REGEDIT4";
inline constexpr char SettingsKeyUnclosed[] = "a key line without its closing bracket";
// A key outside the file's root: this, the key, SettingsKeyLiesOutside, then the root in quotes.
inline constexpr char SettingsKeyOutside[] = "the key \"";
inline constexpr char SettingsKeyLiesOutside[] = "\" lies outside \"";
inline constexpr char SettingsValueBeforeKey[] = "a value before the first key";
inline constexpr char SettingsQuoteUnclosed[] = "a quoted text without its closing quote";
inline constexpr char SettingsContinuedAtEnd[] = "a continued line at the end of the file";
// After the offending character in quotes.
inline constexpr char SettingsNotHexDigit[] = "\" is not a hexadecimal digit";
inline constexpr char SettingsHalfByte[] = "a byte of one hexadecimal digit";
inline constexpr char SettingsBytesNoCommas[] = "bytes not separated by commas";
inline constexpr char SettingsNeitherKeyNorValue[] = "a line that is neither a key nor a value";
inline constexpr char SettingsEqualsExpected[] = "'=' expected after the value name";
inline constexpr char SettingsTextAfterQuote[] = "text after the closing quote";
inline constexpr char SettingsDwordDigits[] = "a dword needs one to eight hexadecimal digits";
inline constexpr char SettingsUnknownKind[] = "a value of a kind this store does not hold";
// The settings file that cannot be opened: this, its path, then the system's text.
inline constexpr char SettingsCannotOpen[] = "Cannot open \"";
// As SettingsCannotOpen, for a failed read.
inline constexpr char SettingsCannotRead[] = "Cannot read \"";
// A settings file with no text: this, its path, then SettingsEmptyOrUnreadable.
inline constexpr char SettingsFile[] = "Settings file \"";
inline constexpr char SettingsEmptyOrUnreadable[] = "\" is empty or unreadable";
// As SettingsCannotOpen, for the file or its replacement being written.
inline constexpr char SettingsCannotWrite[] = "Cannot write \"";

// Dates, folders, libraries, locks.
inline constexpr char DateEncode[] = "Invalid argument to date encode";
inline constexpr char TimeEncode[] = "Invalid argument to time encode";
// Then the XDG variable's name and NoUserFolderWhy.
inline constexpr char NoUserFolder[] = "No folder for the user's files: ";
inline constexpr char NoUserFolderWhy[] = " and HOME hold no absolute path and the user has no home folder";
// A shared library that does not load: this, its name, then the loader's reason.
inline constexpr char CannotLoadLibrary[] = "Cannot load ";
// A missing symbol: this, its name, FunctionNotFoundIn, then the library.
inline constexpr char FunctionPrefix[] = "Function ";
inline constexpr char FunctionNotFoundIn[] = " not found in ";
// The lock file that cannot be opened, before the system's text.
inline constexpr char LockHandleFailed[] = "Fallito creazione handle file di lock: ";
// A lock that cannot be taken, before the system's text.
inline constexpr char LockFailed[] = "Fallito lock file: ";

// Files and streams.
// Then the path in quotes and the system's text.
inline constexpr char CannotCreateFile[] = "Cannot create file \"";
// Then the path in quotes and the system's text or NotARegularFile.
inline constexpr char CannotOpenFile[] = "Cannot open file \"";
inline constexpr char NotARegularFile[] = "\". Not a regular file";
inline constexpr char StreamReadError[] = "Stream read error";
inline constexpr char StreamWriteError[] = "Stream write error";

// Conversions.
// After the text in single quotes that does not convert.
inline constexpr char NotValidInteger[] = "' is not a valid integer value";
// As NotValidInteger, for a floating-point value.
inline constexpr char NotValidFloat[] = "' is not a valid floating point value";
// Integer division or remainder by zero.
inline constexpr char DivisionByZero[] = "Division by zero";
// An index or value outside the range a routine accepts; raised by the layers above.
inline constexpr char RangeCheckError[] = "Range check error";
} // namespace msg

} // namespace korva
