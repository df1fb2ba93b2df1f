#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desk_core/symbol_state.h"
#include "foundation/result.h"
#include "market/broker_interfaces.h"
#include "market/market_records.h"
#include "orders/live_order_send.h"

namespace kestrune {

// What the protection reads of the desk for one call.
struct ProtectionContext {
    bool alpaca = false;  // the selected client: a plain GTC limit target, and the runner wait
    bool paper = false;   // the route is the paper book: its linked pair, never the live broker's orders
    bool armed = false;
    bool market_open = false;  // the market text is "open"
    bool pdt_protection = false;
    double scale_out_frac = 0.34;  // of the position's book
    bool tp1_ratchet_trim = false;  // of the position's book
    std::int64_t now_ms = 0;        // wall clock
    // The row's saves wait until the records of its latest fill are
    // written: a stop still goes out unstored, since a kill leaves the row
    // as it was before the fill and the start adopts the working stop it
    // finds at the broker; a target never does.
    bool row_saves_wait = false;
};

// The broker side of the protection.
struct ProtectionBroker {
    // Places, cancels and modifies; the paper book's is a pointer that owns nothing.
    std::shared_ptr<IBroker> route;
    // The selected client's orders; unset on paper, where nothing is adopted.
    std::function<Result<std::vector<BrokerOrder>>()> orders;
    // One order read back by id (paper: the paper book's fill, if any).
    std::function<Result<BrokerOrder>(const std::string& order_id)> order;
    // Paper: the stop leg paired with a one-cancels-other limit.
    std::function<std::string(const std::string& limit_id)> linked_stop;
    // The desk's one road for an order: the emergency exit goes by it.
    std::function<void(SymbolState& row, const OrderRequest& request)> send_order;
    // After a cancel of the row's pending order took: books what it
    // executed first; true when the row no longer waits on it.
    std::function<bool(SymbolState& row, const std::string& order_id)> settle_canceled;
    // Live: a fresh client id for a new protective order, and the lookup of
    // an order by it. Unset on paper, which always answers.
    std::function<std::string(const OrderRequest& request)> client_id;
    ClientIdFinder find;
    // Live: stores the row before a protective order it names goes out, so
    // a kill once the broker has it leaves the client id to look it up by.
    std::function<Status(const SymbolState& row)> store_row;
};

// Where a protective order whose outcome was unknown stands after a lookup.
enum class ProtectiveSettle {
    none,     // nothing was waiting
    adopted,  // the broker holds it: it is the row's order now
    absent,   // the broker confirmed it has none (or holds it ended): nothing stands
    unknown,  // the broker could not be asked: nothing may be placed for the row yet
};

// One stop slot of a row: the plain stop, or the OCO stop leg.
struct StopSlot {
    std::string& id;
    double& price;
    std::int32_t& qty;
};

inline StopSlot resting_stop_slot(SymbolState& row) {
    return {row.resting_stop_id, row.resting_stop_price, row.resting_stop_qty};
}

// What the broker showed of the shares the row's stop may cover when it
// takes fewer than the stop is meant to: the stop is sized by it, never
// asked again for more under the same evidence, until that evidence changes
// (a read of another count, an own execution, the target or another working
// sale at the broker changing or ending) or kStopRoomLastsMs pass. Kept on
// the row as its `stop_room` text.
struct StopRoom {
    std::int32_t shares = 0;     // the most the stop may cover
    std::int32_t wanted = 0;     // the shares the stop was meant to cover
    std::int32_t committed = 0;  // of those, held by working sales the desk did not send
    std::int32_t refused = 0;    // the fewest shares the broker refused; 0: none asked past the room
    // False when the broker may only not have counted the row's newest
    // executions yet: the whole lot is asked for again at the next call,
    // once; the same answer under the same evidence then holds.
    bool firm = true;
    std::int64_t since_ms = 0;
    std::string evidence;  // the row's figures and the other working sales it was shown under
};

// A broker's account changes in ways no read of the desk shows (a sale
// settling, a hold released): past this the lot is asked for again.
inline constexpr std::int64_t kStopRoomLastsMs = 180'000;

std::string stop_room_text(const StopRoom& room);
// None for an empty or damaged text.
std::optional<StopRoom> parse_stop_room(const std::string& text);

// What the row's resting stop covers, as the trader is told after "Stop
// 99.00 ": "resting at the broker (GTC)", or, while the broker takes fewer
// than the stop is meant to cover, "resting for 9 of 10 shares — 1 share is
// committed to another order at the broker".
std::string resting_stop_words(const SymbolState& row);

// The most shares a sale of the row may ask for: what it holds, less those
// the broker showed it would not take for the stop (committed to another
// sale at the broker, or not in the account as it counts them).
std::int32_t shares_the_broker_takes(const SymbolState& row);

// Stop and target rounded to cents on the protective side for the row's
// side; a value not above 0 stays 0.
double protective_stop_cents(bool short_position, double stop);
double protective_target_cents(bool short_position, double target);
// At least a cent from the tape on the protective side (tape above 0).
bool protective_stop_valid(bool short_position, double stop, double tape);
bool protective_target_valid(bool short_position, double target, double tape);
// The shares the target covers (the stop covers the rest); see the rules
// in gtc_protection.cpp.
std::int32_t target_share_count(const SymbolState& row, const ProtectionContext& context);

// The first working stop of the row's symbol that closes its position and
// is none of the row's own orders (its target, its OCO leg, a stale id);
// nullptr when there is none.
const BrokerOrder* find_adoptable_stop(const SymbolState& row, const std::vector<BrokerOrder>& orders);
// The legs of a freshly placed OCO among the broker's orders: each working
// order of the symbol that closes the position with the target's share
// count and a price within 0.05 of the target (limit) or the stop (stop
// leg, never the plain resting stop). Writes the row's slots.
void learn_oco_legs(SymbolState& row, const std::vector<BrokerOrder>& orders, std::int32_t shares, double target,
                    double stop);

// The GTC protection of one row through one route: stops, targets, OCO
// pairs, their cancels and the emergency exit. A plain value for one call
// on the caller's thread; it takes no lock and holds none across its
// broker calls. Logs on the row's symbol channel.
class GtcProtection {
public:
    GtcProtection(ProtectionBroker broker, ProtectionContext context);

    // Brings the protection in line with the row's stop_price and
    // target_price at tape price `tape`.
    void maintain(SymbolState& row, double tape);
    void place_stop(SymbolState& row, StopSlot slot, std::int32_t shares, double stop, double tape);
    void place_target(SymbolState& row, std::int32_t shares, double target, double stop);
    // True when the id is empty or the order was cancelled (the id is then
    // cleared); false when the id stays.
    bool cancel_order(SymbolState& row, std::string& order_id);
    bool cancel_target_and_oco(SymbolState& row);
    bool cancel_all(SymbolState& row);
    // Retries the cancel of each stale protective id; true when none is left.
    bool cancel_stale(SymbolState& row);
    // Looks a protective order sent without a known outcome up by its
    // client id and takes what the broker holds into the row's slot.
    ProtectiveSettle settle_unknown(SymbolState& row);

private:
    // What a cancel is for: a stale order's retry, one of the row's own
    // orders going, or the row's stop making way for the stop that replaces
    // it at once.
    enum class CancelFor { stale, own, replacement };
    // Cancels and reads back: the order is gone (true), or it stays because
    // the cancel failed or raced a fill (false).
    bool cancel_confirmed(SymbolState& row, const std::string& order_id, CancelFor purpose);
    // A stale protective order on a live route that sold shares before it
    // ended: it stays on the row until the sync books the sale.
    bool stale_sale_to_book(const BrokerOrder& order) const;
    bool keep_stale_sale(SymbolState& row, const std::string& order_id);
    bool cancel_slot(SymbolState& row, std::string& id, double& price, std::int32_t& qty);
    void emergency_exit(SymbolState& row);
    // No believable tape price: only a lot without a resting stop gets one.
    void protect_without_tape(SymbolState& row);
    // The broker's open orders, read once for one stop's sizing and placing.
    class OpenOrders;
    // How one stop is sized: the shares it is meant to cover, those it may
    // cover by what the broker showed, and the working sales the desk did
    // not send that commit shares of the lot (as last read).
    struct StopSizing {
        std::int32_t wanted = 0;
        std::int32_t shares = 0;
        std::int32_t committed = 0;
        std::string committing;  // those sales as evidence
    };
    // What asking the broker for a stop came to.
    struct StopAsk {
        Result<std::string> placed;  // the resting stop's id, or the last failure
        std::int32_t shares = 0;     // what the resting stop covers
        std::int32_t refused = 0;    // the fewest shares refused for want of shares; 0: none
    };
    // place_stop, giving the shares the slot's stop is meant to cover now.
    std::int32_t place_sized_stop(SymbolState& row, StopSlot slot, std::int32_t wanted, double stop, double tape);
    std::int32_t size_and_place_stop(SymbolState& row, StopSlot slot, std::int32_t wanted, double stop, double tape);
    // The shares a stop meant for `wanted` may cover by what the broker
    // showed, while that still stands.
    std::int32_t room_for(SymbolState& row, std::int32_t wanted, OpenOrders& orders);
    // Whether the row and the other working sales stand as `room` was
    // shown under (the sales are read only when some committed shares).
    bool evidence_stands(const SymbolState& row, const StopRoom& room, OpenOrders& orders);
    // The sizing once a stop goes out: less what the other working sales
    // `listed` (none: unread) commit.
    void size_beside_other_sales(SymbolState& row, StopSizing& sizing, const std::vector<BrokerOrder>* listed,
                                 double stop);
    // Keeps what the broker showed, saying so when it is news.
    void learn_room(SymbolState& row, StopRoom room, double stop);
    // After a stop went out for `sizing`: what the broker's answer taught.
    // The sizing then covers what the stop rests for.
    void take_answer(SymbolState& row, StopSizing& sizing, const StopAsk& ask, double stop);
    // Trails the slot's stop to `stop`; false when the change failed.
    bool trail(SymbolState& row, StopSlot slot, double stop);
    // The working stop found at the broker goes into the empty slot.
    void adopt_working_stop(SymbolState& row, StopSlot slot, OpenOrders& orders);
    // A stop goes out with the slot's old one (if any) still working; the
    // old one goes once the new one rests.
    void place_beside_old(SymbolState& row, StopSlot slot, StopSizing& sizing, double stop);
    // The slot's stop is cancelled (confirmed) before its replacement goes
    // out.
    void replace_after_cancel(SymbolState& row, StopSlot slot, StopSizing& sizing, double stop);
    void log_live_stop(SymbolState& row, std::int32_t shares, double stop, const std::string& order_id);
    // Places a stop for `shares`. With `may_shrink` (no stop of the row
    // holds shares at the broker), a refusal for want of shares is answered
    // with a stop for the most the broker takes: the count it named, else
    // found between the fewest it refused and the most it took, starting
    // from `guess` (what it took last).
    [[nodiscard]] StopAsk submit_stop(SymbolState& row, std::int32_t shares, double stop, std::int32_t guess,
                                      bool may_shrink);
    [[nodiscard]] Result<std::string> post_stop(SymbolState& row, std::int32_t shares, double stop);
    // Places a protective order under a fresh client id (live). A failure
    // the broker may still have booked is looked up by the id at once; when
    // the broker cannot say, the row keeps the id as outcome unknown.
    [[nodiscard]] Result<std::string> place_protective(SymbolState& row, OrderRequest request, const char* slot,
                                                       double stop, double target);

    ProtectionBroker broker_;
    ProtectionContext context_;
};

}  // namespace kestrune
