#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "desk/desk_fixture.h"
#include "desk/engine.h"
#include "foundation/log.h"
#include "foundation/time/eastern_time.h"
#include "market/fake_brokers.h"
#include "orders/sim_broker.h"

namespace kestrune::testing {

// A desk in a temporary folder wired to both loopback brokers, with the
// fake Tradier account's credentials set.
struct ConnectedDeskFixture : FakeBrokers {
    EngineOptions engine_options() {
        EngineOptions options = folder.options();
        options.tradier_endpoints = tradier_endpoints();
        options.alpaca_endpoints = alpaca_endpoints();
        return options;
    }

    // The desk keeps the paper book it is given; the fixture keeps the
    // handle of the last desk's book in `paper_book`.
    std::unique_ptr<Engine> make_engine(EngineOptions options) {
        if (!options.paper_book) options.paper_book = folder.new_paper_book();
        paper_book = options.paper_book;
        auto engine = std::make_unique<Engine>(folder.data(), std::move(options));
        BrokerConnection connection;
        connection.broker = "tradier";
        connection.tradier_token = FakeTradier::kToken;
        engine->settings().set_connection(connection);
        return engine;
    }

    // A desk on the fake Tradier account, connected, live and armed, as a
    // trader starts one; a step that fails is reported as a test failure.
    std::unique_ptr<Engine> start_live_engine() { return start_live(make_engine(engine_options())); }
    // The same on the fake Alpaca paper account.
    std::unique_ptr<Engine> start_live_alpaca_engine() {
        auto engine = make_engine(engine_options());
        use_alpaca(*engine);
        return start_live(std::move(engine));
    }

    // Connects the desk, goes live and arms it.
    static std::unique_ptr<Engine> start_live(std::unique_ptr<Engine> engine) {
        const Result<std::string> report = engine->connect();
        EXPECT_TRUE(report.ok()) << report.error();
        EXPECT_TRUE(engine->set_live(true, false));
        EXPECT_TRUE(engine->arm_orders().ok());
        return engine;
    }

    // Points the desk at the fake Alpaca paper account instead.
    static void use_alpaca(Engine& engine) {
        BrokerConnection connection;
        connection.broker = "alpaca";
        connection.alpaca_key = FakeAlpaca::kKeyId;
        connection.alpaca_secret = FakeAlpaca::kSecret;
        connection.alpaca_paper = true;
        engine.settings().set_connection(connection);
    }

    // The worker's step before its passes: the history queue's next few
    // tickers fetched, for today by the desk's clock (a pass never asks for
    // its row's history itself).
    void drain_history(Engine& engine) { engine.market_feed().drain_history(eastern_yyyymmdd(folder.wall.now_ms())); }

    // How many log lines of this desk on `channel` hold `text`, at `level`
    // when one is given.
    int log_count(const std::string& channel, const std::string& text,
                  std::optional<std::int32_t> level = std::nullopt) const {
        int count = 0;
        for (const LogEntry& entry : Log::instance().snapshot()) {
            if (entry.folder == folder.data() && entry.channel == channel &&
                entry.text.find(text) != std::string::npos && (!level || entry.level == *level)) {
                ++count;
            }
        }
        return count;
    }

    SimBroker& paper() { return *paper_book; }
    // A paper stop selling `qty` shares of the ticker at `stop_price`, as
    // the desk's protection rests one; the stop's id.
    Result<std::string> rest_sell_stop(const std::string& ticker, std::int32_t qty, double stop_price) {
        OrderRequest stop;
        stop.symbol = ticker;
        stop.side = OrderSide::sell;
        stop.quantity = qty;
        stop.type = "stop";
        stop.stop_price = stop_price;
        return paper().place(stop);
    }

    DeskFolder folder;
    std::shared_ptr<SimBroker> paper_book;
};

}  // namespace kestrune::testing
