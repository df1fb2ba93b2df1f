/*
 * Keeps the live desk and book records in step with settings.json. An edit changes the records
 * under the Engine mutex and publishes them before releasing it; saving and waking the worker come
 * afterwards. In the other direction, reload_settings_file brings a changed file into the live
 * records, and the write time and quiet period left by save_settings keep it from reacting to the
 * desk's own writes. Where both locks are needed, save_mutex is taken before the Engine mutex, so
 * save_settings must not be called with the Engine mutex held.
 */
#include <filesystem>
#include <system_error>

#include <nlohmann/json.hpp>

#include "desk/champions.h"
#include "desk/engine.h"
#include "foundation/log.h"
#include "foundation/settings/settings_sanitizer.h"
#include "foundation/storage/data_folder.h"
#include "foundation/storage/file_io.h"

namespace kestrune {
namespace {

// A write of settings.json by the desk itself is not taken for a person's
// edit within this time.
constexpr std::int64_t kSettingsQuietMs = 900;

// Gives nothing for a missing file, a folder or a failed read, and uses error codes instead of
// exceptions; callers then leave the remembered time as it was.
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
    // If the round trip fails, the records are compared as they stand, which at worst costs an
    // extra write.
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
    // A live edit with save off sets the flag. The later apply with save on brings the same value,
    // so changed is false, yet this returns true once and clears the flag.
    if (!save) {
        unsaved = unsaved || changed;
        return false;
    }
    const bool settles = unsaved;
    unsaved = false;
    return settles;
}

nlohmann::json gate_counts_json(const GateCounts& counts) {
    // With no counts the report file holds a JSON null, not an empty object.
    if (counts.empty()) return nullptr;
    nlohmann::json value = nlohmann::json::object();
    for (const auto& [code, count] : counts) value[code] = count;
    return value;
}

}  // namespace

SettingsPlaces Engine::settings_places() const { return SettingsPlaces{desk_folder, program_folder}; }

DeskConfig Engine::settings_snapshot() const {
    const EngineLock lock(mutex);
    DeskConfig config;
    config.desk = desk;
    // The desk record is copied with live trading off whatever the live state is, so a save does
    // not write it as on. The reload keeps the live flag for its part and does not take it from
    // the file.
    config.desk.live_trading = false;
    for (const BookKind kind : kAllBooks) config.book(kind) = books[book_index(kind)];
    config.books_configured = true;
    return config;
}

void Engine::save_settings() {
    const ScopedDataFolder folder_guard(desk_folder);
    // Saves come from the interface, the worker and the hand-off thread; one
    // at a time, so two never interleave their compare and write.
    const std::scoped_lock save_lock(save_mutex);
    // The snapshot holds the Engine mutex only while copying, so the file reads and writes below
    // do not stall quotes or the worker.
    const DeskConfig snapshot = settings_snapshot();
    const DeskConfig on_disk = load_desk_config(settings_places());
    const std::string path = settings_json_path();
    // Compares contents, so a save that changes nothing leaves the file alone unless it holds
    // credentials that must be removed.
    if (!same_desk_config(as_read_back(snapshot), on_disk) || holds_credentials(on_disk)) {
        const SaveResult saved = save_desk_config(path, snapshot, wall);
        if (!saved.ok()) {
            log_error("CONFIG", saved.message());
            const EngineLock lock(mutex);
            desk_note = "Could not save watchlist: " + saved.message();
        }
        GateCounts counts;
        {
            const EngineLock lock(mutex);
            counts = gate_counts;
        }
        // Nothing reads the counts back; a failed write only loses a report.
        static_cast<void>(write_file_atomic(data_file_path("gate_counts.json"), gate_counts_json(counts).dump()));
    }
    // Done even when nothing was written. After a save at 10,000 ms, reload checks return at once
    // until 10,900, and from then on the remembered write time tells the desk's own file from a
    // newer one.
    settings_quiet_until_ms = wall.now_ms() + kSettingsQuietMs;
    if (const auto time = settings_write_time(path)) {
        settings_file_time = *time;
        settings_file_time_known = true;
    }
}

void Engine::apply_desk_settings(const SettingsRecord& record, bool save) {
    const ScopedDataFolder folder_guard(desk_folder);
    SettingsRecord incoming = record;
    sanitize_settings(incoming);
    bool changed = false;
    bool settles_edit = false;
    {
        const EngineLock lock(mutex);
        // The editor never changes the connection, the live-orders flag or
        // the watchlist.
        copy_broker_connection(incoming, desk);
        incoming.live_trading = desk.live_trading;
        incoming.watchlist = desk.watchlist;
        // Compared only after the kept fields were copied in, so a record that differs from the
        // desk just in its connection, live flag or watchlist counts as unchanged.
        if (!same_settings(incoming, desk)) {
            desk = incoming;
            store.set_trading_live(desk.live_trading);
            spread_desk_fields();
            publish_settings_locked();
            changed = true;
        }
        settles_edit = settle_live_edit(desk_edit_unsaved, changed, save);
    }
    // Saves even when this call changed nothing, because an earlier live edit may not have reached
    // the file yet.
    if (save) save_settings();
    if (!changed && !settles_edit) return;
    wake.store(true);
    if (orders_armed.load() && save) {
        log_info("CONFIG", "Desk settings applied live - next decision cycle picks them up (orders stay armed)");
    }
}

// Unlike a desk edit, this replaces one book and leaves the desk record alone. The desk-wide
// fields are copied from the live desk before the comparison, so values for them in the incoming
// record neither take effect nor count as a change.
void Engine::apply_book_settings(BookKind book, const SettingsRecord& record, bool save) {
    const ScopedDataFolder folder_guard(desk_folder);
    const std::size_t index = book_index(book);
    const BookKind kind = kAllBooks[index];
    bool changed = false;
    bool settles_edit = false;
    {
        const EngineLock lock(mutex);
        SettingsRecord incoming = settings_for_book(record, kind);
        copy_desk_wide_fields(incoming, desk);
        if (!(incoming == books[index])) {
            books[index] = std::move(incoming);
            publish_settings_locked();
            changed = true;
        }
        settles_edit = settle_live_edit(book_edit_unsaved[index], changed, save);
    }
    if (save) save_settings();
    if (!changed && !settles_edit) return;
    wake.store(true);
    if (orders_armed.load() && save) {
        log_info("CONFIG", "Book settings applied live for " + book_kind_name(kind) +
                               " - next decision cycle picks them up (orders stay armed)");
    }
}

void Engine::reload_settings_file() {
    const ScopedDataFolder folder_guard(desk_folder);
    const std::scoped_lock save_lock(save_mutex);
    // Returns without touching the remembered time, so an edit made during the quiet period can
    // still be found by a later call.
    if (wall.now_ms() < settings_quiet_until_ms) return;
    const auto time = settings_write_time(settings_json_path());
    if (!time) return;
    // The first sight of the file only sets the time to compare with; nothing is loaded until that
    // time changes.
    if (!settings_file_time_known || *time == settings_file_time) {
        settings_file_time = *time;
        settings_file_time_known = true;
        return;
    }
    DeskConfig file = load_desk_config(settings_places());
    // A file that was touched or rewritten with the same settings only moves the remembered time,
    // with no reload and no wake.
    if (same_desk_config(file, as_read_back(settings_snapshot()))) {
        settings_file_time = *time;
        return;
    }
    {
        const EngineLock lock(mutex);
        const SettingsRecord kept = desk;
        desk = std::move(file.desk);
        // The file's credentials win as a group once it has a Tradier token or an Alpaca key: a
        // file with just a token drops the live Alpaca key. With neither, the live ones are put
        // back, though an Alpaca secret in the file is kept.
        if (desk.tradier_token.empty() && desk.alpaca_key.empty()) {
            // A file as the desk writes it carries no credentials: the live
            // ones stay.
            desk.tradier_token = kept.tradier_token;
            desk.alpaca_key = kept.alpaca_key;
            if (desk.alpaca_secret.empty()) desk.alpaca_secret = kept.alpaca_secret;
            desk.alpaca_paper = kept.alpaca_paper;
            // Still empty after the live values were put back means the desk has no credentials at
            // all; the broker selection then stays as it was too.
            if (desk.tradier_token.empty() && desk.alpaca_key.empty()) desk.broker = kept.broker;
        }
        desk.live_trading = kept.live_trading;
        desk.watchlist = kept.watchlist;
        store.set_trading_live(kept.live_trading);
        sanitize_settings(desk);
        // A file without book settings changes the desk record only, and the live books stay.
        if (file.books_configured) {
            for (const BookKind kind : kAllBooks) {
                books[book_index(kind)] = std::move(file.book(kind));
            }
        }
        spread_desk_fields();
        publish_settings_locked();
    }
    settings_file_time = *time;
    wake.store(true);
    log_info("CONFIG", "Reloaded settings.json into the live desk");
}

void Engine::restore_factory_settings() {
    const ScopedDataFolder folder_guard(desk_folder);
    // Read (and pinned) before the Engine mutex is taken: file work never
    // holds it.
    std::array<SettingsRecord, kBookCount> factory;
    for (const BookKind kind : kAllBooks) {
        factory[book_index(kind)] = load_factory_book_config(kind);
    }
    {
        const EngineLock lock(mutex);
        // Starts from defaults and carries over what must survive: connection, watchlist, debug
        // flag and live flag. They have to be copied before the move below replaces the desk
        // record they come from.
        SettingsRecord fresh = make_default_settings();
        copy_broker_connection(fresh, desk);
        fresh.watchlist = desk.watchlist;
        fresh.debug_decisions = desk.debug_decisions;
        fresh.live_trading = desk.live_trading;
        desk = std::move(fresh);
        for (const BookKind kind : kAllBooks) {
            books[book_index(kind)] = std::move(factory[book_index(kind)]);
        }
        spread_desk_fields();
        publish_settings_locked();
    }
    save_settings();
    wake.store(true);
    log_info("CONFIG", "Factory settings restored \u2014 token and watchlist kept; books use Sweepforge champions "
                       "when present");
}

void Engine::restore_factory_book(BookKind book) {
    const ScopedDataFolder folder_guard(desk_folder);
    const BookKind kind = kAllBooks[book_index(book)];
    SettingsRecord factory = load_factory_book_config(kind);
    {
        const EngineLock lock(mutex);
        // The factory book takes the desk-wide fields of the live desk before it goes in, so
        // restoring one book cannot bring its own values for them.
        copy_desk_wide_fields(factory, desk);
        books[book_index(kind)] = std::move(factory);
        publish_settings_locked();
    }
    save_settings();
    wake.store(true);
    log_info("CONFIG", "Factory TA restored for " + book_kind_name(kind) + " \u2014 other books and account risk stay");
}

void Engine::set_book_enabled(BookKind book, bool on) {
    const ScopedDataFolder folder_guard(desk_folder);
    const BookKind kind = kAllBooks[book_index(book)];
    bool stored = on;
    {
        const EngineLock lock(mutex);
        // Without a margin account a short book is stored as off even when on was asked for; the
        // log line below reports the stored value.
        if (is_short_book(kind) && !desk.margin_account) stored = false;
        switch (kind) {
            case BookKind::swing_short:
                desk.enable_swing_short = stored;
                break;
            // Day long keeps two flags, and both must move together or readers of one would
            // disagree with readers of the other.
            case BookKind::day_long:
                desk.enable_day_long = stored;
                desk.enable_day_trading = stored;
                break;
            case BookKind::day_short:
                desk.enable_day_short = stored;
                break;
            default:
                desk.enable_swing_long = stored;
                break;
        }
        spread_desk_fields();
        publish_settings_locked();
    }
    log_info("ENGINE", book_kind_name(kind) + (stored ? " ON" : " OFF") +
                           " \u2014 same quotes and history, separate committee");
    save_settings();
    wake.store(true);
}

// Reads the live desk record under the mutex, so it sees a switch made by set_book_enabled before
// that change is saved.
bool Engine::book_enabled(BookKind book) const {
    const EngineLock lock(mutex);
    return book_switched_on(desk, book);
}

}  // namespace kestrune
