#include "market/position_reply_rules.h"

#include <cmath>
#include <set>
#include <utility>

#include "foundation/text/number_text.h"
#include "foundation/text/ticker.h"

namespace kestrune {
namespace {

using PositionList = Result<std::vector<Position>>;

}  // namespace

std::string shown_reply_text(const std::string& text, std::size_t most_chars) {
    std::string shown;
    for (const char c : text) {
        if (shown.size() == most_chars) break;
        shown.push_back(c >= ' ' && c <= '~' ? c : '?');
    }
    return "\"" + shown + "\"";
}

std::string shown_reply_symbol(const std::string& symbol) {
    constexpr std::size_t kShownChars = 24;
    return shown_reply_text(symbol, kShownChars);
}

std::optional<std::int32_t> reply_whole_shares(double quantity) {
    if (!std::isfinite(quantity) || std::fabs(quantity) > kMaxReplyShares) return std::nullopt;
    if (quantity != std::trunc(quantity)) return std::nullopt;
    return static_cast<std::int32_t>(quantity);
}

bool reply_money_plausible(double amount) { return std::isfinite(amount) && std::fabs(amount) <= kMaxReplyMoney; }

Result<Position> checked_position(const std::string& broker, std::string symbol, double quantity, double cost_basis,
                                  double avg_price) {
    const std::optional<std::int32_t> shares = reply_whole_shares(quantity);
    if (!shares) {
        return Result<Position>::failure(broker + " positions reply holds " + shown_reply_symbol(symbol) +
                                         " in a quantity no account can hold: " + format_general(quantity, 10));
    }
    if (!reply_money_plausible(cost_basis) || !reply_money_plausible(avg_price)) {
        return Result<Position>::failure(broker + " positions reply holds " + shown_reply_symbol(symbol) +
                                         " at a cost no account can hold");
    }
    Position position;
    position.symbol = std::move(symbol);
    position.quantity = *shares;
    position.cost_basis = cost_basis;
    position.avg_price = avg_price;
    return Result<Position>::success(std::move(position));
}

PositionList mapped_positions(const std::string& broker, std::vector<Position> positions,
                              std::vector<UnheldPosition>* unheld) {
    std::set<std::string> seen;
    const auto twice = [&broker](const std::string& ticker) {
        return PositionList::failure(broker + " positions reply lists " + ticker + " twice");
    };
    // A ticker set aside counts too: listed again beside it, neither can be
    // believed.
    if (unheld != nullptr) {
        for (const UnheldPosition& position : *unheld) {
            const std::optional<std::string> ticker = validate_ticker(position.symbol);
            if (ticker && !seen.insert(*ticker).second) return twice(*ticker);
        }
    }
    std::vector<Position> mapped;
    mapped.reserve(positions.size());
    for (Position& position : positions) {
        const std::optional<std::string> ticker = validate_ticker(position.symbol);
        if (!ticker) {
            std::string why =
                broker + " positions reply holds a symbol the desk cannot use: " + shown_reply_symbol(position.symbol);
            if (unheld == nullptr) return PositionList::failure(std::move(why));
            unheld->push_back({position.symbol, std::move(why)});
            continue;
        }
        if (!seen.insert(*ticker).second) return twice(*ticker);
        mapped.push_back(std::move(position));
    }
    return PositionList::success(std::move(mapped));
}

bool keep_position(Result<Position> position, const std::string& symbol, std::vector<Position>& positions,
                   std::vector<UnheldPosition>* unheld, std::string& failure) {
    if (position.ok()) {
        positions.push_back(std::move(position).value());
        return true;
    }
    if (unheld == nullptr) {
        failure = position.error();
        return false;
    }
    unheld->push_back({symbol, position.error()});
    return true;
}

PositionList followed_positions(PositionList read, const std::vector<UnheldPosition>& unheld,
                                const std::function<bool(const std::string& symbol)>& follows,
                                std::vector<std::string>* unread) {
    if (!read.ok()) return read;
    for (const UnheldPosition& position : unheld) {
        if (!follows(position.symbol)) continue;
        if (unread == nullptr) return PositionList::failure(position.why);
        unread->push_back(validate_ticker(position.symbol).value_or(position.symbol));
    }
    return read;
}

PositionList account_positions(PositionList read, bool cash_account, const std::string& broker) {
    if (!read.ok() || !cash_account) return read;
    for (const Position& position : read.value()) {
        if (position.quantity < 0) {
            return PositionList::failure(broker + " positions reply holds a short position in " +
                                         shown_reply_symbol(position.symbol) + " in a cash account");
        }
    }
    return read;
}

}  // namespace kestrune
