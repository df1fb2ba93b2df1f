/*
 * Lets a test run the broker sync against replies and rows it set itself, and then read back what
 * the sync asked for. A test scripts positions, orders and flags first, lets the sync call the
 * overrides, and checks counters, lists and row copies afterwards. Rows sit behind the fill host's
 * desk lock, scripted replies and recorded lists behind mutex_, and the gate behind a mutex of its
 * own. To stop a sync between its two reads, close the gate, start the sync on another thread,
 * call wait_until_parked, act, then open the gate.
 */
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "desk/broker_sync.h"
#include "desk/fake_fill_host.h"
#include "orders/recording_broker.h"

namespace kestrune::testing {

// The desk as the broker sync sees it: its worker flags, a desk-operations
// lock that can be made busy, the row table under the fill host's desk lock
// (the one lock of the desk, as on the real desk), scripted broker replies
// and a recording live route. Safe from any thread; the scripted replies
// and routes are set while no sync runs.
class FakeSyncHost final : public SyncHost {
public:
    // Both are kept by reference, so the fill host and the paper broker must outlive this host.
    FakeSyncHost(FakeFillHost& desk, SimBroker& paper) : desk_(desk), paper_(paper) {}

    bool connected() override { return connected_.load(); }
    bool worker_thread_running() override { return worker_running_.load(); }
    void wake_worker() override { ++wakes_; }
    DeskOperation try_begin_operation() override {
        // Busy returns an empty operation without touching the lock, so a test can refuse the sync
        // with no second thread holding it.
        if (operations_busy_.load()) return {};
        // This never waits: while a pass from begin_pass holds the lock on another thread, the
        // operation comes back without it.
        return DeskOperation(operations_, std::try_to_lock);
    }
    bool live_trading() override { return live_.load(); }
    bool cash_account() override { return cash_account_.load(); }

    // The step gets the table itself, not a copy, so no reference into it may be kept after the
    // call.
    void with_rows_locked(const std::function<void(SyncRows&)>& step) override {
        const FakeFillHost::DeskHold hold(desk_);
        step(rows_);
    }
    // The picker runs under the desk lock, but the result holds copies: changing them leaves the
    // table as it was until a row is put back.
    std::vector<SymbolState> rows_where(const std::function<bool(const SymbolState&)>& pick) override {
        std::vector<SymbolState> picked;
        with_rows_locked([&](SyncRows& rows) {
            for (const auto& entry : rows) {
                if (pick(entry.second)) picked.push_back(entry.second);
            }
        });
        return picked;
    }
    void put_back_and_store(const SymbolState& row) override {
        with_rows_locked([&](SyncRows& rows) {
            // Only a row still in the table is replaced. One removed since the caller copied it
            // stays removed, yet the put-back is counted all the same.
            if (auto found = rows.find(row.symbol); found != rows.end()) found->second = row;
        });
        ++put_backs_;
    }
    void watch(const std::vector<std::string>& tickers) override {
        const std::scoped_lock lock(mutex_);
        watched_.insert(watched_.end(), tickers.begin(), tickers.end());
    }
    void follow_watchlist(const std::vector<std::string>& /*taken_in*/) override { ++follows_; }
    // Nothing is stored: the tests read the row itself.
    Status store_row(const SymbolState& /*row*/) override { return Status::success(); }
    // Brings back only the pending order id and the working flag. The kept entry stays, so a
    // second restore of the same symbol succeeds again.
    bool restore_live_orders(SymbolState& row) override {
        const std::scoped_lock lock(mutex_);
        const auto kept = kept_orders_.find(row.symbol);
        if (kept == kept_orders_.end()) return false;
        row.pending_order_id = kept->second;
        row.working = true;
        return true;
    }

    Result<std::vector<Position>> read_positions(std::vector<std::string>& /*unread*/) override {
        // Detects two position reads running at once: if a second enters before the first leaves,
        // its increment gives 2 and overlapped_ stays set for good.
        const int inside = ++reads_inside_;
        if (inside > 1) overlapped_.store(true);
        ++positions_reads_;
        Result<std::vector<Position>> reply = Result<std::vector<Position>>::failure("no reply");
        {
            const std::scoped_lock lock(mutex_);
            reply = positions_;
        }
        // Yielding while still counted as inside gives another thread a chance to enter, so that a
        // missing guard between syncs is more likely to show.
        std::this_thread::yield();
        --reads_inside_;
        return reply;
    }
    Result<std::vector<BrokerOrder>> read_orders() override {
        std::unique_lock gate(gate_mutex_);
        // With the gate open the wait returns without releasing the mutex, so parked_ is back to 0
        // before another thread can see it. It can be seen above 0 only once a read has really
        // waited.
        ++parked_;
        gate_changed_.notify_all();
        gate_changed_.wait(gate, [this] { return !orders_gated_; });
        --parked_;
        gate.unlock();
        // The reply is copied after the gate opens, so a parked read returns what is scripted at
        // that moment, not what was there when it arrived.
        const std::scoped_lock lock(mutex_);
        return orders_;
    }
    Result<BrokerOrder> read_order(const std::string& order_id) override {
        const std::scoped_lock lock(mutex_);
        const auto found = orders_by_id_.find(order_id);
        // An id never scripted fails as not_found, a different code from the plain failure
        // read_balances gives.
        if (found == orders_by_id_.end()) return Result<BrokerOrder>::failure("no such order", ErrorCode::not_found);
        return Result<BrokerOrder>::success(found->second);
    }
    Result<AccountBalances> read_balances() override {
        return Result<AccountBalances>::failure("no balances", ErrorCode::failed);
    }
    Status cancel_order(const std::string& order_id) override {
        const std::scoped_lock lock(mutex_);
        cancels_.push_back(order_id);
        return Status::success();
    }
    std::string broker_name() override { return "Tradier"; }

    std::shared_ptr<IBroker> order_route() override {
        // An empty owner with a raw pointer makes a shared_ptr that owns nothing, so dropping it
        // never deletes the route, and the host must outlive it. The live flag is read per call: a
        // route already handed out does not change when the flag does.
        if (live_.load()) return std::shared_ptr<IBroker>(std::shared_ptr<IBroker>(), &live_route_);
        return std::shared_ptr<IBroker>(std::shared_ptr<IBroker>(), &paper_);
    }
    void send_order(SymbolState& /*row*/, const OrderRequest& /*request*/) override { ++sends_; }
    std::string new_client_id(const OrderRequest& request) override {
        // One counter serves all symbols, so ids never repeat: SPY then AAPL gives kv-SPY-1 and
        // kv-AAPL-2.
        return "kv-" + request.symbol + "-" + std::to_string(++client_ids_);
    }
    ClientIdFinder client_id_finder() override {
        // The finder reads lookup_ when called, not when made, so a later reply_lookup changes its
        // answer. It ignores both arguments and holds this host's address, so it must not outlive
        // the host.
        return [this](const std::string& /*symbol*/, const std::string& /*client_id*/) {
            const std::scoped_lock lock(mutex_);
            return lookup_;
        };
    }
    bool broker_positions(std::vector<Position>& out, bool /*force*/) override {
        std::vector<std::string> unread;
        // Going through read_positions makes this read count in positions_reads and in the overlap
        // check. On failure the caller's list is left untouched.
        const Result<std::vector<Position>> read = read_positions(unread);
        if (read.ok()) out = read.value();
        return read.ok();
    }
    bool refresh_position(SymbolState& /*row*/, bool /*force*/) override { return false; }
    ProtectionContext protection_context(const SymbolState& /*row*/) override {
        ProtectionContext context;
        // Armed and open whatever the test's flags say; the other fields keep their defaults.
        context.armed = true;
        context.market_open = true;
        return context;
    }

    // Set-up.
    void set_connected(bool on) { connected_.store(on); }
    void set_worker_running(bool on) { worker_running_.store(on); }
    void set_operations_busy(bool on) { operations_busy_.store(on); }
    // The desk-operations lock, held by the caller as a symbol pass holds it.
    DeskOperation begin_pass() { return DeskOperation(operations_); }
    void set_live(bool on) { live_.store(on); }
    void set_cash_account(bool on) { cash_account_.store(on); }
    void put_row(const SymbolState& row) {
        // Adds the row or replaces it, unlike put_back_and_store, which never adds one.
        with_rows_locked([&](SyncRows& rows) { rows[row.symbol] = row; });
    }
    std::optional<SymbolState> row(const std::string& ticker) {
        std::optional<SymbolState> copy;
        with_rows_locked([&](SyncRows& rows) {
            if (auto found = rows.find(ticker); found != rows.end()) copy = found->second;
        });
        return copy;
    }
    void reply_positions(Result<std::vector<Position>> reply) {
        const std::scoped_lock lock(mutex_);
        positions_ = std::move(reply);
    }
    void reply_orders(Result<std::vector<BrokerOrder>> reply) {
        const std::scoped_lock lock(mutex_);
        orders_ = std::move(reply);
    }
    void reply_order(const BrokerOrder& order) {
        const std::scoped_lock lock(mutex_);
        // Answers read_order alone; the list read_orders returns is scripted separately.
        orders_by_id_[order.id] = order;
    }
    void reply_lookup(ClientIdLookup lookup) {
        const std::scoped_lock lock(mutex_);
        lookup_ = std::move(lookup);
    }
    void keep_live_order(const std::string& ticker, const std::string& order_id) {
        const std::scoped_lock lock(mutex_);
        kept_orders_[ticker] = order_id;
    }
    // While gated, a sync's orders read waits (after its positions read)
    // until the gate opens.
    void gate_orders(bool closed) {
        const std::scoped_lock lock(gate_mutex_);
        orders_gated_ = closed;
        // Parked reads and wait_until_parked share this condition variable, so all are woken and
        // each checks its own condition.
        gate_changed_.notify_all();
    }
    void wait_until_parked() {
        std::unique_lock gate(gate_mutex_);
        // There is no timeout: the gate must be closed before the sync reaches its orders read, or
        // this may wait forever.
        gate_changed_.wait(gate, [this] { return parked_ > 0; });
    }

    // What the sync asked.
    int wakes() const { return wakes_.load(); }
    int positions_reads() const { return positions_reads_.load(); }
    int put_backs() const { return put_backs_.load(); }
    int follows() const { return follows_.load(); }
    bool overlapped() const { return overlapped_.load(); }
    std::vector<std::string> watched() const {
        const std::scoped_lock lock(mutex_);
        return watched_;
    }
    std::vector<std::string> cancels() const {
        const std::scoped_lock lock(mutex_);
        return cancels_;
    }
    RecordingBroker& live_route() { return live_route_; }

private:
    FakeFillHost& desk_;
    SimBroker& paper_;
    RecordingBroker live_route_;  // while no sync runs
    RankedMutex<LockLevel::desk_operations> operations_;
    std::atomic<bool> connected_{true};
    std::atomic<bool> worker_running_{false};
    std::atomic<bool> operations_busy_{false};
    std::atomic<bool> live_{false};
    std::atomic<bool> cash_account_{false};
    SyncRows rows_;  // desk_'s desk lock

    mutable std::mutex mutex_;
    // Until scripted, both reads succeed with empty lists: an account holding nothing, not a
    // failed read.
    Result<std::vector<Position>> positions_ = Result<std::vector<Position>>::success({});  // mutex_
    Result<std::vector<BrokerOrder>> orders_ = Result<std::vector<BrokerOrder>>::success({});  // mutex_
    std::map<std::string, BrokerOrder> orders_by_id_;  // mutex_
    ClientIdLookup lookup_;                             // mutex_
    std::map<std::string, std::string> kept_orders_;   // mutex_
    std::vector<std::string> watched_;                  // mutex_
    std::vector<std::string> cancels_;                  // mutex_

    std::mutex gate_mutex_;
    std::condition_variable gate_changed_;
    bool orders_gated_ = false;  // gate_mutex_
    int parked_ = 0;             // gate_mutex_

    std::atomic<int> wakes_{0};
    std::atomic<int> positions_reads_{0};
    std::atomic<int> reads_inside_{0};
    std::atomic<bool> overlapped_{false};
    std::atomic<int> put_backs_{0};
    std::atomic<int> follows_{0};
    std::atomic<int> sends_{0};
    std::atomic<int> client_ids_{0};
};

}  // namespace kestrune::testing
