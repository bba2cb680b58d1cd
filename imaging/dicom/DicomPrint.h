#pragma once
// Routines of the print side over the DICOM data model: the age text of two
// dates, the 8-bit text of an element value in place, and the text that a
// corner-text placeholder shows for an element.
#include <string>

#include "dicom/Element.h"
#include "platform/datetime.h"

namespace korva {

// The Age String (AS) of the time from Nascita to Ora: the first of whole
// years (365.25 days), months (30.4375 days) and days that is above 0, as
// three digits and "Y", "M" or "D" ("040Y", "003M", "010D"). Empty when
// Nascita is not above 0, when Ora lies before Nascita, when either is not
// finite, and for less than a day. Above 999 the count stays 999.
std::string DatesToAge(TDateTime Nascita, TDateTime Ora);

// For an element whose values are 8-bit strings (AE, AS, CS, DA, DS, DT, IS,
// TM, UI) or byte blocks (OB, OF, OW, UN): the first character of value idx,
// zero-terminated (an empty value gives ""). nullptr for any other VR and for
// idx outside 0..Count-1. The text lives as long as the element's values stay
// unchanged. A value not loaded yet is read first (a read error raises).
const char* GetAsPAnsiCharIdx(TElement& el, int idx);

// The text a corner-text placeholder shows for el (nullptr: absent, empty
// text): idx < 0 every value joined as GetAsMultipleStringDef joins them;
// otherwise value idx by VR: DA "dd/mm/yyyy", TM "hh:nn:ss", DT both with a
// blank between, empty when the value does not read as one; DS trimmed, or
// with decimals >= 0 and a number written in fixed notation with that many
// decimals and the decimal comma; FL and FD as stored, or with decimals >= 0
// fixed with the decimal comma (nothing when the value is missing); any other VR the
// value as text. decimals < 0: as stored.
std::string CornerValueText(TElement* el, int idx, int decimals);
// The same text appended to out.
void AppendCornerValueText(std::string& out, TElement* el, int idx, int decimals);

} // namespace korva
