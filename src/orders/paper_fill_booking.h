#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "desk_core/paper_fill_rules.h"
#include "desk_core/symbol_state.h"
#include "foundation/settings/book_profiles.h"
#include "foundation/settings/settings_record.h"
#include "market/order_side.h"
#include "orders/paper_fills_log.h"
#include "orders/reentry_cooldown.h"

namespace kestrune {

// One paper fill handed to the booking.
struct PaperFillEvent {
    OrderSide side = OrderSide::buy;
    std::int32_t qty = 0;
    double price = 0;
    double atr = 0;  // of the decision that sent the order; seeds an entry's stop and target
    std::string reason;
    std::int64_t ts_ms = 0;  // 0 or below: now
    // The row's resting stop or target the fill came from ("" for an order
    // the desk sent): its slot, and its pair's, are emptied.
    std::string resting_id;
};

// What the booking reads besides the row and the fill.
struct PaperBookingInputs {
    PaperHolding after;  // the paper broker's position once the fill is in
    // The effective settings of the book the position falls in after the
    // fill (paper_booking_book); read for an entry's stop and target. Never
    // null; the caller keeps the record alive through the booking.
    const SettingsRecord* book = nullptr;
    CooldownSettings cooldown;
    std::int64_t now_ms = 0;  // wall clock
    // The fill settles the row's order in flight (an order the desk sent),
    // not a resting stop or target of the row.
    bool settles_pending = true;
};

// A closed paper trade for the ledger.
struct PaperLedgerTrade {
    std::string tape;  // "day" or "swing"
    std::string side;  // "long" or "short", the row's side before the fill
    std::string strategy;
    std::string action;
    double pnl = 0;
};

// The records one booked fill writes beside the row.
struct PaperBookingRecords {
    PaperFillRecord fills_line;                  // paper_fills.jsonl
    std::optional<PaperLedgerTrade> ledger;      // a closing fill of a row with an average
    double settlement_proceeds = 0;              // a "sell": quantity times price
    double mark_price = 0;                       // the paper mark after the fill; 0 none
    std::string balances_note;                   // "after confirmed entry" or "after confirmed exit"
    double pnl = 0;                              // realised by this fill
};

// The book whose settings seed an entry's stop and target: day or swing by
// the row's day flag, short or long by the position after the fill.
BookKind paper_booking_book(bool day_entry, bool short_after);

// Books one paper fill into the row (position from the paper broker,
// realised P&L, counters, stop, target and anchors of an entry, reset of a
// closed position, the re-entry cooldown of an exit) and returns what the
// caller writes elsewhere: the fills log, the ledger, the settlement, the
// mark and the balance refresh. The day trade is the fill's side.
PaperBookingRecords book_paper_fill_row(SymbolState& row, const PaperFillEvent& fill, const PaperBookingInputs& in);

// The row stops waiting on its paper order: one whose fill was booked
// already (`filled`), or one the paper book no longer holds at all (a
// restart drops resting orders), which returns the row to idle.
void end_paper_wait(SymbolState& row, bool filled);

}  // namespace kestrune
