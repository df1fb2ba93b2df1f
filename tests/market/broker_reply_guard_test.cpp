// Replies that try to hurt the desk: one that echoes the request (and so the
// credentials) back, one far larger than any real reply.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/log.h"
#include "market/alpaca/alpaca_desk.h"
#include "market/tradier/tradier_client.h"
#include "support/fake_alpaca.h"
#include "support/fake_clock.h"
#include "support/fake_tradier.h"

namespace kestrune {
namespace {

using testing::FakeAlpaca;
using testing::FakeClock;
using testing::FakeTradier;
using testing::HttpReply;
using testing::RecordedRequest;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Whether any log line holds the text; the line itself is never printed.
bool logged_anywhere(const std::string& text) {
    // The log is shared by the process, so a negative answer covers what earlier tests left in the
    // snapshot too.
    for (const LogEntry& entry : Log::instance().snapshot()) {
        if (contains(entry.text, text)) return true;
    }
    return false;
}

// Every request header and the body, as a proxy that mirrors requests would.
HttpReply echo(int status, const RecordedRequest& request, const std::string& before = "") {
    // One "name: value" line per header, which puts the credential headers into the reply. The
    // text in before comes first, so a caller can make the reply start like JSON.
    std::string text = before;
    for (const auto& [name, value] : request.headers) text += name + ": " + value + "\n";
    return HttpReply::text(status, text + request.body);
}

// The order has to pass the client's own checks; a refusal there would end the call before any
// oversized reply is received.
OrderRequest limit_buy() {
    OrderRequest buy;
    buy.symbol = "AAPL";
    buy.side = OrderSide::buy;
    buy.quantity = 5;
    buy.limit_price = 187.5;
    return buy;
}

TradierEndpoints tradier_endpoints(const FakeTradier& fake) {
    // The values go in by position, production before sandbox. The last one is the stream address,
    // and no test here starts a Tradier stream.
    return TradierEndpoints{fake.production_url(), fake.sandbox_url(), "wss://127.0.0.1:1"};
}

TEST(BrokerReplyGuard, TradierTokenNeverReachesAnErrorTextOrTheLog) {
    FakeTradier fake;
    FakeClock clock;
    TradierClient client(FakeTradier::kToken, true, tradier_endpoints(fake), clock, clock);
    const std::string echoed = std::string("Authorization: Bearer ") + FakeTradier::kToken;
    // A refused request, a 2xx that is not the expected shape, and a 2xx that
    // breaks off inside a JSON text (the reader quotes what it read).
    for (const HttpReply& reply : {HttpReply::text(500, echoed), HttpReply::text(200, "{\"quotes\":" + echoed),
                                   HttpReply::text(200, "[\"" + echoed)}) {
        // Both routes get the same bad reply, so the quote reader and the clock reader are each
        // tried with all three shapes.
        fake.reply("GET", "/markets/quotes", reply);
        const auto quotes = client.quotes({"AAPL"});
        ASSERT_FALSE(quotes.ok());
        EXPECT_FALSE(contains(quotes.error(), FakeTradier::kToken));
        fake.reply("GET", "/markets/clock", reply);
        const auto clock_reply = client.clock();
        // Unlike the quotes call, the clock call is not required to fail; an error text is checked
        // if there is one.
        if (!clock_reply.ok()) {
            EXPECT_FALSE(contains(clock_reply.error(), FakeTradier::kToken));
        }
    }
    // Shows that the echoed text does reach the error with the token masked. Without this, the
    // checks above would also pass if the client simply dropped the body.
    fake.reply("GET", "/markets/quotes", HttpReply::text(500, echoed));
    EXPECT_TRUE(contains(client.quotes({"AAPL"}).error(), "Bearer ***"));
    EXPECT_FALSE(logged_anywhere(FakeTradier::kToken));
}

TEST(BrokerReplyGuard, AlpacaKeyAndSecretNeverReachAnErrorTextOrTheLog) {
    FakeAlpaca fake;
    FakeClock clock;
    AlpacaDesk desk(fake.endpoints(), clock, clock);
    desk.set_credentials(FakeAlpaca::kKeyId, FakeAlpaca::kSecret, true, false);
    // 403 takes the path for refused requests, 200 the path where the client tries to read the
    // mirrored headers as data.
    for (const int status : {403, 200}) {
        // The status is captured by value because the route keeps the handler and runs it later,
        // when balances() or positions() sends its request.
        fake.paper().route("GET", "/v2/account", [status](const RecordedRequest& r) { return echo(status, r); });
        // The prefix opens a JSON array and a string, so the mirrored headers land inside a quoted
        // value where the reader may repeat them in its error.
        fake.paper().route("GET", "/v2/positions",
                           [status](const RecordedRequest& r) { return echo(status, r, "[\""); });
        const auto balances = desk.balances();
        ASSERT_FALSE(balances.ok());
        EXPECT_FALSE(contains(balances.error(), FakeAlpaca::kKeyId));
        EXPECT_FALSE(contains(balances.error(), FakeAlpaca::kSecret));
        const auto positions = desk.positions();
        ASSERT_FALSE(positions.ok());
        EXPECT_FALSE(contains(positions.error(), FakeAlpaca::kKeyId));
        EXPECT_FALSE(contains(positions.error(), FakeAlpaca::kSecret));
    }
    // The stream message is handed in directly, so no socket is needed. Key and secret stand side
    // by side in one text, and both have to be replaced: "auth failed for *** ***". That masked
    // line is looked for first, which proves the message was logged at all before its credentials
    // are shown to be absent.
    desk.on_stream_message(std::string(R"([{"T":"error","code":402,"msg":"auth failed for )") + FakeAlpaca::kKeyId +
                           " " + FakeAlpaca::kSecret + "\"}]");
    EXPECT_TRUE(logged_anywhere("auth failed for *** ***"));
    EXPECT_FALSE(logged_anywhere(FakeAlpaca::kKeyId));
    EXPECT_FALSE(logged_anywhere(FakeAlpaca::kSecret));
}

TEST(BrokerReplyGuard, RepliesOverTheCapAreFailedRequests) {
    // A small cap of 65536 bytes keeps the bodies cheap to build; the default of 64 MiB, 67108864
    // bytes, is checked by its constant alone.
    constexpr std::size_t cap = 64 * 1024;
    EXPECT_EQ(kMaxBrokerReplyBytes, std::size_t{64} << 20);
    FakeTradier tradier;
    FakeClock clock;
    TradierClient client(FakeTradier::kToken, true, tradier_endpoints(tradier), clock, clock, cap);
    // 65537 spaces, one byte over the cap, so this is the smallest reply that must fail.
    tradier.reply("GET", "/markets/clock", HttpReply::text(200, std::string(cap + 1, ' ')));
    const auto too_large = client.clock();
    ASSERT_FALSE(too_large.ok());
    EXPECT_EQ(too_large.error(), "Broker reply is larger than its limit of 65536 bytes");
    EXPECT_EQ(too_large.code(), ErrorCode::too_large);

    FakeAlpaca alpaca;
    AlpacaDesk desk(alpaca.endpoints(), clock, clock, WebSocketClient::kDefaultReceiveTimeout, cap);
    desk.set_credentials(FakeAlpaca::kKeyId, FakeAlpaca::kSecret, true, false);
    alpaca.paper().route("GET", "/v2/clock", HttpReply::text(200, std::string(cap + 1, ' ')));
    const auto alpaca_clock = desk.clock();
    ASSERT_FALSE(alpaca_clock.ok());
    EXPECT_EQ(alpaca_clock.error(), "Broker reply is larger than its limit of 65536 bytes");
    // Exactly 65536 bytes is still allowed, so the limit is inclusive.
    alpaca.paper().route("GET", "/v2/clock", HttpReply::text(200, std::string(cap, ' ')));
    const auto at_cap = desk.clock();
    // Blanks are not a clock, so the call may well fail, but then for its content and not for its
    // size.
    if (!at_cap.ok()) {
        EXPECT_NE(at_cap.code(), ErrorCode::too_large);
    }
}

// A reply that streams without end, announcing no length, ends at the cap
// in the broker's words, for reads and for orders alike.
TEST(BrokerReplyGuard, AReplyWithoutEndStopsAtTheCap) {
    constexpr std::size_t cap = std::size_t{1} << 20;
    // The body is 16 KiB and the cap 1 MiB, 64 times as much, so the body alone could not trip the
    // limit. The endless flag is what carries the reply past it.
    HttpReply endless = HttpReply::text(200, std::string(16 * 1024, ' '));
    endless.endless = true;
    const std::string words = "Broker reply is larger than its limit of 1048576 bytes";

    FakeTradier tradier;
    FakeClock clock;
    TradierClient client(FakeTradier::kToken, true, tradier_endpoints(tradier), clock, clock, cap);
    tradier.reply("GET", "/markets/clock", endless);
    const auto tradier_clock = client.clock();
    ASSERT_FALSE(tradier_clock.ok());
    EXPECT_EQ(tradier_clock.error(), words);
    EXPECT_EQ(tradier_clock.code(), ErrorCode::too_large);

    FakeAlpaca alpaca;
    AlpacaDesk desk(alpaca.endpoints(), clock, clock, WebSocketClient::kDefaultReceiveTimeout, cap);
    desk.set_credentials(FakeAlpaca::kKeyId, FakeAlpaca::kSecret, true, false);
    // Positions are the read and the POST below is the order; both must give the same words, so a
    // caller sees one message for the cap whichever request hit it.
    alpaca.paper().route("GET", "/v2/positions", endless);
    const auto positions = desk.positions();
    ASSERT_FALSE(positions.ok());
    EXPECT_EQ(positions.error(), words);
    alpaca.paper().route("POST", "/v2/orders", endless);
    const OrderRequest buy = limit_buy();
    const auto placed = desk.place_order(buy);
    ASSERT_FALSE(placed.ok());
    EXPECT_EQ(placed.error(), words);
    EXPECT_EQ(placed.code(), ErrorCode::too_large);
}

// A head that announces more than the cap fails the request before the body
// is read; for an order the broker may have taken, the outcome stays unknown.
TEST(BrokerReplyGuard, AnnouncedLengthOverTheCapFailsBeforeTheBody) {
    constexpr std::size_t cap = 64 * 1024;
    HttpReply announced = HttpReply::text(200, std::string(cap + 1, ' '));
    // The announced 65537 bytes match the real body and exceed the cap by one, so the size is the
    // sole reason to fail, not a wrong length.
    announced.headers = {{"Content-Length", std::to_string(cap + 1)}};
    // Holding back the body from its first byte means a client that waited for it would not get to
    // the size error. The expected text therefore shows that the announced length was enough.
    announced.stall_after = 0;

    FakeTradier tradier;
    FakeClock clock;
    TradierClient client(FakeTradier::kToken, true, tradier_endpoints(tradier), clock, clock, cap);
    tradier.reply("GET", "/markets/clock", announced);
    const auto tradier_clock = client.clock();
    ASSERT_FALSE(tradier_clock.ok());
    EXPECT_EQ(tradier_clock.error(), "Broker reply is larger than its limit of 65536 bytes");

    FakeAlpaca alpaca;
    AlpacaDesk desk(alpaca.endpoints(), clock, clock, WebSocketClient::kDefaultReceiveTimeout, cap);
    desk.set_credentials(FakeAlpaca::kKeyId, FakeAlpaca::kSecret, true, false);
    alpaca.paper().route("POST", "/v2/orders", announced);
    const OrderRequest buy = limit_buy();
    const auto placed = desk.place_order(buy);
    ASSERT_FALSE(placed.ok());
    EXPECT_EQ(placed.error(), "Broker reply is larger than its limit of 65536 bytes");
    // The code sets this apart from a refusal by the broker, which would mean that no order was
    // taken.
    EXPECT_EQ(placed.code(), ErrorCode::too_large);
}

}  // namespace
}  // namespace kestrune
