// A directory (DICOMDIR) read and saved as a data set: its records, and the
// offsets that link them, checked with dcmdump, which shows where each record
// stands in the file it parses.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "dicom/FileDicom.h"
#include "dicom/tests/dicom_bytes.h"
#include "testsupport/korva_test.h"

using namespace korva;
using korva::testing::Bytes;
using korva::testing::Part10;
namespace fs = std::filesystem;

namespace {

// One directory record as dcmdump shows it: where its item stands, its
// offsets, and what tells it from the others.
struct DumpRecord {
    uint32_t at = 0, next = 0, lower = 0;
    std::string type, fileId;
};
struct Dump {
    uint32_t first = 0, last = 0;
    std::vector<DumpRecord> records;  // in the order of the sequence
};

Dump DcmDump(const fs::path& file, const fs::path& tmp) {
    const fs::path out = tmp / "dump.txt";
    EXPECT_EQ(test::RunExitCode({"dcmdump", "-q", "+L", file.string()}, out), 0) << file;
    Dump d;
    std::ifstream in(out);
    std::string line;
    static const std::regex offset(R"(^  #  offset=\$(\d+))");
    static const std::regex up(R"(^ *\((0004,1[24][02]0|0004,1202)\) up (\d+))");
    static const std::regex text(R"(^    \((0004,1430|0004,1500)\) CS \[([^\]]*)\])");
    std::smatch m;
    while (std::getline(in, line)) {
        if (std::regex_search(line, m, offset)) {
            d.records.emplace_back();
            d.records.back().at = static_cast<uint32_t>(std::stoul(m[1]));
        } else if (std::regex_search(line, m, up)) {
            const uint32_t v = static_cast<uint32_t>(std::stoul(m[2]));
            const std::string tag = m[1];
            if (tag == "0004,1200") d.first = v;
            if (tag == "0004,1202") d.last = v;
            if (tag == "0004,1400" && !d.records.empty()) d.records.back().next = v;
            if (tag == "0004,1420" && !d.records.empty()) d.records.back().lower = v;
        } else if (std::regex_search(line, m, text) && !d.records.empty()) {
            (m[1] == "0004,1430" ? d.records.back().type : d.records.back().fileId) = m[2];
        }
    }
    return d;
}

// The directory as links between record numbers: each offset given as the
// number of the record dcmdump found at it ("-" for 0, "?" for none).
std::string Links(const Dump& d) {
    std::map<uint32_t, size_t> number;
    for (size_t i = 0; i < d.records.size(); ++i) number[d.records[i].at] = i;
    auto of = [&](uint32_t o) {
        if (o == 0) return std::string("-");
        const auto it = number.find(o);
        return it == number.end() ? "?" + std::to_string(o) : std::to_string(it->second);
    };
    std::string s = "first " + of(d.first) + " last " + of(d.last) + "\n";
    for (size_t i = 0; i < d.records.size(); ++i) {
        const DumpRecord& r = d.records[i];
        s += std::to_string(i) + ' ' + r.type + ' ' + r.fileId + " next " + of(r.next) + " lower " + of(r.lower) + '\n';
    }
    return s;
}

fs::path Corpus() {
    const fs::path c = test::SharedDataDir();
    return c.empty() || !fs::is_regular_file(c / "dicomdirtests" / "DICOMDIR") ? fs::path() : c / "dicomdirtests";
}

} // namespace

// A directory whose last record declares more bytes than the file holds, its
// elements all whole: the record is read with them and saved, as DCMTK lists it.
TEST(Directory, CutLastRecordIsReadAndSavedWhole) {
    if (Corpus().empty()) GTEST_SKIP() << "no shared DICOM files";
    test::ScopedTempDir tmp("directory");
    const fs::path src = Corpus() / "DICOMDIR-nooffset";
    const Dump want = DcmDump(src, tmp.path());
    ASSERT_EQ(want.records.size(), 52u);
    for (int32_t limit : {LOAD_ALL, LOAD_LAZY}) {
        SCOPED_TRACE(limit);
        TFileDicom dir;
        dir.Load(src, SYNTAX_UNDEF, limit);
        TElement* records = dir.Dataset().findElement(0x00041220);
        ASSERT_EQ(records->Count(), 52);
        EXPECT_EQ(records->GetDatasetIdx(51)->Count(), 8);
        ASSERT_EQ(dir.ReadWarnings().size(), 1u);
        EXPECT_EQ(dir.ReadWarnings()[0],
                  "Item 52 della sequenza (0004,1220) in posizione 10860 oltre la fine dello stream (248 byte "
                  "dichiarati, 224 presenti): tenuti i suoi 8 elementi interi, la sequenza termina con esso");
        const fs::path saved = tmp.path() / "saved";
        dir.Save(saved, SYNTAX_UNDEF, true, false, 0);
        EXPECT_EQ(Links(DcmDump(saved, tmp.path())), Links(want));
    }
}

// Saved in another transfer syntax, with items of defined or undefined
// length, a directory's records move: every offset leads to the record it led
// to, where dcmdump finds it; saved again from memory, too.
TEST(Directory, OffsetsFollowTheRecordsWhenSaved) {
    if (Corpus().empty()) GTEST_SKIP() << "no shared DICOM files";
    test::ScopedTempDir tmp("directory");
    for (const char* name : {"DICOMDIR", "DICOMDIR-implicit", "DICOMDIR-bigEnd", "DICOMDIR-reordered", "DICOMDIR-nopatient", "TINY_ALPHA/DICOMDIR"}) {
        SCOPED_TRACE(name);
        const Dump original = DcmDump(Corpus() / name, tmp.path());
        const std::string want = Links(original);
        ASSERT_EQ(want.find('?'), std::string::npos) << want;
        for (int32_t limit : {LOAD_ALL, LOAD_LAZY}) {
            TFileDicom dir;
            dir.Load(Corpus() / name, SYNTAX_UNDEF, limit);
            for (uint8_t syntax : {SYNTAX_IMPLICIT_LE, SYNTAX_EXPLICIT_LE, SYNTAX_EXPLICIT_BE}) {
                for (bool explicitLengths : {true, false}) {
                    SCOPED_TRACE(std::to_string(limit) + " syntax " + std::to_string(syntax) +
                                 (explicitLengths ? " defined lengths" : " undefined lengths"));
                    const fs::path saved = tmp.path() / "saved";
                    dir.Save(saved, syntax, explicitLengths, false, 0);
                    const Dump d = DcmDump(saved, tmp.path());
                    EXPECT_EQ(Links(d), want);
                }
            }
        }
    }
}

// Offsets that lead to no record read (a directory cut short, an offset
// damaged) or that are no single UL value cannot follow the records: the save
// is refused, naming the offset, and nothing is written.
TEST(Directory, OffsetsThatCannotFollowRefuseTheSave) {
    test::ScopedTempDir tmp("directory");
    Bytes rec;
    rec.ex(0x00041430, "CS", "STUDY ");
    struct Case {
        const char* name;
        std::string first;  // (0004,1200) as written
        std::string message;
    };
    const auto ul = [](uint32_t v) {
        Bytes b;
        return b.u32(v).b;
    };
    for (const Case& c :
         {Case{"leads to no record", ul(4000),
               "Scrittura rifiutata: l'offset (0004,1200) del dataset porta al byte 4000, dove non inizia nessuno dei "
               "record, e non può essere portato alla nuova posizione dei record"},
          Case{"two values", ul(1) + ul(2),
               "Scrittura rifiutata: l'offset (0004,1200) del dataset non è un solo valore UL e non può essere "
               "portato alla nuova posizione dei record"}}) {
        SCOPED_TRACE(c.name);
        Bytes b;
        b.ex(0x00041200, "UL", c.first).sq(0x00041220, 8 + uint32_t(rec.b.size())).item(uint32_t(rec.b.size())).raw(rec.b);
        const std::string bytes = Part10("1.2.840.10008.1.2.1", b.b);
        const fs::path in = tmp.path() / "in";
        std::ofstream(in, std::ios::binary | std::ios::trunc) << bytes;
        TFileDicom dir;
        dir.Load(in, SYNTAX_UNDEF, LOAD_ALL);
        const fs::path out = tmp.path() / "out";
        EXPECT_EQ(test::ErrorMessage([&] { dir.Save(out, SYNTAX_IMPLICIT_LE, true, false, 0); }), c.message);
        EXPECT_FALSE(fs::exists(out));
    }
    // A real directory whose first record's next offset was damaged.
    if (Corpus().empty()) GTEST_SKIP() << "no shared DICOM files";
    std::string bytes;
    {
        std::ifstream f(Corpus() / "DICOMDIR", std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(f), {});
    }
    // (0004,1400) of the record at 396, explicit VR little endian "UL", length 4.
    const std::string head("\x04\x00\x00\x14UL\x04\x00", 8);
    const size_t at = bytes.find(head, 396) + head.size();
    const uint32_t damaged = 600;
    std::memcpy(bytes.data() + at, &damaged, 4);
    const fs::path in = tmp.path() / "damaged";
    std::ofstream(in, std::ios::binary | std::ios::trunc) << bytes;
    TFileDicom dir;
    dir.Load(in, SYNTAX_UNDEF, LOAD_ALL);
    EXPECT_EQ(test::ErrorMessage([&] { dir.Save(tmp.path() / "out", SYNTAX_UNDEF, true, false, 0); }),
              "Scrittura rifiutata: l'offset (0004,1400) del record 1 della sequenza (0004,1220) porta al byte 600, "
              "dove non inizia nessuno dei record, e non può essere portato alla nuova posizione dei record");
    EXPECT_FALSE(fs::exists(tmp.path() / "out"));
}

// Records taken from a directory read lazily keep the values still in the
// file: a record's offsets are there to be saved. (A sequence whose items do
// not end with it is read when met, its items' long values left in the file.)
TEST(Directory, RecordsTakenFromALazyReadKeepTheirValues) {
    if (Corpus().empty()) GTEST_SKIP() << "no shared DICOM files";
    TFileDicom dir;
    dir.Load(Corpus() / "DICOMDIR-nooffset", SYNTAX_UNDEF, LOAD_LAZY);
    TElement* records = dir.Dataset().findElement(0x00041220);
    ASSERT_GE(records->Count(), 51);
    TDataset* first = records->GetDatasetIdx(0);
    EXPECT_EQ(first->GetValueAsIntegersDef(0x00041400, -1, 0), 3126);
    EXPECT_EQ(first->GetValueAsStringsDef(0x00041430, "", 0), "PATIENT");
    EXPECT_EQ(records->GetDatasetIdx(50)->GetValueAsMultipleStringDef(0x00041500, ""), "98892003\\MR700\\4678");
}

// A directory made in memory, its offsets set for the file being written (as
// a writer learns them from a first save): they are kept where they lead to
// a record, follow the records into another syntax, and one that leads
// between records is refused.
TEST(Directory, OffsetsOfRecordsMadeInMemory) {
    test::ScopedTempDir tmp("directory");
    auto make = [](TFileDicom& f) {
        f.SetIsPreamble(true);
        f.MetaFile().UpdateValueAsString(0x00020002, "1.2.840.10008.1.3.10", VR_UNDEF);
        TDataset& ds = f.Dataset();
        ds.UpdateValueAsInteger(0x00041200, 0, VR_UNDEF);
        TElement* seq = ds.UpdateElement(0x00041220, VR_SQ);
        seq->SetCount(2);
        for (int i = 0; i < 2; ++i) {
            TDataset* r = seq->GetDatasetIdx(i);
            r->UpdateValueAsInteger(0x00041400, 0, VR_UNDEF);
            r->UpdateValueAsString(0x00041430, "PATIENT", VR_UNDEF);
            r->UpdateValueAsString(0x00100020, i == 0 ? "FIRST" : "SECOND", VR_UNDEF);
        }
        ds.OrderdByTag();
    };
    // Where the records land, from a first save.
    TFileDicom first;
    make(first);
    first.Save(tmp.path() / "first", SYNTAX_EXPLICIT_LE, true, false, 0);
    TFileDicom read;
    read.Load(tmp.path() / "first", SYNTAX_UNDEF, LOAD_ALL);
    TElement* readSeq = read.Dataset().findElement(0x00041220);
    ASSERT_EQ(readSeq->Count(), 2);
    const auto at0 = static_cast<int32_t>(readSeq->GetDatasetIdx(0)->FItemPosition);
    const auto at1 = static_cast<int32_t>(readSeq->GetDatasetIdx(1)->FItemPosition);
    const std::string want = "first 0 last -\n0 PATIENT  next 1 lower -\n1 PATIENT  next - lower -\n";
    for (int32_t shift : {0, 2}) {
        SCOPED_TRACE(shift);
        TFileDicom dir;
        make(dir);
        dir.Dataset().UpdateValueAsInteger(0x00041200, at0, VR_UNDEF);
        dir.Dataset().findElement(0x00041220)->GetDatasetIdx(0)->UpdateValueAsInteger(0x00041400, at1 + shift, VR_UNDEF);
        const fs::path out = tmp.path() / ("out" + std::to_string(shift));
        if (shift != 0) {
            EXPECT_EQ(test::ErrorMessage([&] { dir.Save(out, SYNTAX_EXPLICIT_LE, true, false, 0); }),
                      "Scrittura rifiutata: l'offset (0004,1400) del record 1 della sequenza (0004,1220) porta al byte " +
                          std::to_string(at1 + shift) +
                          ", dove non inizia nessuno dei record, e non può essere portato alla nuova posizione dei record");
            EXPECT_FALSE(fs::exists(out));
            continue;
        }
        dir.Save(out, SYNTAX_EXPLICIT_LE, true, false, 0);
        EXPECT_EQ(Links(DcmDump(out, tmp.path())), want);
        dir.Save(out, SYNTAX_IMPLICIT_LE, false, false, 0);
        EXPECT_EQ(Links(DcmDump(out, tmp.path())), want);
    }
}

namespace {

// Walks a directory as a reader does, by the offsets dcmdump shows: from the
// first record, each record's next and lower ones. "" when every record is
// reached once, else what went wrong.
std::string WalkProblems(const Dump& d) {
    std::map<uint32_t, size_t> number;
    for (size_t i = 0; i < d.records.size(); ++i) number[d.records[i].at] = i;
    std::vector<int> reached(d.records.size());
    std::string problems;
    std::vector<uint32_t> firsts{d.first};
    while (!firsts.empty()) {
        uint32_t at = firsts.back();
        firsts.pop_back();
        while (at != 0) {
            const auto it = number.find(at);
            if (it == number.end()) {
                problems += "an offset leads to " + std::to_string(at) + ", where no record is\n";
                break;
            }
            if (reached[it->second]++ > 0) {
                problems += "record " + std::to_string(it->second) + " reached again\n";
                break;
            }
            if (d.records[it->second].lower != 0) firsts.push_back(d.records[it->second].lower);
            at = d.records[it->second].next;
        }
    }
    for (size_t i = 0; i < reached.size(); ++i)
        if (reached[i] == 0) problems += "record " + std::to_string(i) + " not reached\n";
    return problems;
}

// The records themselves, as a program that moves them takes them.
TVR_Dataset& Records(TFileDicom& dir) {
    TElement* seq = dir.Dataset().findElement(0x00041220);
    seq->Count();  // read from the file, if it was not
    return std::get<TVR_Dataset>(seq->FValues);
}

} // namespace

// A record copied from a record of the directory, or from another directory,
// is a new record: it has no place in the file read, so no offset leads to
// it unless one is set to where it will be written, and the offsets it took
// from its source lead where they led. A record whose content is copied over
// keeps its place and its offsets, and a whole directory copied keeps its
// records' places among themselves. Every save either gives a directory that
// a reader walks reaching each record once, or is refused naming the record,
// with nothing written.
TEST(Directory, CopiedRecordsAreNewRecords) {
    if (Corpus().empty()) GTEST_SKIP() << "no shared DICOM files";
    test::ScopedTempDir tmp("directory");
    const fs::path out = tmp.path() / "out";
    struct Case {
        const char* name;
        std::function<void(TFileDicom&)> edit;
        std::string refused;  // empty: saved, and walked whole
    };
    const std::vector<Case> cases{
        {"a copy placed before its source",
         [](TFileDicom& dir) {
             TVR_Dataset& r = Records(dir);
             r.insert(r.begin() + 5, r[5]->CreateClone());
         },
         "Scrittura rifiutata: il record 6 della sequenza (0004,1220) non è raggiunto da nessun offset: chi legge la "
         "directory non lo troverebbe"},
        {"a copy placed after its source, its offsets emptied",
         [](TFileDicom& dir) {
             TVR_Dataset& r = Records(dir);
             r.insert(r.begin() + 6, r[5]->CreateClone());
             r[6]->UpdateValueAsInteger(0x00041400, 0, VR_UNDEF);
         },
         "Scrittura rifiutata: il record 7 della sequenza (0004,1220) non è raggiunto da nessun offset: chi legge la "
         "directory non lo troverebbe"},
        {"another directory's records copied in",
         [&](TFileDicom& dir) {
             TFileDicom other;
             other.Load(Corpus() / "TINY_ALPHA" / "DICOMDIR", SYNTAX_UNDEF, LOAD_ALL);
             for (auto& rec : Records(other)) Records(dir).push_back(rec->CreateClone());
         },
         "Scrittura rifiutata: l'offset (0004,1420) del record 53 della sequenza (0004,1220) porta al byte 516, dove "
         "non inizia nessuno dei record, e non può essere portato alla nuova posizione dei record"},
        {"another read's records moved in",
         [&](TFileDicom& dir) {
             TFileDicom again;
             again.Load(Corpus() / "DICOMDIR", SYNTAX_UNDEF, LOAD_ALL);
             Records(dir).push_back(std::move(Records(again)[2]));
         },
         "Scrittura rifiutata: i record 3 e 53 della sequenza (0004,1220) stanno entrambi al byte 724 del file letto: "
         "un offset che vi porta non direbbe a quale dei due"},
        {"a record's content copied over another's",
         [](TFileDicom& dir) {
             TVR_Dataset& r = Records(dir);
             r[9]->CopyFrom(*r[12]);
         },
         ""},
        {"the whole file copied, and copied back",
         [](TFileDicom& dir) {
             const std::unique_ptr<TFileDicom> copy = dir.CreateClone();
             dir.CopyFrom(*copy);
         },
         ""},
    };
    const Dump original = DcmDump(Corpus() / "DICOMDIR", tmp.path());
    ASSERT_EQ(WalkProblems(original), "");
    ASSERT_EQ(original.records.size(), 52u);
    for (const Case& c : cases) {
        for (int32_t limit : {LOAD_ALL, LOAD_LAZY}) {
            SCOPED_TRACE(std::string(c.name) + (limit == LOAD_ALL ? " (read whole)" : " (read lazily)"));
            TFileDicom dir;
            dir.Load(Corpus() / "DICOMDIR", SYNTAX_UNDEF, limit);
            c.edit(dir);
            for (uint8_t syntax : {SYNTAX_EXPLICIT_LE, SYNTAX_IMPLICIT_LE}) {
                fs::remove(out);
                const std::string refused = test::ErrorMessage([&] { dir.Save(out, syntax, true, false, 0); }, "");
                if (!c.refused.empty()) {
                    EXPECT_EQ(refused, c.refused);
                    EXPECT_FALSE(fs::exists(out));
                    continue;
                }
                ASSERT_EQ(refused, "");
                const Dump saved = DcmDump(out, tmp.path());
                EXPECT_EQ(WalkProblems(saved), "");
                // The record copied over holds its source's content, in its
                // own place in the tree.
                Dump want = original;
                if (std::string(c.name).find("content") != std::string::npos) {
                    want.records[9].type = original.records[12].type;
                    want.records[9].fileId = original.records[12].fileId;
                }
                EXPECT_EQ(Links(saved), Links(want));
            }
        }
    }
}

// One medium's directory merged into another's: its records copied in, their
// offsets set to the places the copies will have, the last patient of the
// first medium led on to the first of the second. Saved, a reader walks both
// trees whole, in the file's syntax and in another.
TEST(Directory, DirectoriesMergedByTheirRecordsPlaces) {
    if (Corpus().empty()) GTEST_SKIP() << "no shared DICOM files";
    test::ScopedTempDir tmp("directory");
    TFileDicom dir, other;
    dir.Load(Corpus() / "DICOMDIR", SYNTAX_UNDEF, LOAD_LAZY);
    other.Load(Corpus() / "TINY_ALPHA" / "DICOMDIR", SYNTAX_UNDEF, LOAD_ALL);
    TVR_Dataset& records = Records(dir);
    const size_t before = records.size();
    std::map<int64_t, size_t> copyOf;  // a record's place in the other file -> its copy's index
    for (auto& r : Records(other)) {
        copyOf[r->FItemPosition] = records.size();
        records.push_back(r->CreateClone());
    }
    const std::vector<int64_t> places = dir.DirectoryRecordPlaces(SYNTAX_UNDEF, true, false, 0);
    ASSERT_EQ(places.size(), records.size());
    const auto placeOfCopy = [&](int64_t otherPlace) { return static_cast<int32_t>(places.at(copyOf.at(otherPlace))); };
    for (size_t i = before; i < records.size(); ++i)
        for (uint32_t link : {0x00041400u, 0x00041420u})
            if (const int32_t at = records[i]->GetValueAsIntegersDef(link, 0, 0); at != 0)
                records[i]->UpdateValueAsInteger(link, placeOfCopy(at), VR_UL);
    // The first medium's last patient leads on to the second's first.
    const int32_t lastPatient = dir.Dataset().GetValueAsIntegersDef(0x00041202, 0, 0);
    for (size_t i = 0; i < before; ++i)
        if (records[i]->FItemPosition == lastPatient)
            records[i]->UpdateValueAsInteger(0x00041400, placeOfCopy(other.Dataset().GetValueAsIntegersDef(0x00041200, 0, 0)), VR_UL);
    dir.Dataset().UpdateValueAsInteger(0x00041202, placeOfCopy(other.Dataset().GetValueAsIntegersDef(0x00041202, 0, 0)), VR_UL);

    const Dump first = DcmDump(Corpus() / "DICOMDIR", tmp.path());
    const Dump second = DcmDump(Corpus() / "TINY_ALPHA" / "DICOMDIR", tmp.path());
    const fs::path out = tmp.path() / "merged";
    for (uint8_t syntax : {SYNTAX_UNDEF, SYNTAX_IMPLICIT_LE}) {
        SCOPED_TRACE(int(syntax));
        dir.Save(out, syntax, true, false, 0);
        const Dump merged = DcmDump(out, tmp.path());
        ASSERT_EQ(merged.records.size(), first.records.size() + second.records.size());
        EXPECT_EQ(WalkProblems(merged), "");
        EXPECT_EQ(merged.records[before].type, "PATIENT");
        EXPECT_EQ(merged.records.back().fileId, second.records.back().fileId);
    }
}

// A record made in memory is linked by setting offsets to where it will
// stand, a record read by where it stood in the file read: an offset set to
// where a record read will stand is refused saying so, with nothing written
// (not as an offset that leads to no record).
TEST(Directory, AnOffsetToWhereARecordReadWillStandIsRefusedByName) {
    if (Corpus().empty()) GTEST_SKIP() << "no shared DICOM files";
    test::ScopedTempDir tmp("directory");
    TFileDicom dir;
    dir.Load(Corpus() / "DICOMDIR", SYNTAX_UNDEF, LOAD_LAZY);
    TVR_Dataset& records = Records(dir);
    const auto firstAt = dir.Dataset().GetValueAsIntegersDef(0x00041200, 0, 0);
    ASSERT_EQ(records[0]->FItemPosition, firstAt);
    // A new patient placed first, led on to the first patient read by that
    // one's new place.
    auto patient = std::make_unique<TDataset>();
    patient->UpdateValueAsInteger(0x00041400, 0, VR_UL);
    patient->UpdateValueAsInteger(0x00041410, 0xFFFF, VR_US);
    patient->UpdateValueAsInteger(0x00041420, 0, VR_UL);
    patient->UpdateValueAsString(0x00041430, "PATIENT", VR_CS);
    patient->UpdateValueAsString(0x00100010, "NEW^ONE", VR_PN);
    patient->UpdateValueAsString(0x00100020, "NEW1", VR_LO);
    records.insert(records.begin(), std::move(patient));
    const std::vector<int64_t> places = dir.DirectoryRecordPlaces(SYNTAX_EXPLICIT_LE, true, false, 0);
    ASSERT_NE(places[1], firstAt);
    records[0]->UpdateValueAsInteger(0x00041400, static_cast<int32_t>(places[1]), VR_UL);
    const fs::path out = tmp.path() / "out";
    EXPECT_EQ(test::ErrorMessage([&] { dir.Save(out, SYNTAX_EXPLICIT_LE, true, false, 0); }, ""),
              "Scrittura rifiutata: l'offset (0004,1400) del record 1 della sequenza (0004,1220) porta al byte " +
                  std::to_string(places[1]) +
                  ", dove starà il record 2, letto dal file: un offset porta a un record letto col byte dove stava "
                  "nel file letto, il " + std::to_string(firstAt));
    EXPECT_FALSE(fs::exists(out));
}
