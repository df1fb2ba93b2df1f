/*
 * Builds a day_long BookEvaluation whose verdict is a triggered, permitted buy in the FIRE window,
 * so a desk test can start from a firing book without running an evaluation; the settings are
 * copied from the caller, the figures are fixed.
 */
#pragma once

#include "foundation/settings/settings_record.h"
#include "signals/signal_records.h"

namespace kestrune {

// A day_long evaluation that fires: BUY with a size, FIRE window.
inline BookEvaluation firing_day_long(const SettingsRecord& settings) {
    BookEvaluation e;
    e.book = BookKind::day_long;
    e.settings = settings;
    e.evaluated = true;
    e.day = true;
    e.verdict.action = EntryAction::buy;
    e.verdict.window = "FIRE";
    e.verdict.size_mult = 1;
    e.verdict.score = 75;
    e.verdict.signed_s = 0.6;
    e.verdict.trigger = true;
    e.verdict.permission = true;
    e.verdict.gate = "fire";
    e.tape.day_book = true;
    e.tape.strategy = "Buy The Dip Uptrend";
    e.tape.trigger.atr = 1;
    e.exit_kind = "atr_target";
    return e;
}

}  // namespace kestrune
