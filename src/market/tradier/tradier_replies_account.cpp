#include "market/tradier/tradier_replies_account.h"

#include <cctype>
#include <cmath>
#include <utility>

#include <nlohmann/json.hpp>

#include "foundation/log.h"
#include "foundation/text/json_fields.h"
#include "foundation/text/number_text.h"
#include "market/order_reply_rules.h"
#include "market/position_reply_rules.h"
#include "market/tradier/tradier_replies_common.h"

namespace kestrune {

using namespace tradier_detail;

namespace {

// Tradier answers "null" (the text) or null where a list has no elements.
bool is_empty_list_marker(const nlohmann::json& node) {
    return node.is_null() || (node.is_string() && node.get_ref<const std::string&>() == "null");
}

bool has_number(const nlohmann::json& object, std::string_view key) {
    return json_number_field(object, key).has_value();
}

// Legs sit one level below their parent (an array of leg objects); anything
// nested deeper is not an order list.
constexpr int kMaxOrderNesting = 4;

bool all_digits(std::string_view text) {
    for (char c : text) {
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    }
    return true;
}

bool is_option_side(std::string_view side) {
    return side == "buy_to_open" || side == "buy_to_close" || side == "sell_to_open" || side == "sell_to_close";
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

Result<Position> parse_tradier_position(const nlohmann::json& position) {
    const double quantity = json_first_number(position, {"quantity"});
    const double cost_basis = json_first_number(position, {"cost_basis"});
    const double shares = std::fabs(quantity);
    const double avg_price = shares >= 1 ? std::fabs(cost_basis) / shares : 0;
    return checked_position("Tradier", string_member(position, "symbol"), quantity, cost_basis, avg_price);
}

bool is_tradier_option_symbol(std::string_view symbol) {
    constexpr std::size_t kContractPart = 15;  // YYMMDD, C or P, strike x 1000 in eight digits
    if (symbol.size() <= kContractPart || symbol.size() > kContractPart + 6) return false;
    std::string_view contract = symbol.substr(symbol.size() - kContractPart);
    return all_digits(contract.substr(0, 6)) && (contract[6] == 'C' || contract[6] == 'P') &&
           all_digits(contract.substr(7));
}

Result<std::vector<Position>> parse_tradier_positions(std::string_view body, std::size_t* left_out,
                                                      std::vector<UnheldPosition>* unheld) {
    using PositionsResult = Result<std::vector<Position>>;
    nlohmann::json root = parse_body(body);
    auto list = reply_list(root, "positions", "positions", "position");
    if (!list.ok()) return PositionsResult::failure(list.error());
    std::vector<Position> positions;
    positions.reserve(list.value().size());
    std::string negative_basis;  // the longs' symbols
    for (const nlohmann::json* element : list.value()) {
        if (!element->is_object() || !has_number(*element, "quantity"))
            return PositionsResult::failure("Tradier positions reply holds a malformed position");
        const std::string symbol = string_member(*element, "symbol");
        if (symbol.empty())
            return PositionsResult::failure("Tradier positions reply holds a position without a symbol");
        if (is_tradier_option_symbol(symbol)) {
            if (left_out != nullptr) ++*left_out;
            continue;
        }
        Result<Position> position = parse_tradier_position(*element);
        if (position.ok() && position->quantity > 0 && position->cost_basis < 0) {
            negative_basis += (negative_basis.empty() ? "" : ", ") + shown_reply_symbol(symbol);
        }
        if (std::string failure; !keep_position(std::move(position), symbol, positions, unheld, failure))
            return PositionsResult::failure(std::move(failure));
    }
    // No long costs less than nothing: the basis is read as its size, and a
    // person should know the broker said otherwise.
    if (!negative_basis.empty()) {
        log_warning("TRADIER", "Tradier positions reply gives a long a negative cost basis, read as its size: " +
                                   negative_basis);
    }
    return mapped_positions("Tradier", std::move(positions), unheld);
}

BrokerOrder parse_tradier_order(const nlohmann::json& order) {
    BrokerOrder read;
    read.id = tradier_id_text(order);
    read.symbol = string_member(order, "symbol");
    read.side = parse_order_side(string_member(order, "side"));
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

bool is_tradier_option_order(const nlohmann::json& order) {
    const std::string order_class = string_member(order, "class");
    if (order_class == "option" || order_class == "multileg") return true;
    if (is_option_side(string_member(order, "side"))) return true;
    return present(order, "option_symbol") != nullptr;
}

bool flatten_tradier_order_legs(const nlohmann::json& node, std::vector<const nlohmann::json*>& orders) {
    // An explicit stack, children pushed last-first so they come out in
    // reply order: the depth of a reply must never reach the call stack.
    struct Pending {
        const nlohmann::json* node;
        int depth;
    };
    std::vector<Pending> pending{{&node, 0}};
    while (!pending.empty()) {
        const Pending current = pending.back();
        pending.pop_back();
        if (current.depth > kMaxOrderNesting) return false;
        const nlohmann::json& value = *current.node;
        if (value.is_array()) {
            for (auto it = value.rbegin(); it != value.rend(); ++it) pending.push_back({&*it, current.depth + 1});
            continue;
        }
        if (!value.is_object()) continue;
        if (is_order_object(value)) orders.push_back(&value);
        for (std::string_view key : {"legs", "leg", "orders", "order"}) {
            if (const nlohmann::json* child = member(value, key)) pending.push_back({child, current.depth + 1});
        }
    }
    return true;
}

Result<std::vector<BrokerOrder>> parse_tradier_orders(std::string_view body, std::size_t* left_out,
                                                      std::vector<UntrueOrder>* untrue) {
    using OrdersResult = Result<std::vector<BrokerOrder>>;
    nlohmann::json root = parse_body(body);
    auto list = reply_list(root, "orders", "orders", "order");
    if (!list.ok()) return OrdersResult::failure(list.error());

    std::vector<const nlohmann::json*> objects;
    auto leave_out = [left_out] {
        if (left_out != nullptr) ++*left_out;
    };
    for (const nlohmann::json* element : list.value()) {
        if (!element->is_object() || tradier_id_text(*element).empty())
            return OrdersResult::failure("Tradier orders reply holds an order without an id");
        // A multi-leg order goes with all its legs.
        if (is_tradier_option_order(*element)) {
            leave_out();
            continue;
        }
        if (!flatten_tradier_order_legs(*element, objects))
            return OrdersResult::failure("Tradier orders reply is nested too deeply");
    }
    std::vector<BrokerOrder> orders;
    orders.reserve(objects.size());
    for (const nlohmann::json* object : objects) {
        if (is_tradier_option_order(*object)) {
            leave_out();
            continue;
        }
        if (Status shares = checked_order_shares("Tradier orders reply", *object, kTradierOrderShares); !shares.ok()) {
            if (untrue == nullptr) return OrdersResult::failure(shares.message(), shares.code());
            untrue->push_back({tradier_id_text(*object), string_member(*object, "tag"),
                               string_member(*object, "symbol"), shares.message()});
            continue;
        }
        BrokerOrder order = parse_tradier_order(*object);
        if (!order.id.empty() || !order.status.empty() || !order.type.empty()) orders.push_back(std::move(order));
    }
    return OrdersResult::success(std::move(orders));
}

Result<BrokerOrder> parse_tradier_order_reply(std::string_view body, std::size_t* left_out) {
    nlohmann::json root = parse_body(body);
    const nlohmann::json* order = member(root, "order");
    if (order == nullptr || !order->is_object()) {
        if (member(root, "status") == nullptr) return Result<BrokerOrder>::success({});
        order = &root;
    }
    if (is_tradier_option_order(*order)) {
        if (left_out != nullptr) ++*left_out;
        return Result<BrokerOrder>::success({});
    }
    if (Status shares = checked_order_shares("Tradier order reply", *order, kTradierOrderShares); !shares.ok())
        return Result<BrokerOrder>::failure(shares.message(), shares.code());
    return Result<BrokerOrder>::success(parse_tradier_order(*order));
}

bool tradier_refuses_sale_above_position(std::string_view body) {
    const std::optional<std::string> reasons = tradier_order_errors(body);
    return reasons && reasons->find("exceeds position") != std::string::npos;
}

std::optional<std::string> tradier_order_errors(std::string_view body) {
    nlohmann::json root = parse_body(body);
    const nlohmann::json* errors = present(root, "errors");
    if (errors == nullptr) return std::nullopt;
    const nlohmann::json* reasons = errors;
    if (errors->is_object()) {
        reasons = present(*errors, "error");
        if (reasons == nullptr) return std::string("no reason given");
    }
    std::string joined;
    if (reasons->is_string()) {
        joined = reasons->get<std::string>();
    } else if (reasons->is_array()) {
        for (const nlohmann::json& reason : *reasons) {
            if (!reason.is_string()) continue;
            if (!joined.empty()) joined += "; ";
            joined += reason.get_ref<const std::string&>();
        }
    }
    if (joined.empty()) joined = "no reason given";
    return joined;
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
    // Each account type reports its buying power in a member of its own name;
    // a reply without a type is read by the member it has.
    const std::string type = string_member(*balances, "account_type");
    if ((type.empty() || type == "cash") && read.cash_available_known) read.buying_power = read.cash_available;
    for (std::string_view kind : {"margin", "pdt"}) {
        if (!type.empty() && type != kind) continue;
        const nlohmann::json* figures = member(*balances, kind);
        if (figures == nullptr || !figures->is_object()) continue;
        if (double power = json_first_number(*figures, {"stock_buying_power"}); power > 0) read.buying_power = power;
        TradierMarginCalls calls = parse_tradier_margin_calls(*figures);
        read.margin_call += calls.amount;
        read.margin_call_known = read.margin_call_known || calls.reported;
    }
    if (read.buying_power <= 0) read.buying_power = read.cash;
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
