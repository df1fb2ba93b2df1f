/*
 * Carries the desk's account, order and asset calls over REST and turns the replies into desk
 * records with the parsers of alpaca_trading_replies. Order calls check the request or id before
 * sending, and most failures come back as a failed Result. A price change is the longest path:
 * replace_order reads the standing order, send_change patches it, and fit_replacement reads the
 * old order again and shrinks or cancels the replacement if more shares traded meanwhile. The
 * caller must follow the id that path returns, since the order it named has been replaced. Symbol
 * search is lenient instead: search falls back to lookup, which answers failures with an empty
 * list.
 */
#include <cmath>
#include <nlohmann/json.hpp>

#include "foundation/text/json_fields.h"
#include "foundation/text/number_text.h"
#include "foundation/text/text_format.h"
#include "foundation/text/ticker.h"
#include "market/alpaca/alpaca_desk.h"
#include "market/alpaca/alpaca_json.h"
#include "market/alpaca/alpaca_trading_replies.h"

namespace kestrune {
namespace {

using nlohmann::json;

constexpr std::size_t kSearchLimit = 12;
// A shorter list makes easy_to_borrow fail, so a partial reply is not taken for the full set of
// borrowable symbols.
constexpr std::size_t kMinEasyToBorrow = 200;
constexpr const char* kOrderIdMismatch = "Alpaca order id did not match";

// The checks every order-id path goes through before anything is sent.
std::string order_id_problem(const std::string& order_id, const char* empty_text) {
    // An empty id is caught first only to give the caller's own wording, since
    // alpaca_order_id_valid rejects it too. An empty result means the id may be used.
    if (order_id.empty()) return empty_text;
    if (!alpaca_order_id_valid(order_id)) return "Invalid order id";
    return {};
}

// A missing or non-boolean "tradable" counts as not tradable. The type test comes before
// get<bool>(), which throws on any other JSON type.
bool is_tradable(const json& asset) {
    const auto tradable = asset.find("tradable");
    return tradable != asset.end() && tradable->is_boolean() && tradable->get<bool>();
}

// The order of a one-order reply that `wanted` accepts. A reply with neither
// id nor status flattens to nothing: it is no order at all, not the one asked
// for.
template <typename Wanted>
Result<BrokerOrder> one_order(const Result<std::string>& body, Wanted&& wanted, const char* mismatch) {
    // The code travels with the text, so a caller can tell an unknown order (not_found) from other
    // failures.
    if (!body.ok()) return Result<BrokerOrder>::failure(body.error(), body.code());
    const Result<json> reply = alpaca_parse(body.value(), "{}");
    if (!reply.ok()) return Result<BrokerOrder>::failure(reply.error());
    std::vector<BrokerOrder> list;
    // No list for untrue orders is given here, so an order whose share counts fail their check
    // fails the whole reply.
    if (Status read = parse_alpaca_orders(reply.value(), list); !read.ok()) {
        return Result<BrokerOrder>::failure(read.message(), read.code());
    }
    // The parser flattens legs into the same list as their parent, so the asked order is picked by
    // `wanted` and not by its place.
    for (BrokerOrder& candidate : list) {
        if (wanted(candidate)) return Result<BrokerOrder>::success(std::move(candidate));
    }
    return Result<BrokerOrder>::failure(mismatch);
}

// Shares the order executed; 0 when the broker names none it can count.
double executed_shares(const BrokerOrder& order) {
    // NaN, infinity and negative counts all become 0, which keeps them out of the quantity
    // arithmetic in replace_order and fit_replacement.
    return std::isfinite(order.exec_quantity) && order.exec_quantity > 0 ? order.exec_quantity : 0;
}

Status status_of(const Result<std::string>& reply) {
    return reply.ok() ? Status::success() : Status::failure(reply.error());
}

}  // namespace

Result<AccountBalances> AlpacaDesk::balances() {
    const Result<std::string> body = trading("GET", "/v2/account");
    if (!body.ok()) return Result<AccountBalances>::failure(body.error());
    const Result<json> reply = alpaca_parse(body.value(), "{}");
    if (!reply.ok()) return Result<AccountBalances>::failure(reply.error());
    return parse_alpaca_balances(reply.value());
}

Result<std::vector<Position>> AlpacaDesk::positions(std::vector<UnheldPosition>* unheld) {
    const Result<std::string> body = trading("GET", "/v2/positions");
    if (!body.ok()) return Result<std::vector<Position>>::failure(body.error(), body.code());
    const Result<json> reply = alpaca_parse(body.value(), "[]");
    if (!reply.ok()) return Result<std::vector<Position>>::failure(reply.error());
    return parse_alpaca_positions(reply.value(), unheld);
}

// nested=true puts legs inside their parent order, and parse_alpaca_orders flattens them again.
// With `untrue` set, orders whose share counts fail the check are listed there and the rest still
// come back; with null, one such order fails the call.
Result<std::vector<BrokerOrder>> AlpacaDesk::orders(std::vector<UntrueOrder>* untrue) {
    const Result<std::string> body =
        request(false, "GET", "/v2/orders", "status=open&limit=500&nested=true&direction=desc", {});
    if (!body.ok()) return Result<std::vector<BrokerOrder>>::failure(body.error(), body.code());
    const Result<json> reply = alpaca_parse(body.value(), "[]");
    if (!reply.ok()) return Result<std::vector<BrokerOrder>>::failure(reply.error());
    // The parser also takes a single object and skips what it can't use, so an object with neither
    // id nor status would otherwise read as an empty list, that is, as no open orders.
    if (!reply.value().is_array()) {
        return Result<std::vector<BrokerOrder>>::failure("Alpaca orders reply was not a list");
    }
    std::vector<BrokerOrder> list;
    if (Status read = parse_alpaca_orders(reply.value(), list, untrue); !read.ok()) {
        return Result<std::vector<BrokerOrder>>::failure(read.message(), read.code());
    }
    return Result<std::vector<BrokerOrder>>::success(std::move(list));
}

Result<BrokerOrder> AlpacaDesk::order(const std::string& order_id) {
    if (const std::string problem = order_id_problem(order_id, "Empty order id"); !problem.empty()) {
        return Result<BrokerOrder>::failure(problem);
    }
    // The reply's id is compared with the asked one, so a reply about another order is a failure
    // and not a wrong match.
    return one_order(trading("GET", "/v2/orders/" + url_encode(order_id)),
                     [&](const BrokerOrder& candidate) { return candidate.id == order_id; }, kOrderIdMismatch);
}

Result<BrokerOrder> AlpacaDesk::order_by_client_id(const std::string& client_order_id) {
    if (const std::string problem = order_id_problem(client_order_id, "Empty client order id"); !problem.empty()) {
        return Result<BrokerOrder>::failure(problem);
    }
    return one_order(request(false, "GET", "/v2/orders:by_client_order_id",
                             "client_order_id=" + url_encode(client_order_id), {}),
                     [&](const BrokerOrder& candidate) {
                         // `tag` holds the client order id. The broker's own id must be there as
                         // well, because changes and cancels address an order by it.
                         return candidate.tag == client_order_id && !candidate.id.empty();
                     },
                     "Alpaca client order id did not match");
}

std::string AlpacaDesk::next_client_order_id(const std::string& prefix) {
    // The sequence number keeps ids apart within one millisecond: at clock 1000 with the sequence
    // at 0, two buys get kvby-1000-0 and kvby-1000-1.
    return prefix + std::to_string(wall_clock_.now_ms()) + "-" + std::to_string(order_sequence_.fetch_add(1));
}

Result<std::string> AlpacaDesk::place_order(const OrderRequest& request) {
    // A request that breaks the desk's own rules ends here, before anything is sent.
    if (const std::string problem = alpaca_order_problem(request); !problem.empty()) {
        return Result<std::string>::failure(problem);
    }
    // The caller's tag is used unchanged, so order_by_client_id can find the order by it. Without
    // one, the side's prefix goes in, from which alpaca_order_side later tells a short sale from a
    // sell and a cover from a buy.
    const std::string client_order_id =
        request.tag.empty() ? next_client_order_id(alpaca_side(request.side).id_prefix) : request.tag;
    const Result<std::string> body =
        trading("POST", "/v2/orders", json_dump(alpaca_order_body(request, client_order_id)));
    // The code tells a lost reply (the order may stand) from a refusal.
    if (!body.ok()) return Result<std::string>::failure(body.error(), body.code());
    const Result<json> reply = alpaca_parse(body.value(), "{}");
    if (!reply.ok()) return Result<std::string>::failure(reply.error());
    const std::string id = json_field_text(reply.value(), "id");
    // This failure comes after the broker took the order, so it does not mean that no order
    // stands.
    if (id.empty()) return Result<std::string>::failure("Alpaca accepted the order but returned no id");
    return Result<std::string>::success(id);
}

Result<std::string> AlpacaDesk::modify_stop(const std::string& order_id, double stop_price) {
    // Written as !(x > 0) so that NaN is refused along with zero and negative prices.
    if (order_id.empty() || !(stop_price > 0)) return Result<std::string>::failure("Invalid stop modify");
    if (!alpaca_order_id_valid(order_id)) return Result<std::string>::failure("Invalid order id");
    // A changed stop is good till canceled, whatever duration the old order had.
    return replace_order(order_id, {{"stop_price", format_price(stop_price)}, {"time_in_force", "gtc"}});
}

Result<std::string> AlpacaDesk::modify_limit(const std::string& order_id, double limit_price,
                                             const std::string& duration) {
    if (order_id.empty() || !(limit_price > 0)) return Result<std::string>::failure("Invalid limit modify");
    if (!alpaca_order_id_valid(order_id)) return Result<std::string>::failure("Invalid order id");
    // An empty duration means "gtc" here, while alpaca_order_body reads an empty one as "day".
    return replace_order(order_id, {{"limit_price", format_price(limit_price)},
                                    {"time_in_force", duration.empty() ? "gtc" : duration}});
}

// Returns the id of the order that stands after the change. That is the replacement's id, or a
// further one when fit_replacement has to change the quantity again.
Result<std::string> AlpacaDesk::replace_order(const std::string& order_id, json change) {
    // Alpaca's new order keeps the old one's whole quantity unless the change
    // names one: after a partial fill it would trade the executed shares
    // again, so the change asks only for what is still to trade.
    const Result<BrokerOrder> standing = order(order_id);
    if (!standing.ok()) return Result<std::string>::failure(standing.error(), standing.code());
    const double quantity = standing.value().quantity;
    // While nothing has executed, `asked` stays the full quantity and no "qty" is sent.
    double asked = quantity;
    if (const double executed = executed_shares(standing.value()); executed > 0) {
        // With 30 of 100 shares executed the change asks for 70. A fraction is rounded down, so
        // 30.5 executed gives 69 and never more than what is left.
        asked = std::floor(quantity - executed);
        // With 10 of 10 executed `asked` is 0, and the call fails before any change is sent.
        if (!(asked >= 1)) return Result<std::string>::failure("Alpaca order already executed in full");
        change["qty"] = format_fixed(asked, 0);
    }
    const Result<std::string> replacement = send_change(order_id, change);
    if (!replacement.ok()) return replacement;
    // The original quantity and the asked one both go along: the first to work out what is left
    // now, the second to see whether that is less than what was sent.
    return fit_replacement(order_id, replacement.value(), quantity, asked);
}

Result<std::string> AlpacaDesk::send_change(const std::string& order_id, const json& change) {
    const Result<std::string> body = trading("PATCH", "/v2/orders/" + url_encode(order_id), json_dump(change));
    if (!body.ok()) return Result<std::string>::failure(body.error(), body.code());
    // The reply is the replacement. Without its id the desk could not
    // follow the order that now stands, so an unreadable reply is a failure.
    const Result<json> reply = alpaca_parse(body.value(), "{}");
    if (!reply.ok()) return Result<std::string>::failure(reply.error());
    // A reply that is not an object gives an empty id, which the validity test below turns into a
    // failure. The test also matters because this id goes into the URL of the next change or
    // cancel.
    std::string id = reply.value().is_object() ? json_field_text(reply.value(), "id") : std::string();
    if (!alpaca_order_id_valid(id)) {
        return Result<std::string>::failure("Alpaca changed the order but returned no usable id");
    }
    return Result<std::string>::success(std::move(id));
}

Result<std::string> AlpacaDesk::fit_replacement(const std::string& replaced, const std::string& replacement,
                                                double quantity, double asked) {
    // Shares the old order executed between the read and the change are in
    // the replacement's quantity again: a buy would buy them twice, a stop
    // sell shares no longer held. The old order's record after the change
    // says what it executed; unread, the replacement stands as asked.
    const Result<BrokerOrder> ended = order(replaced);
    if (!ended.ok()) return Result<std::string>::success(replacement);
    // Counted from the original quantity, because the old order's executed count covers its whole
    // life. Of 100 shares with 30 executed, 70 were asked; if the old order now shows 45, 55 are
    // left.
    const double left = std::floor(quantity - executed_shares(ended.value()));
    // Equal counts mean nothing traded between the read and the change, so the replacement already
    // has the right size.
    if (!(left < asked)) return Result<std::string>::success(replacement);
    if (!(left >= 1)) {
        // Nothing is left to trade; Alpaca may have refused the replacement
        // already, and then its cancel has nothing to do.
        static_cast<void>(cancel_order(replacement));
        // The id is returned even after the cancel, so the caller can still look up how the
        // replacement ended.
        return Result<std::string>::success(replacement);
    }
    // This change makes yet another order, so the id returned is the new one and not
    // `replacement`. In the example above it asks for 55.
    return send_change(replacement, json{{"qty", format_fixed(left, 0)}});
}

Status AlpacaDesk::cancel_order(const std::string& order_id) {
    // DELETE /v2/orders without an id cancels every open order.
    if (const std::string problem = order_id_problem(order_id, "Empty order id"); !problem.empty()) {
        return Status::failure(problem);
    }
    return status_of(trading("DELETE", "/v2/orders/" + url_encode(order_id)));
}

Result<std::vector<std::string>> AlpacaDesk::easy_to_borrow() {
    const Result<std::string> body = request(false, "GET", "/v2/assets", "status=active&asset_class=us_equity", {});
    if (!body.ok()) return Result<std::vector<std::string>>::failure(body.error());
    const Result<json> reply = alpaca_parse(body.value(), "[]");
    if (!reply.ok()) return Result<std::vector<std::string>>::failure(reply.error());
    if (!reply.value().is_array()) {
        return Result<std::vector<std::string>>::failure("Alpaca asset list was not a list");
    }
    std::vector<std::string> symbols;
    for (const json& asset : reply.value()) {
        if (!asset.is_object()) continue;
        const std::string symbol = json_field_text(asset, "symbol");
        // An asset without a boolean "easy_to_borrow" is left out, because the fallback is false:
        // borrowing must be stated, not assumed.
        if (json_easy_to_borrow(asset, false) && is_tradable(asset) && !symbol.empty()) symbols.push_back(symbol);
    }
    if (symbols.size() < kMinEasyToBorrow) {
        return Result<std::vector<std::string>>::failure("Alpaca easy-to-borrow list was short");
    }
    return Result<std::vector<std::string>>::success(std::move(symbols));
}

// Finds one asset by its exact ticker. A query that is no ticker, a failed call and an unusable
// reply all give a successful empty list, so callers can't tell them from "no such symbol".
Result<std::vector<SymbolMatch>> AlpacaDesk::lookup(const std::string& query) {
    std::vector<SymbolMatch> matches;
    const std::optional<std::string> ticker = validate_ticker(query);
    if (!ticker) return Result<std::vector<SymbolMatch>>::success(std::move(matches));
    const Result<std::string> body = trading("GET", "/v2/assets/" + url_encode(*ticker));
    if (!body.ok()) return Result<std::vector<SymbolMatch>>::success(std::move(matches));
    const json reply = json_parse(body.value().empty() ? std::string_view("{}") : std::string_view(body.value()));
    // Whatever is not an object, an unreadable body included, ends as no match.
    if (!reply.is_object()) return Result<std::vector<SymbolMatch>>::success(std::move(matches));
    SymbolMatch match = alpaca_asset_match(reply);
    if (!match.symbol.empty()) matches.push_back(std::move(match));
    return Result<std::vector<SymbolMatch>>::success(std::move(matches));
}

// Searches active US equities by text and keeps the tradable ones.
Result<std::vector<SymbolMatch>> AlpacaDesk::search(const std::string& query) {
    std::vector<SymbolMatch> matches;
    if (query.empty()) return Result<std::vector<SymbolMatch>>::success(std::move(matches));
    const Result<std::string> body =
        request(false, "GET", "/v2/assets", "status=active&asset_class=us_equity&search=" + url_encode(query), {});
    if (body.ok()) {
        const json reply = json_parse(body.value().empty() ? std::string_view("[]") : std::string_view(body.value()));
        if (reply.is_array()) {
            for (const json& asset : reply) {
                // The limit counts matches kept, not assets seen, so skipped assets take no place
                // from later ones.
                if (matches.size() >= kSearchLimit) break;
                if (!asset.is_object() || !is_tradable(asset)) continue;
                SymbolMatch match = alpaca_asset_match(asset);
                if (!match.symbol.empty()) matches.push_back(std::move(match));
            }
        }
    }
    // A failed call, a reply that is no list and a search without tradable hits all end here.
    // lookup does not test "tradable", so an exact ticker can still be found when the search left
    // it out.
    if (matches.empty()) return lookup(query);
    return Result<std::vector<SymbolMatch>>::success(std::move(matches));
}

}  // namespace kestrune
