#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "desk/fake_fill_host.h"
#include "desk/fill_books.h"
#include "foundation/storage/data_folder.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"

namespace kestrune {
namespace {

using testing::FakeClock;
using testing::FakeFillHost;
using testing::TempDir;

constexpr int kThreads = 4;
constexpr int kDecisions = 150;

// Row saves and equity peaks, each tagged with its decision (the row's
// quantity, the peak's value), written down with whether the decision had
// finished queuing when its write was made.
class DecisionRecords final : public DeskRecords {
public:
    nlohmann::json prepare_trade(const TradeEvent& /*trade*/) override { return nlohmann::json(); }
    Status log_prepared_trade(const nlohmann::json& /*trade*/) override { return Status::success(); }
    Status log_trade(const TradeEvent& /*trade*/) override { return Status::success(); }
    Result<bool> complete_trade(const nlohmann::json& /*trade*/) override { return Result<bool>::success(false); }
    Result<std::set<std::string>> journaled_fills(std::int64_t /*at*/) override {
        return Result<std::set<std::string>>::success({});
    }
    Status save_rows(const std::vector<SymbolState>& rows) override {
        for (const SymbolState& row : rows) note(row.symbol, row.qty);
        return Status::success();
    }
    Status save_equity_peak(double peak) override {
        note("peak", static_cast<std::int32_t>(peak));
        return Status::success();
    }
    void hold_row_saves(const std::string& /*ticker*/, bool /*held*/) override {}

    void decided(std::int32_t decision) {
        const std::scoped_lock lock(mutex_);
        decided_.insert(decision);
    }
    std::vector<std::pair<std::string, std::int32_t>> written() const {
        const std::scoped_lock lock(mutex_);
        return written_;
    }
    int early_writes() const {
        const std::scoped_lock lock(mutex_);
        return early_;
    }

private:
    void note(const std::string& what, std::int32_t decision) {
        const std::scoped_lock lock(mutex_);
        if (!decided_.contains(decision)) ++early_;
        written_.emplace_back(what, decision);
    }

    mutable std::mutex mutex_;
    std::set<std::int32_t> decided_;
    std::vector<std::pair<std::string, std::int32_t>> written_;
    int early_ = 0;
};

// Several threads decide under the desk's lock (a row save, then an equity
// peak) and flush after letting it go, while others flush all the time: no
// write is made before its decision has finished queuing, each is made once,
// and a decision's writes leave together and in order.
TEST(FillBooksConcurrency, FlushesNeverTakeHalfADecisionAndKeepEachDecisionsOrder) {
    TempDir dir;
    const ScopedDataFolder data_folder(dir.str());
    FakeClock wall(1736868667000);
    FakeFillHost host;
    DecisionRecords records;
    SimBroker paper(SimBroker::kDefaultStartCash, wall);
    FillBooks books(host, records, paper, wall, dir.str() + "/");

    std::atomic<bool> deciding{true};
    std::vector<std::jthread> flushers;
    for (int f = 0; f < 2; ++f) {
        flushers.emplace_back([&] {
            while (deciding.load()) books.flush();
        });
    }
    {
        std::vector<std::jthread> deciders;
        for (int t = 0; t < kThreads; ++t) {
            deciders.emplace_back([&, t] {
                for (int d = 0; d < kDecisions; ++d) {
                    const std::int32_t decision = t * kDecisions + d + 1;
                    {
                        const FakeFillHost::DeskHold hold(host);
                        SymbolState row;
                        row.symbol = "T" + std::to_string(t);
                        row.qty = decision;
                        books.queue(RowSaveWrite{row});
                        std::this_thread::yield();
                        books.queue(EquityPeakWrite{static_cast<double>(decision)});
                        records.decided(decision);
                    }
                    books.flush();
                }
            });
        }
    }
    deciding.store(false);
    for (std::jthread& flusher : flushers) flusher.join();
    books.flush();

    const std::vector<std::pair<std::string, std::int32_t>> written = records.written();
    ASSERT_EQ(written.size(), static_cast<std::size_t>(2 * kThreads * kDecisions));
    EXPECT_EQ(records.early_writes(), 0);
    std::map<std::string, std::int32_t> last_of_thread;
    for (std::size_t i = 0; i < written.size(); i += 2) {
        ASSERT_NE(written[i].first, "peak") << "at " << i;
        EXPECT_EQ(written[i + 1], std::make_pair(std::string("peak"), written[i].second)) << "at " << i;
        EXPECT_GT(written[i].second, last_of_thread[written[i].first]) << "in the order decided";
        last_of_thread[written[i].first] = written[i].second;
    }
}

}  // namespace
}  // namespace kestrune
