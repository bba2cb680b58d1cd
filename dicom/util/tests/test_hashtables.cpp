// Ordered hash table: hashing, resizing, replacement in place, order operations.
#include <gtest/gtest.h>

#include "dicom/util/HashTables.h"
#include "testsupport/korva_test.h"

using namespace korva;
using namespace korva::HashTables;

namespace {

// Counts live instances so that the tests see what the table frees.
struct Obj {
    // Shared by every test in the file, so each test must free all its objects for the absolute
    // counts in later tests to hold.
    static inline int live = 0;
    int v;
    explicit Obj(int x) : v(x) { ++live; }
    ~Obj() { --live; }
};

// Joins the keys in index order, which is the table's list order, not its bucket order.
std::string Keys(const THashTable<Obj>& t) {
    std::string r;
    for (int i = 0; i < t.Count(); ++i) r += (i ? "," : "") + t.KeyAt(i);
    return r;
}

} // namespace

TEST(HashTable, Djb2OfSignedBytes) {
    EXPECT_EQ(HashKey(""), 5381u);
    // djb2: each byte does hash = hash * 33 + byte, starting from 5381.
    EXPECT_EQ(HashKey("a"), 5381u * 33 + 97);
    // Bytes of 0x80 and above count as negative values.
    EXPECT_EQ(HashKey("\xE9"), 5381u * 33 - 23);
}

TEST(HashTable, BucketsGrowWithTheCount) {
    THashTable<Obj> t(0);
    // A requested capacity of 0 still gives 8 buckets, and 9 rounds up to 16.
    EXPECT_EQ(t.TableSize(), 8u);
    EXPECT_EQ(THashTable<Obj>(9).TableSize(), 16u);
    for (int i = 0; i < 8; ++i) EXPECT_TRUE(t.Add("k" + std::to_string(i), std::make_unique<Obj>(i)));
    EXPECT_EQ(t.TableSize(), 8u);
    // The ninth entry exceeds 8 buckets and doubles the table. The lookups that follow confirm
    // that every entry was rehashed.
    EXPECT_TRUE(t.Add("k8", std::make_unique<Obj>(8)));
    EXPECT_EQ(t.TableSize(), 16u);
    for (int i = 0; i < 9; ++i) EXPECT_EQ(t.GetObject("k" + std::to_string(i))->v, i);
    for (int i = 9; i < 1000; ++i) t.Add("k" + std::to_string(i), std::make_unique<Obj>(i));
    // 1000 entries need 1024 buckets, reached by doubling. The index of k777 shows that insertion
    // order survives every rehash.
    EXPECT_EQ(t.TableSize(), 1024u);
    EXPECT_EQ(t.IndexOf("k777"), 777);
    t.Clear();
    // Clear returns the table to 8 buckets and frees every owned object.
    EXPECT_EQ(t.TableSize(), 8u);
    EXPECT_EQ(Obj::live, 0);
}

TEST(HashTable, AddReplacesInPlaceAndFreesTheOld) {
    THashTable<Obj> t;
    t.Add("a", std::make_unique<Obj>(1));
    t.Add("b", std::make_unique<Obj>(2));
    // Adding an existing key returns false, keeps the key's position and frees the previous
    // object, so only two Obj stay alive.
    EXPECT_FALSE(t.Add("a", std::make_unique<Obj>(3)));
    EXPECT_EQ(Keys(t), "a,b");
    EXPECT_EQ(t.ObjectAt(0)->v, 3);
    EXPECT_EQ(Obj::live, 2);
    EXPECT_EQ(t.GetObject(""), nullptr);
    EXPECT_FALSE(t.ExistsKey("c"));

    auto keep = std::make_unique<Obj>(9);
    // A refused add does not take ownership, so the same object can be moved into the next call.
    EXPECT_EQ(test::ErrorMessage<EKorva>([&] { t.Add("", std::move(keep)); }), "Key non specificata");
    EXPECT_NE(keep, nullptr);  // still the caller's
    EXPECT_THROW(t.Insert(0, "", std::move(keep)), EKorva);
}

TEST(HashTable, OrderOperations) {
    THashTable<Obj> t;
    for (const char* k : {"a", "b", "c", "d"}) t.Add(k, std::make_unique<Obj>(0));
    t.Insert(1, "x", std::make_unique<Obj>(0));
    EXPECT_EQ(Keys(t), "a,x,b,c,d");
    EXPECT_FALSE(t.Insert(0, "c", std::make_unique<Obj>(5)));  // an existing node moves
    EXPECT_EQ(Keys(t), "c,a,x,b,d");
    EXPECT_EQ(t.ObjectAt(0)->v, 5);
    // An index past the end appends.
    t.Insert(99, "e", std::make_unique<Obj>(0));
    EXPECT_EQ(Keys(t), "c,a,x,b,d,e");
    // A target past the end clamps to the last slot, and a negative target clamps to the front. A
    // negative source index throws instead.
    t.MoveTo(0, 99);
    EXPECT_EQ(Keys(t), "a,x,b,d,e,c");
    t.MoveTo(4, -3);
    EXPECT_EQ(Keys(t), "e,a,x,b,d,c");
    t.Exchange(0, 5);
    EXPECT_EQ(Keys(t), "c,a,x,b,d,e");
    // Remove hands the object back to the caller, while Delete frees it and reports whether the
    // key was present.
    auto x = t.Remove("x");
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(t.Remove("x"), nullptr);
    EXPECT_TRUE(t.Delete("a"));
    EXPECT_FALSE(t.Delete("a"));
    // After the exchange the list is c,a,x,b,d,e. Removing x and a leaves c,b,d,e, and deleting
    // index 0 drops c.
    t.DeleteFromIdx(0);
    EXPECT_EQ(Keys(t), "b,d,e");
    EXPECT_EQ(t.IndexOf("e"), 2);
    EXPECT_EQ(t.IndexOf("zz"), -1);
    EXPECT_THROW(t.KeyAt(3), EKorva);
    EXPECT_THROW(t.MoveTo(-1, 0), EKorva);
    // Removed nodes are gone from their buckets too.
    EXPECT_FALSE(t.ExistsKey("c"));
    EXPECT_TRUE(t.ExistsKey("d"));
}

TEST(HashTable, MaxKeyInteger) {
    THashTable<Obj> t;
    EXPECT_EQ(t.MaxKeyInteger(), 0);
    for (const char* k : {"0", "12", "x", "-5", "099", "7"}) t.Add(k, std::make_unique<Obj>(0));
    // Only plain non-negative integers without a leading zero count. "099", "-5" and "x" are
    // skipped, so 12 is the maximum.
    EXPECT_EQ(t.MaxKeyInteger(), 12);
    THashTable<Obj> n;
    n.Add("-3", std::make_unique<Obj>(0));
    // With no key that counts, the result is 0.
    EXPECT_EQ(n.MaxKeyInteger(), 0);
}

TEST(HashTable, FullUnicodeKeysStayDistinct) {
    // Keys that agree in their low 8 bits per character must not collide.
    THashTable<Obj> t;
    t.Add("\xC4\x80", std::make_unique<Obj>(1));  // U+0100
    t.Add("\xC8\x80", std::make_unique<Obj>(2));  // U+0200
    // The embedded NUL makes this three-byte key distinct from "a", so keys are compared over
    // their whole length.
    t.Add(std::string("a\0b", 3), std::make_unique<Obj>(3));
    EXPECT_EQ(t.Count(), 3);
    EXPECT_EQ(t.GetObject("\xC8\x80")->v, 2);
    EXPECT_EQ(t.GetObject("a"), nullptr);
}
