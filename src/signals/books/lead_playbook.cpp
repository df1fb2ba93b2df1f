/*
 * Turns a committee entry into a trade plan owned by one playbook, or downgrades it to a wait.
 * Before that, hybrid_entry_upgrade may replace a slow verdict by a fast one, and the lead is then
 * chosen with a higher conviction threshold. select_lead edits the caller's verdict in place and
 * returns the plan and the shadow record separately. Gate counts go into a map the caller owns.
 */
#include "signals/books/lead_playbook.h"

#include <algorithm>

#include "foundation/text/number_text.h"
#include "signals/books/book_strategy.h"
#include "signals/books/playbooks.h"

namespace kestrune {
namespace {

constexpr double kHybridThresholdCap = 0.95;

std::string entry_line(const LeadPlan& plan, const std::string& description, bool short_side) {
    std::string line = plan.name + " - " + description + (short_side ? "  |  SHORT ~" : "  |  LONG ~") +
                       format_fixed(plan.ref_price, 2);
    // A stop or target of 0 means the playbook set none, so its part is left out.
    if (plan.stop > 0) line += "  |  SL " + format_fixed(plan.stop, 2);
    if (plan.target > 0) line += "  |  TP " + format_fixed(plan.target, 2);
    if (!plan.exit_kind.empty()) line += "  |  exit " + plan.exit_kind;
    return line;
}

}  // namespace

void count_gate(GateCounts* counts, std::optional<BookKind> book, const std::string& code) {
    if (counts) ++(*counts)[(book ? book_kind_name(*book) : std::string()) + ":" + code];
}

double lead_conviction_threshold(const SettingsRecord& settings, bool hybrid_used) {
    if (hybrid_used && settings.enable_hybrid_entry) {
        // With a minimum of 0.6 and an addition of 0.1 a hybrid needs 0.7; with 0.9 the sum of 1.0
        // is held at 0.95.
        return std::min(kHybridThresholdCap, settings.lead_conviction_min + settings.hybrid_lead_conviction_add);
    }
    return settings.lead_conviction_min;
}

bool hybrid_upgrade_possible(const CommitteeVerdict& slow, const SettingsRecord& settings) {
    if (!settings.enable_hybrid_entry || !slow.permission) return false;
    if (is_entry(slow.action)) return false;
    // Written as "not at least" so a NaN score never upgrades.
    return slow.score >= settings.min_score - settings.hybrid_slow_score_slack;
}

bool hybrid_entry_upgrade(CommitteeVerdict& slow, const CommitteeVerdict& fast, const SettingsRecord& settings) {
    if (!hybrid_upgrade_possible(slow, settings)) return false;
    // The fast score must clear a raised bar while the slow one had a lowered bar: with min_score
    // 60, an addition of 5 and a slack of 5, fast needs 65 and slow 55.
    if (!(fast.score >= settings.min_score + settings.hybrid_fast_score_add)) return false;
    if (!is_entry(fast.action)) return false;
    if (!(fast.size_mult > 0)) return false;
    // The whole slow verdict is overwritten, its reasons included. Permission is set afterwards
    // because it comes from the slow tape, whatever the fast verdict said.
    slow = fast;
    slow.permission = true;
    slow.reasons.insert(slow.reasons.begin(), "Hybrid: slow permission + fast trigger (score+" +
                                                  std::to_string(saturating_int64(settings.hybrid_fast_score_add)) +
                                                  ")");
    return true;
}

PlaybookSignal strongest_bid(const LeadInputs& in, std::vector<std::string>* also_bid) {
    return select_playbook(in.bars, in.tape, playbook_settings(in.settings), in.short_side, also_bid, in.daily_bars);
}

LeadPlan lead_plan(const PlaybookSignal& bid, const std::vector<Bar>& bars) {
    return LeadPlan{bid.name, bid.stop, bid.target, bars.empty() ? 0.0 : bars.back().close, bid.exit_kind};
}

LeadSelection select_lead(CommitteeVerdict& verdict, const LeadInputs& in, GateCounts* counts) {
    LeadSelection out;
    if (!is_entry(verdict.action)) return out;
    const double threshold = lead_conviction_threshold(in.settings, in.hybrid);
    std::vector<std::string> also_bid;
    PlaybookSignal bid = strongest_bid(in, &also_bid);
    if (in.shadow) {
        // Taken before the gates below clear the bid and zero the verdict's size, so the shadow
        // keeps what was wanted before the block.
        out.shadow.first_bid = bid;
        out.shadow.threshold = threshold;
        if (verdict.size_mult > 0) {
            out.shadow.committee_sized = true;
            out.shadow.committee_verdict = verdict;
        }
    }
    const std::optional<BookKind> book = in.tape.book;
    // Only a bid strong enough to lead is charged to the regime gate; a weaker one goes straight
    // to the no-lead branch.
    const bool convinced = plan_has_strategy(bid) && threshold <= bid.strength;
    if (convinced && !trend_book_strategy_ok(in.settings, in.short_side, in.tape.strategy)) {
        if (in.shadow) out.shadow.block_code = "playbook_regime_gate";
        // The emptied bid then enters the no-lead branch, so one blocked entry adds to both
        // "regime" and "no_lead_strategy", while the shadow keeps the first code.
        bid = PlaybookSignal{};
        verdict.reasons.push_back("Playbook regime gate: trend class does not match this book");
        count_gate(counts, book, "regime");
    }
    if (!plan_has_strategy(bid) || !(threshold <= bid.strength)) {
        if (in.shadow && out.shadow.block_code.empty()) out.shadow.block_code = "no_lead_strategy";
        verdict.action = EntryAction::wait;
        verdict.window = "ARMED";
        verdict.size_mult = 0;
        verdict.gate = "no_lead_strategy";
        verdict.reasons.push_back("No strategy has conviction to own this trade");
        count_gate(counts, book, "no_lead_strategy");
        return out;
    }
    out.found = true;
    out.plan = lead_plan(bid, in.bars);
    // A found lead leaves the verdict's action and size as the committee set them; only text is
    // added.
    verdict.reasons.insert(verdict.reasons.end(), also_bid.begin(), also_bid.end());
    verdict.entry_line = entry_line(out.plan, bid.description, in.short_side);
    verdict.reasons.push_back("Lead: " + bid.name + " (exit " + bid.exit_kind + ")");
    return out;
}

}  // namespace kestrune
