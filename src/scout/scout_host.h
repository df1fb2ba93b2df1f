#pragma once

#include <string>
#include <vector>

#include "foundation/result.h"
#include "foundation/settings/settings_record.h"
#include "market/market_records.h"
#include "scout/scout_books.h"

namespace kestrune {

// The broker client that took a pass's REST reserve. The selection may change
// while a pass runs, so the reserve goes back to the client that got it, not
// to whichever is selected at the end.
enum class ScoutRestClient { tradier, alpaca };

// The desk and book records a pass scores with, copied together under the
// desk's mutex so the four belong to one moment. The books are the raw book
// records; the runner copies the desk-wide fields onto them.
struct ScoutSettingsCopy {
    SettingsRecord desk;
    ScoutBookRecords books;
};

// The desk's market view, copied under the desk's mutex.
struct ScoutMarketCopy {
    std::string market_state;  // the desk's market state text ("open", "closed", ...)
    MarketClock clock;         // the broker clock as last read
};

// What the Scout needs of the desk. The desk (the Engine) implements it; tests
// use a fake. ScoutRunner calls it with none of its own locks held, from the
// UI thread, the desk worker and the Scout thread at once, so every member is
// safe from any thread. The broker reads block on the network and must never
// be called with the desk's mutex held; the copies and writes take that mutex
// themselves, briefly. No member calls back into the runner except
// apply_scout_picks, which reads its results.
class ScoutHost {
public:
    virtual ~ScoutHost() = default;

    virtual bool broker_connected() = 0;
    virtual bool desk_worker_running() = 0;

    // Reads of the broker client the desk settings select.
    virtual Result<std::vector<Quote>> quotes(const std::vector<std::string>& symbols) = 0;
    virtual Result<std::vector<std::string>> easy_to_borrow() = 0;
    virtual Result<std::vector<Bar>> daily_bars(const std::string& symbol) = 0;

    // Holds `requests` per minute of the selected client's REST budget back
    // from the desk, and names the client that took them.
    virtual ScoutRestClient set_rest_reserve(int requests) = 0;
    // Returns that client's reserve to 0 (the Alpaca client's under its
    // pacing mutex). Never throws.
    virtual void clear_rest_reserve(ScoutRestClient client) noexcept = 0;

    // The desk's easy-to-borrow set: usable once it holds 200 names; the
    // broker's list written to its file, then the set reloaded from it.
    virtual bool etb_usable() = 0;
    virtual Status save_etb_list(const std::vector<std::string>& symbols) = 0;
    virtual void reload_etb() = 0;

    virtual SettingsRecord desk_settings() = 0;
    virtual ScoutSettingsCopy scout_settings() = 0;
    virtual ScoutMarketCopy market() = 0;

    // Writes the desk's enable_auto_scout under the desk's mutex.
    virtual void set_enable_auto_scout(bool on) = 0;
    virtual void save_settings() = 0;
    virtual void wake_worker() = 0;
    // Moves the passed picks of the last pass onto the Monitors; `automatic`
    // prunes the side's unlocked leads.
    virtual void apply_scout_picks(bool automatic) = 0;
};

}  // namespace kestrune
