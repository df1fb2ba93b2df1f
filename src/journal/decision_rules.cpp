/*
 * Turns decision and blocked-entry events into the text a journal line needs: a record kind, a
 * summary to compare with the last one, the measured values beside their limits, and a key for
 * repeats. These are pure functions of the event and keep no state.
 */
#include "journal/decision_rules.h"

#include <cmath>
#include <cstdint>
#include <string_view>

#include "foundation/text/json_object_writer.h"

namespace kestrune {
namespace {

constexpr std::int64_t kBlockedEntryBucketMs = 900'000;

// Far past any score or signed S; keeps llround inside its range.
constexpr double kSummaryNumberLimit = 1e15;

std::string summary_number_text(double value) {
    // Infinities also become "nan". The test comes first because fmin would turn a NaN into the
    // limit.
    if (!std::isfinite(value)) return "nan";
    const double held = std::fmax(-kSummaryNumberLimit, std::fmin(kSummaryNumberLimit, value));
    return std::to_string(std::llround(held));
}

bool decision_fires_entry(const DecisionEvent& event) {
    return (event.action == "BUY" || event.action == "SAFE") && event.window == "FIRE";
}

}  // namespace

std::string decision_kind(const DecisionEvent& event) {
    // Holding wins: a BUY in a FIRE window on a held symbol is still a "hold_update".
    if (event.holding) return "hold_update";
    if (decision_fires_entry(event)) return "new_order";
    return "rejection";
}

std::string decision_summary(const DecisionEvent& event) {
    std::string summary;
    for (const std::string* part : {&event.book, &event.action, &event.window, &event.gate}) {
        summary += *part;
        summary += '|';
    }
    summary += summary_number_text(event.score);
    summary += '|';
    // Steps of 0.05 hide small drift: 0.51 and 0.52 both give 10, while 0.53 gives 11.
    summary += summary_number_text(event.signed_s * 20);
    summary += '|';
    summary += event.strategy;
    summary += '|';
    summary += event.exec_block;
    return summary;
}

// Keys go in alphabetical order. Each gap is positive on the passing side of its limit, so the
// short book subtracts the other way: a limit of -0.4 and a signed S of -0.5 give 0.1. The object
// is left open for the caller to close.
void write_decision_checks(const DecisionEvent& event, JsonObjectWriter& checks) {
    const SettingsRecord& s = event.settings;
    const double entry_s = event.short_book ? s.entry_s_short : s.entry_s_long;
    const double s_gap = event.short_book ? s.entry_s_short - event.signed_s : event.signed_s - s.entry_s_long;
    checks.number("day_rvol_min", s.day_rvol_min);
    checks.number("entry_s", entry_s);
    checks.number("max_spread_pct", s.max_spread_pct);
    checks.number("min_score", s.min_score);
    checks.number("rvol", event.rvol);
    checks.boolean("rvol_applies", std::string_view(event.book).starts_with("day"));
    checks.number("rvol_gap", event.rvol - s.day_rvol_min);
    checks.number("s_gap", s_gap);
    checks.number("score", event.score);
    checks.number("score_gap", event.score - s.min_score);
    checks.number("signed_s", event.signed_s);
    checks.number("spread_gap", s.max_spread_pct - event.spread_pct);
    checks.number("spread_pct", event.spread_pct);
}

std::string decision_checks_text(const DecisionEvent& event) {
    std::string text;
    JsonObjectWriter checks(text);
    write_decision_checks(event, checks);
    checks.close();
    return text;
}

std::string blocked_entry_key(const BlockedEntryEvent& event) {
    // Buckets are fixed slots, not a time since the last block: 1,799,999 falls in 1 and 1,800,000
    // in 2. Times below 1 share bucket 0.
    const std::int64_t bucket = event.ts_ms < 1 ? 0 : event.ts_ms / kBlockedEntryBucketMs;
    std::string key = event.symbol;
    key += '|';
    key += event.book;
    key += '|';
    key += event.block_reason;
    key += '|';
    key += std::to_string(bucket);
    return key;
}

}  // namespace kestrune
