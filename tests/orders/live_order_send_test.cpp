#include "orders/live_order_send.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <vector>

#include "market/broker_adapters.h"
#include "support/fake_alpaca.h"
#include "support/fake_clock.h"
#include "support/fake_tradier.h"

namespace kestrune {
namespace {

using testing::FakeAlpaca;
using testing::FakeTradier;
using testing::HttpReply;

// The last part of a client order id comes from this time: kNow gives 0 and kNow + 5 gives 5, as
// the id tests below expect.
constexpr std::int64_t kNow = 1'750'000'000'000;
const std::string kOrdersPath = std::string("/accounts/") + FakeTradier::kAccount + "/orders";

// The tag is built from the same symbol, side, quantity and price as the request, so the literals
// have to be changed together. For Tradier it comes out as kv-AAPL-buy-25-18734-0.
OrderRequest entry(ClientIdBroker broker) {
    OrderRequest request;
    request.symbol = "AAPL";
    request.side = OrderSide::buy;
    request.quantity = 25;
    request.limit_price = 187.34;
    request.type = "limit";
    request.tag = make_client_order_id(broker, {false, "AAPL", OrderSide::buy, 25, 187.34, 0, kNow});
    return request;
}

// The row must hold the same id as the request, because settle_unknown_order gets no request and
// has to look the order up from the row alone.
SymbolState row_for(const OrderRequest& request) {
    SymbolState row;
    row.symbol = request.symbol;
    row.pending_client_id = request.tag;
    return row;
}

// A Tradier orders list holding one AAPL order under `tag`.
std::string tradier_orders_with(const std::string& tag, const std::string& status) {
    // Id 2001 differs from the 1003 that the placed-order fixture yields, so a row holding 2001
    // must have taken it from this list and not from a place reply.
    return R"({"orders":{"order":[{"id":2001,"type":"limit","symbol":"AAPL","side":"buy","quantity":25.0,)"
           R"("status":")" + status + R"(","duration":"day","price":187.34,"avg_fill_price":187.30,)"
           R"("exec_quantity":25.0,"remaining_quantity":0.0,"class":"equity","tag":")" + tag + R"("}]}})";
}

// A lookup that succeeds but does not hold the order under test. This differs from a failed
// lookup: here the broker has answered, so the order may be sent again.
std::string tradier_orders_without() {
    return R"({"orders":{"order":[{"id":1001,"type":"limit","symbol":"SPY","side":"buy","quantity":10.0,)"
           R"("status":"filled","duration":"day","price":512.0,"class":"equity","tag":"kv-1001"}]}})";
}

// Declaration order matters: fake and clock must exist before client is built from them, and
// client before broker takes its address. The finder captures this, so a copied or moved desk
// would still look up through the original.
struct TradierDesk {
    FakeTradier fake;
    testing::FakeClock clock{kNow};
    TradierClient client{FakeTradier::kToken, true, TradierEndpoints{fake.production_url(), "", ""}, clock, clock};
    std::unique_ptr<IBroker> broker = make_tradier_broker(&client);
    ClientIdFinder find = [this](const std::string& symbol, const std::string& id) {
        return find_tradier_order_by_tag(client, symbol, id);
    };
    // Anything on the orders path that is not a GET counts as a POST. The subtraction cannot wrap
    // below zero, because gets() counts a subset of the same list.
    std::size_t posts() const { return fake.requests_to(kOrdersPath).size() - gets(); }
    std::size_t gets() const {
        std::size_t count = 0;
        for (const auto& request : fake.requests_to(kOrdersPath)) count += request.method == "GET" ? 1 : 0;
        return count;
    }
};

// Counterpart of TradierDesk with the same member order rule and the same capture of this in the
// finder.
struct AlpacaAccount {
    FakeAlpaca fake;
    testing::FakeClock clock{kNow};
    AlpacaDesk client{fake.endpoints(), clock, clock};
    std::unique_ptr<IBroker> broker;
    // The symbol goes unused because the Alpaca lookup needs the client order id alone, while the
    // Tradier one is given both.
    ClientIdFinder find = [this](const std::string&, const std::string& id) {
        return find_alpaca_order_by_client_id(client, id);
    };
    // The broker is made in the constructor body, not in an initialiser, so that the client
    // already has its credentials by then.
    AlpacaAccount() {
        client.set_credentials(FakeAlpaca::kKeyId, FakeAlpaca::kSecret, false, false);
        broker = make_alpaca_broker(&client);
    }
    // requests() also returns the lookups and other calls, so method and exact path are both
    // checked. Lookups go to /v2/orders:by_client_order_id and are left out.
    std::size_t posts() {
        std::size_t count = 0;
        for (const auto& request : fake.live().requests()) {
            count += request.method == "POST" && request.path == "/v2/orders" ? 1 : 0;
        }
        return count;
    }
};

TEST(ClientOrderId, TradierTagsHoldOnlyLettersDigitsAndDashes) {
    // The fifth value is 0, so the price part comes from the sixth: 12.345 becomes 1235, in
    // hundredths and rounded up from 1234.5. The leading true turns the kv prefix into kvm.
    const ClientIdParts short_sale{true, "BRK.B", OrderSide::sell_short, 7, 0, 12.345, kNow + 5};
    const std::string tag = make_client_order_id(ClientIdBroker::tradier, short_sale);
    EXPECT_EQ(tag, "kvm-BRK-B-sell-short-7-1235-5");
    EXPECT_TRUE(is_tradier_tag(tag));
    // Alpaca ids keep the dot and the underscore that the Tradier form turns into dashes, so the
    // same parts give a different id for each broker.
    EXPECT_EQ(make_client_order_id(ClientIdBroker::alpaca, short_sale), "kvm-BRK.B-sell_short-7-1235-5");
    EXPECT_EQ(make_client_order_id(ClientIdBroker::tradier, {false, "AAPL", OrderSide::buy, 25, 187.34, 0, kNow}),
              "kv-AAPL-buy-25-18734-0");
    // An underscore is enough to disqualify a tag, and so is having no characters at all.
    EXPECT_FALSE(is_tradier_tag("kv-AAPL_1"));
    EXPECT_FALSE(is_tradier_tag(""));
}

TEST(ClientOrderId, OnlyAFailureWithoutAReplyLeavesTheOutcomeUnknown) {
    EXPECT_EQ(classify_place_failure(ErrorCode::transport), PlaceFailure::outcome_unknown);
    EXPECT_EQ(classify_place_failure(ErrorCode::timeout), PlaceFailure::outcome_unknown);
    EXPECT_EQ(classify_place_failure(ErrorCode::cancelled), PlaceFailure::outcome_unknown);
    // These codes count as an answer from the broker, so by themselves they point to a refusal.
    EXPECT_EQ(classify_place_failure(ErrorCode::failed), PlaceFailure::refused);
    EXPECT_EQ(classify_place_failure(ErrorCode::not_found), PlaceFailure::refused);
    // The transport failures that say what went wrong stay unknown too: an
    // order is never taken for refused on the way a connection failed.
    EXPECT_EQ(classify_place_failure(ErrorCode::unresolved), PlaceFailure::outcome_unknown);
    EXPECT_EQ(classify_place_failure(ErrorCode::unreachable), PlaceFailure::outcome_unknown);
    EXPECT_EQ(classify_place_failure(ErrorCode::tls), PlaceFailure::outcome_unknown);
    // A reply too large to read came from a broker that may have taken the order.
    EXPECT_EQ(classify_place_failure(ErrorCode::too_large), PlaceFailure::outcome_unknown);
    EXPECT_EQ(classify_place_failure(ErrorCode::refused), PlaceFailure::refused);
}

// The reply of an accepted, filled order is lost: the row waits under its
// id, the lookup finds the fill and nothing is sent a second time, whether
// the next pass sends again or the sync settles the row.
TEST(LiveOrderSend, TradierAcceptedOrderWhoseReplyIsLostIsNeverSentTwice) {
    // Both ways out of the unknown state run from an identical start, each with a fresh desk so
    // that the POST counts do not mix.
    for (const bool settle : {false, true}) {
        TradierDesk desk;
        const OrderRequest request = entry(ClientIdBroker::tradier);
        SymbolState row = row_for(request);
        // A failing lookup does not hold back the first send, but it does block a repeat once the
        // row waits on an unknown outcome.
        desk.fake.reply("GET", kOrdersPath, HttpReply::text(500, "busy"));
        // The broker receives the POST, but the body of its reply is cut short, so the client
        // cannot learn the order id.
        desk.fake.reply("POST", kOrdersPath, FakeTradier::cut_body(FakeTradier::fixture("order_placed.json")));

        const LiveSendOutcome first = send_live_order(*desk.broker, desk.find, row, request, kNow);
        EXPECT_EQ(first.end, LiveSendEnd::outcome_unknown);
        EXPECT_TRUE(row.working);
        EXPECT_EQ(row.pending_status, kOutcomeUnknownStatus);
        EXPECT_EQ(row.pending_client_id, request.tag);

        // The broker cannot be asked yet: still nothing is sent again.
        EXPECT_EQ(send_live_order(*desk.broker, desk.find, row, request, kNow).end, LiveSendEnd::outcome_unknown);
        // False means the lookup gave no answer and the row goes on waiting. True means the
        // question is closed, whether the order was found or shown to be absent.
        EXPECT_FALSE(settle_unknown_order(desk.find, row, kNow));

        desk.fake.reply("GET", kOrdersPath, HttpReply::text(200, tradier_orders_with(request.tag, "filled")));
        if (settle) {
            EXPECT_TRUE(settle_unknown_order(desk.find, row, kNow));
        } else {
            EXPECT_EQ(send_live_order(*desk.broker, desk.find, row, request, kNow).end, LiveSendEnd::adopted_filled);
        }
        // One POST across all the passes is the point of the test. A second one could buy another
        // 25 shares.
        EXPECT_EQ(desk.posts(), 1u);
        EXPECT_EQ(row.pending_order_id, "2001");
        EXPECT_EQ(row.pending_side, OrderSide::buy);
        EXPECT_EQ(row.pending_qty, 25);
        EXPECT_EQ(row.pending_status, "filled");
        // Adopting a fill does not make the row idle: working stays true with the status filled.
        EXPECT_TRUE(row.working);
    }
}

// The opposite case: the lookup answers and shows no such order, which is what permits a second
// POST.
TEST(LiveOrderSend, TradierOrderThatNeverArrivedIsSentOnceMoreUnderTheSameTag) {
    TradierDesk desk;
    const OrderRequest request = entry(ClientIdBroker::tradier);
    SymbolState row = row_for(request);
    desk.fake.reply("GET", kOrdersPath, HttpReply::text(200, tradier_orders_without()));
    // The replies are used in order: the first POST loses its reply, the second gets the complete
    // fixture with order id 1003.
    desk.fake.reply_in_turn("POST", kOrdersPath,
                            {FakeTradier::cut_body(FakeTradier::fixture("order_placed.json")),
                             FakeTradier::fixture_reply(200, "order_placed.json")});

    EXPECT_EQ(send_live_order(*desk.broker, desk.find, row, request, kNow).end, LiveSendEnd::outcome_unknown);
    const LiveSendOutcome again = send_live_order(*desk.broker, desk.find, row, request, kNow);
    ASSERT_EQ(again.end, LiveSendEnd::placed) << again.message;
    EXPECT_EQ(again.order_id, "1003");
    std::vector<std::string> bodies;
    for (const auto& sent : desk.fake.requests_to(kOrdersPath)) {
        if (sent.method == "POST") bodies.push_back(sent.body);
    }
    // Must be an ASSERT, because the lines below index both elements.
    ASSERT_EQ(bodies.size(), 2u);
    // Identical bodies mean the repeat carries the same tag, so a later lookup by that tag covers
    // either attempt.
    EXPECT_EQ(bodies[0], bodies[1]);
    // The tag holds just letters, digits and dashes, so it appears in the form body without any
    // escaping.
    EXPECT_NE(bodies[0].find("tag=" + request.tag), std::string::npos);
}

TEST(LiveOrderSend, TradierRefusalReturnsTheRowToIdle) {
    TradierDesk desk;
    const OrderRequest request = entry(ClientIdBroker::tradier);
    SymbolState row = row_for(request);
    // The lookup works and does not list the order, so nothing contradicts the 400 and it can
    // stand as a refusal.
    desk.fake.reply("GET", kOrdersPath, HttpReply::text(200, tradier_orders_without()));
    desk.fake.reply("POST", kOrdersPath,
                    HttpReply::text(400, R"({"errors":{"error":["Backoffice rejected override of the order."]}})"));

    const LiveSendOutcome refused = send_live_order(*desk.broker, desk.find, row, request, kNow);
    EXPECT_EQ(refused.end, LiveSendEnd::refused);
    EXPECT_NE(refused.message.find("400"), std::string::npos);
    EXPECT_FALSE(row.working);
    // A refusal drops the id from the row, unlike an order that got lost on the way, whose id is
    // kept for the repeat.
    EXPECT_TRUE(row.pending_client_id.empty());
    EXPECT_TRUE(row.pending_status.empty());
    EXPECT_EQ(desk.posts(), 1u);
}

// A gateway error may come after the broker booked the order: when the
// lookup cannot say either, the order is not taken for refused but waits
// under its tag, and the sync adopts what the broker shows.
TEST(LiveOrderSend, TradierErrorReplyWhoseLookupFailsWaitsUnderItsTag) {
    TradierDesk desk;
    const OrderRequest request = entry(ClientIdBroker::tradier);
    SymbolState row = row_for(request);
    desk.fake.reply("GET", kOrdersPath, HttpReply::text(500, "busy"));
    desk.fake.reply("POST", kOrdersPath, HttpReply::text(502, "Bad Gateway"));

    EXPECT_EQ(send_live_order(*desk.broker, desk.find, row, request, kNow).end, LiveSendEnd::outcome_unknown);
    EXPECT_TRUE(row.working);
    EXPECT_EQ(row.pending_status, kOutcomeUnknownStatus);
    EXPECT_EQ(row.pending_client_id, request.tag);

    // This reply takes the place of the 500 scripted for the same path, so the next lookup finds
    // the order as filled.
    desk.fake.reply("GET", kOrdersPath, HttpReply::text(200, tradier_orders_with(request.tag, "filled")));
    EXPECT_TRUE(settle_unknown_order(desk.find, row, kNow));
    EXPECT_EQ(desk.posts(), 1u);
    EXPECT_EQ(row.pending_order_id, "2001");
    EXPECT_EQ(row.pending_status, "filled");
}

TEST(LiveOrderSend, AlpacaAcceptedOrderWhoseReplyIsLostIsNeverSentTwice) {
    for (const bool settle : {false, true}) {
        AlpacaAccount account;
        const OrderRequest request = entry(ClientIdBroker::alpaca);
        SymbolState row = row_for(request);
        // The fake books and fills the order but withholds the reply, so broker and client
        // disagree about whether it exists.
        account.fake.script_places({FakeAlpaca::PlaceFault::fill_and_lose_reply});
        // The first lookup, before the place, meets a busy broker.
        account.fake.live().route("GET", "/v2/orders:by_client_order_id", HttpReply::text(500, "busy"));

        EXPECT_EQ(send_live_order(*account.broker, account.find, row, request, kNow).end,
                  LiveSendEnd::outcome_unknown);
        EXPECT_EQ(row.pending_client_id, request.tag);
        EXPECT_EQ(send_live_order(*account.broker, account.find, row, request, kNow).end,
                  LiveSendEnd::outcome_unknown);

        // The broker answers again, with the order it filled.
        account.fake.live().route("GET", "/v2/orders:by_client_order_id", HttpReply::text(200, [&] {
            return R"({"id":"fa1-0000-4000-8000-00000000000","client_order_id":")" + request.tag +
                   R"(","symbol":"AAPL","qty":"25","filled_qty":"25","filled_avg_price":"187.3","type":"limit",)"
                   R"("side":"buy","time_in_force":"day","status":"filled"})";
        }()));
        if (settle) {
            EXPECT_TRUE(settle_unknown_order(account.find, row, kNow));
        } else {
            EXPECT_EQ(send_live_order(*account.broker, account.find, row, request, kNow).end,
                      LiveSendEnd::adopted_filled);
        }
        // Three passes over the row, or two and a settle, must still add up to a single POST.
        EXPECT_EQ(account.posts(), 1u);
        EXPECT_EQ(row.pending_order_id, "fa1-0000-4000-8000-00000000000");
        EXPECT_EQ(row.pending_qty, 25);
        EXPECT_EQ(row.pending_status, "filled");
    }
}

TEST(LiveOrderSend, AlpacaOrderThatNeverArrivedIsSentOnceMoreUnderTheSameId) {
    AlpacaAccount account;
    const OrderRequest request = entry(ClientIdBroker::alpaca);
    SymbolState row = row_for(request);
    // The order is dropped before the fake books it. To the client this looks the same as a lost
    // reply, and the lookup is what tells the two apart.
    account.fake.script_places({FakeAlpaca::PlaceFault::lose_before_booking});

    EXPECT_EQ(send_live_order(*account.broker, account.find, row, request, kNow).end,
              LiveSendEnd::outcome_unknown);
    // Settling succeeds here by learning that the order does not exist: the row stops working, but
    // keeps its client id so that the next send reuses it.
    EXPECT_TRUE(settle_unknown_order(account.find, row, kNow));
    EXPECT_FALSE(row.working);
    EXPECT_EQ(row.pending_client_id, request.tag);

    const LiveSendOutcome again = send_live_order(*account.broker, account.find, row, request, kNow);
    ASSERT_EQ(again.end, LiveSendEnd::placed) << again.message;
    // Two POSTs went out but one order was booked, since the first was lost before booking.
    EXPECT_EQ(account.posts(), 2u);
    const auto placed = account.fake.placed_orders();
    ASSERT_EQ(placed.size(), 1u);
    EXPECT_EQ(placed[0].value("client_order_id", ""), request.tag);
}

// No lookup route is scripted, so the fake answers from the order it booked itself. The second
// send finds the fill and adopts it without posting.
TEST(LiveOrderSend, AlpacaAcceptedFilledOrderFoundByTheLookupIsAdopted) {
    AlpacaAccount account;
    const OrderRequest request = entry(ClientIdBroker::alpaca);
    SymbolState row = row_for(request);
    account.fake.script_places({FakeAlpaca::PlaceFault::fill_and_lose_reply});

    EXPECT_EQ(send_live_order(*account.broker, account.find, row, request, kNow).end,
              LiveSendEnd::outcome_unknown);
    EXPECT_EQ(send_live_order(*account.broker, account.find, row, request, kNow).end,
              LiveSendEnd::adopted_filled);
    EXPECT_EQ(account.posts(), 1u);
    EXPECT_EQ(row.pending_side, OrderSide::buy);
    EXPECT_EQ(row.pending_qty, 25);
    // The fake assigns the id, so the test can check just that one was taken over.
    EXPECT_FALSE(row.pending_order_id.empty());
}

TEST(LiveOrderSend, AlpacaErrorReplyWhoseLookupFailsWaitsUnderItsClientId) {
    AlpacaAccount account;
    const OrderRequest request = entry(ClientIdBroker::alpaca);
    SymbolState row = row_for(request);
    // A 502 does not say whether the order was booked, and the failing lookup cannot decide it, so
    // the row has to wait.
    account.fake.live().route("POST", "/v2/orders", HttpReply::text(502, "Bad Gateway"));
    account.fake.live().route("GET", "/v2/orders:by_client_order_id", HttpReply::text(500, "busy"));

    EXPECT_EQ(send_live_order(*account.broker, account.find, row, request, kNow).end,
              LiveSendEnd::outcome_unknown);
    EXPECT_TRUE(row.working);
    EXPECT_EQ(row.pending_status, kOutcomeUnknownStatus);
    EXPECT_EQ(row.pending_client_id, request.tag);

    // The order turns up open and unfilled this time, showing that adoption does not depend on a
    // fill.
    account.fake.live().route("GET", "/v2/orders:by_client_order_id", HttpReply::text(200, [&] {
        return R"({"id":"fa2-0000-4000-8000-00000000000","client_order_id":")" + request.tag +
               R"(","symbol":"AAPL","qty":"25","filled_qty":"0","type":"limit",)"
               R"("side":"buy","time_in_force":"day","status":"new"})";
    }()));
    EXPECT_TRUE(settle_unknown_order(account.find, row, kNow));
    EXPECT_EQ(account.posts(), 1u);
    EXPECT_EQ(row.pending_order_id, "fa2-0000-4000-8000-00000000000");
    // The pending quantity is the 25 ordered, not the filled quantity, which is 0 here.
    EXPECT_EQ(row.pending_qty, 25);
    EXPECT_TRUE(row.working);
}

TEST(LiveOrderSend, AlpacaRefusalReturnsTheRowToIdle) {
    AlpacaAccount account;
    const OrderRequest request = entry(ClientIdBroker::alpaca);
    SymbolState row = row_for(request);
    account.fake.live().route("POST", "/v2/orders",
                              HttpReply::text(403, R"({"code":40310000,"message":"insufficient buying power"})"));

    const LiveSendOutcome refused = send_live_order(*account.broker, account.find, row, request, kNow);
    EXPECT_EQ(refused.end, LiveSendEnd::refused);
    // The broker's own wording must reach the caller, so that the reason for the refusal is not
    // lost.
    EXPECT_NE(refused.message.find("insufficient buying power"), std::string::npos);
    EXPECT_FALSE(row.working);
    // With the id cleared and working false, the row no longer waits on this order.
    EXPECT_TRUE(row.pending_client_id.empty());
}

}  // namespace
}  // namespace kestrune
