// Booked fills into the decision journal's trade records.

#include "desk/engine.h"
#include "journal/fill_trade_event.h"

namespace kestrune {

void Engine::journal_fill(const SymbolState& row, OrderSide side, std::int32_t quantity, double price, bool day,
                          const std::string& note, double entry_price, double initial_risk, double decision_price,
                          bool manual) {
    const FillInput fill{row,        order_side_text(side), quantity,       price,  day,
                         note,       entry_price,           initial_risk,   decision_price,
                         manual,     wall.now_ms()};
    std::optional<TradeEvent> event = fill_trade_event(fill);
    if (!event) return;
    // Written as made, once the desk's lock is let go: the JSON form is
    // only for a paper booking, which keeps it with its claim.
    queue_write(TradeRecordWrite{std::move(*event)});
    flush_desk_writes();
}

std::optional<TradeEvent> Engine::fill_trade_event(const FillInput& fill) {
    // The settings copy takes Engine::mutex, which is re-entrant: the broker
    // sync calls with it held, the paper booking without.
    class DeskFillBooks final : public FillDesk {
    public:
        explicit DeskFillBooks(Engine& engine) : engine_(engine) {}
        FillBookSnapshot snapshot(BookKind book) override {
            const EngineLock lock(engine_.mutex);
            const MarketRegime regime = engine_.market_context.regime();
            return {engine_.settings_component.book(book), regime.regime_name, regime.regime_class};
        }

    private:
        Engine& engine_;
    };
    DeskFillBooks books(*this);
    return make_fill_trade_event(fill, books);
}

}  // namespace kestrune
