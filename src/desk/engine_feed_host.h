#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "desk/market_feed.h"

namespace kestrune {

class Engine;

// The Engine as the quote feed's host: the row marks under the desk's lock,
// the worker's wake and the broker's 1-minute history. Safe from any thread
// (stream readers and the desk worker call it); the feed calls it with none
// of its own locks held.
class EngineFeedHost final : public FeedHost {
public:
    // Reads the settings' first view: the desk declares its settings first.
    explicit EngineFeedHost(Engine& engine);

    RowQuoteMark mark_row(const std::string& ticker, double price) override;
    void wake_worker() override;
    Result<std::vector<Bar>> minute_history(const std::string& ticker) override;
    // Keeps the desk settings a mark reads from each published view: a copy
    // of the views on every quote would take the shared pointer's pool lock.
    void follow_settings(const SettingsRecord& desk);

private:
    Engine& engine_;
    std::atomic<bool> record_ticks_{false};
    std::atomic<double> near_entry_score_{0};
};

}  // namespace kestrune
