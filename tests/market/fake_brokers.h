#pragma once

#include <string>

#include "foundation/settings/settings_record.h"
#include "market/alpaca/alpaca_endpoints.h"
#include "market/tradier/tradier_client.h"
#include "support/fake_alpaca.h"
#include "support/fake_clock.h"
#include "support/fake_tradier.h"
#include "support/websocket_test_server.h"

namespace kestrune::testing {

// Both fake brokers with a loopback stream server each, scripted so that a
// session's streams come up: Tradier's events session answers with a
// non-wss address (so the client keeps its own, loopback, stream host) and
// the Alpaca feed greets and accepts the fake's keys.
struct FakeBrokers {
    FakeBrokers() {
        tradier.reply("POST", "/markets/events/session",
                      HttpReply::text(200, R"({"stream":{"url":"https://stream.example.test/v1/markets/events",)"
                                           R"("sessionid":"c8638963-a6d4-4fb9-9bc6-e25fbd8c60c3"}})"));
        alpaca_ws.on_open({WsAction::send_text(alpaca_fixture("stream_greeting.json"))});
        alpaca_ws.on_message([](const std::string& message) {
            if (message.find(R"("action":"auth")") == std::string::npos) return WsScript{};
            return WsScript{WsAction::send_text(alpaca_fixture("stream_authenticated.json"))};
        });
    }

    static std::string without_trailing_slash(std::string url) {
        if (!url.empty() && url.back() == '/') url.pop_back();
        return url;
    }

    TradierEndpoints tradier_endpoints() const {
        TradierEndpoints endpoints;
        endpoints.production = tradier.production_url();
        endpoints.sandbox = tradier.sandbox_url();
        endpoints.stream = without_trailing_slash(tradier_ws.url(""));
        return endpoints;
    }

    AlpacaEndpoints alpaca_endpoints() const { return alpaca.endpoints(without_trailing_slash(alpaca_ws.url(""))); }

    // Settings that select `broker` with the fakes' credentials.
    static SettingsRecord settings_for(const std::string& broker) {
        SettingsRecord record = make_default_settings();
        record.broker = broker;
        record.tradier_token = FakeTradier::kToken;
        record.production = true;
        record.alpaca_key = FakeAlpaca::kKeyId;
        record.alpaca_secret = FakeAlpaca::kSecret;
        record.alpaca_paper = true;
        return record;
    }

    FakeTradier tradier;
    WebSocketTestServer tradier_ws;
    FakeAlpaca alpaca;
    WebSocketTestServer alpaca_ws;
    FakeClock clock;
};

}  // namespace kestrune::testing
