#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "desk_core/symbol_state.h"
#include "foundation/settings/book_profiles.h"
#include "foundation/settings/settings_record.h"
#include "journal/trade_event.h"

namespace kestrune {

// One fill the order code booked, as it hands it over: the row after
// booking and the booking's own figures. The figures from before the fill
// (entry price, initial risk) come first, so an exit booked after the
// broker sync flattened the row still knows its entry and its R; 0 lets
// the row's value stand.
struct FillInput {
    const SymbolState& row;
    std::string_view order_side = {};  // "buy", "sell", "sell_short" or "buy_to_cover"
    std::int32_t quantity = 0;
    double price = 0;
    bool day = false;           // a day trade (the row's day_entry)
    std::string_view note = {};  // the order's note or exit reason
    double entry_price = 0;     // the position's average before the fill
    double initial_risk = 0;    // per share, before the fill
    double decision_price = 0;  // the price when the order was decided
    bool manual = false;        // the user's order
    std::int64_t now_ms = 0;
};

// One book's effective settings with the market regime, copied together in
// one hold of the desk's lock.
struct FillBookSnapshot {
    SettingsRecord settings;
    std::string regime;        // the regime's name, such as "BULL_QUIET"
    std::string regime_class;  // such as "RANGE"
};

// What the desk lends the fill mapping. The desk's implementation copies
// under its own (recursive) lock, so it serves callers that already hold it.
class FillDesk {
public:
    virtual ~FillDesk() = default;
    virtual FillBookSnapshot snapshot(BookKind book) = 0;
};

// The trade record of a booked fill; none for a row without a symbol, an
// empty order side, less than one share or a price not above 0. Asks the
// desk once, for swing_short's settings on any short fill, day_long's on a
// long day fill and swing_long's on a long swing fill.
std::optional<TradeEvent> make_fill_trade_event(const FillInput& fill, FillDesk& desk);

}  // namespace kestrune
