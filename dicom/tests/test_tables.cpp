/*
 * Checks the static DICOM tables: VR names, the data dictionary and its lookup, the named tag
 * constants, character sets, transfer syntaxes and storage classes. Each test reads the tables
 * directly and checks ordering, name-to-code round trips and chosen rows. Lookup edges cover
 * repeating overlay groups, element ranges, shared group-length rows and unknown tags. One test
 * cross-checks tag keywords against a dictionary file found on disk and skips that part when there
 * is none. The character-set test encodes and decodes one sample per code page through TElement.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "dicom/DicomTables.h"
#include "dicom/Element.h"
#include "dicom/Tags.h"
#include "platform/codepage.h"

using namespace korva;

namespace {
// Packs the group into the high 16 bits and the element into the low 16, so T(0x7FE0, 0x0010) is
// 0x7FE00010, the same layout the dictionary's Tag field uses.
constexpr uint32_t T(uint16_t g, uint16_t e) { return (static_cast<uint32_t>(g) << 16) | e; }
} // namespace

TEST(Tables, VRNames) {
    EXPECT_EQ(VRNames[0], "??");
    EXPECT_EQ(VRNames[VR_SQ], "SQ");
    EXPECT_EQ(VRNames[27], "UT");
    // Every code from 1 to VR_LAST must map back to itself through its name, so the names table
    // and VRCodeFromName have to stay in step when a VR is added.
    for (TVRCode c = 1; c <= VR_LAST; ++c) EXPECT_EQ(VRCodeFromName(VRNames[c]), c);
    // The lookup is exact and case-sensitive: wrong case, wrong length, the placeholder and VRs
    // the table lacks all give 0.
    for (const char* bad : {"??", "pn", "Pn", "", "P", "PNX", "UC", "OD"}) EXPECT_EQ(VRCodeFromName(bad), 0) << bad;
}

// Strict ascending order is what the binary search inside FindDictionaryRecord relies on; a
// duplicate or misplaced row fails here.
TEST(Tables, DictionaryIsStrictlyAscendingAndFiltered) {
    ASSERT_GT(DicomDictionaryCount, 0u);
    // The only groups the dictionary may contain; a row in any other group fails at the check
    // below.
    const std::set<uint16_t> groups = {0x0000, 0x0002, 0x0004, 0x0008, 0x0010, 0x0012, 0x0018, 0x0020, 0x0022,
                                       0x0028, 0x0032, 0x0038, 0x003A, 0x0040, 0x0042, 0x0050, 0x0054, 0x0060,
                                       0x0070, 0x0072, 0x0088, 0x0100, 0x0400, 0x2000, 0x2010, 0x2020, 0x2030,
                                       0x2040, 0x2050, 0x2100, 0x2110, 0x2120, 0x2130, 0x2200, 0x3002, 0x3004,
                                       0x3006, 0x3008, 0x300A, 0x300C, 0x300E, 0x4000, 0x4008, 0x4FFE, 0x5000,
                                       0x5200, 0x5400, 0x5600, 0x6000, 0x7FE0, 0xFFFA, 0xFFFC};
    for (size_t i = 0; i < DicomDictionaryCount; ++i) {
        const auto& r = DicomDictionary[i];
        if (i) {
            EXPECT_LT(DicomDictionary[i - 1].Tag, r.Tag) << i;
        }
        EXPECT_TRUE(groups.count(static_cast<uint16_t>(r.Tag >> 16))) << std::hex << r.Tag;
        EXPECT_LE(r.VRCode, VR_LAST);
        EXPECT_NE(r.VRCode, VR_UNDEF);
        EXPECT_TRUE(r.Descrizione && *r.Descrizione) << std::hex << r.Tag;
        // GroupXX must be true exactly for rows in groups 0x5000 and 0x6000, the bases under which
        // the repeating groups are stored.
        EXPECT_EQ(r.GroupXX, (r.Tag >> 16) == 0x5000 || (r.Tag >> 16) == 0x6000) << std::hex << r.Tag;
        // Every row must be found by the lookup, through the binary search too.
        EXPECT_EQ(FindDictionaryRecord(r.Tag), &r) << std::hex << r.Tag;
    }
    // The table ends on the trailing-padding tag, the highest tag allowed in the group set above.
    EXPECT_EQ(DicomDictionary[DicomDictionaryCount - 1].Tag, T(0xFFFC, 0xFFFC));
    EXPECT_STREQ(DicomDictionary[DicomDictionaryCount - 1].Descrizione, "Data Set Trailing Padding");
}

// The named tags are the dictionary's rows, one for one, under the keywords
// DCMTK's own dictionary gives them (read here as the independent source).
TEST(Tables, NamedTagsAgreeWithTheDictionary) {
    // The two sets reject a constant that repeats another's tag or keyword.
    std::set<uint32_t> named;
    std::set<std::string> keywords;
    for (const auto& n : tag::kAll) {
        EXPECT_TRUE(named.insert(n.tag).second) << n.keyword;
        EXPECT_TRUE(keywords.insert(n.keyword).second) << n.keyword;
        const TDictionaryRecord* r = FindDictionaryRecord(n.tag);
        // ASSERT ends the test before a missing row would be dereferenced.
        ASSERT_NE(r, nullptr) << n.keyword;
        EXPECT_EQ(r->Tag, n.tag) << n.keyword;
    }
    // Together with the loop above, this makes constants and dictionary rows match one for one.
    for (size_t i = 0; i < DicomDictionaryCount; ++i) {
        const auto& r = DicomDictionary[i];
        EXPECT_TRUE(named.count(r.Tag)) << std::hex << r.Tag;
    }
    EXPECT_EQ(tag::PixelData, T(0x7FE0, 0x0010));
    EXPECT_EQ(tag::PatientName, T(0x0010, 0x0010));
    EXPECT_EQ(tag::OverlayData, T(0x6000, 0x3000));

    // Takes the last directory under /usr/share whose name starts with libdcmtk and holds
    // dicom.dic; the error_code overload keeps a missing /usr/share from throwing.
    std::filesystem::path dic;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("/usr/share", ec))
        if (e.path().filename().string().rfind("libdcmtk", 0) == 0 && std::filesystem::exists(e.path() / "dicom.dic"))
            dic = e.path() / "dicom.dic";
    // Skipping here still keeps every check that has already run above.
    if (dic.empty()) GTEST_SKIP() << "no DCMTK dictionary";
    std::map<std::string, uint32_t> dcmtk;
    std::ifstream in(dic);
    for (std::string line; std::getline(in, line);) {
        unsigned g = 0, e = 0;
        char tail = 0;
        // Keeps only lines tagged exactly "(gggg,eeee)". A repeating group such as "(60xx,3000)"
        // stops sscanf at the x, and a range such as "(0020,3100-31FF)" leaves '-' in tail, so
        // both are skipped.
        if (line.empty() || line[0] != '(' || std::sscanf(line.c_str(), "(%4x,%4x%c", &g, &e, &tail) != 3 || tail != ')')
            continue;
        std::istringstream cols(line);
        std::string tagText, vr, keyword;
        // The file's columns are tab-separated: tag, VR, keyword.
        std::getline(cols, tagText, '\t');
        std::getline(cols, vr, '\t');
        std::getline(cols, keyword, '\t');
        // Retired entries carry a RETIRED_ prefix that the constants omit.
        if (keyword.rfind("RETIRED_", 0) == 0) keyword.erase(0, 8);
        // The constants keep a long "Spec..." word to "Spec".
        for (size_t at = keyword.find("Spec"); at != std::string::npos; at = keyword.find("Spec", at + 4))
            if (keyword.compare(at + 4, 9, "ification") == 0) keyword.erase(at + 4, 9);
        // emplace keeps the first tag seen for a keyword that appears twice in the file.
        dcmtk.emplace(keyword, T(static_cast<uint16_t>(g), static_cast<uint16_t>(e)));
    }
    // The four framing tags must be present in the file and agree; other constants are compared
    // only when the file has their keyword.
    const tag::Named framing[] = {{"CommandGroupLength", tag::CommandGroupLength},
                                  {"Item", tag::Item},
                                  {"ItemDelimitationItem", tag::ItemDelimitationItem},
                                  {"SequenceDelimitationItem", tag::SequenceDelimitationItem}};
    for (const auto& n : framing) {
        ASSERT_TRUE(dcmtk.count(n.keyword)) << n.keyword;
        EXPECT_EQ(dcmtk[n.keyword], n.tag) << n.keyword;
    }
    for (const auto& n : tag::kAll) {
        const auto it = dcmtk.find(n.keyword);
        if (it != dcmtk.end()) {
            EXPECT_EQ(it->second, n.tag) << n.keyword;
        }
    }
}

// Each row states the record's expected fields. vm2 is -1 for a fixed multiplicity and 0 for an
// open upper bound, as the Graphic Data check below shows for 2-n.
TEST(Tables, TellingRows) {
    struct Row {
        uint32_t tag;
        TVRCode vr;
        int vm, vm2;
        bool groupXX, elementXX, ret, multi;
        const char* desc;
    };
    const Row rows[] = {
        {T(0x0002, 0x0000), VR_UL, 1, -1, false, false, false, false, "Group Length"},
        {T(0x0004, 0x0000), VR_UL, 1, -1, false, false, false, false, "Group Length"},
        {T(0x0002, 0x0010), VR_UI, 1, -1, false, false, false, false, "Transfer Syntax UID"},
        {T(0x0008, 0x0005), VR_CS, 1, 0, false, false, false, false, "Specific Character Set"},
        {T(0x0020, 0x3100), VR_CS, 1, 0, false, true, true, false, "Source Image IDs"},
        {T(0x6000, 0x0010), VR_US, 1, -1, true, false, false, false, "Overlay Rows"},
        {T(0x6000, 0x3000), VR_OW, 1, -1, true, false, false, true, "Overlay Data"},
        {T(0x7FE0, 0x0010), VR_OB, 1, -1, false, false, false, true, "Pixel Data"},
        {T(0x0028, 0x1101), VR_SS, 3, -1, false, false, false, true, "Red Palette Color Lookup Table Descriptor"},
        {T(0x0010, 0x0010), VR_PN, 1, -1, false, false, false, false, "Patient's Name"},
        {T(0x0018, 0x9240), VR_US, 1, -1, false, false, false, false, "RF Echo Train Length"},
        {T(0x0018, 0x9241), VR_US, 1, -1, false, false, false, false, "Gradient Echo Train Length"},
    };
    // ASSERT stops before a null record would be dereferenced.
    for (const auto& r : rows) {
        const TDictionaryRecord* d = FindDictionaryRecord(r.tag);
        ASSERT_NE(d, nullptr) << std::hex << r.tag;
        EXPECT_EQ(d->VRCode, r.vr) << r.desc;
        EXPECT_EQ(d->VM, r.vm) << r.desc;
        EXPECT_EQ(d->VM2, r.vm2) << r.desc;
        EXPECT_EQ(d->GroupXX, r.groupXX) << r.desc;
        EXPECT_EQ(d->ElementXX, r.elementXX) << r.desc;
        EXPECT_EQ(d->Ret, r.ret) << r.desc;
        EXPECT_EQ(d->VRMultiSign, r.multi) << r.desc;
        EXPECT_STREQ(d->Descrizione, r.desc);
    }
    // Multiplicity encoding: 2-2n and 1-8 style rows exist and are encoded as such.
    const TDictionaryRecord* pts = FindDictionaryRecord(T(0x0070, 0x0022));  // Graphic Data, 2-n
    ASSERT_NE(pts, nullptr);
    EXPECT_EQ(pts->VM, 2);
    EXPECT_EQ(pts->VM2, 0);
    const TDictionaryRecord* lut = FindDictionaryRecord(T(0x0028, 0x3002));  // LUT Descriptor, 3
    ASSERT_NE(lut, nullptr);
    EXPECT_EQ(lut->VM, 3);
}

TEST(Tables, LookupEdges) {
    // Overlay groups fold onto their 0x6000 base row: 0x6002 and 0x601E resolve to the Overlay
    // Data and Overlay Rows rows.
    EXPECT_STREQ(FindDictionaryRecord(T(0x6002, 0x3000))->Descrizione, "Overlay Data");
    EXPECT_STREQ(FindDictionaryRecord(T(0x601E, 0x0010))->Descrizione, "Overlay Rows");
    // Elements 0x3100 through 0x31FF of group 0020 all resolve to the single Source Image IDs row.
    EXPECT_STREQ(FindDictionaryRecord(T(0x0020, 0x3105))->Descrizione, "Source Image IDs");
    EXPECT_STREQ(FindDictionaryRecord(T(0x0020, 0x31FF))->Descrizione, "Source Image IDs");
    // Element 0000 of a group with no rows of its own returns the shared GroupLengthRecord, yet
    // any other element there gives null.
    EXPECT_EQ(FindDictionaryRecord(T(0x0019, 0x0000)), &GroupLengthRecord);
    EXPECT_EQ(FindDictionaryRecord(T(0x0009, 0x0000)), &GroupLengthRecord);
    EXPECT_EQ(FindDictionaryRecord(T(0x0019, 0x1000)), nullptr);
    // Group 0000 is an allowed group, but its element 0000 has no row, and neither the item tag
    // nor group FFFF resolves.
    EXPECT_EQ(FindDictionaryRecord(T(0x0000, 0x0000)), nullptr);
    EXPECT_EQ(FindDictionaryRecord(T(0xFFFE, 0xE000)), nullptr);
    EXPECT_EQ(FindDictionaryRecord(T(0xFFFF, 0x0000)), nullptr);
    EXPECT_EQ(GroupLengthRecord.VRCode, VR_UL);
    EXPECT_STREQ(GroupLengthRecord.Descrizione, "Group Length");
    // Folding applies only inside 0x5000 to 0x50FF; 0x5100, and 0020,3200 just past the Source
    // Image IDs range, come back unchanged.
    EXPECT_EQ(NormalizeDictionaryTag(T(0x50FF, 0x0010)), T(0x5000, 0x0010));
    EXPECT_EQ(NormalizeDictionaryTag(T(0x5100, 0x0010)), T(0x5100, 0x0010));
    EXPECT_EQ(NormalizeDictionaryTag(T(0x0020, 0x3200)), T(0x0020, 0x3200));
}

TEST(Tables, CharacterSetsAndSyntaxes) {
    // The names are matched exactly: wrong case, an unknown name and the empty string all fall
    // back to row 0.
    EXPECT_EQ(CharSetIndexFromName("ISO_IR 192"), 27);
    EXPECT_EQ(CharSetsDicom[27].codePage, 65001);
    EXPECT_EQ(CharSetIndexFromName("ISO_IR 999"), 0);
    EXPECT_EQ(CharSetsDicom[0].codePage, 20127);
    EXPECT_EQ(CharSetIndexFromName(""), 0);
    EXPECT_EQ(CharSetIndexFromName("iso_ir 100"), 0);
    EXPECT_EQ(CharSetIndexFromName("GB18030"), 28);
    EXPECT_EQ(CharSetIndexFromName("ISO 2022 IR 149"), 26);
    EXPECT_STREQ(CharSetsDicom[25].EscapeChars, "$(D");

    // Only the three uncompressed syntaxes have codes 1 to 3. A deflated, compressed or
    // space-padded UID gives 0, and codes outside 1 to 3 give an empty UID.
    EXPECT_EQ(SyntaxCodeFromUID("1.2.840.10008.1.2"), 1);
    EXPECT_EQ(SyntaxCodeFromUID("1.2.840.10008.1.2.1"), 2);
    EXPECT_EQ(SyntaxCodeFromUID("1.2.840.10008.1.2.2"), 3);
    EXPECT_EQ(SyntaxCodeFromUID("1.2.840.10008.1.2.1.99"), 0);  // deflated
    EXPECT_EQ(SyntaxCodeFromUID("1.2.840.10008.1.2.4.50"), 0);
    EXPECT_EQ(SyntaxCodeFromUID("1.2.840.10008.1.2 "), 0);
    EXPECT_EQ(SyntaxUIDFromCode(2), "1.2.840.10008.1.2.1");
    EXPECT_EQ(SyntaxUIDFromCode(0), "");
    EXPECT_EQ(SyntaxUIDFromCode(4), "");
}

TEST(Tables, ModalityOfAStorageClass) {
    const std::pair<const char*, const char*> cases[] = {
        {"1.2.840.10008.5.1.4.1.1.2", "CT"},       {"1.2.840.10008.5.1.4.1.1.4", "MR"},
        {"1.2.840.10008.5.1.4.1.1.1.1", "DX"},     {"1.2.840.10008.5.1.4.1.1.128", "PT"},
        {"1.2.840.10008.5.1.4.1.1.88.33", "SR"},   {"1.2.840.10008.5.1.4.1.1.481.1", "RTIMAGE"},
        {"1.2.840.10008.5.1.4.1.1.7", "OT"},       {"1.2.840.10008.5.1.4.1.1.2.99", ""},
        {"1.2.840.10008.5.1.4.1.1.", ""},          {"1.2.3.4", ""},
        {"", ""},
    };
    // The match is exact: a UID that is extended or cut off at a dot, or is not a storage class at
    // all, gives an empty modality.
    for (const auto& [uid, modality] : cases) EXPECT_EQ(ClassModality(uid), modality) << uid;
}

TEST(Tables, StoredClasses) {
    EXPECT_EQ(StoredClassTipo("1.2.840.10008.5.1.4.1.1.88.33"), 2);  // Comprehensive SR
    EXPECT_EQ(StoredClassTipo("1.2.840.10008.5.1.4.1.1.2"), 1);      // CT
    EXPECT_EQ(StoredClassTipo("1.2.840.10008.5.1.4.1.1.11.1"), 3);   // GSPS
    EXPECT_EQ(StoredClassTipo("1.2.840.10008.5.1.4.1.1.88.59"), 4);  // KOS
    EXPECT_EQ(StoredClassTipo("1.2.840.10008.5.1.4.1.1.66"), 99);    // raw data
    EXPECT_EQ(StoredClassTipo("1.2.840.10008.5.1.4.1.1.104.1"), 0);  // PDF
    EXPECT_EQ(StoredClassTipo("1.2.3.4"), 0);
    EXPECT_EQ(FindStoredPresContext("1.2.3.4"), nullptr);
    EXPECT_STREQ(FindStoredPresContext("1.2.840.10008.5.1.4.1.1.4")->Name, "MR Image Storage");
    // counts is indexed by Tipo, so every Tipo in the table must stay below 100; 99 is the largest
    // one used.
    int counts[100] = {};
    std::set<std::string> uids;
    for (const auto& r : PresContextsStored) {
        ++counts[r.Tipo];
        EXPECT_TRUE(uids.insert(r.ClassUID).second) << r.ClassUID;
        // Every stored class UID must sit under the storage root prefix, and the counts below pin
        // how many rows each Tipo has.
        EXPECT_EQ(std::string(r.ClassUID).rfind("1.2.840.10008.5.1.4.1.1.", 0), 0u) << r.Name;
    }
    EXPECT_EQ(counts[1], 65);
    EXPECT_EQ(counts[2], 6);
    EXPECT_EQ(counts[3], 4);
    EXPECT_EQ(counts[4], 1);
    EXPECT_EQ(counts[99], 3);
    EXPECT_EQ(counts[0], 2);
}

// Every row of the character-set table round-trips text its code page can
// hold, and a telling character encodes to the bytes the standard gives.
TEST(Tables, CharacterSetRoundTrips) {
    struct Sample {
        const char* text;
        const char* bytes;  // nullptr: only the round trip is checked
    };
    // Returns a sample for each code page the table uses; an unknown page gives null and fails the
    // assertion below, so a row with a new code page needs a sample here.
    auto sampleFor = [](uint16_t cp) -> Sample {
        switch (cp) {
        case 20127: return {"Doe^John", "Doe^John"};
        case 28591: return {"Müller^Zoë", "M\xFCller^Zo\xEB"};
        case 28592: return {"Łódź", "\xA3\xF3\x64\xBC"};
        case 28593: return {"Ħaġar", "\xA1\x61\xF5\x61r"};
        case 28594: return {"Ķēķis", "\xD3\xBA\xF3is"};
        case 28595: return {"Иванов", "\xB8\xD2\xD0\xDD\xDE\xD2"};
        case 28596: return {"قباني", "\xE2\xC8\xC7\xE6\xEA"};
        case 28597: return {"Αθήνα", "\xC1\xE8\xDE\xED\xE1"};
        case 28598: return {"שלום", "\xF9\xEC\xE5\xED"};
        case 28599: return {"Yılmaz^Şükrü", "Y\xFDlmaz^\xDE\xFCkr\xFC"};
        case 932: return {"ﾔﾏﾀﾞ^山田", "\xD4\xCF\xC0\xDE^\x8E\x52\x93\x63"};
        case 874: return {"ภาษาไทย", "\xC0\xD2\xC9\xD2\xE4\xB7\xC2"};
        case 949: return {"홍길동", "\xC8\xAB\xB1\xE6\xB5\xBF"};
        case 65001: return {"Ω≈ç√ 山", "\xCE\xA9\xE2\x89\x88\xC3\xA7\xE2\x88\x9A \xE5\xB1\xB1"};
        case 54936: return {"王^小东", "\xCD\xF5^\xD0\xA1\xB6\xAB"};
        case 936: return {"王^小东", "\xCD\xF5^\xD0\xA1\xB6\xAB"};
        default: return {nullptr, nullptr};
        }
    };
    for (size_t row = 0; row < CharSetsDicom.size(); ++row) {
        const uint16_t cp = CharSetsDicom[row].codePage;
        Sample s = sampleFor(cp);
        // The Japanese rows with code extensions start in their own sets.
        std::string_view g0, g1;
        // For code-page 932 rows that start in an ISO 2022 set, the sample is switched to text
        // held by the initial G0 set: one text for "$B", one for "$(D", and another for anything
        // else.
        if (cp == 932 && CharSetIso2022Initial(static_cast<uint8_t>(row), g0, g1))
            s = g0 == "$B"    ? Sample{"山田", "\x3B\x33\x45\x44"}
                : g0 == "$(D" ? Sample{"丂", "\x30\x21"}
                              : Sample{"ﾔﾏﾀﾞ", "\xD4\xCF\xC0\xDE"};
        ASSERT_NE(s.text, nullptr) << "no sample for code page " << cp;
        // Each code page must also have an iconv name, since conversion depends on one.
        ASSERT_NE(codepage::IconvName(cp), nullptr) << cp;
        const std::string bytes = TElement::string_to_CodeChd(s.text, static_cast<uint8_t>(row));
        if (s.bytes) {
            EXPECT_EQ(bytes, s.bytes) << "row " << row;
        }
        // The decode must give back the exact text, so any loss in either direction fails, even
        // for samples with no byte check.
        EXPECT_EQ(TElement::CodeChd_to_string(bytes, static_cast<uint8_t>(row)), s.text) << "row " << row;
    }
    // The default repertoire keeps high bytes as ISO 8859-1 instead of dropping them.
    EXPECT_EQ(TElement::CodeChd_to_string("M\xFCller", 0), "Müller");
}
