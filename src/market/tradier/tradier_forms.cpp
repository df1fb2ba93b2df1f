/*
 * Builds the request bodies for new orders, one-cancels-other exits and price changes by appending
 * name=value pairs to one string. Values are encoded as they are added, while names go in as
 * written. A new order of class "oco" is handed to the exit builder, and its tag is appended to
 * the result.
 */
#include "market/tradier/tradier_forms.h"

#include "foundation/text/text_format.h"

namespace kestrune {

namespace {

void add_field(std::string& form, std::string_view name, std::string_view value) {
    // An empty form marks the first field, so the separator stands between fields and not in
    // front.
    if (!form.empty()) form.push_back('&');
    form += name;
    form.push_back('=');
    form += url_encode(value);
}

void add_price(std::string& form, std::string_view name, double price) { add_field(form, name, format_price(price)); }

// Returns a view of one of its arguments, so that text has to outlive the result.
std::string_view or_default(std::string_view value, std::string_view fallback) {
    return value.empty() ? fallback : value;
}

}  // namespace

std::string form_encode(std::string_view text) { return percent_encode(text, "-._"); }

std::string tradier_equity_order_form(const OrderRequest& request) {
    // The pair takes neither type nor duration from the request: its legs are fixed as limit and
    // stop, and its duration as "gtc".
    if (request.order_class == "oco") {
        std::string form = tradier_oco_exit_form(request.symbol, request.quantity, request.limit_price,
                                                 request.stop_price, request.side);
        // The pair is found again by its tag when the reply is lost.
        if (!request.tag.empty()) form += "&tag=" + form_encode(request.tag);
        return form;
    }
    std::string_view type = or_default(request.type, "limit");
    std::string form;
    add_field(form, "class", "equity");
    add_field(form, "symbol", request.symbol);
    add_field(form, "side", order_side_text(request.side));
    add_field(form, "quantity", std::to_string(request.quantity));
    add_field(form, "type", type);
    add_field(form, "duration", or_default(request.duration, "day"));
    // The type decides which prices are sent: "stop_limit" sends both, "limit" just the price,
    // "stop" just the stop, and "market" neither.
    if (type == "limit" || type == "stop_limit") add_price(form, "price", request.limit_price);
    if (type == "stop" || type == "stop_limit") add_price(form, "stop", request.stop_price);
    // Appended directly because form_encode has already encoded it: "a b" becomes "&tag=a%20b".
    // Passing that through add_field would encode the percent sign again.
    if (!request.tag.empty()) form += "&tag=" + form_encode(request.tag);
    return form;
}

std::string tradier_oco_exit_form(std::string_view symbol, std::int32_t quantity, double limit_price,
                                  double stop_price, OrderSide side) {
    const std::string_view leg_side = order_side_text(side);
    // Both legs share this one text and the same side, so they cannot differ in size or direction.
    std::string shares = std::to_string(quantity);
    std::string form;
    add_field(form, "class", "oco");
    add_field(form, "duration", "gtc");
    add_field(form, "symbol[0]", symbol);
    add_field(form, "side[0]", leg_side);
    add_field(form, "quantity[0]", shares);
    add_field(form, "type[0]", "limit");
    add_price(form, "price[0]", limit_price);
    // The index in brackets ties a field to its leg, so each field of this second leg has to carry
    // [1].
    add_field(form, "symbol[1]", symbol);
    add_field(form, "side[1]", leg_side);
    add_field(form, "quantity[1]", shares);
    add_field(form, "type[1]", "stop");
    add_price(form, "stop[1]", stop_price);
    return form;
}

std::string tradier_limit_modify_form(double limit_price, std::string_view duration) {
    std::string form;
    add_field(form, "type", "limit");
    // An empty duration means "gtc" here but "day" in a new order, so a caller changing a day
    // order has to pass "day" to keep it.
    add_field(form, "duration", or_default(duration, "gtc"));
    add_price(form, "price", limit_price);
    return form;
}

std::string tradier_stop_modify_form(double stop_price) {
    std::string form;
    add_field(form, "type", "stop");
    add_field(form, "duration", "gtc");
    add_price(form, "stop", stop_price);
    return form;
}

}  // namespace kestrune
