#include "journal/state_store.h"

#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <limits>
#include <system_error>

#include "desk_core/symbol_state_keys.h"
#include "foundation/log.h"
#include "foundation/storage/file_descriptor.h"
#include "foundation/text/json_fields.h"
#include "foundation/text/json_object_text.h"
#include "journal/compact_json.h"

namespace kestrune {
namespace {

constexpr const char* kCreateTable =
    "CREATE TABLE IF NOT EXISTS symbols (symbol TEXT PRIMARY KEY,holding INTEGER,qty INTEGER,avg_price REAL,"
    "last_price REAL,last_score REAL,payload TEXT);";

constexpr const char* kUpsert =
    "INSERT INTO symbols(symbol,holding,qty,avg_price,last_price,last_score,payload) VALUES(?,?,?,?,?,?,?) "
    "ON CONFLICT(symbol) DO UPDATE SET holding=excluded.holding, qty=excluded.qty, avg_price=excluded.avg_price, "
    "last_price=excluded.last_price, last_score=excluded.last_score, payload=excluded.payload;";

// Room for the compared bytes of a row with a few reasons, so that building
// them rarely grows the buffer.
constexpr std::size_t kStoredKeyReserve = 2048;

constexpr const char* kSelect =
    "SELECT holding,qty,avg_price,last_price,last_score,payload FROM symbols WHERE symbol=?";

// The file holds positions and order ids: create it for the owner only, and
// take the group and world bits off a file an older version left open. Only
// a regular file is taken: a link is never followed (its target's mode stays
// as it is), a FIFO never waited on.
Status make_private_file(const std::string& path) {
    FileDescriptor file(
        ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, S_IRUSR | S_IWUSR));
    if (!file.valid()) {
        if (errno == ELOOP) return Status::failure("refused a link in place of " + path);
        return Status::failure("cannot open " + path + ": " + std::generic_category().message(errno));
    }
    struct stat info {};
    if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return Status::failure("not a regular file: " + path);
    }
    ::fchmod(file.get(), S_IRUSR | S_IWUSR);
    return Status::success();
}

// SQLite opens its side files without O_NONBLOCK and follows links there:
// a FIFO in a side file's place would hang the desk, a link would send its
// writes elsewhere. Anything but a regular file there is refused first.
Status check_side_files(const std::string& path) {
    for (const char* suffix : {"-journal", "-wal", "-shm"}) {
        const std::string side = path + suffix;
        struct stat info {};
        if (::lstat(side.c_str(), &info) != 0) {
            if (errno == ENOENT) continue;
            return Status::failure("cannot check " + side + ": " + std::generic_category().message(errno));
        }
        if (!S_ISREG(info.st_mode)) return Status::failure("refused " + side + ": not a regular file");
    }
    return Status::success();
}

// Text is bound with its byte length so that quotes, semicolons and NUL bytes
// stay data.
int bind_text(sqlite3_stmt* statement, int index, std::string_view text) {
    return sqlite3_bind_text64(statement, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

std::int32_t column_int32(sqlite3_stmt* statement, int column) {
    return static_cast<std::int32_t>(std::clamp<sqlite3_int64>(sqlite3_column_int64(statement, column),
                                                               std::numeric_limits<std::int32_t>::min(),
                                                               std::numeric_limits<std::int32_t>::max()));
}

// A row saved under the other trading mode keeps its plan but not its
// position or the ids of orders at the other account.
void drop_position_of_other_mode(SymbolState& row) {
    row.qty = 0;
    row.holding = false;
    row.side = 0;
    row.leave_other_account();
}

}  // namespace

StateStore::StateStore(int busy_timeout_ms) : busy_timeout_ms_(busy_timeout_ms) {}

StateStore::~StateStore() = default;

Status StateStore::open(const std::string& path) {
    std::scoped_lock lock(mutex_);
    upsert_.reset();
    connection_.reset();
    written_.clear();
    live_orders_.clear();
    path_ = path;
    if (Status usable = make_private_file(path); !usable.ok()) return report(std::move(usable.message()));
    if (Status sides = check_side_files(path); !sides.ok()) return report(std::move(sides.message()));
    sqlite3* handle = nullptr;
    // No link is followed here either, should one replace the file meanwhile.
    const int opened = sqlite3_open_v2(path.c_str(), &handle,
                                       SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW, nullptr);
    connection_.reset(handle);
    if (opened != SQLITE_OK) {
        Status status = failed("open");
        connection_.reset();
        return status;
    }
    sqlite3_busy_timeout(connection_.get(), busy_timeout_ms_);
    char* message = nullptr;
    const int created = sqlite3_exec(connection_.get(), kCreateTable, nullptr, nullptr, &message);
    if (created != SQLITE_OK) {
        const std::string text = message != nullptr ? message : "sqlite exec failed";
        sqlite3_free(message);
        // The handle stays: a lock that clears later lets saves succeed, and a
        // file that is not a database is only ever read, never rewritten.
        return report("create table failed: " + text);
    }
    succeeded();
    return Status::success();
}

void StateStore::close() {
    std::scoped_lock lock(mutex_);
    upsert_.reset();
    connection_.reset();
    written_.clear();
    live_orders_.clear();
}

void StateStore::set_trading_live(bool live) {
    std::scoped_lock lock(mutex_);
    trading_live_ = live;
    mode_set_ = true;
}

void StateStore::hold(const std::string& symbol) {
    std::scoped_lock lock(mutex_);
    held_.insert(symbol);
}

void StateStore::release(const std::string& symbol) {
    std::scoped_lock lock(mutex_);
    held_.erase(symbol);
}

bool StateStore::held(const std::string& symbol) const {
    std::scoped_lock lock(mutex_);
    return held_.contains(symbol);
}

Status StateStore::save_symbol(const SymbolState& row) {
    std::scoped_lock lock(mutex_);
    if (!connection_) return Status::failure("state store is not open");
    if (held_.contains(row.symbol)) {
        return Status::failure("the row of " + row.symbol + " waits until the records of its fill are written");
    }
    std::string& key = batch_key_locked(0);
    stored_key_locked(row, key);
    if (!changed_locked(row.symbol, key)) return Status::success();
    if (Status saved = write_locked(row); !saved.ok()) return saved;
    // Only a write that took place shows the store has recovered: an
    // unchanged row writes nothing and proves nothing.
    written_[row.symbol].swap(key);
    succeeded();
    return Status::success();
}

Status StateStore::save_symbols(const std::vector<SymbolState>& rows) {
    std::scoped_lock lock(mutex_);
    if (!connection_) return Status::failure("state store is not open");
    // A pass whose rows did not change opens no transaction at all.
    batch_rows_.clear();
    for (const SymbolState& row : rows) {
        if (held_.contains(row.symbol)) continue;
        std::string& key = batch_key_locked(batch_rows_.size());
        stored_key_locked(row, key);
        if (changed_locked(row.symbol, key)) batch_rows_.push_back(&row);
    }
    if (batch_rows_.empty()) return Status::success();
    if (sqlite3_exec(connection_.get(), "BEGIN IMMEDIATE;", nullptr, nullptr, nullptr) != SQLITE_OK) {
        return failed("begin save");
    }
    for (const SymbolState* row : batch_rows_) {
        Status saved = write_locked(*row);
        if (!saved.ok()) {
            sqlite3_exec(connection_.get(), "ROLLBACK;", nullptr, nullptr, nullptr);
            return saved;
        }
    }
    if (sqlite3_exec(connection_.get(), "COMMIT;", nullptr, nullptr, nullptr) != SQLITE_OK) {
        Status status = failed("commit save");
        sqlite3_exec(connection_.get(), "ROLLBACK;", nullptr, nullptr, nullptr);
        return status;
    }
    // Remembered only once the batch is committed: a rolled-back row must be
    // written again next time.
    succeeded();
    for (std::size_t i = 0; i < batch_rows_.size(); ++i) written_[batch_rows_[i]->symbol].swap(batch_keys_[i]);
    return Status::success();
}

std::string& StateStore::batch_key_locked(std::size_t index) {
    if (batch_keys_.size() <= index) batch_keys_.resize(index + 1);
    return batch_keys_[index];
}

void StateStore::stored_key_locked(const SymbolState& row, std::string& key) {
    key.clear();
    key.reserve(kStoredKeyReserve);
    append_stored_fields(row, key);
    key += trading_live_ ? '1' : '0';
    if (!trading_live_) key += live_orders_locked(row.symbol);
}

bool StateStore::changed_locked(const std::string& symbol, const std::string& key) {
    const auto known = written_.find(symbol);
    if (known == written_.end()) return true;
    if (known->second == key) return false;
    // Forgotten first, so that a failed write is never taken as stored, and
    // a later row of the same symbol in a batch is compared with nothing. No
    // key is empty, so an emptied one matches no row, and its entry and
    // buffer serve the symbol's next save.
    known->second.clear();
    return true;
}

Status StateStore::write_locked(const SymbolState& row) {
    JsonObjectText& payload = payload_;
    payload.clear();
    put_symbol_state_payload(row, payload);
    payload.boolean("trading_live", trading_live_);
    if (trading_live_) {
        std::string live = live_order_payload_text(row);
        payload.raw("live_orders", live);
        live_orders_[row.symbol] = std::move(live);
    } else if (const std::string& kept = live_orders_locked(row.symbol); !kept.empty()) {
        // A paper save never loses the live orders a restart must find.
        payload.raw("live_orders", compact_json(nlohmann::json::parse(kept, nullptr, false)));
    }
    const SymbolStateColumns columns = symbol_state_columns(row);
    std::string& text = payload_text_;
    text.clear();
    payload.write(text);

    // One statement serves every save of the connection.
    if (!upsert_) {
        sqlite3_stmt* raw = nullptr;
        if (sqlite3_prepare_v2(connection_.get(), kUpsert, -1, &raw, nullptr) != SQLITE_OK) {
            return failed("prepare save");
        }
        upsert_.reset(raw);
    }
    sqlite3_stmt* raw = upsert_.get();
    const bool bound = bind_text(raw, 1, columns.symbol) == SQLITE_OK &&
                       sqlite3_bind_int(raw, 2, columns.holding ? 1 : 0) == SQLITE_OK &&
                       sqlite3_bind_int(raw, 3, columns.qty) == SQLITE_OK &&
                       sqlite3_bind_double(raw, 4, columns.avg_price) == SQLITE_OK &&
                       sqlite3_bind_double(raw, 5, columns.last_price) == SQLITE_OK &&
                       sqlite3_bind_double(raw, 6, columns.last_score) == SQLITE_OK &&
                       bind_text(raw, 7, text) == SQLITE_OK;
    Status result = !bound                           ? failed("bind save")
                    : sqlite3_step(raw) != SQLITE_DONE ? failed("save")
                                                       : Status::success();
    // Ready for the next save, holding no copy of this row's text.
    sqlite3_reset(raw);
    sqlite3_clear_bindings(raw);
    return result;
}

SymbolState StateStore::load_symbol(std::string_view symbol) {
    std::scoped_lock lock(mutex_);
    SymbolState row;
    row.symbol = std::string(symbol);
    if (!connection_) return row;

    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(connection_.get(), kSelect, -1, &raw, nullptr) != SQLITE_OK) {
        (void)failed("prepare load");
        return row;
    }
    SqliteStatement statement(raw);
    if (bind_text(raw, 1, symbol) != SQLITE_OK) {
        (void)failed("bind load");
        return row;
    }
    const int stepped = sqlite3_step(raw);
    if (stepped == SQLITE_ROW) {
        read_row(raw, row);
    } else if (stepped != SQLITE_DONE) {
        (void)failed("load");
    }
    // A read that works says nothing of the writes: a full disk reads fine.
    return row;
}

void StateStore::read_row(sqlite3_stmt* statement, SymbolState& row) {
    SymbolStateColumns columns;
    columns.symbol = row.symbol;
    columns.holding = sqlite3_column_int64(statement, 0) != 0;
    columns.qty = column_int32(statement, 1);
    columns.avg_price = sqlite3_column_double(statement, 2);
    columns.last_price = sqlite3_column_double(statement, 3);
    columns.last_score = sqlite3_column_double(statement, 4);
    apply_symbol_state_columns(row, columns);
    if (sqlite3_column_type(statement, 5) == SQLITE_NULL) return;

    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, 5));
    const int length = sqlite3_column_bytes(statement, 5);
    if (text == nullptr || length <= 0) return;
    Result<nlohmann::json> payload = json_parse_checked(std::string_view(text, static_cast<std::size_t>(length)));
    if (!payload || !payload->is_object()) return;

    restore_symbol_state_payload(row, payload.value());
    const auto mode = payload->find("trading_live");
    if (const auto live = payload->find("live_orders"); live != payload->end() && live->is_object()) {
        live_orders_[row.symbol] = compact_json(*live);
    } else if (mode != payload->end() && mode->is_boolean() && mode->get<bool>()) {
        // Saved live before the live orders had their own key.
        live_orders_[row.symbol] = live_order_payload_text(row);
    } else {
        live_orders_[row.symbol] = "";
    }
    if (mode_set_ && mode != payload->end() && mode->is_boolean() && mode->get<bool>() != trading_live_) {
        drop_position_of_other_mode(row);
    }
    row.reloaded();
}

const std::string& StateStore::live_orders_locked(const std::string& symbol) {
    if (const auto known = live_orders_.find(symbol); known != live_orders_.end()) return known->second;
    // read_row records what the table holds (or "" for nothing).
    SymbolState scratch;
    scratch.symbol = symbol;
    sqlite3_stmt* raw = nullptr;
    if (connection_ && sqlite3_prepare_v2(connection_.get(), kSelect, -1, &raw, nullptr) == SQLITE_OK) {
        SqliteStatement statement(raw);
        if (bind_text(raw, 1, symbol) == SQLITE_OK && sqlite3_step(raw) == SQLITE_ROW) read_row(raw, scratch);
    }
    return live_orders_[symbol];
}

bool StateStore::restore_live_orders(SymbolState& row) {
    std::scoped_lock lock(mutex_);
    const std::string& kept = live_orders_locked(row.symbol);
    if (kept.empty()) return false;
    const nlohmann::json fields = nlohmann::json::parse(kept, nullptr, false);
    if (!fields.is_object()) return false;
    restore_live_order_payload(row, fields);
    return true;
}

Status StateStore::failed(std::string_view what) {
    return report(std::string(what) + " failed: " + (connection_ ? sqlite3_errmsg(connection_.get()) : "out of memory"));
}

Status StateStore::report(std::string message) {
    // The file is named: a person must find which database is damaged.
    if (!failure_logged_) log_error("ENGINE", "State store: " + message + " (" + path_ + ")");
    failure_logged_ = true;
    return Status::failure(std::move(message));
}

void StateStore::succeeded() { failure_logged_ = false; }

}  // namespace kestrune
