#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "foundation/log.h"
#include "market/tradier/tradier_client.h"
#include "market/tradier/tradier_forms.h"
#include "market/tradier/tradier_query.h"
#include "market/tradier/tradier_replies_account.h"

namespace kestrune {
namespace {

bool is_price(double price) { return std::isfinite(price) && price > 0; }

std::string account_path(const std::string& account, const std::string& rest) {
    return "/accounts/" + account + rest;
}

std::string order_path(const std::string& account, const std::string& order_id) {
    return account_path(account, "/orders/" + order_id);
}

// An order change or cancel: Tradier refuses one with HTTP 200 and an
// "errors" member, which must never read as done.
Status order_change_status(const Result<HttpResponse>& reply, std::string_view what) {
    if (!reply.ok()) return Status::failure(reply.error());
    if (auto reasons = tradier_order_errors(reply.value().body))
        return Status::failure("Tradier refused the " + std::string(what) + ": " + *reasons);
    return Status::success();
}

// A Tradier order keeps its id through a change.
Result<std::string> changed_order_id(const Status& changed, const std::string& order_id) {
    if (!changed.ok()) return Result<std::string>::failure(changed.message(), changed.code());
    return Result<std::string>::success(order_id);
}

// The first check of place_order that the request fails, or "".
std::string order_request_problem(const OrderRequest& request) {
    if (request.symbol.empty() || request.quantity < 1) return "Invalid equity order";
    if (request.order_class == "oco") {
        if (!is_price(request.limit_price) || !is_price(request.stop_price)) return "Invalid OCO exit";
        return "";
    }
    const std::string type = request.type.empty() ? "limit" : request.type;
    const bool needs_limit = type == "limit" || type == "stop_limit";
    const bool needs_stop = type == "stop" || type == "stop_limit";
    if (needs_limit && !is_price(request.limit_price)) return "Invalid equity order";
    if (needs_stop && !is_price(request.stop_price)) return "Invalid stop order";
    return "";
}

}  // namespace

std::string TradierClient::account_id() {
    std::uint64_t generation = 0;
    {
        std::scoped_lock lock(state_mutex_);
        if (!account_id_.empty()) return account_id_;
        generation = credentials_generation_;
    }
    // The id goes into request paths: anything but a plain id counts as none.
    std::string found;
    if (auto profile = request("GET", "/user/profile", "", ""); profile.ok()) {
        found = tradier_profile_account_id(profile.value().body);
        if (!is_path_id(found)) found.clear();
    }
    if (found.empty()) {
        if (auto accounts = request("GET", "/accounts", "", ""); accounts.ok()) {
            found = tradier_accounts_account_id(accounts.value().body);
        }
        if (!is_path_id(found)) return "";
    }
    std::scoped_lock lock(state_mutex_);
    // Credentials set meanwhile belong to another token: keep its id out.
    if (generation != credentials_generation_) return "";
    account_id_ = found;
    return found;
}

Result<AccountBalances> TradierClient::balances() {
    const std::string account = account_id();
    if (account.empty()) return Result<AccountBalances>::failure("No Tradier account on this token");
    auto reply = request("GET", account_path(account, "/balances"), "", "");
    if (!reply.ok()) return Result<AccountBalances>::failure(reply.error());
    return parse_tradier_balances(reply.value().body);
}

Result<std::vector<Position>> TradierClient::positions(std::vector<UnheldPosition>* unheld) {
    const std::string account = account_id();
    if (account.empty()) return Result<std::vector<Position>>::failure("No Tradier account on this token");
    auto reply = request("GET", account_path(account, "/positions"), "", "");
    if (!reply.ok()) return Result<std::vector<Position>>::failure(reply.error(), reply.code());
    std::size_t left_out = 0;
    auto positions = parse_tradier_positions(reply.value().body, &left_out, unheld);
    note_option_business(left_out);
    return positions;
}

void TradierClient::note_option_business(std::size_t left_out) {
    if (left_out == 0 || option_business_logged_.exchange(true)) return;
    log_info("TRADIER", "The account holds option or multi-leg orders or positions; the desk leaves them alone.");
}

Result<BrokerOrder> TradierClient::order(const std::string& order_id) {
    const std::string account = account_id();
    if (account.empty()) return Result<BrokerOrder>::failure("No account id");
    if (order_id.empty()) return Result<BrokerOrder>::failure("Empty order id");
    if (!is_path_id(order_id)) return Result<BrokerOrder>::failure("Invalid order id");
    auto reply = request("GET", order_path(account, order_id), "", "");
    if (!reply.ok()) return Result<BrokerOrder>::failure(reply.error());
    if (auto reasons = tradier_order_errors(reply.value().body))
        return Result<BrokerOrder>::failure("Tradier refused the order read: " + *reasons);
    std::size_t left_out = 0;
    Result<BrokerOrder> parsed = parse_tradier_order_reply(reply.value().body, &left_out);
    note_option_business(left_out);
    if (!parsed.ok()) return parsed;
    if (left_out > 0) return Result<BrokerOrder>::failure("Order " + order_id + " is an option order");
    BrokerOrder read = std::move(parsed).value();
    if (read.id.empty()) {
        if (read.status.empty()) return Result<BrokerOrder>::failure("Could not parse order " + order_id);
        read.id = order_id;
    }
    return Result<BrokerOrder>::success(std::move(read));
}

Result<std::vector<BrokerOrder>> TradierClient::orders(std::vector<UntrueOrder>* untrue) {
    const std::string account = account_id();
    if (account.empty()) return Result<std::vector<BrokerOrder>>::failure("No account id");
    auto reply = request("GET", account_path(account, "/orders"), "includeTags=true", "");
    if (!reply.ok()) return Result<std::vector<BrokerOrder>>::failure(reply.error(), reply.code());
    std::size_t left_out = 0;
    auto orders = parse_tradier_orders(reply.value().body, &left_out, untrue);
    note_option_business(left_out);
    return orders;
}

Result<std::string> TradierClient::place_order(const OrderRequest& order_request) {
    const std::string account = account_id();
    if (account.empty()) return Result<std::string>::failure("No account id");
    if (std::string problem = order_request_problem(order_request); !problem.empty()) {
        return Result<std::string>::failure(std::move(problem));
    }
    auto reply = request("POST", account_path(account, "/orders"), "", tradier_equity_order_form(order_request));
    // The code tells a lost reply (the order may stand) from a refusal.
    if (!reply.ok()) return Result<std::string>::failure(reply.error(), reply.code());
    const std::string& body = reply.value().body;
    std::string id = tradier_order_reply_id(body);
    const auto reasons = tradier_order_errors(body);
    if (id.empty() || reasons) {
        std::string text = "Tradier accepted the POST but returned no order id";
        if (reasons) text += ": " + *reasons;
        return Result<std::string>::failure(std::move(text));
    }
    return Result<std::string>::success(std::move(id));
}

Result<std::string> TradierClient::modify_stop(const std::string& order_id, double stop_price) {
    const std::string account = account_id();
    if (account.empty()) return Result<std::string>::failure("No account id");
    if (!is_path_id(order_id) || !is_price(stop_price)) return Result<std::string>::failure("Invalid stop modify");
    return changed_order_id(
        order_change_status(
            request("PUT", order_path(account, order_id), "", tradier_stop_modify_form(stop_price)), "stop change"),
        order_id);
}

Result<std::string> TradierClient::modify_limit(const std::string& order_id, double limit_price,
                                                const std::string& duration) {
    const std::string account = account_id();
    if (account.empty()) return Result<std::string>::failure("No account id");
    if (!is_path_id(order_id) || !is_price(limit_price)) return Result<std::string>::failure("Invalid limit modify");
    return changed_order_id(
        order_change_status(request("PUT", order_path(account, order_id), "",
                                    tradier_limit_modify_form(limit_price, duration.empty() ? "gtc" : duration)),
                            "limit change"),
        order_id);
}

Status TradierClient::cancel_order(const std::string& order_id) {
    const std::string account = account_id();
    if (account.empty()) return Status::failure("No account id");
    if (order_id.empty()) return Status::failure("Empty order id");
    if (!is_path_id(order_id)) return Status::failure("Invalid order id");
    return order_change_status(request("DELETE", order_path(account, order_id), "", ""), "cancel");
}

}  // namespace kestrune
