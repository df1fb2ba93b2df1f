// Manual orders: the interface validates and queues them; the desk worker
// takes the whole queue once per pass and carries out each request on a copy
// of its ticker's row.

#include "desk/manual_desk.h"

#include <utility>

#include "desk_core/order_classes.h"
#include "foundation/storage/data_folder.h"
#include "orders/manual_order_check.h"

namespace kestrune {

ManualDesk::ManualDesk(ManualHost& host, OrderRouter& router, BrokerSync& sync, FillBooks& books,
                       AccountBook& account, DeskSettings& settings, MarketContext& context,
                       DecisionJournal& journal, Clock& wall, std::string folder)
    : host_(host),
      router_(router),
      sync_(sync),
      books_(books),
      account_(account),
      settings_(settings),
      context_(context),
      journal_(journal),
      wall_(wall),
      folder_(std::move(folder)) {}

std::string ManualDesk::enqueue(const ManualOrderRequest& request, std::int64_t& id) {
    const ScopedDataFolder folder_guard(folder_);
    ManualOrderRequest queued = request;
    queued.symbol = normalize_ticker(request.symbol);
    if (!host_.running()) return "The desk loop is not running \u2014 Connect and Start trading first";
    const ManualOrderCheck check = validate(queued);
    if (!check.ok) return check.message;
    const ManualOrderResult listed =
        result_of(0, queued, check.side, check.qty, check.price, "queued",
                  check.note.empty() ? std::string("Queued for the next engine pass") : check.note);
    // The "queued" line joins the list with the request, under one lock, so
    // the worker's result for it can never be listed first.
    std::string refusal = queue_.enqueue(queued, listed, id);
    if (!refusal.empty()) return refusal;
    ManualOrderResult published = listed;
    published.id = id;
    publish(published);
    host_.wake_worker();
    return {};
}

void ManualDesk::drain() {
    const ScopedDataFolder folder_guard(folder_);
    host_.with_rows_locked([](ManualRows& rows) {
        for (auto& [ticker, row] : rows) clear_stale_manual_flags(row);
    });
    for (const ManualOrderRequest& request : queue_.take_all()) {
        // A manual order is a desk operation like a symbol pass: no sync
        // moves the row under it.
        host_.run_desk_operation([&] { execute(request); });
    }
}

}  // namespace kestrune
