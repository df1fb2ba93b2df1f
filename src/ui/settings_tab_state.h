#pragma once

#include <array>
#include <string>

#include "foundation/settings/book_profiles.h"
#include "foundation/settings/settings_record.h"

namespace kestrune::ui {

// The Settings tab's editable copies of the desk and four book records and
// the flags of its edits, for the whole run. Interface thread only.
struct SettingsTabState {
    SettingsRecord desk;
    std::array<SettingsRecord, kBookCount> books{};  // book order: swing_long, swing_short, day_long, day_short
    // The copies hold the Engine's values; cleared when the tab is shown
    // anew and when a desk was loaded from the online host.
    bool copies_fresh = false;
    // The tab was drawn in the last frame.
    bool visible = false;
    // The user accepted risk above the factory values for this run.
    bool risk_accepted = false;
    // A save held back risk above the factory values this frame.
    bool risk_requested = false;
    // A value of the book changed, or an edit of it ended, this frame.
    std::array<bool, kBookCount> dirty{};
    // The outcome of the last champion check or download.
    std::string champion_message;
    // Popups asked for in this frame, opened after the scroll region.
    bool factory_requested = false;
    bool new_champions_requested = false;
    bool champions_current_requested = false;
};

}  // namespace kestrune::ui
