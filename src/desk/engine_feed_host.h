#pragma once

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
    explicit EngineFeedHost(Engine& engine) : engine_(engine) {}

    RowQuoteMark mark_row(const std::string& ticker, double price) override;
    void wake_worker() override;
    Result<std::vector<Bar>> minute_history(const std::string& ticker) override;

private:
    Engine& engine_;
};

}  // namespace kestrune
