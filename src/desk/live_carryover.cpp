/*
 * Builds the note a paper session shows when the broker may still hold what a live session left.
 * Two passes, one over positions and one over orders, gather matches against the trail into one
 * list, and failed reads gather in a separate string. The note is then put together from whichever
 * of the two has content, so one failed read does not hide what the other found.
 */
#include "desk/live_carryover.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "desk_core/order_classes.h"
#include "market/order_side.h"

namespace kestrune {
namespace {

bool holds(const std::vector<std::string>& list, const std::string& value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

std::string price_text(double price) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", price);
    return text;
}

// "AAPL sell stop 127 sh at 95.00 (#1002)".
std::string order_text(const BrokerOrder& order) {
    // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) at -O2 on
    // `" " + std::string` here.
    std::string text = normalize_ticker(order.symbol);
    // Side, type and price are each left out when the order lacks them, so the text shortens
    // instead of showing blanks.
    if (order.side) text.append(" ").append(order_side_text(*order.side));
    if (!order.type.empty()) text.append(" ").append(order.type);
    // What is left to fill comes first: an order for 200 with 127 remaining reads "127 sh". With
    // nothing remaining reported it falls back to the full 200.
    const double shares = order.remaining_quantity > 0 ? order.remaining_quantity : static_cast<double>(order.quantity);
    text.append(" ").append(std::to_string(std::llround(shares))).append(" sh");
    // A stop price wins over a limit price, so an order carrying both shows its trigger.
    if (order.stop_price > 0) {
        text.append(" at ").append(price_text(order.stop_price));
    } else if (order.price > 0) {
        text.append(" at ").append(price_text(order.price));
    }
    return text.append(" (#").append(order.id).append(")");
}

}  // namespace

std::string live_carryover_text(const std::string& broker, const LiveSessionTrail& trail,
                                const Result<std::vector<Position>>& positions,
                                const Result<std::vector<BrokerOrder>>& orders) {
    // Without trail tickers the note is empty even if a read failed or the trail has order ids.
    if (trail.tickers.empty()) return {};
    std::vector<std::string> held;
    if (positions.ok()) {
        for (const Position& position : positions.value()) {
            const std::string ticker = normalize_ticker(position.symbol);
            // The comparison is exact and only the broker's symbol is normalized here, so the
            // trail's tickers must already be in that form. Shorts pass, since only zero is
            // skipped.
            if (position.quantity == 0 || !holds(trail.tickers, ticker)) continue;
            held.push_back(ticker + " " + std::to_string(position.quantity) + " sh");
        }
    }
    if (orders.ok()) {
        for (const BrokerOrder& order : orders.value()) {
            if (!is_working_order_status(order.status) || !holds(trail.order_ids, order.id)) continue;
            held.push_back("working " + order_text(order));
        }
    }
    std::string unread;
    if (!positions.ok()) unread += " Could not read " + broker + " positions: " + positions.error() + ".";
    if (!orders.ok()) unread += " Could not read " + broker + " orders: " + orders.error() + ".";
    // Silence needs both reads to succeed and nothing to match; a failed read alone still produces
    // a note.
    if (held.empty() && unread.empty()) return {};

    std::string note;
    if (!held.empty()) {
        note = broker + " still holds what the last live session followed: ";
        for (std::size_t i = 0; i < held.size(); ++i) note += (i == 0 ? "" : "; ") + held[i];
        note += ". On paper nothing trails their stops or books their fills.";
    } else {
        note = "Could not check what " + broker + " still holds from the last live session.";
    }
    note += unread;
    note += " Enable live orders to take them over: the desk reloads that session's orders, books the broker's "
            "shares into their rows and trails their stops again.";
    return note;
}

}  // namespace kestrune
