// The room a broker shows a stop when it takes fewer shares than the stop
// is meant to cover: found in few asks, kept while its evidence stands, and
// told to the trader.
#include <bit>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "desk_core/share_records.h"
#include "market/order_reply_rules.h"
#include "orders/gtc_protection.h"

namespace kestrune {
namespace {

constexpr std::int64_t kNow = 1'750'000'000'000;
constexpr double kStop = 9.50;
constexpr double kTape = 10.20;

// A route that takes a sell stop for at most `takes` shares and refuses
// more for want of shares, naming that count when `names` (Alpaca does,
// Tradier does not). Keeps the share count of every post and the orders it
// holds live.
class ShareLimitedBroker final : public IBroker {
public:
    ShareLimitedBroker(std::int32_t takes, bool names) : takes_(takes), names_(names) {}

    std::string name() const override { return "limited"; }
    Result<AccountBalances> account() override { return Result<AccountBalances>::success({}); }
    Result<std::string> place(const OrderRequest& request) override {
        posts.push_back(request.quantity);
        if (request.quantity > takes_) {
            const std::string words = "Sell order quantity " + std::to_string(request.quantity) + " exceeds position";
            return Result<std::string>::failure(names_ ? shares_refusal_text(words, takes_) : words,
                                                ErrorCode::exceeds_position);
        }
        const std::string id = "P" + std::to_string(posts.size());
        live[id] = request.quantity;
        return Result<std::string>::success(id);
    }
    Status cancel(const std::string& order_id) override {
        cancels.push_back(order_id);
        live.erase(order_id);
        return Status::success();
    }
    Result<std::string> modify_stop(const std::string& order_id, double) override {
        return Result<std::string>::success(order_id);
    }
    Result<std::string> modify_limit(const std::string& order_id, double, const std::string&) override {
        return Result<std::string>::success(order_id);
    }

    std::vector<std::int32_t> posts;
    std::vector<std::string> cancels;
    std::map<std::string, std::int32_t> live;

private:
    std::int32_t takes_;
    bool names_;
};

// A live long row of `shares` under a route that takes `takes` at most.
struct RoomDesk {
    RoomDesk(std::int32_t shares, std::int32_t takes, bool names)
        : route(std::make_shared<ShareLimitedBroker>(takes, names)) {
        row.symbol = "AAPL";
        row.set_position(shares, 10);
        row.stop_price = kStop;
        row.manual_entry = true;
        context.armed = true;
        context.market_open = true;
        context.now_ms = kNow;
    }

    GtcProtection protection() {
        ProtectionBroker port;
        port.route = route;
        port.orders = [this] {
            ++order_reads;
            return Result<std::vector<BrokerOrder>>::success(open_orders);
        };
        port.order = [](const std::string&) {
            return Result<BrokerOrder>::failure("no such order", ErrorCode::not_found);
        };
        return GtcProtection(port, context);
    }
    void place_stop() { protection().place_stop(row, resting_stop_slot(row), row.qty, kStop, kTape); }
    // What the next placing asked of the broker.
    std::vector<std::int32_t> posts_of_next_place() {
        route->posts.clear();
        route->cancels.clear();
        place_stop();
        return route->posts;
    }
    std::optional<StopRoom> room() const { return parse_stop_room(row.stop_room); }

    std::shared_ptr<ShareLimitedBroker> route;
    SymbolState row;
    ProtectionContext context;
    std::vector<BrokerOrder> open_orders;
    int order_reads = 0;
};

// The records of a row that holds `agreed` shares as the broker's last read
// showed them, and bought `unshown` more since that no read has shown.
std::string records_text(std::int64_t agreed, std::int64_t unshown = 0) {
    ShareRecords records;
    begin_share_records(records, agreed);
    if (unshown > 0) note_executions(records, "B1", OrderSide::buy, unshown);
    return share_records_text(records);
}

BrokerOrder working_sale(std::string id, std::int64_t shares, std::string tag = {}) {
    BrokerOrder order;
    order.id = std::move(id);
    order.tag = std::move(tag);
    order.symbol = "AAPL";
    order.side = OrderSide::sell;
    order.status = "open";
    order.type = "limit";
    order.quantity = shares;
    order.price = 15;
    return order;
}

// Every lot of up to 64 shares, every count the broker takes below it: the
// stop rests for exactly what the broker takes, alone, in one ask after the
// refusal when the broker names its count and in about log2(lot) when not
// (one more when the last ask was refused: what the broker took rests
// again, since no two asks rest at once); the row keeps its shares.
TEST(StopRoom, ARefusedStopRestsForEveryShareTheBrokerTakesInAboutLog2Asks) {
    for (const bool names : {true, false}) {
        for (std::int32_t lot = 1; lot <= 64; ++lot) {
            for (std::int32_t takes = 0; takes < lot; ++takes) {
                SCOPED_TRACE((names ? "named, " : "unnamed, ") + std::to_string(takes) + " of " +
                             std::to_string(lot));
                RoomDesk desk(lot, takes, names);
                desk.place_stop();
                const std::size_t most_asks = names ? (takes > 0 ? 2U : 1U)
                                                    : 2U + static_cast<std::size_t>(std::bit_width(
                                                               static_cast<std::uint32_t>(lot - 1)));
                EXPECT_LE(desk.route->posts.size(), most_asks);
                EXPECT_EQ(desk.row.resting_stop_qty, takes);
                EXPECT_EQ(desk.route->live.size(), takes > 0 ? 1U : 0U);
                if (takes > 0) {
                    EXPECT_EQ(desk.route->live.at(desk.row.resting_stop_id), takes);
                }
                EXPECT_EQ(desk.row.qty, lot);
                ASSERT_TRUE(desk.room());
                EXPECT_EQ(desk.room()->shares, takes);
                EXPECT_EQ(desk.room()->wanted, lot);
                EXPECT_EQ(desk.room()->refused, takes + 1);
                EXPECT_TRUE(desk.room()->firm);
            }
        }
    }
}

// The room of 9 of 11 stands while its evidence does, and for no more than
// a few minutes: then, or once a read shows another count, an own
// execution moves the records, or the target changes, the lot is asked for
// again.
TEST(StopRoom, AShownRoomHoldsUntilItsEvidenceChangesOrMinutesPass) {
    const struct {
        const char* what;
        std::int64_t later_ms;
        std::string records;
        std::int32_t target;
        std::vector<std::int32_t> asked;
    } cases[] = {
        {"nothing changes", kStopRoomLastsMs - 1, records_text(11), 0, {}},
        {"minutes pass", kStopRoomLastsMs, records_text(11), 0, {11, 9}},
        {"a read shows another count", 0, records_text(10), 0, {11, 9}},
        {"an own execution", 0, records_text(11, 1), 0, {11, 9}},
        {"a target rests", 0, records_text(11), 2, {11, 9}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RoomDesk desk(11, 9, true);
        desk.row.share_records = records_text(11);
        EXPECT_EQ(desk.posts_of_next_place(), (std::vector<std::int32_t>{11, 9}));
        desk.context.now_ms += c.later_ms;
        desk.row.share_records = c.records;
        if (c.target > 0) desk.row.protect(RestingSlot::target, "T1", 11, c.target);
        EXPECT_EQ(desk.posts_of_next_place(), c.asked);
        EXPECT_EQ(desk.route->cancels.size(), c.asked.empty() ? 0U : 1U);
        EXPECT_EQ(desk.row.resting_stop_qty, 9);
    }
}

// The broker refuses 15 while the row's records hold 5 bought shares its
// reads have not shown: it may only not have counted them yet. The lot is
// asked for once more at the next call; the same answer under the same
// evidence then holds.
TEST(StopRoom, APassingRefusalIsAskedAgainOnceAndHoldsWhenTheBrokerSaysTheSame) {
    RoomDesk desk(15, 12, true);
    desk.row.share_records = records_text(10, 5);
    EXPECT_EQ(desk.posts_of_next_place(), (std::vector<std::int32_t>{15, 12}));
    ASSERT_TRUE(desk.room());
    EXPECT_FALSE(desk.room()->firm);
    EXPECT_EQ(desk.posts_of_next_place(), (std::vector<std::int32_t>{15, 12}));
    ASSERT_TRUE(desk.room());
    EXPECT_TRUE(desk.room()->firm);
    EXPECT_EQ(desk.posts_of_next_place(), (std::vector<std::int32_t>{}));
    EXPECT_EQ(desk.row.resting_stop_qty, 12);
}

// Working sales the desk did not send commit shares of the lot: the stop
// takes the rest, nothing when none is left, and the desk never cancels
// them. Its own orders (the pair's parent under its client id, the row's
// target) commit nothing here.
TEST(StopRoom, OtherWorkingSalesLeaveTheStopTheRest) {
    const struct {
        const char* what;
        std::vector<BrokerOrder> orders;
        std::vector<std::int32_t> asked;
        std::int32_t resting;
    } cases[] = {
        {"none", {}, {10}, 10},
        {"the trader's sale of 8", {working_sale("X1", 8)}, {2}, 2},
        {"two of 3 and 4", {working_sale("X1", 3), working_sale("X2", 4)}, {3}, 3},
        {"all 10", {working_sale("X1", 10)}, {}, 0},
        {"the desk's own", {working_sale("K1", 3, "kv-AAPL-sell-3-1500-1"), working_sale("T1", 3)}, {10}, 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RoomDesk desk(10, 10, true);
        desk.row.resting_target_id = "T1";
        desk.open_orders = c.orders;
        EXPECT_EQ(desk.posts_of_next_place(), c.asked);
        EXPECT_EQ(desk.row.resting_stop_qty, c.resting);
        EXPECT_EQ(desk.route->cancels, std::vector<std::string>{});
        EXPECT_EQ(desk.order_reads, 1);
        // While the sales work nothing more is asked.
        EXPECT_EQ(desk.posts_of_next_place(), std::vector<std::int32_t>{});
    }
}

TEST(StopRoom, TheTraderIsToldWhatTheStopCovers) {
    const struct {
        const char* room;
        std::int32_t resting;
        std::string words;
    } cases[] = {
        {"", 10, "resting at the broker (GTC)"},
        {"9;10;1;0;1;5;e", 9, "resting for 9 of 10 shares \u2014 1 share is committed to another order at the broker"},
        {"2;10;8;0;1;5;e", 2,
         "resting for 2 of 10 shares \u2014 8 shares are committed to another order at the broker"},
        {"9;11;0;10;1;5;e", 9,
         "resting for 9 of 11 shares \u2014 the broker refused 10 for want of shares and takes no more"},
        {"9;11;0;10;1;5;e", 11, "resting at the broker (GTC)"},
    };
    for (const auto& c : cases) {
        SymbolState row;
        row.stop_room = c.room;
        row.resting_stop_id = "S1";
        row.resting_stop_qty = c.resting;
        EXPECT_EQ(resting_stop_words(row), c.words) << c.room;
    }
}

TEST(StopRoom, ItsTextReadsBackAndADamagedOneReadsAsNone) {
    StopRoom room;
    room.shares = 9;
    room.wanted = 11;
    room.committed = 1;
    room.refused = 10;
    room.firm = false;
    room.since_ms = kNow;
    room.evidence = "11:11:11|0:0|X1=1";
    const std::optional<StopRoom> read = parse_stop_room(stop_room_text(room));
    ASSERT_TRUE(read);
    EXPECT_EQ(stop_room_text(*read), stop_room_text(room));
    for (const char* damaged : {"", "9;11", "x;11;0;0;1;5;e", "12;11;0;0;1;5;e", "9;11;0;0;2;5;e", "-1;11;0;0;1;5;e"}) {
        EXPECT_FALSE(parse_stop_room(damaged)) << damaged;
    }
}

}  // namespace
}  // namespace kestrune
