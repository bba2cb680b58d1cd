#pragma once
// The constant DICOM tables: VR names, the data dictionary, Specific Character
// Set terms, the uncompressed transfer syntaxes and the storage SOP classes the
// system recognises. Read-only; the lookups may run on any thread.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace korva {

class TElement;

// Index of a VR in VRNames.
using TVRCode = uint8_t;
enum : TVRCode {
    VR_UNDEF = 0, VR_AE, VR_AS, VR_AT, VR_CS, VR_DA, VR_DS, VR_DT, VR_FL, VR_FD, VR_IS, VR_LO, VR_LT, VR_OB,
    VR_OF, VR_OW, VR_PN, VR_SH, VR_SL, VR_SQ, VR_SS, VR_ST, VR_TM, VR_UI, VR_UL, VR_UN, VR_US, VR_UT
};
constexpr TVRCode VR_LAST = VR_UT;

extern const std::array<std::string_view, 28> VRNames;

// Code of the VR letters (codes 1..27, case-sensitive); 0 when none ("??" too).
TVRCode VRCodeFromName(std::string_view name);

struct TDictionaryRecord {
    uint32_t Tag;        // repeating groups as 5000/6000, repeating elements as (0020,3100)
    bool GroupXX;        // stands for groups 50xx or 60xx
    bool ElementXX;      // stands for (0020,3100)..(0020,31FF)
    bool Ret;            // retired
    int32_t VM;          // minimum multiplicity
    int32_t VM2;         // -1 exactly VM; 0 unbounded; else the maximum
    int32_t VMStep;      // step of an unbounded multiplicity
    TVRCode VRCode;
    bool VRMultiSign;    // the standard allows two VRs; the row holds one
    const char* Descrizione;
};

// Rows in strictly ascending tag order.
extern const TDictionaryRecord DicomDictionary[];
extern const size_t DicomDictionaryCount;
// Any (gggg,0000) that has no row of its own.
extern const TDictionaryRecord GroupLengthRecord;

uint32_t NormalizeDictionaryTag(uint32_t tag);
// The row of a tag, GroupLengthRecord for an unknown group length inside the
// table's range, nullptr otherwise.
const TDictionaryRecord* FindDictionaryRecord(uint32_t tag);

struct TRecCharSetDicom {
    const char* DicomName;    // defined term of Specific Character Set
    uint16_t codePage;        // code page number (platform/codepage.h)
    bool MultiCh;             // ISO 2022 form with code extensions
    const char* EscapeChars;  // what follows ESC to designate the set
};
// The row number is the character-set code that elements and data sets keep.
extern const std::array<TRecCharSetDicom, 30> CharSetsDicom;
// First row whose term equals `term` exactly; 0 when none (and for "").
uint8_t CharSetIndexFromName(std::string_view term);
// The character-set code that the values of Specific Character Set select.
// One value: its row. With code extensions (more than one value) the code
// stands for the ISO 2022 row of the set that the first value designates at
// the start of every value (an empty first value: the default repertoire,
// "ISO 2022 IR 6"), together with the further ISO 2022 sets the other values
// declare: such a list gets a code of 64 and above, kept for the life of the
// program (while room lasts; then the first value's row alone).
uint8_t CharSetIndexFromTerms(const std::vector<std::string>& terms);
// The row of CharSetsDicom of a character-set code (0 for an unknown code).
uint8_t CharSetRow(uint8_t code);
// The initial G0 and G1 designations of a code with ISO 2022 extensions, as
// what follows ESC ("(B", "-A", "$)C" ...); false for one without.
bool CharSetIso2022Initial(uint8_t code, std::string_view& g0, std::string_view& g1);
// The designations of the further sets a code declares, in their terms' order.
std::vector<std::string_view> CharSetIso2022Extra(uint8_t code);

// Transfer-syntax codes.
enum : uint8_t { SYNTAX_UNDEF = 0, SYNTAX_IMPLICIT_LE = 1, SYNTAX_EXPLICIT_LE = 2, SYNTAX_EXPLICIT_BE = 3 };
constexpr std::string_view UID_ImplicitVRLittleEndian = "1.2.840.10008.1.2";
constexpr std::string_view UID_ExplicitVRLittleEndian = "1.2.840.10008.1.2.1";
constexpr std::string_view UID_ExplicitVRBigEndian = "1.2.840.10008.1.2.2";
uint8_t SyntaxCodeFromUID(std::string_view uid);
std::string SyntaxUIDFromCode(uint8_t code);

struct TPresContextStored {
    const char* ClassUID;
    const char* Name;
    int32_t Tipo;  // 1 pixels, 2 SR, 3 presentation state, 4 key objects, 99 raw/registration, 0 other
};
extern const std::array<TPresContextStored, 81> PresContextsStored;
const TPresContextStored* FindStoredPresContext(std::string_view uid);
int32_t StoredClassTipo(std::string_view uid);
// The modality (0008,0060) that objects of a storage SOP class carry ("CT",
// "MR", "SR"...), for a series known only by its objects' classes; empty for
// a class that names none.
std::string_view ClassModality(std::string_view uid);
// The Tipo of the classes whose objects carry pixels.
inline constexpr int32_t TipoPixels = 1;

// -1, 0 or 1 by unsigned tag: the order of data sets.
int CompareByTag(const TElement* a, const TElement* b);

} // namespace korva
