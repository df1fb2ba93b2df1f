/*
 * Writes a synthetic table of win statistics to a temporary folder, has the calibration reloaded,
 * and deletes the folder on destruction. Keep the object alive for as long as a ScopedDataFolder
 * points at its path, which declaring it first ensures.
 */
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "signals/calibration/pwin_calibration.h"
#include "signals/calibration/pwin_files.h"

namespace kestrune::bench {

inline constexpr const char* kBooks[] = {"swing_long", "swing_short", "day_long", "day_short"};

// A calibration of a few thousand buckets in a scratch data folder, so every
// lookup answers from the table as it does on a running desk.
class CalibratedFolder {
public:
    CalibratedFolder() {
        char pattern[] = "/tmp/kestrune_bench_XXXXXX";
        path_ = mkdtemp(pattern);
        nlohmann::json buckets = nlohmann::json::object();
        for (const char* book : kBooks) {
            for (const char* regime : {"BULL_QUIET", "BULL_VOLATILE", "BEAR_QUIET", "BEAR_VOLATILE"}) {
                // Each book and regime gets one coarse bucket plus 10 scores x 3 strategies, so 4
                // x 4 x 31 = 496 buckets in all.
                buckets[std::string(book) + "|" + regime] = {{"wins", 60}, {"n", 110}, {"sum_r", 12.0}};
                for (int score = 0; score < 10; ++score) {
                    for (const char* strategy : {"Buy The Dip Uptrend", "Momentum Breakout", "Mean Reversion"}) {
                        const std::string key =
                            std::string(book) + "|" + strategy + "|" + regime + "|" + std::to_string(score);
                        // Results improve with the score: score 0 has 14 wins in 30 and a sum_r of
                        // -4, score 9 has 23 wins and 9.5.
                        buckets[key] = {{"wins", 14 + score}, {"n", 30}, {"sum_r", 1.5 * score - 4}};
                    }
                }
            }
        }
        // The stream is a temporary that closes at the end of this statement, so the file is
        // complete before the reload below.
        std::ofstream(std::filesystem::path(path_) / std::string(kPwinLiveFile))
            << nlohmann::json{{"generated_utc", "2026-01-01T00:00:00Z"}, {"buckets", buckets}}.dump();
        pwin_reload();
    }
    ~CalibratedFolder() { std::filesystem::remove_all(path_); }
    CalibratedFolder(const CalibratedFolder&) = delete;
    CalibratedFolder& operator=(const CalibratedFolder&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

}  // namespace kestrune::bench
