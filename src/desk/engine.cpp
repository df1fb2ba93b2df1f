#include "desk/engine.h"

#include <memory>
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
      settings_component(settings_host, wall, SettingsPlaces{desk_folder, program_folder}),
      session(options.tradier_endpoints, options.alpaca_endpoints, wall, steady),
      paper_owner(options.paper_book ? options.paper_book
                                     : std::make_shared<SimBroker>(SimBroker::kDefaultStartCash, wall)),
      paper(*paper_owner),
      decision_journal(desk_folder, wall) {
    const ScopedDataFolder folder_guard(desk_folder);
    if (!take_folder_lock()) return;

    // A store that cannot open leaves the desk without persisted rows; the
    // store reports the failure itself.
    static_cast<void>(store.open(data_file_path(kStateDatabase)));

    settings_component.load();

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
    }
    account_book.load();
    fill_books.load();
    // IV ranks, a newer calibration table from the origin (the shell's hook
    // replaces that once it is installed), the borrow list and the events.
    market_context.load();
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

std::optional<SymbolState> Engine::symbol_row(const std::string& ticker) const {
    const EngineLock lock(mutex);
    const auto it = symbols.find(ticker);
    if (it == symbols.end()) return std::nullopt;
    return it->second;
}

}  // namespace kestrune
