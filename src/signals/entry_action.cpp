/*
 * Turns an entry action into its fixed word and back, the parser comparing against the writer's
 * own words so that both directions stay in step.
 */
#include "signals/entry_action.h"

namespace kestrune {

std::string_view entry_action_text(EntryAction action) {
    switch (action) {
        case EntryAction::buy: return "BUY";
        case EntryAction::safe: return "SAFE";
        case EntryAction::wait: return "WAIT";
        case EntryAction::pass: return "PASS";
    }
    return "PASS";
}

std::optional<EntryAction> parse_entry_action(std::string_view text) {
    // A new action has to join this list as well, or its word parses to nothing.
    for (const EntryAction action : {EntryAction::buy, EntryAction::safe, EntryAction::wait, EntryAction::pass}) {
        if (text == entry_action_text(action)) return action;
    }
    return std::nullopt;
}

bool is_entry(EntryAction action) { return action == EntryAction::buy || action == EntryAction::safe; }

}  // namespace kestrune
