/*
 * Picks one text from an Apply's tally: early returns cover no picks and a manual pass that added
 * nothing, and otherwise a sentence for the side is built, with the lead count at its end.
 */
#include "scout/scout_apply_message.h"

namespace kestrune {
namespace {

// ", dropped N unlocked <side> lead(s)" of an automatic pass.
std::string dropped_leads_text(std::size_t removed, std::string_view side) {
    std::string text = ", dropped ";
    text += std::to_string(removed);
    text += " unlocked ";
    text += side;
    text += " lead";
    // Zero takes the plural: "0 unlocked long leads", but "1 unlocked long lead".
    if (removed != 1) text += 's';
    return text;
}

}  // namespace

std::string scout_apply_message(const ScoutApplyTally& tally) {
    const bool short_side = tally.side == "short";
    const bool both = tally.side == "both";
    if (tally.picks == 0) {
        return short_side ? "Shorts selected \u2014 Run Scout first so Apply can fill Short Monitor."
                          : "Run Scout first \u2014 nothing to apply.";
    }
    // An automatic pass goes on even with nothing added, because it may have dropped names: 0
    // added and 2 removed on the long side gives "Long Monitor: added 0, dropped 2 unlocked long
    // leads. Short Monitor unchanged."
    if (tally.added == 0 && tally.leads == 0 && !tally.automatic) {
        return "No new YES picks to add (already on the matching Monitor, or none passed).";
    }
    std::string message;
    if (both) {
        message = "Applied to both Monitors \u2014 ";
        message += std::to_string(tally.long_yes);
        message += " long YES, ";
        message += std::to_string(tally.short_yes);
        message += " short YES. Added ";
        message += std::to_string(tally.added);
        message += " new names.";
    } else {
        message = short_side ? "Short Monitor: added " : "Long Monitor: added ";
        message += std::to_string(tally.added);
        if (tally.automatic) message += dropped_leads_text(tally.removed, short_side ? "short" : "long");
        message += short_side ? ". Long Monitor unchanged." : ". Short Monitor unchanged.";
    }
    if (tally.leads > 0) {
        message += ' ';
        message += std::to_string(tally.leads);
        message += " Scout scores on the tape.";
    }
    return message;
}

}  // namespace kestrune
