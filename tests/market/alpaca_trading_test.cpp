/*
 * Drives an AlpacaDesk against a fake broker and checks both ends of an exchange: the result the
 * caller gets and the request the broker recorded. Many tests override a route with a canned
 * reply, call the desk, then compare the error text, the error code or the recorded request.
 * Changes to an order's limit are the most involved path, because the desk reads the order before
 * it sends a PATCH and may read it again and send a second one, so those tests script replies for
 * both methods. Where nothing may be sent, the broker's request count is compared around the
 * calls.
 */
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "foundation/log.h"
#include "market/alpaca/alpaca_desk.h"
#include "market/order_reply_rules.h"
#include "support/fake_alpaca.h"
#include "support/fake_clock.h"

namespace kestrune {
namespace {

using nlohmann::json;
using testing::FakeAlpaca;
using testing::FakeClock;
using testing::HttpReply;
using testing::RecordedRequest;

class AlpacaTradingTest : public ::testing::Test {
protected:
    // With these flags the desk's orders arrive at fake.paper(), the host whose requests the tests
    // inspect. One clock fills both clock parameters, so a single fixed instant governs the desk.
    AlpacaTradingTest() : desk(fake.endpoints(), clock, clock) {
        desk.set_credentials(FakeAlpaca::kKeyId, FakeAlpaca::kSecret, true, false);
    }

    // A valid order that tests copy and then alter in one or two fields, so a refusal can be
    // traced to the altered field. It sets no tag, which makes the desk generate the client order
    // id.
    OrderRequest limit_buy() const {
        OrderRequest request;
        request.symbol = "AAPL";
        request.side = OrderSide::buy;
        request.quantity = 10;
        request.limit_price = 187.5;
        return request;
    }

    // The newest change sent to the paper host; none before the first.
    std::optional<RecordedRequest> last_change() {
        // Held in a local so that both reverse iterators belong to the same vector. Searching from
        // the back finds the latest PATCH even when reads or a DELETE came after it.
        const std::vector<RecordedRequest> sent = fake.paper().requests();
        const auto found = std::find_if(sent.rbegin(), sent.rend(),
                                        [](const RecordedRequest& request) { return request.method == "PATCH"; });
        if (found == sent.rend()) return std::nullopt;
        return *found;
    }

    // Declaration order matters: desk is built from fake.endpoints() and clock, so both must be
    // declared before it. They are also destroyed after it.
    FakeAlpaca fake;
    // This value shows up inside generated client order ids, so changing it breaks the ids the
    // tests expect, such as kvby-1709652662000-1.
    FakeClock clock{1'709'652'662'000};
    AlpacaDesk desk;
};

// Takes one order through its whole life. Its id changes twice on the way, once for the limit
// change and once for the stop change, so each step must use the id of the order standing at that
// moment.
TEST_F(AlpacaTradingTest, PlaceListReadModifyAndCancel) {
    const Result<std::string> id = desk.place_order(limit_buy());
    ASSERT_TRUE(id.ok()) << id.error();

    const std::vector<json> placed = fake.placed_orders();
    ASSERT_EQ(placed.size(), 1u);
    // A generated id joins a prefix for the side, the clock's value and a number that is 1 for
    // this desk's first order. A short sale gets kvss where this buy gets kvby.
    EXPECT_EQ(placed[0]["client_order_id"], "kvby-1709652662000-1");
    // Prices go out as text, and their decimals depend on the size of the price: 187.5 becomes
    // 187.50, while the 0.5 sent further down becomes 0.5000.
    EXPECT_EQ(placed[0]["limit_price"], "187.50");
    EXPECT_EQ(placed[0]["qty"], "10");

    const Result<std::vector<BrokerOrder>> open = desk.orders();
    ASSERT_TRUE(open.ok()) << open.error();
    ASSERT_EQ(open->size(), 1u);
    EXPECT_EQ(open.value()[0].id, id.value());
    EXPECT_EQ(open.value()[0].status, "open");
    // back() is the listing only because no other request has been made since desk.orders(). A
    // call added in between would break this check.
    EXPECT_EQ(fake.paper().requests().back().query, "status=open&limit=500&nested=true&direction=desc");

    // The empty last argument goes out as time_in_force gtc. The body is compared as a whole, so
    // it also shows that an order without fills is changed without naming a qty.
    const Result<std::string> limit_changed = desk.modify_limit(id.value(), 0.5, "");
    ASSERT_TRUE(limit_changed.ok()) << limit_changed.error();
    ASSERT_TRUE(last_change());
    EXPECT_EQ(json::parse(last_change()->body), (json{{"limit_price", "0.5000"}, {"time_in_force", "gtc"}}));
    // Alpaca replaces a changed order with a new one; the next change goes
    // to the one that stands.
    const auto standing = [&](const std::string& replaced) {
        // Finds the successor through the replaces field of the fake's orders. It gives an empty
        // string when nothing replaced the order, which is why the first result is checked before
        // it is used as an id.
        for (const json& order : fake.orders()) {
            if (order.value("replaces", "") == replaced) return order.value("id", "");
        }
        return std::string();
    };
    const std::string changed = standing(id.value());
    ASSERT_FALSE(changed.empty());
    EXPECT_EQ(limit_changed.value(), changed) << "a change returns the id of the order that stands";
    EXPECT_FALSE(desk.modify_stop(id.value(), 180).ok()) << "a replaced order cannot change again";
    const Result<std::string> stop_changed = desk.modify_stop(changed, 180);
    ASSERT_TRUE(stop_changed.ok()) << stop_changed.error();
    EXPECT_EQ(stop_changed.value(), standing(changed));
    EXPECT_EQ(json::parse(last_change()->body), (json{{"stop_price", "180.00"}, {"time_in_force", "gtc"}}));

    // The stop change made a third order, so the standing one is looked up again from changed.
    const Result<BrokerOrder> read = desk.order(standing(changed));
    ASSERT_TRUE(read.ok()) << read.error();
    EXPECT_DOUBLE_EQ(read->stop_price, 180);

    const Status cancelled = desk.cancel_order(standing(changed));
    EXPECT_TRUE(cancelled.ok()) << cancelled.message();
    EXPECT_EQ(fake.paper().requests().back().method, "DELETE");
    // The listing asks for status=open, so a cancelled order drops out of it.
    EXPECT_TRUE(desk.orders().value().empty());
}

// A short sale is sent with the plain side "sell", which alone would not tell it from an ordinary
// sale; position_intent sell_to_open marks the difference. Reading the orders back must restore
// sell_short and buy_to_cover, both for a generated id and for a tag the caller chose.
TEST_F(AlpacaTradingTest, GeneratedIdsCarryTheSideAndReadBack) {
    OrderRequest short_sale = limit_buy();
    short_sale.side = OrderSide::sell_short;
    short_sale.tag = "";
    const Result<std::string> first = desk.place_order(short_sale);
    ASSERT_TRUE(first.ok());
    OrderRequest cover = limit_buy();
    cover.side = OrderSide::buy_to_cover;
    // A tag that is set is sent unchanged as the client order id; only an empty one is replaced by
    // a generated id.
    cover.tag = "desk-AAPL-buy_to_cover-9";
    const Result<std::string> second = desk.place_order(cover);
    ASSERT_TRUE(second.ok());

    const std::vector<json> placed = fake.placed_orders();
    EXPECT_EQ(placed[0]["client_order_id"], "kvss-1709652662000-1");
    EXPECT_EQ(placed[0]["side"], "sell");
    EXPECT_EQ(placed[0]["position_intent"], "sell_to_open");
    EXPECT_EQ(placed[1]["client_order_id"], "desk-AAPL-buy_to_cover-9");
    EXPECT_EQ(desk.order(first.value())->side, OrderSide::sell_short);
    EXPECT_EQ(desk.order(second.value())->side, OrderSide::buy_to_cover);
}

// A limit price of 0 is refused by the desk itself. The request count covers reads as well as
// orders, so it also shows that no preliminary request was made.
TEST_F(AlpacaTradingTest, RefusedOrdersSendNothing) {
    OrderRequest no_price = limit_buy();
    no_price.limit_price = 0;
    EXPECT_EQ(desk.place_order(no_price).error(), "Invalid equity order");
    EXPECT_TRUE(fake.placed_orders().empty());
    EXPECT_EQ(fake.paper().request_count(), 0u);
}

// Alpaca answers a sale of more shares than are available and an order
// short of buying power with the same code: only the first is a refusal
// for want of shares, and the count it names rides with it.
TEST_F(AlpacaTradingTest, RefusalsAreClassedByTheirReasonNotTheirCode) {
    // available is the share count that must be recovered from the error. 0 is a real count and
    // differs from nullopt, which covers refusals without a count as well as an unusable one such
    // as "-2". The "could not be confirmed" row carries available 9 but is no shares refusal, so
    // that 9 must not come out.
    const struct {
        int status;
        const char* body;
        ErrorCode code;
        std::optional<std::int32_t> available;
    } cases[] = {
        {403,
         R"json({"available":"9","code":40310000,"existing_qty":"10","held_for_orders":"1",)json"
         R"json("message":"insufficient qty available for order (requested: 11, available: 9)","symbol":"AAPL"})json",
         ErrorCode::exceeds_position, 9},
        {403,
         R"json({"available":"0","code":40310000,)json"
         R"json("message":"insufficient qty available for order (requested: 4, available: 0)"})json",
         ErrorCode::exceeds_position, 0},
        {403, R"json({"code":40310000,"message":"insufficient qty available for order"})json",
         ErrorCode::exceeds_position, std::nullopt},
        {403, R"json({"available":"-2","code":40310000,"message":"insufficient qty available for order"})json",
         ErrorCode::exceeds_position, std::nullopt},
        {403, R"json({"code":40310000,"message":"insufficient buying power"})json", ErrorCode::refused, std::nullopt},
        {403, R"json({"code":40310000,"message":"order could not be confirmed","available":"9"})json",
         ErrorCode::refused, std::nullopt},
        {403, "not json", ErrorCode::refused, std::nullopt},
        {422, R"json({"code":40010001,"message":"qty must be > 0"})json", ErrorCode::failed, std::nullopt},
    };
    for (const auto& c : cases) {
        fake.paper().route("POST", "/v2/orders", HttpReply::text(c.status, c.body));
        const Result<std::string> placed = desk.place_order(limit_buy());
        ASSERT_FALSE(placed.ok()) << c.body;
        EXPECT_EQ(placed.code(), c.code) << c.body;
        // The count travels inside the error text and is parsed back out of it. The desk's wording
        // and shares_refusal_available therefore have to change together.
        EXPECT_EQ(shares_refusal_available(placed.error()), c.available) << c.body;
        EXPECT_NE(placed.error().find("Alpaca HTTP " + std::to_string(c.status)), std::string::npos) << c.body;
    }
}

// HTTP 200 is not enough for a placed order: without an id the caller could neither follow nor
// cancel it. An empty body gives the same message as an empty object.
TEST_F(AlpacaTradingTest, PlaceReplyWithoutIdIsAnError) {
    for (const char* body : {"{}", "", R"({"status":"accepted"})"}) {
        fake.paper().route("POST", "/v2/orders", HttpReply::text(200, body));
        EXPECT_EQ(desk.place_order(limit_buy()).error(), "Alpaca accepted the order but returned no id") << body;
    }
    // For JSON that breaks off, only the failure is fixed here, not its wording.
    fake.paper().route("POST", "/v2/orders", HttpReply::text(200, "{\"id\":"));
    EXPECT_FALSE(desk.place_order(limit_buy()).ok());
}

// A change answered without the replacement's id leaves the desk unable to
// follow the order that stands: it is a failure, never the old id.
TEST_F(AlpacaTradingTest, ChangeReplyWithoutAUsableIdIsAnError) {
    // modify_limit reads the order before changing it, so this reply must carry the matching id
    // and readable quantities. With 5 shares and none filled, the call gets as far as the PATCH
    // under test.
    fake.paper().route("GET", "/v2/orders/abc-1",
                       HttpReply::text(200, R"({"id":"abc-1","status":"new","qty":"5","filled_qty":"0"})"));
    // The last two bodies do hold an id, but one that could not go into a request path. Ids from
    // the broker are thus checked like those from callers, since the next change would put them in
    // a path.
    for (const char* body : {"{}", "", "[]", R"({"status":"new"})", R"({"id":null})", R"({"id":"../x"})",
                             R"({"id":"a b"})"}) {
        fake.paper().route("PATCH", "/v2/orders/abc-1", HttpReply::text(200, body));
        EXPECT_EQ(desk.modify_limit("abc-1", 10, "day").error(), "Alpaca changed the order but returned no usable id")
            << body;
        EXPECT_EQ(desk.modify_stop("abc-1", 10).error(), "Alpaca changed the order but returned no usable id")
            << body;
    }
    fake.paper().route("PATCH", "/v2/orders/abc-1", HttpReply::text(200, "{\"id\":"));
    EXPECT_FALSE(desk.modify_stop("abc-1", 10).ok());
    // The same call succeeds once the id is usable, which shows that the failures above came from
    // the replies and not from the setup.
    fake.paper().route("PATCH", "/v2/orders/abc-1", HttpReply::text(200, R"({"id":"abc-2","status":"new"})"));
    EXPECT_EQ(desk.modify_stop("abc-1", 10).value(), "abc-2");
}

// Alpaca's new order keeps the old one's quantity unless the change names
// one: a limit change of a partly filled order asks only for the shares
// still to trade, and one that cannot be read or has nothing left to trade
// is not sent.
TEST_F(AlpacaTradingTest, LimitChangeOfAPartlyFilledOrderAsksOnlyForTheRest) {
    struct Case {
        const char* order;      // the order as Alpaca reports it; null: the read fails
        const char* named_qty;  // the quantity the change names; "" none, null no change sent
    };
    // With 4 of 10 filled the change names 10 - 4 = 6. At 9.5 filled only half a share is left, at
    // 10 nothing, and NaN is text that common floating-point parsers accept as a number. Those
    // rows and the failed read must all stop before the PATCH.
    const Case cases[] = {
        {R"({"id":"abc-1","status":"new","qty":"10","filled_qty":"0"})", ""},
        {R"({"id":"abc-1","status":"partially_filled","qty":"10","filled_qty":"4"})", "6"},
        {R"({"id":"abc-1","status":"partially_filled","qty":"10","filled_qty":"9.5"})", nullptr},
        {R"({"id":"abc-1","status":"partially_filled","qty":"10","filled_qty":"10"})", nullptr},
        {R"({"id":"abc-1","status":"partially_filled","qty":"10","filled_qty":"NaN"})", nullptr},
        {nullptr, nullptr},
    };
    for (const Case& c : cases) {
        fake.paper().route("GET", "/v2/orders/abc-1",
                           c.order ? HttpReply::text(200, c.order) : HttpReply::text(500, "{}"));
        fake.paper().route("PATCH", "/v2/orders/abc-1", HttpReply::text(200, R"({"id":"abc-2","status":"new"})"));
        // The record also holds the requests of earlier rows. The search below starts at this
        // index so that an old PATCH is not taken for this row's.
        const std::size_t before = fake.paper().request_count();
        const Result<std::string> changed = desk.modify_limit("abc-1", 9.5, "day");
        const std::vector<RecordedRequest> sent = fake.paper().requests();
        const auto change = std::find_if(sent.begin() + static_cast<std::ptrdiff_t>(before), sent.end(),
                                         [](const RecordedRequest& request) { return request.method == "PATCH"; });
        const bool patched = change != sent.end();
        ASSERT_EQ(patched, c.named_qty != nullptr) << (c.order ? c.order : "read fails");
        // A change that was held back must be reported as a failure; success without a PATCH would
        // leave the caller believing in the new price.
        EXPECT_EQ(changed.ok(), patched);
        if (!patched) continue;
        const json body = json::parse(change->body);
        // A missing qty reads as "", so the first row passes when the body names no quantity at
        // all.
        EXPECT_EQ(body.value("qty", ""), c.named_qty) << c.order;
        EXPECT_EQ(body.value("limit_price", ""), "9.50");
    }
}

// Shares can execute between the read of an order and its change: Alpaca's
// replacement would then trade them again. The change ends with the order
// that stands asking only for what is really left, or with none when
// nothing is.
TEST_F(AlpacaTradingTest, SharesExecutedBetweenTheReadAndTheChangeAreNotTradedAgain) {
    struct Case {
        const char* name;
        int filled_before;  // at the read
        int filled_after;   // when the change arrives
        int standing;       // shares the standing order trades; 0: none stands
        int changes;        // PATCHes sent
    };
    // All rows start from 10 shares. In the second, the read sees 0 filled, 3 fill before the
    // change lands, and a second PATCH cuts the replacement to 7. In the third, the first change
    // asks for 10 - 4 = 6, but 6 are filled by then, so the second cuts it to 4. In the last,
    // nothing is left and the replacement is cancelled, which needs no further PATCH.
    const Case cases[] = {
        {"nothing executed meanwhile", 4, 4, 6, 1},
        {"a fill before any part had", 0, 3, 7, 2},
        {"a fill after a part", 4, 6, 4, 2},
        {"the rest filled", 4, 10, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row has its own broker and desk, because orders and PATCHes are counted over
        // everything the broker has seen. Only the clock is shared with the fixture.
        FakeAlpaca broker;
        AlpacaDesk trading(broker.endpoints(), clock, clock);
        trading.set_credentials(FakeAlpaca::kKeyId, FakeAlpaca::kSecret, true, false);
        const Result<std::string> id = trading.place_order(limit_buy());
        ASSERT_TRUE(id.ok()) << id.error();
        const auto filled = [](int shares) {
            return json{{"status", "partially_filled"}, {"filled_qty", std::to_string(shares)},
                        {"filled_avg_price", "187.50"}};
        };
        // With nothing filled the order keeps the state it was placed in, rather than being marked
        // partially_filled with 0 shares.
        if (c.filled_before > 0) {
            ASSERT_TRUE(broker.set_order_fields(id.value(), filled(c.filled_before)));
        }
        // Stages the race: the desk has already read filled_before when its change arrives, and
        // only then does the fill rise to filled_after. The callback holds references to this
        // iteration's locals, so the change has to be made within the same iteration.
        broker.before_next_change([&broker, &filled, &c](const std::string& order_id) {
            broker.set_order_fields(order_id, filled(c.filled_after));
        });

        const Result<std::string> changed = trading.modify_limit(id.value(), 187.25, "day");
        ASSERT_TRUE(changed.ok()) << changed.error();
        std::vector<json> working;
        std::string changed_status;
        // The broker's list also holds orders that no longer stand, so only those with status
        // "new" count as working. The returned order's status is kept separately because a
        // cancelled one is not in working.
        for (const json& order : broker.orders()) {
            if (order.value("id", "") == changed.value()) changed_status = order.value("status", "");
            if (order.value("status", "") == "new") working.push_back(order);
        }
        int patches = 0;
        for (const RecordedRequest& request : broker.paper().requests()) patches += request.method == "PATCH";
        EXPECT_EQ(patches, c.changes);
        // Having nothing left to trade is still a successful change: the returned id names the
        // replacement, which by then is cancelled.
        if (c.standing == 0) {
            EXPECT_TRUE(working.empty());
            EXPECT_EQ(changed_status, "canceled");
            continue;
        }
        ASSERT_EQ(working.size(), 1U);
        EXPECT_EQ(working[0].value("id", ""), changed.value()) << "the change returns the order that stands";
        EXPECT_EQ(working[0].value("qty", ""), std::to_string(c.standing));
        EXPECT_EQ(working[0].value("limit_price", ""), "187.25");
    }
}

// The cut of the replacement to what is left goes out as a change of its
// own: a reply lost there leaves the outcome unknown, as any lost change
// does, and an old order that cannot be read back leaves the replacement as
// it was asked for.
TEST_F(AlpacaTradingTest, ACutReplacementWithALostReplyIsAnUnknownOutcome) {
    struct Case {
        const char* name;
        HttpReply second_read;
        bool cut_sent;
    };
    // The text is a usable success reply, so the transport error expected below can only come from
    // cutting it off at 0.
    HttpReply lost = HttpReply::text(200, R"({"id":"abc-3","status":"new"})");
    lost.cut_after = 0;
    // The first read shows 0 of 10 filled in both rows. In the first row the second read shows 3
    // filled, so the cut must name 10 - 3 = 7. In the second row that read fails, the fills stay
    // unknown and no cut may be sent.
    const Case cases[] = {
        {"the cut's reply is lost",
         HttpReply::text(200, R"({"id":"abc-1","status":"replaced","qty":"10","filled_qty":"3",)"
                              R"("replaced_by":"abc-2"})"),
         true},
        {"the old order cannot be read back", HttpReply::text(500, "{}"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int reads = 0;
        // One path has to answer differently over time: the first GET comes before the change,
        // later ones return the row's second_read.
        fake.paper().route("GET", "/v2/orders/abc-1", [&reads, &c](const RecordedRequest&) {
            return ++reads == 1 ? HttpReply::text(200, R"({"id":"abc-1","status":"new","qty":"10","filled_qty":"0"})")
                                : c.second_read;
        });
        fake.paper().route("PATCH", "/v2/orders/abc-1", HttpReply::text(200, R"({"id":"abc-2","status":"new"})"));
        fake.paper().route("PATCH", "/v2/orders/abc-2", lost);
        const std::size_t before = fake.paper().request_count();
        const Result<std::string> changed = desk.modify_limit("abc-1", 9.5, "day");
        const std::vector<RecordedRequest> sent = fake.paper().requests();
        std::vector<RecordedRequest> cuts;
        // Starting at before matters here: the first row does send a cut, and counting it again
        // would fail the second row, which expects none.
        for (std::size_t i = before; i < sent.size(); ++i) {
            if (sent[i].method == "PATCH" && sent[i].path == "/v2/orders/abc-2") cuts.push_back(sent[i]);
        }
        // The first change did go through, so the call succeeds with abc-2 even though the read
        // after it failed.
        if (!c.cut_sent) {
            EXPECT_TRUE(cuts.empty());
            ASSERT_TRUE(changed.ok()) << changed.error();
            EXPECT_EQ(changed.value(), "abc-2");
            continue;
        }
        ASSERT_EQ(cuts.size(), 1U);
        // The cut names the quantity alone; the price was already set by the change before it.
        EXPECT_EQ(json::parse(cuts[0].body), (json{{"qty", "7"}}));
        ASSERT_FALSE(changed.ok());
        EXPECT_EQ(changed.code(), ErrorCode::transport) << changed.error();
    }
}

// A reply is accepted only if it holds the id that was asked for, so a missing id, an empty list
// and an empty body all count as a mismatch.
TEST_F(AlpacaTradingTest, OrderByIdMustBeTheOrderAskedFor) {
    struct Case {
        const char* reply;
        const char* error;
    };
    const Case cases[] = {
        {R"({"id":"other","status":"new"})", "Alpaca order id did not match"},
        {R"({})", "Alpaca order id did not match"},
        {R"({"symbol":"AAPL","qty":"5"})", "Alpaca order id did not match"},
        {R"({"status":"new"})", "Alpaca order id did not match"},
        {R"([])", "Alpaca order id did not match"},
        {"", "Alpaca order id did not match"},
    };
    for (const Case& c : cases) {
        fake.paper().route("GET", "/v2/orders/abc-1", HttpReply::text(200, c.reply));
        EXPECT_EQ(desk.order("abc-1").error(), c.error) << c.reply;
    }
    // The id may also match a leg: the parent has another id, yet the leg abc-1 is found and
    // returned. Its broker status "held" is reported as "open".
    fake.paper().route("GET", "/v2/orders/abc-1",
                       HttpReply::text(200, R"({"id":"parent","legs":[{"id":"abc-1","status":"held"}]})"));
    EXPECT_EQ(desk.order("abc-1")->status, "open");
}

TEST_F(AlpacaTradingTest, UnsafeOrderIdsNeverReachAPath) {
    const std::size_t before = fake.paper().request_count();
    // The 65-letter id consists of ordinary characters, so it can only be refused for its length.
    // The others hold dots, a slash or a space that would change or break the request path.
    for (const std::string& id : std::vector<std::string>{".", "..", "a/b", "a b", std::string(65, 'a')}) {
        EXPECT_EQ(desk.cancel_order(id).message(), "Invalid order id") << id;
        EXPECT_EQ(desk.order(id).error(), "Invalid order id") << id;
        EXPECT_EQ(desk.modify_stop(id, 10).error(), "Invalid order id") << id;
        EXPECT_EQ(desk.modify_limit(id, 10, "day").error(), "Invalid order id") << id;
    }
    // Cancelling and reading have a message of their own for an empty id. The two modify calls
    // instead fold an empty id and a price of zero or below into one message each.
    EXPECT_EQ(desk.cancel_order("").message(), "Empty order id");
    EXPECT_EQ(desk.order("").error(), "Empty order id");
    EXPECT_EQ(desk.modify_stop("", 10).error(), "Invalid stop modify");
    EXPECT_EQ(desk.modify_stop("x", 0).error(), "Invalid stop modify");
    EXPECT_EQ(desk.modify_limit("", 10, "").error(), "Invalid limit modify");
    EXPECT_EQ(desk.modify_limit("x", -1, "").error(), "Invalid limit modify");
    EXPECT_EQ(fake.paper().request_count(), before);
}

// The lookup must also find orders that are no longer open, which the listing with status=open
// cannot do. A caller can thus learn by its own tag what became of an order.
TEST_F(AlpacaTradingTest, OrderByClientIdFindsOpenAndClosedOrders) {
    OrderRequest tagged = limit_buy();
    tagged.tag = "kv-entry-42";
    const Result<std::string> id = desk.place_order(tagged);
    ASSERT_TRUE(id.ok()) << id.error();

    const Result<BrokerOrder> open = desk.order_by_client_id("kv-entry-42");
    ASSERT_TRUE(open.ok()) << open.error();
    EXPECT_EQ(open.value().id, id.value());
    EXPECT_EQ(open.value().tag, "kv-entry-42");
    EXPECT_EQ(open.value().status, "open");
    const auto asked = fake.paper().requests().back();
    EXPECT_EQ(asked.path, "/v2/orders:by_client_order_id");
    EXPECT_EQ(asked.query, "client_order_id=kv-entry-42");

    ASSERT_TRUE(desk.cancel_order(id.value()).ok());
    const Result<BrokerOrder> closed = desk.order_by_client_id("kv-entry-42");
    ASSERT_TRUE(closed.ok()) << closed.error();
    EXPECT_EQ(closed.value().status, "canceled");

    // An unknown id gives not_found, while the HTTP 500 below gives failed. Merging the two would
    // make a broker in trouble look like an order that does not exist.
    const Result<BrokerOrder> missing = desk.order_by_client_id("kv-entry-43");
    EXPECT_FALSE(missing.ok());
    EXPECT_EQ(missing.code(), ErrorCode::not_found);

    fake.paper().route("GET", "/v2/orders:by_client_order_id", HttpReply::text(500, "busy"));
    EXPECT_EQ(desk.order_by_client_id("kv-entry-42").code(), ErrorCode::failed);
    fake.paper().route("GET", "/v2/orders:by_client_order_id",
                       HttpReply::text(200, R"({"id":"x1","client_order_id":"someone-else","status":"new"})"));
    EXPECT_EQ(desk.order_by_client_id("kv-entry-42").error(), "Alpaca client order id did not match");

    const std::size_t sent = fake.paper().request_count();
    // Some of these would alter the query if sent as they are: "a&b=c" would add a second
    // parameter. The unchanged request count shows that they are stopped before the broker is
    // asked.
    for (const char* bad : {"", "a&b=c", "../v2/account", "x y"}) EXPECT_FALSE(desk.order_by_client_id(bad).ok()) << bad;
    EXPECT_EQ(fake.paper().request_count(), sent);
}

TEST_F(AlpacaTradingTest, AccountRepliesOfTheWrongShapeAreErrors) {
    // The fake's default replies must work first, so that the failures below can be put down to
    // the overridden ones.
    ASSERT_TRUE(desk.balances().ok());
    ASSERT_EQ(desk.positions().value().size(), 2u);

    // A valid object is not enough: cash alone, without the rest of the account, must be an error
    // rather than balances with made-up zeros.
    fake.paper().route("GET", "/v2/account", HttpReply::text(200, R"({"cash":"5"})"));
    EXPECT_FALSE(desk.balances().ok());
    fake.paper().route("GET", "/v2/account", HttpReply::text(200, "[]"));
    EXPECT_FALSE(desk.balances().ok());
    fake.paper().route("GET", "/v2/positions", HttpReply::text(200, R"({"message":"maintenance"})"));
    EXPECT_EQ(desk.positions().error(), "Alpaca positions reply was not a list");
    fake.paper().route("GET", "/v2/positions", HttpReply::text(200, ""));
    EXPECT_TRUE(desk.positions().value().empty());  // an empty body is an empty list
    fake.paper().route("GET", "/v2/orders", HttpReply::text(200, R"({"message":"maintenance"})"));
    EXPECT_EQ(desk.orders().error(), "Alpaca orders reply was not a list");
    fake.paper().route("GET", "/v2/orders", HttpReply::text(200, "[{\"id\":"));
    EXPECT_FALSE(desk.orders().ok());
}

// Builds easy + tradable_hard + 1 entries. The extra one, U, is easy to borrow but not tradable,
// so a filter that looks at only one of the two flags miscounts.
json asset_list(int easy, int tradable_hard) {
    json list = json::array();
    for (int i = 0; i < easy; ++i) {
        list.push_back({{"symbol", "E" + std::to_string(i)}, {"easy_to_borrow", true}, {"tradable", true}});
    }
    for (int i = 0; i < tradable_hard; ++i) {
        list.push_back({{"symbol", "H" + std::to_string(i)}, {"easy_to_borrow", false}, {"tradable", true}});
    }
    list.push_back({{"symbol", "U"}, {"easy_to_borrow", true}, {"tradable", false}});
    return list;
}

TEST_F(AlpacaTradingTest, EasyToBorrowNeedsTwoHundredSymbols) {
    // 199 usable symbols sit just below the limit. The 50 hard ones and U must not count: with U
    // included the total would be 200 and the short list would pass.
    fake.paper().route("GET", "/v2/assets", HttpReply::text(200, asset_list(199, 50).dump()));
    EXPECT_EQ(desk.easy_to_borrow().error(), "Alpaca easy-to-borrow list was short");
    fake.paper().route("GET", "/v2/assets", HttpReply::text(200, asset_list(200, 50).dump()));
    const Result<std::vector<std::string>> list = desk.easy_to_borrow();
    ASSERT_TRUE(list.ok());
    EXPECT_EQ(list->size(), 200u);
    EXPECT_EQ(list->front(), "E0");
    EXPECT_EQ(fake.paper().requests().back().query, "status=active&asset_class=us_equity");
    fake.paper().route("GET", "/v2/assets", HttpReply::text(200, "{}"));
    EXPECT_EQ(desk.easy_to_borrow().error(), "Alpaca asset list was not a list");
}

TEST_F(AlpacaTradingTest, SearchKeepsTwelveTradableMatchesElseLooksUp) {
    const Result<std::vector<SymbolMatch>> documented = desk.search("app");
    ASSERT_TRUE(documented.ok());
    ASSERT_EQ(documented->size(), 2u);
    EXPECT_EQ(documented.value()[0].type, "etf");
    EXPECT_EQ(fake.paper().requests().back().query, "status=active&asset_class=us_equity&search=app");

    // Thirty tradable matches are cut to 12.
    fake.paper().route("GET", "/v2/assets", HttpReply::text(200, asset_list(30, 0).dump()));
    EXPECT_EQ(desk.search("e").value().size(), 12u);

    // The list now holds only the untradable U, so the search has no match to show and falls back
    // to a lookup of the text as a symbol. The path asked for shows that "aapl" is put in upper
    // case first.
    fake.paper().route("GET", "/v2/assets", HttpReply::text(200, asset_list(0, 0).dump()));
    const Result<std::vector<SymbolMatch>> fallback = desk.search("aapl");
    ASSERT_TRUE(fallback.ok());
    ASSERT_EQ(fallback->size(), 1u);
    EXPECT_EQ(fallback.value()[0].symbol, "AAPL");
    EXPECT_EQ(fake.paper().requests().back().path, "/v2/assets/AAPL");
}

// An empty symbol, an unknown one, one unfit for a path and a malformed reply all end as a
// successful empty list. Callers therefore cannot tell from the result whether the symbol is
// missing or the lookup failed.
TEST_F(AlpacaTradingTest, LookupNeverFails) {
    EXPECT_TRUE(desk.lookup("").value().empty());
    EXPECT_TRUE(desk.lookup("ZZZZ").value().empty());  // 404 from the broker
    EXPECT_TRUE(desk.lookup("../v2/account").value().empty());
    fake.paper().route("GET", "/v2/assets/AAPL", HttpReply::text(200, "[1]"));
    EXPECT_TRUE(desk.lookup("AAPL").value().empty());
    EXPECT_TRUE(desk.search("").value().empty());
}

TEST_F(AlpacaTradingTest, SecretNeverReachesErrorsOrTheLog) {
    fake.paper().route("GET", "/v2/account",
                       HttpReply::text(500, std::string("server echoed nothing secret")));
    std::vector<std::string> texts = {desk.balances().error(), desk.orders().error()};
    // Changing the credentials midway puts a second secret in play, so the texts are searched for
    // the replaced one as well as the current one.
    desk.set_credentials(FakeAlpaca::kKeyId, "another-secret", false, false);
    texts.push_back(desk.balances().error());
    // The log is reached through a shared instance rather than the fixture, so the entries
    // searched may include some from tests run earlier in the same process.
    for (const LogEntry& entry : Log::instance().snapshot()) texts.push_back(entry.text);
    for (const std::string& text : texts) {
        EXPECT_EQ(text.find(FakeAlpaca::kSecret), std::string::npos);
        EXPECT_EQ(text.find("another-secret"), std::string::npos);
    }
}

}  // namespace
}  // namespace kestrune
