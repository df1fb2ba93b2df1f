#pragma once

#include "desk/engine.h"
#include "ui/settings_tab_state.h"

// How the Settings tab's copies reach the Engine. A value being dragged is
// applied live with `final` off (nothing written); the frame the edit ends
// applies it once more with `final` on, which alone writes settings.json and
// logs on "CONFIG". After every apply the copies are reloaded from the Engine,
// so a value the Engine clamps snaps back. Interface thread only.
namespace kestrune::ui {

// The desk and four book copies from the Engine; marks them fresh.
void load_settings_copies(Engine& engine, SettingsTabState& tab);

// Saves the desk copy. Risk above the compiled defaults without the user's
// acceptance reaches nothing: the risk request is raised instead, and the
// copy keeps the edit until the "Risk warning" answers.
void save_account_settings(Engine& engine, SettingsTabState& tab, bool final);

// Applies every dirty book, book 0 first, clearing its flag, then reloads
// all four book copies.
void apply_book_settings(Engine& engine, SettingsTabState& tab, bool final);

// "I accept the extra risk": accepted for the run, the desk copy applied and
// saved, the copy reloaded.
void accept_extra_risk(Engine& engine, SettingsTabState& tab);
// "Keep Safer defaults": the edits in the desk copy are dropped; the Engine
// keeps what it had.
void keep_safer_defaults(Engine& engine, SettingsTabState& tab);

}  // namespace kestrune::ui
