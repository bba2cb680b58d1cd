/*
 * Wraps one engine transaction on a TFbDatabase, built from the lines in Params and from
 * LockTimeout. Each transaction lists itself in its database's FTransactions and closes its
 * FCursors before it commits, rolls back or moves to another database. TFbTransactionGuard starts
 * a transaction or joins a running one, and it rolls back on scope exit whatever it started and
 * did not commit.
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

// ---------------------------------------------------------------- transaction

TFbTransaction::TFbTransaction(TFbDatabase* db) { SetDefaultDatabase(db); }

TFbTransaction::~TFbTransaction() {
    CloseCursors();
    RollbackQuietly();
    SetDefaultDatabase(nullptr);
}

void TFbTransaction::SetDefaultDatabase(TFbDatabase* db) {
    if (db != FDb) CloseCursors();  // they belong to the old connection
    // Removing before adding keeps the transaction listed once, even when db is the same database.
    if (FDb) std::erase(FDb->FTransactions, this);
    FDb = db;
    if (FDb) FDb->FTransactions.push_back(this);
}

bool TFbTransaction::HasParam(std::string_view name) const {
    for (const std::string& line : Params)
        if (UpperAscii(std::string(numconv::TrimBlanks(line))) == name) return true;
    return false;
}

// NOWAIT overrides LockTimeout, and a negative LockTimeout counts as 0, in which case no limit is
// sent.
int TFbTransaction::EffectiveLockTimeout() const { return HasParam("NOWAIT") ? 0 : std::max(LockTimeout, 0); }

std::vector<unsigned char> TFbTransaction::BuildTpb() const {
    std::vector<unsigned char> tpb;
    const int timeout = EffectiveLockTimeout();
    if (Params.empty()) {
        // With no params and no timeout the block is empty, and the engine uses its own defaults.
        if (timeout == 0) return tpb;
        // The engine's default mode, with a limit on its waits.
        tpb = {isc_tpb_version3, isc_tpb_concurrency, isc_tpb_write, isc_tpb_wait};
    } else {
        tpb.push_back(isc_tpb_version3);
    }
    if (timeout > 0) {
        // Written as four little-endian bytes after the tag and the length 4, so 300 gives 44, 1,
        // 0, 0.
        const uint32_t t = static_cast<uint32_t>(timeout);
        tpb.insert(tpb.end(), {isc_tpb_lock_timeout, 4, static_cast<unsigned char>(t), static_cast<unsigned char>(t >> 8),
                               static_cast<unsigned char>(t >> 16), static_cast<unsigned char>(t >> 24)});
    }
    for (const std::string& line : Params) {
        const std::string p = UpperAscii(std::string(numconv::TrimBlanks(line)));
        if (p.empty()) continue;
        if (p == "CONCURRENCY")
            tpb.push_back(isc_tpb_concurrency);
        else if (p == "CONSISTENCY")
            tpb.push_back(isc_tpb_consistency);
        else if (p == "READ_COMMITTED")
            tpb.push_back(isc_tpb_read_committed);
        else if (p == "REC_VERSION")
            tpb.push_back(isc_tpb_rec_version);
        else if (p == "NO_REC_VERSION")
            tpb.push_back(isc_tpb_no_rec_version);
        else if (p == "WAIT")
            tpb.push_back(isc_tpb_wait);
        else if (p == "NOWAIT")
            tpb.push_back(isc_tpb_nowait);
        else if (p == "READ")
            tpb.push_back(isc_tpb_read);
        else if (p == "WRITE")
            tpb.push_back(isc_tpb_write);
        else
            throw EDatabaseError(msg::DbUnknownTransactionParam + line + "\"");
    }
    return tpb;
}

void TFbTransaction::StartTransaction() {
    if (!FDb || !FDb->Connected()) throw EDatabaseError(msg::DbNotConnected);
    if (FTra) throw EDatabaseError(msg::DbTransactionActive);
    // Built before the engine is called, so an unknown line throws before anything starts.
    const std::vector<unsigned char> tpb = BuildTpb();
    Guard([&] {
        Status st;
        FTra.Reset(FDb->FAtt->startTransaction(&st, static_cast<unsigned>(tpb.size()), tpb.data()));
    });
}

// The loop ends only because each CloseCursor takes its cursor out of FCursors.
void TFbTransaction::CloseCursors() noexcept {
    while (!FCursors.empty()) FCursors.back()->CloseCursor(true);
}

void TFbTransaction::Commit() {
    if (!FTra) throw EDatabaseError(msg::DbTransactionNotActive);
    CloseCursors();
    Guard([&] {
        Status st;
        FTra->commit(&st);
        // FTra is dropped only after a successful commit, so a failed commit leaves the
        // transaction open for a rollback.
        FTra.Forget();
    });
}

void TFbTransaction::CommitRetaining() {
    if (!FTra) throw EDatabaseError(msg::DbTransactionNotActive);
    Guard([&] {
        Status st;
        FTra->commitRetaining(&st);
    });
}

void TFbTransaction::Rollback() {
    if (!FTra) throw EDatabaseError(msg::DbTransactionNotActive);
    CloseCursors();
    Guard([&] {
        Status st;
        FTra->rollback(&st);
        FTra.Forget();
    });
}

void TFbTransaction::RollbackRetaining() {
    if (!FTra) throw EDatabaseError(msg::DbTransactionNotActive);
    Guard([&] {
        Status st;
        FTra->rollbackRetaining(&st);
    });
}

void TFbTransaction::RollbackQuietly() noexcept {
    if (!FTra) return;
    try {
        Rollback();
    } catch (...) {
        // FTra is cleared even when the rollback fails, so a later StartTransaction is not
        // refused.
        FTra.Reset();
    }
}

// ---------------------------------------------------------------- transaction guard

TFbTransactionGuard::TFbTransactionGuard(TFbTransaction& tr, TMode mode) : FTr(tr) {
    // A joined transaction is neither committed nor rolled back by this guard. In the other mode,
    // StartTransaction throws if a transaction is already running.
    if (mode == JoinOrOwn && FTr.InTransaction()) return;
    FTr.StartTransaction();
    FOwns = true;
}

TFbTransactionGuard::~TFbTransactionGuard() {
    // This also covers a Commit that threw, since FOwns then stays true.
    if (FOwns) FTr.RollbackQuietly();
}

void TFbTransactionGuard::Commit() {
    if (!FOwns) return;
    FTr.Commit();
    FOwns = false;
}

} // namespace korva
