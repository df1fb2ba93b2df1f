#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/result.h"
#include "foundation/storage/file_health.h"
#include "foundation/time/clock.h"

namespace kestrune {

// Closed paper trades counted and summed per tape, side, strategy and
// verdict action.
struct PaperLedgerRow {
    std::string tape;      // "swing" or "day"
    std::string side;      // "long" or "short"
    std::string strategy;
    std::string action;    // the entry's verdict action
    std::int32_t trades = 0;
    double pnl = 0;
};

// The paper ledger and its file paper_ledger.json (in the calling thread's
// data folder).
//
// Threads: every operation may be called from any thread (the worker adds
// trades, the interface copies and restarts); each holds `mutex_` for its
// whole run, file write included. The mutex is a leaf apart from the log and
// the file-health lock.
class PaperLedger {
public:
    // The clock names a damaged file kept aside.
    explicit PaperLedger(const Clock& clock = system_clock());

    // Replaces the rows with the file's; a missing file is an empty ledger,
    // a damaged one is refused whole, logged and kept as
    // "paper_ledger.json.bad-<UTC time>" before any save can replace it.
    Status load();
    // Counts one closed trade under its exact key (empty texts read as
    // "swing", "long", "Standard", "BUY") and saves. A trade named by its
    // fill's key (paper_fill_key_text) is counted once however often it is
    // added: a booking completed again after a kill does not double it, and
    // one added again while the last save failed is saved again.
    Status add_trade(std::string tape, std::string side, std::string strategy, std::string action, double pnl,
                     const std::string& fill_key = "");
    // Whether the fill's trade is counted (among each row's newest 500) and
    // paper_ledger.json holds it (the last save was written).
    bool counted(const std::string& fill_key) const;
    // Empties the ledger and saves (the paper restart).
    Status clear();
    // Every save returns its outcome; the first failure and the first
    // success after failures are logged.
    Status save() const;
    // A copy, in order of first appearance.
    std::vector<PaperLedgerRow> rows() const;
    // Why saving fails, for the desk's status; "" while it works.
    std::string save_problem() const;

private:
    Status save_locked() const;
    bool counted_locked(const std::string& fill_key) const;

    const Clock& clock_;
    mutable std::mutex mutex_;
    std::vector<PaperLedgerRow> rows_;
    // The keys of the fills each row counted, newest last; one list per row.
    std::vector<std::vector<std::string>> keys_;
    mutable FileHealth health_{"PAPER", "Saving paper_ledger.json"};
};

}  // namespace kestrune
