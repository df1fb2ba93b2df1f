/*
 * Turns stored paper fills into display rows without touching ImGui, so the rules for order,
 * times, side names and P&L can be checked apart from the window.
 */
#include "ui/paper_view.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "foundation/time/eastern_time.h"

namespace kestrune::ui {
namespace {

std::string fill_side_text(OrderSide side) {
    if (side == OrderSide::sell_short) return "short";
    if (side == OrderSide::buy_to_cover) return "cover";
    return std::string(order_side_text(side));
}

}  // namespace

std::string fill_time_text(std::int64_t ts_ms) {
    if (ts_ms <= 0) return "--:--:--";
    int year = 0;
    int month = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
    eastern_time_parts(ts_ms, year, month, day, hour, minute);
    // Eastern time differs from UTC by whole minutes, so the seconds come straight from the
    // timestamp: 125999 ms is 125 s, which leaves 5.
    const auto second = static_cast<int>((ts_ms / 1000) % 60);
    std::array<char, 16> text{};
    std::snprintf(text.data(), text.size(), "%02d:%02d:%02d", hour, minute, second);
    return text.data();
}

std::vector<PaperFillRow> paper_fill_rows(const std::vector<PaperFill>& fills) {
    std::vector<PaperFillRow> rows;
    rows.reserve(std::min(fills.size(), kMaxFillRows));
    // Walks from the back, so the input must be oldest first; of 100 fills, indexes 99 down to 20
    // are kept.
    for (auto fill = fills.rbegin(); fill != fills.rend() && rows.size() < kMaxFillRows; ++fill) {
        PaperFillRow row;
        row.time = fill_time_text(fill->ts_ms);
        row.side = fill_side_text(fill->side);
        row.symbol = fill->symbol;
        row.qty = fill->qty;
        row.price = fill->price;
        if (!is_opening_side(fill->side)) row.pnl = fill->pnl;
        row.reason = fill->reason;
        row.order_id = fill->id;
        rows.push_back(std::move(row));
    }
    return rows;
}

}  // namespace kestrune::ui
