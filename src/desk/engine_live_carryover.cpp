// A desk that starts on the paper book after a live session: what the
// broker still holds of that session, said once at connect.

#include <string>
#include <utility>
#include <vector>

#include "desk/engine.h"
#include "desk/engine_channel.h"
#include "desk/live_carryover.h"
#include "foundation/log.h"

namespace kestrune {

std::string Engine::live_carryover_note() const {
    const std::scoped_lock lock(carryover_mutex_);
    return carryover_note_;
}

void Engine::note_live_carryover() {
    std::string note;
    if (!live_trading()) {
        std::vector<std::string> tickers;
        {
            const EngineLock lock(mutex_);
            tickers.reserve(symbols_.size());
            for (const auto& entry : symbols_) tickers.push_back(entry.first);
        }
        // The store keeps a row's live order fields whatever the mode, so a
        // row that has them was followed by a live session.
        LiveSessionTrail trail;
        for (const std::string& ticker : tickers) {
            SymbolState kept;
            kept.symbol = ticker;
            if (!store_.restore_live_orders(kept)) continue;
            trail.tickers.push_back(ticker);
            for (const std::string* id :
                 {&kept.pending_order_id, &kept.resting_stop_id, &kept.resting_target_id, &kept.resting_oco_stop_id}) {
                if (!id->empty()) trail.order_ids.push_back(*id);
            }
        }
        // Only a desk that ran live asks the broker: a paper desk's connect
        // costs no more requests than before.
        if (!trail.tickers.empty()) {
            note = live_carryover_text(broker_display_name(), trail, session_.positions(), session_.orders());
        }
    }
    // Nothing failed: the broker holds what the trader may take over, a
    // warning in the Log as beside the Connect button.
    if (!note.empty()) log_warning(kEngineChannel, note);
    const std::scoped_lock lock(carryover_mutex_);
    carryover_note_ = std::move(note);
}

}  // namespace kestrune
