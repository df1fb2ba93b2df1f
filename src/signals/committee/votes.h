#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "signals/market_regime.h"
#include "signals/signal_records.h"

// The arithmetic that turns indicator votes into panel votes and panel votes
// into the committee's signed score. Pure functions. A vote whose value or
// weight is not finite counts as carrying no weight, so nothing here ever
// returns NaN.
namespace kestrune {

struct Vote {
    double value = 0;   // -1..1, positive bullish
    double weight = 0;  // 0 and above
    // One of the panels' fixed words: always text that outlives the vote.
    std::string_view label;
};

// A bare (value, weight) pair, as the committee's cluster lists use them.
struct VotePair {
    double value = 0;
    double weight = 0;
};

// Weighted mean of the weighted votes; weight = their total over the number
// of all votes; the label of the strongest labelled vote, else "NEUTRAL".
Vote combine_votes(const std::vector<Vote>& votes);

// A panel's vote: the votes summarised by direction bucket, then combined,
// with the label of the whole list.
Vote finish_panel(const std::vector<Vote>& votes, double dead_band);

// Two votes that agree add half of the smaller weight; two that disagree add
// both weights; an inactive vote drops out.
VotePair combine_vote_pair(double value1, double weight1, double value2, double weight2, double dead_band);

// A regime-aware reading of an oscillator around `centre`, -1..1.
double oscillator_vote(double value, const std::string& regime_class, bool up, bool down, double centre);

// The seven cluster votes, in this order.
struct ClusterVotes {
    VotePair trend;
    VotePair momentum;
    VotePair pattern;
    VotePair volatility;
    VotePair flow;
    VotePair structure;
    VotePair macro;
};

// The committee's second vote list, with agreeing context pairs merged.
std::vector<VotePair> rework_votes(const ClusterVotes& clusters, const std::string& pattern_label,
                                   const std::string& flow_label, const CommitteeVerdict& volatility_panel,
                                   const BookTape& tape, double dead_band);

double weighted_vote_mean(const std::vector<VotePair>& votes);
double vote_dispersion(const std::vector<VotePair>& votes);

// The record's regime class, "TRANSITION" when empty.
std::string regime_class_name(const MarketRegime& regime);

// The tape's market regime with the weight row of the book's regime class
// (classified from the daily snapshot, gaps filled from the trigger one, when
// the tape carries no class).
MarketRegime regime_weight_row(const BookTape& tape);

// The class, weights and factor of regime_weight_row, on an otherwise
// default record: what the votes need, without copying the tape's market
// readings and sector lists.
MarketRegime regime_class_weights(const BookTape& tape);

}  // namespace kestrune
