#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "desk_core/client_ids.h"
#include "desk_core/symbol_state.h"
#include "market/alpaca/alpaca_desk.h"
#include "market/broker_interfaces.h"
#include "market/market_records.h"
#include "market/tradier/tradier_client.h"

namespace kestrune {

// The broker's answer to "which order did the desk send under this client id?".
struct ClientIdLookup {
    ClientIdVerdict verdict = ClientIdVerdict::unknown;
    BrokerOrder order;  // when found
    std::string error;  // when unknown
};

// Looks an order up by the desk's client id for the row's symbol.
using ClientIdFinder = std::function<ClientIdLookup(const std::string& symbol, const std::string& client_id)>;

// Tradier: the day's orders with their tags; an order of the symbol whose
// tag is the id is found, a list without one is a confirmed absence. An
// order of the list whose reply cannot be true stands in the way of neither,
// unless its tag is the id: then the broker's answer is unknown.
ClientIdLookup find_tradier_order_by_tag(TradierClient& client, const std::string& symbol,
                                         const std::string& client_id);
// Alpaca: the order by client order id, closed orders included; Alpaca's
// "not found" is a confirmed absence.
ClientIdLookup find_alpaca_order_by_client_id(AlpacaDesk& client, const std::string& client_id);

// How one live send ended.
enum class LiveSendEnd {
    placed,           // the broker took it: `order_id`
    adopted_working,  // the broker already works it; the row follows it
    adopted_filled,   // the broker already filled it; the row holds the fill for the sync to book
    adopted_closed,   // the broker holds it cancelled, rejected or expired: the row is idle again
    outcome_unknown,  // no reply, or an error reply the lookup could not settle: the row waits under its client id
    refused,          // the broker refused it: `message`
};

struct LiveSendOutcome {
    LiveSendEnd end = LiveSendEnd::refused;
    std::string order_id;
    std::string message;
};

// Sends `request` (its tag is the row's `pending_client_id`) once through
// `broker`. A row left outcome-unknown by an earlier send is looked up
// first and placed again, with the same id, only when the broker confirms it
// has no such order. Writes the row's send fields; logs on the symbol's
// channel. `now_ms` is the wall clock.
LiveSendOutcome send_live_order(IBroker& broker, const ClientIdFinder& find, SymbolState& row,
                                const OrderRequest& request, std::int64_t now_ms);

// For the broker sync: settles a row left outcome-unknown (adopts what the
// broker holds, or returns the row to idle under the same client id when
// the broker confirms it has none, so the next send reuses the id).
// Anything else is left as it is. True when the row changed.
bool settle_unknown_order(const ClientIdFinder& find, SymbolState& row, std::int64_t now_ms);

// Points the row at an order the broker holds under its client id (see
// LiveSendEnd for the three ends). `request` gives what the order did not.
LiveSendEnd adopt_found_order(SymbolState& row, const OrderRequest& request, const BrokerOrder& order,
                              std::int64_t now_ms);

}  // namespace kestrune
