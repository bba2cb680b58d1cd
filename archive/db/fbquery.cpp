/*
 * Runs SQL statements on a transaction and reads their results, with a table helper and a
 * stored-procedure helper built on top. Statement text may use ? or :name markers; each becomes a
 * positional ? before the engine prepares it, and the names are kept per position. Prepare
 * describes the output columns into field records and a zeroed row buffer. Open builds the input
 * message from the current values, then either opens a cursor registered with its transaction or
 * executes once. The typed accessors decode the current row from the buffer. TFbTable resolves a
 * table name and caches one insert statement per column list. TFbStoredProc builds its call from
 * the catalog's input parameter names.
 */
#include "archive/db/fbcomponents.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "archive/db/fbcomponents_detail.h"
#include "platform/convert.h"
#include "platform/numconv.h"

namespace korva {

using namespace Firebird;
using namespace fb_detail;

namespace {

// Longest VARCHAR message a parameter may carry; longer text goes into a blob.
constexpr size_t kMaxVarying = 32765;

// Ends an interface through a call that releases it when it succeeds (free,
// close); on failure the reference is dropped instead. Errors are not reported:
// the caller lets the object go either way.
template <class I, class End>
void EndQuietly(TFbRef<I>& ref, End end) {
    try {
        Status st;
        end(*ref.Get(), &st);
        ref.Forget();
    } catch (const FbException&) {
    }
    // Reached on both paths; after a failed end call this releases the reference that Forget did
    // not drop.
    ref.Reset();
}

// Copies the statement, turning each ? and each :name outside literals and comments into ?, and
// appends one entry per marker: empty for ?, the upper-cased name for :name. For example, "a = :Id
// and b = ?" gives "a = ? and b = ?" with names {"ID", ""}. A name used twice yields two entries.
std::string ReplaceNamedParams(std::string_view sql, std::vector<std::string>& names) {
    std::string out;
    out.reserve(sql.size());
    size_t i = 0;
    const size_t n = sql.size();
    auto isNameChar = [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '$';
    };
    while (i < n) {
        const char c = sql[i];
        if (c == '\'' || c == '"') {
            size_t j = i + 1;
            while (j < n && !(sql[j] == c && (j + 1 >= n || sql[j + 1] != c))) j += (sql[j] == c) ? 2 : 1;
            j = std::min(n, j + 1);
            out.append(sql.substr(i, j - i));
            i = j;
        } else if (c == '-' && i + 1 < n && sql[i + 1] == '-') {
            size_t j = sql.find('\n', i);
            j = j == std::string_view::npos ? n : j;
            out.append(sql.substr(i, j - i));
            i = j;
        } else if (c == '/' && i + 1 < n && sql[i + 1] == '*') {
            size_t j = sql.find("*/", i + 2);
            j = j == std::string_view::npos ? n : j + 2;
            out.append(sql.substr(i, j - i));
            i = j;
        } else if (c == '?') {
            names.emplace_back();
            out += '?';
            ++i;
        } else if (c == ':' && i + 1 < n && isNameChar(sql[i + 1])) {
            size_t j = i + 1;
            while (j < n && isNameChar(sql[j])) ++j;
            names.emplace_back(UpperAscii(sql.substr(i + 1, j - i - 1)));
            out += '?';
            i = j;
        } else {
            out += c;
            ++i;
        }
    }
    return out;
}

// Left-pads with zeros to the width and leaves longer values whole, so (7) gives "07" and (5, 4)
// gives "0005".
std::string TwoDigits(int v, int width = 2) {
    std::string s = std::to_string(v);
    if (s.size() < static_cast<size_t>(width)) s.insert(0, static_cast<size_t>(width) - s.size(), '0');
    return s;
}

std::string DateText(ISC_DATE d) {
    unsigned y = 0, m = 0, day = 0;
    Master()->getUtilInterface()->decodeDate(d, &y, &m, &day);
    return TwoDigits(static_cast<int>(y), 4) + "-" + TwoDigits(static_cast<int>(m)) + "-" + TwoDigits(static_cast<int>(day));
}

// The fraction is printed as four digits, as decoded; frac 500 gives ".0500".
std::string TimeText(ISC_TIME t) {
    unsigned h = 0, m = 0, s = 0, frac = 0;
    Master()->getUtilInterface()->decodeTime(t, &h, &m, &s, &frac);
    return TwoDigits(static_cast<int>(h)) + ":" + TwoDigits(static_cast<int>(m)) + ":" + TwoDigits(static_cast<int>(s)) + "." +
           TwoDigits(static_cast<int>(frac), 4);
}

// Writes an exact numeric from its stored integer and scale. A scale of 0 or more appends zeros,
// so (12, 2) gives "1200" while 0 stays "0". A negative scale inserts a point: for (-5, -3),
// digits "5" are padded to "0005", giving "0.005" and then "-0.005".
std::string ScaledText(int64_t v, int scale) {
    if (scale >= 0) {
        std::string s = std::to_string(v);
        if (v != 0) s.append(static_cast<size_t>(scale), '0');
        return s;
    }
    const bool neg = v < 0;
    // Magnitude as unsigned so that the smallest int64 has one too.
    uint64_t mag = neg ? uint64_t(0) - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
    std::string digits = std::to_string(mag);
    const size_t places = static_cast<size_t>(-scale);
    // Pads to one more digit than the places, so at least one digit stands before the point.
    if (digits.size() <= places) digits.insert(0, places + 1 - digits.size(), '0');
    digits.insert(digits.size() - places, 1, '.');
    return neg ? "-" + digits : digits;
}

} // namespace

// ---------------------------------------------------------------- query

TFbQuery::TFbQuery(TFbTransaction* tr) : Transaction(tr) {}

TFbQuery::~TFbQuery() {
    try {
        Unprepare();
    } catch (...) {
    }
}

// New text drops the prepared statement and every parameter value and name.
void TFbQuery::SetSQL(std::string sql) {
    Unprepare();
    FSQL = std::move(sql);
    FParamNames.clear();
    FParams.clear();
}

// The cursor is closed before the statement that owns it is freed. The input key is cleared so the
// next BindInput builds its message afresh.
void TFbQuery::Unprepare() {
    Close();
    FInMeta.Reset();
    FInDescribed.Reset();
    FOutMeta.Reset();
    FInKey.clear();
    if (FStmt) EndQuietly(FStmt, [](IStatement& stmt, ThrowStatusWrapper* st) { stmt.free(st); });
    FFields.clear();
}

void TFbQuery::Prepare() {
    TFbDatabase* db = Database();
    // A statement is reused only while it was prepared on the current attachment. Reopening the
    // database raises Generation, so a statement from an earlier attachment is freed and prepared
    // again.
    if (FStmt && db && db->Connected() && FStmtGeneration == db->Generation()) return;
    if (FStmt) Unprepare();
    if (!db || !db->Connected()) throw EDatabaseError(msg::DbNotConnected);
    // A query starts its transaction when it is not running yet.
    if (!Transaction->InTransaction()) Transaction->StartTransaction();
    std::vector<std::string> names;
    const std::string text = ReplaceNamedParams(EffectiveSQL(), names);
    Guard([&] {
        Status st;
        FStmt.Reset(db->Handle()->prepare(&st, Transaction->Handle(), 0, text.c_str(), static_cast<unsigned>(db->SQLDialect),
                                          IStatement::PREPARE_PREFETCH_METADATA));
        FStmtType = FStmt->getType(&st);
        FStmtGeneration = db->Generation();
        FInDescribed.Reset(FStmt->getInputMetadata(&st));
        FOutMeta.Reset(FStmt->getOutputMetadata(&st));
        const unsigned nOut = FOutMeta->getCount(&st);
        FFields.resize(nOut);
        for (unsigned i = 0; i < nOut; ++i) {
            TFbField& f = FFields[i];
            f.Name = FOutMeta->getAlias(&st, i);
            // The low bit of a type flags nullability. It is cleared so that Type compares equal
            // to the plain SQL_ constants.
            f.Type = FOutMeta->getType(&st, i) & ~1u;
            f.SubType = FOutMeta->getSubType(&st, i);
            f.Scale = FOutMeta->getScale(&st, i);
            f.Length = FOutMeta->getLength(&st, i);
            f.CharSet = FOutMeta->getCharSet(&st, i);
            f.Nullable = FOutMeta->isNullable(&st, i);
            f.Offset = FOutMeta->getOffset(&st, i);
            f.NullOffset = FOutMeta->getNullOffset(&st, i);
        }
        FOutBuf.assign(FOutMeta->getMessageLength(&st), 0);
        const unsigned nIn = FInDescribed->getCount(&st);
        // If the markers found in the text disagree with the engine's count, the list is cut or
        // padded with empty names to that count, and padded positions cannot be set by name.
        if (names.size() != nIn) names.resize(nIn);
    });
    FParamNames = std::move(names);
    // resize keeps values already set up to the new count, so parameters set before preparing
    // survive.
    FParams.resize(FParamNames.size());
}

// Before Prepare the count comes from the text alone. FParams grows to fit but never shrinks here,
// so earlier values stay.
size_t TFbQuery::ParamCount() {
    if (!FStmt) {
        // Counting needs no connection: the markers of the text are the parameters.
        std::vector<std::string> names;
        ReplaceNamedParams(EffectiveSQL(), names);
        if (FParams.size() < names.size()) FParams.resize(names.size());
        FParamNames = names;
        return names.size();
    }
    return FParams.size();
}

void TFbQuery::SetParam(size_t i, TFbValue v) {
    // An index beyond the known count first recounts from the text, so values can be set before
    // the statement is prepared.
    if (FParams.size() <= i) ParamCount();
    if (i >= FParams.size()) throw EDatabaseError(msg::DbParamIndex + std::to_string(i) + msg::DbParamOutOfRange);
    FParams[i] = std::move(v);
}

// Every marker with that name gets the value, so :ID used twice fills both positions. A leading
// colon and letter case are ignored.
void TFbQuery::SetParam(const std::string& name, TFbValue v) {
    ParamCount();
    const std::string key = UpperAscii(name.starts_with(':') ? name.substr(1) : name);
    bool found = false;
    for (size_t i = 0; i < FParamNames.size(); ++i)
        if (FParamNames[i] == key) {
            FParams[i] = v;
            found = true;
        }
    if (!found) throw EDatabaseError(msg::DbParamNamed + name + msg::DbParamNotFound);
}

// The message shape follows each value's kind rather than the described type, leaving conversion
// to the engine. The key records the variant index of each parameter plus a blob flag or the
// rounded text room. The metadata and buffer are rebuilt only when the key differs from the last
// one.
void TFbQuery::BindInput() {
    Status st;
    const unsigned n = static_cast<unsigned>(FParams.size());
    // The message shape: one entry per parameter; strings round their room up
    // so that a run of rows rebuilds the message rarely.
    std::string key;
    std::vector<unsigned> room(n, 0);
    for (unsigned i = 0; i < n; ++i) {
        const TFbValue& v = FParams[i];
        const unsigned described = FInDescribed->getType(&st, i) & ~1u;
        key += static_cast<char>('0' + v.V.index());
        // NaN and infinities are refused before anything is built or sent.
        if (const auto* d = std::get_if<double>(&v.V); d && !std::isfinite(*d))
            throw EDatabaseError(msg::DbParam + std::to_string(i + 1) + msg::DbParamFloat);
        if (const auto* s = std::get_if<std::string>(&v.V)) {
            if (described == SQL_BLOB) {
                key += 'B';
                continue;
            }
            if (s->size() > kMaxVarying)
                throw EDatabaseError(msg::DbParam + std::to_string(i + 1) + msg::DbParamTextLonger +
                                     std::to_string(kMaxVarying) + msg::DbParamBytes);
            // Room is the next power of two from 32, capped at kMaxVarying. For example, 40 bytes
            // get 64, and 20000 get 32768, capped to 32765. Later rows whose text stays within the
            // same room reuse the message.
            unsigned r = 32;
            while (r < s->size()) r *= 2;
            room[i] = std::min<unsigned>(r, kMaxVarying);
            key += std::to_string(room[i]);
        }
        key += ',';
    }
    if (key != FInKey || !FInMeta) {
        FInMeta.Reset();
        TFbRef<IMetadataBuilder> b(FInDescribed->getBuilder(&st));
        for (unsigned i = 0; i < n; ++i) {
            const TFbValue& v = FParams[i];
            const unsigned described = FInDescribed->getType(&st, i) & ~1u;
            const unsigned cs = FInDescribed->getCharSet(&st, i);
            // A null keeps the described type; only its null flag is set below.
            if (v.IsNull()) {
                continue;  // the described type, flagged null
            } else if (std::holds_alternative<int64_t>(v.V)) {
                b->setType(&st, i, SQL_INT64);
                b->setLength(&st, i, 8);
                b->setScale(&st, i, 0);
            } else if (std::holds_alternative<double>(v.V)) {
                b->setType(&st, i, SQL_DOUBLE);
                b->setLength(&st, i, 8);
                b->setScale(&st, i, 0);
            } else if (std::holds_alternative<bool>(v.V)) {
                // A bool goes as BOOLEAN when the engine described that type, and otherwise as a
                // 32-bit integer 0 or 1.
                if (described == SQL_BOOLEAN) continue;
                b->setType(&st, i, SQL_LONG);
                b->setLength(&st, i, 4);
                b->setScale(&st, i, 0);
            } else if (described == SQL_BLOB) {
                continue;
            } else {
                b->setType(&st, i, SQL_VARYING);
                b->setLength(&st, i, room[i]);
                // Bytes for text of no character set go as they are.
                const bool raw = cs == kCsOctets || (cs == kCsNone && (described == SQL_TEXT || described == SQL_VARYING));
                // Other text is declared in the client's character set so that the engine
                // transliterates it.
                b->setCharSet(&st, i, raw ? cs : Database()->ClientCharSet());
            }
        }
        FInMeta.Reset(b->getMetadata(&st));
        FInKey = key;
        // The buffer is zeroed, and offsets come from the built metadata, not from the described
        // one.
        FInBuf.assign(FInMeta->getMessageLength(&st), 0);
    }
    for (unsigned i = 0; i < n; ++i) {
        const TFbValue& v = FParams[i];
        unsigned char* data = FInBuf.data() + FInMeta->getOffset(&st, i);
        auto* nul = reinterpret_cast<int16_t*>(FInBuf.data() + FInMeta->getNullOffset(&st, i));
        *nul = v.IsNull() ? -1 : 0;
        if (v.IsNull()) continue;
        const unsigned type = FInMeta->getType(&st, i) & ~1u;
        if (const auto* iv = std::get_if<int64_t>(&v.V)) {
            std::memcpy(data, iv, 8);
        } else if (const auto* dv = std::get_if<double>(&v.V)) {
            std::memcpy(data, dv, 8);
        } else if (const auto* bv = std::get_if<bool>(&v.V)) {
            if (type == SQL_BOOLEAN)
                *data = *bv ? 1 : 0;
            else {
                const int32_t x = *bv ? 1 : 0;
                std::memcpy(data, &x, 4);
            }
        } else if (const auto* sv = std::get_if<std::string>(&v.V)) {
            if (type == SQL_BLOB) {
                ISC_QUAD id{};
                TFbRef<IBlob> blob(Database()->Handle()->createBlob(&st, Transaction->Handle(), &id, 0, nullptr));
                // Writes 32768-byte segments, so 70000 bytes go as 32768 + 32768 + 4464. An empty
                // string makes an empty blob.
                for (size_t pos = 0; pos < sv->size(); pos += 32768) {
                    const size_t len = std::min<size_t>(32768, sv->size() - pos);
                    blob->putSegment(&st, static_cast<unsigned>(len), sv->data() + pos);
                }
                blob->close(&st);
                blob.Forget();
                std::memcpy(data, &id, sizeof id);
            } else {
                // The size was capped at kMaxVarying above and never exceeds the room, so the
                // 16-bit length cannot wrap and the text fits its slot.
                const uint16_t len = static_cast<uint16_t>(sv->size());
                std::memcpy(data, &len, 2);
                std::memcpy(data + 2, sv->data(), sv->size());
            }
        }
    }
}

void TFbQuery::Open() {
    Close();
    Prepare();
    // A statement reused from an earlier Prepare skips Prepare's own start, so the transaction is
    // started here when it is not running.
    if (!Transaction->InTransaction()) Transaction->StartTransaction();
    // Lock and update-conflict errors from binding, opening, the first fetch or execution are
    // reported naming the table.
    GuardStatement(Database()->Handle(), EffectiveSQL(), Transaction->EffectiveLockTimeout(), [&] {
        BindInput();
        Status st;
        const bool cursor = FStmtType == isc_info_sql_stmt_select || FStmtType == isc_info_sql_stmt_select_for_upd;
        const unsigned char* in = FInBuf.empty() ? nullptr : FInBuf.data();
        if (cursor) {
            // Space is reserved before the cursor opens, so the push_back after it cannot throw
            // and leave an open cursor unregistered.
            Transaction->FCursors.reserve(Transaction->FCursors.size() + 1);
            FCursor.Reset(FStmt->openCursor(&st, Transaction->Handle(), FInMeta.Get(), const_cast<unsigned char*>(in), FOutMeta.Get(), 0));
            FCursorTr = Transaction;
            FCursorTr->FCursors.push_back(this);
            FActive = true;
            FBof = true;
            // The first row is fetched at once, so Eof is already true after Open when the result
            // is empty.
            FEof = FCursor->fetchNext(&st, FOutBuf.data()) != IStatus::RESULT_OK;
            FRowsAffected = 0;
        } else {
            FStmt->execute(&st, Transaction->Handle(), FInMeta.Get(), const_cast<unsigned char*>(in), FOutMeta.Get(),
                           FFields.empty() ? nullptr : FOutBuf.data());
            FRowsAffected = static_cast<int64_t>(FStmt->getAffectedRecords(&st));
            // A statement with output but no cursor returns one row into the buffer, which stays
            // readable as the current row. Without output fields the query is inactive and at its
            // end.
            FActive = !FFields.empty();
            FBof = true;
            FEof = FFields.empty();
        }
    });
}

void TFbQuery::Close() { CloseCursor(false); }

// With keepRow set, the current row stays readable in the buffer but the cursor is gone, and Next
// then throws. Without it the query becomes inactive and every field reads as null.
void TFbQuery::CloseCursor(bool keepRow) noexcept {
    if (FCursor) {
        const TFbDatabase* db = FCursorTr ? FCursorTr->FDb : nullptr;
        if (db && db->Connected()) {
            EndQuietly(FCursor, [](IResultSet& cursor, ThrowStatusWrapper* st) { cursor.close(st); });
        } else {
            // Its connection has ended: any call into the client would touch it.
            FCursor.Forget();
        }
    }
    if (FCursorTr) {
        std::erase(FCursorTr->FCursors, this);
        FCursorTr = nullptr;
    }
    FCursorEnded = keepRow;
    if (!keepRow) {
        FActive = false;
        FEof = FBof = true;
    }
}

// Bof clears on the first step. With no cursor, as for a single executed row, one step reaches the
// end.
void TFbQuery::Next() {
    if (FEof) return;
    if (FCursorEnded) throw EDatabaseError(msg::DbCursorClosed);
    FBof = false;
    if (!FCursor) {
        FEof = true;
        return;
    }
    Guard([&] {
        Status st;
        FEof = FCursor->fetchNext(&st, FOutBuf.data()) != IStatus::RESULT_OK;
    });
}

int TFbQuery::FindField(std::string_view name) const {
    for (size_t i = 0; i < FFields.size(); ++i)
        if (SameTextAscii(FFields[i].Name, name)) return static_cast<int>(i);
    return -1;
}

size_t TFbQuery::FieldIndex(std::string_view name) const {
    const int i = FindField(name);
    if (i < 0) throw EDatabaseError(msg::DbField + std::string(name) + msg::DbFieldNotFound);
    return static_cast<size_t>(i);
}

// at() throws for a bad index. A query that is closed reads every field as null, and otherwise the
// 16-bit indicator at NullOffset decides.
bool TFbQuery::IsNull(size_t i) const {
    const TFbField& f = FFields.at(i);
    if (FEof && !FActive) return true;
    int16_t nul = 0;
    std::memcpy(&nul, FOutBuf.data() + f.NullOffset, 2);
    return nul != 0;
}

// CHAR keeps its padding and VARCHAR uses its 2-byte length prefix. A blob is read whole in the
// query's transaction. Any other type falls back to its AsString text.
std::string TFbQuery::RawBytes(size_t i) const {
    if (IsNull(i)) return {};
    const TFbField& f = FFields[i];
    const unsigned char* p = FOutBuf.data() + f.Offset;
    switch (f.Type) {
    case SQL_TEXT:
        return std::string(reinterpret_cast<const char*>(p), f.Length);
    case SQL_VARYING: {
        uint16_t len = 0;
        std::memcpy(&len, p, 2);
        return std::string(reinterpret_cast<const char*>(p + 2), len);
    }
    case SQL_BLOB:
        return Guard([&] {
            Status st;
            ISC_QUAD id;
            std::memcpy(&id, p, sizeof id);
            TFbRef<IBlob> blob(Database()->Handle()->openBlob(&st, Transaction->Handle(), &id, 0, nullptr));
            std::string out;
            char buf[32768];
            for (;;) {
                unsigned got = 0;
                // RESULT_SEGMENT means the segment was longer than the buffer. Both results append
                // what was read, and reading goes on until neither is returned.
                const int r = blob->getSegment(&st, sizeof buf, buf, &got);
                if (r == IStatus::RESULT_OK || r == IStatus::RESULT_SEGMENT)
                    out.append(buf, got);
                else
                    break;
            }
            blob->close(&st);
            blob.Forget();
            return out;
        });
    default:
        return AsString(i);
    }
}

namespace {

// memcpy reads values at any offset of the message buffer without alignment demands.
template <class T>
T Load(const unsigned char* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

bool IsExact(const TFbField& f) { return f.Type == SQL_SHORT || f.Type == SQL_LONG || f.Type == SQL_INT64; }

// The stored integer of an exact numeric (its scale not applied).
int64_t ExactValue(const TFbField& f, const unsigned char* p) {
    return f.Type == SQL_SHORT ? Load<int16_t>(p) : f.Type == SQL_LONG ? Load<int32_t>(p) : Load<int64_t>(p);
}

double FloatValue(const TFbField& f, const unsigned char* p) { return f.Type == SQL_FLOAT ? Load<float>(p) : Load<double>(p); }

TDateTime DateValue(ISC_DATE d) {
    unsigned y = 0, m = 0, day = 0;
    Master()->getUtilInterface()->decodeDate(d, &y, &m, &day);
    return EncodeDate(static_cast<int>(y), static_cast<int>(m), static_cast<int>(day));
}

TDateTime TimeValue(ISC_TIME t) {
    unsigned h = 0, m = 0, s = 0, frac = 0;
    Master()->getUtilInterface()->decodeTime(t, &h, &m, &s, &frac);
    // Gives the time as a fraction of a day, with frac in ten-thousandths of a second, so
    // 12:00:00.0000 gives 0.5.
    return (h * 3600.0 + m * 60.0 + s + frac / 10000.0) / 86400.0;
}

} // namespace

std::string TFbQuery::AsString(size_t i) const {
    if (IsNull(i)) return {};
    const TFbField& f = FFields[i];
    const unsigned char* p = FOutBuf.data() + f.Offset;
    switch (f.Type) {
    case SQL_TEXT: {
        std::string s(reinterpret_cast<const char*>(p), f.Length);
        // Trailing blanks of CHAR are padding and are trimmed, except for OCTETS, whose bytes are
        // kept.
        if (f.CharSet != kCsOctets)
            while (!s.empty() && s.back() == ' ') s.pop_back();
        return s;
    }
    case SQL_VARYING:
    case SQL_BLOB:
        return RawBytes(i);
    case SQL_SHORT:
    case SQL_LONG:
    case SQL_INT64:
        return ScaledText(ExactValue(f, p), f.Scale);
    case SQL_FLOAT: {
        const float v = Load<float>(p);
        if (v == 0 && std::signbit(v)) return "-0";  // the sign of zero survives a round trip
        return FloatToStr(v, '.');
    }
    case SQL_DOUBLE:
    case SQL_D_FLOAT: {
        const double v = Load<double>(p);
        if (v == 0 && std::signbit(v)) return "-0";
        return FloatToStr(v, '.');
    }
    case SQL_TYPE_DATE:
        return DateText(Load<ISC_DATE>(p));
    case SQL_TYPE_TIME:
        return TimeText(Load<ISC_TIME>(p));
    case SQL_TIMESTAMP: {
        const auto ts = Load<ISC_TIMESTAMP>(p);
        return DateText(ts.timestamp_date) + " " + TimeText(ts.timestamp_time);
    }
    case SQL_BOOLEAN:
        return *p ? "TRUE" : "FALSE";
    default:
        // Types not handled above throw, naming the field and the type number.
        throw EDatabaseError(msg::DbField + f.Name + msg::DbFieldType + std::to_string(f.Type) + ")");
    }
}

// Null reads as 0. Exact numerics with scale 0 are returned directly and text is parsed after
// trimming blanks. Anything else goes through AsFloat and RoundToInt64.
int64_t TFbQuery::AsInteger(size_t i) const {
    if (IsNull(i)) return 0;
    const TFbField& f = FFields[i];
    const unsigned char* p = FOutBuf.data() + f.Offset;
    if (IsExact(f) && f.Scale == 0) return ExactValue(f, p);
    if (f.Type == SQL_BOOLEAN) return *p ? 1 : 0;
    if (f.Type == SQL_TEXT || f.Type == SQL_VARYING) return StrToInt64(numconv::TrimBlanks(AsString(i)));
    return numconv::RoundToInt64(AsFloat(i));
}

double TFbQuery::AsFloat(size_t i) const {
    if (IsNull(i)) return 0;
    const TFbField& f = FFields[i];
    const unsigned char* p = FOutBuf.data() + f.Offset;
    if (f.Type == SQL_FLOAT || f.Type == SQL_DOUBLE || f.Type == SQL_D_FLOAT) return FloatValue(f, p);
    // Dates and times give their TDateTime number. Exact numerics go through their decimal text so
    // that the scale applies, so stored 12345 at scale -2 reads as "123.45".
    if (f.Type == SQL_TYPE_DATE || f.Type == SQL_TYPE_TIME || f.Type == SQL_TIMESTAMP) return AsDateTime(i);
    return StrToFloat(AsString(i), '.');
}

TDateTime TFbQuery::AsDateTime(size_t i) const {
    if (IsNull(i)) return 0;
    const TFbField& f = FFields[i];
    const unsigned char* p = FOutBuf.data() + f.Offset;
    switch (f.Type) {
    case SQL_TYPE_DATE:
        return DateValue(Load<ISC_DATE>(p));
    case SQL_TYPE_TIME:
        return TimeValue(Load<ISC_TIME>(p));
    case SQL_TIMESTAMP: {
        const auto ts = Load<ISC_TIMESTAMP>(p);
        // A TIMESTAMP combines its date and time parts through ComposeDateTime.
        return ComposeDateTime(DateValue(ts.timestamp_date), TimeValue(ts.timestamp_time));
    }
    default:
        throw EDatabaseError(msg::DbField + f.Name + msg::DbFieldNotDateTime);
    }
}

// ---------------------------------------------------------------- table

TFbTable::~TFbTable() = default;

// Resolved once per TableName value. A plain identifier is looked up exactly as written in the
// catalog, and it is upper-cased when no table has that name, since the engine folds unquoted
// names. For example, "orders" becomes "ORDERS" unless a table named "orders" exists.
const std::string& TFbTable::SqlName() {
    if (FSqlName.empty() || FNameFor != TableName) {
        // Only an empty name or one over 31 characters throws here. Other non-identifiers, for
        // example names with spaces, are kept as given and quoted.
        if (TableName.empty() || TableName.size() > 31) CheckSqlIdentifier(TableName);
        std::string name = TableName;
        if (IsSqlIdentifier(TableName)) {
            // Unquoted, the name would be folded to upper case: that form
            // unless a table has the name exactly as given.
            TFbQuery q(Transaction);
            q.SetSQL("select count(*) from RDB$RELATIONS where RDB$RELATION_NAME = ?");
            q.SetParam(0, TableName);
            q.Open();
            if (q.AsInteger(0) == 0)
                for (char& c : name)
                    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        }
        FSqlName = QuoteIdentifier(name);
        FStoredName = name;
        FNameFor = TableName;
        // Cached inserts embed the old name, so they are dropped.
        FInserts.clear();
    }
    return FSqlName;
}

const std::string& TFbTable::StoredName() {
    SqlName();
    return FStoredName;
}

void TFbTable::OpenTable() {
    std::string sql = "select * from " + SqlName();
    // Filter is appended as raw SQL text after where.
    if (!Filter.empty()) sql += " where " + Filter;
    SetSQL(std::move(sql));
    Open();
}

void TFbTable::Insert(const std::vector<std::string>& names, const std::vector<TFbValue>& values) {
    const std::string& table = SqlName();  // before a statement is looked up: a new name drops them
    // Column names come from the table's own metadata: quoted, they match exactly.
    std::string key;
    for (const std::string& n : names) key += QuoteIdentifier(n) + ",";
    // One prepared insert per column list. The key is the quoted names in order, so the same
    // columns in another order get their own statement.
    auto& q = FInserts[key];
    if (!q) {
        q = std::make_unique<TFbQuery>(Transaction);
        std::string sql = "insert into " + table;
        if (names.empty())
            sql += " default values";
        else {
            sql += " (";
            for (size_t i = 0; i < names.size(); ++i) sql += (i ? ", " : "") + QuoteIdentifier(names[i]);
            sql += ") values (";
            for (size_t i = 0; i < names.size(); ++i) sql += i ? ", ?" : "?";
            sql += ")";
        }
        q->SetSQL(std::move(sql));
    }
    // The table's transaction may have changed since the query was cached.
    q->Transaction = Transaction;
    // More values than columns throw in SetParam. With fewer values, the later parameters keep
    // what the previous insert set.
    for (size_t i = 0; i < values.size(); ++i) q->SetParam(i, values[i]);
    q->ExecSQL();
}

// ---------------------------------------------------------------- stored procedure

void TFbStoredProc::UnprepareProc() {
    Unprepare();
    FInputs.clear();
}

// Builds "execute procedure NAME (:A, :B, ...)" from the catalog's parameter names in number
// order, so values can then be set by name. The procedure name must pass the identifier check and
// is upper-cased before the lookup.
void TFbStoredProc::PrepareProc() {
    UnprepareProc();
    const std::string name = UpperAscii(CheckSqlIdentifier(StoredProcName));
    TFbQuery q(Transaction);
    q.SetSQL(
        "select trim(RDB$PARAMETER_NAME) from RDB$PROCEDURE_PARAMETERS "
        "where RDB$PROCEDURE_NAME = ? and RDB$PARAMETER_TYPE = 0 order by RDB$PARAMETER_NUMBER");
    q.SetParam(0, name);
    q.Open();
    std::string sql = "execute procedure " + name;
    for (; !q.Eof(); q.Next()) {
        // trim in the query strips the CHAR padding of the catalog names, so the markers match the
        // names exactly.
        const std::string p = q.AsString(0);
        sql += FInputs.empty() ? " (:" : ", :";
        sql += p;
        FInputs.push_back(p);
    }
    if (!FInputs.empty()) sql += ")";
    SetSQL(sql);
    Prepare();
}

} // namespace korva
