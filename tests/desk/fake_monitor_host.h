#pragma once

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "foundation/settings/settings_record.h"
#include "journal/decision_journal.h"
#include "journal/state_store.h"
#include "scout/monitor_host.h"
#include "support/temp_dir.h"

namespace kestrune::testing {

// The desk side of the Monitors for tests: the guarded state under one mutex
// as the Engine holds it, a real state store and decision journal in a
// temporary folder, and a record of the stream, queue, settings and wake
// calls. Safe from any thread.
class FakeMonitorHost final : public MonitorHost {
public:
    FakeMonitorHost() : journal_(folder_.str()) {
        EXPECT_TRUE(store_.open(folder_.str() + "/kestrune_state.db").ok());
        journal_.set_enabled(true);
    }

    void with_desk(const std::function<void(MonitorDesk&)>& fn) override {
        const std::scoped_lock lock(mutex_);
        MonitorDesk view{desk, symbols, desk_note, scout_status, picks};
        fn(view);
        ++desk_calls_;
        if (after_desk_call && after_desk_call_number == desk_calls_) after_desk_call(view);
    }
    SymbolState load_row(const std::string& symbol) override {
        ++loads;
        return store_.load_symbol(symbol);
    }
    void save_row(const SymbolState& row) override {
        ++row_saves;
        EXPECT_TRUE(store_.save_symbol(row).ok());
    }
    bool connected() const override { return is_connected.load(); }
    void set_stream_symbols(const std::vector<std::string>& list) override {
        const std::scoped_lock lock(calls_mutex_);
        streamed_.push_back(list);
    }
    void queue_history(const std::vector<std::string>& list, std::int32_t market_date) override {
        const std::scoped_lock lock(calls_mutex_);
        queued_.emplace_back(list, market_date);
    }
    Quote cached_quote(const std::string& symbol) override {
        const std::scoped_lock lock(calls_mutex_);
        const auto found = quotes_.find(symbol);
        return found == quotes_.end() ? Quote{} : found->second;
    }
    void save_settings() override { ++settings_saves; }
    void wake() override { ++wakes; }
    void journal_append(std::int64_t ms, const nlohmann::json& record) override {
        EXPECT_TRUE(journal_.append_raw(ms, record).ok());
    }

    // Test-side access; each takes the lock its state lives under.
    template <typename Fn>
    auto desk_state(Fn fn) {
        const std::scoped_lock lock(mutex_);
        return fn();
    }
    std::vector<std::string> watchlist() {
        return desk_state([&] { return desk.watchlist; });
    }
    std::string note() {
        return desk_state([&] { return desk_note; });
    }
    SymbolState row(const std::string& symbol) {
        return desk_state([&] {
            const auto found = symbols.find(symbol);
            return found == symbols.end() ? SymbolState{} : found->second;
        });
    }
    bool has_row(const std::string& symbol) {
        return desk_state([&] { return symbols.contains(symbol); });
    }
    std::vector<std::vector<std::string>> streamed() {
        const std::scoped_lock lock(calls_mutex_);
        return streamed_;
    }
    std::vector<std::pair<std::vector<std::string>, std::int32_t>> queued() {
        const std::scoped_lock lock(calls_mutex_);
        return queued_;
    }
    void set_quote(const Quote& quote) {
        const std::scoped_lock lock(calls_mutex_);
        quotes_[quote.symbol] = quote;
    }
    StateStore& store() { return store_; }
    const std::string& folder() const { return folder_.path().native(); }

    // Every journal line of the folder's day files, parsed.
    std::vector<nlohmann::json> journal_lines() const {
        std::vector<nlohmann::json> lines;
        for (const auto& entry : std::filesystem::directory_iterator(folder_.path())) {
            if (entry.path().filename().string().rfind("session_", 0) != 0) continue;
            std::ifstream in(entry.path());
            for (std::string line; std::getline(in, line);) lines.push_back(nlohmann::json::parse(line));
        }
        return lines;
    }

    // Guarded by the desk mutex (with_desk, desk_state).
    SettingsRecord desk;
    std::unordered_map<std::string, SymbolState> symbols;
    std::string desk_note;
    std::string scout_status;
    std::vector<ScoutPick> picks;
    // Runs inside the given with_desk call (1-based), as another thread
    // would between two steps of an operation. Set before the operation.
    std::function<void(MonitorDesk&)> after_desk_call;
    int after_desk_call_number = 0;

    std::atomic<bool> is_connected{true};
    std::atomic<int> loads{0};
    std::atomic<int> row_saves{0};
    std::atomic<int> settings_saves{0};
    std::atomic<int> wakes{0};

private:
    TempDir folder_;
    std::mutex mutex_;
    int desk_calls_ = 0;  // mutex_
    std::mutex calls_mutex_;
    std::vector<std::vector<std::string>> streamed_;                            // calls_mutex_
    std::vector<std::pair<std::vector<std::string>, std::int32_t>> queued_;     // calls_mutex_
    std::map<std::string, Quote> quotes_;                                       // calls_mutex_
    StateStore store_;
    DecisionJournal journal_;
};

}  // namespace kestrune::testing
