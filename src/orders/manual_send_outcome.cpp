/*
 * Reads the row left by a manual send and turns it into a status and message, testing in a fixed
 * order: in flight, unchanged shares, filled.
 */
#include "orders/manual_send_outcome.h"

#include "foundation/text/text_format.h"

namespace kestrune {

ManualSendOutcome manual_send_outcome(const SymbolState& row, std::int32_t held, const ManualOrderCheck& check,
                                      const std::string& send_error, const std::string& name, bool live) {
    ManualSendOutcome outcome;
    if ((row.working || !row.pending_order_id.empty()) && row.pending_manual) {
        outcome.status = "working";
        outcome.message = name + " " + std::to_string(check.qty) + " @ " + format_price(check.price) + " working";
        if (!row.pending_order_id.empty()) outcome.message += " (" + row.pending_order_id + ")";
        return outcome;
    }
    // With no manual order in flight, any change in the count reads as filled, even one smaller
    // than the quantity asked for.
    if (row.qty == held) {
        outcome.status = "rejected";
        outcome.message = send_error.empty() ? "Not sent (see Log)" : send_error;
        outcome.write_back = live && !send_error.empty();
        return outcome;
    }
    // Without a recorded fill price above 0, the message shows the checked order's price.
    const double price = row.last_fill_price > 0 ? row.last_fill_price : check.price;
    outcome.status = "filled";
    outcome.message = name + " filled @ " + format_price(price);
    return outcome;
}

}  // namespace kestrune
