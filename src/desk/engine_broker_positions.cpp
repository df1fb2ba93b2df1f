// The broker's positions as every reader of the desk takes them: the sync,
// the order router's copy and the switch to live trading.

#include <string>
#include <vector>

#include "desk/engine.h"
#include "desk_core/order_classes.h"
#include "market/position_reply_rules.h"

namespace kestrune {

Result<std::vector<Position>> Engine::read_broker_positions(bool cash_account, std::vector<std::string>* unread) {
    std::vector<UnheldPosition> unheld;
    Result<std::vector<Position>> read = session_.positions(&unheld);
    const auto follows = [this](const std::string& symbol) {
        const std::string ticker = normalize_ticker(symbol);
        const EngineLock lock(mutex_);
        return !ticker.empty() && symbols_.contains(ticker);
    };
    return account_positions(followed_positions(std::move(read), unheld, follows, unread), cash_account,
                             broker_display_name());
}

}  // namespace kestrune
