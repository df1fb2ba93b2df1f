#pragma once

// A live desk on a cash account at the fake Tradier broker, on a data folder
// that outlives it: opened, killed and opened again by a test, with the
// checks that each broker fill is held in the desk's records exactly once.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "desk/engine_commands_fixture.h"
#include "desk/journal_records.h"
#include "desk/tradier_book.h"

namespace kestrune::testing {

inline constexpr const char* kLiveTicker = "SPY";
inline constexpr double kLivePrice = 100;
inline constexpr double kLiveStop = 99;

// A live desk on a cash account whose fake Tradier account holds `shares`.
struct LiveDeskOnAFolder : ConnectedDeskFixture {
    explicit LiveDeskOnAFolder(std::int32_t shares = 10) {
        folder.wall.advance(2 * 86'400'000);  // a Tuesday
        book.hold(kLiveTicker, shares, 90);
        book.quote(kLiveTicker, kLivePrice);
    }

    // The program opened on the data folder, live, armed, and synced.
    void open_desk() {
        engine = make_engine(engine_options());
        engine->settings().set_cash_account(true);
        engine->settings().set_book_enabled(BookKind::day_long, false);
        engine = start_live(std::move(engine));
        if (!engine->symbol_row(kLiveTicker)) static_cast<void>(engine->add_to_monitor(kLiveTicker, "long"));
        static_cast<void>(engine->broker_session().quotes({kLiveTicker}));
        EXPECT_TRUE(engine->sync().sync());
    }

    // The trader's order, which the desk sends on its pass.
    void trade(ManualOrderKind kind, std::int32_t shares, double price) {
        std::int64_t id = 0;
        static_cast<void>(engine->manual_orders().enqueue(manual(kLiveTicker, kind, shares, price), id));
        engine->tick_once();
    }
    // The trader's stop for the whole lot, which the desk rests at the broker.
    void place_stop() { trade(ManualOrderKind::stop_loss, 10, kLiveStop); }

    // The trader's order, the first the broker took, fills whole. A sale
    // of part of the lot has the stop for the rest working beside it.
    void fill_working_order() {
        const std::vector<BrokerBook::Listed> working = book.working_orders();
        ASSERT_FALSE(working.empty());
        ASSERT_TRUE(book.fill(working[0].id, working[0].remaining));
    }

    std::string state_db() const { return folder.data() + "kestrune_state.db"; }
    std::string kept_db() const { return folder.root() + "kept_state.db"; }
    void keep_state() { std::filesystem::copy_file(state_db(), kept_db()); }
    // The state store as a kill left it.
    void restore_state() {
        std::filesystem::copy_file(kept_db(), state_db(), std::filesystem::copy_options::overwrite_existing);
    }

    // The one fill, held once in every record: its trade line, its day
    // trade and a sale's pending settlement.
    void expect_booked_once(const std::string& side, std::int32_t shares, double price) {
        const std::vector<nlohmann::json> trades = journal_records(folder.data(), "trade");
        ASSERT_EQ(trades.size(), 1U);
        EXPECT_EQ(trades[0].value("order_side", ""), side);
        EXPECT_EQ(trades[0].value("quantity", 0), shares);
        EXPECT_NEAR(trades[0].value("price", 0.0), price, 1e-9);
        EXPECT_EQ(engine->books().day_trades(true).size(), 1U);
        double settling = 0;
        for (const CashSettlement& settlement : engine->books().pending_settlements()) settling += settlement.dollars;
        EXPECT_NEAR(settling, side == "sell" ? shares * price : 0.0, 1e-6);
    }
    void expect_the_sale_booked_once() { expect_booked_once("sell", 10, kLiveStop); }

    TradierBook book{tradier};
    std::unique_ptr<Engine> engine;
};

}  // namespace kestrune::testing
