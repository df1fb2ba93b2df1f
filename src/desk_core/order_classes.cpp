/*
 * Small text helpers for order statuses, tickers and tags that depend on nothing but their
 * arguments.
 */
#include "desk_core/order_classes.h"

#include <algorithm>

#include "foundation/text/ticker.h"

namespace kestrune {

bool is_working_order_status(std::string_view status) {
    return status == "open" || status == "pending" || status == "partially_filled" || status == "ok" ||
           status == "submitted";
}

bool contains_ticker(const std::vector<std::string>& tickers, std::string_view ticker) {
    return std::find(tickers.begin(), tickers.end(), ticker) != tickers.end();
}

std::string normalize_ticker(std::string_view text) { return validate_ticker(text).value_or(""); }

std::string join_tags(std::string_view a, std::string_view b) {
    // Compares whole texts and does not look inside a joined tag, so "a+b" with "b" gives "a+b+b".
    if (!a.empty() && !b.empty() && a != b) return std::string(a) + "+" + std::string(b);
    return std::string(a.empty() ? b : a);
}

}  // namespace kestrune
