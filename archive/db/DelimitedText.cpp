// Delimited text import and export of whole tables.
//
// The file holds one byte per character (codes 0..255), CR LF line ends, a
// header line of field names, and one line per row; a value's control
// characters, separator and escape character are written as the escape
// character plus two upper-case hexadecimal digits, so no raw separator, CR or
// LF ever appears inside a value. A NULL is written as empty text and an empty
// value imports as an unset field (NULL or the column's default), except in a
// NOT NULL text column, which cannot hold NULL and takes it as empty text.
// An empty text in a column that can hold NULL is written as the escape
// character alone (a token no escape form produces), so it comes back empty.
//
// Field text uses fixed forms that the engine casts back: dates
// "yyyy-mm-dd", times "hh:nn:ss.zzzz", exact numerics in decimal, booleans
// "TRUE"/"FALSE"; floats in their shortest exact text with ".", read back by
// our own reader so that every value returns bit for bit. Text with a character above 255 cannot
// be written and fails with its row and column.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <utility>
#include <ibase.h>

#include "archive/db/ArchiveDbMessages.h"
#include "archive/db/DelimitedText_detail.h"
#include "archive/db/IBDati.h"
#include "archive/db/fbcomponents_detail.h"
#include "platform/codepage.h"
#include "platform/convert.h"
#include "platform/replacefile.h"
#include "platform/system.h"

namespace korva {

using delimited_detail::LineReader;
using delimited_detail::NextToken;
using delimited_detail::TrimControls;
using fb_detail::kCsNone;
using fb_detail::kCsOctets;

namespace {

const char kHex[] = "0123456789ABCDEF";

bool IsTextField(const TFbField& f) { return f.Type == SQL_TEXT || f.Type == SQL_VARYING || f.Type == SQL_BLOB; }

// Values carried as the bytes they are: OCTETS, binary blobs, and text of no
// character set (its bytes have no meaning as characters of another set).
bool IsRawField(const TFbField& f) {
    return f.CharSet == kCsOctets || (f.Type == SQL_BLOB && f.SubType != 1) || (f.CharSet == kCsNone && IsTextField(f));
}

std::string Where(size_t row, size_t col) {
    return msg::DelimitedRow + std::to_string(row) + msg::DelimitedColumn + std::to_string(col);
}

// UTF-8 text to one byte per character; a character above 255 fails. A byte
// that starts no valid sequence stands for itself.
std::string ToLatin1(const std::string& utf8, size_t row, size_t col) {
    size_t k = 0;
    while (k < utf8.size() && static_cast<unsigned char>(utf8[k]) < 0x80) ++k;
    if (k == utf8.size()) return utf8;
    std::string out(utf8, 0, k);
    while (k < utf8.size()) {
        const size_t at = k;
        const char32_t cp = codepage::NextCodePoint(utf8, k);
        if (cp == 0xFFFD && k == at + 1) {
            out += utf8[at];
        } else if (cp > 0xFF) {
            throw EKorva(msg::DelimitedCharacter + std::string(1, kHex[(cp >> 12) & 15]) + kHex[(cp >> 8) & 15] +
                         kHex[(cp >> 4) & 15] + kHex[cp & 15] + msg::DelimitedAbove255 + Where(row, col) + ")");
        } else {
            out += static_cast<char>(cp);
        }
    }
    return out;
}

std::string Latin1ToUtf8(const std::string& s) {
    size_t k = 0;
    while (k < s.size() && static_cast<unsigned char>(s[k]) < 0x80) ++k;
    if (k == s.size()) return s;
    std::string out(s, 0, k);
    for (; k < s.size(); ++k) codepage::AppendUtf8(out, static_cast<unsigned char>(s[k]));
    return out;
}

// Writes the export into a temporary sibling of the target that replaces it
// only when the whole table is written: a failed export leaves the previous
// file as it was. The file holds patient data: mode 0600, whatever a replaced
// file had.
class Writer {
public:
    explicit Writer(const std::string& path) : FPath(path), FFile(path) {
        do FFd = ::open(FFile.TempPath().c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        while (FFd < 0 && errno == EINTR);
        if (FFd < 0 || ::fchmod(FFd, 0600) != 0) throw EFOpenError(msg::DelimitedCannotCreate + path + "\". " + LastErrorText());
    }
    ~Writer() {
        if (FFd >= 0) ::close(FFd);
    }
    std::string& Buf() { return FBuf; }
    void FlushIfFull() {
        if (FBuf.size() >= (1u << 16)) Flush();
    }
    void Flush() {
        size_t done = 0;
        while (done < FBuf.size()) {
            const ssize_t w = ::write(FFd, FBuf.data() + done, FBuf.size() - done);
            if (w < 0 && errno == EINTR) continue;
            if (w < 0) throw EStreamError(msg::DelimitedWriteError + FPath + "\". " + LastErrorText());
            done += static_cast<size_t>(w);
        }
        FBuf.clear();
    }
    // Everything written: the file takes the target's name.
    void Commit() {
        Flush();
        const int fd = std::exchange(FFd, -1);
        if (::close(fd) != 0) throw EStreamError(msg::DelimitedWriteError + FPath + "\". " + LastErrorText());
        FFile.Commit();
    }

private:
    std::string FPath;
    TReplaceFile FFile;
    int FFd = -1;
    std::string FBuf;
};

// A separator equal to the escape character, or one that an escape form
// (escape character and two upper-case hexadecimal digits) contains, would
// split values apart; a CR or LF as either one would cut rows apart: refused
// before any file or row is touched.
void CheckDelimiters(char sepChar, char escChar) {
    if (sepChar == '\r' || sepChar == '\n') throw EKorva(msg::SepIsLineEnd);
    if (escChar == '\r' || escChar == '\n') throw EKorva(msg::EscIsLineEnd);
    if (sepChar == escChar) throw EKorva(msg::SepIsEsc);
    if ((sepChar >= '0' && sepChar <= '9') || (sepChar >= 'A' && sepChar <= 'F')) throw EKorva(msg::SepIsHex);
}

} // namespace

std::string EncodeDelimited(std::string_view s, char sepChar, char escChar) {
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u < 32 || c == sepChar || c == escChar) {
            out += escChar;
            out += kHex[u >> 4];
            out += kHex[u & 15];
        } else {
            out += c;
        }
    }
    return out;
}

std::string DecodeDelimited(std::string_view token, char escChar, const std::string& where) {
    if (token.find(escChar) == std::string_view::npos) return std::string(token);
    std::string out;
    out.reserve(token.size());
    for (size_t i = 0; i < token.size(); ++i) {
        if (token[i] != escChar) {
            out += token[i];
            continue;
        }
        const int hi = i + 1 < token.size() ? HexDigit(token[i + 1]) : -1;
        const int lo = i + 2 < token.size() ? HexDigit(token[i + 2]) : -1;
        if (hi < 0 || lo < 0)
            throw EConvertError("'" + std::string(token.substr(i, 3)) + msg::DelimitedBadEscape +
                                where + ")");
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    return out;
}

void TDBDati::ExportTable(const std::string& pathFileName, const std::string& tableName, char sepChar, char escChar) {
    CheckDelimiters(sepChar, escChar);
    Writer w(pathFileName);
    TFbTransactionGuard(*FTrans, TFbTransactionGuard::OwnOnly).Run([&] {
        auto t = CreateAndOpenTable(tableName, "");
        std::string& buf = w.Buf();
        for (size_t c = 0; c < t->FieldCount(); ++c) {
            if (c) buf += sepChar;
            buf += ToLatin1(t->Field(c).Name, 0, c + 1);
        }
        buf += "\r\n";
        std::vector<bool> raw(t->FieldCount());
        for (size_t c = 0; c < t->FieldCount(); ++c) raw[c] = IsRawField(t->Field(c));
        for (size_t row = 1; !t->Eof(); t->Next(), ++row) {
            for (size_t c = 0; c < t->FieldCount(); ++c) {
                if (c) buf += sepChar;
                if (t->IsNull(c)) continue;
                // The bytes of a raw field as stored (a CHAR of no character
                // set without its blank padding, as for text).
                const std::string text = raw[c] ? t->AsString(c) : ToLatin1(t->AsString(c), row, c + 1);
                if (text.empty() && t->Field(c).Nullable)
                    buf += escChar;
                else
                    buf += EncodeDelimited(text, sepChar, escChar);
            }
            buf += "\r\n";
            w.FlushIfFull();
        }
    });
    w.Commit();
}

namespace {

// Rows copied in with the IDs the file holds leave the generators that hand
// out the table's new IDs behind, and the next insert would draw an ID a row
// already holds. The generators the table's triggers use, and GEN_<table>,
// are moved up to the highest ID; one already past it stays.
void RaiseGenerators(TFbTransaction& tr, TFbTable& t) {
    const int at = t.FindField("ID");
    if (at < 0) return;
    const TFbField& id = t.Field(static_cast<size_t>(at));
    if (id.Scale != 0 || (id.Type != SQL_SHORT && id.Type != SQL_LONG && id.Type != SQL_INT64)) return;
    const std::string& table = t.StoredName();
    TFbQuery q(&tr);
    q.SetSQL("select max(" + QuoteIdentifier(id.Name) + ") from " + QuoteIdentifier(table));
    q.Open();
    if (q.IsNull(0)) return;
    const int64_t maxId = q.AsInteger(0);
    std::set<std::string> generators;
    q.SetSQL("select distinct trim(d.RDB$DEPENDED_ON_NAME) from RDB$DEPENDENCIES d join RDB$TRIGGERS g on "
             "g.RDB$TRIGGER_NAME = d.RDB$DEPENDENT_NAME where g.RDB$RELATION_NAME = ? and d.RDB$DEPENDED_ON_TYPE = 14");
    q.SetParam(0, table);
    for (q.Open(); !q.Eof(); q.Next()) generators.insert(q.AsString(0));
    q.SetSQL("select trim(RDB$GENERATOR_NAME) from RDB$GENERATORS where RDB$GENERATOR_NAME = ?");
    q.SetParam(0, "GEN_" + table);
    for (q.Open(); !q.Eof(); q.Next()) generators.insert(q.AsString(0));
    for (const std::string& g : generators) {
        q.SetSQL("select gen_id(" + QuoteIdentifier(g) + ", 0) from RDB$DATABASE");
        q.Open();
        const int64_t current = q.AsInteger(0);
        if (current >= maxId) continue;
        q.SetSQL("select gen_id(" + QuoteIdentifier(g) + ", " + std::to_string(maxId - current) + ") from RDB$DATABASE");
        q.Open();
    }
}

} // namespace

void TDBDati::ImportTable(const std::string& pathFileName, const std::string& tableName, int /*stepsCommit*/, char sepChar,
                          char escChar) {
    CheckDelimiters(sepChar, escChar);
    LineReader r(pathFileName);
    TFbTransactionGuard(*FTrans, TFbTransactionGuard::OwnOnly).Run([&] {
        auto t = CreateAndOpenTable(tableName, "");
        t->Close();
        std::string line;
        if (r.ReadLine(line)) {
            // Header: each file column's field, -1 for a name no field has.
            std::vector<int> cols;
            size_t cursor = 0;
            std::string_view tok;
            while (NextToken(line, cursor, sepChar, tok)) cols.push_back(t->FindField(TrimControls(tok)));
            std::vector<std::string> names;
            std::vector<TFbValue> values;
            for (size_t row = 1; r.ReadLine(line); ++row) {
                names.clear();
                values.clear();
                cursor = 0;
                for (size_t c = 0; c < cols.size(); ++c) {
                    if (!NextToken(line, cursor, sepChar, tok)) tok = {};
                    if (cols[c] < 0) continue;
                    const TFbField& f = t->Field(static_cast<size_t>(cols[c]));
                    std::string text;
                    if (tok.size() == 1 && tok[0] == escChar) {
                        // the empty-text form: assigned as it stands
                    } else if (tok.empty()) {
                        if (f.Nullable || !IsTextField(f)) continue;
                    } else {
                        text = DecodeDelimited(tok, escChar, Where(row, c + 1));
                    }
                    names.push_back(f.Name);
                    if (f.Type == SQL_FLOAT || f.Type == SQL_DOUBLE) {
                        // Our own reader, so that the shortest text of the export
                        // gives back the very same value (the sign of zero too).
                        double v = 0;
                        if (!TryStrToFloat(text, v, '.'))
                            throw EConvertError("'" + text + msg::DelimitedBadFloat + Where(row, c + 1) + ")");
                        values.emplace_back(v);
                    } else {
                        values.emplace_back(IsRawField(f) ? std::move(text) : Latin1ToUtf8(text));
                    }
                }
                t->Insert(names, values);
            }
        }
        RaiseGenerators(*FTrans, *t);
    });
}

} // namespace korva
