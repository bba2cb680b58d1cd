/*
 * Parses and builds HL7 text. A segment holds fields; each field holds repetitions of components
 * of subcomponents as three nested vectors. Setters work top-down: SetSegment splits on the field
 * separator, SetField on the repetition separator, SetRepetition on the component separator and
 * SetComponent on the subcomponent separator. Getters join the pieces back in the same order. Each
 * text setter checks the size and piece count before anything is split. The segment and its fields
 * share one set of separators, which SetSeparators passes down to the fields.
 */
#include "archive/pacs/HL7.h"

#include <algorithm>

#include "archive/pacs/ArchivePacsMessages.h"
#include "platform/convert.h"
#include "platform/error.h"

namespace korva {

namespace {

void CheckIndex(int i) {
    if (i < 0) throw EKorva(msg::Hl7NegativeIndex);
}

// Turns an index or count into size_t and throws on a negative value, so no later cast can wrap a
// negative number into a huge size.
size_t Idx(int i) {
    CheckIndex(i);
    return static_cast<size_t>(i);
}

// Joins the items with sep, mapping each one through text. An empty vector gives an empty string,
// and a single item gives no separator.
template <class V>
std::string Join(const std::vector<V>& items, char sep, auto&& text) {
    std::string out;
    for (size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out += sep;
        out += text(items[i]);
    }
    return out;
}

constexpr const char* kTooLong = msg::Hl7SegmentTooLong;
constexpr const char* kTooManyPieces = msg::Hl7TooManyPieces;

void CheckSize(std::string_view text) {
    if (text.size() > HL7MaxSegmentSize) throw EKorva(kTooLong);
}

// Checks the text against both bounds before anything is split or stored:
// every separator of the four levels counts as one more piece.
void CheckSegmentText(std::string_view text, const THL7Separators& seps) {
    CheckSize(text);
    size_t pieces = 0;
    for (const char c : text)
        if (c == seps.FieldSep || c == seps.ComponentSep || c == seps.SubComponentSep || c == seps.RepetitionSep)
            ++pieces;
    // Counts separators, not pieces, so n separators mean n+1 pieces. The >= test therefore lets
    // through at most HL7MaxPieces pieces.
    if (pieces >= HL7MaxPieces) throw EKorva(kTooManyPieces);
}

} // namespace

size_t HL7NextSeparator(std::string_view text, size_t start, char separator, char /*escape*/) {
    // An escape sequence is skipped only when its closing escape character
    // comes before the next separator, and an escape with no closing one
    // before it is a plain character; so a sequence never hides a separator
    // and the next separator is simply the first one at or after `start`. A
    // value ending in an escape thus never hides the separator after it, and
    // the joined text of a segment always splits as it was built. One pass.
    const size_t p = start < text.size() ? text.find(separator, start) : std::string_view::npos;
    // A start at or past the end gives text.size(), and that is what ends HL7Split's loop.
    return p == std::string_view::npos ? text.size() : p;
}

// For "A|B|" split on '|', the pieces are "A" and "B": the trailing separator moves pos to 4 and
// the loop stops, so no empty last piece is made. "|A" gives "" and "A", and an empty text gives
// no pieces at all.
std::vector<std::string> HL7Split(std::string_view text, char separator, char escape) {
    CheckSize(text);
    const size_t count = static_cast<size_t>(std::count(text.begin(), text.end(), separator));
    // Repeats the bound for the one separator split here, because HL7Split is also called
    // directly.
    if (count >= HL7MaxPieces) throw EKorva(kTooManyPieces);
    std::vector<std::string> pieces;
    pieces.reserve(count + 1);
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t next = HL7NextSeparator(text, pos, separator, escape);
        pieces.emplace_back(text.substr(pos, next - pos));
        pos = next + 1;
    }
    return pieces;
}

// Replaces each escape sequence that has a closing escape with what it stands for. With '\' as the
// escape and '|' as the field separator, "a\F\b" decodes to "a|b".
std::string HL7Decode(std::string_view text, const THL7Separators& seps) {
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        // An escape character with no closing one later in the text is copied as a plain
        // character.
        const size_t close = text[i] == seps.Escape ? text.find(seps.Escape, i + 1) : std::string_view::npos;
        if (close == std::string_view::npos) {
            out += text[i++];
            continue;
        }
        const std::string_view body = text.substr(i + 1, close - i - 1);
        bool known = true;
        if (body == "F") out += seps.FieldSep;
        else if (body == "S") out += seps.ComponentSep;
        else if (body == "T") out += seps.SubComponentSep;
        else if (body == "R") out += seps.RepetitionSep;
        else if (body == "E") out += seps.Escape;
        else if (body.size() >= 3 && body.size() % 2 == 1 && body[0] == 'X') {
            std::string bytes;
            for (size_t k = 1; k < body.size() && known; k += 2) {
                const int hi = HexDigit(body[k]), lo = HexDigit(body[k + 1]);
                if (hi < 0 || lo < 0 || hi > 7) known = false;  // ASCII only: no broken UTF-8
                else bytes += static_cast<char>(hi * 16 + lo);
            }
            // If any pair is not hex, or is above 0x7F, the bytes already decoded are dropped and
            // the whole sequence is kept as written.
            if (known) out += bytes;
        } else {
            known = false;
        }
        // An unknown sequence such as "\Z\" is copied verbatim with both of its escape characters.
        if (!known) out.append(text.substr(i, close - i + 1));
        i = close + 1;
    }
    return out;
}

// Does the reverse of HL7Decode. Separators and the escape become F, S, T, R and E sequences.
// Bytes below 0x20 and 0x7F become X sequences, so CR becomes "\X0D\", and HL7Decode accepts all
// of them back. Bytes from 0x80 up pass through raw.
std::string HL7Encode(std::string_view text, const THL7Separators& seps) {
    std::string out;
    out.reserve(text.size());
    const char e = seps.Escape;
    for (const char c : text) {
        if (c == seps.FieldSep) (out += e) += "F", out += e;
        else if (c == seps.ComponentSep) (out += e) += "S", out += e;
        else if (c == seps.SubComponentSep) (out += e) += "T", out += e;
        else if (c == seps.RepetitionSep) (out += e) += "R", out += e;
        else if (c == e) (out += e) += "E", out += e;
        else if (static_cast<unsigned char>(c) < 0x20 || c == '\x7F') {
            // Control bytes (CR, the segment's end, among them) never travel raw.
            static const char hex[] = "0123456789ABCDEF";
            const auto b = static_cast<unsigned char>(c);
            ((((out += e) += 'X') += hex[b >> 4]) += hex[b & 15]) += e;
        } else {
            out += c;
        }
    }
    return out;
}

// An empty text gives 0. A length of 4 is read as YYYY, 6 as YYYYMM, and 8 or more as YYYYMMDD,
// ignoring anything after the eighth character. So "199905" gives 1 May 1999, while lengths 1 to
// 3, 5 and 7 throw. A date that does not exist, such as "19991301", throws EConvertError with the
// text quoted.
TDateTime HL7ToDate(std::string_view text) {
    if (text.empty()) return 0;
    // The reduced forms stand for the first day of the year or month.
    if (text.size() < 8 && text.size() != 4 && text.size() != 6) throw EKorva(msg::Hl7DateTooShort);
    const int year = StrToInt(text.substr(0, 4));
    const int month = text.size() >= 6 ? StrToInt(text.substr(4, 2)) : 1;
    const int day = text.size() >= 8 ? StrToInt(text.substr(6, 2)) : 1;
    TDateTime d = 0;
    if (!TryEncodeDate(year, month, day, d)) throw EConvertError("'" + std::string(text) + msg::Hl7DateInvalid);
    return d;
}

// THL7Field

void THL7Field::SetValueCount(int n) { FValues.resize(Idx(n)); }

// Getters return 0 or "" when an index is out of range and never grow the field. Only setters grow
// it.
int THL7Field::GetComponentCount(int rep) const {
    const size_t r = Idx(rep);
    return r < FValues.size() ? static_cast<int>(FValues[r].size()) : 0;
}

// Grows the repetitions to include rep, then resizes that repetition's components to n. This may
// cut components off the end.
void THL7Field::SetComponentCount(int rep, int n) {
    const size_t r = Idx(rep), c = Idx(n);
    if (FValues.size() <= r) FValues.resize(r + 1);
    FValues[r].resize(c);
}

int THL7Field::GetSubComponentCount(int rep, int comp) const {
    const size_t r = Idx(rep), c = Idx(comp);
    if (r >= FValues.size() || c >= FValues[r].size()) return 0;
    return static_cast<int>(FValues[r][c].size());
}

void THL7Field::SetSubComponentCount(int rep, int comp, int n) {
    const size_t r = Idx(rep), c = Idx(comp), s = Idx(n);
    if (FValues.size() <= r) FValues.resize(r + 1);
    if (FValues[r].size() <= c) FValues[r].resize(c + 1);
    FValues[r][c].resize(s);
}

std::string THL7Field::GetSubComponent(int rep, int comp, int sub) const {
    const size_t r = Idx(rep), c = Idx(comp), s = Idx(sub);
    if (r >= FValues.size() || c >= FValues[r].size() || s >= FValues[r][c].size()) return {};
    return FValues[r][c][s];
}

// Refuses CR and the four separators, so that Field() always splits back into the same pieces. The
// escape character is allowed.
void THL7Field::SetSubComponent(int rep, int comp, const std::string& text, int sub) {
    const size_t r = Idx(rep), c = Idx(comp), s = Idx(sub);
    for (const char ch : text)
        if (ch == '\r' || ch == FSeps.FieldSep || ch == FSeps.ComponentSep || ch == FSeps.SubComponentSep ||
            ch == FSeps.RepetitionSep)
            throw EKorva(msg::Hl7CharacterRefused);
    if (FValues.size() <= r) FValues.resize(r + 1);
    if (FValues[r].size() <= c) FValues[r].resize(c + 1);
    if (FValues[r][c].size() <= s) FValues[r][c].resize(s + 1);
    FValues[r][c][s] = text;
}

// Stores the text as one repetition with one component and one subcomponent, without any checks.
// This is how MSH-2 is kept, because its characters are the separators themselves.
void THL7Field::SetRaw(std::string text) { FValues = {{{std::move(text)}}}; }

std::string THL7Field::GetComponent(int rep, int comp) const {
    const size_t r = Idx(rep), c = Idx(comp);
    if (r >= FValues.size() || c >= FValues[r].size()) return {};
    return Join(FValues[r][c], FSeps.SubComponentSep, [](const std::string& s) { return s; });
}

// Setting the count first drops old subcomponents beyond the new pieces. An empty text leaves the
// component with no subcomponents.
void THL7Field::SetComponent(int rep, int comp, std::string_view text) {
    CheckSegmentText(text, FSeps);
    const std::vector<std::string> pieces = HL7Split(text, FSeps.SubComponentSep, FSeps.Escape);
    SetSubComponentCount(rep, comp, static_cast<int>(pieces.size()));
    for (size_t i = 0; i < pieces.size(); ++i) SetSubComponent(rep, comp, pieces[i], static_cast<int>(i));
}

std::string THL7Field::GetRepetition(int rep) const {
    const size_t r = Idx(rep);
    if (r >= FValues.size()) return {};
    std::string out;
    for (size_t c = 0; c < FValues[r].size(); ++c) {
        if (c > 0) out += FSeps.ComponentSep;
        out += GetComponent(rep, static_cast<int>(c));
    }
    return out;
}

void THL7Field::SetRepetition(int rep, std::string_view text) {
    CheckSegmentText(text, FSeps);
    const std::vector<std::string> pieces = HL7Split(text, FSeps.ComponentSep, FSeps.Escape);
    SetComponentCount(rep, static_cast<int>(pieces.size()));
    for (size_t i = 0; i < pieces.size(); ++i) SetComponent(rep, static_cast<int>(i), pieces[i]);
}

std::string THL7Field::Field() const {
    std::string out;
    for (size_t r = 0; r < FValues.size(); ++r) {
        if (r > 0) out += FSeps.RepetitionSep;
        out += GetRepetition(static_cast<int>(r));
    }
    return out;
}

// With '~' as the repetition separator and '^' as the component separator, "a^b~c" becomes two
// repetitions: "a" and "b" in the first, "c" in the second.
void THL7Field::SetField(std::string_view text) {
    CheckSegmentText(text, FSeps);
    const std::vector<std::string> pieces = HL7Split(text, FSeps.RepetitionSep, FSeps.Escape);
    SetValueCount(static_cast<int>(pieces.size()));
    for (size_t i = 0; i < pieces.size(); ++i) SetRepetition(static_cast<int>(i), pieces[i]);
}

// THL7Segment

void THL7Segment::SetCount(int n) {
    // Shrinks or grows to exactly n fields. New fields are created with the segment's current
    // separators.
    const size_t c = Idx(n);
    if (c < FFields.size()) FFields.resize(c);
    while (FFields.size() < c) FFields.push_back(std::make_unique<THL7Field>(FSeps));
}

THL7Field& THL7Segment::GetFields(int i) {
    const size_t f = Idx(i);
    // Reading past the end grows the segment. Asking field 5 of a 3-field segment leaves 6 fields,
    // and Segment() then ends in empty fields, with trailing separators.
    if (f >= FFields.size()) SetCount(i + 1);
    return *FFields[f];
}

std::string THL7Segment::TypeSegment() const { return FFields.empty() ? std::string() : FFields[0]->Field(); }

void THL7Segment::SetTypeSegment(std::string_view type) { GetFields(0).SetField(type); }

std::string THL7Segment::Segment() const {
    if (FFields.empty()) return {};
    const bool msh = FFields[0]->Field() == "MSH";
    std::string out = FFields[0]->Field();
    for (size_t j = 1; j < FFields.size(); ++j) {
        out += FSeps.FieldSep;
        // MSH-2 holds the encoding characters as they were received.
        out += (msh && j == 1) ? FFields[j]->Text0() : FFields[j]->Field();
    }
    return out;
}

// Field 0 is set before field 1, so the "MSH" test at j == 1 already sees the type. MSH-2 is
// stored raw because SetField would split its separator characters.
void THL7Segment::SetSegment(std::string_view text) {
    CheckSegmentText(text, FSeps);
    const std::vector<std::string> pieces = HL7Split(text, FSeps.FieldSep, FSeps.Escape);
    SetCount(static_cast<int>(pieces.size()));
    for (size_t j = 0; j < pieces.size(); ++j) {
        if (j == 1 && FFields[0]->Field() == "MSH") FFields[j]->SetRaw(pieces[j]);
        else FFields[j]->SetField(pieces[j]);
    }
}

// Values already stored are not split again. Setting the separators only changes how later texts
// are split and joined, so it must come before SetSegment.
void THL7Segment::SetSeparators(const THL7Separators& seps) {
    FSeps = seps;
    for (auto& f : FFields) f->SetSeparators(seps);
}

} // namespace korva
