#pragma once

#include <optional>
#include <string_view>

namespace kestrune {

// What the committee tells the desk to do about an entry: buy at full size,
// buy at a reduced ("safe") size, wait for the trigger, or pass.
enum class EntryAction { buy, safe, wait, pass };

// "BUY", "SAFE", "WAIT", "PASS": the verdict's text in JSON, logs and the
// status lines.
std::string_view entry_action_text(EntryAction action);

// The inverse of entry_action_text for those four texts exactly; any other
// text is no action.
std::optional<EntryAction> parse_entry_action(std::string_view text);

// The verdict opens a position (full or reduced size). Whether it also
// carries a size is the caller's question.
bool is_entry(EntryAction action);

}  // namespace kestrune
