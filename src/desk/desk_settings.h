#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "desk/lock_order.h"
#include "desk/settings_views.h"
#include "foundation/settings/book_profiles.h"
#include "foundation/settings/desk_config.h"
#include "foundation/settings/settings_files.h"
#include "foundation/settings/settings_record.h"
#include "foundation/time/clock.h"
#include "signals/books/lead_playbook.h"

namespace kestrune {

// The broker connection fields of the desk record, changed together.
struct BrokerConnection {
    std::string broker = "tradier";
    std::string tradier_token;
    std::string alpaca_key;
    std::string alpaca_secret;
    bool alpaca_paper = true;
    bool production = true;
};

// Why a record replaces the live desk record; each keeps a different part of
// the live one (see kept_from_live).
enum class KeepRule {
    edit,         // the Settings tab's apply
    file_reload,  // settings.json changed on disk
    factory,      // the factory defaults restored
    hand_off,     // a desk handed over by another one
};

// `incoming` with the fields `rule` keeps from `live` put back. The one list
// of what a settings change may not replace.
SettingsRecord kept_from_live(SettingsRecord incoming, const SettingsRecord& live, KeepRule rule);

// What the desk needs from its settings. Never called with the records lock
// held, but for `settings_published` (see there).
class SettingsHost {
public:
    virtual ~SettingsHost() = default;
    // The worker should look at the settings again soon.
    virtual void wake_worker() = 0;
    // Whether the desk's orders are armed (the apply log line says so).
    virtual bool orders_armed() = 0;
    // The Scout's status line after a mode took its shorts away.
    virtual void scout_side_set_to_long() = 0;
    // Called with the records lock held, after each new view, so that the
    // switches that follow the settings (the decision journal's) change in
    // the order of the views. Takes only a leaf lock and calls nothing back.
    virtual void settings_published(const SettingsViews& views) = 0;
};

// The desk's settings: the desk record and the four book records, their
// immutable views for the passes, the change count, the unsaved-edit flags,
// the gate counts and the desk note, with settings.json (and
// gate_counts.json) and the reload guard.
//
// Threads: the interface thread (edits, account modes, champions), the
// worker (`reload_file`, the views, gate counts, the note), the Scout thread
// (through the desk's Scout host) and the hand-off thread. Every member is
// safe from any thread. `views()` and the flag reads take no lock. `load` is
// for the desk's constructor, before any thread runs.
//
// Locks (desk/lock_order.h): `save_mutex_` (save) guards the file and the
// reload guard; `records_mutex_` (settings, taken under Engine::mutex) guards
// every other member but the atomic views. Whatever saves or reads a file
// (`load`, `save`, `reload_file`, the edits, restores, switches and
// champions) must not be called with Engine::mutex held; the reads,
// `change_desk`, `set_live_trading`, `take_hand_off`, the counts and the
// note may be.
class DeskSettings {
public:
    DeskSettings(SettingsHost& host, Clock& wall, SettingsPlaces places);
    DeskSettings(const DeskSettings&) = delete;
    DeskSettings& operator=(const DeskSettings&) = delete;

    // Reads settings.json (or what stands in for it), seeds untuned books
    // from champions, turns live orders and the account modes off, and
    // saves when that changed the file's content. Constructor of the desk only.
    void load();

    // Copies. The effective record of a book is the book record with the
    // desk-wide fields copied in; a value outside the four books reads
    // swing_long.
    SettingsRecord desk() const;
    SettingsRecord book(BookKind book) const;
    // The desk and book records as they stand, taken together.
    DeskConfig records() const;
    // The current settings as one shared, immutable value; never null.
    std::shared_ptr<const SettingsViews> views() const { return std::atomic_load(&views_); }
    // What settings.json gets: live orders always off.
    DeskConfig snapshot() const;
    bool book_enabled(BookKind book) const;

    BrokerConnection connection() const;
    // Not saved (the interface sets it before connecting).
    void set_connection(const BrokerConnection& connection);
    // What the files held at `load`, kept for the vault migration: the
    // first save blanks them in the file.
    const BrokerConnection& credentials_found_at_start() const { return start_credentials_; }

    // Saves settings.json when it differs from the records (or holds a
    // credential), with gate_counts.json; a failed save goes to the note.
    void save();
    // A settings edit; `save` false applies it live only. Both wake the
    // worker when something changed or a live edit is saved.
    void apply_desk(const SettingsRecord& record, bool save);
    void apply_book(BookKind book, const SettingsRecord& record, bool save);
    // Takes settings.json in when a person changed it (the desk's own saves
    // are recognised); true when it did.
    bool reload_file();
    // Saves.
    void restore_factory();
    void restore_factory_book(BookKind book);
    void set_book_enabled(BookKind book, bool on);
    // A champion configuration for one book (not saved); false for a value
    // that does not read or a book outside the four.
    bool apply_champion_json(BookKind book, const nlohmann::json& value);
    // Every book the bundle names; saves when any was applied.
    int apply_champion_bundle(const nlohmann::json& value);

    // The account modes: at most one is on; each switch changes the desk
    // fields, then the books and the Scout side, and saves. Interface thread.
    void set_cash_account(bool on);
    void set_margin_account(bool on);
    void set_day_trading_account(bool on);
    void clear_account_modes();
    // Clamped to 1..3; saved.
    void set_cash_max_open(std::int32_t n);
    void set_enforce_market_hours(bool on);
    void disable_pdt_protection();
    void log_effective_risk() const;

    // The desk's own changes that go with its rows (the caller may hold
    // Engine::mutex): `change` runs on the desk record and the note under the
    // records lock and must take no lock but a leaf; the desk-wide fields
    // are spread and a new view published when the record changed.
    void change_desk(const std::function<void(SettingsRecord& desk, std::string& note)>& change);
    // Adds the tickers not yet there to the watchlist; one view published
    // for the lot, so taking in thousands of positions stays near-linear.
    void watch(const std::vector<std::string>& tickers);
    // The order route's flag; published.
    void set_live_trading(bool live);
    // The settings of a desk handed over (KeepRule::hand_off); published.
    void take_hand_off(DeskConfig config);

    void count_gate(const std::string& gate);
    void count_gates(const GateCounts& counts);
    GateCounts gate_counts() const;

    // The desk note: the outcome of the last Monitor operation, a failed
    // save or the watchdog's warning.
    void set_note(std::string text);
    std::string note() const;

private:
    void spread_desk_fields_locked();
    void publish_locked();
    SettingsRecord book_locked(BookKind book) const;
    // Runs `change` on the desk record under the lock, spreads, publishes.
    void change_and_publish(const std::function<void(SettingsRecord& desk)>& change);
    SettingsRecord factory_book(BookKind book) const;
    void seed_book_from_champion(const DeskConfig& loaded, BookKind book, bool& seeded);
    // A book on or off, published and logged; the caller saves.
    void switch_book(BookKind book, bool on);
    void switch_account_books(std::optional<bool> swing_long, std::optional<bool> day_long,
                              std::optional<bool> swing_short, std::optional<bool> day_short);
    void scout_side_to_long();
    void finish_account_switch(const std::string& message);

    SettingsHost& host_;
    Clock& wall_;
    const SettingsPlaces places_;
    BrokerConnection start_credentials_;  // load only, then read-only

    RankedMutex<LockLevel::save> save_mutex_;
    // The reload guard: save_mutex_.
    std::int64_t quiet_until_ms_ = 0;
    std::filesystem::file_time_type file_time_{};
    bool file_time_known_ = false;

    mutable RankedMutex<LockLevel::settings> records_mutex_;
    SettingsRecord desk_;                           // records_mutex_
    std::array<SettingsRecord, kBookCount> books_;  // records_mutex_
    std::uint64_t version_ = 0;                     // records_mutex_
    // A desk or book edit applied live (without saving) and not yet ended by
    // the apply that saves it: that apply logs the edit. records_mutex_.
    bool desk_edit_unsaved_ = false;
    std::array<bool, kBookCount> book_edit_unsaved_{};
    GateCounts gate_counts_;  // records_mutex_
    std::string note_;        // records_mutex_
    // Written under records_mutex_; read without a lock of the desk, through
    // the shared_ptr atomic functions. Not std::atomic<std::shared_ptr>:
    // this library's version lets go of its spin bit with a relaxed store
    // after a load, so a reader's copy does not happen before the next
    // store, a race ThreadSanitizer rightly reports.
    std::shared_ptr<const SettingsViews> views_;
};

}  // namespace kestrune
