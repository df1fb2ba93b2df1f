// The send road: the gate every order passes, then the live send under a
// client id or the paper send.

#include "desk/order_router.h"

#include <utility>

#include "desk_core/client_ids.h"
#include "desk_core/row_orders.h"
#include "foundation/log.h"
#include "foundation/storage/data_folder.h"
#include "foundation/text/number_text.h"
#include "market/order_side.h"
#include "orders/untagged_adoption.h"

namespace kestrune {
namespace {

constexpr std::int64_t kDeskLockLogGapMs = 60'000;

bool is_manual_note(const std::string& note) { return note == "manual buy" || note == "manual sell"; }

bool reports_fill(const std::string& status) {
    return status == "filled" || status == "partially_filled" || status == "partial";
}

void tell(std::string* message, std::string text) {
    if (message != nullptr) *message = std::move(text);
}

// Why a live send must wait for the row's earlier orders to be known,
// looking them up first; empty when it may go.
std::string live_hold(RouterHost& host, const ClientIdFinder& find, SymbolState& row, bool closing, bool id_fits,
                      std::int64_t now) {
    // A protective order that may rest unseen holds the row's shares: it is
    // looked up before anything else goes out for the row, and an exit
    // waits for a pass that knows the stop it found.
    const ProtectiveSettle protective = host.settle_unknown_protection(row);
    if (protective == ProtectiveSettle::unknown) {
        return "A protective order of " + row.symbol + " has no known outcome yet";
    }
    if (protective == ProtectiveSettle::adopted && closing) {
        return "A protective order of " + row.symbol + " was found working";
    }
    // An id is sent again only with the order it was made for; a new
    // intent gets its own. An order of another intent whose outcome is
    // unknown is settled first.
    if (id_fits || row.pending_status != kOutcomeUnknownStatus) return {};
    static_cast<void>(settle_unknown_order(find, row, now));
    if (row.pending_status != kOutcomeUnknownStatus && !row.working && row.pending_order_id.empty()) return {};
    if (reports_fill(row.pending_status)) host.request_sync();
    return row.pending_status == kOutcomeUnknownStatus
               ? "Order " + row.pending_client_id + " outcome unknown \u2014 looking it up again"
               : "An order is already working on " + row.symbol;
}

}  // namespace

OrderRouter::OrderRouter(RouterHost& host, SimBroker& paper, Clock& wall, Clock& steady, std::string folder)
    : host_(host), paper_(paper), wall_(wall), steady_(steady), folder_(std::move(folder)) {}

void OrderRouter::send(SymbolState& row, const OrderRequest& request, double atr, std::string* message) {
    const ScopedDataFolder folder_guard(folder_);
    const bool closing = !is_opening_side(request.side);
    if (closing && !request.note.empty()) row.last_exit_reason = request.note;
    if (closing && row.qty >= 1 && request.quantity > row.qty) {
        OrderRequest smaller = request;
        smaller.quantity = row.qty;
        send(row, smaller, atr, message);
        return;
    }
    const bool manual = is_manual_note(request.note);
    const SendPermit permit = gate(row, request, manual, message);
    if (!permit.go) return;

    if (!closing) {
        if (manual) {
            row.manual_entry = true;
        } else if (row.qty == 0 && !row.holding) {
            row.manual_entry = false;
            row.manual_stop = 0;
        }
    }
    row.mark_manual(manual);

    const std::int64_t now = wall_.now_ms();
    if (permit.live_trading) {
        send_live(row, request, *permit.live, manual, now, message);
    } else {
        send_paper(row, request, atr, now, message);
    }
}

OrderRouter::SendPermit OrderRouter::gate(SymbolState& row, const OrderRequest& request, bool manual,
                                          std::string* message) {
    // What the send changes at the broker makes the cached positions old.
    invalidate_positions();
    SendPermit permit;
    bool live_route_on = false;
    host_.under_desk_lock([&] {
        permit.live_trading = host_.live_trading();
        live_route_on = route_live_.load();
    });
    permit.live = live_adapter();

    SendGateInput input;
    input.armed = host_.armed();
    input.desk_lock_why = input.armed ? desk_lock_reason() : std::string();
    input.live_trading = permit.live_trading;
    input.live_route = live_route_on && permit.live != nullptr;
    input.manual = manual;
    const SendGateVerdict verdict = check_send_gate(input, row, request);
    const std::string side_text(order_side_text(request.side));
    switch (verdict.skip) {
        case SendSkip::none: permit.go = true; return permit;
        case SendSkip::not_armed:
            log_info(row.symbol, "Skip " + side_text + " \u2014 Start trading to arm orders");
            break;
        case SendSkip::desk_lock: {
            row.reasons.insert(row.reasons.begin(),
                               "Desk lock \u2014 " + input.desk_lock_why + "; " + side_text + " not sent");
            const std::int64_t now = wall_.now_ms();
            std::int64_t last = desk_lock_log_ms_.load();
            // The line is desk-wide: one thread wins the minute.
            if (now - last >= kDeskLockLogGapMs && desk_lock_log_ms_.compare_exchange_strong(last, now)) {
                log_info(row.symbol, "Skip " + side_text + " \u2014 desk lock: " + input.desk_lock_why);
            }
            break;
        }
        case SendSkip::in_flight:
            log_info(row.symbol, "Skip " + side_text + " \u2014 order already in flight " + row.pending_order_id);
            break;
        case SendSkip::protection_window:
            log_info(row.symbol, "Skip discretionary exit \u2014 protection window already running");
            break;
        case SendSkip::live_not_connected: log_error(row.symbol, verdict.message); break;
    }
    tell(message, verdict.message);
    return permit;
}

void OrderRouter::send_live(SymbolState& row, const OrderRequest& request, IBroker& live, bool manual,
                            std::int64_t now, std::string* message) {
    const bool closing = !is_opening_side(request.side);
    const ClientIdBroker id_broker = host_.use_alpaca() ? ClientIdBroker::alpaca : ClientIdBroker::tradier;
    const bool id_fits = client_id_fits(id_broker,
                                        {manual, request.symbol, request.side, request.quantity, request.limit_price,
                                         request.stop_price, now},
                                        row.pending_client_id);
    const std::string side_text(order_side_text(request.side));
    if (const std::string why = live_hold(host_, client_id_finder(), row, closing, id_fits, now); !why.empty()) {
        log_info(row.symbol, "Skip " + side_text + " \u2014 " + why);
        tell(message, why);
        return;
    }
    OrderRequest tagged = request;
    tagged.tag = row.client_id_for(id_fits, [&] { return new_client_id(manual, request); });
    // The same order already working at the broker without the desk's tag
    // (placed by an earlier run or by hand) is followed, not doubled. A row
    // waiting on a lost reply is settled by its tag alone.
    if (row.pending_status != kOutcomeUnknownStatus && adopt_untagged_working_order(row, tagged)) return;
    const OrderIntent intent{request.side, request.quantity, request.limit_price};
    {
        // Stored as the row would stand after a lost reply, before the order
        // goes out: a kill once the broker has it leaves the row knowing its
        // client id, and the next sync looks the order up by it.
        // Unstored, a kill once the broker took it would leave an order
        // nobody looks for, and its fill would never be booked.
        SymbolState ahead = row;
        ahead.send(intent, row.qty);
        ahead.send_unknown();
        if (const Status stored = host_.store_row(ahead); !stored.ok()) {
            const std::string why = "The " + side_text + " was not sent: its row could not be stored first (" +
                                    stored.message() + ")";
            row.reasons.insert(row.reasons.begin(), why);
            log_error(row.symbol, why);
            tell(message, why);
            return;
        }
    }
    const LiveSendOutcome outcome = send_live_order(live, client_id_finder(), row, tagged, now);
    switch (outcome.end) {
        case LiveSendEnd::adopted_filled: host_.request_sync(); return;
        case LiveSendEnd::adopted_working: return;
        case LiveSendEnd::adopted_closed:
        case LiveSendEnd::outcome_unknown:
        case LiveSendEnd::refused: tell(message, outcome.message); return;
        case LiveSendEnd::placed: break;
    }
    // send_live_order took the share count and the price before the call.
    // The entry lock holds back the bot's next entry, never the trader's: a
    // manual entry leaves it as it was.
    row.submitted(outcome.order_id, intent, !closing && !manual, "submitted");
    if (!closing) note_entry_time(now);
    if (manual || (closing && request.type == "market")) {
        row.close_exit_window();
    } else if (closing) {
        row.start_exit_window(now);
    }
    log_info(row.symbol, "LIVE submitted " + side_text + " " + std::to_string(request.quantity) +
                             " id=" + outcome.order_id + " limit=" + format_general(request.limit_price, 6) +
                             " (ticker frozen until fill)");
}

void OrderRouter::send_paper(SymbolState& row, const OrderRequest& request, double atr, std::int64_t now,
                             std::string* message) {
    const bool closing = !is_opening_side(request.side);
    const bool manual = is_manual_note(request.note);
    const OrderIntent intent{request.side, request.quantity, request.limit_price};
    // The order rests or fills at once; either way the row follows its id,
    // and the paper booking books the fill it finds under that id.
    row.send(intent, row.qty);
    Result<std::string> placed = paper_.place(request);
    if (!placed.ok()) {
        row.refuse();
        log_error(row.symbol, placed.error());
        tell(message, placed.error());
        return;
    }
    row.submitted(placed.value(), intent, !closing && !manual, "open");
    if (const std::optional<PaperFill> fill = paper_.find_fill(placed.value(), row.symbol)) {
        if (!closing) note_entry_time(now);
        if (host_.book_paper_fill_once(row, *fill, atr, true)) {
            log_info(row.symbol, "PAPER filled " + std::string(order_side_text(request.side)) + " " +
                                     std::to_string(fill->qty) + " id=" + fill->id + " @ " +
                                     format_general(row.last_fill_price, 6) + " avg=" +
                                     format_general(row.avg_price, 6));
        }
        if (!closing) {
            row.keep_fill_price(fill->price);
            row.planned_buy_limit = 0;
            row.planned_buy_qty = 0;
        }
        return;
    }
    const std::string resting =
        "Paper limit resting at " + format_fixed(request.limit_price, 2) + " \u2014 the quote has not reached it";
    row.reasons.insert(row.reasons.begin(), resting);
    log_info(row.symbol, resting);
}

bool OrderRouter::adopt_broker_order(SymbolState& row, const OrderRequest& request) {
    if (!request.tag.empty()) {
        const ClientIdLookup lookup = client_id_finder()(request.symbol, request.tag);
        if (lookup.verdict == ClientIdVerdict::found) {
            const LiveSendEnd end = adopt_found_order(row, request, lookup.order, wall_.now_ms());
            if (end == LiveSendEnd::adopted_filled) host_.request_sync();
            if (end != LiveSendEnd::adopted_closed) return true;
        }
    }
    return adopt_untagged_working_order(row, request);
}

bool OrderRouter::adopt_untagged_working_order(SymbolState& row, const OrderRequest& request) {
    const Result<std::vector<BrokerOrder>> orders = host_.broker_orders();
    if (!orders.ok()) return false;
    const BrokerOrder* match = find_untagged_match(row, orders.value(), request);
    if (match == nullptr) return false;
    adopt_untagged_order(row, request, *match, wall_.now_ms());
    return true;
}

}  // namespace kestrune
