#pragma once
// One HL7 version 2 segment split into fields, repetitions, components and
// subcomponents, and joined back. The caller sets the five separator
// characters; they are never taken from an MSH segment. While splitting, an
// escape sequence (escape character, text, escape character) is kept whole; an
// escape character without its closing one is an ordinary character.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/datetime.h"

namespace korva {

struct THL7Separators {
    char FieldSep = '|';
    char ComponentSep = '^';
    char SubComponentSep = '&';
    char RepetitionSep = '~';
    char Escape = '\\';
};

// Bounds on segment text, which comes from outside: its size in bytes, and the
// number of pieces it may hold (all its separators counted together, so that
// the fields, repetitions, components and subcomponents of one segment stay
// within it). Beyond them the codec raises "Segmento HL7 troppo lungo" and
// "Troppi campi nel segmento HL7".
inline constexpr size_t HL7MaxSegmentSize = 4 * 1024 * 1024;
inline constexpr size_t HL7MaxPieces = 65536;

// Position of the next `separator` at or after `start` (0-based); text.size()
// when there is none. An escape sequence is skipped whole; an escape character
// with no closing one before the separator is an ordinary character.
size_t HL7NextSeparator(std::string_view text, size_t start, char separator, char escape);
// The pieces between separators: an empty text gives none, a separator at the
// end adds no empty piece, escape sequences stay in the pieces unchanged.
// Raises the two errors above for a text longer than HL7MaxSegmentSize or
// with more than HL7MaxPieces pieces. Linear in the size of the text.
std::vector<std::string> HL7Split(std::string_view text, char separator, char escape);

// Escape sequences of a value: \F\ \S\ \T\ \R\ \E\ stand for the separators
// and the escape character, \Xhh..\ for ASCII bytes; other sequences stay as
// they are.
std::string HL7Decode(std::string_view text, const THL7Separators& seps);
// The inverse for the separators and the escape character; control bytes
// (0x00-0x1F and 0x7F, CR among them) go as \Xhh\ (\X0D\ for CR).
std::string HL7Encode(std::string_view text, const THL7Separators& seps);

// "yyyymmdd[...]" (and the reduced forms yyyy and yyyymm) to a date; empty text gives 0.
TDateTime HL7ToDate(std::string_view text);

class THL7Field {
public:
    THL7Field() = default;
    explicit THL7Field(const THL7Separators& seps) : FSeps(seps) {}

    int ValueCount() const { return static_cast<int>(FValues.size()); }
    void SetValueCount(int n);
    int GetComponentCount(int rep) const;
    void SetComponentCount(int rep, int n);
    int GetSubComponentCount(int rep, int comp) const;
    void SetSubComponentCount(int rep, int comp, int n);

    std::string GetSubComponent(int rep, int comp, int sub) const;
    std::string GetValues(int rep, int comp, int sub) const { return GetSubComponent(rep, comp, sub); }
    // Refuses ("Carattere non ammesso") CR and the four separators.
    void SetSubComponent(int rep, int comp, const std::string& text, int sub);
    void SetValues(int rep, int comp, const std::string& text, int sub) { SetSubComponent(rep, comp, text, sub); }
    std::string GetText(int sub) const { return GetSubComponent(0, 0, sub); }
    std::string Text0() const { return GetSubComponent(0, 0, 0); }
    void SetText0(const std::string& text) { SetSubComponent(0, 0, text, 0); }

    std::string GetComponent(int rep, int comp) const;
    void SetComponent(int rep, int comp, std::string_view text);
    std::string GetRepetition(int rep) const;
    void SetRepetition(int rep, std::string_view text);
    std::string Field() const;
    void SetField(std::string_view text);
    std::string Value() const { return GetRepetition(0); }
    void SetValue(std::string_view text) { SetRepetition(0, text); }

    const THL7Separators& Separators() const { return FSeps; }
    void SetSeparators(const THL7Separators& seps) { FSeps = seps; }
    // One repetition of one component of one subcomponent holding `text` as it is.
    void SetRaw(std::string text);

private:
    std::vector<std::vector<std::vector<std::string>>> FValues;
    THL7Separators FSeps;
};

class THL7Segment {
public:
    THL7Segment() = default;
    explicit THL7Segment(const THL7Separators& seps) : FSeps(seps) {}

    int Count() const { return static_cast<int>(FFields.size()); }
    void SetCount(int n);
    // Field i, growing the segment to i + 1 fields when it is shorter.
    THL7Field& GetFields(int i);
    std::string TypeSegment() const;
    void SetTypeSegment(std::string_view type);
    std::string Segment() const;
    void SetSegment(std::string_view text);

    const THL7Separators& Separators() const { return FSeps; }
    // Stores the separators in the segment and in every field.
    void SetSeparators(const THL7Separators& seps);

private:
    std::vector<std::unique_ptr<THL7Field>> FFields;
    THL7Separators FSeps;
};

} // namespace korva
