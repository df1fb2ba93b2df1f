/*
 * Keeps the account figures that sizing, the loss limit and the equity curve work from. Broker
 * reads arrive through refresh or the connect reads and are stored as a route snapshot beside
 * separate live and paper copies, all under one mutex. roll_session builds on refresh to fix the
 * day's starting equity, which daily_loss_limit_hit later compares with the current equity. Host
 * calls, file access and curve writes happen outside that mutex, so methods copy what they need
 * under the lock and act after releasing it.
 */
#include "desk/account_book.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include <nlohmann/json.hpp>

#include "desk/desk_files.h"
#include "desk/quote_feed_rules.h"
#include "foundation/log.h"
#include "foundation/storage/data_folder.h"
#include "foundation/storage/file_io.h"
#include "foundation/text/number_text.h"
#include "foundation/time/eastern_time.h"

namespace kestrune {
namespace {

constexpr const char* kSessionEquityFile = "session_equity.json";
// Length of yyyy-mm-dd; a shorter text, such as an empty one, counts as no date.
constexpr std::size_t kMarketDateLength = 10;
constexpr std::int64_t kRollRetryMs = 30'000;

// These words prefix the keys in the session file, as in "live_day" and "paper_equity", so
// changing them would leave stored anchors unfound.
const char* mode_text(bool live) { return live ? "live" : "paper"; }

// An unreadable file or one whose root is not an object becomes an empty object, because callers
// use keyed access that throws on other JSON types.
nlohmann::json read_session_file() {
    Result<nlohmann::json> read = read_json_file(data_file_path(kSessionEquityFile));
    if (!read.ok() || !read.value().is_object()) return nlohmann::json::object();
    return std::move(read).value();
}

// The anchor may be taken only up to 09:35 Eastern: later, the morning's
// moves are already in the equity.
bool before_anchor_cutoff(std::int64_t now_ms) {
    // Only hour and minute count: 09:35:59 still passes, 09:36:00 does not, and every time from
    // midnight on passes.
    const EasternTime t = eastern_parts(now_ms);
    return t.hour < 9 || (t.hour == 9 && t.minute <= 35);
}

}  // namespace

AccountBook::AccountBook(AccountHost& host, SimBroker& paper, Clock& wall, Clock& steady, std::string folder)
    : host_(host), paper_book_(paper), wall_(wall), steady_(steady), folder_(std::move(folder)) {}

void AccountBook::load() {
    const ScopedDataFolder folder_guard(folder_);
    equity_history_.open(data_file_path("equity_paper.jsonl"), data_file_path("equity_live.jsonl"));
    (void)equity_history_.rebuild_paper_if_empty(data_file_path("paper_blotter.jsonl"),
                                                 SimBroker::kDefaultStartCash);
}

bool AccountBook::refresh(const std::string& context) {
    const ScopedDataFolder folder_guard(folder_);
    // The route is asked once, so the read and the store below agree even if the route changes in
    // between.
    const bool live = host_.live_trading();
    const Result<AccountBalances> read = live ? host_.read_live_balances() : paper_book_.account();
    if (!read.ok()) {
        if (live) {
            // The live figures stay as last read (zero before the first
            // read, which blocks sizing): paper money never stands in.
            const std::scoped_lock lock(account_mutex_);
            account_ = live_balances_after_read(read, live_);
        }
        log_info("ACCOUNT", context + " \u2014 balances: " + read.error());
        return false;
    }
    const AccountBalances& balances = read.value();
    if (live) {
        host_.under_desk_lock([&] { store_live(balances); });
    } else {
        store_paper(balances);
    }
    // Runs after the desk's lock is released, so a peak write queued by store_live can go out.
    host_.flush_writes();
    log_info("ACCOUNT", context + "  equity $" + format_fixed(balances.equity, 2) + "  BP $" +
                            format_fixed(balances.buying_power, 2) + "  cash $" + format_fixed(balances.cash, 2));
    return true;
}

void AccountBook::store_live(const AccountBalances& balances) {
    // Carries a new peak out of the locked block, since the host must not be called under
    // account_mutex_; zero means the peak did not rise and nothing is queued.
    double new_peak = 0;
    {
        const std::scoped_lock lock(account_mutex_);
        account_ = balances;
        live_ = balances;
        if (balances.equity > 0) live_equity_seen_ = true;
        if (balances.equity > equity_peak_) {
            equity_peak_ = balances.equity;
            new_peak = equity_peak_;
        }
    }
    if (new_peak > 0) host_.queue_write(EquityPeakWrite{new_peak});
}

void AccountBook::store_paper(const AccountBalances& balances) {
    const std::scoped_lock lock(account_mutex_);
    account_ = balances;
    paper_ = balances;
    // The paper peak rises in memory only; no write is queued for it.
    equity_peak_ = std::max(equity_peak_, balances.equity);
}

// Leaves the paper figures and the peak alone, so current_equity and the loss limit do not see
// this change.
void AccountBook::store_snapshot(const AccountBalances& balances) {
    const std::scoped_lock lock(account_mutex_);
    account_ = balances;
}

void AccountBook::copy_paper() {
    if (host_.live_trading()) return;
    const Result<AccountBalances> read = paper_book_.account();
    if (read.ok()) store_snapshot(read.value());
}

// Live figures are kept even on the paper route, ready for a later switch. The equity peak is not
// touched here.
void AccountBook::store_connect_reads(const Result<AccountBalances>& live_read,
                                      const Result<AccountBalances>& paper_read, bool live_route) {
    const std::scoped_lock lock(account_mutex_);
    if (live_read.ok()) {
        live_ = live_read.value();
        if (live_.equity > 0) live_equity_seen_ = true;
    }
    if (live_route) {
        account_ = live_balances_after_read(live_read, live_);
    } else if (paper_read.ok()) {
        account_ = paper_read.value();
        paper_ = paper_read.value();
    }
}

AccountBalances AccountBook::snapshot() const {
    const std::scoped_lock lock(account_mutex_);
    return account_;
}

AccountBalances AccountBook::live() const {
    const std::scoped_lock lock(account_mutex_);
    return live_;
}

AccountBalances AccountBook::paper() const {
    const std::scoped_lock lock(account_mutex_);
    return paper_;
}

// Reads the route's own copy instead of the snapshot, which can still hold the other route's
// figures until the next store. The host is asked before locking because it may take the desk's
// locks.
double AccountBook::current_equity() const {
    const bool live = host_.live_trading();
    const std::scoped_lock lock(account_mutex_);
    return live ? live_.equity : paper_.equity;
}

double AccountBook::equity_peak() const {
    const std::scoped_lock lock(account_mutex_);
    return equity_peak_;
}

// Buying power falls back to cash when the broker gives none. For example, a live cash account
// with equity 10,000, no buying power, 4,000 available cash and 1,500 committed gets 2,500.
SizingMoney AccountBook::sizing_money(bool live, bool cash_account, double committed) const {
    SizingMoney money;
    {
        const std::scoped_lock lock(account_mutex_);
        if (live) {
            money.equity = live_.equity;
            money.buying_power =
                live_.buying_power > 0 ? live_.buying_power : (cash_account ? live_.cash_available : live_.cash);
        } else {
            money.equity = paper_.equity > 0 ? paper_.equity : kPaperDefaultEquity;
            money.buying_power = paper_.buying_power > 0 ? paper_.buying_power : paper_.cash;
        }
    }
    // The negated comparisons also catch NaN. One missing live figure clears both, so an entry is
    // never sized from half a read.
    if (live && (!(money.equity > 0) || !(money.buying_power > 0))) money = SizingMoney{};
    money.buying_power = std::max(0.0, money.buying_power - committed);
    return money;
}

double AccountBook::unused_equity(double committed, bool live) const {
    const std::scoped_lock lock(account_mutex_);
    // A cash balance down to one dollar below zero is tolerated and not taken as borrowing.
    if (account_.cash < -1) return 0;
    // With equity 30,000 and 12,000 committed, 18,000 is unused; a live buying power of 15,000
    // then lowers that to 15,000. A negative commitment counts as zero.
    double unused = std::max(account_.equity - std::max(committed, 0.0), 0.0);
    if (live && account_.buying_power > 0) unused = std::min(account_.buying_power, unused);
    return unused;
}

void AccountBook::roll_session(const std::string& market_date) {
    if (market_date.size() < kMarketDateLength) return;
    const bool live = host_.live_trading();
    bool need_load = false;
    {
        const std::scoped_lock lock(account_mutex_);
        // An anchor belongs to one route; clearing it on a change makes the load below look for
        // the new route's own.
        if (live != session_live_) {
            session_day_.clear();
            session_equity_ = 0;
            session_live_ = live;
        }
        need_load = session_day_.empty();
    }
    if (need_load) load_session(market_date);
    {
        const std::scoped_lock lock(account_mutex_);
        // Once the day's anchor is set, repeated calls end here without reading the broker.
        if (session_day_ == market_date && session_equity_ > 0) return;
        const std::int64_t now = steady_.now_ms();
        if (session_saved_ms_ != 0 && now - session_saved_ms_ < kRollRetryMs) return;
        // Stamped before the read, so a failed attempt also waits out the 30 seconds and other
        // threads do not start a second read meanwhile.
        session_saved_ms_ = now;
    }
    // The broker is read with no lock held.
    refresh("session day roll");
    const double equity = current_equity();
    if (!(equity > 0) || !before_anchor_cutoff(wall_.now_ms())) return;
    {
        const std::scoped_lock lock(account_mutex_);
        session_day_ = market_date;
        session_equity_ = equity;
        session_live_ = live;
    }
    const ScopedDataFolder folder_guard(folder_);
    // The file is read again and changed in place, so the other route's day and equity survive the
    // rewrite.
    nlohmann::json file = read_session_file();
    const std::string mode = mode_text(live);
    file[mode + "_day"] = market_date;
    file[mode + "_equity"] = equity;
    file.erase("day");
    file.erase("equity");
    file.erase("mode");
    // A failed write leaves the anchor in memory; it is only the restart
    // memory of the day.
    (void)write_file_atomic(data_file_path(kSessionEquityFile), file.dump());
}

void AccountBook::load_session(const std::string& market_date) {
    if (market_date.size() < kMarketDateLength) return;
    const bool live = host_.live_trading();
    nlohmann::json file;
    {
        const ScopedDataFolder folder_guard(folder_);
        file = read_session_file();
    }
    const std::string mode = mode_text(live);
    // The unprefixed keys are consulted only when this route has no day of its own; roll_session
    // removes them when it next writes.
    const bool own_keys = file.contains(mode + "_day");
    const nlohmann::json day = file.value(own_keys ? mode + "_day" : "day", nlohmann::json());
    const nlohmann::json equity = file.value(own_keys ? mode + "_equity" : "equity", nlohmann::json());
    // A missing key arrives as null and fails here, leaving the anchor in memory unchanged.
    if (!day.is_string() || !equity.is_number()) return;
    if (day.get<std::string>() != market_date || !(equity.get<double>() > 0)) return;
    const std::scoped_lock lock(account_mutex_);
    session_day_ = market_date;
    session_equity_ = equity.get<double>();
    session_live_ = live;
}

// An empty day makes the next roll_session try the session file again.
void AccountBook::reset_session(bool live) {
    const std::scoped_lock lock(account_mutex_);
    session_day_.clear();
    session_equity_ = 0;
    session_live_ = live;
}

double AccountBook::session_anchor() const {
    const std::scoped_lock lock(account_mutex_);
    return session_equity_;
}

// With an anchor of 20,000 and a limit of 3, the limit is hit at a loss of 600: equity 19,400
// returns true, 19,401 false. No limit or no anchor means never hit.
bool AccountBook::daily_loss_limit_hit(double limit_pct) const {
    const double anchor = session_anchor();
    if (!(limit_pct > 0) || !(anchor > 0)) return false;
    const double equity = current_equity();
    // Equity of zero or less counts as no change, so balances not yet read do not look like a
    // total loss.
    const double change = equity > 0 ? equity - anchor : 0;
    return change <= -(limit_pct / 100) * anchor;
}

void AccountBook::go_live() {
    reset_session(true);
    double stored_peak = 0;
    {
        const ScopedDataFolder folder_guard(folder_);
        stored_peak = load_equity_peak();
    }
    const std::scoped_lock lock(account_mutex_);
    if (stored_peak > 0) equity_peak_ = stored_peak;
    // Holds back live curve points until a read brings positive equity, so the paper snapshot is
    // not recorded as live.
    live_equity_seen_ = false;
}

void AccountBook::go_paper() {
    {
        const std::scoped_lock lock(account_mutex_);
        live_equity_seen_ = false;
    }
    // Called after the block above closes, because reset_session locks the same mutex.
    reset_session(false);
}

void AccountBook::raise_peak_to_stored() {
    double stored_peak = 0;
    {
        const ScopedDataFolder folder_guard(folder_);
        stored_peak = load_equity_peak();
    }
    const std::scoped_lock lock(account_mutex_);
    equity_peak_ = std::max(equity_peak_, stored_peak);
}

std::int64_t AccountBook::restart_paper(const Result<AccountBalances>& fresh, bool live_route) {
    const std::scoped_lock lock(account_mutex_);
    if (!live_route && fresh.ok()) {
        account_ = fresh.value();
        // The session's loss limit reads the paper figures: the old book's
        // losses must not block the fresh one.
        paper_ = fresh.value();
        // Assigned, not raised: the fresh book must not be measured against the old book's higher
        // peak.
        equity_peak_ = account_.equity;
    }
    // The generation advances even when the fresh read failed or the route is live;
    // start_paper_curve needs the returned number.
    return ++paper_generation_;
}

void AccountBook::start_paper_curve(std::int64_t generation, const Result<AccountBalances>& fresh) {
    const ScopedDataFolder folder_guard(folder_);
    const std::int64_t now = wall_.now_ms();
    // The reset comes first so the opening point lands in the new curve. Without a good read, no
    // opening point is added.
    static_cast<void>(equity_history_.reset_paper(generation, now));
    if (fresh.ok()) static_cast<void>(equity_history_.append_point(false, now, fresh.value().cash, generation));
}

void AccountBook::record_equity_point() {
    const bool live = host_.live_trading();
    bool live_seen = false;
    std::int64_t generation = 0;
    double equity = 0;
    {
        const std::scoped_lock lock(account_mutex_);
        live_seen = live_equity_seen_;
        // Copied in the same lock as the equity, so a restart in between cannot pair old equity
        // with the new generation.
        generation = paper_generation_;
        equity = account_.equity;
    }
    if (live && !live_seen) return;
    const ScopedDataFolder folder_guard(folder_);
    // A point that cannot be written is reported by the history itself.
    static_cast<void>(equity_history_.append_point(live, wall_.now_ms(), equity, generation));
}

}  // namespace kestrune
