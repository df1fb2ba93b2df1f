#pragma once

#include <cstdint>
#include <string>

#include "desk/account_book.h"
#include "desk/desk_settings.h"
#include "desk/market_context.h"
#include "desk/market_feed.h"
#include "desk/symbol_pass_records.h"
#include "desk_core/exit_manager.h"
#include "desk_core/symbol_state.h"
#include "foundation/time/clock.h"
#include "market/market_records.h"

namespace kestrune {

// What the exits of a held row need from the desk: the order road, the
// broker-side protection and the pass's own steps around the branch. Called
// on the thread that runs the exits, with no lock of the desk held by them.
class ExitsHost {
public:
    virtual ~ExitsHost() = default;
    // Orders may go out (the trader pressed Start trading).
    virtual bool orders_armed() = 0;
    // The broker sync's last positions read succeeded.
    virtual bool positions_known() = 0;
    // The pass's paper step before its branch: the row's paper fills booked
    // and the paper book marked at the pass's price.
    virtual void book_paper_fills(SymbolPassWork& work) = 0;
    // The held swing's earnings flatten inside the flatten window: true (and
    // a reason line on the row) when it applies.
    virtual bool earnings_flatten(SymbolPassWork& work, bool window_open) = 0;
    // The one road an order leaves by; the row carries the outcome.
    virtual void send_order(SymbolState& row, const OrderRequest& request, double atr) = 0;
    // The row's position as the broker holds it; false (row unchanged) when
    // the broker could not be read.
    virtual bool refresh_position(SymbolState& row, bool force) = 0;
    // The row's resting GTC protection brought in line with it.
    virtual void maintain_protection(SymbolState& row, double tape) = 0;
    // The row's resting stop brought to `shares`, those a working exit of
    // the row does not sell.
    virtual void protect_beside_exit(SymbolState& row, std::int32_t shares, double tape) = 0;
    // True when the id is empty or the order was cancelled (id cleared).
    virtual bool cancel_order(SymbolState& row, std::string& order_id) = 0;
    virtual bool cancel_target_and_oco(SymbolState& row) = 0;
    // Every resting stop, target and pair of the row; true when none is left.
    virtual bool cancel_all_protection(SymbolState& row) = 0;
    // After an accepted cancel: books what the order executed first and
    // clears the row's pending fields; false (fields kept) while unknown.
    virtual bool settle_canceled_order(SymbolState& row, const std::string& order_id) = 0;
};

// The exit side of a held row in the per-symbol pass: the position rules
// every scored row gets before its branch, the bot's exit decision (the
// committee's exit, the staged and band exits and the desk's own rules) and
// its sending, the watch of a position the trader opened by hand, the live
// protection upkeep that ends a pass, and the fallback of a live exit that
// sits unfilled.
//
// Stateless: every member is a reference fixed at construction, and every
// call works on the row the caller hands in (a pass's copy). Threads: the
// desk worker, the caller of the desk's tick in caller mode, or a test; one
// call at a time per row. It owns no lock; the components it reads take
// their own, and it never calls them or its host from under one.
class PositionExits {
public:
    // `folder` is the desk's data folder, installed on the calling thread
    // while the fallback logs.
    PositionExits(ExitsHost& host, MarketFeed& feed, MarketContext& context, AccountBook& account,
                  DeskSettings& settings, Clock& wall, std::string folder);
    PositionExits(const PositionExits&) = delete;
    PositionExits& operator=(const PositionExits&) = delete;

    // The position rules and then the exit branch: a scored pass's whole
    // held side.
    void held_branch(SymbolPassWork& work);
    // Before the flat or held branch of a scored pass: a day tape promoted
    // to a swing, the paper fills, the entry lock released and a held lot
    // without a stop given one from its cost.
    void position_rules(SymbolPassWork& work);
    // A held lot without a stop gets one from its average cost.
    void seed_stops_from_cost(SymbolPassWork& work, bool day_multiples);
    // The bot's exit decision and its sending, or the manual position's
    // stop watch.
    void exit_branch(SymbolPassWork& work);
    // The exit of a held lot whose pass could not score: the trail, the
    // stop, the target, the close and the trader's stop, on the quote alone.
    ExitDecision quote_exit_decision(SymbolPassWork& work, ExitWork& exit);
    // Sends what the decision says unless a hold applies (a pending order,
    // resting protection that covers it, PDT, a stale quote, a closed
    // market, a wide spread, an unarmed desk); the row says which.
    void execute_exit(SymbolPassWork& work, const ExitWork& exit, const ExitDecision& decision);
    // A position the trader opened: only the trader's stop is watched.
    void manual_position(SymbolPassWork& work);

    // The pass's last order step on a live desk: a held row's protection
    // kept in line unless an exit is pending, a flat row's leftover
    // protection cancelled once the broker shows it flat.
    void live_gtc_upkeep(SymbolPassWork& work);

    // A live discretionary exit that has not filled: from 18 s after its
    // send the stale exit is cancelled and the GTC stop rested again; from
    // 50 s everything is cancelled, each cancel confirmed, and the position
    // leaves at market. `tape` not above 0 reads the row's last price.
    void exit_with_fallback(SymbolState& row, double tape);

private:
    ExitDecision bot_exit_decision(SymbolPassWork& work, ExitWork& exit);
    // The flatten-at-close test, the entry grace and the exit's quote price.
    ExitContext exit_context(SymbolPassWork& work, ExitWork& exit, bool permission, bool permission_lost);
    void staged_and_band_exits(SymbolPassWork& work, const ExitWork& exit, ExitDecision& decision);
    SnapshotSlot wave_slot(const SymbolPassWork& work, const SettingsRecord& settings, bool long_side);
    void desk_exit_rules(SymbolPassWork& work, ExitWork& exit, ExitDecision& decision);
    // Cancels the row's resting protection, then sends the closing limit;
    // false when nothing went out.
    bool send_exit(SymbolPassWork& work, double exit_price, std::int32_t shares, const std::string& reason,
                   bool scale);
    bool send_manual_stop_exit(SymbolPassWork& work, double exit_price);
    void rearm_after_stale_exit(SymbolState& row, double price);
    void market_exit_fallback(SymbolState& row, double price);
    // A working exit for more shares than the row holds, or for fewer when
    // the rest cannot rest under a stop at the `tape` (the stop level is
    // through it), is cancelled; true when one was (or its cancel failed,
    // and it is left to the next pass).
    bool cancel_exit_apart_from_held(SymbolState& row, double tape);
    // A working exit the broker confirmed cancelled: what it sold first is
    // booked, then its pending fields go; false (fields kept for the sync)
    // while that is unknown. The one step every fallback cancel of an exit
    // ends in.
    bool finish_canceled_exit(SymbolState& row, const std::string& order_id);

    // Members in declaration order; all constructor only.
    ExitsHost& host_;
    MarketFeed& feed_;          // its own locks
    MarketContext& context_;    // its own lock
    AccountBook& account_;      // its own lock
    DeskSettings& settings_;    // its own locks; views lock-free
    Clock& wall_;
    const std::string folder_;
};

}  // namespace kestrune
