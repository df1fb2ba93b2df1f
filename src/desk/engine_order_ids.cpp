// Client order ids for live orders.

#include <algorithm>
#include <vector>

#include "desk/engine.h"
#include "desk_core/client_ids.h"
#include "foundation/log.h"
#include "foundation/storage/data_folder.h"
#include "orders/live_order_send.h"

namespace kestrune {

std::string Engine::new_client_id(bool manual, const OrderRequest& request) {
    // The id's time part is the clock, moved on by a millisecond whenever
    // the clock has not passed the last id handed out.
    std::int64_t stamp = wall.now_ms();
    std::int64_t last = last_client_id_ms.load();
    while (!last_client_id_ms.compare_exchange_weak(last, std::max(stamp, last + 1))) {
    }
    stamp = std::max(stamp, last + 1);
    const ClientIdBroker broker = session.use_alpaca() ? ClientIdBroker::alpaca : ClientIdBroker::tradier;
    return make_client_order_id(broker, {manual, request.symbol, request.side, request.quantity, request.limit_price,
                                         request.stop_price, stamp});
}

}  // namespace kestrune
