// Booked fills into the decision journal's trade records.

#include <nlohmann/json.hpp>

#include "desk/engine.h"
#include "journal/fill_trade_event.h"

namespace kestrune {

void Engine::journal_fill(const SymbolState& row, OrderSide side, std::int32_t quantity, double price, bool day,
                          const std::string& note, double entry_price, double initial_risk, double decision_price,
                          bool manual) {
    const FillInput fill{row,        order_side_text(side), quantity,       price,  day,
                         note,       entry_price,           initial_risk,   decision_price,
                         manual,     wall.now_ms()};
    static_cast<void>(decision_journal.log_prepared_trade(prepared_fill_trade(fill)));
}

nlohmann::json Engine::prepared_fill_trade(const FillInput& fill) {
    // The settings copy takes Engine::mutex, which is re-entrant: the broker
    // sync calls with it held, the paper booking without.
    class DeskFillBooks final : public FillDesk {
    public:
        explicit DeskFillBooks(Engine& engine) : engine_(engine) {}
        FillBookSnapshot snapshot(BookKind book) override {
            const EngineLock lock(engine_.mutex);
            return {engine_.book_settings_unlocked(book), engine_.market_regime.regime_name,
                    engine_.market_regime.regime_class};
        }

    private:
        Engine& engine_;
    };
    DeskFillBooks books(*this);
    const std::optional<TradeEvent> event = make_fill_trade_event(fill, books);
    return event ? decision_journal.prepare_trade(*event) : nlohmann::json();
}

}  // namespace kestrune
