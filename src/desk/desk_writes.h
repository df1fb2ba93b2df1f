#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "desk_core/paper_blotter.h"
#include "desk_core/symbol_state.h"
#include "journal/trade_event.h"
#include "market/order_side.h"
#include "orders/live_booked_fills.h"
#include "orders/paper_booked_fills.h"

namespace kestrune {

// The files one paper fill's booking writes, in this order: the paper
// blotter's lines a mark under Engine::mutex left unwritten, the claim (with
// every record below, so a kill after it is completed at the next start and
// the fill's blotter line taken into the book), the trade record, the paper
// fills line, the ledger trade, the day trade, the pending settlement, then
// the note that all are written.
struct PaperBookingWrite {
    std::optional<PaperFill> claimed;  // the paper book's fill; none for a fill handed in without one
    BookedFillRecords records;         // journal_trade is made at the write
    std::optional<TradeEvent> trade;   // the trade record, when the fill makes one
    std::string key;                   // the fill's key in the ledger and the settlements
    // A sale's proceeds, handed to the settlements whatever the account:
    // they decide what a margin account's sale leaves pending (nothing).
    double sale_proceeds = 0;
    bool cash_mode = false;
    std::string symbol;
    OrderSide side = OrderSide::buy;
};

// A fill's trade record, written as it is.
struct TradeRecordWrite {
    TradeEvent trade;
};

// The files one live fill's booking (the broker sync) writes, in this
// order: the claim of its order with every record below (an order without
// an id is booked unclaimed), the day trade, the pending settlement, the
// trade record, then the note that all are written.
struct LiveFillWrite {
    LiveFillRecords records;          // journal_trade is made at the write
    std::optional<TradeEvent> trade;  // the trade record, when the fill makes one
};

// The row as it stood when its booking or sync was decided.
struct RowSaveWrite {
    SymbolState row;
};

// A new equity peak.
struct EquityPeakWrite {
    double peak = 0;
};

// paper_book.json (and any blotter line still waiting) after the fills of a
// mark made under Engine::mutex: queued after the bookings of those fills,
// so the book takes them only once their claims are written. A kill before
// it leaves claimed fills whose blotter lines the next start takes into the
// book, and unclaimed ones it drops with their lines.
struct PaperBookFilesWrite {};

// One write decided under Engine::mutex and made after it.
using DeskWrite = std::variant<PaperBookingWrite, TradeRecordWrite, LiveFillWrite, RowSaveWrite, EquityPeakWrite,
                               PaperBookFilesWrite>;

}  // namespace kestrune
