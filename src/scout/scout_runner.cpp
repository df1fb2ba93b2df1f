/*
 * Runs one Scout pass at a time on its own thread and decides when automatic passes start. A start
 * claims the running flag, joins the previous thread and launches the pass, which gathers the
 * universe, quotes and daily bars in turn, then scores, ranks and publishes the picks and may have
 * the desk apply them. Status text and picks share one mutex, the thread handle has another and
 * the pre-open key a third. Cancelling sets a flag and interrupts reads under way; the thread
 * clears the running flag itself as it leaves.
 */
#include "scout/scout_runner.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <optional>
#include <system_error>
#include <utility>

#include "foundation/log.h"
#include "foundation/net/request_cancellation.h"
#include "foundation/settings/desk_config.h"
#include "foundation/storage/data_folder.h"
#include "scout/auto_scout_schedule.h"
#include "scout/builtin_universe.h"
#include "scout/change_20_bars.h"
#include "scout/scout_apply_rule.h"
#include "scout/scout_candidates.h"
#include "scout/scout_metrics_from_bars.h"
#include "scout/scout_pick_ranking.h"
#include "scout/scout_universe_choice.h"
#include "scout/scout_universe_file.h"

namespace kestrune {

namespace {

constexpr const char* kScoutChannel = "SCOUT";

ScoutDeskSwitches scout_desk_switches(const SettingsRecord& desk) {
    return {.margin_account = desk.margin_account,
            .scout_side = desk.scout_side,
            .enable_swing_long = desk.enable_swing_long,
            .enable_swing_short = desk.enable_swing_short,
            .enable_day_long = desk.enable_day_long};
}

ScoutSnapshotBand scout_snapshot_band(const SettingsRecord& desk) {
    return {.min_price = desk.scout_min_price,
            .max_price = desk.scout_max_price,
            .min_dollar_vol = desk.scout_min_dollar_vol};
}

// Each book record with the desk's Scout thresholds on it; the book keeps its
// own SCORE_ADX_TREND.
ScoutBookRecords scout_books_with_desk_fields(ScoutSettingsCopy copy) {
    // The parameter is this function's own copy, so the merge changes no record the desk holds.
    copy_desk_wide_fields(copy.books.swing_long, copy.desk);
    copy_desk_wide_fields(copy.books.swing_short, copy.desk);
    copy_desk_wide_fields(copy.books.day_long, copy.desk);
    return std::move(copy.books);
}

// The schedule rule works on time points while the last start is stored as a millisecond count, so
// both that start and the present time go through this conversion and stay comparable.
std::chrono::steady_clock::time_point scout_steady_time(std::int64_t ms) {
    return std::chrono::steady_clock::time_point(std::chrono::milliseconds(ms));
}

std::string scout_count_text(const char* head, std::size_t done, std::size_t total) {
    std::string text = head;
    text += std::to_string(done);
    text += '/';
    text += std::to_string(total);
    return text;
}

// A whole of 0 counts as 1, so an empty list gives 0 instead of dividing by zero; 100 of 400 gives
// 0.25.
double scout_share(std::size_t part, std::size_t whole) {
    return static_cast<double>(part) / static_cast<double>(std::max<std::size_t>(whole, 1));
}

// Holds the REST reserve for a pass and gives it back to the client that took
// it, however the pass ends.
class ScoutRestReserve {
public:
    ScoutRestReserve(ScoutHost& host, int requests) : host_(host), client_(host.set_rest_reserve(requests)) {}
    ~ScoutRestReserve() { host_.clear_rest_reserve(client_); }
    // A copy would give the same reserve back twice.
    ScoutRestReserve(const ScoutRestReserve&) = delete;
    ScoutRestReserve& operator=(const ScoutRestReserve&) = delete;

private:
    ScoutHost& host_;
    ScoutRestClient client_;
};

// Clears the running flag when the Scout thread leaves, whatever happened.
class ScoutRunningFlagGuard {
public:
    explicit ScoutRunningFlagGuard(std::atomic<bool>& flag) : flag_(flag) {}
    ~ScoutRunningFlagGuard() { flag_.store(false); }
    ScoutRunningFlagGuard(const ScoutRunningFlagGuard&) = delete;
    ScoutRunningFlagGuard& operator=(const ScoutRunningFlagGuard&) = delete;

private:
    std::atomic<bool>& flag_;
};

}  // namespace

// One look at the market, so the schedule decision and the pre-open key come from the same clock
// date.
struct ScoutRunner::ScheduleView {
    std::string market_state;
    std::string clock_date;
    int seconds_to_open = -1;

    AutoScoutMarket market() const {
        return {.market_state = market_state, .seconds_to_open = seconds_to_open, .clock_date = clock_date};
    }
};

ScoutRunner::ScoutRunner(ScoutHost& host, std::string data_folder, Clock& wall, Clock& steady)
    : host_(host), data_folder_(std::move(data_folder)), wall_(wall), steady_(steady) {}

// The thread uses this object's members, so it must end before they go; destroying a std::thread
// that is still joinable would also end the program.
ScoutRunner::~ScoutRunner() { cancel_and_join(); }

bool ScoutRunner::start() {
    // Tested before the claim, so this refusal has no running flag to undo.
    if (!host_.broker_connected()) {
        set_status_text("Connect broker first (Tradier or Alpaca)", kNoLog);
        return false;
    }
    // One compare-exchange claims the pass, so of two callers that arrive
    // together exactly one goes on to touch the thread handle.
    bool idle = false;
    if (!running_.compare_exchange_strong(idle, true)) {
        return false;
    }
    // Held until the new handle is stored, so cancel_and_join on another thread cannot touch the
    // handle halfway through.
    const std::scoped_lock lock(thread_mutex_);
    cancel_.store(false);
    // The last pass cleared the flag as its final step, so its thread is
    // ending or gone.
    if (thread_.joinable()) {
        thread_.join();
    }
    // Reset only after the join, when the old thread can no longer be reading under it.
    reads_cancel_.reset();
    {
        const std::scoped_lock state(state_mutex_);
        status_ = "Starting swing scout...";
        picks_.clear();
    }
    // The scale is thousandths, so 20 reads as 0.02 from progress().
    progress_permille_.store(20);
    log_info(kScoutChannel, "Scout started \u2014 progress stays on the Scout tab");
    try {
        thread_ = std::thread(&ScoutRunner::scout_thread_main, this);
    } catch (const std::system_error& error) {
        std::string text = "Scout failed: ";
        text += error.what();
        set_status_text(std::move(text), kLogError);
        // No thread exists whose guard would clear the flag, so the claim is released here;
        // otherwise no later start could succeed.
        running_.store(false);
        return false;
    }
    return true;
}

// Asks for the end without waiting for it. The flag stops the loops between requests, while the
// cancellation object covers the reads made inside the scope that run() opens.
void ScoutRunner::request_cancel() {
    cancel_.store(true);
    reads_cancel_.cancel();
}

void ScoutRunner::cancel_and_join() {
    const std::scoped_lock lock(thread_mutex_);
    // Requested with the lock already held: done earlier, a start still in progress could reset
    // the flag, and the join would then wait out a whole pass.
    request_cancel();
    // The Scout thread takes the state mutex but not the thread mutex, which is why the join may
    // be made with the latter held.
    if (thread_.joinable()) {
        thread_.join();
    }
}

std::string ScoutRunner::status() const {
    const std::scoped_lock lock(state_mutex_);
    return status_;
}

float ScoutRunner::progress() const { return static_cast<float>(progress_permille_.load()) / 1000.0F; }

// Hands out a copy made under the lock, so the caller's rows stay whole when a later pass replaces
// them.
std::vector<ScoutPick> ScoutRunner::results() const {
    const std::scoped_lock lock(state_mutex_);
    return picks_;
}

void ScoutRunner::set_status(double progress, std::string text, bool log) {
    // A NaN progress reads as 0 rather than reaching an undefined conversion.
    const double clamped = progress > 0 ? std::min(progress, 1.0) : 0.0;
    // Adding 0.5 rounds to the nearest thousandth: 0.1234 is stored as 123 and 0.1236 as 124.
    progress_permille_.store(static_cast<std::int32_t>(clamped * 1000.0 + 0.5));
    set_status_text(std::move(text), log ? kLogInfo : kNoLog);
}

void ScoutRunner::set_status_line(std::string text) { set_status_text(std::move(text), kNoLog); }

// Replaces the status line without touching the progress; kNoLog logs nothing.
void ScoutRunner::set_status_text(std::string text, int log_level) {
    // Logged before the move below takes the text, and outside the lock so that status readers do
    // not wait for the log.
    if (log_level >= 0) {
        Log::instance().append(kScoutChannel, text, log_level);
    }
    const std::scoped_lock lock(state_mutex_);
    status_ = std::move(text);
}

void ScoutRunner::scout_thread_main() {
    // Declared first and so destroyed last: the flag falls only after the pass has released its
    // reserve and the folder scope has ended.
    const ScoutRunningFlagGuard running_guard(running_);
    const ScopedDataFolder folder(data_folder_);
    // A failure that escapes the pass must not end the program: the desk
    // keeps trading and the Scout tab says what went wrong.
    try {
        run();
    } catch (const std::exception& error) {
        std::string text = "Scout failed: ";
        text += error.what();
        set_status_text(std::move(text), kLogError);
    } catch (...) {
        set_status_text("Scout failed: unknown error", kLogError);
    }
}

void ScoutRunner::run() {
    const ScoutRestReserve reserve(host_, kRestReserve);
    // Reads only, up to the picks: ending one early leaves nothing half done.
    std::optional<RequestCancellationScope> reads_cancellable(std::in_place, &reads_cancel_);

    const SettingsRecord desk = host_.desk_settings();
    // This early look only saves the network work when no book is on; the plan used for scoring is
    // built later from fresh settings.
    if (!scout_book_plan(scout_desk_switches(desk)).any()) {
        set_status(1, "Scout done: Swing long is off, so there is nothing to rank", true);
        return;
    }

    // The desk's easy-to-borrow set also gates short entries; refresh it while
    // the pass holds the request budget. A failure here is not reported.
    if (!host_.etb_usable()) {
        const Result<std::vector<std::string>> etb = host_.easy_to_borrow();
        // A list below the universe minimum is ignored, so a short reply cannot replace the saved
        // set. The reload reads the file just written, so it follows only a successful save.
        if (etb.ok() && etb.value().size() >= kScoutUniverseMinNames && host_.save_etb_list(etb.value()).ok()) {
            host_.reload_etb();
        }
    }

    std::vector<std::string> universe = load_scout_universe(data_folder_, wall_.now_ms());
    if (!scout_cache_usable(universe)) {
        set_status(0.04, "Universe: downloading broker tape", false);
        ScoutUniverseChoice choice = scout_universe_from_broker(host_.easy_to_borrow());
        if (!choice.broker_list.empty() && host_.save_etb_list(choice.broker_list).ok()) {
            host_.reload_etb();
        }
        // A read ended by a cancel is no broker trouble.
        if (!choice.error_line.empty() && !cancel_.load()) {
            log_error(kScoutChannel, choice.error_line);
        }
        if (!choice.fallback_line.empty()) {
            log_info(kScoutChannel, choice.fallback_line);
        }
        // Only a list from the broker is cached; a saved fallback could be loaded by a later pass
        // in place of a new download.
        if (choice.source == ScoutUniverseChoice::Source::broker) {
            save_scout_universe(data_folder_, choice.symbols, wall_.now_ms());
        }
        universe = std::move(choice.symbols);
    }
    const std::size_t universe_size = universe.size();
    std::string universe_text = "Universe: ";
    universe_text += std::to_string(universe_size);
    universe_text += " names \u2014 snapshot filter";
    set_status(0.08, std::move(universe_text), false);

    ScoutPassOutcome outcome;
    std::vector<Quote> quotes;
    quotes.reserve(universe_size);
    for (std::size_t begin = 0; begin < universe_size && !cancel_.load(); begin += kQuoteBatch) {
        // The last batch may be short: if a batch held 100 names, 250 names would end with 200 to
        // 250.
        const std::size_t end = std::min(begin + kQuoteBatch, universe_size);
        // Quotes fill the bar from 0.08 to 0.58, so half of the names done shows 0.33.
        set_status(0.08 + 0.5 * scout_share(end, universe_size), scout_count_text("Quotes ", end, universe_size),
                   false);
        const std::vector<std::string> batch(universe.begin() + static_cast<std::ptrdiff_t>(begin),
                                             universe.begin() + static_cast<std::ptrdiff_t>(end));
        Result<std::vector<Quote>> reply = host_.quotes(batch);
        // A failed batch loses only its own names and the pass goes on with the rest. An error
        // that arrives after a cancel is not logged.
        if (!reply.ok()) {
            if (!cancel_.load()) log_error(kScoutChannel, reply.error());
            continue;
        }
        std::move(reply.value().begin(), reply.value().end(), std::back_inserter(quotes));
    }
    // A cancel seen here leaves the results empty, as start() cleared them, and never reaches the
    // apply rule. One that comes during the daily loop instead publishes what was scored so far,
    // and the apply rule then refuses it.
    if (cancel_.load()) {
        set_status_text("Scout cancelled", kLogInfo);
        return;
    }
    // Counted before the filter, so a broker that answered with nothing but unsuitable names is
    // not taken for an outage.
    outcome.quotes_received = quotes.size();

    const std::vector<ScoutCandidate> candidates = scout_candidates(quotes, scout_snapshot_band(desk));
    quotes = {};
    const std::size_t kept = candidates.size();
    std::string top_text = "Daily trend on top ";
    top_text += std::to_string(kept);
    top_text += " of ";
    top_text += std::to_string(universe_size);
    top_text += " by dollar volume";
    set_status(0.6, std::move(top_text), false);

    // Read once and shared by all candidates, and not counted among the daily requests. If it
    // fails the change is 0, so a symbol up 0.05 is scored as beating SPY by 0.05.
    const Result<std::vector<Bar>> spy = host_.daily_bars("SPY");
    const double spy_change_20 = spy.ok() ? change_20_bars(spy.value()) : 0.0;

    // Read again after the quote downloads, so scoring uses the desk and books as they stand now,
    // while the candidates were cut with the earlier thresholds. If the books were switched off
    // meanwhile, no pick is scored.
    ScoutSettingsCopy settings = host_.scout_settings();
    const ScoutBookPlan plan = scout_book_plan(scout_desk_switches(settings.desk));
    const ScoutBookRecords books = scout_books_with_desk_fields(std::move(settings));

    std::vector<ScoutPick> picks;
    for (std::size_t i = 0; i < kept && !cancel_.load(); ++i) {
        const ScoutCandidate& candidate = candidates[i];
        std::string daily_text = scout_count_text("Daily ", i + 1, kept);
        daily_text += "  ";
        daily_text += candidate.symbol;
        // The last candidate brings the bar to 0.98, which leaves 1 for the closing status.
        set_status(0.6 + 0.38 * scout_share(i + 1, kept), std::move(daily_text), false);
        const Result<std::vector<Bar>> bars = host_.daily_bars(candidate.symbol);
        ++outcome.daily_requests;
        if (!bars.ok()) {
            ++outcome.daily_failures;
            continue;
        }
        const std::optional<ScoutDailyMetrics> metrics = scout_metrics_from_bars(candidate, bars.value(), spy_change_20);
        // Too few bars is still an answer from the broker, so it adds no failure to the outcome.
        if (!metrics) {
            continue;
        }
        std::vector<ScoutPick> scored = score_scout_symbol(*metrics, plan, books);
        std::move(scored.begin(), scored.end(), std::back_inserter(picks));
    }

    rank_scout_picks(picks);
    picks = dedupe_scout_picks(picks);
    // Counted after the dedupe, so a symbol that passed in two books counts once.
    const auto passed = static_cast<std::size_t>(
        std::count_if(picks.begin(), picks.end(), [](const ScoutPick& pick) { return pick.passed; }));
    {
        // Published before the apply step, which reads the results back through the runner, and
        // unlocked again by then because that read takes the same mutex.
        const std::scoped_lock lock(state_mutex_);
        picks_ = std::move(picks);
    }
    set_status(1, scout_done_text(passed, plan.side, universe_size), true);

    // The scope for interruptible reads ends here, ahead of the step that may change the Monitors.
    reads_cancellable.reset();
    outcome.cancelled = cancel_.load();
    // Read afresh, so switching auto-scout off during a pass keeps its picks from being applied.
    // The rule sees this switch and not how the pass began, so a pass started by hand is applied
    // too while the switch is on.
    outcome.auto_scout_on = host_.desk_settings().enable_auto_scout;
    const ScoutApplyDecision decision = scout_apply_decision(outcome);
    if (decision.apply) {
        host_.apply_scout_picks(true);
    } else if (!decision.skipped_because.empty()) {
        log_error(kScoutChannel, decision.skipped_because);
    }
}

ScoutRunner::ScheduleView ScoutRunner::schedule_view() {
    ScoutMarketCopy copy = host_.market();
    // A clock that never said where the market stands borrows the desk's text.
    if (copy.clock.state.empty() || copy.clock.state == "unknown") {
        // Copied rather than moved, because the view below still needs the text.
        copy.clock.state = copy.market_state;
    }
    ScheduleView view;
    view.seconds_to_open = copy.clock.seconds_to_open(wall_);
    view.market_state = std::move(copy.market_state);
    view.clock_date = std::move(copy.clock.date);
    return view;
}

void ScoutRunner::set_auto_scout(bool on) {
    // Written before anything else, so a pass that is already running finds the new value when it
    // makes its apply decision.
    host_.set_enable_auto_scout(on);
    if (!on) {
        log_info(kScoutChannel, "Auto-scout OFF");
    } else {
        // Forgets earlier automatic starts, so the next check is not given one from before the
        // switch.
        last_automatic_start_ms_.store(kNoAutomaticStart);
        std::string text =
            "Auto-scout ON \u2014 15\u201320 min before the open to refresh overnight leads, then about every ";
        text += std::to_string(host_.desk_settings().auto_scout_interval_min);
        text += " min while the market is open; dead leads drop, open lots stay";
        log_info(kScoutChannel, std::move(text));
        // With no broker, no desk worker or a pass under way, nothing starts here and the first
        // run is left to a later auto_scout_check.
        if (host_.broker_connected() && host_.desk_worker_running() && !running_.load()) {
            const ScheduleView view = schedule_view();
            const AutoScoutStep step = auto_scout_on_switch(view.market());
            if (step.start) {
                if (step.store_pre_open_key) {
                    // The key is stored before the start, so a check on another thread finds this
                    // date's pre-open pass already taken. The lock ends with this block and is not
                    // held through start().
                    const std::scoped_lock lock(schedule_mutex_);
                    pre_open_key_ = pre_open_key_for(view.clock_date);
                }
                if (step.store_last_start) {
                    last_automatic_start_ms_.store(steady_.now_ms());
                }
                (void)start();
            } else {
                set_status_text("Auto-scout on. Next run 15\u201320 minutes before the open, then while the market is open.",
                                kNoLog);
            }
        }
    }
    host_.save_settings();
    host_.wake_worker();
}

void ScoutRunner::auto_scout_check() {
    // Only a quick way out: a pass that begins just after this test is still caught by the claim
    // in start().
    if (running_.load() || !host_.broker_connected()) {
        return;
    }
    const SettingsRecord desk = host_.desk_settings();
    if (!desk.enable_auto_scout) {
        return;
    }
    const ScheduleView view = schedule_view();
    // One reading serves both the decision and the stored start, so the next interval counts from
    // the moment that was judged.
    const std::int64_t now_ms = steady_.now_ms();
    AutoScoutStep step;
    {
        // The decision and what it stores are one step, so the UI switching
        // auto-scout on at the same moment cannot start a second pre-open pass.
        const std::scoped_lock lock(schedule_mutex_);
        AutoScoutMemory memory;
        memory.pre_open_key = pre_open_key_;
        const std::int64_t last_ms = last_automatic_start_ms_.load();
        // With no earlier start the memory keeps its default, so the marker value is never passed
        // on as a real time.
        if (last_ms != kNoAutomaticStart) {
            memory.last_automatic_start = scout_steady_time(last_ms);
        }
        step = auto_scout_due(view.market(), memory, desk.auto_scout_interval_min, scout_steady_time(now_ms));
        if (!step.start) {
            return;
        }
        if (step.store_pre_open_key) {
            pre_open_key_ = pre_open_key_for(view.clock_date);
        }
        if (step.store_last_start) {
            last_automatic_start_ms_.store(now_ms);
        }
    }
    // The schedule mutex is free again from here, so nobody waits on it while start() joins the
    // previous thread.
    if (step.pre_open) {
        log_info(kScoutChannel,
                 "Auto-scout: 15\u201320 minutes before the open \u2014 refresh leads, drop overnight dead names");
    }
    (void)start();
}

}  // namespace kestrune
