// Element codec, data set and Part 10 file on small hand-made streams: the
// edge cases of the format and the faults the reader must not have.
#include <gtest/gtest.h>

#include <algorithm>

#include <filesystem>
#include <fstream>
#include <functional>

#include "dicom/FileDicom.h"
#include "dicom/tests/dicom_bytes.h"
#include "platform/error.h"
#include "platform/largeblock.h"
#include "testsupport/korva_test.h"

using namespace korva;
using korva::testing::Bytes;
namespace fs = std::filesystem;

namespace {

// Copies the bytes a memory stream holds into a string, so a whole written output can be compared
// with a Bytes builder's b in one EXPECT_EQ.
std::string Str(const TMemoryStream& ms) { return std::string(ms.Bytes().begin(), ms.Bytes().end()); }

// Where two byte strings first differ (npos when equal): a failure on values of
// megabytes says where, rather than printing them.
size_t FirstDifference(const std::string& a, const std::string& b) {
    // The four-iterator std::mismatch stops at the end of the shorter string, so a prefix also
    // counts as a difference: "abc" against "abcd" leaves at.first at a.end() but at.second short
    // of b.end(), and the result is 3.
    const auto at = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
    return at.first == a.end() && at.second == b.end() ? std::string::npos
                                                       : static_cast<size_t>(at.first - a.begin());
}

// std::get throws if the element's values hold another variant alternative, so a test that expects
// a byte or text block fails loudly when the reader picked another representation.
std::string Ansi(TElement* el, int i) { return std::get<TVR_AnsiString>(el->Values())[size_t(i)]; }

TEST(Codec, RemainderBytesDoNotShiftTheNextTag) {
    // A US of length 5: two values, one byte nobody reads, then the next element.
    Bytes b;
    // Length 5 holds two whole 2-byte values and one loose byte. The reader must skip all 5
    // declared bytes, not the 4 it decodes, or the next tag would be read one byte off.
    b.ex(0x00280010, "US", std::string("\x01\x00\x02\x00\x03", 5)).ex(0x00280011, "US", std::string("\x04\x00", 2));
    // Lazy reading is included because its values are fetched later from recorded positions, and
    // those positions must also account for the loose byte.
    for (int32_t limit : {LOAD_ALL, LOAD_ALL_LINKED, LOAD_LAZY}) {
        TMemoryStream ms = b.stream();
        TDataset ds;
        ds.Read(ms, SYNTAX_EXPLICIT_LE, 0, limit, 0);
        ASSERT_EQ(ds.Count(), 2);
        EXPECT_EQ(ds.GetElementAt(0)->Count(), 2);
        // The last argument is the value index: index 1 of the first US is its second value, 2,
        // while -1 would mean the value was not found.
        EXPECT_EQ(ds.GetValueAsIntegersDef(0x00280010, -1, 1), 2);
        EXPECT_EQ(ds.GetValueAsIntegersDef(0x00280011, -1, 0), 4);
    }
}

TEST(Codec, LoadingStatesByLimit) {
    Bytes b;
    b.ex(0x00100010, "PN", "Doe^John").ex(0x00100020, "LO", "").ex(0x00204000, "LT", std::string(300, 'x'));
    TMemoryStream ms = b.stream();
    TDataset ds;
    ds.Read(ms, SYNTAX_EXPLICIT_LE, 0, LOAD_LAZY, 0);
    TElement* pn = ds.GetElementAt(0);
    TElement* empty = ds.GetElementAt(1);
    TElement* lt = ds.GetElementAt(2);
    // Under LOAD_LAZY a value stays in the stream, while an empty value has nothing to fetch and
    // is linked at once.
    EXPECT_EQ(pn->Stato(), STATO_NOT_LOADED);
    EXPECT_EQ(empty->Stato(), STATO_LINKED);
    EXPECT_EQ(lt->Stato(), STATO_NOT_LOADED);
    EXPECT_EQ(pn->AsString(), "Doe^John");  // loads on first use
    EXPECT_EQ(pn->Stato(), STATO_LINKED);
    // DownLoadValue drops the loaded value again; AsString then has to fetch it from the stream a
    // second time.
    lt->DownLoadValue();
    EXPECT_EQ(lt->Stato(), STATO_NOT_LOADED);
    EXPECT_EQ(lt->AsString(), std::string(300, 'x'));
    // A limit below -1 loads all and unlinks.
    TMemoryStream ms2 = b.stream();
    TDataset all;
    all.Read(ms2, SYNTAX_EXPLICIT_LE, 0, LOAD_ALL, 0);
    // A full load keeps no reference to the source stream, so the element needs nothing from it
    // afterwards.
    EXPECT_EQ(all.GetElementAt(2)->Stato(), STATO_UNLINKED);
    EXPECT_EQ(all.GetElementAt(2)->Stream(), nullptr);
}

TEST(Codec, ImplicitPrivateTagsAndBigEndianNumbers) {
    // A private tag of undefined length is a sequence, one of defined length a byte block.
    Bytes b;
    // Implicit VR: the private element with defined length 3 becomes a UN byte block; the next
    // private tag has undefined length, followed by one undefined-length item holding an implicit
    // element, an item delimiter and a sequence delimiter.
    b.im(0x00091001, "abc").tag(0x00091002).u32(UNDEFINED_LENGTH);
    b.tag(0xFFFEE000).u32(UNDEFINED_LENGTH).im(0x00100020, "ID").tag(0xFFFEE00D).u32(0);
    b.tag(0xFFFEE0DD).u32(0);
    TMemoryStream ms = b.stream();
    TDataset ds;
    ds.Read(ms, SYNTAX_IMPLICIT_LE, 0, LOAD_ALL_LINKED, 0);
    ASSERT_EQ(ds.Count(), 2);
    EXPECT_EQ(ds.GetElementAt(0)->VR(), VR_UN);
    EXPECT_EQ(Ansi(ds.GetElementAt(0), 0), "abc");
    TElement* sq = ds.GetElementAt(1);
    EXPECT_EQ(sq->VR(), VR_SQ);
    EXPECT_EQ(sq->Stato(), STATO_UNLINKED);  // undefined-length sequences are always read whole
    ASSERT_EQ(sq->Count(), 1);
    EXPECT_EQ(sq->GetDatasetIdx(0)->GetValueAsStringsDef(0x00100020, "", 0), "ID");

    Bytes be;
    // With big set, the builder writes tags, lengths and numbers high byte first; FF FF FF FE is
    // then the signed long -2.
    be.big = true;
    be.ex(0x00181000, "SL", "\xFF\xFF\xFF\xFE").ex(0x00281201, "OW", std::string("\x12\x34\x56\x78", 4));
    TMemoryStream bs = be.stream();
    TDataset bd;
    bd.Read(bs, SYNTAX_EXPLICIT_BE, 0, LOAD_ALL, 0);
    EXPECT_EQ(std::get<TVR_LongInt>(bd.GetElementAt(0)->Values())[0], -2);
    // OW is swapped word by word on reading: 12 34 | 56 78 is held as 34 12 | 78 56.
    EXPECT_EQ(Ansi(bd.GetElementAt(1), 0), std::string("\x34\x12\x78\x56", 4));
    // Every whole word of OW (2 bytes) and OF (4 bytes) reversed, long values
    // and short, a partial last word as it stands; written back in big endian
    // as they were read. The longest takes the path of values of many
    // megabytes (memory asked for in huge pages).
    for (const char* vr : {"OW", "OF"}) {
        // OW words are 2 bytes and OF words 4; the expected value reverses each whole word.
        const size_t unit = vr == std::string("OW") ? 2 : 4;
        // Sizes with a partial last word (3, 21, 4099, kLargeBlock + 7), a whole-word size (8),
        // and one above kLargeBlock to exercise the large-block path.
        for (size_t n : {size_t{3}, size_t{8}, size_t{21}, size_t{4099}, kLargeBlock + 7}) {
            std::string v(n, '\0'), want;
            // A running pattern (i * 7 + 1) gives nearby bytes different values, so a misplaced
            // byte shows.
            for (size_t i = 0; i < n; ++i) v[i] = static_cast<char>(i * 7 + 1);
            for (size_t i = 0; i < n; i += unit) {
                std::string w = v.substr(i, unit);
                // Only a whole word is reversed: for OF with n = 21, five words are swapped and
                // the 21st byte stays where it is.
                if (w.size() == unit) std::reverse(w.begin(), w.end());
                want += w;
            }
            Bytes ow;
            ow.big = true;
            ow.ex(0x00281201, vr, v);
            TMemoryStream os = ow.stream();
            TDataset od;
            od.Read(os, SYNTAX_EXPLICIT_BE, 0, LOAD_ALL, 0);
            // FirstDifference reports an index instead of printing megabyte values.
            EXPECT_EQ(FirstDifference(Ansi(od.GetElementAt(0), 0), want), std::string::npos) << vr << " " << n;
            TMemoryStream back;
            // Writing in big endian must swap each word back, so the output matches the input
            // bytes.
            od.Write(back, SYNTAX_EXPLICIT_BE, false, false, false, 0, 0);
            Bytes written;  // an odd length padded with a NUL
            written.big = true;
            // An odd value is written with one NUL of padding: n = 21 becomes 22 bytes, and the
            // written length field says so.
            written.ex(0x00281201, vr, n % 2 ? v + '\0' : v);
            EXPECT_EQ(FirstDifference(Str(back), written.b), std::string::npos) << vr << " " << n;
        }
    }
}

TEST(Codec, UnknownLettersReadAndWrittenAsUN) {
    Bytes b;
    // The builder gives "XX" a 4-byte length, like OB; the reader cannot tell what the letters
    // mean and keeps the value as raw bytes.
    b.ex(0x00091010, "XX", "hello!");
    TMemoryStream ms = b.stream();
    TDataset ds;
    ds.Read(ms, SYNTAX_EXPLICIT_LE, 0, LOAD_ALL, 0);
    ASSERT_EQ(ds.Count(), 1);
    EXPECT_EQ(ds.GetElementAt(0)->VR(), VR_UNDEF);
    EXPECT_EQ(Ansi(ds.GetElementAt(0), 0), "hello!");
    TMemoryStream out;
    // VR_UNDEF is written out with the letters UN and the same long header, so the bytes equal a
    // UN element built by hand.
    ds.Write(out, SYNTAX_EXPLICIT_LE, false, false, false, 0, 0);
    Bytes want;
    want.ex(0x00091010, "UN", "hello!");
    EXPECT_EQ(Str(out), want.b);
    // and our own reader reads it back
    out.SetPosition(0);
    TDataset back;
    back.Read(out, SYNTAX_EXPLICIT_LE, 0, LOAD_ALL, 0);
    // Read a second time, the letters are UN, so the VR is now VR_UN rather than VR_UNDEF.
    EXPECT_EQ(back.GetElementAt(0)->VR(), VR_UN);
    EXPECT_EQ(Ansi(back.GetElementAt(0), 0), "hello!");
    // header lengths agree with what is read and written
    EXPECT_EQ(TElement::LenBytesHeadElement(SYNTAX_EXPLICIT_LE, VR_UNDEF), 12);
    EXPECT_EQ(TElement::LenBytesHeadElement(SYNTAX_EXPLICIT_BE, VR_OB), 12);
    // 8 = tag 4 + VR 2 + length 2 for a short-length VR.
    EXPECT_EQ(TElement::LenBytesHeadElement(SYNTAX_EXPLICIT_LE, VR_US), 8);
    // Implicit VR has no VR field: tag 4 + length 4 = 8, whatever the VR.
    EXPECT_EQ(TElement::LenBytesHeadElement(SYNTAX_IMPLICIT_LE, VR_OB), 8);
    // Without a syntax the header size is unknown, so the call raises instead of guessing.
    EXPECT_THROW(TElement::LenBytesHeadElement(SYNTAX_UNDEF, VR_US), EKorva);
}

// VRs newer than the element's own (4-byte lengths in explicit VR) are read as
// unknown letters: one raw block of bytes, written back as UN; the element after
// them is read where it is.
TEST(Codec, NewerVRsAreRawBlocksWrittenAsUN) {
    // The builder writes each of these with the 4-byte length form; if it were read with a 2-byte
    // length, the US after it would be misplaced.
    for (const char* vr : {"UC", "UR", "OD", "OL", "OV", "SV", "UV"}) {
        SCOPED_TRACE(vr);
        Bytes b;
        b.ex(0x00080119, vr, "ab\\cd ").ex(0x00280010, "US", std::string("\x00\x02", 2));
        TMemoryStream ms = b.stream();
        TDataset ds;
        // Syntax code 2 is the code the file tests report for explicit VR little endian, and a
        // limit below -1 loads all values.
        ds.Read(ms, 2, 0, -2, 0);
        ASSERT_EQ(ds.Count(), 2);
        EXPECT_EQ(ds.GetElementAt(0)->VR(), VR_UNDEF);
        EXPECT_EQ(Ansi(ds.GetElementAt(0), 0), "ab\\cd ");
        EXPECT_EQ(ds.GetElementAt(1)->VR(), VR_US);
        TMemoryStream out;
        ds.Write(out, 2, false, false, false, 0, 0);
        Bytes want;
        want.ex(0x00080119, "UN", "ab\\cd ").ex(0x00280010, "US", std::string("\x00\x02", 2));
        EXPECT_EQ(Str(out), want.b);
    }
}

TEST(Codec, ExplicitUNOfUndefinedLengthIsImplicitSequence) {
    Bytes b;
    // An explicit UN header with undefined length; everything inside it is written in implicit VR.
    b.tag(0x00091001).raw("UN").u16(0).u32(UNDEFINED_LENGTH);
    b.tag(0xFFFEE000).u32(UNDEFINED_LENGTH).im(0x00100010, "Doe^J").tag(0xFFFEE00D).u32(0);
    b.tag(0xFFFEE0DD).u32(0);
    b.ex(0x00100020, "LO", "ID");
    TMemoryStream ms = b.stream();
    TDataset ds;
    ds.Read(ms, SYNTAX_EXPLICIT_LE, 0, LOAD_LAZY, 0);
    ASSERT_EQ(ds.Count(), 2);
    TElement* sq = ds.GetElementAt(0);
    EXPECT_EQ(sq->VR(), VR_SQ);
    EXPECT_EQ(sq->SyntaxCode(), 2);
    ASSERT_EQ(sq->Count(), 1);
    // The nested PN was written with im(), so reading it proves the item's contents were parsed as
    // implicit VR.
    EXPECT_EQ(sq->GetDatasetIdx(0)->GetValueAsStringsDef(0x00100010, "", 0), "Doe^J");
    // After the sequence delimiter, reading returns to explicit VR for the top-level LO.
    EXPECT_EQ(ds.GetValueAsStringsDef(0x00100020, "", 0), "ID");
}

TEST(Codec, HostileLengthsAreRefusedBeforeAllocating) {
    struct Case {
        const char* name;
        Bytes b;
        uint8_t syntax;
    };
    std::vector<Case> cases;
    {
        Bytes b;
        // A length near 4 GiB in a 12-byte stream must be refused by comparing it with what is
        // left, before any memory is asked for.
        b.tag(0x7FE00010).raw("OB").u16(0).u32(0xFFFFFFF0u);
        cases.push_back({"huge OB", b, SYNTAX_EXPLICIT_LE});
    }
    {
        Bytes b;
        b.tag(0x00081140).raw("SQ").u16(0).u32(0x7FFFFFF0u);
        cases.push_back({"huge SQ", b, SYNTAX_EXPLICIT_LE});
    }
    {
        Bytes b;
        // Encapsulated pixel data whose first fragment item claims almost 4 GiB.
        b.tag(0x7FE00010).raw("OB").u16(0).u32(UNDEFINED_LENGTH).tag(0xFFFEE000).u32(0xFFFFFF00u);
        cases.push_back({"huge fragment", b, SYNTAX_EXPLICIT_LE});
    }
    {
        Bytes b;
        // im() wrote length 1 and then "x"; dropping the last byte leaves a header that promises
        // one byte which is not there.
        b.im(0x00100010, "x").b.pop_back();
        cases.push_back({"truncated value", b, SYNTAX_IMPLICIT_LE});
    }
    {
        // Inside an item (at the top level a partial header ends the data set).
        Bytes b;
        // Sequence length 13 = item header 8 + 5; the item's 5 bytes are a 4-byte tag and one VR
        // letter, so the element header is cut inside the item.
        b.sq(0x00081140, 8 + 5).item(5).tag(0x00100010).raw("P");
        cases.push_back({"truncated VR", b, SYNTAX_EXPLICIT_LE});
    }
    {
        // sequences nested far too deep
        Bytes b;
        // 5000 nested undefined-length sequences and items with no delimiters; the reader must
        // raise rather than follow them all the way down.
        for (int i = 0; i < 5000; ++i) b.tag(0x00081140).raw("SQ").u16(0).u32(UNDEFINED_LENGTH).tag(0xFFFEE000).u32(UNDEFINED_LENGTH);
        cases.push_back({"deep nesting", b, SYNTAX_EXPLICIT_LE});
    }
    for (auto& c : cases) {
        for (int32_t limit : {LOAD_ALL, LOAD_LAZY}) {
            TMemoryStream ms = c.b.stream();
            TDataset ds;
            // Counting each element forces lazily kept values to load, so a fault deferred past
            // Read still surfaces inside EXPECT_THROW.
            EXPECT_THROW(
                {
                    ds.Read(ms, c.syntax, 0, limit, 0);
                    for (int i = 0; i < ds.Count(); ++i) ds.GetElementAt(i)->Count();
                },
                EKorva)
                << c.name << " limit " << limit;
        }
    }
    // An item longer than the rest of the file ends its sequence, unread.
    Bytes huge;
    // An item longer than the stream is not an error: its sequence simply ends with no items.
    huge.tag(0x00081140).raw("SQ").u16(0).u32(UNDEFINED_LENGTH).tag(0xFFFEE000).u32(0x7FFFFFF0u);
    for (int32_t limit : {LOAD_ALL, LOAD_LAZY}) {
        TMemoryStream ms = huge.stream();
        TDataset ds;
        ds.Read(ms, SYNTAX_EXPLICIT_LE, 0, limit, 0);
        ASSERT_EQ(ds.Count(), 1);
        EXPECT_EQ(ds.GetElementAt(0)->Count(), 0) << limit;
    }
}

TEST(Codec, ItemDelimiters) {
    // delimLen sets the item delimiter's length field; stray puts a sequence delimiter inside the
    // item, before the item delimiter.
    auto item = [](uint32_t delimLen, bool stray) {
        Bytes b;
        b.tag(0x00081140).raw("SQ").u16(0).u32(UNDEFINED_LENGTH).tag(0xFFFEE000).u32(UNDEFINED_LENGTH);
        b.ex(0x00081150, "UI", "1.2");
        if (stray) b.tag(0xFFFEE0DD).u32(0);
        b.tag(0xFFFEE00D).u32(delimLen).tag(0xFFFEE0DD).u32(0);
        return b;
    };
    {
        TMemoryStream ms = item(0, false).stream();
        TDataset ds;
        ds.Read(ms, SYNTAX_EXPLICIT_LE, 0, LOAD_ALL_LINKED, 0);
        EXPECT_EQ(ds.GetElementAt(0)->Count(), 1);
    }
    // The exact message texts are compared, so changing their wording breaks this test.
    const std::vector<std::pair<Bytes, std::string>> bad{
        {item(4, false), "Il tag terminatore SQ e/o item SQ deve avere lunghezza nulla"},
        {item(0, true), "Trovato Tag (FFFE,E0DD) di fine SQ in posizione non richiesto"},
    };
    for (const auto& [b, msg] : bad) {
        TMemoryStream ms = b.stream();
        TDataset ds;
        try {
            ds.Read(ms, SYNTAX_EXPLICIT_LE, 0, LOAD_ALL_LINKED, 0);
            ADD_FAILURE() << "no exception for " << msg;
        } catch (const EKorva& e) {
            EXPECT_EQ(e.what(), msg);
        }
    }
}

TEST(Codec, CharacterSetSwitchesForLaterElements) {
    Bytes b;
    // "ISO_IR 100" is 10 bytes, already even; the PN byte 0xFC decodes under it to U+00FC, which
    // is C3 BC in UTF-8.
    b.ex(0x00080005, "CS", "ISO_IR 100").ex(0x00100010, "PN", "M\xFCller");
    TMemoryStream ms = b.stream();
    TDataset ds;
    ds.Read(ms, SYNTAX_EXPLICIT_LE, 0, LOAD_ALL, 0);
    EXPECT_EQ(ds.GetValueAsStringsDef(0x00100010, "", 0), "M\xC3\xBCller");
    // The stream order counts: a PN before the term keeps the inherited set (here Cyrillic).
    Bytes c;
    c.ex(0x00080080, "LO", "\xE0").ex(0x00080005, "CS", "ISO_IR 100").ex(0x00100010, "PN", "\xE0");
    TMemoryStream ms2 = c.stream();
    TDataset d2;
    // The last argument is the inherited character set, in force until a Specific Character Set
    // element is read in stream order.
    d2.Read(ms2, SYNTAX_EXPLICIT_LE, 0, LOAD_ALL, CharSetIndexFromName("ISO_IR 144"));
    EXPECT_EQ(d2.GetValueAsStringsDef(0x00080080, "", 0), "\xD1\x80");  // U+0440
    EXPECT_EQ(d2.GetValueAsStringsDef(0x00100010, "", 0), "\xC3\xA0");  // U+00E0
}

TEST(Codec, WritingPaddingGroupLengthsAndFragments) {
    TDataset ds;
    // VR_UNDEF lets the VR be filled in; the expected bytes show UI, CS and PN.
    ds.UpdateValueAsString(0x00080060, "CTX", VR_UNDEF);
    ds.UpdateValueAsString(0x00080018, "1.2.3", VR_UNDEF);
    ds.UpdateValueAsString(0x00100010, "A^B", VR_UNDEF);
    ds.UpdateValueAsInteger(0x00080000, 999, VR_UL);  // replaced by the computed length
    // Sorting puts each group's elements in tag order, so the computed group lengths come before
    // their groups.
    ds.OrderdByTag();
    TMemoryStream out;
    ds.Write(out, SYNTAX_EXPLICIT_LE, false, false, true, 0, 0);
    Bytes want;
    // Group 0008 length 0x1A = 26 = UI (8 + 6, padded with NUL) + CS (8 + 4, padded with a space);
    // group 0010 length 0x0C = 12 = PN 8 + 4.
    want.ex(0x00080000, "UL", std::string("\x1A\0\0\0", 4))
        .ex(0x00080018, "UI", std::string("1.2.3\0", 6))
        .ex(0x00080060, "CS", "CTX ")
        .ex(0x00100000, "UL", std::string("\x0C\0\0\0", 4))
        .ex(0x00100010, "PN", "A^B ");
    EXPECT_EQ(Str(out), want.b);

    TElement* ob = ds.UpdateElement(0x7FE00010, VR_OB);
    // Two values make the OB a multi-fragment value: value 0 is left empty, value 1 holds "abc".
    ob->SetCount(2);
    std::get<TVR_AnsiString>(ob->Values())[1] = "abc";
    TMemoryStream implicitOut;
    try {
        ob->Write(implicitOut, SYNTAX_IMPLICIT_LE, false, false, false, 0, 0);
        ADD_FAILURE();
    } catch (const EKorva& e) {
        // The exact message text is checked.
        EXPECT_STREQ(e.what(), "Non ammesso il multifragment se la sintassi non è compressa ovvero little endian explicit");
    }
    TMemoryStream frag;
    ob->Write(frag, SYNTAX_EXPLICIT_LE, false, false, false, 0, 0);
    Bytes wf;
    // Fragments are written in encapsulated form: undefined length, the empty first value as a
    // zero-length item, "abc" padded with a NUL to 4, then the sequence delimiter.
    wf.tag(0x7FE00010).raw("OB").u16(0).u32(UNDEFINED_LENGTH).tag(0xFFFEE000).u32(0);
    wf.tag(0xFFFEE000).u32(4).raw(std::string("abc\0", 4)).tag(0xFFFEE0DD).u32(0);
    EXPECT_EQ(Str(frag), wf.b);
}

TEST(Codec, ReservedPixelLengthIsEven) {
    for (uint32_t lenDati : {1024u, 1025u}) {
        TElement el;
        el.SetTag(0x7FE00010);
        el.SetVR(VR_OW);
        TMemoryStream out;
        // The true flag writes only a header that reserves lenDati bytes of value, with no data
        // given.
        el.Write(out, SYNTAX_EXPLICIT_LE, true, false, false, lenDati, 0);
        // An odd reservation is rounded up: 1024 stays 1024, and 1025 becomes 1026.
        const uint32_t even = (lenDati + 1) & ~1u;
        // 12 is the explicit OW header: tag, VR, reserved bytes and a 4-byte length.
        EXPECT_EQ(out.Size(), int64_t(12 + even));
        EXPECT_EQ(el.LenValue(), even);
        out.SetPosition(0);
        TDataset back;
        back.Read(out, SYNTAX_EXPLICIT_LE, 0, LOAD_ALL, 0);
        EXPECT_EQ(back.GetElementAt(0)->LenValue(), even);
    }
}

TEST(Codec, TwoByteLengthOverflowRaises) {
    TElement el;
    el.SetTag(0x00100020);
    el.SetVR(VR_LO);
    // 70000 does not fit the 16-bit length field of an explicit LO (at most 65535), so the write
    // must raise.
    el.SetAsString(std::string(70000, 'a'));
    TMemoryStream out;
    EXPECT_THROW(el.Write(out, SYNTAX_EXPLICIT_LE, false, false, false, 0, 0), EKorva);
    TMemoryStream implicitOut;  // 4-byte lengths hold it
    EXPECT_NO_THROW(el.Write(implicitOut, SYNTAX_IMPLICIT_LE, false, false, false, 0, 0));
}

class FileTest : public ::testing::Test {
protected:
    const test::ScopedTempDir tmp_{"korva_codec"};
    // dir_ refers into tmp_; members are set up in declaration order, so tmp_ exists before the
    // reference to its path is taken.
    const fs::path& dir_ = tmp_.path();
};

// A Part 10 header built by hand: a 128-byte zero preamble, "DICM", a group length and the
// transfer syntax UID.
Bytes Meta(const std::string& uid) {
    Bytes m;
    std::string u = uid;
    // UI values are padded to even length with a NUL.
    if (u.size() & 1) u += '\0';
    m.b = std::string(128, '\0') + "DICM";
    Bytes body;
    body.ex(0x00020010, "UI", u);
    // The UL is written as the body size in its low byte followed by three zeros; this holds while
    // the body stays under 256 bytes. For example, a 19-character UID padded to 20 gives 8 + 20 =
    // 28.
    m.ex(0x00020000, "UL", std::string(1, char(body.b.size())) + std::string(3, '\0')).raw(body.b);
    return m;
}

TEST_F(FileTest, LazyValuesOutliveTheFileObjectAndTheDirectoryEntry) {
    Bytes f = Meta("1.2.840.10008.1.2.1");
    f.ex(0x00100010, "PN", "Doe^John").ex(0x7FE00010, "OW", std::string(1000, '\x07'));
    const fs::path p = dir_ / "lazy.dcm";
    std::ofstream(p, std::ios::binary) << f.b;
    std::unique_ptr<TDataset> ds;
    {
        TFileDicom file;
        file.Load(p, SYNTAX_UNDEF, LOAD_LAZY);
        // The pixel value really is lazy here, so the read after the file object is gone exercises
        // the deferred load.
        EXPECT_EQ(file.Dataset().findElementFast(0x7FE00010)->Stato(), STATO_NOT_LOADED);
        // SwapDataset moves the data set out into ds; the TFileDicom is destroyed at the closing
        // brace, and the file is then removed.
        file.SwapDataset(ds);  // the elements leave the file object
    }
    fs::remove(p);
    ASSERT_NE(ds, nullptr);
    TElement* pix = ds->findElementFast(0x7FE00010);
    ASSERT_NE(pix, nullptr);
    EXPECT_EQ(pix->Count(), 1);
    EXPECT_EQ(Ansi(pix, 0), std::string(1000, '\x07'));
    EXPECT_EQ(ds->GetValueAsStringsDef(0x00100010, "", 0), "Doe^John");
}

// Headers longer than the reader's window, values that end on its edges and
// long values read past it: every value reads as written, from a file and
// from memory, and the stream is left at the end of what was read.
TEST_F(FileTest, ValuesAcrossTheReadersWindowReadAsWritten) {
    Bytes f;
    std::vector<std::pair<uint32_t, std::string>> values;
    uint32_t tag = 0x00090010;
    for (int i = 0; i < 2000; ++i) {
        // Lengths 1..40 and, now and then, long ones of several windows.
        const size_t n = i % 97 == 0 ? 9000 + size_t(i) : 1 + size_t(i * 7 % 40);
        std::string v(n, char('a' + i % 26));
        // An upper-case first byte marks where each value starts, so a shift by even one byte
        // fails the comparison.
        v[0] = char('A' + i % 26);
        // The long values use UT, whose explicit header has a 4-byte length.
        f.ex(tag, n >= 9000 ? "UT" : "LT", v);
        values.emplace_back(tag, v);
        ++tag;
    }
    const fs::path p = dir_ / "window.dcm";
    std::ofstream(p, std::ios::binary) << f.b;
    // A positive limit is a third reading mode besides full and lazy.
    for (int32_t limit : {LOAD_ALL, LOAD_LAZY, 64}) {
        TReadFileStream file(p);
        file.SetFirstFill(1024);
        TMemoryStream mem = f.stream();
        for (TStream* s : {static_cast<TStream*>(&file), static_cast<TStream*>(&mem)}) {
            TDataset ds;
            ds.Read(*s, SYNTAX_EXPLICIT_LE, 0, limit, 0);
            // Every value was consumed exactly, so the stream ends where the data ends.
            EXPECT_EQ(s->Position(), s->Size());
            ASSERT_EQ(ds.Count(), int(values.size()));
            for (const auto& [t, v] : values)
                ASSERT_EQ(ds.GetValueAsStringsDef(t, "?", 0), v) << std::hex << t << " limit " << limit;
        }
    }
    // One element read alone leaves the stream after it.
    TMemoryStream mem = f.stream();
    TElement el;
    el.Read(mem, SYNTAX_EXPLICIT_LE, LOAD_ALL, 0);
    // Element 0 has i = 0, so n = 9000 and it is a UT: a 12-byte header plus 9000 bytes puts the
    // stream at 9012.
    EXPECT_EQ(mem.Position(), int64_t(12 + values[0].second.size()));  // a UT header
    EXPECT_EQ(el.AsString(), values[0].second);
}

// The Def getters fall back to their default for values that do not convert,
// never for values that cannot be read: a file cut short under its lazily
// loaded values (after the load, while the file is open) raises on first use.
TEST_F(FileTest, DefGettersRaiseForLazyValuesCutFromTheFile) {
    Bytes f = Meta("1.2.840.10008.1.2.1");
    // The offset where the data set begins, just after the meta information; used to cut the file
    // later.
    const size_t dataStart = f.b.size();
    f.ex(0x00080020, "DA", "20240131").ex(0x00100010, "PN", "Doe^John").ex(0x00180050, "DS", "2.5 ");
    f.ex(0x00280010, "US", std::string("\x00\x02", 2)).ex(0x00280030, "DS", "x.5 ");
    // Far behind them, pixel data: reading it moves the file's read buffer away,
    // so that the values above come from the file itself on first use.
    f.ex(0x00290010, "OB", std::string(1 << 20, '\x07')).ex(0x7FE00010, "OB", std::string(16, '\x07'));
    const fs::path p = dir_ / "cut.dcm";
    struct Case {
        const char* name;
        std::function<double(TDataset&)> get;
        double intact;
    } cases[] = {
        {"DA as date", [](TDataset& d) { return d.GetValueAsDateTimesDef(0x00080020, -1, 0); }, 45322},
        {"PN as text", [](TDataset& d) { return double(d.GetValueAsStringsDef(0x00100010, "", 0).size()); }, 8},
        {"PN joined", [](TDataset& d) { return double(d.GetValueAsMultipleStringDef(0x00100010, "").size()); }, 8},
        {"DS as float", [](TDataset& d) { return d.GetValueAsFloatsDef(0x00180050, -1, 0); }, 2.5},
        {"US as integer", [](TDataset& d) { return double(d.GetValueAsIntegersDef(0x00280010, -1, 0)); }, 512},
        {"PN as integer: no such reading", [](TDataset& d) { return double(d.GetValueAsIntegersDef(0x00100010, -1, 0)); }, -1},
        {"DS that is no number", [](TDataset& d) { return d.GetValueAsFloatsDef(0x00280030, -1, 0); }, -1},
        {"index beyond the values", [](TDataset& d) { return d.GetValueAsFloatsDef(0x00180050, -1, 1); }, -1},
    };
    // Each case rewrites the whole file, so the file cut in the previous round does not carry
    // over.
    for (const Case& c : cases) {
        std::ofstream(p, std::ios::binary | std::ios::trunc) << f.b;
        TFileDicom intact;
        intact.Load(p, SYNTAX_UNDEF, LOAD_LAZY);
        // The three -1 cases fall back to the default on an intact file: a PN has no integer
        // reading, "x.5" is no number, and index 1 is past the single DS value.
        EXPECT_EQ(c.get(intact.Dataset()), c.intact) << c.name;

        TFileDicom cut;
        cut.Load(p, SYNTAX_UNDEF, LOAD_LAZY);
        // The US must still be unread, or the getter would not need the file.
        ASSERT_EQ(cut.Dataset().findElement(0x00280010)->Stato(), STATO_NOT_LOADED);
        // Loading the pixel data after the 1 MiB block is what moves the read buffer away from the
        // small values.
        ASSERT_EQ(cut.Dataset().findElement(0x7FE00010)->Count(), 1);
        fs::resize_file(p, dataStart + 8);  // only the first element's header is left
        // Even a conversion that would fall back must first read the value, so it raises; the
        // second call shows that a failed load is not remembered as the default.
        EXPECT_THROW(c.get(cut.Dataset()), EKorva) << c.name;
        EXPECT_THROW(c.get(cut.Dataset()), EKorva) << c.name << " (second use)";
    }
}

TEST_F(FileTest, SyntaxDetectionAndPreamble) {
    {
        // fewer than 132 bytes: no preamble; first tag read at once
        Bytes b;
        // Under 132 bytes there is no room for a preamble and "DICM"; the syntax is guessed from
        // the first element.
        b.ex(0x00100020, "LO", "ID");
        TMemoryStream ms = b.stream();
        TFileDicom f;
        f.Read(ms, SYNTAX_UNDEF, LOAD_ALL);
        EXPECT_FALSE(f.IsPreamble());
        EXPECT_EQ(f.Dataset().getSyntaxCode(), 2);
    }
    {
        Bytes b;
        b.big = true;
        b.ex(0x00100020, "LO", "ID");
        TMemoryStream ms = b.stream();
        TFileDicom f;
        f.Read(ms, SYNTAX_UNDEF, LOAD_ALL);
        // Code 3 is reported for the big endian stream, and its LO still reads correctly.
        EXPECT_EQ(f.Dataset().getSyntaxCode(), 3);
        EXPECT_EQ(f.Dataset().GetValueAsStringsDef(0x00100020, "", 0), "ID");
    }
    {
        // JPEG: explicit VR little endian with fragments, UID kept on writing
        Bytes b = Meta("1.2.840.10008.1.2.4.50");
        b.ex(0x00280010, "US", std::string("\x02\0", 2));
        // An empty first item followed by one 4-byte fragment.
        b.tag(0x7FE00010).raw("OB").u16(0).u32(UNDEFINED_LENGTH).tag(0xFFFEE000).u32(0);
        b.tag(0xFFFEE000).u32(4).raw("\xFF\xD8\xFF\xD9").tag(0xFFFEE0DD).u32(0);
        TMemoryStream ms = b.stream();
        TFileDicom f;
        f.Read(ms, SYNTAX_UNDEF, LOAD_LAZY);
        EXPECT_EQ(f.Dataset().getSyntaxCode(), 2);
        TElement* pix = f.Dataset().findElementFast(0x7FE00010);
        const TTableFrameImage t = pix->GetTableFrameImage();
        ASSERT_EQ(t.size(), 2u);
        // The frame table has one entry per item; the second is the 4-byte fragment.
        EXPECT_EQ(t[1].Len, 4u);
        // Position is an offset into the whole stream, preamble and meta included, so it indexes
        // the builder's bytes directly.
        EXPECT_EQ(b.b.substr(size_t(t[1].Position), 4), "\xFF\xD8\xFF\xD9");
        TMemoryStream out;
        // With SYNTAX_UNDEF the write keeps the meta's UID, and reading back shows both fragments
        // again.
        f.Write(out, SYNTAX_UNDEF, false, false, false, 0);
        TFileDicom back;
        out.SetPosition(0);
        back.Read(out, SYNTAX_UNDEF, LOAD_ALL);
        EXPECT_EQ(back.MetaFile().GetValueAsStringsDef(0x00020010, "", 0), "1.2.840.10008.1.2.4.50");
        EXPECT_EQ(back.Dataset().findElementFast(0x7FE00010)->Count(), 2);
    }
    {
        const fs::path p = dir_ / "saved.dcm";
        TFileDicom f;
        f.SetIsPreamble(true);
        f.Dataset().UpdateValueAsString(0x00100020, "ID", VR_UNDEF);
        const int64_t n = f.Save(p, SYNTAX_IMPLICIT_LE, false, false, 0);
        EXPECT_EQ(n, int64_t(fs::file_size(p)));
        // 132 = preamble + "DICM"; 12 = group length element; the UID element is an 8-byte
        // explicit header plus 18 bytes (the implicit VR little endian UID, 17 characters padded
        // to 18); the LO in implicit VR is 8 + 2.
        EXPECT_EQ(n, 132 + 12 + (8 + 18) + (8 + 2));  // preamble, group length, UID, LO
    }
}

TEST_F(FileTest, DiagnosticDump) {
    TFileDicom f;
    f.SetIsPreamble(true);
    for (int i = 0; i < 128; ++i) f.PtrPreamble()[i] = uint8_t(i);
    f.MetaFile().UpdateValueAsString(0x00020010, "1.2.840.10008.1.2", VR_UNDEF);
    f.Dataset().UpdateValueAsString(0x00100020, "ID", VR_UNDEF);
    std::vector<std::string> lines;
    f.Log(lines, -1);
    ASSERT_GE(lines.size(), 16u);
    EXPECT_EQ(lines[0], "Preamble: 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F");
    EXPECT_EQ(lines[7], "          70 71 72 73 74 75 76 77 78 79 7A 7B 7C 7D 7E 7F");
    EXPECT_EQ(lines[8], "");
    EXPECT_EQ(lines[9], "");
    EXPECT_EQ(lines[10], "Metafile");
    EXPECT_EQ(lines[11], "--------");
    EXPECT_EQ(lines[12].substr(0, 15), "(0002,0010)  UI");
    EXPECT_EQ(lines[15], "Dataset");
    EXPECT_EQ(lines[16], "-------");
    TMemoryStream ms;
    f.Log(ms, -1);
    std::string joined;
    for (const auto& l : lines) {
        // the stream form carries no dictionary descriptions
        const size_t d = l.find("    ; ");
        joined += (d == std::string::npos ? l : l.substr(0, d)) + "\r\n";
    }
    EXPECT_EQ(Str(ms), joined);
}

TEST_F(FileTest, DeflatedSyntaxIsRefusedBothWays) {
    TFileDicom f;
    f.MetaFile().UpdateValueAsString(0x00020010, "1.2.840.10008.1.2.1.99", VR_UNDEF);
    f.Dataset().UpdateValueAsString(0x00100020, "ID", VR_UNDEF);
    TMemoryStream out;
    EXPECT_THROW(f.Write(out, SYNTAX_UNDEF, false, false, false, 0), EKorva);
    Bytes b = Meta("1.2.840.10008.1.2.1.99");
    b.raw("\x63\x60\x00\x00");  // deflated bytes
    TMemoryStream ms = b.stream();
    TFileDicom r;
    EXPECT_THROW(r.Read(ms, SYNTAX_UNDEF, LOAD_ALL), EKorva);
}

} // namespace
