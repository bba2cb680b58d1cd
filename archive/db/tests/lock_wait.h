#pragma once
// Two connections updating one row, run on the embedded engine and on the
// server alike: the second waits under its lock time-out, then fails with an
// error that names the table, and the first one's work is unharmed; a row the
// first changed and committed meanwhile fails the second at once, and the
// error says so rather than claiming a wait.
#include <gtest/gtest.h>

#include <ibase.h>

#include <string>
#include <utility>

#include "archive/db/IBDati.h"

namespace korva::test {

// The code and text of the error of b's update, through the query road or the
// script road (whose error names the statement first).
inline std::pair<int64_t, std::string> UpdateError(TDBDati& b, bool script, const std::string& update) {
    try {
        if (script)
            b.ExecScript(update + ";");
        else
            b.OpenQuery(update);
        ADD_FAILURE() << "went through: " << update;
    } catch (const EDatabaseError& e) {
        return {e.Code(), e.what()};
    }
    return {0, {}};
}

inline std::string ScriptHead(bool script, const std::string& update) {
    return script ? "Script statement 1 \"" + update + "\": " : "";
}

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
        const std::string update = script ? "update PAZ_LOCK set S = 'b' where ID = 1" : "update /* the row a holds */ PAZ_LOCK set S = 'b' where ID = 1";
        const auto [code, msg] = UpdateError(b, script, update);
        EXPECT_TRUE(code == isc_lock_timeout || code == isc_deadlock) << msg;
        EXPECT_EQ(msg.rfind(ScriptHead(script, update) + "Table PAZ_LOCK: a row is held by another transaction (waited 1 s): ", 0), 0u) << msg;
        b.Rollback();
    }
    a.Commit();
    b.StartTransaction();
    b.OpenQuery("select S from PAZ_LOCK where ID = 1");
    EXPECT_EQ(b.Query(0).AsString(0), "a");
    b.Commit();

    const std::string update = "update PAZ_LOCK set S = 'c' where ID = 1";
    b.SetLockTimeout(30);
    for (const bool script : {false, true}) {
        SCOPED_TRACE(script ? "script, changed" : "query, changed");
        b.StartTransaction();
        a.StartTransaction();
        a.OpenQuery("update PAZ_LOCK set S = 'd' where ID = 1");
        a.Commit();
        const auto [code, msg] = UpdateError(b, script, update);
        b.Rollback();
        EXPECT_EQ(msg.rfind(ScriptHead(script, update) + "Table PAZ_LOCK: a row was changed by another connection since this transaction began: ", 0),
                  0u)
            << code << " " << msg;
        EXPECT_EQ(msg.find("waited"), std::string::npos) << msg;
    }
}

} // namespace korva::test
