#include <string>
#include <utility>
#include <vector>

#include "foundation/text/number_text.h"
#include "signals/books/book_decision_internal.h"
#include "signals/books/book_strategy.h"
#include "signals/committee/entry_models.h"

// The blocked-entry shadow: what the trade behind a block would have been,
// for the desk's blocked-entry tracker.
namespace kestrune::book_decision {
namespace {

constexpr std::int64_t kShadowIntervalMs = 60'000;

bool starts_with(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

void set_shadow_plan(BookEvaluation& e, const PlaybookSignal& bid, const std::vector<Bar>& bars) {
    const LeadPlan plan = lead_plan(bid, bars);
    e.shadow_stop = plan.stop;
    e.shadow_target = plan.target;
    e.shadow_exit_kind = plan.exit_kind;
    e.shadow_lead_name = plan.name;
    e.shadow_ref_price = plan.ref_price;
}

// The lead playbook blocked a committee entry.
void lead_block_shadow(Run& run, LeadShadow& s) {
    BookEvaluation& e = run.eval;
    e.block_code = s.block_code;
    if (!s.committee_sized) {
        e.shadow_status = ShadowStatus::no_plan;
        return;
    }
    e.shadow_status = ShadowStatus::plan;
    e.shadow_verdict = std::move(s.committee_verdict);
    const bool had_bid = plan_has_strategy(s.first_bid);
    if (s.block_code == "playbook_regime_gate") {
        e.block_detail = s.first_bid.name + " in a " + run.tape.strategy + " trend class";
    } else if (had_bid) {
        e.block_detail = s.first_bid.name + " conviction " + format_fixed(s.first_bid.strength, 2) + " < " +
                         format_fixed(s.threshold, 2);
    } else {
        e.block_detail = "no strategy bid (book ATR bracket used)";
    }
    if (had_bid) set_shadow_plan(e, s.first_bid, run.lead_bars(run.hybrid));
}

// The tracker's code for a committee gate; "" for gates it does not follow.
std::string block_code_of_gate(const std::string& gate) {
    if (starts_with(gate, "veto_")) return gate == "veto_session" ? std::string() : gate;
    if (gate == "no_permission_systemic") return "perm_systemic_risk";
    if (gate == "no_permission_incoherent") return "perm_incoherent_momentum";
    if (gate == "no_permission_trend") return "perm";
    if (gate == "knife_shield" || gate == "toxic_flow") return gate;
    return {};
}

// At most one re-evaluation a minute per symbol and book. A stored time
// ahead of the clock (the wall clock was set back) does not hold it off.
bool shadow_throttled(BookMemory& memory, std::int64_t now_ms) {
    const std::int64_t last = memory.shadow_ms;
    if (last >= 1 && now_ms >= last && now_ms - last < kShadowIntervalMs) return true;
    memory.shadow_ms = now_ms;
    return false;
}

std::string blocking_reasons(const CommitteeVerdict& verdict) {
    std::string detail;
    for (const std::string& r : verdict.reasons) {
        if (!starts_with(r, "VETO: ") && r.find("Knife shield") == std::string::npos &&
            r.find("Toxic flow") == std::string::npos) {
            continue;
        }
        if (!detail.empty()) detail += "; ";
        detail += r;
    }
    return detail;
}

// While it lives, the decision's own tape has every committee gate waived:
// the shadow's read of it, made in place instead of on a copy.
class WaivedGates {
public:
    explicit WaivedGates(BookTape& tape) : tape_(tape), kept_(std::exchange(tape.gate_bypass, kGateBypassAll)) {}
    ~WaivedGates() { tape_.gate_bypass = kept_; }
    WaivedGates(const WaivedGates&) = delete;
    WaivedGates& operator=(const WaivedGates&) = delete;

private:
    BookTape& tape_;
    int kept_;
};

struct WaivedRead {
    CommitteeVerdict verdict;
    std::string permission;  // the verdict's permission code
};

// The committee again on the decision's tape with every gate waived; the
// shadow's status says whether a lead would have owned the trade it enters.
WaivedRead read_waived(Run& run) {
    BookEvaluation& e = run.eval;
    const WaivedGates waived_gates(run.tape);
    BookTape& waived = run.tape;
    WaivedRead out{run.run_committee(waived, CommitteeRead::waived), {}};
    CommitteeVerdict& again = out.verdict;
    const bool hybrid = try_hybrid_entry(run, waived, again, CommitteeRead::waived_swapped);
    e.shadow_status = ShadowStatus::no_plan;
    if (is_entry(again.action) && again.size_mult > 0) {
        const SwappedRead lead_read(waived, hybrid);
        const LeadInputs in{run.lead_bars(hybrid), waived, run.settings(), run.ctx.short_side,
                            run.ctx.daily_bars, hybrid, false};
        const PlaybookSignal bid = strongest_bid(in, nullptr);
        if (plan_has_strategy(bid) && lead_conviction_threshold(run.settings(), hybrid) <= bid.strength &&
            trend_book_strategy_ok(run.settings(), run.ctx.short_side, in.tape.strategy)) {
            e.shadow_status = ShadowStatus::plan;
            set_shadow_plan(e, bid, in.bars);
        }
    }
    out.permission = committee_permission(again, waived, run.settings());
    return out;
}

// A committee gate blocked the entry: run the committee again with every
// gate waived and see whether a lead would have owned that trade.
void gate_block_shadow(Run& run, std::string code) {
    BookEvaluation& e = run.eval;
    if (shadow_throttled(run.memory, run.clock.now_ms())) {
        e.shadow_status = ShadowStatus::skipped;
        return;
    }
    auto [again, permission] = read_waived(run);
    if (code == "perm") {
        code = permission.empty() ? "perm_closed" : "perm_" + permission;
    } else if (!starts_with(code, "perm_") && !permission.empty()) {
        e.also_blocked.push_back("perm_" + permission);
    }
    std::string detail = blocking_reasons(run.verdict);
    if (starts_with(code, "perm_")) {
        if (!detail.empty()) detail += "; ";
        detail += "trend " + again.trend_label + ", vol " + again.volatility_label + ", mom " + again.momentum_label +
                  ", macro " + again.macro_label + ", setup " + run.tape.strategy;
    }
    e.block_code = std::move(code);
    e.block_detail = std::move(detail);
    e.shadow_verdict = std::move(again);
}

}  // namespace

void blocked_entry_shadow(Run& run, LeadShadow& lead) {
    if (!lead.block_code.empty()) return lead_block_shadow(run, lead);
    std::string code = block_code_of_gate(run.verdict.gate);
    if (!code.empty()) gate_block_shadow(run, std::move(code));
}

}  // namespace kestrune::book_decision
