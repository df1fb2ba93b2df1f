/*
 * Chooses which scout picks join the watchlist and words the outcome for the trader. The first
 * function walks the picks once, counting them by side and collecting the ones to add; the second
 * turns that result into a message, so it needs the same side text. Neither keeps state or changes
 * the watchlist passed in.
 */
#include "desk/scout_watch_additions.h"

#include <algorithm>
#include <optional>

#include "foundation/text/ticker.h"

namespace kestrune {
namespace {

bool pick_on_side(const ScoutPick& pick, std::string_view side) {
    if (side == "both") return true;
    if (side == "short") return pick.side == "short";
    // A pick whose side is empty or unknown counts as long, here and in the YES counts below.
    return pick.side != "short";
}

bool listed(const std::vector<std::string>& list, const std::string& symbol) {
    return std::find(list.begin(), list.end(), symbol) != list.end();
}

}  // namespace

ScoutWatchAdditions scout_watch_additions(const std::vector<ScoutPick>& picks,
                                          const std::vector<std::string>& watchlist, std::string_view side,
                                          int watch_limit) {
    ScoutWatchAdditions additions;
    // Zero and negative limits become 1 before the cast, which would turn a negative number into a
    // huge size.
    const std::size_t limit = watch_limit < 2 ? 1 : static_cast<std::size_t>(watch_limit);
    // This copy grows with each addition, so a ticker picked twice is added once and the ceiling
    // counts old and new names together: with 47 listed, one more fits.
    std::vector<std::string> names = watchlist;
    for (const ScoutPick& pick : picks) {
        if (!pick_on_side(pick, side)) continue;
        ++additions.side_picks;
        if (!pick.passed) continue;
        if (pick.side == "short") {
            ++additions.short_yes;
        } else {
            ++additions.long_yes;
        }
        // The picks come from broker lists: only a valid ticker reaches the
        // watchlist, in the one form the desk keys its rows by.
        const std::optional<std::string> ticker = validate_ticker(pick.symbol);
        if (!ticker || listed(names, *ticker)) continue;
        // Skips instead of stopping, because later picks must still reach the side and YES counts
        // above.
        if (additions.added.size() >= limit || names.size() >= kScoutWatchCeiling) continue;
        names.push_back(*ticker);
        ScoutPick added = pick;
        added.symbol = *ticker;
        additions.added.push_back(std::move(added));
    }
    return additions;
}

std::string scout_additions_message(const ScoutWatchAdditions& additions, std::string_view side) {
    if (additions.side_picks == 0) {
        if (side == "short") return "Shorts selected \u2014 Run Scout first so Apply can fill Short Monitor.";
        return "Run Scout first \u2014 nothing to apply.";
    }
    if (additions.added.empty()) return "No new YES picks to add (already on the matching Monitor, or none passed).";
    const std::string added = std::to_string(additions.added.size());
    std::string text;
    if (side == "both") {
        text = "Applied to both Monitors \u2014 ";
        text += std::to_string(additions.long_yes);
        text += " long YES, ";
        text += std::to_string(additions.short_yes);
        text += " short YES. Added ";
        text += added;
        text += " new names.";
    } else if (side == "short") {
        text = "Short Monitor: added ";
        text += added;
        text += ". Long Monitor unchanged.";
    } else {
        text = "Long Monitor: added ";
        text += added;
        text += ". Short Monitor unchanged.";
    }
    return text;
}

}  // namespace kestrune
