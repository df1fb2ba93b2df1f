#include "market/order_reply_rules.h"

#include <charconv>
#include <cmath>
#include <optional>

#include <nlohmann/json.hpp>

#include "foundation/text/json_fields.h"
#include "foundation/text/number_text.h"
#include "market/position_reply_rules.h"

namespace kestrune {
namespace {

// A count as the reply gives it: nothing when the member is missing or
// null, NaN when it is there but no number.
std::optional<double> share_count(const nlohmann::json& order, std::string_view key) {
    if (key.empty() || !order.is_object()) return std::nullopt;
    const auto found = order.find(key);
    if (found == order.end() || found->is_null()) return std::nullopt;
    return json_number_field(order, key).value_or(std::nan(""));
}

// Why a count cannot be part of `ordered` shares, or "" when it can.
std::string untrue_count(double count, std::optional<double> ordered, bool whole) {
    if (std::isnan(count)) return "that is no number";
    if (count < 0) return "below zero";
    if (whole && count != std::trunc(count)) return "that is no whole number of shares";
    if (count > kMaxReplyShares) return "no account can hold";
    if (ordered && count > *ordered) return "above the order's quantity";
    return "";
}

// A status that says filled over fewer executed shares than ordered.
bool filled_short(const nlohmann::json& order, std::string_view status_key, std::optional<double> executed,
                  std::optional<double> ordered) {
    if (!executed || !ordered || !(*executed < *ordered) || status_key.empty()) return false;
    const auto status = order.find(status_key);
    return status != order.end() && status->is_string() && status->get_ref<const std::string&>() == "filled";
}

std::string count_text(const nlohmann::json& order, std::string_view key, double count) {
    if (!std::isnan(count)) return format_general(count, 10);
    const nlohmann::json& written = order.at(key);
    return shown_reply_symbol(written.is_string() ? written.get<std::string>() : json_dump(written));
}

constexpr std::string_view kTakesMark = " \u2014 the broker takes ";
constexpr std::string_view kTakesEnd = " shares";

}  // namespace

Status checked_order_shares(const std::string& reply, const nlohmann::json& order, const OrderShareMembers& members) {
    // An order's own quantity that is no number bounds nothing.
    std::optional<double> ordered = share_count(order, members.ordered);
    if (ordered && std::isnan(*ordered)) ordered.reset();
    // Shares left to trade are followed, not booked: they need not be whole
    // (a fractional order's are not).
    const struct {
        const char* what;
        std::string_view key;
        bool executed;  // whole shares, and all of them once filled
    } counts[] = {{"an executed count", members.executed, true}, {"a remaining count", members.remaining, false}};
    for (const auto& count : counts) {
        const std::optional<double> read = share_count(order, count.key);
        if (!read) continue;
        std::string untrue = untrue_count(*read, ordered, count.executed);
        if (untrue.empty() && count.executed && filled_short(order, members.status, read, ordered)) {
            untrue = "below the order's quantity while its status says filled";
        }
        if (untrue.empty()) continue;
        // Alpaca's ids are 36 characters; no broker's reaches 64.
        constexpr std::size_t kShownIdChars = 64;
        std::string text = reply + " holds order " + shown_reply_text(json_field_text(order, "id"), kShownIdChars) +
                           " with " + count.what + " " + untrue + ": " + count_text(order, count.key, *read);
        if (ordered) text += " of " + format_general(*ordered, 10);
        return Status::failure(std::move(text), ErrorCode::untrue);
    }
    return Status::success();
}

std::string shares_refusal_text(std::string words, std::int32_t available) {
    words += kTakesMark;
    words += std::to_string(available);
    words += kTakesEnd;
    return words;
}

std::optional<std::int32_t> shares_refusal_available(std::string_view error) {
    const std::size_t mark = error.rfind(kTakesMark);
    if (mark == std::string_view::npos || !error.ends_with(kTakesEnd)) return std::nullopt;
    const std::string_view digits =
        error.substr(mark + kTakesMark.size(), error.size() - mark - kTakesMark.size() - kTakesEnd.size());
    std::int32_t count = 0;
    const auto [end, failure] = std::from_chars(digits.data(), digits.data() + digits.size(), count);
    if (failure != std::errc{} || end != digits.data() + digits.size() || count < 0) return std::nullopt;
    return count;
}

}  // namespace kestrune
