// Each stream driven by a small fake of its source and a loopback WebSocket
// server alone: no broker client, no REST server. What the stream needs of
// the broker is exactly its source.
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "market/alpaca/alpaca_stream.h"
#include "market/tradier/tradier_stream.h"
#include "support/eventually.h"
#include "support/fake_clock.h"
#include "support/websocket_test_server.h"

namespace kestrune {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::FakeClock;
using testing::WebSocketTestServer;
using testing::WsAction;
using testing::WsScript;

// What a fake source was asked and handed; filled on the stream thread.
class SourceRecord {
public:
    void seeded(const std::vector<std::string>& symbols) {
        std::scoped_lock lock(mutex_);
        seeds_.push_back(symbols);
    }
    void received(const std::string& text) {
        std::scoped_lock lock(mutex_);
        messages_.push_back(text);
    }
    std::vector<std::vector<std::string>> seeds() const {
        std::scoped_lock lock(mutex_);
        return seeds_;
    }
    std::vector<std::string> messages() const {
        std::scoped_lock lock(mutex_);
        return messages_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::vector<std::string>> seeds_;
    std::vector<std::string> messages_;
};

class FakeTradierSource final : public TradierStreamSource {
public:
    explicit FakeTradierSource(std::string url) : url_(std::move(url)) {}

    Status seed_quotes(const std::vector<std::string>& symbols, Cancellation&) override {
        record.seeded(symbols);
        return Status{};
    }
    Result<TradierStreamSession> open_stream_session(Cancellation&) override {
        return Result<TradierStreamSession>::success(TradierStreamSession{url_, "fake-session"});
    }
    void on_stream_message(const std::string& text) override { record.received(text); }

    SourceRecord record;

private:
    const std::string url_;
};

class FakeAlpacaSource final : public AlpacaStreamSource {
public:
    Status seed_quotes(const std::vector<std::string>& symbols, Cancellation&) override {
        record.seeded(symbols);
        return Status{};
    }
    AlpacaStreamLogin stream_login() const override { return AlpacaStreamLogin{"key", "secret", "iex"}; }
    std::string feed_label() const override { return "FAKE"; }
    void on_stream_message(const std::string& text) override { record.received(text); }

    SourceRecord record;
};

TEST(TradierStreamSource, SeedsSubscribesWithTheSessionAndHandsOnEveryMessage) {
    WebSocketTestServer server;
    FakeTradierSource source(server.url("/events"));
    FakeClock clock;
    TradierStream stream(source, clock);
    ASSERT_TRUE(stream.start({"SPY"}));
    ASSERT_TRUE(server.wait_for_messages(1));
    EXPECT_EQ(server.messages().at(0),
              R"({"filter":["quote","trade","summary","tradex"],"linebreak":true,"sessionid":"fake-session",)"
              R"("symbols":["SPY"]})");
    EXPECT_EQ(server.handshakes().at(0).target, "/events");
    ASSERT_TRUE(eventually([&] { return stream.status() == "stream live (1 symbols)"; }));
    server.push(WsAction::send_text("not even JSON"));
    ASSERT_TRUE(eventually([&] { return !source.record.messages().empty(); }));
    stream.stop();
    EXPECT_EQ(source.record.messages(), std::vector<std::string>{"not even JSON"});
    EXPECT_EQ(source.record.seeds(), std::vector<std::vector<std::string>>{{"SPY"}});
    EXPECT_EQ(stream.status(), "stream idle");
}

TEST(AlpacaStreamSource, LogsInOnTheFeedPathAndHandsOnEveryMessage) {
    WebSocketTestServer server;
    server.on_message([](const std::string& message) {
        if (message.find(R"("action":"auth")") == std::string::npos) return WsScript{};
        return WsScript{WsAction::send_text(R"([{"T":"success","msg":"authenticated"}])")};
    });
    FakeAlpacaSource source;
    FakeClock clock;
    AlpacaStream stream(source, server.url(""), clock, 100ms);
    ASSERT_TRUE(stream.start({"AAPL"}));
    ASSERT_TRUE(eventually([&] { return stream.status() == "FAKE stream live (1 symbols)"; }));
    EXPECT_EQ(server.handshakes().at(0).target, "/v2/iex");
    ASSERT_TRUE(server.wait_for_messages(2));
    EXPECT_EQ(server.messages().at(1), R"({"action":"subscribe","quotes":["AAPL"],"trades":["AAPL"]})");
    server.push(WsAction::send_text("not even JSON"));
    ASSERT_TRUE(eventually([&] { return !source.record.messages().empty(); }));
    stream.stop();
    EXPECT_EQ(source.record.messages(), std::vector<std::string>{"not even JSON"});
    EXPECT_EQ(source.record.seeds(), std::vector<std::vector<std::string>>{{"AAPL"}});
    EXPECT_EQ(stream.status(), "FAKE stream idle");
}

}  // namespace
}  // namespace kestrune
