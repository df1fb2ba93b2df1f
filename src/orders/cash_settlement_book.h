#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/result.h"
#include "foundation/storage/file_health.h"
#include "foundation/time/clock.h"
#include "market/market_records.h"

namespace kestrune {

// Sale proceeds of a cash account that are not spendable yet.
struct CashSettlement {
    double dollars = 0;
    std::int64_t settles_ms = 0;  // when the proceeds count as settled
    std::string fill;             // the sale's fill key (paper_fill_key_text), "" when not known
};

// The pending settlements of cash-account sales and their file
// cash_settle.json (in the calling thread's data folder).
//
// While the pending list may be short the settled cash is unknown and the
// cash gate must not trust it (see settlements_known): after a save failed,
// until a save succeeds; after the file could not be read, until every
// entry it could have held has settled (the settlement time of a sale made
// at the load). A damaged file is kept as "cash_settle.json.bad-<UTC time>"
// before anything saves over it. Every failure is logged at error level,
// and the first successful save after failures at info level.
//
// Threads: any thread may call any operation; each holds `mutex_` for its
// whole run, file write included, so saves never overtake each other. The
// desk settings and the balance snapshot are read by the caller under the
// Engine's mutex and passed in; `mutex_` is never held while the Engine's
// mutex is taken. The file-health lock is a leaf.
class CashSettlementBook {
public:
    explicit CashSettlementBook(Clock& clock = system_clock());

    // A sell of at least one dollar in a cash account settles at 08:00
    // Eastern on the next business day; settled entries are pruned and the
    // file saved, and the save's outcome returned. Anything else is ignored.
    // A sale named by its fill key is added once however often it comes
    // (the list saved again while the last save failed), and settles from
    // `sold_ms` when that is above 0.
    Status add(bool cash_account, OrderSide side, double proceeds, const std::string& fill_key = "",
               std::int64_t sold_ms = 0);
    // Whether the sale of that fill key is pending and cash_settle.json
    // holds it (the last save was written).
    bool holds(const std::string& fill_key) const;
    // Replaces the list with the file's entries still pending. A file that
    // cannot be read as a whole is ignored whole (never half applied), kept
    // aside when it is a regular file, and logged.
    Status load();
    Status save() const;
    // Proceeds not yet settled.
    double unsettled_cash() const;
    // The snapshot's cash less what has not settled, never below 0; with a
    // live cash account also at most the broker's cash available.
    double settled_cash(const AccountBalances& snapshot, bool live_trading) const;
    std::vector<CashSettlement> pending() const;
    // Whether the pending list is whole, so settled_cash can be trusted.
    bool settlements_known() const;
    // Why it is not, for the desk's status; "" while known.
    std::string settlements_problem() const;

private:
    Status save_locked() const;
    bool holds_locked(const std::string& fill_key) const;

    Clock& clock_;
    mutable std::mutex mutex_;
    std::vector<CashSettlement> pending_;  // in insertion order
    // Until then a file that could not be read may have held pending entries.
    std::int64_t unknown_until_ms_ = 0;
    std::string read_problem_;
    mutable FileHealth write_health_{"ENGINE", "Saving cash_settle.json"};
};

}  // namespace kestrune
