/*
 * Splits an SQL script into statements and runs them one after another through the transaction
 * FTr. Split handles quotes, comments and SET TERM. ExecuteScript carries out plain COMMIT,
 * ROLLBACK and a few SET commands itself and hands every other statement to the engine. When
 * KeepCallerWork is set, the script may not end the transaction it was given: the text of every
 * statement is checked before any of them runs, and the engine's statement type is checked again
 * before each one executes.
 */
#include "archive/db/fbcomponents.h"

#include <algorithm>
#include <string>
#include <vector>

#include "archive/db/fbcomponents_detail.h"
#include "platform/numconv.h"

namespace korva {

using namespace Firebird;
using namespace fb_detail;

// ---------------------------------------------------------------- script

std::vector<std::string> TFbScript::Split(std::string_view s) {
    // Scans once with index i. Each statement runs from the first byte that is neither blank nor
    // comment up to the current terminator found outside quotes and comments, or else to the end
    // of the script. For example, "a;;b" gives "a" and "b", because the empty middle piece is
    // dropped.
    std::vector<std::string> out;
    std::string term = ";";
    size_t i = 0;
    const size_t n = s.size();
    auto skipBlank = [&] {
        for (;;) {
            while (i < n && static_cast<unsigned char>(s[i]) <= ' ') ++i;
            if (i + 1 < n && s[i] == '-' && s[i + 1] == '-') {
                while (i < n && s[i] != '\n') ++i;
            } else if (i + 1 < n && s[i] == '/' && s[i + 1] == '*') {
                const size_t e = s.find("*/", i + 2);
                i = e == std::string_view::npos ? n : e + 2;
            } else
                return;
        }
    };
    for (;;) {
        skipBlank();
        if (i >= n) break;
        const size_t start = i;
        size_t end = n, next = n;
        while (i < n) {
            const char c = s[i];
            // Inside quotes, a doubled quote stands for one quote character and does not close the
            // string, so 'it''s; fine' holds no terminator. The ++i after the loop steps past the
            // closing quote.
            if (c == '\'' || c == '"') {
                ++i;
                while (i < n) {
                    if (s[i] == c) {
                        if (i + 1 < n && s[i + 1] == c) {
                            i += 2;
                            continue;
                        }
                        break;
                    }
                    ++i;
                }
                ++i;
            } else if (c == '-' && i + 1 < n && s[i + 1] == '-') {
                while (i < n && s[i] != '\n') ++i;
            } else if (c == '/' && i + 1 < n && s[i + 1] == '*') {
                const size_t e = s.find("*/", i + 2);
                i = e == std::string_view::npos ? n : e + 2;
            } else if (s.substr(i, term.size()) == term) {
                end = i;
                next = i + term.size();
                break;
            } else
                ++i;
        }
        std::string stmt(s.substr(start, std::min(end, n) - start));
        while (!stmt.empty() && static_cast<unsigned char>(stmt.back()) <= ' ') stmt.pop_back();
        i = std::min(next, n);
        // SET TERM <new> changes the terminator and is no statement.
        const std::string up = UpperAscii(stmt);
        if (up.rfind("SET", 0) == 0) {
            size_t k = 3;
            while (k < up.size() && static_cast<unsigned char>(up[k]) <= ' ') ++k;
            // Needs a blank after SET, a blank after TERM and something after that. "SET TERM ^ ;"
            // makes ^ the terminator for the statements that follow, while a bare "SET TERM" is
            // kept as an ordinary statement.
            if (k > 3 && up.compare(k, 4, "TERM") == 0 && k + 4 < up.size() && static_cast<unsigned char>(up[k + 4]) <= ' ') {
                std::string t(numconv::TrimBlanks(std::string_view(stmt).substr(k + 4)));
                if (t.empty()) throw EDatabaseError(msg::DbSetTermNoTerminator);
                term = t;
                continue;
            }
        }
        if (!stmt.empty()) out.push_back(std::move(stmt));
    }
    return out;
}

namespace {

// The statement upper-cased, every blank or line end a single kind of blank.
std::string ScriptWords(const std::string& stmt) {
    std::string up = UpperAscii(stmt);
    for (char& c : up)
        if (static_cast<unsigned char>(c) <= ' ') c = ' ';
    return up;
}

bool StartsWithWord(const std::string& up, std::string_view word) {
    // Matches only a whole leading word, so "COMMIT WORK" matches COMMIT and "COMMITTED" does not.
    return up == word || (up.rfind(word, 0) == 0 && up[word.size()] == ' ');
}

// A statement that ends the transaction or starts another (a rollback to a
// savepoint stays inside it).
bool EndsTransaction(const std::string& up) {
    // COMMIT RETAIN counts as well, because even a retaining commit would make the caller's work
    // permanent.
    return StartsWithWord(up, "COMMIT") || (StartsWithWord(up, "ROLLBACK") && up.find(" TO ") == std::string::npos) ||
           StartsWithWord(up, "SET TRANSACTION");
}

[[noreturn]] void RefuseInCallersWork(size_t n, const std::string& stmt) {
    throw EDatabaseError(msg::DbScriptRefused + std::to_string(n) + " \"" + stmt +
                         msg::DbScriptEndsTransaction);
}

} // namespace

void TFbScript::ExecuteScript() {
    if (!FDb || !FDb->Connected()) throw EDatabaseError(msg::DbNotConnected);
    // SET AUTODDL in the script changes only this copy, so AutoDDL keeps its value after the run.
    bool autoDdl = AutoDDL;
    const std::vector<std::string> statements = Split(Script);
    // Checked before anything runs: in the caller's work a script may not
    // commit what the caller did so far, nor undo it.
    if (KeepCallerWork)
        for (size_t i = 0; i < statements.size(); ++i)
            if (EndsTransaction(ScriptWords(statements[i]))) RefuseInCallersWork(i + 1, statements[i]);
    for (size_t n = 1; const std::string& stmt : statements) {
        const std::string up = ScriptWords(stmt);
        auto is = [&](std::string_view word) { return StartsWithWord(up, word); };
        const size_t number = n++;
        try {
            // A plain COMMIT or ROLLBACK is done on FTr, and a new transaction starts at once so
            // later statements keep running. COMMIT RETAIN and ROLLBACK TO a savepoint go to the
            // engine like any other statement.
            if (is("COMMIT") && up.find("RETAIN") == std::string::npos) {
                FTr->Commit();
                FTr->StartTransaction();
            } else if (is("ROLLBACK") && up.find(" TO ") == std::string::npos) {
                FTr->Rollback();
                FTr->StartTransaction();
            } else if (is("SET AUTODDL")) {
                // Any OFF in the statement turns the automatic DDL commits off. Anything else,
                // such as SET AUTODDL ON, turns them on.
                autoDdl = up.find("OFF") == std::string::npos;
            } else if (is("SET NAMES") || is("SET SQL DIALECT")) {
                // Dropped without reaching the engine. The dialect used is always FDb->SQLDialect,
                // which is passed to prepare below.
                continue;
            } else {
                // A script may begin with no transaction running.
                if (!FTr->InTransaction()) FTr->StartTransaction();
                GuardStatement(FDb->Handle(), stmt, FTr->EffectiveLockTimeout(), [&] {
                    Status st;
                    TFbRef<IStatement> s(
                        FDb->Handle()->prepare(&st, FTr->Handle(), 0, stmt.c_str(), static_cast<unsigned>(FDb->SQLDialect), 0));
                    const unsigned type = s->getType(&st);
                    // The engine's reading of the statement, for forms the text check
                    // does not see (a comment between COMMIT and WORK).
                    if (KeepCallerWork && (type == isc_info_sql_stmt_commit || type == isc_info_sql_stmt_rollback ||
                                           type == isc_info_sql_stmt_start_trans))
                        RefuseInCallersWork(number, stmt);
                    s->execute(&st, FTr->Handle(), nullptr, nullptr, nullptr, nullptr);
                    s->free(&st);
                    s.Forget();
                    // New objects are usable by the next statements only once committed.
                    if (type == isc_info_sql_stmt_ddl && autoDdl && !KeepCallerWork) FTr->CommitRetaining();
                });
            }
        } catch (const EDatabaseError& e) {
            // The engine's errors name no statement; our own refusals already do.
            if (e.Code() == 0) throw;
            // A failure in statement 3 becomes the script-statement message with 3 and the start
            // of that statement's text. The engine's code is kept, so callers can still test it.
            throw EDatabaseError(msg::DbScriptStatement + std::to_string(number) + " \"" + StatementHead(stmt) + "\": " + e.what(), e.Code());
        }
    }
}

} // namespace korva
