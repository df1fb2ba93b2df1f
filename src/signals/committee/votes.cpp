/*
 * Reduces weighted votes to single values, without shared state. A panel's list goes through
 * finish_panel, which takes its label from combine_votes, sorts the votes by direction into
 * BucketSummary objects and reduces those summaries, so that many agreeing items do not pile up
 * their full weight. rework_votes applies the same idea across clusters, and yields a list of the
 * kind weighted_vote_mean and vote_dispersion accept. The last functions find the tape's regime
 * class and fill its row of weights.
 */
#include "signals/committee/votes.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <iterator>
#include <span>

#include "signals/committee/committee_adjustments.h"
#include "signals/indicators/regime_classifier.h"

namespace kestrune {
namespace {

constexpr double kMinWeight = 1e-9;

bool weighs(double value, double weight) { return std::isfinite(value) && std::isfinite(weight) && weight > kMinWeight; }

// Mean and dispersion count any positive weight; the reductions above
// 1e-9 only.
bool counts(const VotePair& v) { return std::isfinite(v.value) && std::isfinite(v.weight) && v.weight > 0; }

// The dead band is exclusive: a value of exactly dead_band is not active.
bool active(double value, double weight, double dead_band) {
    return std::isfinite(value) && std::isfinite(weight) && weight > 0 && std::abs(value) > dead_band;
}
bool active(const VotePair& v, double dead_band) { return active(v.value, v.weight, dead_band); }

// Weight of a group of agreeing votes: the largest, plus half of the rest.
double group_weight(const std::vector<VotePair>& votes) {
    double max_weight = 0;
    double total = 0;
    for (const VotePair& v : votes) {
        max_weight = std::max(max_weight, v.weight);
        total += v.weight;
    }
    return votes.size() == 1 ? votes.front().weight : max_weight + (total - max_weight) * 0.5;
}

// Does not test for non-finite numbers; rework_votes passes it active votes only, which are
// finite.
double mean_of(const std::vector<VotePair>& votes) {
    double weighted = 0;
    double total = 0;
    for (const VotePair& v : votes) {
        weighted += v.value * v.weight;
        total += v.weight;
    }
    return total > 0 ? weighted / total : 0;
}

// Value-weighted reduction shared by combine_votes and finish_panel, over
// anything with value and weight members.
template <typename Votes>
Vote reduce(const Votes& votes) {
    double total = 0;
    double weighted = 0;
    for (const auto& v : votes) {
        if (!weighs(v.value, v.weight)) continue;
        total += v.weight;
        weighted += v.value * v.weight;
    }
    Vote out;
    if (total > kMinWeight) {
        out.value = clamp_unit(weighted / total);
        // Divides by the full list size, including votes skipped above, so unusable votes lower
        // the weight but not the value. Weights 0.5 and 0.7 beside one skipped vote give 1.2 / 3 =
        // 0.4.
        out.weight = std::clamp(total / static_cast<double>(std::size(votes)), 0.0, 1.0);
    }
    return out;
}

// One direction bucket of a panel's votes, summarised as its votes arrive
// (panels run on every evaluation, so no list is kept): a lone vote stands
// as it is; several give the weighted mean of the active ones with the
// weight of a group of agreeing votes, or an empty vote when none is active.
class BucketSummary {
public:
    void add(const VotePair& v, double dead_band) {
        // The first vote is kept before the activity test, so that a lone vote inside the dead
        // band still stands with its weight.
        if (count_++ == 0) first_ = v;
        if (!active(v, dead_band)) return;
        ++active_count_;
        max_weight_ = std::max(max_weight_, v.weight);
        total_ += v.weight;
        weighted_ += v.value * v.weight;
    }

    bool empty() const { return count_ == 0; }

    VotePair summary() const {
        if (count_ == 1) return first_;
        if (active_count_ == 0) return {};
        const double mean = total_ > 0 ? weighted_ / total_ : 0;
        // As group_weight: the largest, plus half of the rest.
        const double weight = active_count_ == 1 ? total_ : max_weight_ + (total_ - max_weight_) * 0.5;
        return {mean, weight};
    }

private:
    // Counts every vote added, active or not; the sums below take in active votes only.
    std::size_t count_ = 0;
    VotePair first_;
    std::size_t active_count_ = 0;
    double max_weight_ = 0;
    double total_ = 0;
    double weighted_ = 0;
};

void add_if_weighted(std::vector<VotePair>& out, const VotePair& v) {
    if (v.weight > 0) out.push_back(v);
}

bool same_sign(const VotePair& a, const VotePair& b) { return a.value * b.value > 0; }

// The daily snapshot when valid, else the trigger one, with the daily
// snapshot's unset readings taken from the trigger snapshot.
IndicatorSnapshot regime_reference(const BookTape& tape) {
    const IndicatorSnapshot& trigger = tape.trigger;
    IndicatorSnapshot ref = tape.daily.valid ? tape.daily : trigger;
    if (ref.adx <= 0) ref.adx = trigger.adx;
    if (ref.hurst == 0) ref.hurst = trigger.hurst;
    if (ref.choppiness == 50 && trigger.choppiness != 50) ref.choppiness = trigger.choppiness;
    if (ref.bandwidth_percentile == 50) ref.bandwidth_percentile = trigger.bandwidth_percentile;
    if (ref.atr_percentile == 50) ref.atr_percentile = trigger.atr_percentile;
    if (ref.volume_ratio50 == 1) ref.volume_ratio50 = trigger.volume_ratio50;
    if (ref.squeeze == "OFF" || ref.squeeze.empty()) ref.squeeze = trigger.squeeze;
    return ref;
}

// The class the tape files its weights under, before it is matched to a
// weight row. The reference snapshot is copied only when the tape carries
// no class of its own.
std::string tape_regime_class(const BookTape& tape) {
    return tape.regime_class.empty() ? classify_regime(regime_reference(tape)) : tape.regime_class;
}

// regime_reference(tape).choppiness without copying the snapshot.
double reference_choppiness(const BookTape& tape) {
    const IndicatorSnapshot& trigger = tape.trigger;
    // Must follow the same snapshot choice and the same test for 50 as regime_reference, or the
    // row's choppiness would differ from the one used to classify.
    const double own = tape.daily.valid ? tape.daily.choppiness : trigger.choppiness;
    return own == 50 && trigger.choppiness != 50 ? trigger.choppiness : own;
}

// A band label settles it, and any other named structure rules it out. With no label, price must
// sit more than 0.08 from the middle of a real 20-bar range, so 0.6 passes and 0.55 does not, and
// there must be no low sweep.
bool at_band_extreme(const std::string& structure_label, const IndicatorSnapshot& trigger) {
    if (structure_label == "AT LOWER BAND" || structure_label == "AT UPPER BAND") return true;
    if (structure_label != "NONE" && !structure_label.empty()) return false;
    return !trigger.low_sweep && trigger.range_high20 > trigger.range_low20 &&
           std::abs(trigger.range_position20 - 0.5) > 0.08;
}

}  // namespace

Vote combine_votes(const std::vector<Vote>& votes) {
    Vote out = reduce(votes);
    const Vote* strongest = nullptr;
    for (const Vote& v : votes) {
        if (!weighs(v.value, v.weight) || v.label.empty()) continue;
        // Strength is size times weight, so 0.7 at 0.85 (0.595) beats 0.85 at 0.55 (0.468). The
        // strict comparison keeps the earlier vote on a tie, which makes list order matter.
        if (strongest == nullptr || std::abs(v.value) * v.weight > std::abs(strongest->value) * strongest->weight) {
            strongest = &v;
        }
    }
    // A weighted result with no labelled vote keeps an empty label; only a
    // list with no weight at all reads as "NEUTRAL".
    if (strongest != nullptr) {
        out.label = strongest->label;
    } else if (!(out.weight > 0)) {
        out.label = "NEUTRAL";
    }
    return out;
}

// Two votes of 0.6 and one of -0.6, each weighing 0.5, become an upward 0.6 at 0.75 and a downward
// -0.6 at 0.5. The result is 0.15 / 1.25 = 0.12, where a plain mean would give 0.2. The weight is
// 1.25 / 2 = 0.625, averaged over the filled buckets and not over the items.
Vote finish_panel(const std::vector<Vote>& votes, double dead_band) {
    const Vote overall = combine_votes(votes);
    BucketSummary up;
    BucketSummary down;
    BucketSummary flat;
    for (const Vote& v : votes) {
        // Skipped votes must not reach a bucket, since a bucket keeps a lone vote unchecked.
        if (!weighs(v.value, v.weight)) continue;
        (v.value > dead_band ? up : v.value < -dead_band ? down : flat).add({v.value, v.weight}, dead_band);
    }
    std::array<VotePair, 3> summaries;
    std::size_t count = 0;
    for (const BucketSummary* bucket : {&up, &down, &flat}) {
        if (!bucket->empty()) summaries[count++] = bucket->summary();
    }
    // Reached when no vote carries weight, including an empty list; the value is then zero.
    if (count == 0) return {0, overall.weight, overall.label};
    Vote out = reduce(std::span<const VotePair>(summaries.data(), count));
    out.label = overall.label;
    return out;
}

VotePair combine_vote_pair(double value1, double weight1, double value2, double weight2, double dead_band) {
    const bool first = active(value1, weight1, dead_band);
    const bool second = active(value2, weight2, dead_band);
    if (!first && !second) return {};
    if (!second) return {value1, weight1};
    if (!first) return {value2, weight2};
    const double total = weight1 + weight2;
    const double value = total > 0 ? (value1 * weight1 + value2 * weight2) / total : 0;
    if (value1 * value2 > 0) return {value, std::max(weight1, weight2) + std::min(weight1, weight2) * 0.5};
    return {value, total};
}

// A range fades the oscillator and other regimes mostly follow it. With a centre of 50, a value of
// 70 votes -0.8 in RANGE and 0.67 in TRANSITION. With both or neither direction set, it follows at
// the gentler slope of 30.
double oscillator_vote(double value, const std::string& regime_class, bool up, bool down, double centre) {
    const double d = value - centre;
    if (regime_class == "RANGE") return clamp_unit(-d / 25);
    if (regime_class == "TRANSITION") return clamp_unit(d / 30);
    // A shallow dip in an uptrend is a fixed buy: with a centre of 50, a value of 40 votes 0.5,
    // but 39 counts as real weakness and votes -0.44. The next line mirrors this for downtrends.
    if (up && !down) return centre - 10 <= value && value < centre ? 0.5 : clamp_unit(d / 25);
    if (down && !up) return centre < value && value <= centre + 10 ? -0.5 : clamp_unit(d / 25);
    return clamp_unit(d / 30);
}

std::vector<VotePair> rework_votes(const ClusterVotes& c, const std::string& pattern_label,
                                   const std::string& flow_label, const CommitteeVerdict& volatility_panel,
                                   const BookTape& tape, double dead_band) {
    // Clusters that tend to say the same thing are merged only when both are active and agree in
    // sign; otherwise each stays a separate vote.
    const bool trend_structure =
        active(c.trend, dead_band) && active(c.structure, dead_band) && same_sign(c.trend, c.structure);
    const bool pattern_structure = active(c.pattern, dead_band) && active(c.structure, dead_band) &&
                                   (pattern_label == "OVERSOLD" || pattern_label == "OVERBOUGHT") &&
                                   at_band_extreme(volatility_panel.structure_label, tape.trigger) &&
                                   same_sign(c.pattern, c.structure);
    const bool momentum_flow = flow_label == "VOL SURGE" && active(c.momentum, dead_band) &&
                               active(c.flow, dead_band) && same_sign(c.momentum, c.flow);

    std::vector<VotePair> out;
    out.reserve(8);  // every cluster and the committee's probability vote
    // Structure belongs to both pairs here, so all three go into one group; merging the pairs
    // separately would count structure twice.
    if (trend_structure && pattern_structure) {
        std::vector<VotePair> group;
        for (const VotePair& v : {c.trend, c.structure, c.pattern}) {
            if (active(v, dead_band)) group.push_back(v);
        }
        out.push_back({mean_of(group), group_weight(group)});
    } else if (trend_structure) {
        out.push_back(combine_vote_pair(c.trend.value, c.trend.weight, c.structure.value, c.structure.weight, dead_band));
        // Votes left out of a merge are kept even inside the dead band, where they still dilute
        // the mean.
        add_if_weighted(out, c.pattern);
    } else if (pattern_structure) {
        out.push_back(
            combine_vote_pair(c.pattern.value, c.pattern.weight, c.structure.value, c.structure.weight, dead_band));
        add_if_weighted(out, c.trend);
    } else {
        add_if_weighted(out, c.trend);
        add_if_weighted(out, c.structure);
        add_if_weighted(out, c.pattern);
    }
    if (momentum_flow) {
        out.push_back(combine_vote_pair(c.momentum.value, c.momentum.weight, c.flow.value, c.flow.weight, dead_band));
    } else {
        add_if_weighted(out, c.momentum);
        add_if_weighted(out, c.flow);
    }
    add_if_weighted(out, c.volatility);
    add_if_weighted(out, c.macro);
    return out;
}

double weighted_vote_mean(const std::vector<VotePair>& votes) {
    double weighted = 0;
    double total = 0;
    for (const VotePair& v : votes) {
        if (!counts(v)) continue;
        weighted += v.value * v.weight;
        total += v.weight;
    }
    return total > 0 ? weighted / total : 0;
}

// The weighted standard deviation around the mean. Votes of 0.6 and -0.2 with equal weights have a
// mean of 0.2 and a dispersion of 0.4; one vote alone, or none, gives 0. The loop must skip the
// same votes as weighted_vote_mean, or the spread would be taken around a mean of different votes.
double vote_dispersion(const std::vector<VotePair>& votes) {
    const double mean = weighted_vote_mean(votes);
    double spread = 0;
    double total = 0;
    for (const VotePair& v : votes) {
        if (!counts(v)) continue;
        spread += v.weight * (v.value - mean) * (v.value - mean);
        total += v.weight;
    }
    return total > 0 ? std::sqrt(spread / total) : 0;
}

std::string regime_class_name(const MarketRegime& regime) {
    return regime.regime_class.empty() ? "TRANSITION" : regime.regime_class;
}

MarketRegime regime_weight_row(const BookTape& tape) {
    // Starts from a copy of the tape's regime, so the market readings that regime_weights leaves
    // alone carry over and the tape stays unchanged.
    MarketRegime regime = tape.regime;
    regime_weights(regime, tape_regime_class(tape));
    // Set after the weights are filled, so this value is the one that stands.
    regime.choppiness = reference_choppiness(tape);
    return regime;
}

MarketRegime regime_class_weights(const BookTape& tape) {
    // Starts from a blank row, so nothing from the tape's market regime comes through except by
    // way of the class.
    MarketRegime row;
    regime_weights(row, tape_regime_class(tape));
    return row;
}

}  // namespace kestrune
