#include "signals/books/book_decision.h"

#include <algorithm>
#include <utility>

#include "foundation/text/number_text.h"
#include "foundation/text/ticker.h"
#include "foundation/time/eastern_time.h"
#include "signals/bars/bar_resampling.h"
#include "signals/calibration/pwin_calibration.h"
#include "signals/books/book_decision_internal.h"
#include "signals/books/book_strategy.h"
#include "signals/committee/committee.h"
#include "signals/committee/footprint.h"
#include "signals/committee/htf_context.h"
#include "signals/indicators/indicator_snapshot.h"

namespace kestrune {
namespace {

using book_decision::Run;

constexpr std::size_t kMaxBarsAnalysed = 420;
constexpr std::size_t kMinDayBars = 120;
constexpr std::size_t kMinSwingBars = 80;
constexpr std::size_t kMinFastBars = 20;
constexpr std::size_t kMinDailyForWeekly = 40;
constexpr std::size_t kMinWeeklyBars = 20;
constexpr double kSwingShortEntryCeiling = -0.35;
constexpr double kSwingShortEntryLine = -0.45;
constexpr int kOpenMinute = 9 * 60 + 30;
constexpr std::int64_t kMillisecondStamp = 100'000'000'000;

const SettingsRecord& default_settings() {
    static const SettingsRecord settings;
    return settings;
}

const std::vector<Bar>& no_bars() {
    static const std::vector<Bar> bars;
    return bars;
}

// Steps 1 and 2: the book, its settings copy and the series' kind.
void start_evaluation(Run& run) {
    BookEvaluation& e = run.eval;
    e.book = run.ctx.book;
    e.settings = run.ctx.settings ? *run.ctx.settings : default_settings();
    // The swing short book needs a decisively negative S to enter; a looser
    // line would short every soft patch of an uptrend.
    if (e.book == BookKind::swing_short && e.settings.entry_s_short > kSwingShortEntryCeiling) {
        e.settings.entry_s_short = kSwingShortEntryLine;
    }
    e.trigger_label = run.ctx.trigger ? run.ctx.trigger->label : std::string();
    run.day = run.ctx.trigger && run.ctx.trigger->day;
    e.day = run.day;
    e.short_side = run.ctx.short_side;
}

bool enough_bars(const Run& run) {
    const std::size_t have = run.ctx.trigger ? run.ctx.trigger->bars.size() : 0;
    return have >= (run.day ? kMinDayBars : kMinSwingBars);
}

// The snapshot of the analysed tail `bars` of a series, kept with the desk's
// snapshots of the symbol when it hands them out.
IndicatorSnapshot snapshot_of(const Run& run, const std::vector<Bar>& bars, int period) {
    if (!run.ctx.shared_snapshots) return build_indicator_snapshot(bars, period, run.clock);
    return run.ctx.shared_snapshots->intraday(bars, period, run.clock.now_ms());
}

// Steps 4 to 10: the desk's tape, the snapshots built straight into it and
// its market data, identity, price and strategy.
void fill_tape_basics(Run& run) {
    const BookDecisionContext& ctx = run.ctx;
    BookTape& t = run.tape;
    if (ctx.base_tape) t = *ctx.base_tape;
    const int period = snapshot_rsi_period(run.settings().RSI_PERIOD);
    run.trigger_tail.take(&ctx.trigger->bars);
    run.fast_tail.take(ctx.fast_bars);
    t.trigger = snapshot_of(run, run.trigger_bars(), period);
    if (run.fast_bars().size() >= kMinFastBars) {
        IndicatorSnapshot fast = snapshot_of(run, run.fast_bars(), period);
        run.fast_valid = fast.valid;
        if (run.fast_valid) t.fast = std::move(fast);
    }
    merge_trigger_zones(t.trigger, *ctx.trigger, ctx.daily_bars);
    // Assigned apart: one conditional of a record and a temporary would copy
    // the record into a temporary first.
    if (ctx.daily_snapshot) {
        t.daily = *ctx.daily_snapshot;
    } else {
        t.daily = IndicatorSnapshot{};
    }
    t.regime = ctx.regime;
    t.symbol = ctx.symbol;
    t.book = ctx.book;
    t.sector = ctx.sector;
    t.price = ctx.price;
    t.trigger_label = run.eval.trigger_label;
    t.day_book = run.day;
    t.short_side = ctx.short_side;
    t.holding = ctx.holding;
    // Outside the session the last print is yesterday's; the pre-market
    // price says where the stock is now.
    if (ctx.market_state != "open" && ctx.quote_reference_price > 0) t.price = ctx.quote_reference_price;
    t.strategy = daily_trend_strategy(t.daily, t.price, run.settings().SCORE_ADX_TREND, ctx.short_side);
    const double bid = ctx.quote.bid;
    const double ask = ctx.quote.ask;
    if (bid > 0 && ask > 0) {
        const double mid = (bid + ask) / 2;
        if (mid > 0) t.spread_pct = (ask - bid) / mid * 100;
    }
}

// The regime class of the daily snapshot, or of the trigger's without a
// valid daily one; a basis with no squeeze reading borrows the trigger's.
// The daily snapshot lends itself for the read instead of being copied.
std::string classify_regime_of(BookTape& t) {
    if (!t.daily.valid) return classify_regime(t.trigger);
    if (t.daily.squeeze != "OFF" && !t.daily.squeeze.empty()) return classify_regime(t.daily);
    std::string own = std::exchange(t.daily.squeeze, t.trigger.squeeze);
    std::string regime_class = classify_regime(t.daily);
    t.daily.squeeze = std::move(own);
    return regime_class;
}

// Step 11: account drawdown, borrow and the stabilised regime class.
void fill_desk_state(Run& run) {
    const BookDecisionContext& ctx = run.ctx;
    BookTape& t = run.tape;
    if (ctx.equity_peak > 0 && ctx.equity > 0) {
        t.drawdown_pct = std::max(0.0, (ctx.equity_peak - ctx.equity) / ctx.equity_peak * 100);
    }
    t.easy_to_borrow = ctx.easy_to_borrow != nullptr &&
                       ctx.easy_to_borrow->contains(validate_ticker(ctx.symbol).value_or(std::string()));

    // The class moves at most once per new trigger bar, so repeated passes
    // on one bar do not feed the hysteresis the same sighting again.
    const std::int64_t bar_ms = run.trigger_bars().back().t_ms;
    BookMemory& memory = run.memory;
    if (!memory.regime_label.current.empty() && memory.regime_bar_ms == bar_ms) {
        t.regime_class = memory.regime_label.current;
        return;
    }
    memory.regime_bar_ms = bar_ms;
    t.regime_class = label_hysteresis(memory.regime_label, classify_regime_of(t),
                                      std::max(1, run.settings().regime_dwell_bars));
}

// Steps 12 to 14: Eastern session time, weekly bars and the event flags.
void fill_calendar(Run& run) {
    const BookDecisionContext& ctx = run.ctx;
    BookTape& t = run.tape;
    std::int64_t seconds = ctx.clock.timestamp;
    if (seconds > kMillisecondStamp) seconds /= 1000;
    if (seconds < 1) seconds = run.clock.now_ms() / 1000;
    const EasternTime et = eastern_parts(seconds * 1000);
    int minute_of_day = -1;
    if (et.year >= 1) {
        t.session_size_factor = day_size_by_time(et.hour, et.minute, t.day_book);
        minute_of_day = et.hour * 60 + et.minute;
        t.minutes_from_open = minute_of_day - kOpenMinute;
    }

    if (ctx.daily_bars && ctx.daily_bars->size() >= kMinDailyForWeekly) {
        const auto build = [&] {
            const std::vector<Bar> weekly = weekly_from_daily(*ctx.daily_bars);
            return weekly.size() >= kMinWeeklyBars ? build_htf_snapshot(weekly) : t.weekly;
        };
        if (ctx.shared_snapshots) {
            t.weekly = ctx.shared_snapshots->find_or_build(*ctx.daily_bars, SnapshotKind::weekly, 0, build);
        } else {
            t.weekly = build();
        }
    }

    if (ctx.events.any) {
        const std::string date = ctx.clock.date.size() >= 10 ? ctx.clock.date : std::string();
        if (ctx.events.in_blackout) t.event_blackout = ctx.events.in_blackout(ctx.symbol, date, minute_of_day);
        if (!t.event_blackout && ctx.events.within_3_days) t.event_near = ctx.events.within_3_days(ctx.symbol, date);
    }
}

// Step 15: the live range bars and order flow of a day book.
void fill_live_range(Run& run) {
    BookTape& t = run.tape;
    const LiveRangeQuery query{run.ctx.short_side, t.price, t.trigger.vwap, t.trigger.bb_lower, t.trigger.bb_upper,
                               run.clock.now_ms()};
    LiveRangeReading r =
        run.ctx.live_range ? run.ctx.live_range(query) : read_live_range(nullptr, nullptr, query);
    if (!r.check.veto && !r.check.obi_opposing && r.fib_pull_strength > 0) {
        t.fib_tilt = run.ctx.short_side ? -r.fib_pull_strength : r.fib_pull_strength;
    }
    t.band_valid = r.band.valid;
    t.band_squeezed = r.band.squeezed;
    t.band_opening_above = r.band.opening_above;
    t.band_opening_below = r.band.opening_below;
    t.band_width_change = r.band.width_change;
    t.band_ctx_valid = r.band.valid;
    t.band_ctx_coiled = r.band.squeezed;
    t.band_ctx_width_change = r.band.width_change;
    t.band_ctx_opening_above = r.band.opening_above;
    t.micro_score = r.check.veto ? 0 : r.check.score;
    t.micro_veto = r.check.veto;
    t.micro_text = std::move(r.check.text);
}

// Step 16: the hourly flow and the 4-hour context of a swing book.
void fill_swing_context(Run& run) {
    BookTape& t = run.tape;
    if (run.settings().enable_swing_flow) {
        MicroCheck flow = hourly_flow_size_rule(run.trigger_bars(), run.ctx.short_side);
        t.flow_size_factor = flow.score;
        t.flow_opposes = flow.veto;
        t.flow_text = std::move(flow.text);
    }
    const std::vector<Bar>& daily = run.ctx.daily_bars ? *run.ctx.daily_bars : no_bars();
    copy_htf_context_into_tape(t, htf_context_size_rule(run.trigger_bars(), daily, t.price, run.ctx.short_side));
}

// Steps 17 to 21: committee, hybrid entry, gate count and lead playbook.
void decide(Run& run) {
    if (!run.ctx.committee) run.memory.committee.open(run.tape, run.settings(), pwin_generation());
    run.verdict = run.run_committee(run.tape, CommitteeRead::plain);
    run.hybrid = book_decision::try_hybrid_entry(run, run.tape, run.verdict, CommitteeRead::swapped);
    const std::optional<BookKind> book = run.tape.book;
    count_gate(run.ctx.gate_counts, book, run.verdict.gate.empty() ? std::string("unknown") : run.verdict.gate);
    if (run.hybrid) count_gate(run.ctx.gate_counts, book, "hybrid_fast_entry");

    const bool shadow_on = run.ctx.shadow_wanted && !run.ctx.holding && run.ctx.market_state == "open";
    LeadSelection lead = [&] {
        const book_decision::SwappedRead lead_read(run.tape, run.hybrid);
        const LeadInputs in{run.lead_bars(run.hybrid), run.tape, run.settings(), run.ctx.short_side,
                            run.ctx.daily_bars, run.hybrid, shadow_on};
        return select_lead(run.verdict, in, run.ctx.gate_counts);
    }();
    if (lead.found) {
        const LeadPlan& plan = lead.plan;
        run.eval.lead_name = plan.name;
        run.eval.lead_stop = plan.stop;
        run.eval.lead_target = plan.target;
        run.eval.lead_ref_price = plan.ref_price;
        run.eval.exit_kind = plan.exit_kind;
    }
    if (shadow_on) book_decision::blocked_entry_shadow(run, lead.shadow);
}

// Step 23: live bands that argue against the entry make it smaller; they
// never make it larger.
void band_size_notes(Run& run) {
    const BookTape& t = run.tape;
    CommitteeVerdict& v = run.verdict;
    if (run.ctx.holding || !t.band_valid || !is_entry(v.action)) return;
    MicroBandState bands;
    bands.valid = true;
    bands.squeezed = t.band_squeezed;
    bands.opening_above = t.band_opening_above;
    bands.opening_below = t.band_opening_below;
    bands.width_change = t.band_width_change;
    const bool short_side = run.ctx.short_side;
    const double f = strategy_size_factor(bands, t.strategy, run.eval.lead_name, short_side);
    if (f < 1 && v.size_mult > 0) {
        v.size_mult = std::min(v.size_mult, std::max(0.25, v.size_mult * f));
        if (short_side ? bands.opening_above : bands.opening_below) {
            v.reasons.push_back("Live bands are walking against this entry — smaller size, the committee still decides");
        } else if (is_fade_strategy(bands, t.strategy)) {
            v.reasons.push_back("Micro squeeze — smaller fade, the tape still has to want the trade");
        } else {
            v.reasons.push_back("Micro bandwidth is flat — smaller breakout, the 5-minute lead still decides");
        }
    } else if (is_breakout_strategy(run.eval.lead_name) && t.band_width_change > 0) {
        v.reasons.push_back("Micro bands opening — breakout has live bandwidth behind it");
    }
}

}  // namespace

namespace book_decision {

void AnalysedTail::take(const std::vector<Bar>* series) {
    if (!series) return;
    if (series->size() <= kMaxBarsAnalysed) {
        bars_ = series;
        return;
    }
    copy_.assign(series->end() - static_cast<std::ptrdiff_t>(kMaxBarsAnalysed), series->end());
    bars_ = &copy_;
}

Run::Run(const BookDecisionContext& c, BookEvaluation& evaluation)
    : ctx(c),
      clock(c.time_source ? *c.time_source : system_clock()),
      scratch_memory(c.memory ? std::nullopt : std::optional<BookMemory>(std::in_place)),
      memory(c.memory ? *c.memory : *scratch_memory),
      eval(evaluation) {}

CommitteeVerdict Run::run_committee(const BookTape& t, CommitteeRead read) const {
    if (ctx.committee) return ctx.committee(t, settings());
    if (const CommitteeVerdict* kept = memory.committee.find(read)) return *kept;
    const bool swapped = read == CommitteeRead::swapped || read == CommitteeRead::waived_swapped;
    CommitteeVerdict verdict = evaluate_committee(t, settings(), heard[swapped ? 1 : 0]);
    memory.committee.keep(read, verdict);
    return verdict;
}

bool try_hybrid_entry(const Run& run, BookTape& tape, CommitteeVerdict& verdict, CommitteeRead swapped_read) {
    if (!run.settings().enable_hybrid_entry || run.fast_bars().size() < kMinFastBars || !run.fast_valid) {
        return false;
    }
    // A verdict no fast read could upgrade spares the committee that read.
    if (!hybrid_upgrade_possible(verdict, run.settings())) return false;
    // The faster series decides the trigger; the slow one stands behind it.
    const CommitteeVerdict fast = [&] {
        const SwappedRead fast_read(tape);
        return run.run_committee(tape, swapped_read);
    }();
    return hybrid_entry_upgrade(verdict, fast, run.settings());
}

}  // namespace book_decision

LiveRangeReading read_live_range(const RangeBarBuilder* builder, const OrderFlowTape* flow,
                                 const LiveRangeQuery& query) {
    LiveRangeReading r;
    if (builder) {
        if (plan_has_strategy(fibonacci_scalp(*builder, query.price, query.short_side))) {
            r.fib_pull_strength = builder->fib_pull_strength(query.short_side);
        }
        r.band = builder->band_state(query.price);
        r.band_pull_strength = builder->band_pull_strength(query.short_side);
    }
    static const OrderFlowTape empty_flow;
    MicroVetoInput input;
    input.short_side = query.short_side;
    input.fib_pull_strength = r.fib_pull_strength;
    input.price = query.price;
    input.vwap = query.vwap;
    input.bb_lower = query.bb_lower;
    input.bb_upper = query.bb_upper;
    input.band_pull_strength = r.band_pull_strength;
    input.band_upper = r.band.upper;
    input.band_lower = r.band.lower;
    input.now_ms = query.now_ms;
    r.check = micro_veto(flow ? *flow : empty_flow, input);
    return r;
}

BookEvaluation evaluate_book_decision(const BookDecisionContext& context) {
    // Returned by name, so the evaluation is made where the caller keeps it.
    BookEvaluation evaluation;
    Run run(context, evaluation);
    start_evaluation(run);
    if (!enough_bars(run)) return evaluation;
    fill_tape_basics(run);
    fill_desk_state(run);
    fill_calendar(run);
    if (run.day && run.settings().enable_fib_scalp) fill_live_range(run);
    if (!run.day) fill_swing_context(run);
    decide(run);
    band_size_notes(run);
    run.eval.evaluated = true;
    return evaluation;
}

}  // namespace kestrune
