/*
 * Turns one exit's reason and profit into the row's re-entry limits: the reason is stored first,
 * then the timed block and the close for the day are each decided by their own setting.
 */
#include "orders/reentry_cooldown.h"

#include <algorithm>
#include <string>

#include "desk_core/exit_classes.h"

namespace kestrune {

void start_reentry_cooldown(SymbolState& row, std::string_view reason, double pnl, const CooldownSettings& settings,
                            std::int64_t now_ms) {
    if (!reason.empty()) row.last_exit_reason = std::string(reason);
    const bool managed = is_managed_exit_reason(reason);
    // Without a managed reason, a loss of exactly 0.01 stops here.
    if (!managed && !(pnl < -0.01)) return;
    if (settings.cooldown_min > 0) {
        const std::int64_t until = now_ms + static_cast<std::int64_t>(settings.cooldown_min) * 60'000;
        row.reentry_blocked_until_ms = std::max(row.reentry_blocked_until_ms, until);
    }
    if (settings.one_shot_after_stop && managed) row.reentry_closed_for_day = true;
}

}  // namespace kestrune
