#pragma once
// Shared by the schema tests: isql-fb's metadata extract as the independent
// view of a database, and a small model fixture.
#include <fstream>
#include <sstream>
#include <string>

#include "archive/db/dbLibrary.h"
#include "modellang/schema/SchemaControl.h"
#include "testsupport/firebird_server_test.h"

namespace korva::test {

// `isql-fb -x` of the database (standard error included): every table, column,
// key, index, generator and trigger as DDL text.
inline std::string IsqlExtract(const std::string& db) {
    const FirebirdEnv& env = EmbeddedFirebird();
    static int n = 0;
    const fs::path out = env.root / ("isql_x_" + std::to_string(++n) + ".txt");
    int status = 0;
    if (!Spawn({"isql-fb", "-x", "-user", env.user, "-password", env.password, db}, out, status, true))
        return "(isql-fb did not start)";
    std::stringstream ss;
    ss << std::ifstream(out).rdbuf();
    return ss.str();
}

// A database made by CreaDB from a model (a program or a schema picture) and
// connected in UTF8: in the private folder through the embedded engine, or
// with onServer on the test server on 127.0.0.1. isql-fb opens either file by
// its path.
struct ModelDb {
    std::string path;
    TFbDatabase fb;
    template <class Model>
    ModelDb(const std::string& name, const Model& model, bool onServer = false) {
        std::string host, user = EmbeddedFirebird().user, password = EmbeddedFirebird().password;
        fs::path dir = EmbeddedFirebird().dir;
        if (onServer) {
            const FirebirdServerEnv& s = ServerFirebird();
            host = s.host, user = s.user, password = s.password, dir = s.dir;
        }
        path = (dir / (name + ".fdb")).string();
        fs::remove(path);
        modellang::CreaDB(host, path, user, password, model);
        dbSetDatabaseName(fb, host, path);
        dbSetParams(fb, user, password, "UTF8", "");
        fb.Open();
    }
    // Runs a script on a transaction of its own.
    void Sql(const std::string& script) {
        TFbTransaction tr(&fb);
        TFbScript s(&fb, &tr);
        s.Script = script;
        s.ExecuteScript();
        if (tr.InTransaction()) tr.Commit();
    }
};

inline bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

} // namespace korva::test
