#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/fake_tradier.h"

namespace kestrune::testing {

// The fake Tradier account's reads as a desk makes them, in Tradier's wire
// form: its open orders, its positions and its balances.

// A limit order of the account, open with none of its shares done.
inline nlohmann::json tradier_open_order(const std::string& id, const std::string& symbol, const std::string& side,
                                         std::int32_t shares, double limit) {
    return {{"id", std::stoll(id)},   {"type", "limit"},        {"symbol", symbol},
            {"side", side},           {"quantity", shares},     {"status", "open"},
            {"duration", "day"},      {"price", limit},         {"avg_fill_price", 0},
            {"exec_quantity", 0},     {"remaining_quantity", shares}, {"class", "equity"}};
}

// Shares of a ticker the account holds (negative: short) at `average`.
struct TradierLot {
    std::string symbol;
    std::int32_t shares = 0;
    double average = 0;
};

// The account's open orders, its lots and its balances as its next reads
// answer them (a margin account's figures).
inline void script_tradier_account(FakeTradier& tradier, const std::vector<nlohmann::json>& orders,
                                   const std::vector<TradierLot>& lots) {
    const std::string account = std::string("/accounts/") + FakeTradier::kAccount;
    nlohmann::json order_list = "null";
    if (!orders.empty()) order_list = {{"order", orders}};
    tradier.reply("GET", account + "/orders", HttpReply::text(200, nlohmann::json{{"orders", order_list}}.dump()));
    nlohmann::json positions = "null";
    if (!lots.empty()) {
        nlohmann::json list = nlohmann::json::array();
        for (const TradierLot& lot : lots) {
            list.push_back({{"symbol", lot.symbol}, {"quantity", lot.shares}, {"cost_basis", lot.shares * lot.average}});
        }
        positions = {{"position", list}};
    }
    tradier.reply("GET", account + "/positions",
                  HttpReply::text(200, nlohmann::json{{"positions", positions}}.dump()));
}

// The account's balances as its next reads answer them: a margin account's.
inline void script_tradier_balances(FakeTradier& tradier, double equity, double cash, double buying_power) {
    const nlohmann::json balances = {{"account_type", "margin"},
                                     {"total_equity", equity},
                                     {"total_cash", cash},
                                     {"margin", {{"stock_buying_power", buying_power}}}};
    tradier.reply("GET", std::string("/accounts/") + FakeTradier::kAccount + "/balances",
                  HttpReply::text(200, nlohmann::json{{"balances", balances}}.dump()));
}

}  // namespace kestrune::testing
