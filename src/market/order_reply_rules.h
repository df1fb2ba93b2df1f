#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "foundation/result.h"

// What an order in a broker's reply must hold before the desk may book from
// it. The executed count becomes booked shares: a count no order can have
// (no number, negative, not a whole number, beyond any real account, or
// above the order's own quantity) fails the read, as a positions reply with
// a figure no account can hold does, and nothing is booked from it. Rounded
// or clamped, such a count became a fill of 2,147,483,647 shares or a
// share the broker never filled. So does a status that says filled beside
// an executed count below the order's quantity: booked as a fill of the
// whole order, it was a buy that never happened, and the order it let go of
// could still work.
namespace kestrune {

// The members one broker writes an order's share counts and status under.
struct OrderShareMembers {
    std::string_view ordered;
    std::string_view executed;
    std::string_view remaining;  // empty when the broker writes none
    std::string_view status;
};

inline constexpr OrderShareMembers kTradierOrderShares{"quantity", "exec_quantity", "remaining_quantity", "status"};
inline constexpr OrderShareMembers kAlpacaOrderShares{"qty", "filled_qty", "", "status"};

// Success when the order object's share counts can be true: a missing or
// null count says nothing; an executed count is a whole number of shares
// from 0 up to kMaxReplyShares and the order's quantity, when the reply
// gives one, and no fewer than that quantity when the status is "filled";
// a remaining count lies in the same range. Otherwise why not, with
// `reply` ("Tradier orders reply") naming the reply, and ErrorCode::untrue.
[[nodiscard]] Status checked_order_shares(const std::string& reply, const nlohmann::json& order,
                                          const OrderShareMembers& members);

// A broker's refusal of a sale (or a protective stop) for want of shares,
// as the adapters word it (ErrorCode::exceeds_position): the broker's own
// words and, when the broker named it, the count it would take. A failure
// carries no value beside its text, so the count rides at the text's end in
// a form only these two write and read.
[[nodiscard]] std::string shares_refusal_text(std::string words, std::int32_t available);
// The count a refusal worded by shares_refusal_text names; none when the
// broker named none.
[[nodiscard]] std::optional<std::int32_t> shares_refusal_available(std::string_view error);

}  // namespace kestrune
