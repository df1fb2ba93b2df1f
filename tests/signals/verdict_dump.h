#pragma once

#include <string>

#include "foundation/text/number_text.h"
#include "signals/signal_records.h"

namespace kestrune::testing {

// A pinned record as "name=value" lines, numbers to 12 significant digits:
// enough to show any value that moves, while a kernel that rounds its last
// bit differently does not break a golden.
struct FieldLines {
    std::string out;
    void num(const char* name, double x) { out += std::string(name) + "=" + format_general(x, 12) + "\n"; }
    void text(const char* name, const std::string& x) { out += std::string(name) + "=" + x + "\n"; }
};

// Every field of a verdict, one per line.
inline std::string dump(const CommitteeVerdict& v) {
    FieldLines f;
    f.num("momentum", v.momentum);
    f.num("trend", v.trend);
    f.num("volatility", v.volatility);
    f.num("flow", v.flow);
    f.num("pattern", v.pattern);
    f.num("structure", v.structure);
    f.num("macro", v.macro);
    f.num("probability", v.probability);
    f.num("p_win", v.p_win);
    f.num("p_win_n", v.p_win_n);
    f.num("win_r", v.win_r);
    f.num("loss_r", v.loss_r);
    f.num("has_r_stats", v.has_r_stats);
    f.text("momentum_label", v.momentum_label);
    f.text("trend_label", v.trend_label);
    f.text("volatility_label", v.volatility_label);
    f.text("flow_label", v.flow_label);
    f.text("pattern_label", v.pattern_label);
    f.text("structure_label", v.structure_label);
    f.text("macro_label", v.macro_label);
    f.text("edge_label", v.edge_label);
    f.num("signed_s", v.signed_s);
    f.num("dispersion", v.dispersion);
    f.num("bloc_agree", v.bloc_agree);
    for (const std::string& r : v.reasons) f.text("reason", r);
    f.num("score", v.score);
    f.num("pre_probability_score", v.pre_probability_score);
    f.text("action", std::string(entry_action_text(v.action)));
    f.text("window", v.window);
    f.text("status_line", v.status_line);
    f.text("entry_line", v.entry_line);
    f.text("context_line", v.context_line);
    f.text("invalidation_line", v.invalidation_line);
    f.num("lean_up", v.lean_up);
    f.num("lean_down", v.lean_down);
    f.num("lean_flat", v.lean_flat);
    f.num("size_mult", v.size_mult);
    f.num("trigger", v.trigger);
    f.num("permission", v.permission);
    f.text("gate", v.gate);
    return f.out;
}

}  // namespace kestrune::testing
