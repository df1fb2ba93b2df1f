/*
 * Drives StateStore against real SQLite files in temporary folders. Rows go in through single or
 * batch saves and come back through load_symbol, while a second, raw connection reads the stored
 * text, plants rows of its own or holds a lock. The store remembers what it last saved for a row
 * and skips a write that would change nothing, so some tests plant a marker in the file and look
 * whether it survives. Logged errors are compared before and after, because the log is shared by
 * the whole process.
 */
#include "journal/state_store.h"

#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <limits>
#include <set>
#include <string>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "desk_core/symbol_state_fields.h"
#include "desk_core/symbol_state_keys.h"
#include "foundation/log.h"
#include "foundation/storage/data_folder.h"
#include "foundation/text/json_fields.h"
#include "support/temp_dir.h"

namespace {

using kestrune::StateStore;
using kestrune::SymbolState;
using kestrune::testing::TempDir;
using nlohmann::json;

// A second connection to the store's file, as a test's own tool.
class RawDatabase {
public:
    explicit RawDatabase(const std::string& path) { sqlite3_open(path.c_str(), &db_); }
    ~RawDatabase() { sqlite3_close(db_); }
    // Two copies would close the same handle twice.
    RawDatabase(const RawDatabase&) = delete;
    RawDatabase& operator=(const RawDatabase&) = delete;

    // Used with BEGIN and COMMIT to take and release a lock from outside; the transaction belongs
    // to this connection, so the same object must end it.
    bool exec(const std::string& sql) { return sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK; }

    // Puts a row with the given qty column and payload text (nullptr: NULL).
    void put(const std::string& symbol, std::int64_t qty, const char* payload) {
        sqlite3_stmt* statement = nullptr;
        // The statement names no columns, so the values must follow the table's order: symbol,
        // holding, qty, average price, last price, last score, payload. Tests rely on the fixed
        // 10.5 and 60.
        sqlite3_prepare_v2(db_, "INSERT OR REPLACE INTO symbols VALUES(?,1,?,10.5,11.5,60,?)", -1, &statement, nullptr);
        sqlite3_bind_text(statement, 1, symbol.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(statement, 2, qty);
        // A parameter that is never bound is NULL in SQLite, which is how a null payload gets a
        // NULL column.
        if (payload != nullptr) sqlite3_bind_text(statement, 3, payload, -1, SQLITE_TRANSIENT);
        EXPECT_EQ(sqlite3_step(statement), SQLITE_DONE);
        sqlite3_finalize(statement);
    }

    std::string payload(const std::string& symbol) {
        sqlite3_stmt* statement = nullptr;
        sqlite3_prepare_v2(db_, "SELECT payload FROM symbols WHERE symbol=?", -1, &statement, nullptr);
        // Bound with its length and not up to the first NUL, so a symbol holding a NUL byte is
        // looked up whole.
        sqlite3_bind_text(statement, 1, symbol.data(), static_cast<int>(symbol.size()), SQLITE_TRANSIENT);
        std::string text;
        if (sqlite3_step(statement) == SQLITE_ROW) {
            // The text belongs to the statement and is gone after finalize, so it is copied first.
            text = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
        }
        sqlite3_finalize(statement);
        return text;
    }

    int row_count() {
        sqlite3_stmt* statement = nullptr;
        sqlite3_prepare_v2(db_, "SELECT count(*) FROM symbols", -1, &statement, nullptr);
        // -1 marks a failed query, so that it cannot pass for an empty table.
        const int count = sqlite3_step(statement) == SQLITE_ROW ? sqlite3_column_int(statement, 0) : -1;
        sqlite3_finalize(statement);
        return count;
    }

private:
    sqlite3* db_ = nullptr;
};

// The store starts closed; a test opens it through opened_store or handles it directly when the
// opening itself is under test.
class StateStoreTest : public ::testing::Test {
protected:
    std::string path() const { return dir_.str() + "/kestrune_state.db"; }

    StateStore& opened_store() {
        const kestrune::Status status = store_.open(path());
        EXPECT_TRUE(status.ok()) << status.message();
        return store_;
    }

    // Declared before the store, so it is destroyed after it: the database is closed before its
    // folder goes.
    TempDir dir_;
    StateStore store_;
};

// Fields the store does not keep: the display of the last evaluation, the
// exit watches and the facts the desk rebuilds in memory.
const std::set<std::string> kFieldsNotStored = {
    "fade_bar_count",    "fade_bar_ts_ms",   "unrealized_pnl",     "entry_regime_class", "entry_minutes_from_open",
    "entry_p_win",       "entry_flow_label", "strategy",           "reasons",            "verdict.score",
    "snapshots[1].rsi",  "snapshots[3].bb_upper", "entry_atr",     "entry_decision_px",  "exit_decision_px",
    "entry_class",       "ext_tp1_watch",    "ext_tp1_peak",       "ext_tp1_arm_px",     "ext_tp1_since_ms",
    "ext_runner_watch",  "ext_runner_peak",  "ext_runner_arm_px",  "ext_runner_since_ms", "ext_runner_reason",
    "monitor_edits",
};

TEST_F(StateStoreTest, AFullRowComesBackWithEveryStoredField) {
    StateStore& store = opened_store();
    const SymbolState saved = desk_core_test::filled_row();
    ASSERT_TRUE(store.save_symbol(saved).ok());

    const SymbolState loaded = store.load_symbol("ABC");
    const std::vector<std::string> changed = desk_core_test::changed_fields(saved, loaded);
    // The two sets must be equal, which catches both ways to go wrong: a stored field that is
    // lost, and a field listed as not stored that starts to come back. A new field in the row has
    // to be placed on one side or the other.
    EXPECT_EQ(std::set<std::string>(changed.begin(), changed.end()), kFieldsNotStored);
}

TEST_F(StateStoreTest, PayloadIsOneCompactSortedObjectOfEightyTwoKeys) {
    StateStore& store = opened_store();
    store.set_trading_live(true);
    ASSERT_TRUE(store.save_symbol(desk_core_test::filled_row()).ok());

    const std::string text = RawDatabase(path()).payload("ABC");
    const json payload = kestrune::json_parse(text);
    ASSERT_TRUE(payload.is_object()) << text;
    // Counts the top-level keys, so the nested live_orders object adds one however many fields it
    // holds.
    EXPECT_EQ(payload.size(), 80u);
    // With the live mode set, the order fields are written twice, at the top and inside
    // live_orders. The inner copy is what later restores them after paper saves.
    EXPECT_EQ(payload["live_orders"]["pending_order_id"], payload["pending_order_id"]);
    EXPECT_EQ(payload["live_orders"]["share_records"], payload["share_records"]);
    EXPECT_EQ(kestrune::json_dump(payload), text);  // compact, keys in byte order
    EXPECT_EQ(text.find('\n'), std::string::npos);
    EXPECT_EQ(payload["trading_live"], true);
    EXPECT_EQ(payload["side"], "short");
    // The published key list and the writer must agree, so every listed key has to be in the text.
    for (std::string_view key : kestrune::symbol_state_payload_keys()) {
        EXPECT_TRUE(payload.contains(std::string(key))) << key;
    }
}

TEST_F(StateStoreTest, AFlatRowIsSavedWithItsPositionFactsZeroed) {
    StateStore& store = opened_store();
    SymbolState row = desk_core_test::filled_row();
    // The rest of the row stays filled, so the zeros below come from the save and not from the
    // row. Without shares, manual_entry follows pending_manual: a manual order still waiting keeps
    // the mark, and otherwise it is dropped.
    row.qty = 0;
    for (bool pending_manual : {false, true}) {
        row.pending_manual = pending_manual;
        ASSERT_TRUE(store.save_symbol(row).ok());
        const json payload = kestrune::json_parse(RawDatabase(path()).payload("ABC"));
        EXPECT_EQ(payload["anchor_exit_basis_stop"], 0);
        EXPECT_EQ(payload["anchor_below_since_ms"], 0);
        EXPECT_EQ(payload["exit_protect_since_ms"], 0);
        EXPECT_EQ(payload["manual_stop"], 0);
        EXPECT_EQ(payload["manual_entry"], pending_manual);
    }
}

TEST_F(StateStoreTest, SavingTwiceKeepsOneRowWithTheSecondValues) {
    StateStore& store = opened_store();
    SymbolState row;
    row.symbol = "SPY";
    row.stop_price = 400;
    ASSERT_TRUE(store.save_symbol(row).ok());
    row.stop_price = 401;
    row.qty = 3;
    ASSERT_TRUE(store.save_symbol(row).ok());
    // The symbol identifies the row, so the second save replaces the first and adds nothing.
    EXPECT_EQ(RawDatabase(path()).row_count(), 1);
    const SymbolState loaded = store.load_symbol("SPY");
    EXPECT_EQ(loaded.stop_price, 401);
    EXPECT_EQ(loaded.qty, 3);
}

TEST_F(StateStoreTest, AnUnknownSymbolAndAClosedStoreGiveTheDefaultRow) {
    StateStore never_opened;
    SymbolState row = desk_core_test::filled_row();
    EXPECT_FALSE(never_opened.save_symbol(row).ok());
    // Loading has no status to return; a store that is not open gives a default row and leaves the
    // failure to be seen on the save.
    EXPECT_EQ(never_opened.load_symbol("ABC").stop_price, 0);

    StateStore& store = opened_store();
    ASSERT_TRUE(store.save_symbol(row).ok());
    const SymbolState unknown = store.load_symbol("XYZ");
    EXPECT_EQ(unknown.symbol, "XYZ");
    // The row of an unknown symbol carries the symbol that was asked for, and that is its one
    // difference from a default row.
    EXPECT_TRUE(desk_core_test::changed_fields(SymbolState{}, unknown) == std::vector<std::string>{"symbol"});
    store.close();
    EXPECT_EQ(store.load_symbol("ABC").stop_price, 0);
    EXPECT_FALSE(store.save_symbol(row).ok());
}

// A payload and share count to plant, and the two sides expected after loading; side is 0 for
// none, 1 for long and 2 for short.
struct SideCase {
    const char* payload;
    std::int64_t qty;
    int side;
    const char* tape_side;
};

TEST_F(StateStoreTest, SidesAreNormalisedOnLoad) {
    // Without a usable side, a row with shares takes it from tape_side, so "short" with 5 shares
    // gives 2, while a row without shares gets 0. A stored short with shares also turns tape_side
    // to short, but a stored long leaves it alone. An explicit "flat" stays 0 even with 5 shares,
    // and an unknown tape_side reads as long.
    const SideCase cases[] = {
        {R"({"tape_side":"long"})", 0, 0, "long"},
        {R"({"tape_side":"short"})", 0, 0, "short"},
        {R"({"tape_side":"short"})", 5, 2, "short"},
        {R"({"tape_side":"long"})", 5, 1, "long"},
        {R"({"side":"short","tape_side":"long"})", 5, 2, "short"},
        {R"({"side":"short","tape_side":"long"})", 0, 2, "long"},
        {R"({"side":"long","tape_side":"short"})", 5, 1, "short"},
        {R"({"side":"flat","tape_side":"short"})", 5, 0, "short"},
        {R"({"side":7,"tape_side":"sideways"})", 5, 1, "long"},
        {R"({"tape_side":null})", 5, 1, "long"},
    };
    StateStore& store = opened_store();
    RawDatabase raw(path());
    for (const SideCase& c : cases) {
        // The same symbol is replaced for each case, and the load must show the new text, so it
        // has to come from the file.
        raw.put("SIDE", c.qty, c.payload);
        const SymbolState row = store.load_symbol("SIDE");
        EXPECT_EQ(row.side, c.side) << c.payload << " qty " << c.qty;
        EXPECT_EQ(row.tape_side, c.tape_side) << c.payload << " qty " << c.qty;
    }
}

// The saved mode is a piece of raw JSON, which lets a case store a string or null where a boolean
// belongs.
struct ModeCase {
    bool mode_set;
    bool store_live;
    const char* saved_mode;
    bool keeps_position;
};

TEST_F(StateStoreTest, ARowOfTheOtherModeComesBackFlatWithItsPlan) {
    // The position is dropped only when the store has been told its mode and the saved value is a
    // real boolean that differs from it. A store with no mode set keeps the row, and so do the
    // string "true" and null.
    const ModeCase cases[] = {
        {true, false, "true", false}, {true, true, "false", false}, {true, false, "false", true},
        {false, false, "true", true}, {true, false, "\"true\"", true}, {true, false, "null", true},
    };
    for (const ModeCase& c : cases) {
        // A new folder and store for each case, so a mode set in one case does not carry over to
        // the next.
        TempDir dir;
        StateStore store;
        ASSERT_TRUE(store.open(dir.str() + "/db").ok());
        if (c.mode_set) store.set_trading_live(c.store_live);
        RawDatabase raw(dir.str() + "/db");
        const std::string payload =
            std::string(R"({"side":"long","stop_price":9.5,"entry_book":"swing_long","reentry_closed_for_day":true,)") +
            R"("pending_order_id":"p1","resting_stop_id":"s1","resting_target_id":"t1","resting_oco_stop_id":"o1",)" +
            R"("pending_client_id":"kv-MODE-buy-5-950-1","pending_status":"submitted","resting_stop_price":9.4,)" +
            R"("resting_stop_qty":5,"trading_live":)" + c.saved_mode + "}";
        raw.put("MODE", 5, payload.c_str());
        const SymbolState row = store.load_symbol("MODE");
        const std::string label = std::string(c.saved_mode) + (c.mode_set ? " set" : " unset");
        // A row of the other mode loses its shares, side and order ids, which belong to another
        // account.
        EXPECT_EQ(row.qty, c.keeps_position ? 5 : 0) << label;
        EXPECT_EQ(row.holding, c.keeps_position) << label;
        EXPECT_EQ(row.side, c.keeps_position ? 1 : 0) << label;
        EXPECT_EQ(row.pending_order_id.empty(), !c.keeps_position) << label;
        EXPECT_EQ(row.resting_oco_stop_id.empty(), !c.keeps_position) << label;
        EXPECT_EQ(row.working, c.keeps_position) << label;
        // Nothing of an order at the other account is followed here.
        EXPECT_EQ(row.pending_client_id.empty(), !c.keeps_position) << label;
        EXPECT_EQ(row.pending_status.empty(), !c.keeps_position) << label;
        EXPECT_EQ(row.resting_stop_price, c.keeps_position ? 9.4 : 0) << label;
        EXPECT_EQ(row.resting_stop_qty, c.keeps_position ? 5 : 0) << label;
        // The plan is kept in both outcomes: stop price, entry book and the block on entering
        // again that day.
        EXPECT_EQ(row.stop_price, 9.5) << label;
        EXPECT_EQ(row.entry_book, "swing_long") << label;
        EXPECT_TRUE(row.reentry_closed_for_day) << label;
    }
}

// A live send whose reply was lost may stand at the broker under its client
// id: read back, the row still works on it, so nothing else goes out for
// the row before a lookup settles it.
TEST_F(StateStoreTest, ARowWaitingOnALostReplyComesBackWorking) {
    StateStore& store = opened_store();
    store.set_trading_live(true);
    RawDatabase raw(path());
    raw.put("LOST", 0,
            R"({"pending_client_id":"kv-LOST-buy-5-950-1","pending_status":"unknown","pending_side":"buy",)"
            R"("pending_qty":5,"trading_live":true})");
    // A client id alone does not make a row working. Here the status is empty, so there is no open
    // question to wait for, while "unknown" above leaves one.
    raw.put("IDLE", 0, R"({"pending_client_id":"kv-IDLE-buy-5-950-1","pending_status":"","trading_live":true})");
    const SymbolState lost = store.load_symbol("LOST");
    EXPECT_TRUE(lost.working);
    EXPECT_TRUE(lost.has_pending_order());
    EXPECT_EQ(lost.pending_client_id, "kv-LOST-buy-5-950-1");
    EXPECT_FALSE(store.load_symbol("IDLE").working);
}

TEST_F(StateStoreTest, BadPayloadValuesLeaveTheirFieldsAtDefaults) {
    StateStore& store = opened_store();
    RawDatabase raw(path());
    // Values of the wrong type are ignored, so the string "12" is no price and the number 1 is no
    // boolean. Numbers for integer fields are cut toward zero, 3.9 to 3 and -2.7 to -2, and held
    // at the ends of the field's type when too large.
    raw.put("BAD", 2,
            R"({"stop_price":"12","target_price":null,"peak_price":[1],"scaled_out":1,"pending_order_id":5,)"
            R"("pending_qty":3.9,"planned_buy_qty":-2.7,"entry_ts_ms":1e300,"qty_at_order":-1e20,)"
            R"("resting_stop_qty":99999999999999,"anchor_below_since_ms":-9223372036854775808,)"
            R"("reentry_blocked_until_ms":18446744073709551615,"entry_lock":"true","manual_entry":null})");
    // If planting the row went wrong, a default row is used and the share count checked at the end
    // fails.
    const SymbolState row = raw.row_count() == 1 ? store.load_symbol("BAD") : SymbolState{};
    EXPECT_EQ(row.stop_price, 0);
    EXPECT_EQ(row.target_price, 0);
    EXPECT_EQ(row.peak_price, 0);
    EXPECT_FALSE(row.scaled_out);
    EXPECT_EQ(row.pending_order_id, "");
    EXPECT_FALSE(row.working);
    EXPECT_EQ(row.pending_qty, 3);
    EXPECT_EQ(row.planned_buy_qty, -2);
    EXPECT_EQ(row.entry_ts_ms, std::numeric_limits<std::int64_t>::max());
    // -1e20 is below the 32-bit range and is held at its lower end; converting it directly would
    // be undefined behaviour in C++.
    EXPECT_EQ(row.qty_at_order, std::numeric_limits<std::int32_t>::min());
    EXPECT_EQ(row.resting_stop_qty, std::numeric_limits<std::int32_t>::max());
    // This value is exactly the lowest 64-bit integer, so it passes unchanged.
    EXPECT_EQ(row.anchor_below_since_ms, std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(row.reentry_blocked_until_ms, std::numeric_limits<std::int64_t>::max());
    EXPECT_FALSE(row.entry_lock);
    EXPECT_FALSE(row.manual_entry);
    // Shares and average price have columns of their own and do not suffer from the bad payload.
    EXPECT_EQ(row.qty, 2);
    EXPECT_EQ(row.avg_price, 10.5);
}

TEST_F(StateStoreTest, AnUnreadablePayloadGivesTheColumnsOnly) {
    // 100,000 nested arrays are valid JSON, but reading them by recursion could use up the stack.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    const std::string cases[] = {"{\"stop_price\":", "not json", "[1,2]", "", "\"text\"", deep};
    StateStore& store = opened_store();
    RawDatabase raw(path());
    raw.put("NUL", 3, nullptr);
    EXPECT_EQ(store.load_symbol("NUL").qty, 3);
    for (const std::string& payload : cases) {
        raw.put("COL", 3, payload.c_str());
        const SymbolState row = store.load_symbol("COL");
        EXPECT_EQ(row.qty, 3) << payload.substr(0, 20);
        EXPECT_EQ(row.last_score, 60) << payload.substr(0, 20);
        // With no readable object the side is not worked out from the shares either. An object
        // that merely lacks a usable side would give long here.
        EXPECT_EQ(row.side, 0) << payload.substr(0, 20);
        EXPECT_FALSE(row.working) << payload.substr(0, 20);
    }
    // 2^40 shares fit the 64-bit column but not the row's 32-bit field, so the load holds them at
    // the largest value.
    raw.put("HUGE", std::int64_t{1} << 40, "{}");
    EXPECT_EQ(store.load_symbol("HUGE").qty, std::numeric_limits<std::int32_t>::max());
}

TEST_F(StateStoreTest, NonFiniteNumbersAreSavedAsZero) {
    StateStore& store = opened_store();
    SymbolState row;
    row.symbol = "NAN";
    row.qty = 1;
    // JSON has no way to write NaN or infinity, so the save puts 0 in their place and the payload
    // stays readable.
    row.stop_price = std::numeric_limits<double>::quiet_NaN();
    row.target_price = std::numeric_limits<double>::infinity();
    row.verdict.score = -std::numeric_limits<double>::infinity();
    ASSERT_TRUE(store.save_symbol(row).ok());
    const json payload = kestrune::json_parse(RawDatabase(path()).payload("NAN"));
    EXPECT_EQ(payload["stop_price"], 0);
    EXPECT_EQ(payload["target_price"], 0);
    // The verdict's score is stored under the key "final".
    EXPECT_EQ(payload["final"], 0);
    EXPECT_EQ(store.load_symbol("NAN").stop_price, 0);
}

TEST_F(StateStoreTest, ASymbolWithQuotesSemicolonsAndNulIsData) {
    StateStore& store = opened_store();
    // The length is given because the text holds a NUL near its end; without it the string would
    // stop after 26 characters and lose the last two.
    const std::string hostile("A'\"; DROP TABLE symbols;--\0X", 28);
    SymbolState row;
    row.symbol = hostile;
    row.stop_price = 12;
    ASSERT_TRUE(store.save_symbol(row).ok());
    EXPECT_EQ(store.load_symbol(hostile).stop_price, 12);
    EXPECT_EQ(store.load_symbol(hostile).symbol, hostile);
    // The first 26 characters are everything before the NUL. They must not find the row, which
    // shows that the key is kept at its full length.
    EXPECT_EQ(store.load_symbol(hostile.substr(0, 26)).stop_price, 0);
    // The table is still there with its single row, so the symbol was bound as a value and not run
    // as SQL.
    EXPECT_EQ(RawDatabase(path()).row_count(), 1);
}

TEST_F(StateStoreTest, TheDatabaseFileIsPrivate) {
    {
        // The file exists beforehand, empty and readable by others, so opening has to narrow the
        // mode of an existing file and not just create new ones privately. SQLite takes an empty
        // file as a new database.
        std::ofstream(path()) << "";
        ::chmod(path().c_str(), 0644);
    }
    (void)opened_store();
    struct stat info {};
    ASSERT_EQ(::stat(path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

// Counts entries that begin with the store's prefix on the ENGINE channel. Callers compare two
// counts, as earlier tests may have left entries of the same kind.
int store_errors_logged() {
    const auto entries = kestrune::Log::instance().snapshot();
    return static_cast<int>(std::count_if(entries.begin(), entries.end(), [](const kestrune::LogEntry& entry) {
        return entry.channel == "ENGINE" && entry.level == kestrune::kLogError &&
               entry.text.rfind("State store: ", 0) == 0;
    }));
}

TEST_F(StateStoreTest, AFileThatIsNotADatabaseIsReportedAndLeftAlone) {
    const std::string garbage = "this is a note, not a database\n" + std::string(5000, 'x');
    std::ofstream(path(), std::ios::binary) << garbage;
    const int logged_before = store_errors_logged();

    const kestrune::Status opened = store_.open(path());
    EXPECT_FALSE(opened.ok());
    EXPECT_NE(opened.message().find("not a database"), std::string::npos) << opened.message();
    SymbolState row = desk_core_test::filled_row();
    // The save after a failed open gives the same reason again, so a caller that missed the first
    // status still learns what is wrong.
    const kestrune::Status saved = store_.save_symbol(row);
    EXPECT_FALSE(saved.ok());
    EXPECT_NE(saved.message().find("not a database"), std::string::npos) << saved.message();
    EXPECT_EQ(store_.load_symbol("ABC").stop_price, 0);
    store_.close();

    EXPECT_EQ(store_errors_logged(), logged_before + 1);  // one line, not one per call
    std::ifstream in(path(), std::ios::binary);
    // The bytes must be unchanged: a file that is not ours is neither emptied nor replaced by a
    // new database.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), garbage);
}

TEST_F(StateStoreTest, ALockedDatabaseWaitsThenFailsAndRecoversWhenReleased) {
    // The argument is how long, in milliseconds, the store waits for a lock. A short wait keeps
    // the test quick.
    StateStore store(100);
    ASSERT_TRUE(store.open(path()).ok());
    SymbolState row;
    row.symbol = "LOCK";
    row.stop_price = 5;
    ASSERT_TRUE(store.save_symbol(row).ok());
    const int logged_before = store_errors_logged();

    RawDatabase other(path());
    // An exclusive lock keeps readers out as well as writers, so both the save and the load below
    // fail while it is held.
    ASSERT_TRUE(other.exec("BEGIN EXCLUSIVE"));
    row.stop_price = 6;
    const auto started = std::chrono::steady_clock::now();
    const kestrune::Status locked = store.save_symbol(row);
    // The save has to use up its wait before giving up; 90 instead of 100 leaves a little slack
    // for the timer.
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(90));
    EXPECT_FALSE(locked.ok());
    EXPECT_NE(locked.message().find("locked"), std::string::npos) << locked.message();
    EXPECT_EQ(store.load_symbol("LOCK").stop_price, 0);
    ASSERT_TRUE(other.exec("COMMIT"));

    // Still the old 5, so the save that met the lock left nothing behind.
    EXPECT_EQ(store.load_symbol("LOCK").stop_price, 5);
    // The row is the same one that failed before. It must be written now, which works only if the
    // failed save was not remembered as done.
    EXPECT_TRUE(store.save_symbol(row).ok());
    EXPECT_EQ(store.load_symbol("LOCK").stop_price, 6);
    // The save and the load both failed under the lock, yet they share one log line.
    EXPECT_EQ(store_errors_logged(), logged_before + 1);
}

// A disk that reads but does not write: reads that work and rows that did
// not change prove nothing, so the failure is one line until a write goes
// through, and that line names the database.
TEST_F(StateStoreTest, ARepeatedSaveFailureIsLoggedOnceUntilAWriteGoesThrough) {
    StateStore store(50);
    ASSERT_TRUE(store.open(path()).ok());
    SymbolState still;
    still.symbol = "STILL";
    ASSERT_TRUE(store.save_symbol(still).ok());
    const int logged_before = store_errors_logged();

    RawDatabase other(path());
    ASSERT_TRUE(other.exec("BEGIN IMMEDIATE"));  // readers go on, writers wait
    SymbolState row;
    row.symbol = "MOVE";
    // Each pass sets a new stop price, so the save has something to write and really meets the
    // lock.
    for (int pass = 1; pass <= 5; ++pass) {
        row.stop_price = pass;
        EXPECT_FALSE(store.save_symbol(row).ok());
        EXPECT_EQ(store.load_symbol("STILL").symbol, "STILL");
        // This save succeeds under the lock because the row equals its last save and nothing is
        // written. Such a success, like the working read above, must not count as a recovery, or
        // the loop would log five lines.
        EXPECT_TRUE(store.save_symbol(still).ok()) << "unchanged: nothing to write";
    }
    EXPECT_EQ(store_errors_logged(), logged_before + 1);
    const auto entries = kestrune::Log::instance().snapshot();
    ASSERT_FALSE(entries.empty());
    bool named = false;
    for (const kestrune::LogEntry& entry : entries) named = named || entry.text.find(path()) != std::string::npos;
    EXPECT_TRUE(named) << "the failure names the database file";

    ASSERT_TRUE(other.exec("COMMIT"));
    // The first write to go through; from here on the next failure counts as a new one.
    EXPECT_TRUE(store.save_symbol(row).ok());
    // The price must change, or the save below would be skipped as unchanged and would not fail.
    row.stop_price = 9;
    ASSERT_TRUE(other.exec("BEGIN IMMEDIATE"));
    EXPECT_FALSE(store.save_symbol(row).ok());
    ASSERT_TRUE(other.exec("COMMIT"));
    EXPECT_EQ(store_errors_logged(), logged_before + 2) << "a new failure after a recovery is logged again";
}

// SQLite opens "-journal", "-wal" and "-shm" itself, following links and
// waiting on a FIFO: anything but a regular file there is refused first.
TEST_F(StateStoreTest, ASideFileThatIsNotARegularFileIsRefusedBeforeTheDatabaseOpens) {
    // Lies outside the folders of the single cases and is the target of the "link" kind, so one
    // check at the end shows whether any case wrote through a link.
    const std::string outside = dir_.str() + "/outside";
    std::ofstream(outside) << "keep";
    for (const char* suffix : {"-journal", "-wal", "-shm"}) {
        for (const std::string kind : {"fifo", "link", "dangling link", "folder"}) {
            SCOPED_TRACE(std::string(suffix) + " " + kind);
            // A new folder for each of the twelve combinations, so that the one odd side file is
            // the only thing beside the database.
            TempDir dir;
            const std::string db = dir.str() + "/kestrune_state.db";
            const std::string side = db + suffix;
            if (kind == "fifo") {
                ASSERT_EQ(::mkfifo(side.c_str(), 0600), 0);
            }
            if (kind == "link") {
                ASSERT_EQ(::symlink(outside.c_str(), side.c_str()), 0);
            }
            if (kind == "dangling link") {
                ASSERT_EQ(::symlink((dir.str() + "/none").c_str(), side.c_str()), 0);
            }
            if (kind == "folder") {
                ASSERT_EQ(::mkdir(side.c_str(), 0700), 0);
            }
            StateStore store;
            const kestrune::Status opened = store.open(db);
            ASSERT_FALSE(opened.ok());
            // The message has to give the side file's own path, since the database path alone
            // would not tell what to remove.
            EXPECT_NE(opened.message().find(side), std::string::npos) << opened.message();
            SymbolState row;
            row.symbol = "AAPL";
            EXPECT_FALSE(store.save_symbol(row).ok());
        }
    }
    std::ifstream in(outside);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "keep");
}

TEST_F(StateStoreTest, ABatchSavesEveryRowAndSkipsRowsThatDidNotChange) {
    StateStore& store = opened_store();
    std::vector<SymbolState> rows(50);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        rows[i].symbol = "B" + std::to_string(i);
        // Prices run from 10 to 59, so B7 must come back as 17, which shows that rows and values
        // were not mixed up.
        rows[i].last_price = 10.0 + static_cast<double>(i);
    }
    ASSERT_TRUE(store.save_symbols(rows).ok());
    RawDatabase raw(path());
    EXPECT_EQ(raw.row_count(), 50);
    EXPECT_DOUBLE_EQ(store.load_symbol("B7").last_price, 17);

    // A row saved again unchanged is not written: the mark left in its file
    // row by another hand stays. A changed row is written.
    raw.put("B1", 0, "{\"marker\":1}");
    rows[1].unrealized_pnl = 12.5;  // not a stored field
    // The one row whose stored text changes in this batch. B1 changes too, but in a field that is
    // not kept, so it must be skipped.
    rows[2].last_price = 99;
    ASSERT_TRUE(store.save_symbols(rows).ok());
    EXPECT_EQ(raw.payload("B1"), "{\"marker\":1}");
    EXPECT_DOUBLE_EQ(store.load_symbol("B2").last_price, 99);
    // The single save uses the same memory as the batch and skips B1 as well.
    ASSERT_TRUE(store.save_symbol(rows[1]).ok());
    EXPECT_EQ(raw.payload("B1"), "{\"marker\":1}");

    // A reopened store writes everything once again.
    ASSERT_TRUE(store.open(path()).ok());
    ASSERT_TRUE(store.save_symbols(rows).ok());
    // Opening again clears the memory of earlier saves, since the file may have changed in the
    // meantime. The whole batch is written and the marker goes.
    EXPECT_NE(raw.payload("B1"), "{\"marker\":1}");
}

// A row that goes back to what an earlier save held is written again: the
// comparison is with the last save alone, whichever batch or single save
// made it.
TEST_F(StateStoreTest, ARowBackToAnEarlierValueIsWrittenAgain) {
    StateStore& store = opened_store();
    std::vector<SymbolState> rows(3);
    for (std::size_t i = 0; i < rows.size(); ++i) rows[i].symbol = "R" + std::to_string(i);
    // Going back to 10 and 20 would be skipped if the store compared with all it had ever saved,
    // and the load would then show the price before.
    for (const double price : {10.0, 20.0, 10.0, 20.0}) {
        for (SymbolState& row : rows) row.last_price = price;
        ASSERT_TRUE(store.save_symbols(rows).ok());
        for (const SymbolState& row : rows) EXPECT_DOUBLE_EQ(store.load_symbol(row.symbol).last_price, price);
    }
    for (const double price : {30.0, 20.0, 30.0}) {
        rows[1].last_price = price;
        ASSERT_TRUE(store.save_symbol(rows[1]).ok());
        EXPECT_DOUBLE_EQ(store.load_symbol("R1").last_price, price);
        // The batch follows a single save of the same row. Were their memories separate, the batch
        // could write over it or skip it by an outdated comparison.
        ASSERT_TRUE(store.save_symbols(rows).ok());
        EXPECT_DOUBLE_EQ(store.load_symbol("R1").last_price, price);
    }
    // 20 was saved before, but the last save held 30, so it has to be written.
    rows[1].last_price = 20;
    ASSERT_TRUE(store.save_symbols(rows).ok());
    EXPECT_DOUBLE_EQ(store.load_symbol("R1").last_price, 20);
}

// Whatever field changes, alone, the row is written exactly when its stored
// text would differ: a change of a stored field is never taken for an
// unchanged row, and a change of a field the store does not keep costs no
// write. A mark left in the file row by another hand tells whether the store
// wrote.
TEST_F(StateStoreTest, EachFieldChangedAloneIsWrittenExactlyWhenItsStoredTextChanges) {
    using desk_core_test::FieldProbe;
    std::vector<FieldProbe> probes = desk_core_test::all_fields();
    // The verdict's display keys beyond its score.
    const auto verdict_probe = [](std::string name, auto change) {
        // The change ignores the row it could copy from and sets a fixed value. The second member
        // stays null because this test uses just the name and the change.
        return FieldProbe{name, nullptr, [change](SymbolState& to, const SymbolState&) { change(to.verdict); }};
    };
    probes.push_back(verdict_probe("verdict.momentum", [](kestrune::CommitteeVerdict& v) { v.momentum = 71; }));
    probes.push_back(verdict_probe("verdict.trend", [](kestrune::CommitteeVerdict& v) { v.trend = 72; }));
    probes.push_back(verdict_probe("verdict.volatility", [](kestrune::CommitteeVerdict& v) { v.volatility = 73; }));
    probes.push_back(verdict_probe("verdict.flow", [](kestrune::CommitteeVerdict& v) { v.flow = 74; }));
    probes.push_back(verdict_probe("verdict.pattern", [](kestrune::CommitteeVerdict& v) { v.pattern = 75; }));
    probes.push_back(verdict_probe("verdict.structure", [](kestrune::CommitteeVerdict& v) { v.structure = 76; }));
    probes.push_back(verdict_probe("verdict.macro", [](kestrune::CommitteeVerdict& v) { v.macro = 77; }));
    probes.push_back(verdict_probe("verdict.action", [](kestrune::CommitteeVerdict& v) {
        v.action = kestrune::EntryAction::buy;
    }));
    probes.push_back(verdict_probe("verdict.window", [](kestrune::CommitteeVerdict& v) { v.window = "FIRE"; }));
    probes.push_back(verdict_probe("verdict.status_line", [](kestrune::CommitteeVerdict& v) { v.status_line = "x"; }));
    probes.push_back(verdict_probe("verdict.lean_up", [](kestrune::CommitteeVerdict& v) { v.lean_up = 3; }));
    probes.push_back(verdict_probe("verdict.lean_down", [](kestrune::CommitteeVerdict& v) { v.lean_down = 2; }));
    // Joins the payload and the columns into one text, so a change in either counts as a change of
    // the stored row.
    const auto stored_text = [](const SymbolState& row) {
        const kestrune::SymbolStateColumns c = kestrune::symbol_state_columns(row);
        return kestrune::json_dump(kestrune::symbol_state_payload(row)) + json::array({c.symbol, c.holding, c.qty,
                                                                                      c.avg_price, c.last_price,
                                                                                      c.last_score})
                                                                              .dump();
    };
    const std::string marker = "{\"marker\":1}";
    SymbolState blank;
    blank.symbol = "ABC";
    int written_count = 0;
    // Both modes are tried, as live_orders is handled differently when trading live.
    for (const bool live : {false, true}) {
        StateStore store;
        ASSERT_TRUE(store.open(path()).ok());
        store.set_trading_live(live);
        RawDatabase raw(path());
        // From a full row towards a blank one and back: each field changes
        // once on a row with shares and once on a flat row.
        for (const auto& [base, other] : {std::pair{desk_core_test::filled_row(), blank},
                                          std::pair{blank, desk_core_test::filled_row()}}) {
            for (const FieldProbe& probe : probes) {
                if (probe.name == "symbol") continue;  // another row altogether
                SCOPED_TRACE(probe.name + (live ? " (live)" : " (paper)"));
                // Puts the base row into the store's memory. The marker then replaces it in the
                // file without the store knowing, so the next save shows its decision: the marker
                // is gone if it wrote and still there if it skipped.
                ASSERT_TRUE(store.save_symbol(base).ok());
                raw.put("ABC", 0, marker.c_str());
                SymbolState changed = base;
                probe.take(changed, other);
                const bool text_changed = stored_text(changed) != stored_text(base);
                ASSERT_TRUE(store.save_symbol(changed).ok());
                const bool wrote = raw.payload("ABC") != marker;
                EXPECT_EQ(wrote, text_changed);
                if (wrote) ++written_count;
            }
        }
    }
    // The comparison above would also hold if no probe changed a stored text. This makes sure that
    // many writes really took place.
    EXPECT_GT(written_count, 100);
}

// The batch is one unit: under the lock none of its rows is saved, and after the failure none may
// be remembered as saved, or the second try would skip them and still report success.
TEST_F(StateStoreTest, ABatchThatCannotWriteLeavesNothingAndIsWrittenWhole) {
    StateStore store(100);
    ASSERT_TRUE(store.open(path()).ok());
    std::vector<SymbolState> rows(3);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        rows[i].symbol = "L" + std::to_string(i);
        rows[i].stop_price = 5;
    }
    {
        RawDatabase other(path());
        // Held from a second connection and released before the block ends, so the store can write
        // again afterwards.
        ASSERT_TRUE(other.exec("BEGIN EXCLUSIVE"));
        EXPECT_FALSE(store.save_symbols(rows).ok());
        ASSERT_TRUE(other.exec("COMMIT"));
    }
    EXPECT_EQ(store.load_symbol("L0").stop_price, 0);
    // Nothing of the failed batch counts as written.
    ASSERT_TRUE(store.save_symbols(rows).ok());
    for (const SymbolState& row : rows) EXPECT_DOUBLE_EQ(store.load_symbol(row.symbol).stop_price, 5);
    // An empty batch on an open store has nothing to fail on.
    EXPECT_TRUE(store.save_symbols({}).ok());
}

TEST(StateStoreClosed, ABatchOnAClosedStoreFails) {
    StateStore store;
    // A closed store refuses the batch before it looks at whether the row differs from an earlier
    // save.
    EXPECT_FALSE(store.save_symbols({SymbolState{}}).ok());
}

}  // namespace

namespace {

// A restart starts on paper: the live rows' order fields outlive paper saves
// and come back when the desk goes live; a mistyped record gives nothing.
TEST_F(StateStoreTest, LiveOrderFieldsOutlivePaperSavesAndComeBackForTheLiveRoute) {
    SymbolState live = desk_core_test::filled_row();
    live.pending_order_id = "5002";
    live.pending_client_id = "kv-ABC-buy-5-1000-7";
    live.resting_stop_id = "5001";
    live.protective_client_id = "kv-ABC-sell-10-950-8";
    live.protective_slot = "stop";
    {
        StateStore& store = opened_store();
        store.set_trading_live(true);
        ASSERT_TRUE(store.save_symbol(live).ok());
        // Closed and followed by a new StateStore, as a restart would do: what comes next can rest
        // on the file alone.
        store.close();
    }
    StateStore restarted;
    ASSERT_TRUE(restarted.open(path()).ok());
    restarted.set_trading_live(false);
    SymbolState paper = restarted.load_symbol("ABC");
    EXPECT_TRUE(paper.pending_order_id.empty()) << "a paper row carries no live order";
    // A paper stop in the same field as the live one. Saving it changes the top-level field and
    // has to leave the id inside live_orders alone.
    paper.resting_stop_id = "S9";
    ASSERT_TRUE(restarted.save_symbol(paper).ok());
    restarted.close();

    StateStore again;
    ASSERT_TRUE(again.open(path()).ok());
    again.set_trading_live(false);
    SymbolState row = again.load_symbol("ABC");
    // Restoring is a separate step that fills the order fields of a row already loaded; the paper
    // load by itself leaves them out.
    ASSERT_TRUE(again.restore_live_orders(row));
    EXPECT_EQ(row.pending_order_id, "5002");
    EXPECT_EQ(row.pending_client_id, "kv-ABC-buy-5-1000-7");
    // The live stop 5001 comes back and not the paper stop S9, which shows that the two are stored
    // apart.
    EXPECT_EQ(row.resting_stop_id, "5001");
    EXPECT_EQ(row.protective_client_id, "kv-ABC-sell-10-950-8");
    EXPECT_EQ(row.protective_slot, "stop");

    SymbolState unknown;
    unknown.symbol = "XYZ";
    // No row in the file means nothing to restore, and the caller is told so by false.
    EXPECT_FALSE(again.restore_live_orders(unknown));
    again.close();
    // live_orders is planted as an array where an object belongs. The restore has to say false, so
    // the id inside it is not taken for a live order.
    RawDatabase(path()).put("ABC", 10, R"({"trading_live":false,"live_orders":["5002"]})");
    StateStore broken;
    ASSERT_TRUE(broken.open(path()).ok());
    SymbolState reread = broken.load_symbol("ABC");
    EXPECT_FALSE(broken.restore_live_orders(reread));
}

}  // namespace
