// The join-or-own transaction guard on a real embedded Firebird 3 database
// (isql-fb reads what was committed), and the interface handle's ownership.
#include <gtest/gtest.h>

#include <stdexcept>

#include "archive/db/IBDati.h"
#include "testsupport/firebird_test.h"

using namespace korva;
using korva::test::ErrorMessage;

namespace {

struct Db : korva::test::FirebirdDb {
    explicit Db(const std::string& name) : FirebirdDb(name) { db.ExecScript("create table T (ID integer)"); }
    TFbTransaction& tr() { return db.Transaction(); }
    void Insert(int id) { db.OpenQuery("insert into T (ID) values (" + std::to_string(id) + ")"); }
    long long Rows() const { return Count("select count(*) from T;"); }
};

TEST(TransactionGuard, OwnsWhenIdleCommitsOnCommitRollsBackOtherwise) {
    KORVA_REQUIRE_FIREBIRD();
    Db t("guard_own");
    {
        TFbTransactionGuard tx(t.tr());
        EXPECT_TRUE(tx.Owns());
        EXPECT_TRUE(t.tr().InTransaction());
        t.Insert(1);
        tx.Commit();
        EXPECT_FALSE(tx.Owns());
        EXPECT_FALSE(t.tr().InTransaction());
        tx.Commit();  // once only: nothing left to commit
    }
    EXPECT_EQ(t.Rows(), 1);

    // An error on its way out, and a scope left without Commit: rolled back.
    EXPECT_THROW(
        {
            TFbTransactionGuard tx(t.tr());
            t.Insert(2);
            throw std::runtime_error("fails after the insert");
        },
        std::runtime_error);
    EXPECT_FALSE(t.tr().InTransaction());
    {
        TFbTransactionGuard tx(t.tr(), TFbTransactionGuard::OwnOnly);
        t.Insert(3);
    }
    EXPECT_FALSE(t.tr().InTransaction());
    EXPECT_EQ(t.Rows(), 1);

    // Run: the body's result, committed; the body's error, rolled back.
    EXPECT_EQ(TFbTransactionGuard(t.tr()).Run([&] {
        t.Insert(4);
        return 7;
    }),
              7);
    EXPECT_THROW(TFbTransactionGuard(t.tr()).Run([&] {
        t.Insert(5);
        t.db.OpenQuery("insert into NO_TABLE values (1)");
    }),
                 EDatabaseError);
    EXPECT_FALSE(t.tr().InTransaction());
    EXPECT_EQ(t.Rows(), 2);
    EXPECT_EQ(t.Count("select count(*) from T where ID = 4;"), 1);
}

TEST(TransactionGuard, JoinsTheCallersWorkAndLeavesItsEndToTheCaller) {
    KORVA_REQUIRE_FIREBIRD();
    Db t("guard_join");
    t.tr().StartTransaction();
    t.Insert(1);
    {
        TFbTransactionGuard tx(t.tr());
        EXPECT_FALSE(tx.Owns());
        t.Insert(2);
        tx.Commit();  // not its work to end
    }
    EXPECT_TRUE(t.tr().InTransaction());
    EXPECT_EQ(t.Rows(), 0);  // nothing committed yet
    // An error inside joined work does not end the caller's work either.
    EXPECT_THROW(TFbTransactionGuard(t.tr()).Run([] { throw std::runtime_error("x"); }), std::runtime_error);
    EXPECT_TRUE(t.tr().InTransaction());
    // The caller's rollback undoes the joined work with its own.
    t.tr().Rollback();
    EXPECT_EQ(t.Rows(), 0);

    // OwnOnly refuses to join, and leaves the caller's work as it was.
    t.tr().StartTransaction();
    t.Insert(3);
    EXPECT_EQ(ErrorMessage<EDatabaseError>([&] { TFbTransactionGuard tx(t.tr(), TFbTransactionGuard::OwnOnly); }),
              "Transaction is active");
    EXPECT_TRUE(t.tr().InTransaction());
    t.tr().Commit();
    EXPECT_EQ(t.Rows(), 1);
}

TEST(TransactionGuard, NestedGuardsEndOnceAtTheOutermost) {
    KORVA_REQUIRE_FIREBIRD();
    Db t("guard_nested");
    for (const bool outerCommits : {false, true}) {
        SCOPED_TRACE(outerCommits);
        t.db.EmptyTable("T");
        t.tr().Commit();
        {
            TFbTransactionGuard outer(t.tr());
            t.Insert(1);
            {
                TFbTransactionGuard inner(t.tr());
                EXPECT_FALSE(inner.Owns());
                t.Insert(2);
                inner.Commit();
            }
            EXPECT_TRUE(t.tr().InTransaction());
            if (outerCommits) outer.Commit();
        }
        EXPECT_FALSE(t.tr().InTransaction());
        EXPECT_EQ(t.Rows(), outerCommits ? 2 : 0);
    }

    // An error in the inner work passes the inner guard and is undone by the outer.
    t.db.EmptyTable("T");
    t.tr().Commit();
    EXPECT_THROW(TFbTransactionGuard(t.tr()).Run([&] {
        t.Insert(1);
        TFbTransactionGuard(t.tr()).Run([&] {
            t.Insert(2);
            throw std::runtime_error("inner");
        });
    }),
                 std::runtime_error);
    EXPECT_FALSE(t.tr().InTransaction());
    EXPECT_EQ(t.Rows(), 0);
}

// A stand-in for the client library's interfaces: counts what was dropped.
struct FakeCounted {
    int* released;
    void release() { ++*released; }
};
struct FakeDisposable {
    int* disposed;
    void dispose() { ++*disposed; }
};

TEST(FbRef, DropsItsReferenceOnceUnlessTheObjectEndedItself) {
    int n = 0;
    FakeCounted a{&n}, b{&n};
    {
        TFbRef<FakeCounted> r(&a);
        EXPECT_TRUE(r);
    }
    EXPECT_EQ(n, 1);
    {
        TFbRef<FakeCounted> r(&a);
        r.Forget();  // a call such as commit or detach released it
        EXPECT_FALSE(r);
    }
    EXPECT_EQ(n, 1);
    {
        TFbRef<FakeCounted> r(&a);
        r.Reset(&b);  // the old one dropped, the new one held
        EXPECT_EQ(n, 2);
        TFbRef<FakeCounted> moved = std::move(r);
        EXPECT_FALSE(r);
        EXPECT_EQ(moved.Get(), &b);
        moved = TFbRef<FakeCounted>(&a);
        EXPECT_EQ(n, 3);
    }
    EXPECT_EQ(n, 4);

    int d = 0;
    FakeDisposable x{&d};
    { TFbRef<FakeDisposable> r(&x); }
    EXPECT_EQ(d, 1);
}

} // namespace
