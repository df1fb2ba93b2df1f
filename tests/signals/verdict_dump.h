#pragma once

#include <string>

#include "foundation/number_text.h"
#include "signals/signal_records.h"

namespace kestrune::testing {

// Every field of a verdict, one per line, numbers to 12 significant digits:
// enough to show any verdict that moves, while a kernel that rounds its last
// bit differently does not break a pinned verdict.
inline std::string dump(const CommitteeVerdict& v) {
    std::string out;
    const auto num = [&](const char* name, double x) { out += std::string(name) + "=" + format_general(x, 12) + "\n"; };
    const auto text = [&](const char* name, const std::string& x) { out += std::string(name) + "=" + x + "\n"; };
    num("momentum", v.momentum);
    num("trend", v.trend);
    num("volatility", v.volatility);
    num("flow", v.flow);
    num("pattern", v.pattern);
    num("structure", v.structure);
    num("macro", v.macro);
    num("probability", v.probability);
    num("p_win", v.p_win);
    num("p_win_n", v.p_win_n);
    num("win_r", v.win_r);
    num("loss_r", v.loss_r);
    num("has_r_stats", v.has_r_stats);
    text("momentum_label", v.momentum_label);
    text("trend_label", v.trend_label);
    text("volatility_label", v.volatility_label);
    text("flow_label", v.flow_label);
    text("pattern_label", v.pattern_label);
    text("structure_label", v.structure_label);
    text("macro_label", v.macro_label);
    text("edge_label", v.edge_label);
    num("signed_s", v.signed_s);
    num("dispersion", v.dispersion);
    num("bloc_agree", v.bloc_agree);
    for (const std::string& r : v.reasons) text("reason", r);
    num("score", v.score);
    num("pre_probability_score", v.pre_probability_score);
    text("action", v.action);
    text("window", v.window);
    text("status_line", v.status_line);
    text("entry_line", v.entry_line);
    text("context_line", v.context_line);
    text("invalidation_line", v.invalidation_line);
    num("lean_up", v.lean_up);
    num("lean_down", v.lean_down);
    num("lean_flat", v.lean_flat);
    num("size_mult", v.size_mult);
    num("trigger", v.trigger);
    num("permission", v.permission);
    text("gate", v.gate);
    return out;
}

}  // namespace kestrune::testing
