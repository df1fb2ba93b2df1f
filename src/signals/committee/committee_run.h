#pragma once

#include <optional>
#include <string>
#include <vector>

#include "foundation/settings/settings_record.h"
#include "signals/calibration/pwin_query.h"
#include "signals/committee/committee.h"
#include "signals/committee/votes.h"
#include "signals/market_regime.h"
#include "signals/signal_records.h"

// The working state of one committee evaluation and its step groups, shared
// by the files of the committee only.
namespace kestrune::committee {

inline constexpr double kDeadBand = 0.08;

using Panels = HeardPanels;

struct Run {
    Run(const BookTape& t, const SettingsRecord& s, std::optional<Panels>& h) : tape(t), settings(s), heard(h) {
        verdict.reasons.reserve(8);  // an evaluation gives a handful of reasons; grow once
    }

    const BookTape& tape;
    const SettingsRecord& settings;
    std::optional<Panels>& heard;  // set by hear_panels
    CommitteeVerdict verdict;

    bool toxic = false;
    bool systemic = false;
    bool incoherent = false;

    MarketRegime regime_row;
    std::string regime_class;

    ClusterVotes clusters;  // every slot, weight 0 included
    std::vector<VotePair> raw;
    std::vector<VotePair> reworked;

    PwinResult estimate;
    bool bloc_active = false;
    VotePair probability_pair;

    double raw_s = 0;
    int weighted_count = 0;
    double agree_sum = 0;
    double agree_weight = 0;
    bool opposition = false;

    bool long_permission = false;
    bool short_permission = false;
    double htf_rsi = 50;

    bool vetoed = false;
    std::string veto_code;

    double context_factor = 1;
    double m1 = 0;
    double long_in = 0;
    double short_in = 0;
    double long_out = 0;
    double short_out = 0;

    const Panels& panels() const { return *heard; }
    bool short_side() const { return tape.short_side; }
    bool side_permission() const { return short_side() ? short_permission : long_permission; }
    void reason(std::string text) { verdict.reasons.push_back(std::move(text)); }
};

// Steps 1 to 3: false when the tape has no trigger data (the verdict is then
// the finished "no data" one).
bool hear_panels(Run& run);
// Steps 4 to 17.
void read_context_flags(Run& run);
void weigh_votes(Run& run);
void probability_bloc(Run& run);
void signed_strength(Run& run);
void spread_and_agreement(Run& run);
void report_blocs(Run& run);
// Steps 18 to 24.
void side_permissions(Run& run);
void record_vetoes(Run& run);
void size_committee(Run& run);
void entry_lines_and_trigger(Run& run);
// Steps 25 to 31.
bool close_vetoed(Run& run);
void run_entry_model(Run& run);
void common_tail(Run& run);

// Fibonacci (day books) or hourly-flow (swing books) adjustment of S.
double fibonacci_adjust_s(Run& run, double s, bool with_reasons);

}  // namespace kestrune::committee
