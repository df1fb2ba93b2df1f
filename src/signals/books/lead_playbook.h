#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "foundation/settings/settings_record.h"
#include "market/market_records.h"
#include "signals/playbook_signal.h"
#include "signals/signal_records.h"

// The step between the committee and an order: a slow tape's permission may
// borrow a faster tape's trigger, and a committee entry stands only when one
// playbook bids for it strongly enough to own its stop, target and exit.
namespace kestrune {

// Decision counts keyed "<book name>:<gate>", which the desk adds into its
// own counters.
using GateCounts = std::map<std::string, std::int64_t>;

// Adds one to "<book name>:<code>" (":<code>" for a tape of no book); does
// nothing without a map.
void count_gate(GateCounts* counts, std::optional<BookKind> book, const std::string& code);

// The playbook strength a lead needs; a hybrid entry asks for more, never
// above 0.95.
double lead_conviction_threshold(const SettingsRecord& settings, bool hybrid_used);

// Whether any fast verdict could upgrade `slow`: the hybrid entry is on and
// the slow verdict has permission, no entry and a score close enough to
// min_score.
bool hybrid_upgrade_possible(const CommitteeVerdict& slow, const SettingsRecord& settings);

// Replaces a slow verdict that has permission but no entry by a fast verdict
// that enters with size, when both scores are close enough to min_score.
// False (slow untouched) otherwise.
bool hybrid_entry_upgrade(CommitteeVerdict& slow, const CommitteeVerdict& fast, const SettingsRecord& settings);

// The lead playbook's trade plan.
struct LeadPlan {
    std::string name;
    double stop = 0;
    double target = 0;
    double ref_price = 0;  // last close of the lead bars
    std::string exit_kind;
};

struct LeadInputs {
    const std::vector<Bar>& bars;  // the fast bars after a hybrid upgrade, else the trigger bars
    const BookTape& tape;          // likewise
    const SettingsRecord& settings;
    bool short_side = false;
    const std::vector<Bar>* daily_bars = nullptr;
    bool hybrid = false;
    bool shadow = false;  // keep what the blocked-entry shadow needs
};

// What the blocked-entry shadow needs from the lead selection.
struct LeadShadow {
    PlaybookSignal first_bid;
    bool committee_sized = false;  // the committee's own verdict had a size
    CommitteeVerdict committee_verdict;
    double threshold = 0;
    std::string block_code;  // "playbook_regime_gate", "no_lead_strategy" or ""
};

struct LeadSelection {
    bool found = false;
    LeadPlan plan;
    LeadShadow shadow;  // filled only with `shadow` on
};

// Picks the lead for a "BUY" or "SAFE" verdict; without one the verdict
// becomes a wait. Counts the blocking gates into `counts`.
LeadSelection select_lead(CommitteeVerdict& verdict, const LeadInputs& in, GateCounts* counts);

// The strongest bid of the book's playbooks, other bids listed in `also_bid`
// when given.
PlaybookSignal strongest_bid(const LeadInputs& in, std::vector<std::string>* also_bid);

// The bid's plan with the lead bars' last close as reference.
LeadPlan lead_plan(const PlaybookSignal& bid, const std::vector<Bar>& bars);

}  // namespace kestrune
