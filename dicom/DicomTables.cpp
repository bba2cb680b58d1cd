/*
 * Holds the DICOM lookup tables and the functions that search them: VR names, the data dictionary,
 * character sets, transfer syntaxes and storage classes. A dictionary lookup first folds repeating
 * groups through NormalizeDictionaryTag, then probes a hash index that is built once, at the first
 * call to FindDictionaryRecord. A Specific Character Set is encoded as one byte. Codes below 64
 * are rows of CharSetsDicom. Higher codes name lists of ISO 2022 sets, kept in a process-wide
 * registry that only grows. CharSetRow, CharSetIso2022Initial and CharSetIso2022Extra decode such
 * a byte, and each treats a code it does not know as row 0.
 */
#include "dicom/DicomTables.h"

#include "dicom/Element.h"

#include <algorithm>
#include <atomic>
#include <utility>
#include <mutex>

namespace korva {

// Indexed by TVRCode. Entry 0 stands for an undefined VR, and VRCodeFromName never matches it.
const std::array<std::string_view, 28> VRNames = {"??", "AE", "AS", "AT", "CS", "DA", "DS", "DT", "FL", "FD",
                                                  "IS", "LO", "LT", "OB", "OF", "OW", "PN", "SH", "SL", "SQ",
                                                  "SS", "ST", "TM", "UI", "UL", "UN", "US", "UT"};

TVRCode VRCodeFromName(std::string_view name) {
    if (name.size() != 2) return VR_UNDEF;
    // A linear, case-sensitive search from code 1 through VR_LAST. A name that is not two
    // characters long, or that matches no entry, yields VR_UNDEF.
    for (TVRCode c = 1; c <= VR_LAST; ++c)
        if (VRNames[c] == name) return c;
    return VR_UNDEF;
}

const TDictionaryRecord DicomDictionary[] = {
#include "dicom/DictionaryData.inc"
};
// The row count, taken from the included data, so the index and the range check below follow the
// table as it is built.
const size_t DicomDictionaryCount = sizeof DicomDictionary / sizeof DicomDictionary[0];

// Returned for element 0000 of a group that has no row of its own; it has VR UL.
const TDictionaryRecord GroupLengthRecord = {0, false, false, false, 1, -1, 1, VR_UL, false, "Group Length"};

// Folds repeating groups onto the one row the table keeps for them. For example, (6002,0010)
// becomes (6000,0010), (5010,3000) becomes (5000,3000), and every (0020,31xx) becomes (0020,3100).
// Other tags pass through unchanged.
uint32_t NormalizeDictionaryTag(uint32_t tag) {
    if (tag >= 0x00203100u && tag <= 0x002031FFu) return 0x00203100u;
    const uint32_t group = tag >> 16;
    if (group >= 0x5000 && group <= 0x50FF) return 0x50000000u | (tag & 0xFFFF);
    if (group >= 0x6000 && group <= 0x60FF) return 0x60000000u | (tag & 0xFFFF);
    return tag;
}

namespace {
// The dictionary's rows by tag in an open-addressed table: an implicit-VR
// reader looks up every element it reads, and a search of the sorted rows
// costs a dozen dependent, mispredicted steps each time where this costs a
// probe or two. A slot holds a tag beside its row, so that a lookup in a
// file read once (the table out of the caches) waits for one line of it,
// not two. Made once, at the first lookup.
struct TDictionaryIndex {
    // There are 8192 slots. The static_assert keeps the rows under 4096, so the table stays less
    // than half full, probe runs stay short and every row index fits the uint16 field.
    static constexpr int kBits = 13;
    static constexpr size_t kSize = size_t{1} << kBits;  // over twice the rows
    static_assert(sizeof DicomDictionary / sizeof DicomDictionary[0] < kSize / 2);
    static constexpr uint32_t kEmpty = 0xFFFFFFFFu;  // above every row's tag
    struct TSlot {
        uint32_t tag;
        uint16_t row;
    };
    std::array<TSlot, kSize> slots;

    // A multiplicative hash that keeps the top 13 bits of the 32-bit product, which gives a slot
    // in 0..8191.
    static size_t Slot(uint32_t tag) { return (tag * 0x9E3779B1u) >> (32 - kBits); }

    // Linear probing: a taken slot passes the row on to the next slot, wrapping from 8191 back to
    // 0. If two rows shared a tag, Find would return the one it met first.
    TDictionaryIndex() {
        slots.fill(TSlot{kEmpty, 0});
        for (size_t i = 0; i < DicomDictionaryCount; ++i) {
            size_t s = Slot(DicomDictionary[i].Tag);
            while (slots[s].tag != kEmpty) s = (s + 1) & (kSize - 1);
            slots[s] = {DicomDictionary[i].Tag, static_cast<uint16_t>(i)};
        }
    }
    const TDictionaryRecord* Find(uint32_t tag) const {
        // The loop always ends, because the table is never full. Reaching an empty slot proves the
        // tag is not in the table.
        for (size_t s = Slot(tag);; s = (s + 1) & (kSize - 1)) {
            if (slots[s].tag == tag) return &DicomDictionary[slots[s].row];
            if (slots[s].tag == kEmpty) return nullptr;
        }
    }
};
} // namespace

const TDictionaryRecord* FindDictionaryRecord(uint32_t tag) {
    // A function-local static, so the index is built on the first call. The language makes
    // concurrent first calls wait until it is built.
    static const TDictionaryIndex index;
    const uint32_t t = NormalizeDictionaryTag(tag);
    // Outside the table nothing is known, not even a group length: (0000,0000)
    // is the command group's own length, which the table leaves out.
    if (t < DicomDictionary[0].Tag || t > DicomDictionary[DicomDictionaryCount - 1].Tag) return nullptr;
    if (const TDictionaryRecord* r = index.Find(t)) return r;
    // Element 0000 of any group inside the table's range answers with the shared group-length
    // record.
    if ((t & 0xFFFF) == 0) return &GroupLengthRecord;
    return nullptr;
}

// Each row gives a DICOM term, a code page number, whether the set uses ISO 2022 switching, and
// its escape. The order matters: Iso2022Row expects rows 0..11 to match rows 12..23 one for one.
const std::array<TRecCharSetDicom, 30> CharSetsDicom = {{
    {"", 20127, false, ""},
    {"ISO_IR 100", 28591, false, ""},
    {"ISO_IR 101", 28592, false, ""},
    {"ISO_IR 109", 28593, false, ""},
    {"ISO_IR 110", 28594, false, ""},
    {"ISO_IR 144", 28595, false, ""},
    {"ISO_IR 127", 28596, false, ""},
    {"ISO_IR 126", 28597, false, ""},
    {"ISO_IR 138", 28598, false, ""},
    {"ISO_IR 148", 28599, false, ""},
    {"ISO_IR 13", 932, false, ""},
    {"ISO_IR 166", 874, false, ""},
    {"ISO 2022 IR 6", 20127, true, "(B"},
    {"ISO 2022 IR 100", 28591, true, "-A"},
    {"ISO 2022 IR 101", 28592, true, "-B"},
    {"ISO 2022 IR 109", 28593, true, "-C"},
    {"ISO 2022 IR 110", 28594, true, "-D"},
    {"ISO 2022 IR 144", 28595, true, "-L"},
    {"ISO 2022 IR 127", 28596, true, "-G"},
    {"ISO 2022 IR 126", 28597, true, "-F"},
    {"ISO 2022 IR 138", 28598, true, "-H"},
    {"ISO 2022 IR 148", 28599, true, "-M"},
    {"ISO 2022 IR 13", 932, true, ")I"},
    {"ISO 2022 IR 166", 874, true, "-T"},
    {"ISO 2022 IR 87", 932, true, "$B"},
    {"ISO 2022 IR 159", 932, true, "$(D"},
    {"ISO 2022 IR 149", 949, true, "$)C"},
    {"ISO_IR 192", 65001, false, ""},
    {"GB18030", 54936, false, ""},
    {"ISO 2022 IR 58", 936, true, "$)A"},
}};

// An exact, case-sensitive match. An unknown term yields 0, the first row.
uint8_t CharSetIndexFromName(std::string_view term) {
    for (size_t i = 0; i < CharSetsDicom.size(); ++i)
        if (term == CharSetsDicom[i].DicomName) return static_cast<uint8_t>(i);
    return 0;
}

namespace {

// The ISO 2022 row of a term: rows 0..11 have their ISO 2022 forms at 12..23,
// in the same order, and an unknown term reads as the default repertoire.
// UTF-8 and GB18030 allow no extensions and stay as they are.
uint8_t Iso2022Row(uint8_t row) { return row <= 11 ? static_cast<uint8_t>(row + 12) : row; }

// A Specific Character Set that declares sets beside the one its first value
// designates: the code stands for the list, kept for the life of the program.
struct DeclaredSets {
    // row is already mapped to its ISO 2022 form. n counts the valid entries of extra, at most 8.
    uint8_t row = 0;  // the first value's row
    uint8_t n = 0;
    std::array<uint8_t, 8> extra{};  // rows of the further ISO 2022 terms, in their order
    bool operator==(const DeclaredSets& o) const {
        // Compares only the first n extras, so slots past n never make two equal lists differ.
        return row == o.row && n == o.n && std::equal(extra.begin(), extra.begin() + n, o.extra.begin());
    }
};
// Codes 0..63 stay table rows. Codes 64..255 name registry entries, 192 in all.
constexpr size_t kFirstDeclaredCode = 64;
constexpr size_t kMaxDeclared = 256 - kFirstDeclaredCode;
std::mutex gDeclaredMutex;
// Entries are written only under gDeclaredMutex and never change once the count covers them.
// Declared therefore reads them without the lock.
std::array<DeclaredSets, kMaxDeclared> gDeclared;
// An entry is complete before the count that shows it is published.
std::atomic<size_t> gDeclaredCount{0};

// The acquire load pairs with the release store in DeclaredCode, so an index below the count it
// sees reaches a complete entry.
const DeclaredSets* Declared(uint8_t code) {
    if (code < kFirstDeclaredCode) return nullptr;
    const size_t i = code - kFirstDeclaredCode;
    return i < gDeclaredCount.load(std::memory_order_acquire) ? &gDeclared[i] : nullptr;
}

// An equal list gets back its existing code, so the same terms always encode to the same byte.
uint8_t DeclaredCode(const DeclaredSets& d) {
    std::lock_guard lock(gDeclaredMutex);
    // A relaxed load is enough here, because every writer of the count holds the mutex.
    const size_t n = gDeclaredCount.load(std::memory_order_relaxed);
    for (size_t i = 0; i < n; ++i)
        if (gDeclared[i] == d) return static_cast<uint8_t>(kFirstDeclaredCode + i);
    // Full (only a program that met some hundred different lists): the first
    // value's row still reads every set; new text then uses its sets alone.
    if (n == kMaxDeclared) return d.row;
    gDeclared[n] = d;
    gDeclaredCount.store(n + 1, std::memory_order_release);
    return static_cast<uint8_t>(kFirstDeclaredCode + n);
}

} // namespace

// Example: the terms "ISO 2022 IR 6" and "ISO 2022 IR 87" give first row 12 and one extra row, 24.
// On the first call this registers code 64, or the next free code, and later calls return that
// same code.
uint8_t CharSetIndexFromTerms(const std::vector<std::string>& terms) {
    if (terms.empty()) return 0;
    const uint8_t first = CharSetIndexFromName(terms[0]);
    // A single term keeps its own row unchanged, even when that row is not ISO 2022.
    if (terms.size() == 1) return first;
    DeclaredSets d;
    d.row = Iso2022Row(first);
    // The UTF-8 and GB18030 rows are not ISO 2022, so any further terms are dropped.
    if (!CharSetsDicom[d.row].MultiCh) return d.row;
    for (size_t i = 1; i < terms.size() && d.n < d.extra.size(); ++i) {
        const uint8_t r = Iso2022Row(CharSetIndexFromName(terms[i]));
        // Only ISO 2022 rows are kept. A repeat of the first set and row 12 are skipped, and terms
        // beyond the eighth extra are ignored.
        if (CharSetsDicom[r].MultiCh && r != d.row && r != 12) d.extra[d.n++] = r;
    }
    // If no extra is left, the plain ISO 2022 row is returned and no registry entry is made.
    return d.n == 0 ? d.row : DeclaredCode(d);
}

uint8_t CharSetRow(uint8_t code) {
    if (const DeclaredSets* d = Declared(code)) return d->row;
    // A code past the table that no registry entry backs reads as row 0.
    return code < CharSetsDicom.size() ? code : 0;
}

// Gives the G0 and G1 escapes of the starting state. For a set that is not ISO 2022 it returns
// false and leaves both outputs as they were.
bool CharSetIso2022Initial(uint8_t code, std::string_view& g0, std::string_view& g1) {
    const uint8_t row = CharSetRow(code);
    if (!CharSetsDicom[row].MultiCh) return false;
    const std::string_view esc = CharSetsDicom[row].EscapeChars;
    g0 = "(B";
    g1 = {};
    if (esc == ")I") g0 = "(J";  // JIS X 0201: Roman in G0 beside the katakana
    // Escapes that begin with '(', and the "$B" and "$(" forms, replace G0. Every other escape
    // goes to G1, and G0 keeps "(B", or "(J" for ")I".
    if (esc[0] == '(' || esc == "$B" || esc.substr(0, 2) == "$(")
        g0 = esc;
    else
        g1 = esc;
    return true;
}

// Returns the escapes of the declared extras in their registry order; a plain code gives an empty
// list. The views point into the static table.
std::vector<std::string_view> CharSetIso2022Extra(uint8_t code) {
    std::vector<std::string_view> out;
    if (const DeclaredSets* d = Declared(code))
        for (size_t i = 0; i < d->n; ++i) out.emplace_back(CharSetsDicom[d->extra[i]].EscapeChars);
    return out;
}

// Knows only the three uncompressed syntaxes. Any other UID gives SYNTAX_UNDEF.
uint8_t SyntaxCodeFromUID(std::string_view uid) {
    if (uid == UID_ImplicitVRLittleEndian) return SYNTAX_IMPLICIT_LE;
    if (uid == UID_ExplicitVRLittleEndian) return SYNTAX_EXPLICIT_LE;
    if (uid == UID_ExplicitVRBigEndian) return SYNTAX_EXPLICIT_BE;
    return SYNTAX_UNDEF;
}

// The inverse of SyntaxCodeFromUID. An unknown code gives an empty string.
std::string SyntaxUIDFromCode(uint8_t code) {
    switch (code) {
    case SYNTAX_IMPLICIT_LE: return std::string(UID_ImplicitVRLittleEndian);
    case SYNTAX_EXPLICIT_LE: return std::string(UID_ExplicitVRLittleEndian);
    case SYNTAX_EXPLICIT_BE: return std::string(UID_ExplicitVRBigEndian);
    default: return {};
    }
}

// Storage classes: each row holds a class UID, a name and a Tipo number, which StoredClassTipo
// returns.
const std::array<TPresContextStored, 81> PresContextsStored = {{
    {"1.2.840.10008.5.1.4.1.1.1", "Computed Radiography Image Storage", 1},
    {"1.2.840.10008.5.1.4.1.1.1.1", "Digital X-Ray Image Storage – For Presentation", 1},
    {"1.2.840.10008.5.1.4.1.1.1.1.1", "Digital X-Ray Image Storage – For Processing", 1},
    {"1.2.840.10008.5.1.4.1.1.1.2", "Digital Mammography X-Ray Image Storage – For Presentation", 1},
    {"1.2.840.10008.5.1.4.1.1.1.2.1", "Digital Mammography X-Ray Image Storage – For Processing", 1},
    {"1.2.840.10008.5.1.4.1.1.1.3", "Digital Intra-oral X-Ray Image Storage – For Presentation", 1},
    {"1.2.840.10008.5.1.4.1.1.1.3.1", "Digital Intra-oral X-Ray Image Storage – For Processing", 1},
    {"1.2.840.10008.5.1.4.1.1.2", "CT Image Storage", 1},
    {"1.2.840.10008.5.1.4.1.1.2.1", "Enhanced CT Image Storage", 1},
    {"1.2.840.10008.5.1.4.1.1.3", "Ultrasound Multi-frame Image Storage (Retired)", 1},
    {"1.2.840.10008.5.1.4.1.1.3.1", "Ultrasound Multi-frame Storage", 1},
    {"1.2.840.10008.5.1.4.1.1.4", "MR Image Storage", 1},
    {"1.2.840.10008.5.1.4.1.1.4.1", "Enhanced MR Image Storage", 1},
    {"1.2.840.10008.5.1.4.1.1.4.2", "MR Spectroscopy Storage", 1},
    {"1.2.840.10008.5.1.4.1.1.5", "Nuclear Medicine Image Storage (Retired)", 1},
    {"1.2.840.10008.5.1.4.1.1.6", "Ultrasound Image Storage (Retired)", 1},
    {"1.2.840.10008.5.1.4.1.1.6.1", "Ultrasound Image Storage", 1},
    {"1.2.840.10008.5.1.4.1.1.7", "Secondary Capture Image Storage", 1},
    {"1.2.840.10008.5.1.4.1.1.7.1", "Multi-frame Single Bit Secondary Capture Image Storage", 1},
    {"1.2.840.10008.5.1.4.1.1.7.2", "Multi-frame Grayscale Byte Secondary Capture Image Storage", 1},
    {"1.2.840.10008.5.1.4.1.1.7.3", "Multi-frame Grayscale Word Secondary Capture Image Storage", 1},
    {"1.2.840.10008.5.1.4.1.1.7.4", "Multi-frame True Color Secondary Capture Image Storage", 1},
    {"1.2.840.10008.5.1.4.1.1.8", "Standalone Overlay Storage (Retired)", 1},
    {"1.2.840.10008.5.1.4.1.1.9", "Standalone Curve Storage (Retired)", 1},
    {"1.2.840.10008.5.1.4.1.1.9.1.1", "12-lead ECG Waveform Storage", 1},
    {"1.2.840.10008.5.1.4.1.1.9.1.2", "General ECG Waveform Storage", 1},
    {"1.2.840.10008.5.1.4.1.1.9.1.3", "Ambulatory ECG Waveform Storage", 1},
    {"1.2.840.10008.5.1.4.1.1.9.2.1", "Hemodynamic Waveform Storage", 1},
    {"1.2.840.10008.5.1.4.1.1.9.3.1", "Cardiac Electrophysiology Waveform Storage", 1},
    {"1.2.840.10008.5.1.4.1.1.9.4.1", "Basic Voice Audio Waveform Storage", 1},
    {"1.2.840.10008.5.1.4.1.1.10", "Standalone Modality LUT Storage (Retired)", 1},
    {"1.2.840.10008.5.1.4.1.1.11", "Standalone VOI LUT Storage (Retired)", 1},
    {"1.2.840.10008.5.1.4.1.1.11.1", "Grayscale Softcopy Presentation State Storage", 3},
    {"1.2.840.10008.5.1.4.1.1.11.2", "Color Softcopy Presentation State Storage", 3},
    {"1.2.840.10008.5.1.4.1.1.11.3", "Pseudo-Color Softcopy Presentation State Storage", 3},
    {"1.2.840.10008.5.1.4.1.1.11.4", "Blending Softcopy Presentation State Storage", 3},
    {"1.2.840.10008.5.1.4.1.1.12.1", "X-Ray Angiographic Image Storage", 1},
    {"1.2.840.10008.5.1.4.1.1.12.1.1", "Enhanced XA Image Storage", 1},
    {"1.2.840.10008.5.1.4.1.1.12.2", "X-Ray Radiofluoroscopic Image Storage", 1},
    {"1.2.840.10008.5.1.4.1.1.12.2.1", "Enhanced XRF Image Storage", 1},
    {"1.2.840.10008.5.1.4.1.1.12.3", "X-Ray Angiographic Bi-Plane Image Storage (Retired)", 1},
    {"1.2.840.10008.5.1.4.1.1.13.1.1", "X-Ray 3D Angiographic Image Storage", 1},
    {"1.2.840.10008.5.1.4.1.1.13.1.2", "X-Ray 3D Craniofacial Image Storage", 1},
    {"1.2.840.10008.5.1.4.1.1.13.1.3", "Breast Tomosynthesis Image Storage", 1},
    {"1.2.840.10008.5.1.4.1.1.20", "Nuclear Medicine Image Storage", 1},
    {"1.2.840.10008.5.1.4.1.1.66", "Raw Data Storage", 99},
    {"1.2.840.10008.5.1.4.1.1.66.1", "Spatial Registration Storage", 99},
    {"1.2.840.10008.5.1.4.1.1.66.2", "Spatial Fiducials Storage", 99},
    {"1.2.840.10008.5.1.4.1.1.67", "Real World Value Mapping Storage", 1},
    {"1.2.840.10008.5.1.4.1.1.77.1", "VL Image Storage (Retired)", 1},
    {"1.2.840.10008.5.1.4.1.1.77.2", "VL Multi-frame Image Storage (Retired)", 1},
    {"1.2.840.10008.5.1.4.1.1.77.1.1", "VL Endoscopic Image Storage", 1},
    {"1.2.840.10008.5.1.4.1.1.77.1.1.1", "Video Endoscopic Image Storage", 1},
    {"1.2.840.10008.5.1.4.1.1.77.1.2", "VL Microscopic Image Storage", 1},
    {"1.2.840.10008.5.1.4.1.1.77.1.2.1", "Video Microscopic Image Storage", 1},
    {"1.2.840.10008.5.1.4.1.1.77.1.3", "VL Slide-Coordinates Microscopic Image Storage", 1},
    {"1.2.840.10008.5.1.4.1.1.77.1.4", "VL Photographic Image Storage", 1},
    {"1.2.840.10008.5.1.4.1.1.77.1.4.1", "Video Photographic Image Storage", 1},
    {"1.2.840.10008.5.1.4.1.1.77.1.5.1", "Ophthalmic Photography 8 Bit Image Storage", 1},
    {"1.2.840.10008.5.1.4.1.1.77.1.5.2", "Ophthalmic Photography 16 Bit", 1},
    {"1.2.840.10008.5.1.4.1.1.77.1.5.3", "Stereometric Relationship Storage", 1},
    {"1.2.840.10008.5.1.4.1.1.88.11", "Basic Text SR", 2},
    {"1.2.840.10008.5.1.4.1.1.88.22", "Enhanced SR", 2},
    {"1.2.840.10008.5.1.4.1.1.88.33", "Comprehensive SR", 2},
    {"1.2.840.10008.5.1.4.1.1.88.40", "Procedure Log Storage", 0},
    {"1.2.840.10008.5.1.4.1.1.88.50", "Mammography CAD SR", 2},
    {"1.2.840.10008.5.1.4.1.1.88.59", "Key Object Selection Document", 4},
    {"1.2.840.10008.5.1.4.1.1.88.65", "Chest CAD SR", 2},
    {"1.2.840.10008.5.1.4.1.1.88.67", "X-Ray Radiation Dose SR", 2},
    {"1.2.840.10008.5.1.4.1.1.104.1", "Encapsulated PDF Storage", 0},
    {"1.2.840.10008.5.1.4.1.1.128", "Positron Emission Tomography Image Storage", 1},
    {"1.2.840.10008.5.1.4.1.1.129", "Standalone PET Curve Storage (Retired)", 1},
    {"1.2.840.10008.5.1.4.1.1.481.1", "RT Image Storage", 1},
    {"1.2.840.10008.5.1.4.1.1.481.2", "RT Dose Storage", 1},
    {"1.2.840.10008.5.1.4.1.1.481.3", "RT Structure Set Storage", 1},
    {"1.2.840.10008.5.1.4.1.1.481.4", "RT Beams Treatment Record Storage", 1},
    {"1.2.840.10008.5.1.4.1.1.481.5", "RT Plan Storage", 1},
    {"1.2.840.10008.5.1.4.1.1.481.6", "RT Brachy Treatment Record Storage", 1},
    {"1.2.840.10008.5.1.4.1.1.481.7", "RT Treatment Summary Record Storage", 1},
    {"1.2.840.10008.5.1.4.1.1.481.8", "RT Ion Plan Storage", 1},
    {"1.2.840.10008.5.1.4.1.1.481.9", "RT Ion Beams Treatment Record Storage", 1},
}};

// A linear search for an exact match over the 81 rows. An unknown UID gives nullptr.
const TPresContextStored* FindStoredPresContext(std::string_view uid) {
    for (const auto& r : PresContextsStored)
        if (uid == r.ClassUID) return &r;
    return nullptr;
}

int32_t StoredClassTipo(std::string_view uid) {
    const TPresContextStored* r = FindStoredPresContext(uid);
    // An unknown UID yields 0, but some listed rows also have Tipo 0, so a result of 0 does not
    // show the class is absent.
    return r ? r->Tipo : 0;
}

std::string_view ClassModality(std::string_view uid) {
    // Storage classes under 1.2.840.10008.5.1.4.1.1, by the rest of their UID.
    static constexpr std::pair<std::string_view, std::string_view> kByClass[] = {
        {"1", "CR"},         {"1.1", "DX"},       {"1.1.1", "DX"},     {"1.2", "MG"},       {"1.2.1", "MG"},
        {"1.3", "IO"},       {"1.3.1", "IO"},     {"2", "CT"},         {"2.1", "CT"},       {"2.2", "CT"},
        {"3", "US"},         {"3.1", "US"},       {"4", "MR"},         {"4.1", "MR"},       {"4.2", "MR"},
        {"4.3", "MR"},       {"4.4", "MR"},       {"5", "NM"},         {"6", "US"},         {"6.1", "US"},
        {"6.2", "US"},       {"7", "OT"},         {"7.1", "OT"},       {"7.2", "OT"},       {"7.3", "OT"},
        {"7.4", "OT"},       {"11.1", "PR"},      {"11.2", "PR"},      {"11.3", "PR"},      {"11.4", "PR"},
        {"12.1", "XA"},      {"12.1.1", "XA"},    {"12.2", "RF"},      {"12.2.1", "RF"},    {"12.3", "XA"},
        {"13.1.1", "XA"},    {"13.1.2", "XA"},    {"13.1.3", "MG"},    {"20", "NM"},        {"66", "REG"},
        {"66.1", "REG"},     {"66.3", "REG"},     {"77.1.1", "ES"},    {"77.1.1.1", "ES"},  {"77.1.2", "GM"},
        {"77.1.2.1", "GM"},  {"77.1.3", "SM"},    {"77.1.4", "XC"},    {"77.1.4.1", "XC"},  {"77.1.5.1", "OP"},
        {"77.1.5.2", "OP"},  {"77.1.5.4", "OP"},  {"77.1.6", "SM"},    {"88.11", "SR"},     {"88.22", "SR"},
        {"88.33", "SR"},     {"88.40", "SR"},     {"88.50", "SR"},     {"88.59", "KO"},     {"88.65", "SR"},
        {"88.67", "SR"},     {"104.1", "DOC"},    {"128", "PT"},       {"128.1", "PT"},     {"130", "PT"},
        {"481.1", "RTIMAGE"}, {"481.2", "RTDOSE"}, {"481.3", "RTSTRUCT"}, {"481.4", "RTRECORD"},
        {"481.5", "RTPLAN"},
    };
    constexpr std::string_view kStorage = "1.2.840.10008.5.1.4.1.1.";
    // Example: "1.2.840.10008.5.1.4.1.1.2.1" leaves "2.1", which gives "CT". A UID without the
    // prefix, or with an unlisted remainder, gives an empty view. The returned views refer to
    // static literals.
    if (!uid.starts_with(kStorage)) return {};
    const std::string_view rest = uid.substr(kStorage.size());
    for (const auto& [cls, modality] : kByClass)
        if (cls == rest) return modality;
    return {};
}

int CompareByTag(const TElement* a, const TElement* b) {
    // Compares the tags instead of subtracting them, because the difference of two unsigned 32-bit
    // tags does not fit the int result.
    const uint32_t x = a->Tag(), y = b->Tag();
    return x < y ? -1 : (x > y ? 1 : 0);
}

} // namespace korva
