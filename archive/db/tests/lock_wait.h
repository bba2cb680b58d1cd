#pragma once
// Two connections updating one row, run on the embedded engine and on the
// server alike: the second waits under its lock time-out, then fails with an
// error that names the table, and the first one's work is unharmed.
#include <gtest/gtest.h>

#include <ibase.h>

#include "archive/db/IBDati.h"

namespace korva::test {

inline void ExpectLockTimeOutNamesTable(TDBDati& a, TDBDati& b) {
    EXPECT_EQ(b.LockTimeout(), kDefaultLockTimeout);  // a connection never waits without limit unless told
    a.ExecScript("create table PAZ_LOCK (ID integer not null primary key, S varchar(20));"
                 "insert into PAZ_LOCK values (1, 'uno');");
    a.StartTransaction();
    a.OpenQuery("update PAZ_LOCK set S = 'a' where ID = 1");
    b.SetLockTimeout(1);
    // Both the query and the script road report it.
    for (const bool script : {false, true}) {
        SCOPED_TRACE(script ? "script" : "query");
        b.StartTransaction();
        int64_t code = 0;
        std::string msg;
        try {
            if (script)
                b.ExecScript("update PAZ_LOCK set S = 'b' where ID = 1;");
            else
                b.OpenQuery("update /* the row a holds */ PAZ_LOCK set S = 'b' where ID = 1");
            ADD_FAILURE() << "the second update did not wait for the first";
        } catch (const EDatabaseError& e) {
            code = e.Code();
            msg = e.what();
        }
        EXPECT_TRUE(code == isc_lock_timeout || code == isc_deadlock) << msg;
        EXPECT_EQ(msg.rfind("Table PAZ_LOCK: a row is held by another transaction (waited 1 s): ", 0), 0u) << msg;
        b.Rollback();
    }
    a.Commit();
    b.StartTransaction();
    b.OpenQuery("select S from PAZ_LOCK where ID = 1");
    EXPECT_EQ(b.Query(0).AsString(0), "a");
    b.Commit();
}

} // namespace korva::test
