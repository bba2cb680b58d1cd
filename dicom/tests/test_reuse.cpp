// The memory of data sets that go, kept per thread for the next read:
// reading over what is kept must give what a fresh read gives, whatever was
// read before and on whichever thread the data sets went.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "dicom/DicomCodec_detail.h"
#include "dicom/FileDicom.h"
#include "platform/blockcache.h"
#include "dicom/tests/dicom_bytes.h"

using namespace korva;
using korva::testing::Bytes;

namespace {

// Everything a read leaves in the elements, without loading lazy values.
void DumpDataset(std::ostream& o, const TDataset& ds);
void DumpElement(std::ostream& o, TElement& el) {
    o << std::hex << el.Tag() << std::dec << ' ' << int(el.VR()) << " st" << int(el.Stato()) << " pos"
      << el.PositionValuesInStream() << " len" << el.LenValue() << " off" << int(el.FValueOffset) << " syn"
      << int(el.SyntaxCode()) << " cs" << int(el.CharSetDicom()) << " stream" << (el.Stream() != nullptr)
      << " tail[" << el.FTail << "] raw[" << (el.FRawText ? *el.FRawText : "-") << ' ' << int(el.FRawCharSet)
      << "] v" << el.Values().index() << ':';
    std::visit(
        [&](const auto& a) {
            using Arr = std::decay_t<decltype(a)>;
            if constexpr (std::is_same_v<Arr, TVR_Dataset>) {
                for (const auto& d : a) {
                    o << "{";
                    DumpDataset(o, *d);
                    o << "}";
                }
            } else if constexpr (std::is_same_v<Arr, TVR_AnsiString> || std::is_same_v<Arr, TVR_WideString>) {
                for (const std::string& v : a) o << '<' << v << '>';
            } else {
                for (auto v : a) o << '<' << +v << '>';
            }
        },
        el.Values());
    o << '\n';
}
void DumpDataset(std::ostream& o, const TDataset& ds) {
    for (int i = 0; i < ds.Count(); ++i) DumpElement(o, *const_cast<TDataset&>(ds).GetElementAt(i));
}

// Element headers of data sets that differ at the same tags (VR, count and
// length of values, remainders, character sets, lazy values, items), so that
// a read over the elements kept from another meets every kind of leftover.
std::vector<std::string> KeptElementCases() {
    const std::string uid = "1.2.826.0.1.3680043.2.1143.1.2.3.4.5.6.7.8";
    std::vector<std::string> cases;
    Bytes a;
    a.ex(0x00080008, "CS", "ORIGINAL\\PRIMARY\\AXIAL ").ex(0x00080018, "UI", uid).ex(0x00100010, "PN", "Doe^John^Q")
        .ex(0x00200032, "DS", "-250.000\\-250.000\\-120.500").ex(0x00280010, "US", std::string("\x00\x02", 2))
        .ex(0x00280030, "DS", "0.976562\\0.976562").ex(0x00400001, "FD", std::string(8, '\x01'))
        .ex(0x00400002, "LT", std::string(40, 'c'));
    cases.push_back(a.b);
    Bytes b;  // the same tags: empty, shorter, more values, a remainder, other VRs
    b.ex(0x00080008, "CS", "").ex(0x00080018, "UI", "1.2\\" + uid + "\\3.4").ex(0x00100010, "PN", "A^B=")
        .ex(0x00200032, "DS", "1").ex(0x00280010, "US", std::string("\x01\x00\x02", 3))
        .ex(0x00280030, "UL", std::string("\x01\x00\x00\x00\x02\x00\x00\x00", 8)).ex(0x00400001, "SS", "\x05\x00")
        .ex(0x00400002, "LO", " a \\ b \\" + std::string(30, 'd'));
    cases.push_back(b.b);
    Bytes c;  // a character set whose bytes are kept, values left in the file, a sequence
    c.ex(0x00080005, "CS", "ISO_IR 192").ex(0x00080018, "UI", uid).ex(0x00100010, "PN", "\xFF\xFE^x")
        .ex(0x00200032, "DS", std::string(100, '7')).sq(0x00280010, UNDEFINED_LENGTH).item(UNDEFINED_LENGTH)
        .ex(0x00100020, "LO", "ITEM").ex(0x00200013, "IS", "5 ").delim(0xFFFEE00Du).delim(0xFFFEE0DDu)
        .ex(0x00280030, "OB", std::string(6, '\x09')).ex(0x00400001, "AT", std::string("\x10\x00\x10\x00", 4));
    cases.push_back(c.b);
    Bytes d;  // more values than a kept list holds, long and short
    std::string many;
    for (int i = 0; i < 20; ++i) many += (i ? "\\" : "") + std::to_string(i) + (i % 3 ? "" : uid);
    d.ex(0x00080008, "CS", "X").ex(0x00080018, "UI", many).ex(0x00280010, "US", "");
    cases.push_back(d.b);
    cases.push_back({});  // none at all
    return cases;
}

template <class F>
std::string OnNewThread(F f) {
    std::string out;
    std::thread t([&] { out = f(); });
    t.join();
    return out;
}

TEST(ValueReuse, ReadingOverKeptElementsEqualsAFreshRead) {
    // A thread's first read has nothing kept: it is the reference. Reading
    // one data set after another on a thread writes over the elements and
    // values of the one before, which must leave nothing of it behind.
    const std::vector<std::string> cases = KeptElementCases();
    for (int32_t limit : {int32_t{16}, LOAD_ALL_LINKED, LOAD_ALL}) {
        auto read = [&](const std::string& bytes) {
            TMemoryStream ms(std::vector<uint8_t>(bytes.begin(), bytes.end()));
            auto ds = std::make_unique<TDataset>();
            ds->Read(ms, SYNTAX_EXPLICIT_LE, 0, limit, 0);
            std::ostringstream o;
            DumpDataset(o, *ds);
            // Values loaded afterwards from the stream as well.
            for (int i = 0; i < ds->Count(); ++i) o << ds->GetElementAt(i)->GetAsMultipleStringDef("?") << '|';
            return o.str();
        };
        for (size_t first = 0; first < cases.size(); ++first)
            for (size_t then = 0; then < cases.size(); ++then) {
                SCOPED_TRACE("limit " + std::to_string(limit) + ", case " + std::to_string(then) + " after " +
                             std::to_string(first));
                const std::string fresh = OnNewThread([&] { return read(cases[then]); });
                const std::string over = OnNewThread([&] {
                    read(cases[first]);
                    read(cases[first]);  // twice: its own leftovers as well
                    return read(cases[then]);
                });
                EXPECT_EQ(over, fresh);
            }
    }
    // A whole file: its meta information and data set in turn.
    auto readFile = [](const std::string& dataset) {
        const std::string bytes = korva::testing::Part10("1.2.840.10008.1.2.1", dataset);
        TMemoryStream ms(std::vector<uint8_t>(bytes.begin(), bytes.end()));
        TFileDicom f;
        f.Read(ms, SYNTAX_UNDEF, 16);
        std::ostringstream o;
        DumpDataset(o, f.MetaFile());
        DumpDataset(o, f.Dataset());
        return o.str();
    };
    const std::string fresh = OnNewThread([&] { return readFile(cases[1]); });
    EXPECT_EQ(OnNewThread([&] {
                  readFile(cases[0]);
                  readFile(cases[2]);
                  return readFile(cases[1]);
              }),
              fresh);
}


TEST(ValueReuse, DataSetsThatGoOnAnotherThread) {
    // Two readers hand every data set they read to the other to free: each
    // thread's kept memory then comes from the other's reads while both read.
    const std::vector<std::string> cases = KeptElementCases();
    auto read = [](const std::string& bytes) {
        TMemoryStream ms(std::vector<uint8_t>(bytes.begin(), bytes.end()));
        auto ds = std::make_unique<TDataset>();
        ds->Read(ms, SYNTAX_EXPLICIT_LE, 0, LOAD_ALL, 0);
        return ds;
    };
    auto dump = [](const TDataset& ds) {
        std::ostringstream o;
        DumpDataset(o, ds);
        return o.str();
    };
    std::vector<std::string> fresh;
    for (const std::string& c : cases) fresh.push_back(OnNewThread([&] { return dump(*read(c)); }));

    struct Inbox {
        std::mutex lock;
        std::vector<std::unique_ptr<TDataset>> sets;
    };
    Inbox inbox[2];
    std::mutex failLock;
    std::vector<std::string> failures;
    auto reader = [&](int self) {
        for (int i = 0; i < 200; ++i) {
            const size_t k = static_cast<size_t>(i + self) % cases.size();
            std::unique_ptr<TDataset> ds = read(cases[k]);
            if (const std::string d = dump(*ds); d != fresh[k]) {
                std::lock_guard g(failLock);
                failures.push_back("case " + std::to_string(k) + ":\n" + d);
            }
            std::vector<std::unique_ptr<TDataset>> mine;
            {
                std::lock_guard g(inbox[self].lock);
                mine.swap(inbox[self].sets);
            }
            mine.clear();  // the other thread's data sets go here
            std::lock_guard g(inbox[1 - self].lock);
            inbox[1 - self].sets.push_back(std::move(ds));
        }
    };
    std::thread a(reader, 0), b(reader, 1);
    a.join();
    b.join();
    EXPECT_TRUE(failures.empty()) << failures.size() << " reads differ; first:\n" << failures.front();
}

// However many data sets go at once on a thread, about a megabyte of their
// memory waits there for reuse, and what a thread keeps goes with it.
TEST(ValueReuse, KeptMemoryIsBounded) {
    if (!BlockCacheOn()) GTEST_SKIP() << "no cache in this build (KORVA_BLOCKCACHE=1 turns it on)";
    // 400 elements of small values each: texts, numbers, long texts.
    Bytes b;
    for (uint16_t e = 1; e <= 100; ++e) {
        b.ex(0x00090000u | e, "LO", "ab\\cd");
        b.ex(0x00110000u | e, "US", std::string("\x01\x00\x02\x00", 4));
        b.ex(0x00130000u | e, "LO", std::string(200, 'x'));
        b.ex(0x00150000u | e, "UI", "1.2.840.10008.5.1.4.1.1.2.1234567890");
    }
    const std::string most = OnNewThread([&] {
        std::vector<std::unique_ptr<TDataset>> sets;
        for (int i = 0; i < 100; ++i) {
            TMemoryStream ms(std::vector<uint8_t>(b.b.begin(), b.b.end()));
            sets.push_back(std::make_unique<TDataset>());
            sets.back()->Read(ms, SYNTAX_EXPLICIT_LE, 0, LOAD_ALL, 0);
        }
        sets.clear();
        const size_t kept = codec::CachedValueBytes();
        // Reading again takes from what was kept.
        TMemoryStream ms(std::vector<uint8_t>(b.b.begin(), b.b.end()));
        TDataset again;
        again.Read(ms, SYNTAX_EXPLICIT_LE, 0, LOAD_ALL, 0);
        EXPECT_LT(codec::CachedValueBytes(), kept);
        return std::to_string(kept);
    });
    EXPECT_GT(std::stoull(most), 0u);
    EXPECT_LE(std::stoull(most), size_t{5} << 18);  // 1.25 MiB
}

} // namespace
