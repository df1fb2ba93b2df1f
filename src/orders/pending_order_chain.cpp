#include "orders/pending_order_chain.h"

#include <algorithm>
#include <iterator>
#include <set>
#include <utility>

namespace kestrune {
namespace {

// More changes than any desk makes of one order between two reads: a reply
// naming a loop of replacements cannot hold the caller.
constexpr std::size_t kMostChainLinks = 32;

}  // namespace

std::vector<BrokerOrder> read_order_chain(const std::string& first, const OrderReader& read) {
    std::vector<BrokerOrder> chain;
    std::set<std::string> seen;
    std::string next = first;
    while (!next.empty() && chain.size() < kMostChainLinks && seen.insert(next).second) {
        Result<BrokerOrder> order = read(next);
        if (!order.ok()) break;
        BrokerOrder read_order = std::move(order).value();
        if (read_order.id.empty()) read_order.id = next;
        next = read_order.replaced_by;
        chain.push_back(std::move(read_order));
    }
    return chain;
}

RowSyncEffects reconcile_order_chain(SymbolState& row, const std::vector<BrokerOrder>& chain,
                                     RowSyncContext& context) {
    RowSyncEffects effects;
    for (std::size_t link = 0; link < chain.size(); ++link) {
        const BrokerOrder& order = chain[link];
        // Only the order the row reads now: a part still waiting for the
        // positions keeps the row where it is.
        if (link > 0 && order.id != row.order_to_read()) break;
        RowSyncContext step = context;
        step.lot_kept_past_read = false;
        RowSyncEffects part = reconcile_pending_order(row, order, step);
        context.lot_kept_past_read = step.lot_kept_past_read;
        context.records = std::move(step.records);
        effects.booked = effects.booked || part.booked;
        if (part.protect_at > 0) effects.protect_at = part.protect_at;
        std::move(part.fills.begin(), part.fills.end(), std::back_inserter(effects.fills));
    }
    return effects;
}

}  // namespace kestrune
