/*
 * Holds the process-wide client shutdown, checks and quotes SQL identifiers, and keeps one
 * database attachment. Connection settings are stored as name/value pairs. They are turned into a
 * parameter block only when Open or CreateDatabase runs, and that block is wiped once the
 * dispatcher has used it. Open raises a generation number, and prepared queries compare against it
 * to tell that the attachment is new. Ending an attachment first closes the cursors of each
 * registered transaction and rolls the transaction back, and only then detaches or drops.
 */
#include "archive/db/fbcomponents.h"

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "archive/db/fbcomponents_detail.h"

namespace korva {

using namespace Firebird;
using namespace fb_detail;

void FbShutdown() {
    // A process that never opened a database has no client to end.
    if (!gClientOpen.load(std::memory_order_acquire)) return;
    // Calling FbClient here does not load the library for the first time, because the flag checked
    // above is set only inside FbClient.
    FbClient().Function<decltype(fb_shutdown)>("fb_shutdown")(0, fb_shutrsn_app_stopped);
}

bool IsSqlIdentifier(std::string_view name) {
    // Only plain ASCII names pass: a letter first, then letters, digits, '_' or '$', at most 31
    // characters. For example, "T$1" passes, while "1T", "my-table" and "" fail.
    if (name.empty() || name.size() > 31) return false;
    auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    if (!letter(name[0])) return false;
    return std::all_of(name.begin(), name.end(),
                       [&](char c) { return letter(c) || (c >= '0' && c <= '9') || c == '_' || c == '$'; });
}

// Wraps the name in double quotes and doubles each embedded quote, so a"b becomes "a""b" and reads
// back as one exact name.
std::string QuoteIdentifier(std::string_view name) {
    std::string r("\"");
    for (char c : name) {
        r += c;
        if (c == '"') r += '"';
    }
    return r + "\"";
}

// Returns the same reference, so the check can sit inside an expression (PrepareProc does this).
// The message embeds the rejected name.
const std::string& CheckSqlIdentifier(const std::string& name) {
    if (!IsSqlIdentifier(name)) throw EDatabaseError(msg::DbInvalidIdentifier + name + "\"");
    return name;
}

// ---------------------------------------------------------------- database

TFbDatabase::TFbDatabase() = default;

// Errors from Close are swallowed because a destructor must not throw. Transactions still
// registered lose their back pointer so that they never reach the freed database.
TFbDatabase::~TFbDatabase() {
    try {
        Close();
    } catch (...) {
    }
    ClearParams();
    for (TFbTransaction* t : FTransactions) t->FDb = nullptr;
}

void TFbDatabase::SetParam(const std::string& name, const std::string& value) {
    // Names match ignoring ASCII case, so each name has at most one entry. An empty value removes
    // the entry, and an old value is wiped before it is replaced or erased.
    auto it = std::find_if(FParams.begin(), FParams.end(), [&](auto& p) { return SameTextAscii(p.first, name); });
    if (value.empty()) {
        if (it != FParams.end()) {
            WipeString(it->second);
            FParams.erase(it);
        }
        return;
    }
    if (it == FParams.end())
        FParams.emplace_back(name, value);
    else {
        WipeString(it->second);
        it->second = value;
    }
}

// An absent name reads as empty text, the same as a cleared one, because empty values are never
// stored.
std::string TFbDatabase::Param(const std::string& name) const {
    for (auto& p : FParams)
        if (SameTextAscii(p.first, name)) return p.second;
    return {};
}

void TFbDatabase::ClearParams() {
    for (auto& p : FParams) WipeString(p.second);
    FParams.clear();
}

std::vector<std::string> TFbDatabase::ParamNames() const {
    std::vector<std::string> r;
    for (auto& p : FParams) r.push_back(p.first);
    return r;
}

// Each parameter name maps to a block tag after upper-casing, and USER is an alias of USER_NAME.
// Any other name throws EDatabaseError, which the builder's Guard does not catch. The page size is
// added only when creating.
std::vector<unsigned char> TFbDatabase::BuildDpb(bool create, int pageSize) const {
    return BuildBlock(IXpbBuilder::DPB, [&](IXpbBuilder* b, ThrowStatusWrapper* st) {
        b->insertInt(st, isc_dpb_sql_dialect, SQLDialect);
        for (auto& [name, value] : FParams) {
            const std::string n = UpperAscii(name);
            unsigned char tag = 0;
            if (n == "USER_NAME" || n == "USER")
                tag = isc_dpb_user_name;
            else if (n == "PASSWORD")
                tag = isc_dpb_password;
            else if (n == "SQL_ROLE_NAME")
                tag = isc_dpb_sql_role_name;
            else if (n == "LC_CTYPE")
                tag = isc_dpb_lc_ctype;
            else
                throw EDatabaseError(msg::DbUnknownConnectionParam + name + "\"");
            b->insertString(st, tag, value.c_str());
        }
        if (create) b->insertInt(st, isc_dpb_page_size, pageSize);
    });
}

void TFbDatabase::Open() {
    Close();
    std::vector<unsigned char> dpb = BuildDpb(false, 0);
    const std::string cs = UpperAscii(Param("lc_ctype"));
    WithProvider(dpb, [&](IProvider* prov, ThrowStatusWrapper* st) {
        FAtt.Reset(prov->attachDatabase(st, DatabaseName.c_str(), static_cast<unsigned>(dpb.size()), dpb.data()));
    });
    // Runs only after a successful attach. Character sets not listed here, for example WIN1252,
    // count as NONE.
    FCharSet = cs == "UTF8" ? kCsUtf8 : cs == "ASCII" ? kCsAscii : cs == "OCTETS" ? kCsOctets : kCsNone;
    ++FGeneration;
}

void TFbDatabase::Close() {
    if (FAtt) EndAttachment(false);
}

void TFbDatabase::EndAttachment(bool drop) {
    for (TFbTransaction* t : FTransactions) {
        t->CloseCursors();
        t->RollbackQuietly();
    }
    // The attachment is moved out first, so the database reads as not connected even if detach or
    // drop throws. Forget runs only when the call succeeded.
    TFbRef<IAttachment> att = std::move(FAtt);
    Guard([&] {
        Status st;
        if (drop)
            att->dropDatabase(&st);
        else
            att->detach(&st);
        att.Forget();
    });
}

void TFbDatabase::DropDatabase() {
    // Dropping needs an attachment, so an unconnected database is opened first.
    if (!FAtt) Open();
    EndAttachment(true);
}

void TFbDatabase::CreateDatabase(int pageSize) {
    Close();
    std::vector<unsigned char> dpb = BuildDpb(true, pageSize);
    WithProvider(dpb, [&](IProvider* prov, ThrowStatusWrapper* st) {
        // The new database is detached at once. Open must be called afterwards to use it.
        TFbRef<IAttachment> att(prov->createDatabase(st, DatabaseName.c_str(), static_cast<unsigned>(dpb.size()), dpb.data()));
        att->detach(st);
        att.Forget();
    });
}

} // namespace korva
