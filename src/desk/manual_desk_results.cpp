// The results of manual orders: each one listed for the interface (newest
// 50), logged on its ticker and written to the decision journal.

#include <nlohmann/json.hpp>

#include "desk/manual_desk.h"
#include "foundation/log.h"
#include "foundation/storage/data_folder.h"

namespace kestrune {

ManualOrderResult ManualDesk::result_of(std::int64_t id, const ManualOrderRequest& request, const std::string& side,
                                        std::int32_t qty, double price, const std::string& status,
                                        const std::string& message) const {
    ManualOrderResult result;
    result.id = id;
    result.ts_ms = wall_.now_ms();
    result.symbol = request.symbol;
    result.kind = manual_kind_text(request.kind);
    result.side = side;
    if (request.kind == static_cast<std::int32_t>(ManualOrderKind::limit_buy)) result.book = request.book;
    result.status = status;
    result.message = message;
    result.qty = qty;
    result.price = price;
    result.live = live_trading();
    return result;
}

void ManualDesk::record(std::int64_t id, const ManualOrderRequest& request, const std::string& side,
                        std::int32_t qty, double price, const std::string& status, const std::string& message) {
    const ManualOrderResult result = result_of(id, request, side, qty, price, status, message);
    queue_.record(result);
    publish(result);
}

void ManualDesk::publish(const ManualOrderResult& result) {
    const ScopedDataFolder folder_guard(folder_);
    log_info(result.symbol.empty() ? std::string("ENGINE") : result.symbol, manual_result_log_line(result));
    // A journal that cannot be written does not change the result.
    static_cast<void>(journal_.log_manual_order(result.ts_ms, manual_result_journal_json(result)));
}

}  // namespace kestrune
