#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/result.h"
#include "market/order_side.h"

namespace kestrune {

// Which broker a client order id is made for. Tradier's tag takes letters,
// digits and "-" only; Alpaca takes the id as the desk writes it.
enum class ClientIdBroker { tradier, alpaca };

// What goes into one client order id.
struct ClientIdParts {
    bool manual = false;
    std::string_view symbol;
    OrderSide side = OrderSide::buy;
    std::int32_t quantity = 0;
    double limit_price = 0;
    double stop_price = 0;
    std::int64_t now_ms = 0;  // epoch
};

// "kv-AAPL-buy-25-18734-<now mod 1e8>" ("kvm-" for a manual order): the
// price in cents is the limit's, else the stop's, halves away from zero.
// For Tradier every character but a letter, digit or "-" becomes "-"
// ("kv-BRK-B-sell-short-..."), so the tag the broker stores is the id the
// desk keeps. The row stores exactly the returned text.
std::string make_client_order_id(ClientIdBroker broker, const ClientIdParts& parts);

// Whether `id` is one the desk made for the trader's own order ("kvm-").
bool is_manual_client_id(std::string_view id);

// Whether `id` was made for these parts at some time (any time part): a
// resend of the same order, which may carry the same id again.
bool client_id_fits(ClientIdBroker broker, const ClientIdParts& parts, std::string_view id);

// True when every character is a letter, a digit or "-" and the text is not
// empty: the form Tradier keeps as a tag.
bool is_tradier_tag(std::string_view text);

// How a failed place leaves the order. A failure without a whole reply
// (the request may have reached the broker, or its reply was too large to
// read) leaves it unknown; any answer of the broker is a refusal. Decided by
// the code, never by the text.
enum class PlaceFailure { refused, outcome_unknown };
PlaceFailure classify_place_failure(ErrorCode code);

// What a lookup by client order id says about an order whose outcome is
// unknown: the broker holds it (adopt it), the broker answered that it has
// none (send again under the same id), or the broker could not be asked
// (wait and look again; never send).
enum class ClientIdVerdict { found, absent, unknown };

}  // namespace kestrune
