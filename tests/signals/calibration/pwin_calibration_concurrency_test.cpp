#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "foundation/storage/data_folder.h"
#include "signals/calibration/pwin_calibration.h"
#include "support/temp_dir.h"

namespace kestrune {
namespace {

std::string document(int wins) {
    return nlohmann::json{{"generated_utc", "2026-01-01T00:00:00Z"},
                          {"buckets", {{"swing_long|BULL_QUIET", {{"wins", wins}, {"n", 40}}}}}}
        .dump();
}

// Lookups on several threads while another thread reloads alternating tables:
// every answer comes from one whole table (10 or 30 wins of 40, or the prior
// before the first load), never from a table being swapped.
TEST(PwinCalibrationConcurrency, LookupsDuringReloadsSeeWholeTables) {
    testing::TempDir dir;
    const std::string live = (dir.path() / "p_win_calibration.json").string();
    std::ofstream(live) << document(10);

    PwinCalibration calibration;
    PwinQuery query;
    query.book = "swing_long";
    query.market_regime = "BULL_QUIET";
    const double prior = pwin_regime_prior(query);

    std::atomic<bool> stop{false};
    std::atomic<int> bad_answers{0};
    std::atomic<int> answers{0};
    {
        std::vector<std::jthread> readers;
        for (int t = 0; t < 4; ++t) {
            readers.emplace_back([&] {
                ScopedDataFolder folder(dir.str());
                while (!stop.load()) {
                    const double p = calibration.lookup(query, 20, 0).p_win;
                    if (p != 0.25 && p != 0.75 && p != prior) ++bad_answers;
                    ++answers;
                }
            });
        }
        std::jthread reloader([&] {
            ScopedDataFolder folder(dir.str());
            for (int round = 0; round < 100; ++round) {
                // Replaced by rename, as promotion does, so a reader of the file
                // never sees it half written.
                std::ofstream(live + ".next") << document(round % 2 == 0 ? 30 : 10);
                std::filesystem::rename(live + ".next", live);
                calibration.reload();
            }
            stop = true;
        });
    }
    EXPECT_EQ(bad_answers.load(), 0);
    EXPECT_GT(answers.load(), 0);
}

TEST(PwinCalibrationConcurrency, HookReplacedWhileRefreshing) {
    testing::TempDir dir;
    PwinCalibration calibration;
    std::atomic<int> calls{0};
    calibration.set_fetch_hook([&] { ++calls; });
    {
        std::jthread refresher([&] {
            ScopedDataFolder folder(dir.str());
            for (int i = 0; i < 50; ++i) calibration.refresh();
        });
        std::jthread replacer([&] {
            for (int i = 0; i < 50; ++i) calibration.set_fetch_hook([&] { ++calls; });
        });
    }
    EXPECT_EQ(calls.load(), 50);
}

}  // namespace
}  // namespace kestrune
