/*
 * Holds the live desk record and one record per book, and carries changes from the interface,
 * settings.json, champions and account switches to the rest of the desk. A change is made under
 * records_mutex_, the desk-wide fields are laid over the books where needed, and publish_locked
 * swaps in a new read-only set of views under a higher version. Writing to disk is a separate
 * step: save compares a snapshot with the file and rewrites it on a difference. Where both locks
 * are needed, save_mutex_ is taken before records_mutex_.
 */
#include "desk/desk_settings.h"

#include <algorithm>
#include <mutex>
#include <sstream>
#include <system_error>
#include <unordered_set>
#include <utility>

#include <nlohmann/json.hpp>

#include "desk/champions.h"
#include "foundation/log.h"
#include "foundation/settings/settings_sanitizer.h"
#include "foundation/storage/data_folder.h"
#include "foundation/storage/file_io.h"

namespace kestrune {
namespace {

// A write of settings.json by the desk itself is not taken for a person's
// edit within this time.
constexpr std::int64_t kSettingsQuietMs = 900;

// The error_code overloads keep this from throwing: a missing file, a directory in its place or a
// file that vanishes between the two calls gives nullopt.
std::optional<std::filesystem::file_time_type> settings_write_time(const std::string& path) {
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(path, error);
    if (error || !std::filesystem::is_regular_file(status)) return std::nullopt;
    const std::filesystem::file_time_type time = std::filesystem::last_write_time(path, error);
    if (error) return std::nullopt;
    return time;
}

// A settings file a person pasted a key into is rewritten without it, even
// when nothing else differs: the desk keeps credentials in memory only.
bool holds_credentials(const DeskConfig& config) {
    const auto any = [](const SettingsRecord& record) {
        return !record.tradier_token.empty() || !record.alpaca_key.empty() || !record.alpaca_secret.empty();
    };
    // The books are searched as well as the desk, since each book is a full settings record with
    // credential fields of its own.
    if (any(config.desk)) return true;
    for (const BookKind kind : kAllBooks) {
        if (any(config.book(kind))) return true;
    }
    return false;
}

// The configuration as it would read back from settings.json: reading
// derives some fields, so the live records are compared in that form, or an
// unchanged desk would rewrite the file on every save.
DeskConfig as_read_back(const DeskConfig& config) {
    Result<DeskConfig> read = desk_config_from_json(desk_config_to_json(config));
    // If the round trip fails, the records are compared as they are; the worst result is a rewrite
    // that was not needed.
    if (!read.ok()) return config;
    DeskConfig result = std::move(read).value();
    result.books_configured = true;
    for (const BookKind kind : kAllBooks) copy_desk_wide_fields(result.book(kind), result.desk);
    return result;
}

// An edit applied live (not saved) stays unsaved until an apply with the
// save flag ends it; true for that ending apply, which then logs the edit
// even though the value it brings is live already.
bool settle_live_edit(bool& unsaved, bool changed, bool save) {
    if (!save) {
        unsaved = unsaved || changed;
        return false;
    }
    // Example: a live change without saving sets the flag; a later apply of the same value with
    // the save flag finds nothing changed but returns true here, and repeating that apply returns
    // false.
    const bool settles = unsaved;
    unsaved = false;
    return settles;
}

nlohmann::json gate_counts_json(const GateCounts& counts) {
    // An empty tally becomes JSON null, so the report then holds null rather than an empty object.
    if (counts.empty()) return nullptr;
    nlohmann::json value = nlohmann::json::object();
    for (const auto& [code, count] : counts) value[code] = count;
    return value;
}

void turn_on_protected_mode(SettingsRecord& desk) {
    desk.enable_pdt_protection = true;
    // Raises a limit of 0 to 1 and leaves a higher one alone.
    desk.cash_max_open = std::max(desk.cash_max_open, 1);
}

const char* on_off(bool on) { return on ? "on" : "off"; }

}  // namespace

// Works on its own copy: the rule decides which fields of the live record overwrite the incoming
// one, and the rest of the incoming record stands. Callers pass desk_ as the live record, so they
// hold the records lock.
SettingsRecord kept_from_live(SettingsRecord incoming, const SettingsRecord& live, KeepRule rule) {
    switch (rule) {
        case KeepRule::edit:
            // The editor never changes the connection (the Tradier
            // production switch included), the live-orders flag or the
            // watchlist.
            copy_broker_connection(incoming, live);
            incoming.live_trading = live.live_trading;
            incoming.watchlist = live.watchlist;
            break;
        case KeepRule::file_reload:
            // The file is the trader's own: its production switch and broker
            // stand. A file as the desk writes it carries no credentials, so
            // the live ones stay then; a file that names some brings its own.
            if (incoming.tradier_token.empty() && incoming.alpaca_key.empty()) {
                incoming.tradier_token = live.tradier_token;
                incoming.alpaca_key = live.alpaca_key;
                if (incoming.alpaca_secret.empty()) incoming.alpaca_secret = live.alpaca_secret;
                incoming.alpaca_paper = live.alpaca_paper;
                // With no credentials anywhere the broker choice stays too.
                if (incoming.tradier_token.empty() && incoming.alpaca_key.empty()) incoming.broker = live.broker;
            }
            // An edited file can neither switch live orders on or off in a running desk nor
            // replace its watchlist.
            incoming.live_trading = live.live_trading;
            incoming.watchlist = live.watchlist;
            break;
        case KeepRule::factory:
            // A reset keeps what the trader connected, watches and routes,
            // and the decision journal's switch: a debugging session
            // survives a reset of the trading settings.
            copy_broker_connection(incoming, live);
            incoming.watchlist = live.watchlist;
            incoming.debug_decisions = live.debug_decisions;
            incoming.live_trading = live.live_trading;
            break;
        case KeepRule::hand_off:
            // The handed-over desk brings its watchlist and route on purpose;
            // the credentials and broker choice stay this desk's own.
            copy_broker_connection(incoming, live);
            break;
    }
    return incoming;
}

// Publishes the defaults straight into views_ without telling the host, so views exist before load
// has run.
DeskSettings::DeskSettings(SettingsHost& host, Clock& wall, SettingsPlaces places)
    : host_(host), wall_(wall), places_(std::move(places)), desk_(make_default_settings()) {
    for (SettingsRecord& book : books_) book = make_default_settings();
    // A desk whose files cannot be read still reads its defaults.
    std::atomic_store(&views_, make_settings_views(desk_, books_, version_));
}

// The order matters: the file's records are installed first, because seeding inspects them; the
// desk-wide fields are spread and published once after seeding; the save comes last, outside the
// records lock, and only when the start changed something worth keeping.
void DeskSettings::load() {
    const ScopedDataFolder folder_guard(places_.data_folder);
    DeskConfig loaded = load_desk_config(places_);
    // Taken before the desk record is moved out of loaded.
    start_credentials_ = {loaded.desk.broker,        loaded.desk.tradier_token, loaded.desk.alpaca_key,
                          loaded.desk.alpaca_secret, loaded.desk.alpaca_paper,  loaded.desk.production};
    bool must_save = false;
    {
        const std::scoped_lock lock(records_mutex_);
        desk_ = std::move(loaded.desk);
        // The desk never starts with live orders or an account mode on: the
        // person turns them on again after looking at the account.
        desk_.live_trading = false;
        // A cleared account mode has to be written back. The live-orders flag above needs no such
        // save, since snapshot writes it as false anyway.
        if (desk_.cash_account || desk_.margin_account || desk_.day_trading_account) {
            desk_.cash_account = false;
            desk_.margin_account = false;
            desk_.day_trading_account = false;
            must_save = true;
        }
        for (const BookKind kind : kAllBooks) {
            // A file without book records gives each book a version of the desk record fitted to
            // its kind.
            books_[book_index(kind)] = loaded.books_configured ? loaded.book(kind) : settings_for_book(desk_, kind);
        }
    }
    bool seeded = false;
    // The desk part of loaded has been moved from by now; seeding reads just its books_configured
    // flag.
    for (const BookKind kind : kAllBooks) seed_book_from_champion(loaded, kind, seeded);
    {
        const std::scoped_lock lock(records_mutex_);
        // A seeded book still carries the champion file's desk-wide fields until this spread
        // replaces them.
        spread_desk_fields_locked();
        publish_locked();
    }
    if (seeded || must_save) save();
}

SettingsRecord DeskSettings::desk() const {
    const std::scoped_lock lock(records_mutex_);
    return desk_;
}

// The caller holds the records lock. The desk-wide fields are laid over a copy, so the stored book
// is not altered by a read.
SettingsRecord DeskSettings::book_locked(BookKind book) const {
    SettingsRecord record = books_[book_index(book)];
    copy_desk_wide_fields(record, desk_);
    return record;
}

SettingsRecord DeskSettings::book(BookKind book) const {
    const std::scoped_lock lock(records_mutex_);
    return book_locked(book);
}

DeskConfig DeskSettings::records() const {
    const std::scoped_lock lock(records_mutex_);
    DeskConfig config;
    config.desk = desk_;
    for (const BookKind kind : kAllBooks) config.book(kind) = books_[book_index(kind)];
    config.books_configured = true;
    return config;
}

// The form that is written to disk. Both save and reload_file compare this form with the file, so
// arming live orders does not by itself make the two differ.
DeskConfig DeskSettings::snapshot() const {
    DeskConfig config = records();
    config.desk.live_trading = false;
    return config;
}

// The switch is taken from the desk record, not from the book's own copy of the field.
bool DeskSettings::book_enabled(BookKind book) const {
    const std::scoped_lock lock(records_mutex_);
    return book_switched_on(desk_, book);
}

BrokerConnection DeskSettings::connection() const {
    const std::scoped_lock lock(records_mutex_);
    return BrokerConnection{desk_.broker,        desk_.tradier_token, desk_.alpaca_key,
                            desk_.alpaca_secret, desk_.alpaca_paper,  desk_.production};
}

// All six fields change under one lock and one publish, so no published view pairs the new broker
// with the old credentials. Nothing is saved here.
void DeskSettings::set_connection(const BrokerConnection& connection) {
    change_and_publish([&connection](SettingsRecord& desk) {
        desk.broker = normalize_broker_name(connection.broker);
        desk.tradier_token = connection.tradier_token;
        desk.alpaca_key = connection.alpaca_key;
        desk.alpaca_secret = connection.alpaca_secret;
        desk.alpaca_paper = connection.alpaca_paper;
        desk.production = connection.production;
    });
}

// Call this without the records lock: snapshot, gate_counts and set_note each take it, and
// reload_file takes the save lock first and the records lock second, so the opposite order could
// deadlock.
void DeskSettings::save() {
    const ScopedDataFolder folder_guard(places_.data_folder);
    // Saves come from the interface, the worker and the hand-off thread; one
    // at a time, so two never interleave their compare and write.
    const std::scoped_lock save_lock(save_mutex_);
    const DeskConfig current = snapshot();
    const DeskConfig on_disk = load_desk_config(places_);
    const std::string path = settings_json_path();
    // The second test forces a rewrite that strips credentials from the file even when the
    // settings match.
    if (!same_desk_config(as_read_back(current), on_disk) || holds_credentials(on_disk)) {
        const SaveResult saved = save_desk_config(path, current, wall_);
        if (!saved.ok()) {
            log_error("CONFIG", saved.message());
            set_note("Could not save watchlist: " + saved.message());
        }
        // Nothing reads the counts back; a failed write only loses a report.
        static_cast<void>(
            write_file_atomic(data_file_path("gate_counts.json"), gate_counts_json(gate_counts()).dump()));
    }
    // The quiet time starts even when nothing was written. After a save at 10,000 ms, reload_file
    // ignores the file until 10,900 ms.
    quiet_until_ms_ = wall_.now_ms() + kSettingsQuietMs;
    // Remembering the time of the desk's own write keeps reload_file from taking it for an edit
    // once the quiet time is over.
    if (const auto time = settings_write_time(path)) {
        file_time_ = *time;
        file_time_known_ = true;
    }
}

void DeskSettings::apply_desk(const SettingsRecord& record, bool save_now) {
    const ScopedDataFolder folder_guard(places_.data_folder);
    SettingsRecord incoming = record;
    // Sanitized before the comparison, so a value that is merely corrected back to the live one
    // does not count as a change.
    sanitize_settings(incoming);
    bool changed = false;
    bool settles_edit = false;
    {
        const std::scoped_lock lock(records_mutex_);
        // Done under the lock, so the fields kept are those live at the moment of the swap and a
        // connection set meanwhile is not undone.
        incoming = kept_from_live(std::move(incoming), desk_, KeepRule::edit);
        if (!same_settings(incoming, desk_)) {
            desk_ = std::move(incoming);
            spread_desk_fields_locked();
            publish_locked();
            changed = true;
        }
        settles_edit = settle_live_edit(desk_edit_unsaved_, changed, save_now);
    }
    // Saved even when nothing changed in this call, because an earlier live edit may still be
    // missing from the file.
    if (save_now) save();
    if (!changed && !settles_edit) return;
    host_.wake_worker();
    if (save_now && host_.orders_armed()) {
        log_info("CONFIG", "Desk settings applied live - next decision cycle picks them up (orders stay armed)");
    }
}

void DeskSettings::apply_book(BookKind book, const SettingsRecord& record, bool save_now) {
    const ScopedDataFolder folder_guard(places_.data_folder);
    const std::size_t index = book_index(book);
    // Maps the argument to a listed book, so the index, the log and the settings all speak of the
    // same one.
    const BookKind kind = kAllBooks[index];
    bool changed = false;
    bool settles_edit = false;
    {
        const std::scoped_lock lock(records_mutex_);
        SettingsRecord incoming = settings_for_book(record, kind);
        // Laid over before the comparison: a desk-wide field edited through a book is dropped here
        // and cannot count as a change.
        copy_desk_wide_fields(incoming, desk_);
        if (!(incoming == books_[index])) {
            books_[index] = std::move(incoming);
            publish_locked();
            changed = true;
        }
        // Each book has its own flag, so saving one book does not settle a live edit pending in
        // another.
        settles_edit = settle_live_edit(book_edit_unsaved_[index], changed, save_now);
    }
    if (save_now) save();
    if (!changed && !settles_edit) return;
    host_.wake_worker();
    if (save_now && host_.orders_armed()) {
        log_info("CONFIG", "Book settings applied live for " + book_kind_name(kind) +
                               " - next decision cycle picks them up (orders stay armed)");
    }
}

bool DeskSettings::reload_file() {
    const ScopedDataFolder folder_guard(places_.data_folder);
    {
        // Held through the compare and the swap, so a save cannot write the file between reading
        // it here and noting its time.
        const std::scoped_lock save_lock(save_mutex_);
        if (wall_.now_ms() < quiet_until_ms_) return false;
        // Read before the contents: a write that lands during the load can then still show a
        // different time on the next call.
        const auto time = settings_write_time(settings_json_path());
        if (!time) return false;
        // The first sight of the file sets the baseline and does not reload it.
        if (!file_time_known_ || *time == file_time_) {
            file_time_ = *time;
            file_time_known_ = true;
            return false;
        }
        DeskConfig file = load_desk_config(places_);
        // A file that was touched or rewritten with equal settings updates the remembered time, so
        // it is not parsed again on the next call.
        if (same_desk_config(file, as_read_back(snapshot()))) {
            file_time_ = *time;
            return false;
        }
        sanitize_settings(file.desk);
        {
            const std::scoped_lock lock(records_mutex_);
            desk_ = kept_from_live(std::move(file.desk), desk_, KeepRule::file_reload);
            // A file without book records leaves the live books in place; they just take the
            // file's desk-wide fields in the spread below.
            if (file.books_configured) {
                for (const BookKind kind : kAllBooks) books_[book_index(kind)] = std::move(file.book(kind));
            }
            spread_desk_fields_locked();
            publish_locked();
        }
        file_time_ = *time;
    }
    host_.wake_worker();
    log_info("CONFIG", "Reloaded settings.json into the live desk");
    return true;
}

SettingsRecord DeskSettings::factory_book(BookKind book) const {
    // Takes no lock: the caller copies the desk-wide fields in under the
    // records lock once the files are read.
    return factory_book_settings(book, places_.data_folder, places_.program_folder);
}

void DeskSettings::restore_factory() {
    const ScopedDataFolder folder_guard(places_.data_folder);
    // Read (and pinned) before the records lock is taken: file work never
    // holds it.
    std::array<SettingsRecord, kBookCount> factory;
    for (const BookKind kind : kAllBooks) factory[book_index(kind)] = factory_book(kind);
    {
        const std::scoped_lock lock(records_mutex_);
        // Account modes and risk limits go back to the defaults; the fields kept are those listed
        // under the factory rule.
        desk_ = kept_from_live(make_default_settings(), desk_, KeepRule::factory);
        for (const BookKind kind : kAllBooks) books_[book_index(kind)] = std::move(factory[book_index(kind)]);
        // The factory books come with desk-wide fields from their own files, which this replaces
        // with the desk's.
        spread_desk_fields_locked();
        publish_locked();
    }
    save();
    host_.wake_worker();
    log_info("CONFIG", "Factory settings restored \u2014 token and watchlist kept; books use Sweepforge champions "
                       "when present");
}

void DeskSettings::restore_factory_book(BookKind book) {
    const ScopedDataFolder folder_guard(places_.data_folder);
    const BookKind kind = kAllBooks[book_index(book)];
    SettingsRecord factory = factory_book(kind);
    {
        const std::scoped_lock lock(records_mutex_);
        // The desk record is unchanged here, so laying its fields over this one book is enough and
        // the others need no spread.
        copy_desk_wide_fields(factory, desk_);
        books_[book_index(kind)] = std::move(factory);
        publish_locked();
    }
    save();
    host_.wake_worker();
    log_info("CONFIG", "Factory TA restored for " + book_kind_name(kind) + " \u2014 other books and account risk stay");
}

void DeskSettings::set_book_enabled(BookKind book, bool on) {
    const ScopedDataFolder folder_guard(places_.data_folder);
    switch_book(book, on);
    save();
    host_.wake_worker();
}

// Publishes but neither saves nor wakes the worker, so that an account switch can flip several
// books and save once. Callers do both.
void DeskSettings::switch_book(BookKind book, bool on) {
    const BookKind kind = kAllBooks[book_index(book)];
    bool stored = on;
    change_and_publish([&](SettingsRecord& desk) {
        // A short book needs a margin account: asking for day_short with margin off stores false,
        // and the log line below reports OFF because it prints what was stored.
        if (is_short_book(kind) && !desk.margin_account) stored = false;
        switch (kind) {
            case BookKind::swing_short:
                desk.enable_swing_short = stored;
                break;
            case BookKind::day_long:
                desk.enable_day_long = stored;
                // The general day-trading switch follows the long day book, not the short one.
                desk.enable_day_trading = stored;
                break;
            case BookKind::day_short:
                desk.enable_day_short = stored;
                break;
            default:
                desk.enable_swing_long = stored;
                break;
        }
    });
    log_info("ENGINE", book_kind_name(kind) + (stored ? " ON" : " OFF") +
                           " \u2014 same quotes and history, separate committee");
}

// Installs the best champion into a book without publishing; load spreads and publishes
// afterwards. On a file without book records the telltale check is skipped, so any champion that
// reads is taken.
void DeskSettings::seed_book_from_champion(const DeskConfig& loaded, BookKind book, bool& seeded) {
    const std::size_t index = book_index(book);
    if (loaded.books_configured) {
        // A tuned book in settings.json is never overwritten by a champion.
        const std::scoped_lock lock(records_mutex_);
        if (!book_holds_default_telltales(books_[index], book)) return;
    }
    // The files are searched and read between the two locked sections, so the records lock is not
    // held over disk work.
    const std::string path = find_champion_bundle(book, places_.data_folder, places_.program_folder);
    if (path.empty()) return;
    SettingsResult champion = read_settings_file(path);
    if (!champion.ok()) return;
    {
        const std::scoped_lock lock(records_mutex_);
        books_[index] = settings_for_book(champion.value(), book);
    }
    seeded = true;
    log_info("CONFIG", "Live " + book_kind_name(book) + " seeded from Sweepforge champion");
}

// Replaces the book's own settings while the live desk-wide fields stay. It publishes but does not
// save or wake the worker; apply_champion_bundle does both once after its loop.
bool DeskSettings::apply_champion_json(BookKind book, const nlohmann::json& value) {
    const ScopedDataFolder folder_guard(places_.data_folder);
    // A value outside the four books (only a cast makes one) is refused, not
    // applied to swing_long.
    if (!value.is_object() || kAllBooks[book_index(book)] != book) return false;
    SettingsResult parsed = parse_settings_json(value);
    if (!parsed.ok()) return false;
    SettingsRecord record = settings_for_book(parsed.value(), book);
    {
        const std::scoped_lock lock(records_mutex_);
        copy_desk_wide_fields(record, desk_);
        books_[book_index(book)] = std::move(record);
        publish_locked();
    }
    log_info("CONFIG", "Applied champion JSON for " + book_kind_name(book));
    return true;
}

int DeskSettings::apply_champion_bundle(const nlohmann::json& value) {
    const ScopedDataFolder folder_guard(places_.data_folder);
    if (!value.is_object()) return 0;
    int applied = 0;
    for (const BookKind kind : kAllBooks) {
        // Members are looked up by book name. A missing one, or one that does not parse, is
        // skipped without stopping the others.
        const auto member = value.find(book_kind_name(kind));
        if (member != value.end() && member->is_object() && apply_champion_json(kind, *member)) ++applied;
    }
    // With two of four books applied, this saves once and returns 2; with none, the file and the
    // worker are left alone.
    if (applied > 0) {
        save();
        host_.wake_worker();
    }
    return applied;
}

// An empty optional leaves that book as it is. Callers set the account flags first, because
// switch_book reads margin_account before it lets a short book on.
void DeskSettings::switch_account_books(std::optional<bool> swing_long, std::optional<bool> day_long,
                                        std::optional<bool> swing_short, std::optional<bool> day_short) {
    // The switch saves once, when it is done.
    if (swing_long) switch_book(BookKind::swing_long, *swing_long);
    if (day_long) switch_book(BookKind::day_long, *day_long);
    if (swing_short) switch_book(BookKind::swing_short, *swing_short);
    if (day_short) switch_book(BookKind::day_short, *day_short);
    host_.wake_worker();
}

// When the side is already long, nothing is published and the host is not told. Otherwise the host
// is called after the lock is released.
void DeskSettings::scout_side_to_long() {
    {
        const std::scoped_lock lock(records_mutex_);
        if (desk_.scout_side == "long") return;
        desk_.scout_side = "long";
        spread_desk_fields_locked();
        publish_locked();
    }
    host_.scout_side_set_to_long();
    log_info("SCOUT", "Scout side: long");
}

void DeskSettings::finish_account_switch(const std::string& message) {
    save();
    log_info("ENGINE", message);
}

void DeskSettings::set_cash_account(bool on) {
    const ScopedDataFolder folder_guard(places_.data_folder);
    // The three account modes exclude one another: switching one on clears the other two, while
    // switching it off clears just itself.
    change_and_publish([on](SettingsRecord& desk) {
        desk.cash_account = on;
        if (!on) return;
        desk.margin_account = false;
        desk.day_trading_account = false;
        turn_on_protected_mode(desk);
    });
    if (!on) {
        finish_account_switch("Cash account OFF \u2014 books left as they are");
        return;
    }
    switch_account_books(true, true, false, false);
    finish_account_switch("Cash account ON \u2014 swing and day tapes, settled cash, no shorts");
}

void DeskSettings::set_margin_account(bool on) {
    const ScopedDataFolder folder_guard(places_.data_folder);
    change_and_publish([on](SettingsRecord& desk) {
        desk.margin_account = on;
        if (!on) return;
        desk.cash_account = false;
        desk.day_trading_account = false;
        turn_on_protected_mode(desk);
    });
    if (on) {
        // The short books become available but are not switched on; they keep the state they had.
        switch_account_books(true, true, std::nullopt, std::nullopt);
        finish_account_switch("Margin account ON \u2014 swing and day tapes, equity only, no 2x buying power");
        return;
    }
    // Without margin the short books must go off and the scout must stop looking for shorts. The
    // long books keep their state.
    switch_account_books(std::nullopt, std::nullopt, false, false);
    scout_side_to_long();
    finish_account_switch("Margin account OFF \u2014 shorts off, borrowing is not available");
}

void DeskSettings::set_day_trading_account(bool on) {
    const ScopedDataFolder folder_guard(places_.data_folder);
    change_and_publish([on](SettingsRecord& desk) {
        desk.day_trading_account = on;
        if (!on) return;
        desk.cash_account = false;
        desk.margin_account = false;
        // Unlike the cash and margin modes, this one turns the day-trade protection off and leaves
        // cash_max_open alone.
        desk.enable_pdt_protection = false;
    });
    if (!on) {
        finish_account_switch("Day trading account OFF \u2014 books left as they are");
        return;
    }
    switch_account_books(true, true, false, false);
    scout_side_to_long();
    finish_account_switch("Day trading account ON \u2014 shorts off, no borrowed shares");
}

void DeskSettings::clear_account_modes() {
    const ScopedDataFolder folder_guard(places_.data_folder);
    {
        const std::scoped_lock lock(records_mutex_);
        // With no mode on there is nothing to publish, save or log. The book switches are not
        // touched in either case.
        if (!desk_.cash_account && !desk_.margin_account && !desk_.day_trading_account) return;
        desk_.cash_account = false;
        desk_.margin_account = false;
        desk_.day_trading_account = false;
        spread_desk_fields_locked();
        publish_locked();
    }
    finish_account_switch("Cash, margin, and day-trading account modes off");
}

void DeskSettings::set_cash_max_open(std::int32_t n) {
    const ScopedDataFolder folder_guard(places_.data_folder);
    // Kept between 1 and 3: 0 becomes 1 and 7 becomes 3.
    change_and_publish([n](SettingsRecord& desk) { desk.cash_max_open = std::clamp(n, 1, 3); });
    save();
}

void DeskSettings::set_enforce_market_hours(bool on) {
    const ScopedDataFolder folder_guard(places_.data_folder);
    change_and_publish([on](SettingsRecord& desk) { desk.enforce_market_hours = on; });
    log_info("ENGINE", on ? "Cash-session hours ON \u2014 no new orders while the cash market is closed"
                          : "Cash-session hours OFF \u2014 paper/live can send orders on last print");
    save();
}

void DeskSettings::disable_pdt_protection() {
    const ScopedDataFolder folder_guard(places_.data_folder);
    change_and_publish([](SettingsRecord& desk) { desk.enable_pdt_protection = false; });
    log_info("ENGINE", "PDT protection OFF \u2014 same-day scale-outs and new entries are not capped");
    save();
}

void DeskSettings::log_effective_risk() const {
    // Works from a copy, so the records lock is not held while the line is built and logged.
    const SettingsRecord settings = desk();
    std::ostringstream line;
    line << "Effective risk loaded: " << settings.max_dollar_risk_pct << "% base / " << settings.max_trade_risk_pct
         << "% per trade / " << settings.max_position_pct << "% position / " << settings.max_portfolio_risk_pct
         << "% heat / " << settings.slippage_bps << " bps slip. "
         << "swing_long=" << on_off(settings.enable_swing_long) << " swing_short=" << on_off(settings.enable_swing_short)
         << " day_long=" << on_off(settings.enable_day_long) << " day_short=" << on_off(settings.enable_day_short)
         << " live_trading=" << on_off(settings.live_trading) << " (score is a ranking, not a win probability)";
    log_info("ENGINE", line.str());
}

// The callback runs under the records lock, so it must not call back into methods here that take
// it. A change to the note alone is kept but publishes nothing, and nothing is saved.
void DeskSettings::change_desk(const std::function<void(SettingsRecord& desk, std::string& note)>& change) {
    const std::scoped_lock lock(records_mutex_);
    const SettingsRecord before = desk_;
    change(desk_, note_);
    if (desk_ == before) return;
    spread_desk_fields_locked();
    publish_locked();
}

// Publishes even when the callback changed nothing, so the version rises on each call. The
// callback runs under the records lock, and saving is left to the caller.
void DeskSettings::change_and_publish(const std::function<void(SettingsRecord& desk)>& change) {
    const std::scoped_lock lock(records_mutex_);
    change(desk_);
    spread_desk_fields_locked();
    publish_locked();
}

void DeskSettings::watch(const std::vector<std::string>& tickers) {
    const std::scoped_lock lock(records_mutex_);
    std::vector<std::string>& watchlist = desk_.watchlist;
    std::unordered_set<std::string> present(watchlist.begin(), watchlist.end());
    const std::size_t before = watchlist.size();
    for (const std::string& ticker : tickers) {
        // The set guards against repeats in the list and within the new tickers: a list of A given
        // B, B, A becomes A, B. New names go to the end in the order given.
        if (present.insert(ticker).second) watchlist.push_back(ticker);
    }
    if (watchlist.size() == before) return;
    spread_desk_fields_locked();
    publish_locked();
}

void DeskSettings::set_live_trading(bool live) {
    // Lives in memory only: snapshot writes the flag as false, and load clears it at the next
    // start.
    change_and_publish([live](SettingsRecord& desk) { desk.live_trading = live; });
}

void DeskSettings::take_hand_off(DeskConfig config) {
    const std::scoped_lock lock(records_mutex_);
    desk_ = kept_from_live(std::move(config.desk), desk_, KeepRule::hand_off);
    for (const BookKind kind : kAllBooks) {
        // A hand-off without book records starts each book as a copy of the desk record, which is
        // why the desk is replaced first.
        books_[book_index(kind)] = config.books_configured ? std::move(config.book(kind)) : desk_;
    }
    publish_locked();
}

void DeskSettings::count_gate(const std::string& gate) {
    const std::scoped_lock lock(records_mutex_);
    ++gate_counts_[gate];
}

void DeskSettings::count_gates(const GateCounts& counts) {
    const std::scoped_lock lock(records_mutex_);
    // A gate not seen before starts from 0, so a whole batch is merged under one lock.
    for (const auto& [gate, count] : counts) gate_counts_[gate] += count;
}

GateCounts DeskSettings::gate_counts() const {
    const std::scoped_lock lock(records_mutex_);
    return gate_counts_;
}

void DeskSettings::set_note(std::string text) {
    const std::scoped_lock lock(records_mutex_);
    note_ = std::move(text);
}

std::string DeskSettings::note() const {
    const std::scoped_lock lock(records_mutex_);
    return note_;
}

// The caller holds the records lock. Each book stores its own copy of the desk-wide fields, so a
// change to one of them must be spread before publishing or the books would keep the old value.
void DeskSettings::spread_desk_fields_locked() {
    for (SettingsRecord& book : books_) copy_desk_wide_fields(book, desk_);
}

// The caller holds the records lock, which keeps the versions and the host's notifications in the
// same order as the changes. The views are swapped in atomically as one set. The host is called
// with the lock still held, so its handler must not call back into a method here that takes it.
void DeskSettings::publish_locked() {
    std::shared_ptr<const SettingsViews> views = make_settings_views(desk_, books_, ++version_);
    std::atomic_store(&views_, views);
    host_.settings_published(*views);
}

}  // namespace kestrune
