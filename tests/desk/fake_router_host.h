#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "desk/order_router.h"
#include "market/tradier/tradier_client.h"

namespace kestrune::testing {

// The desk as the order router sees it: the armed and live flags, a desk
// lock of its own, the protective lookup's answer, counters of what the
// router asked, and a Tradier account (a client on a fake server) for the
// broker reads; without one, the broker reads fail, and a test may answer
// the positions from a list instead. Safe from any thread.
class FakeRouterHost final : public RouterHost {
public:
    explicit FakeRouterHost(TradierClient* broker = nullptr) : broker_(broker) {}

    bool armed() override { return armed_.load(); }
    bool live_trading() override {
        if (desk_owner_.load() != std::this_thread::get_id()) ++live_reads_outside_desk_lock_;
        return live_.load();
    }
    void under_desk_lock(const std::function<void()>& step) override {
        const std::scoped_lock lock(desk_mutex_);
        const std::thread::id outer = desk_owner_.exchange(std::this_thread::get_id());
        step();
        desk_owner_.store(outer);
    }
    ProtectiveSettle settle_unknown_protection(SymbolState& /*row*/) override {
        ++protective_lookups_;
        return protective_.load();
    }
    bool book_paper_fill_once(SymbolState& /*row*/, const PaperFill& fill, double /*atr*/,
                              bool /*settles_pending*/) override {
        const std::scoped_lock lock(mutex_);
        booked_.push_back(fill.id);
        return true;
    }
    void request_sync() override { ++syncs_; }
    bool use_alpaca() override { return false; }
    std::string broker_name() override { return "Tradier"; }
    ClientIdLookup find_order_by_client_id(const std::string& symbol, const std::string& client_id) override {
        if (broker_ == nullptr) return {ClientIdVerdict::unknown, {}, "no broker"};
        return find_tradier_order_by_tag(*broker_, symbol, client_id);
    }
    Result<std::vector<BrokerOrder>> broker_orders() override {
        if (broker_ == nullptr) return Result<std::vector<BrokerOrder>>::failure("no broker");
        return broker_->orders();
    }
    Result<std::vector<Position>> broker_positions() override {
        ++position_reads_;
        {
            const std::scoped_lock lock(mutex_);
            if (positions_) return Result<std::vector<Position>>::success(*positions_);
        }
        if (broker_ == nullptr) return Result<std::vector<Position>>::failure("no broker");
        return broker_->positions();
    }
    Status cancel_broker_order(const std::string& order_id) override {
        if (broker_ == nullptr) return Status::failure("no broker");
        return broker_->cancel_order(order_id);
    }
    // Nothing is stored (the tests read the row itself); a test may make
    // the store fail.
    Status store_row(const SymbolState& /*row*/) override {
        ++stores_;
        if (store_fails_.load()) return Status::failure("State store: save failed: database or disk is full");
        return Status::success();
    }

    void set_armed(bool on) { armed_.store(on); }
    void fail_stores(bool on) { store_fails_.store(on); }
    int stores() const { return stores_.load(); }
    void set_live(bool on) { live_.store(on); }
    void answer_protective(ProtectiveSettle answer) { protective_.store(answer); }
    // The broker's positions from now on, read without a request.
    void answer_positions(std::vector<Position> positions) {
        const std::scoped_lock lock(mutex_);
        positions_ = std::move(positions);
    }

    int live_reads_outside_desk_lock() const { return live_reads_outside_desk_lock_.load(); }
    int protective_lookups() const { return protective_lookups_.load(); }
    int syncs() const { return syncs_.load(); }
    int position_reads() const { return position_reads_.load(); }
    std::vector<std::string> booked() const {
        const std::scoped_lock lock(mutex_);
        return booked_;
    }

private:
    TradierClient* broker_;
    std::atomic<bool> armed_{true};
    std::atomic<bool> live_{false};
    std::atomic<ProtectiveSettle> protective_{ProtectiveSettle::none};
    std::recursive_mutex desk_mutex_;
    std::atomic<std::thread::id> desk_owner_{};
    std::atomic<int> live_reads_outside_desk_lock_{0};
    std::atomic<int> protective_lookups_{0};
    std::atomic<int> syncs_{0};
    std::atomic<int> position_reads_{0};
    std::atomic<bool> store_fails_{false};
    std::atomic<int> stores_{0};
    mutable std::mutex mutex_;
    std::optional<std::vector<Position>> positions_;  // mutex_
    std::vector<std::string> booked_;                 // mutex_
};

}  // namespace kestrune::testing
