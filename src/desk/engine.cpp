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

std::string program_folder_of(const EngineOptions& given) {
    return given.program_folder ? *given.program_folder : exe_directory();
}

}  // namespace

Engine::Engine(std::string data_dir_in, EngineOptions options_in)
    : data_dir_(std::move(data_dir_in)),
      options_(std::move(options_in)),
      wall_(*options_.wall_clock),
      steady_(*options_.interval_clock),
      desk_folder_(join_data_path(data_dir_)),
      program_folder_(program_folder_of(options_)),
      settings_(settings_host_, wall_, SettingsPlaces{desk_folder_, program_folder_}),
      session_(options_.tradier_endpoints, options_.alpaca_endpoints, wall_, steady_),
      paper_owner_(options_.paper_book ? options_.paper_book
                                      : std::make_shared<SimBroker>(SimBroker::kDefaultStartCash, wall_)),
      paper_(*paper_owner_),
      decision_journal_(desk_folder_, wall_) {
    const ScopedDataFolder folder_guard(desk_folder_);
    if (!take_folder_lock()) return;

    // A store that cannot open leaves the desk without persisted rows, and
    // on the paper book: every live order and stop is stored before it goes
    // out, so none could. The store logs the failure itself.
    if (const Status opened = store_.open(data_file_path(kStateDatabase)); !opened.ok()) {
        store_problem_ = opened.message();
    }

    settings_.load();

    // Each file logs its own failure and keeps it for the desk's status (the
    // money gates fail closed on it); the desk starts either way.
    (void)paper_.load_book();
    // A fill the desk booked is never dropped from the blotter, also when the
    // book's save missed it.
    books_.restore_booked_fills();
    store_.set_trading_live(false);
    restore_rows_from_store();
    {
        // The desk starts on the paper route: the paper book's positions are
        // the rows' positions from the first pass on, so none is left
        // unwatched (and unprotected) until a live/paper switch.
        const EngineLock lock(mutex_);
        static_cast<void>(import_paper_positions_locked());
    }
    account_.load();
    books_.load();
    // IV ranks, the calibration table on disk (the download runs later, off
    // the thread that builds the desk), the borrow list and the events.
    market_.load();
    if (!settings_.desk().tradier_token.empty()) settings_.save();
    session_.set_quote_callback([this](const Quote& quote) { feed_.on_quote(quote); });
}

Engine::~Engine() {
    const ScopedDataFolder folder_guard(desk_folder_);
    session_.set_quote_callback({});
    if (folder_lock_) settings_.save();
    stop();
    // A booking decided by the last pass or sync is written before the desk
    // lets go of its folder.
    if (folder_lock_) books_.flush();
}

// Takes the data folder's lock (or the one handed in) and removes the
// staging files killed writes left; false, logged, when another desk holds
// the folder.
bool Engine::take_folder_lock() {
    folder_lock_ = std::move(options_.folder_lock);
    if (!folder_lock_) {
        // Creates the folder, so a first start can lock it.
        static_cast<void>(data_file_path(DataFolderLock::kFileName));
        Result<DataFolderLock> taken = DataFolderLock::take(desk_folder_);
        if (!taken.ok()) {
            folder_lock_problem_ = taken.error();
            log_error("ENGINE", folder_lock_problem_);
            return false;
        }
        folder_lock_ = std::make_shared<DataFolderLock>(std::move(taken).value());
    }
    // Only the lock's holder may clear what killed writes left behind.
    for (const std::string& name : remove_stale_staging_files(desk_folder_)) {
        log_info("ENGINE", "Removed " + name + ", left by an interrupted write");
    }
    return true;
}

void Engine::restore_rows_from_store() {
    const std::vector<std::string> watchlist = settings_.desk().watchlist;
    std::vector<SymbolState> rows;
    rows.reserve(watchlist.size());
    for (const std::string& ticker : watchlist) {
        SymbolState row = store_.load_symbol(ticker);
        row.symbol = ticker;
        // Stops, targets, resting ids and the entry plan stay; the position
        // itself comes back from the broker sync or the paper positions.
        row.clear_position();
        rows.push_back(std::move(row));
    }
    const EngineLock lock(mutex_);
    for (SymbolState& row : rows) {
        std::string key = row.symbol;
        symbols_.insert_or_assign(std::move(key), std::move(row));
    }
}

std::optional<SymbolState> Engine::symbol_row(const std::string& ticker) const {
    const EngineLock lock(mutex_);
    const auto it = symbols_.find(ticker);
    if (it == symbols_.end()) return std::nullopt;
    return it->second;
}

}  // namespace kestrune
