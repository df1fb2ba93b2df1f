#include <algorithm>
#include <utility>

#include "desk/engine.h"
#include "desk_core/client_ids.h"
#include "foundation/log.h"
#include "foundation/storage/data_folder.h"
#include "foundation/text/number_text.h"
#include "orders/send_gate.h"
#include "orders/untagged_adoption.h"

namespace kestrune {
namespace {

constexpr std::int64_t kDeskLockLogGapMs = 60'000;
constexpr std::int64_t kEntryTimesKeptMs = 2'592'000'000;  // 30 days

bool is_manual_note(const std::string& note) { return note == "manual buy" || note == "manual sell"; }

bool reports_fill(const std::string& status) {
    return status == "filled" || status == "partially_filled" || status == "partial";
}

}  // namespace

void Engine::set_desk_lock(DeskLockGate gate) {
    desk_lock.store(gate ? std::make_shared<const DeskLockGate>(std::move(gate)) : nullptr);
}

std::string Engine::desk_lock_reason() const {
    const std::shared_ptr<const DeskLockGate> gate = desk_lock.load();
    if (!gate) return {};
    // A gate that cannot answer keeps orders in: it fails closed.
    try {
        return (*gate)();
    } catch (...) {
        return "desk lock check failed";
    }
}

ClientIdFinder Engine::client_id_finder() {
    if (session.use_alpaca()) {
        return [this](const std::string&, const std::string& client_id) {
            return find_alpaca_order_by_client_id(session.alpaca(), client_id);
        };
    }
    return [this](const std::string& symbol, const std::string& client_id) {
        return find_tradier_order_by_tag(session.tradier(), symbol, client_id);
    };
}

bool Engine::adopt_broker_order(SymbolState& row, const OrderRequest& request) {
    if (!request.tag.empty()) {
        const ClientIdLookup lookup = client_id_finder()(request.symbol, request.tag);
        if (lookup.verdict == ClientIdVerdict::found) {
            const LiveSendEnd end = adopt_found_order(row, request, lookup.order, wall.now_ms());
            if (end == LiveSendEnd::adopted_filled) broker_sync.request();
            if (end != LiveSendEnd::adopted_closed) return true;
        }
    }
    return adopt_untagged_working_order(row, request);
}

bool Engine::adopt_untagged_working_order(SymbolState& row, const OrderRequest& request) {
    const Result<std::vector<BrokerOrder>> orders = session.orders();
    if (!orders.ok()) return false;
    const BrokerOrder* match = find_untagged_match(row, orders.value(), request);
    if (match == nullptr) return false;
    adopt_untagged_order(row, request, *match, wall.now_ms());
    return true;
}

void Engine::send_order(SymbolState& row, const OrderRequest& request, double atr, std::string* message) {
    const ScopedDataFolder folder_guard(desk_folder);
    const auto say = [message](std::string text) {
        if (message != nullptr) *message = std::move(text);
    };
    {
        const std::scoped_lock lock(positions_cache.mutex);
        positions_cache.valid = false;
    }
    const bool manual = is_manual_note(request.note);
    const std::string side_text(order_side_text(request.side));
    const bool closing = !is_opening_side(request.side);
    if (closing && !request.note.empty()) row.last_exit_reason = request.note;
    if (closing && row.qty >= 1 && request.quantity > row.qty) {
        OrderRequest smaller = request;
        smaller.quantity = row.qty;
        send_order(row, smaller, atr, message);
        return;
    }

    bool live_trading_on = false;
    bool live_route = false;
    {
        const EngineLock lock(mutex);
        live_trading_on = settings_component.views()->desk.live_trading;
        live_route = live_mode == 1;
    }
    const std::shared_ptr<IBroker> live = live_adapter();
    live_route = live_route && live != nullptr;

    SendGateInput gate;
    gate.armed = orders_armed.load();
    gate.desk_lock_why = gate.armed ? desk_lock_reason() : std::string();
    gate.live_trading = live_trading_on;
    gate.live_route = live_route;
    gate.manual = manual;
    const SendGateVerdict verdict = check_send_gate(gate, row, request);
    switch (verdict.skip) {
        case SendSkip::none: break;
        case SendSkip::not_armed:
            log_info(row.symbol, "Skip " + side_text + " \u2014 Start trading to arm orders");
            say(verdict.message);
            return;
        case SendSkip::desk_lock: {
            row.reasons.insert(row.reasons.begin(),
                               "Desk lock \u2014 " + gate.desk_lock_why + "; " + side_text + " not sent");
            const std::int64_t now = wall.now_ms();
            std::int64_t last = desk_lock_log_ms.load();
            // The line is desk-wide: one thread wins the minute.
            if (now - last >= kDeskLockLogGapMs && desk_lock_log_ms.compare_exchange_strong(last, now)) {
                log_info(row.symbol, "Skip " + side_text + " \u2014 desk lock: " + gate.desk_lock_why);
            }
            say(verdict.message);
            return;
        }
        case SendSkip::in_flight:
            log_info(row.symbol, "Skip " + side_text + " \u2014 order already in flight " + row.pending_order_id);
            say(verdict.message);
            return;
        case SendSkip::protection_window:
            log_info(row.symbol, "Skip discretionary exit \u2014 protection window already running");
            say(verdict.message);
            return;
        case SendSkip::live_not_connected:
            log_error(row.symbol, verdict.message);
            say(verdict.message);
            return;
    }

    if (!closing) {
        if (manual) {
            row.manual_entry = true;
        } else if (row.qty == 0) {
            row.manual_entry = false;
            row.manual_stop = 0;
        }
    }
    row.mark_manual(manual);

    const std::int64_t now = wall.now_ms();
    const OrderIntent intent{request.side, request.quantity, request.limit_price};
    // The entry lock holds back the bot's next entry, never the trader's: a
    // manual entry leaves it as it was.
    const bool locks_entry = !closing && !manual;
    if (live_trading_on) {
        // A protective order that may rest unseen holds the row's shares: it
        // is looked up before anything else goes out for the row, and an
        // exit waits for a pass that knows the stop it found.
        const ProtectiveSettle protective = settle_unknown_protection(row);
        if (protective == ProtectiveSettle::unknown || (protective == ProtectiveSettle::adopted && closing)) {
            const std::string why = protective == ProtectiveSettle::unknown
                                        ? "A protective order of " + row.symbol + " has no known outcome yet"
                                        : "A protective order of " + row.symbol + " was found working";
            log_info(row.symbol, "Skip " + side_text + " \u2014 " + why);
            say(why);
            return;
        }
        // An id is sent again only with the order it was made for; a new
        // intent gets its own. An order of another intent whose outcome is
        // unknown is settled first.
        const ClientIdBroker id_broker = session.use_alpaca() ? ClientIdBroker::alpaca : ClientIdBroker::tradier;
        const bool id_fits = client_id_fits(id_broker,
                                            {manual, request.symbol, request.side, request.quantity,
                                             request.limit_price, request.stop_price, now},
                                            row.pending_client_id);
        if (!id_fits && row.pending_status == kOutcomeUnknownStatus) {
            static_cast<void>(settle_unknown_order(client_id_finder(), row, now));
            if (row.pending_status == kOutcomeUnknownStatus || row.working || !row.pending_order_id.empty()) {
                if (reports_fill(row.pending_status)) broker_sync.request();
                const std::string why =
                    row.pending_status == kOutcomeUnknownStatus
                        ? "Order " + row.pending_client_id + " outcome unknown \u2014 looking it up again"
                        : "An order is already working on " + row.symbol;
                log_info(row.symbol, "Skip " + side_text + " \u2014 " + why);
                say(why);
                return;
            }
        }
        OrderRequest tagged = request;
        tagged.tag = row.client_id_for(id_fits, [&] { return new_client_id(manual, request); });
        // The same order already working at the broker without the desk's
        // tag (placed by an earlier run or by hand) is followed, not doubled.
        // A row waiting on a lost reply is settled by its tag alone.
        if (row.pending_status != kOutcomeUnknownStatus && adopt_untagged_working_order(row, tagged)) return;
        const LiveSendOutcome outcome = send_live_order(*live, client_id_finder(), row, tagged, now);
        switch (outcome.end) {
            case LiveSendEnd::adopted_filled: broker_sync.request(); return;
            case LiveSendEnd::adopted_working: return;
            case LiveSendEnd::adopted_closed:
            case LiveSendEnd::outcome_unknown:
            case LiveSendEnd::refused: say(outcome.message); return;
            case LiveSendEnd::placed: break;
        }
        // send_live_order took the share count and the price before the call.
        row.submitted(outcome.order_id, intent, locks_entry, "submitted");
        if (!closing) note_entry_time(now);
        if (manual || (closing && request.type == "market")) {
            row.close_exit_window();
        } else if (closing) {
            row.start_exit_window(now);
        }
        log_info(row.symbol, "LIVE submitted " + side_text + " " + std::to_string(request.quantity) +
                                 " id=" + outcome.order_id + " limit=" + format_general(request.limit_price, 6) +
                                 " (ticker frozen until fill)");
        return;
    }

    // Paper: the order rests or fills at once; either way the row follows
    // its id, and the paper booking books the fill it finds under that id.
    row.send(intent, row.qty);
    Result<std::string> placed = paper.place(request);
    if (!placed.ok()) {
        row.refuse();
        log_error(row.symbol, placed.error());
        say(placed.error());
        return;
    }
    row.submitted(placed.value(), intent, locks_entry, "open");
    if (const std::optional<PaperFill> fill = paper.find_fill(placed.value(), row.symbol)) {
        if (!closing) note_entry_time(now);
        if (book_paper_fill_once(row, *fill, atr, true)) {
            log_info(row.symbol, "PAPER filled " + side_text + " " + std::to_string(fill->qty) + " id=" + fill->id +
                                     " @ " + format_general(row.last_fill_price, 6) + " avg=" +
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

void Engine::note_entry_time(std::int64_t now) {
    const EngineLock lock(mutex);
    entry_times.push_back(now);
    std::erase_if(entry_times, [now](std::int64_t at) { return at < now - kEntryTimesKeptMs; });
}

}  // namespace kestrune
