#pragma once
// Shared by the schema tests: isql-fb's metadata extract as the independent
// view of a database, and a small model fixture.
#include <fstream>
#include <sstream>
#include <string>

#include "modellang/schema/SchemaModel.h"
#include "testsupport/firebird_test.h"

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

inline bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

} // namespace korva::test
