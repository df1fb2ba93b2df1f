#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "foundation/log.h"
#include "foundation/time/eastern_time.h"
#include "scout/fake_scout_host.h"
#include "scout/scout_runner.h"
#include "scout/test_files.h"
#include "support/eventually.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"

namespace kestrune::testing {

// A runner on a fake host, a temporary data folder and fake clocks; the wall
// clock stands at 10:00 US Eastern on Tuesday 15 December 2026.
class ScoutRunnerFixture : public ::testing::Test {
protected:
    static std::int64_t eastern_ms(int hour, int minute, int day = 15) {
        return eastern_to_utc(2026, 12, day, hour, minute) * 1000;
    }

    // A scout_universe.json of these names, written `age_ms` before now.
    void write_universe(const std::vector<std::string>& symbols, std::int64_t age_ms = 0) {
        const nlohmann::json document = {{"ts_ms", wall.now_ms() - age_ms}, {"symbols", symbols}};
        write_text_file(folder.str() + "/scout_universe.json", document.dump());
    }

    // Starts a pass and waits for its end.
    void run_pass() {
        ASSERT_TRUE(runner.start());
        ASSERT_TRUE(host.wait_for_passes(runner, ++passes_run));
    }

    // The "SCOUT" log lines written since the fixture was built.
    std::vector<LogEntry> scout_log() const {
        std::vector<LogEntry> lines;
        const std::vector<LogEntry> all = Log::instance().snapshot();
        for (std::size_t i = log_mark; i < all.size(); ++i) {
            if (all[i].channel == "SCOUT") lines.push_back(all[i]);
        }
        return lines;
    }

    bool logged(const std::string& text, int level) const {
        for (const LogEntry& line : scout_log()) {
            if (line.text == text && line.level == level) return true;
        }
        return false;
    }

    const std::size_t log_mark = Log::instance().snapshot().size();
    TempDir folder;
    FakeClock wall{eastern_ms(10, 0)};
    FakeClock steady{5'000'000};
    FakeScoutHost host;
    ScoutRunner runner{host, folder.str(), wall, steady};  // after the host: joined before it goes
    int passes_run = 0;
};

}  // namespace kestrune::testing
