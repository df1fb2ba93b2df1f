#pragma once

#include <string>
#include <vector>

#include "foundation/settings/settings_record.h"
#include "signals/committee/votes.h"
#include "signals/signal_records.h"

// The operations the committee's entry models are built from: cluster leans,
// the quorum state, the momentum trigger, the trend permission gate and the
// permission-and-trigger model. Pure, except that some write into the
// verdict they are given.
namespace kestrune {

inline constexpr int kLeanNone = 0;
inline constexpr int kLeanLong = 1;
inline constexpr int kLeanShort = 2;

// kLeanLong at or above lean_long_score, kLeanShort at or below
// lean_short_score; kLeanNone when a required label is "NONE" or empty.
int cluster_lean(double score, const std::string& label, bool label_required, const SettingsRecord& settings);

// The lean, or kLeanNone when the book's strategy ignores that cluster's
// objection. Keys: "mom", "trend", "vol", "flow", "pat", "mac".
int isolate_setup_lean(int lean, const std::string& cluster_key, const std::string& label, const BookTape& tape,
                       const SettingsRecord& settings);

struct VoteLeanCounts {
    int total = 0;
    int up = 0;
    int down = 0;
    int flat = 0;
};
VoteLeanCounts count_vote_leans(const std::vector<VotePair>& votes, double dead_band);

// "<name> <label>" for a long lean, "<name> against (<label>)" for a short one.
void add_cluster_reason(int lean, const std::string& display_name, const std::string& label,
                        CommitteeVerdict& verdict);

// Sets the verdict's action, entry window ("FIRE", "ARMED", "CLOSED") and
// size multiplier together, as every entry model ends.
void set_state(CommitteeVerdict& v, EntryAction action, const char* window, double size);

// Sets action, window and size_mult from the aligned and opposing counts.
void quorum_entry_state(CommitteeVerdict& verdict, const SettingsRecord& settings, int aligned, int opposing,
                        double size, bool toxic);

bool momentum_trigger(const std::string& momentum_label, double momentum_score, bool short_side);

// The first blocking permission code, or "" when the trend permits the entry.
std::string trend_permission_gate(const CommitteeVerdict& verdict, const BookTape& tape,
                                  const SettingsRecord& settings, bool systemic, bool incoherent);

// The "permission_trigger" entry model.
void permission_trigger_model(CommitteeVerdict& verdict, const BookTape& tape, const SettingsRecord& settings,
                              bool toxic, bool systemic, bool incoherent);

// The permission code of a finished verdict, for re-evaluating a blocked entry.
std::string committee_permission(const CommitteeVerdict& verdict, const BookTape& tape,
                                 const SettingsRecord& settings);

}  // namespace kestrune
