/*
 * Tests an ordered hash table that stores fixed-size records by copy, and the dynamically typed
 * TValueCell built on it. The table takes optional copy and destroy callbacks, a record size and
 * an initial capacity. The helpers here log each callback to gEvents, so tests can check the order
 * in which the table copies and destroys data. Value cells are reference-counted, convert among
 * integer, float, boolean, string, resource, null and array types, and keep an array's child cells
 * in a table. The last group loads a tree of cells from "[name]", "key=value" and "." lines, from
 * memory or from a file.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <filesystem>
#include <limits>

#include "dicom/util/varHashTables.h"
#include "platform/error.h"
#include "testsupport/korva_test.h"

using namespace korva;
using namespace korva::varHashTables;

namespace {

// Records of the table tests: a tag and a text, as a caller's inline record.
struct Rec {
    // The tag identifies a record in the event log and in sort order. The text must stay
    // NUL-terminated for the string checks.
    int tag;
    char text[12];
};

// Shared by the callbacks and kept across tests, so each test that reads it clears it first.
std::vector<std::string> gEvents;

// Only logs the tag, since a Rec owns nothing to free.
void DestroyRec(void* p) { gEvents.push_back("destroy " + std::to_string(static_cast<Rec*>(p)->tag)); }
// The destination already holds the copied bytes when this runs, so adding 1000 marks that the
// callback saw them: tag 2 becomes 1002.
void CopyRec(const void* from, void* to) {
    gEvents.push_back("copy " + std::to_string(static_cast<const Rec*>(from)->tag));
    static_cast<Rec*>(to)->tag += 1000;
}
// The sign of the tag difference gives the order. The tags in these tests are small.
int CompareRec(const void* a, const void* b) {
    return static_cast<const Rec*>(a)->tag - static_cast<const Rec*>(b)->tag;
}

// snprintf cuts the text to 11 characters plus the terminator.
Rec R(int tag, const char* text = "") {
    Rec r{tag, {}};
    std::snprintf(r.text, sizeof r.text, "%s", text);
    return r;
}

// The callback receives the pointer passed as Scan's second argument, which carries the vector
// into a lambda that captures nothing.
std::vector<std::string> Keys(const THashTable& t) {
    std::vector<std::string> keys;
    t.Scan([](const std::string& key, void*, void* user) { static_cast<std::vector<std::string>*>(user)->push_back(key); },
           &keys);
    return keys;
}

// A cell made for one test and released at its end.
struct Cell : TValueCellRef {
    // Each Cell starts from a new cell made by NewValueCell. The defaulted move lets helpers
    // return one by value.
    Cell() : TValueCellRef(NewValueCell()) {}
    Cell(Cell&&) = default;
};

Cell StringCell(std::string_view s) {
    Cell c;
    ValueCellSetString(c.get(), s);
    return c;
}

} // namespace

TEST(VarHashTable, GrowsPastEightBucketsAndKeepsInsertionOrder) {
    // A capacity of 0 still gives 8 buckets. With no callbacks, stored records still read back
    // with their tags.
    THashTable t(nullptr, nullptr, sizeof(Rec), 0);
    EXPECT_EQ(t.TableSize(), 8u);
    for (int i = 1; i <= 8; ++i) {
        const Rec r = R(i);
        EXPECT_TRUE(t.Add("k" + std::to_string(i), &r, sizeof r, true));
    }
    EXPECT_EQ(t.TableSize(), 8u);
    const Rec r9 = R(9);
    // The ninth key exceeds 8 buckets and doubles the table to 16. The key list afterwards shows
    // that rehashing kept insertion order.
    t.Add("k9", &r9, sizeof r9, true);
    EXPECT_EQ(t.TableSize(), 16u);
    EXPECT_EQ(Keys(t), (std::vector<std::string>{"k1", "k2", "k3", "k4", "k5", "k6", "k7", "k8", "k9"}));
    for (int i = 1; i <= 9; ++i) EXPECT_EQ(static_cast<Rec*>(t.GetData("k" + std::to_string(i)))->tag, i);
    // A capacity of 9 rounds up to 16 buckets.
    EXPECT_EQ(THashTable(nullptr, nullptr, 4, 9).TableSize(), 16u);
}

TEST(VarHashTable, HashTakesKeyBytesAsSigned) {
    EXPECT_EQ(THashTable::HashKey(""), 5381u);
    EXPECT_EQ(THashTable::HashKey("a"), 5381u * 33 + 97);
    // "\xFF" counts as the signed value -1, so the hash is 5381 * 33 - 1.
    EXPECT_EQ(THashTable::HashKey("\xFF"), 5381u * 33 - 1);
}

TEST(VarHashTable, ReplacingDestroysOldDataThenCopiesNew) {
    gEvents.clear();
    {
        THashTable t(CopyRec, DestroyRec, sizeof(Rec), 8);
        const Rec a = R(1), b = R(2);
        EXPECT_TRUE(t.Add("x", &a, sizeof a, true));
        // Adding an existing key returns false and still replaces the data. Destroy runs on the
        // old record before copy runs on the new one.
        EXPECT_FALSE(t.Add("x", &b, sizeof b, false));
        EXPECT_EQ(gEvents, (std::vector<std::string>{"destroy 1", "copy 2"}));
        EXPECT_EQ(static_cast<Rec*>(t.GetData("x"))->tag, 1002);
        EXPECT_EQ(t.Count(), 1u);
        gEvents.clear();
    }
    // Leaving scope destroys the remaining record through the callback, with the tag the copy
    // callback gave it.
    EXPECT_EQ(gEvents, (std::vector<std::string>{"destroy 1002"}));
}

TEST(VarHashTable, RecordsLargerThanTheNodeGetTheirOwnBlock) {
    // A record size of 4 is the inline space, and a Rec is larger than that, so its bytes need a
    // separate block.
    THashTable t(nullptr, nullptr, 4, 8);
    const Rec big = R(7, "seven");
    const int small = 3;
    t.Add("a", &big, sizeof big, true);
    EXPECT_STREQ(static_cast<Rec*>(t.GetData("a"))->text, "seven");
    t.Add("a", &small, sizeof small, true);  // back inline; the block is freed
    EXPECT_EQ(*static_cast<int*>(t.GetData("a")), 3);
    t.Add("a", &big, sizeof big, true);
    // Growing again from inline data to a large record must allocate a new block.
    EXPECT_EQ(static_cast<Rec*>(t.GetData("a"))->tag, 7);
}

TEST(VarHashTable, EmptyKeysAreRefusedOrNotFound) {
    THashTable t(nullptr, nullptr, 4, 8);
    const int v = 1;
    // Adding an empty key throws, while the lookups below simply report it as absent.
    EXPECT_EQ(test::ErrorMessage<EKorva>([&] { t.Add("", &v, sizeof v, true); }), "Key a lunghezza 0 in table hash");
    EXPECT_EQ(t.GetData(""), nullptr);
    EXPECT_FALSE(t.ExistsKey(""));
    // Del reports false both for the empty key and for a missing one.
    EXPECT_FALSE(t.Del(""));
    EXPECT_FALSE(t.Del("missing"));
}

TEST(VarHashTable, CursorSurvivesDeletion) {
    gEvents.clear();
    THashTable t(nullptr, DestroyRec, sizeof(Rec), 8);
    for (int i = 1; i <= 3; ++i) {
        const Rec r = R(i);
        t.Add(std::to_string(i), &r, sizeof r, true);
    }
    EXPECT_EQ(static_cast<Rec*>(t.PtrData())->tag, 1);  // the first add set the cursor
    EXPECT_EQ(static_cast<Rec*>(t.Next())->tag, 2);
    // Deleting the node under the cursor moves the cursor to its successor and destroys only that
    // record.
    EXPECT_TRUE(t.Del("2"));
    EXPECT_EQ(t.Key(), "3");
    EXPECT_EQ(gEvents, (std::vector<std::string>{"destroy 2"}));
    EXPECT_TRUE(t.Del("3"));
    // Deleting the last node leaves the cursor at the end, with no data and an empty key.
    EXPECT_TRUE(t.Eof());
    EXPECT_EQ(t.PtrData(), nullptr);
    EXPECT_EQ(t.Key(), "");
    // Last puts the cursor on record 1. Prec before the first node returns null and sets Eof,
    // after which Next stays null until First resets the cursor.
    EXPECT_EQ(static_cast<Rec*>(t.Last())->tag, 1);
    EXPECT_EQ(t.Prec(), nullptr);
    EXPECT_TRUE(t.Eof());
    EXPECT_EQ(t.Next(), nullptr);
    EXPECT_EQ(static_cast<Rec*>(t.First())->tag, 1);
}

TEST(VarHashTable, ClearDestroysInListOrderAndShrinks) {
    gEvents.clear();
    THashTable t(nullptr, DestroyRec, sizeof(Rec), 8);
    // Keys go in from k20 down to k1, so the list order is reverse numeric.
    for (int i = 20; i > 0; --i) {
        const Rec r = R(i);
        t.Add("k" + std::to_string(i), &r, sizeof r, true);
    }
    // Twenty keys pass 16 buckets, so the table has doubled to 32.
    EXPECT_EQ(t.TableSize(), 32u);
    t.Clear();
    ASSERT_EQ(gEvents.size(), 20u);
    // Destruction follows list order: k20 first, k1 last.
    EXPECT_EQ(gEvents.front(), "destroy 20");
    EXPECT_EQ(gEvents.back(), "destroy 1");
    // Clear also shrinks to 8 buckets and resets the cursor, and the table stays usable for new
    // adds.
    EXPECT_EQ(t.TableSize(), 8u);
    EXPECT_EQ(t.Count(), 0u);
    EXPECT_TRUE(t.Eof());
    EXPECT_EQ(t.First(), nullptr);
    const Rec r = R(5);
    t.Add("again", &r, sizeof r, true);
    EXPECT_EQ(Keys(t), std::vector<std::string>{"again"});
}

TEST(VarHashTable, ScanVisitsNodesInListOrder) {
    THashTable t(nullptr, nullptr, sizeof(Rec), 8);
    for (const char* k : {"zeta", "alfa", "mu"}) {
        const Rec r = R(static_cast<int>(std::strlen(k)), k);
        t.Add(k, &r, sizeof r, true);
    }
    // static, because Scan takes plain function pointers, which only captureless lambdas convert
    // to.
    static std::vector<std::string> seen;
    seen.clear();
    // The key-and-data overload visits each node in list order.
    t.Scan([](const std::string& key, void* p) { seen.push_back(key + "=" + static_cast<Rec*>(p)->text); });
    EXPECT_EQ(seen, (std::vector<std::string>{"zeta=zeta", "alfa=alfa", "mu=mu"}));
    seen.clear();
    t.Scan([](void* p) { seen.push_back(static_cast<Rec*>(p)->text); });
    EXPECT_EQ(seen, (std::vector<std::string>{"zeta", "alfa", "mu"}));
    // A null callback is accepted and does nothing.
    t.Scan(static_cast<TProcData>(nullptr));
}

TEST(VarHashTable, SortIsStableAndKeepsLookups) {
    THashTable t(nullptr, nullptr, sizeof(Rec), 8);
    const std::pair<const char*, int> items[] = {{"a", 3}, {"b", 1}, {"c", 3}, {"d", 2}, {"e", 1}};
    for (const auto& [k, v] : items) {
        const Rec r = R(v);
        t.Add(k, &r, sizeof r, true);
    }
    // The sort is stable. a and c share tag 3, b and e share tag 1, and each pair keeps its
    // insertion order, which gives b,e,d,a,c.
    t.Sort(CompareRec);
    EXPECT_EQ(Keys(t), (std::vector<std::string>{"b", "e", "d", "a", "c"}));
    // Lookups by key still work after the list is reordered.
    EXPECT_EQ(static_cast<Rec*>(t.GetData("c"))->tag, 3);
    // Last moves the cursor to c, the last node after sorting, so Prec steps back to a.
    EXPECT_EQ(static_cast<Rec*>(t.Last())->tag, 3);
    EXPECT_EQ(t.Key(), "c");
    EXPECT_EQ(t.Prec(), t.GetData("a"));
}

TEST(ValueCell, Conversions) {
    struct Case {
        const char* what;
        std::function<void(TValueCell*)> make;
        uint8_t to;
        std::string text;  // ValueCellAsString of the result
        uint8_t tipo;
    };
    // Each maker converts the cell to the target type before setting its field, so Tipo matches
    // the member that holds the value.
    auto str = [](const char* s) { return [s](TValueCell* c) { ValueCellSetString(c, s); }; };
    auto num = [](int v) { return [v](TValueCell* c) { ConvertValueCell(c, TIPO_INTEGER); c->Integer = v; }; };
    auto flt = [](double v) { return [v](TValueCell* c) { ConvertValueCell(c, TIPO_FLOAT); c->Float = v; }; };
    auto boo = [](bool v) { return [v](TValueCell* c) { ConvertValueCell(c, TIPO_BOOLEAN); c->Boolean = v; }; };
    auto arr = [](int n) {
        return [n](TValueCell* c) {
            ConvertValueCell(c, TIPO_ARRAY);
            for (int i = 0; i < n; ++i) ValueCellSetChildString(c, "k" + std::to_string(i), "v");
        };
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Strings give their numeric prefix: leading blanks and a sign are accepted, reading stops at
    // the first bad character, and an integer outside 32 bits gives 0. Float to integer truncates
    // toward zero, and 1e10 or NaN gives -2147483648. Float text uses up to 15 significant digits
    // and switches to exponent form at 1E15 and below 0.0001. The string "0" is false, but "false"
    // is true. An array converts to 1 or 0 by whether it has children. Type 9 gives null.
    const Case cases[] = {
        {"string -12abc", str(" -12abc"), TIPO_INTEGER, "-12", TIPO_INTEGER},
        {"string +7", str("+7"), TIPO_INTEGER, "7", TIPO_INTEGER},
        {"string abc", str("abc"), TIPO_INTEGER, "0", TIPO_INTEGER},
        {"string too big", str("2147483648"), TIPO_INTEGER, "0", TIPO_INTEGER},
        {"string min", str("-2147483648"), TIPO_INTEGER, "-2147483648", TIPO_INTEGER},
        {"string 1.5e3x", str("1.5e3x"), TIPO_FLOAT, "1500", TIPO_FLOAT},
        {"string .5e", str(" .5e"), TIPO_FLOAT, "0.5", TIPO_FLOAT},
        {"string -2.25E-1", str("-2.25E-1"), TIPO_FLOAT, "-0.225", TIPO_FLOAT},
        {"string x1", str("x1"), TIPO_FLOAT, "0", TIPO_FLOAT},
        {"string 0 bool", str("0"), TIPO_BOOLEAN, "", TIPO_BOOLEAN},
        {"string false bool", str("false"), TIPO_BOOLEAN, "1", TIPO_BOOLEAN},
        {"bool true", boo(true), TIPO_STRING, "1", TIPO_STRING},
        {"bool false", boo(false), TIPO_STRING, "", TIPO_STRING},
        {"bool to float", boo(true), TIPO_FLOAT, "1", TIPO_FLOAT},
        {"float 2.7", flt(2.7), TIPO_INTEGER, "2", TIPO_INTEGER},
        {"float -2.7", flt(-2.7), TIPO_INTEGER, "-2", TIPO_INTEGER},
        {"float 1e10", flt(1e10), TIPO_INTEGER, "-2147483648", TIPO_INTEGER},
        {"float NaN", flt(nan), TIPO_INTEGER, "-2147483648", TIPO_INTEGER},
        {"float 0.1", flt(0.1), TIPO_STRING, "0.1", TIPO_STRING},
        {"float 1e15", flt(1e15), TIPO_STRING, "1E15", TIPO_STRING},
        {"float 1e14", flt(123456789012345.0), TIPO_STRING, "123456789012345", TIPO_STRING},
        {"float 1e-5", flt(0.00001), TIPO_STRING, "1E-5", TIPO_STRING},
        {"float 1e-4", flt(0.0001), TIPO_STRING, "0.0001", TIPO_STRING},
        {"float 1.5e-6", flt(-0.0000015), TIPO_STRING, "-1.5E-6", TIPO_STRING},
        {"float 17 digits", flt(2.0 / 3.0), TIPO_STRING, "0.666666666666667", TIPO_STRING},
        {"int to bool", num(-3), TIPO_BOOLEAN, "1", TIPO_BOOLEAN},
        {"int to float", num(-3), TIPO_FLOAT, "-3", TIPO_FLOAT},
        {"int to resource", num(0x1234), TIPO_RESOURCE, "Resource id #4660", TIPO_RESOURCE},
        {"array with children", arr(2), TIPO_INTEGER, "1", TIPO_INTEGER},
        {"empty array", arr(0), TIPO_FLOAT, "0", TIPO_FLOAT},
        {"array text", arr(1), TIPO_STRING, "Array", TIPO_STRING},
        {"array to bool", arr(1), TIPO_BOOLEAN, "1", TIPO_BOOLEAN},
        {"array to null", arr(3), TIPO_NULL, "", TIPO_NULL},
        {"null to string", [](TValueCell*) {}, TIPO_STRING, "", TIPO_STRING},
        {"type above 6", num(5), 9, "", TIPO_NULL},
    };
    for (const auto& c : cases) {
        Cell cell;
        c.make(cell.get());
        ConvertValueCell(cell.get(), c.to);
        // Both the resulting type and its text form are checked for each case.
        EXPECT_EQ(cell->Tipo, c.tipo) << c.what;
        EXPECT_EQ(ValueCellAsString(cell.get()), c.text) << c.what;
    }
}

TEST(ValueCell, ResourceConversions) {
    int target = 0;
    Cell cell;
    ConvertValueCell(cell.get(), TIPO_RESOURCE);
    cell->Pointer = &target;
    // The resource text is the pointer value in decimal.
    EXPECT_EQ(ValueCellAsString(cell.get()), "Resource id #" + std::to_string(reinterpret_cast<uintptr_t>(&target)));
    EXPECT_TRUE(ValueCellIsTrue(cell.get()));
    // A non-null pointer is true and converts to 1.0.
    ConvertValueCell(cell.get(), TIPO_FLOAT);
    EXPECT_EQ(cell->Float, 1.0);
}

TEST(ValueCell, ScalarBecomesArrayWithChildZero) {
    Cell cell;
    ConvertValueCell(cell.get(), TIPO_INTEGER);
    cell->Integer = 7;
    // A scalar becomes a one-element array holding the old value under key "0". A null cell
    // becomes an empty array.
    ConvertValueCell(cell.get(), TIPO_ARRAY);
    ASSERT_EQ(ValueCellCount(cell.get()), 1u);
    const TValueCell* child = ValueCellChild(cell.get(), "0");
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(child->Tipo, TIPO_INTEGER);
    EXPECT_EQ(child->Integer, 7);

    Cell s = StringCell("text");
    ConvertValueCell(s.get(), TIPO_ARRAY);
    EXPECT_EQ(ValueCellChildAsString(s.get(), "0"), "text");
    Cell n;
    ConvertValueCell(n.get(), TIPO_ARRAY);
    EXPECT_EQ(ValueCellCount(n.get()), 0u);
}

TEST(ValueCell, TestsAndTextsLeaveTheCellIntact) {
    Cell s = StringCell("abc");
    // IsTrue and AsString read the cell without converting it, so it stays a string with its text.
    EXPECT_TRUE(ValueCellIsTrue(s.get()));
    ASSERT_EQ(s->Tipo, TIPO_STRING);
    EXPECT_EQ(*s->String, "abc");
    Cell zero = StringCell("0");
    EXPECT_FALSE(ValueCellIsTrue(zero.get()));
    EXPECT_EQ(*zero->String, "0");

    Cell a;
    ConvertValueCell(a.get(), TIPO_ARRAY);
    // An empty array is false, and it becomes true once it has a child.
    EXPECT_FALSE(ValueCellIsTrue(a.get()));
    ValueCellSetChildString(a.get(), "k", "v");
    EXPECT_TRUE(ValueCellIsTrue(a.get()));
    EXPECT_EQ(ValueCellAsString(a.get()), "Array");
    EXPECT_EQ(a->Tipo, TIPO_ARRAY);
    EXPECT_EQ(ValueCellChildAsString(a.get(), "k"), "v");

    Cell f;
    ConvertValueCell(f.get(), TIPO_FLOAT);
    f->Float = 0.5;
    EXPECT_TRUE(ValueCellIsTrue(f.get()));
    EXPECT_EQ(ValueCellAsString(f.get()), "0.5");
    EXPECT_EQ(f->Tipo, TIPO_FLOAT);
    // A null cell reads as false and as empty text.
    EXPECT_FALSE(ValueCellIsTrue(nullptr));
    EXPECT_EQ(ValueCellAsString(nullptr), "");
}

TEST(ValueCell, ReferenceCountDoesNotWrapAt16Bits) {
    TValueCell* cell = NewValueCell();
    ValueCellSetString(cell, "shared");
    // 65536 extra references raise the count to 65537, past what 16 bits can hold.
    for (int i = 0; i < 65536; ++i) ValueCellAddRef(cell);
    for (int i = 0; i < 65536; ++i) {
        TValueCell* ref = cell;
        // Release nulls the caller's pointer even while other references keep the cell alive, so
        // each round releases through a fresh copy.
        ValueCellRelease(ref);
        ASSERT_EQ(ref, nullptr);
    }
    EXPECT_EQ(cell->RefCount, 1u);
    EXPECT_EQ(*cell->String, "shared");
    ValueCellRelease(cell);
    EXPECT_EQ(cell, nullptr);
}

TEST(ValueCell, ChildrenSharedAndCopied) {
    Cell tree;
    ConvertValueCell(tree.get(), TIPO_ARRAY);
    TValueCell* sub = ValueCellAddArray(tree.get(), "sub");
    ValueCellSetChildString(sub, "x", "1");
    Cell shared = StringCell("common");
    // AddChildRef shares the cell rather than copying it: the tree holds a second reference, so
    // the count is 2.
    EXPECT_TRUE(ValueCellAddChildRef(tree.get(), "ref", shared.get()));
    EXPECT_EQ(shared->RefCount, 2u);

    Cell copy;
    // CopyValueCell copies deeply, so changing the copy's sub leaves the original's sub at "1".
    CopyValueCell(tree.get(), copy.get());
    ValueCellSetChildString(ValueCellChild(copy.get(), "sub"), "x", "changed");
    EXPECT_EQ(ValueCellChildAsString(sub, "x"), "1");
    EXPECT_EQ(ValueCellChildAsString(ValueCellChild(copy.get(), "sub"), "x"), "changed");
    EXPECT_NE(ValueCellChild(copy.get(), "ref"), shared.get());  // deep: the copy has its own cell
    // The copy made its own cell for "ref" without adding a reference to the shared one.
    EXPECT_EQ(shared->RefCount, 2u);

    // Replacing a child releases the one it replaces.
    ValueCellSetChildString(tree.get(), "ref", "other");
    EXPECT_EQ(shared->RefCount, 1u);

    // Not an array: nothing is added and the child stays the caller's.
    Cell scalar = StringCell("s");
    EXPECT_FALSE(ValueCellAddChildRef(scalar.get(), "k", shared.get()));
    EXPECT_EQ(shared->RefCount, 1u);
    EXPECT_EQ(ValueCellAddArray(scalar.get(), "k"), nullptr);
    EXPECT_FALSE(ValueCellSetChildString(scalar.get(), "k", "v"));
    EXPECT_EQ(ValueCellChild(scalar.get(), "k"), nullptr);
    // A missing child reads as empty text.
    EXPECT_EQ(ValueCellChildAsString(tree.get(), "missing"), "");

    CopyValueCell(tree.get(), tree.get());  // onto itself: nothing changes
    EXPECT_EQ(ValueCellCount(tree.get()), 2u);
}

TEST(ValueCell, CopyAsFromArray) {
    Cell a;
    ConvertValueCell(a.get(), TIPO_ARRAY);
    ValueCellSetChildString(a.get(), "k", "v");
    struct Case {
        uint8_t tipo;
        std::string text;
    };
    // Copying with a target type converts only the destination. A non-empty array gives 1 as a
    // number or boolean, "Array" as text, resource id 0, and empty text as null. The destination's
    // old string is replaced in each case.
    for (const Case& c : {Case{TIPO_INTEGER, "1"}, Case{TIPO_FLOAT, "1"}, Case{TIPO_BOOLEAN, "1"},
                          Case{TIPO_STRING, "Array"}, Case{TIPO_RESOURCE, "Resource id #0"}, Case{TIPO_NULL, ""}}) {
        Cell d = StringCell("old");
        CopyValueCellAs(a.get(), d.get(), c.tipo);
        EXPECT_EQ(d->Tipo, c.tipo);
        EXPECT_EQ(ValueCellAsString(d.get()), c.text) << int(c.tipo);
    }
    Cell d;
    CopyValueCellAs(a.get(), d.get(), TIPO_ARRAY);
    // Copying as an array keeps the children.
    EXPECT_EQ(ValueCellChildAsString(d.get(), "k"), "v");
    Cell s = StringCell("42x");
    CopyValueCellAs(s.get(), d.get(), TIPO_INTEGER);
    EXPECT_EQ(d->Integer, 42);
    // The source string is left unconverted.
    EXPECT_EQ(*s->String, "42x");
}

TEST(ValueCell, ChildrenWithoutKeysGetTheNextIntegerKey) {
    Cell a;
    ConvertValueCell(a.get(), TIPO_ARRAY);
    // "0" begins with a zero and so never counts: the second keyless child
    // replaces the first.
    ValueCellSetChildString(a.get(), "", "first");
    ValueCellSetChildString(a.get(), "", "second");
    EXPECT_EQ(ValueCellCount(a.get()), 1u);
    EXPECT_EQ(ValueCellChildAsString(a.get(), "0"), "second");
    for (const char* k : {"7", "x", "012", "3"}) ValueCellSetChildString(a.get(), k, "v");
    // Of "0", "7", "x", "012" and "3", only 7 and 3 count, so the next key is "8".
    EXPECT_EQ(NextIntegerKey(*a->Table), "8");
    ValueCellSetChildString(a.get(), "", "eight");
    // A keyless child now lands on "8".
    EXPECT_EQ(ValueCellChildAsString(a.get(), "8"), "eight");
}

TEST(TextTree, LoadsLevelsKeysAndValues) {
    const std::vector<std::string> lines = {"a=1", "[s]", "b = x", ".", "c"};
    Cell tree;
    ConvertValueCell(tree.get(), TIPO_ARRAY);
    size_t index = 0;
    // index moves past every line it consumes.
    LoadValueTreeFromLines(tree.get(), lines, index);
    EXPECT_EQ(index, lines.size());
    // Children keep the order of their lines.
    EXPECT_EQ(Keys(*tree->Table), (std::vector<std::string>{"a", "s", "c"}));
    EXPECT_EQ(ValueCellChildAsString(tree.get(), "a"), "1");
    const TValueCell* s = ValueCellChild(tree.get(), "s");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->Tipo, TIPO_ARRAY);
    // The key is trimmed, but the value keeps its leading blank.
    EXPECT_EQ(ValueCellChildAsString(s, "b"), " x");
    // A line without "=" becomes a key with an empty string value.
    EXPECT_EQ(ValueCellChild(tree.get(), "c")->Tipo, TIPO_STRING);
    EXPECT_EQ(ValueCellChildAsString(tree.get(), "c"), "");
}

TEST(TextTree, LineRules) {
    const std::vector<std::string> lines = {
        "k=v1",         "k=v2",  // later lines replace earlier ones
        "[ open ",            // no "]": the name runs to the end, trimmed
        "  x  =a=b ",         // key trimmed, value kept whole after the first "="
        "[inner]tail",        //
        "=keyless",           // an empty key gets the next integer key
        ".ignored text",      // closes [inner]
        "",                   // empty line: key "0" again, empty value
        ".",                  // closes [open]
        "\t",                 // blank-only key trims to an integer key
        ".",                  // closes the top level
        "after=1",
    };
    Cell tree;
    ConvertValueCell(tree.get(), TIPO_ARRAY);
    size_t index = 0;
    LoadValueTreeFromLines(tree.get(), lines, index);
    // The "." at index 10 closes the top level, so index stops at 11 and "after=1" is left unread.
    EXPECT_EQ(index, lines.size() - 1);
    EXPECT_EQ(ValueCellChildAsString(tree.get(), "k"), "v2");
    const TValueCell* open = ValueCellChild(tree.get(), "open");
    ASSERT_NE(open, nullptr);
    EXPECT_EQ(ValueCellChildAsString(open, "x"), "a=b ");
    const TValueCell* inner = ValueCellChild(open, "inner");
    ASSERT_NE(inner, nullptr);
    // "[inner]tail" opens inner, and the text after "]" is dropped.
    EXPECT_EQ(ValueCellChildAsString(inner, "0"), "keyless");
    // The empty line inside open and the tab line at the top level each land on key "0" with an
    // empty value.
    EXPECT_EQ(ValueCellChildAsString(open, "0"), "");
    EXPECT_EQ(ValueCellChildAsString(tree.get(), "0"), "");
    EXPECT_EQ(ValueCellChild(tree.get(), "after"), nullptr);
}

TEST(TextTree, DeepNestingNeitherOverflowsNorLeaks) {
    // 100000 "[x" lines that are never closed each open a level below the previous one.
    std::vector<std::string> lines(100000, "[x");
    lines.push_back("leaf=1");
    Cell tree;
    ConvertValueCell(tree.get(), TIPO_ARRAY);
    size_t index = 0;
    LoadValueTreeFromLines(tree.get(), lines, index);
    const TValueCell* c = tree.get();
    size_t depth = 0;
    while (const TValueCell* next = ValueCellChild(c, "x")) c = next, ++depth;
    EXPECT_EQ(depth, 100000u);
    EXPECT_EQ(ValueCellChildAsString(c, "leaf"), "1");
    Cell copy;
    // The test expects both loading and deep copying to finish at this depth.
    CopyValueCell(tree.get(), copy.get());
    EXPECT_EQ(ValueCellCount(copy.get()), 1u);
}

TEST(TextTree, LoadsCrLfFileAndRefusesMissingOne) {
    const test::ScopedTempDir tmp("korva_tree");
    const auto path = tmp.Write(
        "tree.lang",
        "\xEF\xBB\xBF" "[frmMain]\r\nlblTitle=Studi\r\nbtnOk_Hint=Conferma \r\n.\r\n[STRINGS]\r\nmsg=Caf\xC3\xA8\r\n.\r\n");
    Cell tree = StringCell("previous content");
    // Loading replaces the cell's previous string content and turns the cell into an array.
    LoadValueTreeFromFile(tree.get(), path);
    std::filesystem::remove(path);
    ASSERT_EQ(tree->Tipo, TIPO_ARRAY);
    const TValueCell* frm = ValueCellChild(tree.get(), "frmMain");
    EXPECT_EQ(ValueCellChildAsString(frm, "lblTitle"), "Studi");
    // CR line ends are removed, but trailing blanks in a value stay.
    EXPECT_EQ(ValueCellChildAsString(frm, "btnOk_Hint"), "Conferma ");
    // Multi-byte text in a value is kept byte for byte.
    EXPECT_EQ(ValueCellChildAsString(ValueCellChild(tree.get(), "STRINGS"), "msg"), "Caf\xC3\xA8");
    // Once the file is removed, loading throws EFOpenError.
    EXPECT_THROW(LoadValueTreeFromFile(tree.get(), path), EFOpenError);
    // A FIFO is refused, not waited on.
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    EXPECT_THROW(LoadValueTreeFromFile(tree.get(), path), EFOpenError);
}
