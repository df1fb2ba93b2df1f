#include "desk/engine.h"

#include <utility>

#include "desk/desk_files.h"
#include "foundation/log.h"
#include "foundation/storage/data_folder.h"
#include "foundation/storage/file_io.h"

namespace kestrune {
namespace {

constexpr const char* kStateDatabase = "kestrune_state.db";

std::string program_folder_of(const EngineOptions& options) {
    return options.program_folder ? *options.program_folder : exe_directory();
}

}  // namespace

Engine::Engine(std::string data_dir_in, EngineOptions options_in)
    : data_dir(std::move(data_dir_in)),
      options(std::move(options_in)),
      wall(*options.wall_clock),
      steady(*options.interval_clock),
      desk_folder(join_data_path(data_dir)),
      program_folder(program_folder_of(options)),
      desk(make_default_settings()),
      session(options.tradier_endpoints, options.alpaca_endpoints, wall, steady),
      paper(SimBroker::kDefaultStartCash, wall),
      decision_journal(desk_folder, wall),
      blocked_ghosts(desk_folder, wall),
      calibration(options.calibration_origin, wall) {
    for (SettingsRecord& book : books) book = make_default_settings();
    const ScopedDataFolder folder_guard(desk_folder);
    if (!take_folder_lock()) return;

    // A store that cannot open leaves the desk without persisted rows; the
    // store reports the failure itself.
    static_cast<void>(store.open(data_file_path(kStateDatabase)));

    DeskConfig loaded = load_desk_config(settings_places());
    start_credentials = {loaded.desk.broker,        loaded.desk.tradier_token, loaded.desk.alpaca_key,
                         loaded.desk.alpaca_secret, loaded.desk.alpaca_paper,  loaded.desk.production};
    bool must_save = false;
    {
        const EngineLock lock(mutex);
        desk = std::move(loaded.desk);
        // The desk never starts with live orders or an account mode on: the
        // person turns them on again after looking at the account.
        desk.live_trading = false;
        if (desk.cash_account || desk.margin_account || desk.day_trading_account) {
            desk.cash_account = false;
            desk.margin_account = false;
            desk.day_trading_account = false;
            must_save = true;
        }
        for (const BookKind kind : kAllBooks) {
            books[book_index(kind)] =
                loaded.books_configured ? loaded.book(kind) : settings_for_book(desk, kind);
        }
    }
    bool seeded = false;
    for (const BookKind kind : kAllBooks) seed_book_from_champion(loaded, kind, seeded);
    {
        const EngineLock lock(mutex);
        spread_desk_fields();
        publish_settings_locked();
    }
    if (seeded || must_save) save_settings();

    // Each file logs its own failure and keeps it for the desk's status (the
    // money gates fail closed on it); the desk starts either way.
    (void)paper.load_book();
    // A fill the desk booked is never dropped from the blotter, also when the
    // book's save missed it.
    fill_books.restore_booked_fills();
    store.set_trading_live(false);
    restore_rows_from_store();
    {
        // The desk starts on the paper route: the paper book's positions are
        // the rows' positions from the first pass on, so none is left
        // unwatched (and unprotected) until a live/paper switch.
        const EngineLock lock(mutex);
        static_cast<void>(import_paper_positions_locked());
        spread_desk_fields();
        publish_settings_locked();
    }
    (void)equity_history.open(data_file_path("equity_paper.jsonl"), data_file_path("equity_live.jsonl"));
    (void)equity_history.rebuild_paper_if_empty(data_file_path("paper_blotter.jsonl"), SimBroker::kDefaultStartCash);
    fill_books.load();
    iv_ranks.load(data_file_path("iv_rank.json"));
    // A newer table from the origin (the shell's hook replaces that once it
    // is installed), then the file as it lies.
    refresh_calibration();
    reload_etb();
    load_event_calendar();
    if (!desk_settings().tradier_token.empty()) save_settings();
    session.set_quote_callback([this](const Quote& quote) { on_quote(quote); });
}

Engine::~Engine() {
    const ScopedDataFolder folder_guard(desk_folder);
    session.set_quote_callback({});
    if (folder_lock) save_settings();
    stop();
    // A booking decided by the last pass or sync is written before the desk
    // lets go of its folder.
    if (folder_lock) flush_desk_writes();
}

bool Engine::take_folder_lock() {
    folder_lock = std::move(options.folder_lock);
    if (!folder_lock) {
        // Creates the folder, so a first start can lock it.
        static_cast<void>(data_file_path(DataFolderLock::kFileName));
        Result<DataFolderLock> taken = DataFolderLock::take(desk_folder);
        if (!taken.ok()) {
            folder_lock_problem = taken.error();
            log_error("ENGINE", folder_lock_problem);
            return false;
        }
        folder_lock = std::make_shared<DataFolderLock>(std::move(taken).value());
    }
    // Only the lock's holder may clear what killed writes left behind.
    for (const std::string& name : remove_stale_staging_files(desk_folder)) {
        log_info("ENGINE", "Removed " + name + ", left by an interrupted write");
    }
    return true;
}

void Engine::restore_rows_from_store() {
    const std::vector<std::string> watchlist = desk_settings().watchlist;
    std::vector<SymbolState> rows;
    rows.reserve(watchlist.size());
    for (const std::string& ticker : watchlist) {
        SymbolState row = store.load_symbol(ticker);
        row.symbol = ticker;
        // Stops, targets, resting ids and the entry plan stay; the position
        // itself comes back from the broker sync or the paper positions.
        row.clear_position();
        rows.push_back(std::move(row));
    }
    const EngineLock lock(mutex);
    for (SymbolState& row : rows) {
        std::string key = row.symbol;
        symbols.insert_or_assign(std::move(key), std::move(row));
    }
}

bool Engine::live_trading() const {
    const EngineLock lock(mutex);
    return desk.live_trading;
}

bool Engine::pdt_protection() const {
    const EngineLock lock(mutex);
    return desk.enable_pdt_protection;
}

bool Engine::cash_account() const {
    const EngineLock lock(mutex);
    return desk.cash_account;
}

bool Engine::margin_account() const {
    const EngineLock lock(mutex);
    return desk.margin_account;
}

bool Engine::day_trading_account() const {
    const EngineLock lock(mutex);
    return desk.day_trading_account;
}

std::int32_t Engine::cash_max_open() const {
    const EngineLock lock(mutex);
    return desk.cash_max_open;
}

bool Engine::auto_scout_enabled() const {
    const EngineLock lock(mutex);
    return desk.enable_auto_scout;
}

std::string Engine::desk_note_text() const {
    const EngineLock lock(mutex);
    return desk_note;
}

void Engine::set_broker_connection(const BrokerConnection& connection) {
    const EngineLock lock(mutex);
    desk.broker = normalize_broker_name(connection.broker);
    desk.tradier_token = connection.tradier_token;
    desk.alpaca_key = connection.alpaca_key;
    desk.alpaca_secret = connection.alpaca_secret;
    desk.alpaca_paper = connection.alpaca_paper;
    desk.production = connection.production;
    spread_desk_fields();
    publish_settings_locked();
}

BrokerConnection Engine::broker_connection() const {
    const EngineLock lock(mutex);
    return BrokerConnection{desk.broker,        desk.tradier_token, desk.alpaca_key,
                            desk.alpaca_secret, desk.alpaca_paper,  desk.production};
}

SettingsRecord Engine::desk_settings() const {
    const EngineLock lock(mutex);
    return desk;
}

SettingsRecord Engine::book_settings_unlocked(BookKind book) const {
    const std::size_t index = book_index(book);
    SettingsRecord record = books[index];
    copy_desk_wide_fields(record, desk);
    return record;
}

SettingsRecord Engine::book_settings(BookKind book) const {
    const EngineLock lock(mutex);
    return book_settings_unlocked(book);
}

std::shared_ptr<const SettingsViews> Engine::settings_views() const {
    const EngineLock lock(mutex);
    return views;
}

void Engine::spread_desk_fields() {
    for (SettingsRecord& book : books) copy_desk_wide_fields(book, desk);
}

void Engine::publish_settings_locked() {
    views = make_settings_views(desk, books, ++settings_version);
    // The journal's switch follows the desk's; the journal's lock is a leaf.
    decision_journal.set_enabled(desk.debug_decisions);
}

std::optional<SymbolState> Engine::symbol_row(const std::string& ticker) const {
    const EngineLock lock(mutex);
    const auto it = symbols.find(ticker);
    if (it == symbols.end()) return std::nullopt;
    return it->second;
}

GateCounts Engine::gate_count_copy() const {
    const EngineLock lock(mutex);
    return gate_counts;
}

}  // namespace kestrune
