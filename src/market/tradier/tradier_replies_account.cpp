#include "market/tradier/tradier_replies_account.h"

#include <cmath>
#include <utility>

#include "foundation/json_fields.h"
#include "foundation/number_text.h"
#include "market/tradier/tradier_replies_common.h"

namespace kestrune {

using namespace tradier_detail;

namespace {

// Tradier answers "null" (the text) or null where a list has no elements.
bool is_empty_list_marker(const nlohmann::json& node) {
    return node.is_null() || (node.is_string() && node.get_ref<const std::string&>() == "null");
}

// Whether the member is there and reads as a number.
bool has_number(const nlohmann::json& object, std::string_view key) {
    const nlohmann::json* field = present(object, key);
    if (field == nullptr) return false;
    if (field->is_number()) return std::isfinite(field->get<double>());
    return field->is_string() && read_leading_double(field->get_ref<const std::string&>()).has_value();
}

bool is_order_object(const nlohmann::json& node) {
    return node.is_object() && (node.contains("id") || node.contains("status") || node.contains("type"));
}

// The list under a reply's "<outer>"/"<inner>" members ("positions"/
// "position", "orders"/"order"). Fails on any other shape; an empty list when
// Tradier says there are none.
Result<std::vector<const nlohmann::json*>> reply_list(const nlohmann::json& root, std::string_view what,
                                                       std::string_view outer, std::string_view inner) {
    using ListResult = Result<std::vector<const nlohmann::json*>>;
    const std::string prefix = "Tradier " + std::string(what) + " reply ";
    if (root.is_discarded()) return ListResult::failure(prefix + "is not JSON");
    const nlohmann::json* outer_node = member(root, outer);
    if (outer_node == nullptr) return ListResult::failure(prefix + "has no " + std::string(outer) + " member");
    if (is_empty_list_marker(*outer_node)) return ListResult::success({});
    const nlohmann::json* inner_node = member(*outer_node, inner);
    if (inner_node == nullptr || !(inner_node->is_object() || inner_node->is_array()))
        return ListResult::failure(prefix + "has an unexpected shape");
    return ListResult::success(as_list(inner_node));
}

}  // namespace

std::string tradier_id_text(const nlohmann::json& order) {
    const nlohmann::json* id = present(order, "id");
    if (id == nullptr) return {};
    if (id->is_number_float()) return std::to_string(saturating_int64(id->get<double>()));
    return json_string_field(order, "id");
}

Position parse_tradier_position(const nlohmann::json& position) {
    Position read;
    read.symbol = string_member(position, "symbol");
    read.quantity = round_saturated_32(json_first_number(position, {"quantity"}));
    read.cost_basis = json_first_number(position, {"cost_basis"});
    if (read.quantity != 0) read.avg_price = std::fabs(read.cost_basis) / std::fabs(static_cast<double>(read.quantity));
    return read;
}

Result<std::vector<Position>> parse_tradier_positions(std::string_view body) {
    using PositionsResult = Result<std::vector<Position>>;
    nlohmann::json root = parse_body(body);
    auto list = reply_list(root, "positions", "positions", "position");
    if (!list.ok()) return PositionsResult::failure(list.error());
    std::vector<Position> positions;
    positions.reserve(list.value().size());
    for (const nlohmann::json* element : list.value()) {
        if (!element->is_object() || !has_number(*element, "quantity"))
            return PositionsResult::failure("Tradier positions reply holds a malformed position");
        Position position = parse_tradier_position(*element);
        if (position.symbol.empty())
            return PositionsResult::failure("Tradier positions reply holds a position without a symbol");
        positions.push_back(std::move(position));
    }
    return PositionsResult::success(std::move(positions));
}

BrokerOrder parse_tradier_order(const nlohmann::json& order) {
    BrokerOrder read;
    read.id = tradier_id_text(order);
    read.symbol = string_member(order, "symbol");
    read.side = string_member(order, "side");
    read.status = string_member(order, "status");
    read.type = string_member(order, "type");
    read.duration = string_member(order, "duration");
    read.tag = string_member(order, "tag");
    read.quantity = round_saturated(json_first_number(order, {"quantity"}));
    read.avg_fill_price = json_first_number(order, {"avg_fill_price"});
    read.exec_quantity = json_first_number(order, {"exec_quantity"});
    read.remaining_quantity = json_first_number(order, {"remaining_quantity"});
    read.last_fill_price = json_first_number(order, {"last_fill_price"});
    read.stop_price = json_first_number(order, {"stop_price", "stop"});
    read.price = json_first_number(order, {"price", "avg_price"});
    return read;
}

void flatten_tradier_order_legs(const nlohmann::json& node, std::vector<const nlohmann::json*>& orders) {
    if (node.is_array()) {
        for (const auto& element : node) flatten_tradier_order_legs(element, orders);
        return;
    }
    if (!node.is_object()) return;
    if (is_order_object(node)) orders.push_back(&node);
    for (std::string_view key : {"order", "orders", "leg", "legs"}) {
        if (const nlohmann::json* child = member(node, key)) flatten_tradier_order_legs(*child, orders);
    }
}

Result<std::vector<BrokerOrder>> parse_tradier_orders(std::string_view body) {
    using OrdersResult = Result<std::vector<BrokerOrder>>;
    nlohmann::json root = parse_body(body);
    auto list = reply_list(root, "orders", "orders", "order");
    if (!list.ok()) return OrdersResult::failure(list.error());

    std::vector<const nlohmann::json*> objects;
    for (const nlohmann::json* element : list.value()) {
        if (!element->is_object() || tradier_id_text(*element).empty())
            return OrdersResult::failure("Tradier orders reply holds an order without an id");
        flatten_tradier_order_legs(*element, objects);
    }
    std::vector<BrokerOrder> orders;
    orders.reserve(objects.size());
    for (const nlohmann::json* object : objects) {
        BrokerOrder order = parse_tradier_order(*object);
        if (!order.id.empty() || !order.status.empty() || !order.type.empty()) orders.push_back(std::move(order));
    }
    return OrdersResult::success(std::move(orders));
}

BrokerOrder parse_tradier_order_reply(std::string_view body) {
    nlohmann::json root = parse_body(body);
    if (const nlohmann::json* order = member(root, "order"); order != nullptr && order->is_object())
        return parse_tradier_order(*order);
    if (member(root, "status") != nullptr) return parse_tradier_order(root);
    return {};
}

std::string tradier_order_reply_id(std::string_view body) {
    nlohmann::json root = parse_body(body);
    if (const nlohmann::json* order = member(root, "order"); order != nullptr && order->is_object())
        return tradier_id_text(*order);
    return tradier_id_text(root);
}

TradierMarginCalls parse_tradier_margin_calls(const nlohmann::json& margin) {
    TradierMarginCalls calls;
    if (!margin.is_object()) return calls;
    for (std::string_view key : {"fed_call", "maintenance_call"}) {
        const nlohmann::json* field = present(margin, key);
        if (field == nullptr) continue;
        calls.reported = true;
        double amount = number_value(*field);
        if (amount > 0) calls.amount += amount;
    }
    return calls;
}

Result<AccountBalances> parse_tradier_balances(std::string_view body) {
    using BalancesResult = Result<AccountBalances>;
    nlohmann::json root = parse_body(body);
    if (!root.is_object()) return BalancesResult::failure("Tradier balances reply is not a JSON object");
    const nlohmann::json* balances = &root;
    if (const nlohmann::json* nested = member(root, "balances")) {
        if (!nested->is_object()) return BalancesResult::failure("Tradier balances reply has an unexpected shape");
        balances = nested;
    }
    if (!has_number(*balances, "total_equity") && !has_number(*balances, "equity") &&
        !has_number(*balances, "total_cash") && !has_number(*balances, "cash"))
        return BalancesResult::failure("Tradier balances reply has no equity or cash figure");

    AccountBalances read;
    read.equity = json_first_number(*balances, {"total_equity", "equity"});
    read.cash = json_first_number(*balances, {"total_cash", "cash"});
    read.buying_power = json_first_number(*balances, {"stock_buying_power", "margin_buying_power", "option_buying_power"});
    if (read.buying_power <= 0) read.buying_power = read.cash;
    read.unsettled_funds = json_first_number(*balances, {"unsettled_funds"});
    read.pending_cash = json_first_number(*balances, {"uncleared_deposits", "pending_cash"});

    if (const nlohmann::json* cash = member(*balances, "cash"); cash != nullptr && cash->is_object()) {
        if (const nlohmann::json* available = present(*cash, "cash_available")) {
            read.cash_available = number_value(*available);
            read.cash_available_known = true;
        }
        double unsettled = json_first_number(*cash, {"unsettled_funds"});
        if (unsettled > 0) read.unsettled_funds = unsettled;
        double uncleared = json_first_number(*cash, {"uncleared_deposits"});
        if (uncleared > 0) read.pending_cash = uncleared;
    }
    if (const nlohmann::json* margin = member(*balances, "margin")) {
        TradierMarginCalls calls = parse_tradier_margin_calls(*margin);
        read.margin_call = calls.amount;
        read.margin_call_known = calls.reported;
    }
    return BalancesResult::success(read);
}

std::string tradier_account_entry_id(const nlohmann::json& entry) {
    const nlohmann::json* account = &entry;
    if (entry.is_array()) {
        if (entry.empty()) return {};
        account = &entry.front();
    }
    if (member(*account, "account_number") != nullptr) return json_string_field(*account, "account_number");
    return json_string_field(*account, "account_id");
}

namespace {

std::string account_id_under(std::string_view body, std::string_view outer) {
    nlohmann::json root = parse_body(body);
    const nlohmann::json* holder = member(root, outer);
    if (holder == nullptr) return {};
    const nlohmann::json* account = member(*holder, "account");
    return account != nullptr ? tradier_account_entry_id(*account) : std::string{};
}

}  // namespace

std::string tradier_profile_account_id(std::string_view body) { return account_id_under(body, "profile"); }

std::string tradier_accounts_account_id(std::string_view body) { return account_id_under(body, "accounts"); }

}  // namespace kestrune
