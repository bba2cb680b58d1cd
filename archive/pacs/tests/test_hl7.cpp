// The HL7 segment codec: splitting and joining, escape sequences, MSH, dates,
// and the patient read from and written into a PID segment.
#include <gtest/gtest.h>

#include <random>

#include "archive/pacs/HL7.h"
#include "archive/pacs/ObjPacs.h"
#include "platform/error.h"
#include "testsupport/korva_test.h"

using namespace korva;
using korva::test::ErrorMessage;

TEST(HL7Codec, SegmentStructure) {
    THL7Segment seg;
    seg.SetSegment("PID|1||X1^^^HOSP||Rossi&Mario|||M");
    ASSERT_EQ(seg.Count(), 9);
    EXPECT_EQ(seg.TypeSegment(), "PID");
    THL7Field& f3 = seg.GetFields(3);
    EXPECT_EQ(f3.ValueCount(), 1);
    EXPECT_EQ(f3.GetComponentCount(0), 4);
    EXPECT_EQ(f3.GetComponent(0, 0), "X1");
    EXPECT_EQ(f3.GetComponent(0, 1), "");
    EXPECT_EQ(f3.GetComponent(0, 3), "HOSP");
    EXPECT_EQ(seg.GetFields(7).ValueCount(), 0);
    EXPECT_EQ(seg.GetFields(5).GetSubComponent(0, 0, 1), "Mario");
    EXPECT_EQ(seg.GetFields(5).GetSubComponentCount(0, 0), 2);
    EXPECT_EQ(seg.GetFields(5).GetSubComponent(3, 9, 9), "");  // past the end: empty
    EXPECT_EQ(seg.Segment(), "PID|1||X1^^^HOSP||Rossi&Mario|||M");

    const struct {
        const char* in;
        const char* out;
    } joins[] = {
        {"PID|1|", "PID|1"},                        // a trailing separator adds no field
        {"MSH|^~\\&|APP", "MSH|^~\\&|APP"},         // encoding characters kept raw
        {"PID|a~~b|c^^d", "PID|a~~b|c^^d"},         // empty pieces between separators
        {"PID|a\\F\\|b", "PID|a\\F\\|b"},           // a value ending in an escape sequence
        {"", ""},
    };
    for (const auto& k : joins) {
        THL7Segment s;
        s.SetSegment(k.in);
        EXPECT_EQ(s.Segment(), k.out) << k.in;
    }
    // A value ending in an escape character does not hide the next separator.
    THL7Segment lone;
    lone.SetSegment("PID|a\\|b\\^c");
    ASSERT_EQ(lone.Count(), 3);
    EXPECT_EQ(lone.GetFields(1).Text0(), "a\\");
    EXPECT_EQ(lone.GetFields(2).GetComponent(0, 1), "c");
    EXPECT_EQ(lone.Segment(), "PID|a\\|b\\^c");

    THL7Segment msh;
    msh.SetSegment("MSH|^~\\&|APP");
    EXPECT_EQ(msh.GetFields(1).Text0(), "^~\\&");
    EXPECT_EQ(msh.Count(), 3);

    // After an escape sequence the next separator still splits.
    THL7Segment esc;
    esc.SetSegment("PID|a\\F\\|b|c\\S\\^d");
    ASSERT_EQ(esc.Count(), 4);
    EXPECT_EQ(esc.GetFields(1).Text0(), "a\\F\\");
    EXPECT_EQ(esc.GetFields(2).Text0(), "b");
    EXPECT_EQ(esc.GetFields(3).GetComponent(0, 1), "d");
}

TEST(HL7Codec, FieldWritesAndErrors) {
    THL7Field f;
    EXPECT_EQ(ErrorMessage<EKorva>([&] { f.SetText0("a^b"); }), "Carattere non ammesso");
    for (const char* bad : {"a|b", "a&b", "a~b", "a\rb"}) EXPECT_EQ(ErrorMessage<EKorva>([&] { f.SetText0(bad); }), "Carattere non ammesso");
    f.SetText0("Ωμέγα");  // characters beyond ASCII are never separators
    EXPECT_EQ(f.Text0(), "Ωμέγα");
    f.SetValue("a^b");
    EXPECT_EQ(f.GetComponentCount(0), 2);
    EXPECT_EQ(f.GetComponent(0, 1), "b");
    f.SetField("x~y&z");
    EXPECT_EQ(f.ValueCount(), 2);
    EXPECT_EQ(f.GetSubComponent(1, 0, 1), "z");
    EXPECT_EQ(f.Field(), "x~y&z");
    // A field keeps the subcomponents stored before a refused one.
    THL7Field g;
    EXPECT_THROW(g.SetComponent(0, 0, "ok&a\rb"), EKorva);
    EXPECT_EQ(g.GetSubComponent(0, 0, 0), "ok");
    for (auto call : std::vector<std::function<void()>>{[&] { f.GetSubComponent(-1, 0, 0); }, [&] { f.SetComponentCount(0, -1); },
                                                         [&] { f.SetValueCount(-2); }, [&] { f.GetComponent(0, -1); }}) {
        EXPECT_EQ(ErrorMessage<EKorva>(call), "Indice negativo");
    }
    THL7Segment s;
    EXPECT_EQ(ErrorMessage<EKorva>([&] { s.GetFields(-1); }), "Indice negativo");
    EXPECT_EQ(s.TypeSegment(), "");
    s.GetFields(4).SetText0("v");  // grows the segment
    EXPECT_EQ(s.Count(), 5);
    s.SetTypeSegment("ZZZ");
    EXPECT_EQ(s.Segment(), "ZZZ||||v");
    // Other separators, given to every field.
    s.SetSeparators({'!', '#', '%', '*', '@'});
    s.SetSegment("ZZZ!a#b%c*d!e@T@f");
    EXPECT_EQ(s.GetFields(1).GetSubComponent(0, 1, 1), "c");
    EXPECT_EQ(s.GetFields(1).GetComponent(1, 0), "d");
    EXPECT_EQ(s.GetFields(2).Text0(), "e@T@f");
    EXPECT_EQ(s.Segment(), "ZZZ!a#b%c*d!e@T@f");
}

// Escape-heavy and separator-heavy segments at the size bound parse in one
// pass (a scan per escape character made these take hours); beyond the bounds
// the codec refuses the text before splitting it.
TEST(HL7Codec, LargeSegmentsAndBounds) {
    std::string escapes = "PID|";
    while (escapes.size() + 3 <= HL7MaxSegmentSize) escapes += "\\F\\";
    THL7Segment seg;
    seg.SetSegment(escapes);
    ASSERT_EQ(seg.Count(), 2);
    EXPECT_EQ(seg.GetFields(1).Text0().size(), escapes.size() - 4);
    EXPECT_EQ(seg.Segment(), escapes);

    // A long first field followed by as many fields as allowed.
    std::string wide(HL7MaxSegmentSize - HL7MaxPieces, 'A');
    wide.append(HL7MaxPieces - 1, '|');
    wide += 'z';
    seg.SetSegment(wide);
    EXPECT_EQ(seg.Count(), static_cast<int>(HL7MaxPieces));
    EXPECT_EQ(seg.GetFields(static_cast<int>(HL7MaxPieces) - 1).Text0(), "z");

    const std::string tooLong(HL7MaxSegmentSize + 1, 'x');
    const std::string manyFields = "PID" + std::string(HL7MaxPieces, '|');
    const std::string manyComponents = "PID|" + std::string(HL7MaxPieces - 1, '^');
    const std::string manyNested = "PID|" + std::string(HL7MaxPieces / 2, '~') + std::string(HL7MaxPieces / 2, '&');
    const struct {
        const std::string* text;
        const char* error;
    } refused[] = {
        {&tooLong, "Segmento HL7 troppo lungo"},
        {&manyFields, "Troppi campi nel segmento HL7"},
        {&manyComponents, "Troppi campi nel segmento HL7"},
        {&manyNested, "Troppi campi nel segmento HL7"},
    };
    for (const auto& k : refused) {
        THL7Segment s;
        EXPECT_EQ(ErrorMessage<EKorva>([&] { s.SetSegment(*k.text); }), k.error) << k.text->size();
        EXPECT_EQ(s.Count(), 0);
    }
    THL7Field f;
    EXPECT_EQ(ErrorMessage<EKorva>([&] { f.SetField(tooLong); }), "Segmento HL7 troppo lungo");
    EXPECT_EQ(ErrorMessage<EKorva>([&] { f.SetValue(std::string(HL7MaxPieces, '^')); }), "Troppi campi nel segmento HL7");
    EXPECT_EQ(ErrorMessage<EKorva>([&] { HL7Split(std::string(HL7MaxPieces, '|'), '|', '\\'); }),
              "Troppi campi nel segmento HL7");
}

TEST(HL7Codec, Dates) {
    EXPECT_EQ(HL7ToDate(""), 0);
    EXPECT_EQ(HL7ToDate("19700315"), EncodeDate(1970, 3, 15));
    EXPECT_EQ(HL7ToDate("197003151230+0100"), EncodeDate(1970, 3, 15));
    EXPECT_EQ(HL7ToDate("1970"), EncodeDate(1970, 1, 1));  // reduced forms
    EXPECT_EQ(HL7ToDate("197003"), EncodeDate(1970, 3, 1));
    for (const char* shortText : {"1", "197", "19700", "1970031"})
        EXPECT_EQ(ErrorMessage<EKorva>([&] { HL7ToDate(shortText); }), "Dimensione minore di 8 caratteri") << shortText;
    for (const char* bad : {"19701301", "1970ab01", "abcd", "19700230"}) EXPECT_THROW(HL7ToDate(bad), EConvertError) << bad;
}

TEST(HL7Codec, EscapeSequences) {
    const THL7Separators seps;
    const struct {
        const char* plain;
        const char* coded;
    } cases[] = {
        {"O|B^R&I~E\\N", "O\\F\\B\\S\\R\\T\\I\\R\\E\\E\\N"},
        {"a\rb", "a\\X0D\\b"},
        {"Ωμέγα", "Ωμέγα"},
        {"\x01" "a\tb\nc\x1B[1m\x7F", "\\X01\\a\\X09\\b\\X0A\\c\\X1B\\[1m\\X7F\\"},
    };
    for (const auto& k : cases) {
        EXPECT_EQ(HL7Encode(k.plain, seps), k.coded);
        EXPECT_EQ(HL7Decode(k.coded, seps), k.plain);
    }
    // Unknown sequences and a lone escape stay as they are; \X..\ decodes ASCII only.
    EXPECT_EQ(HL7Decode("a\\H\\b\\Z", seps), "a\\H\\b\\Z");
    EXPECT_EQ(HL7Decode("\\X414243\\", seps), "ABC");
    EXPECT_EQ(HL7Decode("\\XC3A9\\", seps), "\\XC3A9\\");
    EXPECT_EQ(HL7Encode(std::string("a\0b", 3), seps), "a\\X00\\b");
}

// A patient's control bytes go out escaped, never raw, and come back; a NUL is
// written escaped too, and a patient whose field holds one, escaped or raw, is
// refused on reading, naming the field, and left cleared.
TEST(HL7Codec, PatientControlBytesAndNul) {
    TPaziente p;
    p.Clear();
    p.Cognome = "Rossi\x1B[1m";
    p.Nome = "Anna\nMaria";
    p.PatientId = "ID\t1";
    p.CalcolaNominativo();
    THL7Segment seg;
    seg.SetTypeSegment("PID");
    p.WriteToSegment(seg);
    EXPECT_EQ(seg.Segment(), "PID|||ID\\X09\\1||Rossi\\X1B\\[1m&Anna\\X0A\\Maria|||U");
    THL7Segment back;
    back.SetSegment(seg.Segment());
    TPaziente q;
    q.ReadFromHL7(back);
    q.Id = p.Id;
    EXPECT_TRUE(q.Ugual(p));

    p.Nome = std::string("An\0na", 5);
    p.WriteToSegment(seg);
    const std::string text = seg.Segment();
    EXPECT_EQ(text, "PID|||ID\\X09\\1||Rossi\\X1B\\[1m&An\\X00\\na|||U");
    const std::pair<std::string, std::string> refused[] = {
        {text, "Carattere NUL non ammesso nel campo PID-5"},
        {std::string("PID|1||X\0" "1||Rossi", 17), "Carattere NUL non ammesso nel campo PID-3"},
        {"PID|1||X1||Rossi||1970\\X00\\|F", "Carattere NUL non ammesso nel campo PID-7"},
    };
    for (const auto& [pid, error] : refused) {
        back.SetSegment(pid);
        q.Cognome = "old";
        EXPECT_EQ(ErrorMessage<EKorva>([&] { q.ReadFromHL7(back); }), error);
        EXPECT_EQ(q.Cognome, "");
        EXPECT_EQ(q.PatientId, "");
    }
}

TEST(HL7Codec, PatientFromPid) {
    const struct {
        const char* pid;
        const char* cognome;
        const char* nome;
        const char* sesso;
    } cases[] = {
        {"PID|1||X1^^^HOSP||Rossi&Mario||19700315|M", "Rossi", "Mario", "M"},
        {"PID|1||X1||Rossi^Mario^^^Dr||19700315|F", "Rossi", "Mario", "F"},       // standard components
        {"PID|1||X1||D\\T\\Amico&Anna||19700315|MALE", "D&Amico", "Anna", ""},     // escapes decoded; sex too long
        {"PID|1||X1||Rossi||1970|U", "Rossi", "", "U"},
    };
    for (const auto& k : cases) {
        THL7Segment seg;
        seg.SetSegment(k.pid);
        TPaziente p;
        p.ReadFromHL7(seg);
        EXPECT_EQ(p.Id, -1);
        EXPECT_EQ(p.Cognome, k.cognome) << k.pid;
        EXPECT_EQ(p.Nome, k.nome) << k.pid;
        EXPECT_EQ(p.Sesso, k.sesso) << k.pid;
        EXPECT_EQ(p.PatientId, "X1");
        EXPECT_EQ(std::floor(p.DataNascita), std::string(k.pid).find("1970|") != std::string::npos ? EncodeDate(1970, 1, 1)
                                                                                                    : EncodeDate(1970, 3, 15));
    }
    THL7Segment shortPid;
    shortPid.SetSegment("PID|1");
    TPaziente p;
    p.ReadFromHL7(shortPid);
    EXPECT_EQ(shortPid.Count(), 9);  // reading grew the segment
    EXPECT_EQ(p.DataNascita, 0);

    THL7Segment other;
    other.SetSegment("PV1|1|I");
    p.Cognome = "x";
    EXPECT_EQ(ErrorMessage<EKorva>([&] { p.ReadFromHL7(other); }), "100:Non è un segmento PID");
    EXPECT_EQ(p.Cognome, "");
    EXPECT_EQ(p.Id, -1);
}

TEST(HL7Codec, PatientIntoPidAndBack) {
    TPaziente p;
    p.Clear();
    p.Cognome = "D'Amico^O|Brien & Co";
    p.Nome = "Ελένη~Анна\\";
    p.PatientId = "ID&1";
    p.Sesso = "F";
    p.DataNascita = EncodeDate(1981, 12, 3);
    p.CalcolaNominativo();
    THL7Segment seg;
    seg.SetTypeSegment("PID");
    p.WriteToSegment(seg);
    EXPECT_EQ(seg.Count(), 9);
    const std::string text = seg.Segment();
    EXPECT_EQ(text, "PID|||ID\\T\\1||D'Amico\\S\\O\\F\\Brien \\T\\ Co&Ελένη\\R\\Анна\\E\\||19811203|F");
    THL7Segment back;
    back.SetSegment(text);
    TPaziente q;
    q.ReadFromHL7(back);
    q.Id = p.Id;
    EXPECT_TRUE(q.Ugual(p));
    p.DataNascita = EncodeDate(1890, 2, 1);  // before the zero date
    p.WriteToSegment(seg);
    EXPECT_EQ(seg.GetFields(7).Field(), "18900201");
    p.DataNascita = 0;
    p.WriteToSegment(seg);
    EXPECT_EQ(seg.GetFields(7).Field(), "");
}

// Any text without escape characters or CR, whose pieces end before the next
// coarser separator, is given back unchanged by parsing and joining.
TEST(HL7Codec, ParseThenJoinGivesTheTextBack) {
    std::mt19937 rng(25);
    const std::string alphabet = "ab1 .|^~&\xCE\xA9";  // the last two bytes: one Greek letter
    auto level = [](char c) { return c == '|' ? 4 : c == '~' ? 3 : c == '^' ? 2 : c == '&' ? 1 : 0; };
    for (int iter = 0; iter < 5000; ++iter) {
        std::string raw = "SEG";
        const size_t n = rng() % 40;
        for (size_t i = 0; i < n; ++i) {
            const size_t k = rng() % (alphabet.size() - 1);
            raw += k == alphabet.size() - 2 ? alphabet.substr(k, 2) : alphabet.substr(k, 1);
        }
        // A separator followed by a coarser one, or ending the text, would
        // leave an empty last piece, which joining does not write back.
        std::string text;
        for (size_t i = 0; i < raw.size(); ++i) {
            text += raw[i];
            const int here = level(raw[i]);
            const int next = i + 1 < raw.size() ? level(raw[i + 1]) : 5;
            if (here > 0 && next > here) text += 'x';
        }
        THL7Segment seg;
        seg.SetSegment(text);
        ASSERT_EQ(seg.Segment(), text) << "seed iteration " << iter;
    }
}
