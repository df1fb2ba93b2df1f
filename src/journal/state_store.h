#pragma once

#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "desk_core/symbol_state.h"
#include "foundation/result.h"
#include "foundation/text/json_object_text.h"
#include "journal/sqlite_handles.h"

namespace kestrune {

// Keeps one SymbolState row per symbol in a SQLite file, so that a restart
// finds the stops, targets, resting order ids, entry facts, anchors and
// day counters again. Every member takes the store's mutex for its whole
// run, SQLite calls included, and is safe from any thread; the store takes no
// other lock of the program (callers may hold the Engine mutex: Engine mutex,
// then store mutex).
//
// Failures of SQLite are logged on "ENGINE": the first one, and the first
// after each success, so a broken file does not flood the log. A store that
// could not open stays harmless: saves change nothing, loads give defaults.
class StateStore {
public:
    // How long a call waits for another connection (a second desk on the
    // same folder) to release the file before it gives up.
    static constexpr int kDefaultBusyTimeoutMs = 5000;

    explicit StateStore(int busy_timeout_ms = kDefaultBusyTimeoutMs);
    ~StateStore();
    StateStore(const StateStore&) = delete;
    StateStore& operator=(const StateStore&) = delete;

    // Opens (creating when missing, readable by the owner only) the database
    // at the full path and creates the table. A file that is not a database
    // is reported and left untouched; a link, a FIFO or a folder in its place
    // is refused and logged.
    [[nodiscard]] Status open(const std::string& path);
    void close();

    // The trading mode every row is saved under; rows saved under the other
    // mode come back without their position and live order ids.
    void set_trading_live(bool live);

    // Upserts the complete row; the previous row stays when this fails. A
    // row whose stored fields equal those of its last save through this store
    // is neither written again nor turned into JSON: the comparison reads the
    // fields themselves, so every change of a stored field, whichever code
    // made it, is written.
    Status save_symbol(const SymbolState& row);
    // The same for many rows in one transaction: a commit per row costs a
    // disk sync each. On a failure the whole batch is rolled back.
    Status save_symbols(const std::vector<SymbolState>& rows);

    // While a symbol is held its row is not saved: save_symbol fails and
    // save_symbols passes it over, so the table keeps the row as it stood
    // before a fill whose booking cannot be written yet, and a restart reads
    // that fill again. Release lets the next save write it.
    void hold(const std::string& symbol);
    void release(const std::string& symbol);
    bool held(const std::string& symbol) const;

    // A default row for the symbol overlaid with what the table holds.
    SymbolState load_symbol(std::string_view symbol);

    // A row's live order fields (its broker order, client id and resting
    // protective orders) are kept in the table whatever the mode: a save
    // under the live mode records them, a save under the paper mode carries
    // the recorded ones on. Puts the recorded fields into the row (all of
    // them); false, leaving the row alone, when none were recorded.
    bool restore_live_orders(SymbolState& row);

private:
    // The bytes compared to tell whether a row changed since its last save,
    // written over `key`: its stored fields (append_stored_fields), the mode
    // and, under the paper mode, the live orders a save carries. mutex_ held.
    void stored_key_locked(const SymbolState& row, std::string& key);
    // Whether the key differs from the symbol's last save; a changed row's
    // last save is forgotten at once. mutex_ held.
    bool changed_locked(const std::string& symbol, const std::string& key);
    // The buffer the index-th row of a save builds its key in. mutex_ held.
    std::string& batch_key_locked(std::size_t index);
    // Builds the row's payload and upserts it. mutex_ held.
    Status write_locked(const SymbolState& row);
    Status failed(std::string_view what);
    Status report(std::string message);
    void succeeded();
    void read_row(sqlite3_stmt* statement, SymbolState& row);
    // The recorded live order fields of the symbol as compact JSON, read
    // from the table on first use; "" when there are none. mutex_ held.
    const std::string& live_orders_locked(const std::string& symbol);

    mutable std::mutex mutex_;
    SqliteConnection connection_;
    // The save's upsert, prepared on first use; finalized before its
    // connection closes (declared after it).
    SqliteStatement upsert_;
    int busy_timeout_ms_;
    bool trading_live_ = false;
    bool mode_set_ = false;
    // A failure is logged once until a write or an open goes through.
    bool failure_logged_ = false;
    std::string path_;  // of the last open, named in every failure
    // symbol -> the compared bytes (stored_key_locked) of its last save
    // through this store
    std::unordered_map<std::string, std::string> written_;
    // symbols whose rows are not saved (see hold)
    std::set<std::string> held_;
    // symbol -> its recorded live order fields (compact JSON, "" for none)
    std::unordered_map<std::string, std::string> live_orders_;
    // A save's working buffers, kept from save to save so that a pass over
    // the same rows allocates nothing for them: the compared bytes of each
    // row (swapped with the symbol's entry of written_ once stored), the
    // changed rows, the payload writer and its text. mutex_ held.
    std::vector<std::string> batch_keys_;
    std::vector<const SymbolState*> batch_rows_;
    JsonObjectText payload_;
    std::string payload_text_;
};

}  // namespace kestrune
