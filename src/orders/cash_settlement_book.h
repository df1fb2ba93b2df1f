#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/clock.h"
#include "market/market_records.h"

namespace kestrune {

// Sale proceeds of a cash account that are not spendable yet.
struct CashSettlement {
    double dollars = 0;
    std::int64_t settles_ms = 0;  // when the proceeds count as settled
};

// The pending settlements of cash-account sales and their file
// cash_settle.json (in the calling thread's data folder).
//
// Threads: any thread may call any operation; each holds `mutex_` for its
// whole run, file write included, so saves never overtake each other. The
// desk settings and the balance snapshot are read by the caller under the
// Engine's mutex and passed in; `mutex_` is never held while the Engine's
// mutex is taken.
class CashSettlementBook {
public:
    explicit CashSettlementBook(Clock& clock = system_clock());

    // A "sell" of at least one dollar in a cash account settles at 08:00
    // Eastern on the next business day; settled entries are pruned and the
    // file saved. Anything else is ignored.
    void add(bool cash_account, const std::string& side, double proceeds);
    // Replaces the list with the file's entries still pending. A file that
    // cannot be read as a whole is ignored whole (and logged): never half
    // applied.
    void load();
    void save() const;
    // Proceeds not yet settled.
    double unsettled_cash() const;
    // The snapshot's cash less what has not settled, never below 0; with a
    // live cash account also at most the broker's cash available.
    double settled_cash(const AccountBalances& snapshot, bool live_trading) const;
    std::vector<CashSettlement> pending() const;

private:
    void save_locked() const;

    Clock& clock_;
    mutable std::mutex mutex_;
    std::vector<CashSettlement> pending_;  // in insertion order
};

}  // namespace kestrune
