#pragma once

#include <cstdint>
#include <string_view>

#include "desk_core/symbol_state.h"

namespace kestrune {

// The desk settings the re-entry cooldown reads.
struct CooldownSettings {
    std::int32_t cooldown_min = 0;  // symbol_reentry_cooldown_min
    bool one_shot_after_stop = false;  // symbol_one_shot_after_stop
};

// After an exit: a non-empty reason becomes `last_exit_reason`; a managed
// exit or a loss of more than a cent blocks re-entry for the cooldown (never
// moving the block earlier), and a managed exit with one-shot on closes the
// symbol for the day. `now_ms` is the wall clock.
void start_reentry_cooldown(SymbolState& row, std::string_view reason, double pnl, const CooldownSettings& settings,
                            std::int64_t now_ms);

}  // namespace kestrune
