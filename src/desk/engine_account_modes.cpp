// The account modes (cash, margin, day trading) and their companions. At
// most one mode is on; each switch changes the desk fields under
// Engine::mutex, then the books and the Scout side through their own
// commands, and saves once more at the end.

#include <algorithm>

#include "desk/engine.h"
#include "foundation/log.h"
#include "foundation/storage/data_folder.h"

namespace kestrune {
namespace {

void turn_on_protected_mode(SettingsRecord& desk) {
    desk.enable_pdt_protection = true;
    desk.cash_max_open = std::max(desk.cash_max_open, 1);
}

}  // namespace

void Engine::switch_account_books(std::optional<bool> swing_long, std::optional<bool> day_long,
                                  std::optional<bool> swing_short, std::optional<bool> day_short) {
    if (swing_long) set_book_enabled(BookKind::swing_long, *swing_long);
    if (day_long) set_book_enabled(BookKind::day_long, *day_long);
    if (swing_short) set_book_enabled(BookKind::swing_short, *swing_short);
    if (day_short) set_book_enabled(BookKind::day_short, *day_short);
}

void Engine::scout_side_to_long() {
    {
        const EngineLock lock(mutex);
        if (desk.scout_side == "long") return;
        desk.scout_side = "long";
        spread_desk_fields();
        publish_settings_locked();
    }
    scout_runner.set_status_line("Scout set to Longs \u2014 Run Scout, then Apply to fill Long Monitor.");
    log_info("SCOUT", "Scout side: long");
}

void Engine::finish_account_switch(const std::string& message) {
    save_settings();
    log_info("ENGINE", message);
}

void Engine::set_cash_account(bool on) {
    const ScopedDataFolder folder_guard(desk_folder);
    {
        const EngineLock lock(mutex);
        desk.cash_account = on;
        if (on) {
            desk.margin_account = false;
            desk.day_trading_account = false;
            turn_on_protected_mode(desk);
        }
        spread_desk_fields();
        publish_settings_locked();
    }
    if (!on) {
        finish_account_switch("Cash account OFF \u2014 books left as they are");
        return;
    }
    switch_account_books(true, true, false, false);
    finish_account_switch("Cash account ON \u2014 swing and day tapes, settled cash, no shorts");
}

void Engine::set_margin_account(bool on) {
    const ScopedDataFolder folder_guard(desk_folder);
    {
        const EngineLock lock(mutex);
        desk.margin_account = on;
        if (on) {
            desk.cash_account = false;
            desk.day_trading_account = false;
            turn_on_protected_mode(desk);
        }
        spread_desk_fields();
        publish_settings_locked();
    }
    if (on) {
        switch_account_books(true, true, std::nullopt, std::nullopt);
        finish_account_switch("Margin account ON \u2014 swing and day tapes, equity only, no 2x buying power");
        return;
    }
    switch_account_books(std::nullopt, std::nullopt, false, false);
    scout_side_to_long();
    finish_account_switch("Margin account OFF \u2014 shorts off, borrowing is not available");
}

void Engine::set_day_trading_account(bool on) {
    const ScopedDataFolder folder_guard(desk_folder);
    {
        const EngineLock lock(mutex);
        desk.day_trading_account = on;
        if (on) {
            desk.cash_account = false;
            desk.margin_account = false;
            desk.enable_pdt_protection = false;
        }
        spread_desk_fields();
        publish_settings_locked();
    }
    if (!on) {
        finish_account_switch("Day trading account OFF \u2014 books left as they are");
        return;
    }
    switch_account_books(true, true, false, false);
    scout_side_to_long();
    finish_account_switch("Day trading account ON \u2014 shorts off, no borrowed shares");
}

void Engine::clear_account_modes() {
    const ScopedDataFolder folder_guard(desk_folder);
    {
        const EngineLock lock(mutex);
        if (!desk.cash_account && !desk.margin_account && !desk.day_trading_account) return;
        desk.cash_account = false;
        desk.margin_account = false;
        desk.day_trading_account = false;
        spread_desk_fields();
        publish_settings_locked();
    }
    finish_account_switch("Cash, margin, and day-trading account modes off");
}

void Engine::set_cash_max_open(std::int32_t n) {
    const ScopedDataFolder folder_guard(desk_folder);
    {
        const EngineLock lock(mutex);
        desk.cash_max_open = std::clamp(n, 1, 3);
        spread_desk_fields();
        publish_settings_locked();
    }
    save_settings();
}

}  // namespace kestrune
