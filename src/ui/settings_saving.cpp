/*
 * Moves values between the tab's editable copies and the Engine's settings. save_account_settings
 * puts a desk edit through the sanitizer and the risk check first; book edits go by their dirty
 * flags.
 */
#include "ui/settings_saving.h"

#include "foundation/settings/settings_sanitizer.h"

namespace kestrune::ui {
namespace {

void reload_books(Engine& engine, SettingsTabState& tab) {
    for (const BookKind kind : kAllBooks) tab.books[book_index(kind)] = engine.settings().book(kind);
}

}  // namespace

void load_settings_copies(Engine& engine, SettingsTabState& tab) {
    tab.desk = engine.settings().desk();
    reload_books(engine, tab);
    tab.copies_fresh = true;
}

void save_account_settings(Engine& engine, SettingsTabState& tab, bool final) {
    // Sanitized first, so the risk check judges the values that would be applied, not raw slider
    // input.
    sanitize_settings(tab.desk);
    if (risk_above_defaults(tab.desk) && !tab.risk_accepted) {
        tab.risk_requested = true;
        return;
    }
    engine.settings().apply_desk(tab.desk, final);
    tab.desk = engine.settings().desk();
}

void apply_book_settings(Engine& engine, SettingsTabState& tab, bool final) {
    for (const BookKind kind : kAllBooks) {
        const std::size_t index = book_index(kind);
        if (!tab.dirty[index]) continue;
        engine.settings().apply_book(kind, tab.books[index], final);
        tab.dirty[index] = false;
    }
    // Reloaded after the loop, not inside it: reload_books overwrites all the copies, and a dirty
    // book not yet applied would lose its edit.
    reload_books(engine, tab);
}

void accept_extra_risk(Engine& engine, SettingsTabState& tab) {
    tab.risk_accepted = true;
    sanitize_settings(tab.desk);
    engine.settings().apply_desk(tab.desk, true);
    tab.desk = engine.settings().desk();
}

void keep_safer_defaults(Engine& engine, SettingsTabState& tab) { tab.desk = engine.settings().desk(); }

}  // namespace kestrune::ui
