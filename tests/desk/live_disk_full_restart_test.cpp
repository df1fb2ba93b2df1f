// A live desk whose disk fills up before an order goes out or while the
// sync books its fill, killed on the full disk and started again with room:
// every fill the broker made is journaled once, none twice, none lost.
#include <sys/resource.h>

#include <cstdint>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "desk/live_desk_on_a_folder.h"
#include "support/file_size_limit.h"
#include "support/file_text.h"

namespace kestrune {
namespace {

using testing::kLivePrice;
using testing::kLiveTicker;
using testing::LiveDeskOnAFolder;

// The claims of a desk that has traded a while, so that the claims file is
// the largest of the files a booking appends to: a disk with room for the
// other records may have none for the claim.
void seed_old_claims(const std::string& data) {
    std::string text;
    for (int order = 1; order <= 120; ++order) {
        const std::string id = "old-" + std::to_string(order);
        text += nlohmann::json{{"order", id}, {"symbol", "OLD"}, {"ts_ms", 1'700'000'000'000 + order}}.dump() + "\n";
        text += nlohmann::json{{"order", id}, {"written", true}}.dump() + "\n";
    }
    testing::DeskFolder::write(data + "live_booked_fills.jsonl", text);
}

std::int32_t shares_of(const std::vector<testing::BrokerBook::Execution>& executions, const std::string& side) {
    std::int32_t shares = 0;
    for (const auto& execution : executions) shares += execution.side == side ? execution.shares : 0;
    return shares;
}

std::int32_t journaled_shares(const std::string& data, const std::string& side) {
    std::int32_t shares = 0;
    for (const nlohmann::json& trade : testing::journal_records(data, "trade")) {
        if (trade.value("order_side", "") == side) shares += trade.value("quantity", 0);
    }
    return shares;
}

enum class Phase { before_send, at_booking };

struct Order {
    const char* name;
    ManualOrderKind kind;
    std::int32_t shares;
    double price;
    const char* side;
    std::int32_t held_before;
};

// The broker fills the trader's order, whichever else works (the desk's
// protective stop of a lot).
void fill_the_order(testing::BrokerBook& book, const Order& order) {
    for (const testing::BrokerBook::Listed& working : book.working_orders()) {
        if (working.side == order.side && working.type == "limit") {
            ASSERT_TRUE(book.fill(working.id, working.remaining));
        }
    }
}

TEST(LiveDiskFull, EveryLiveFillIsJournaledOnceAfterAKillOnAFullDisk) {
    const Order orders[] = {
        {"a buy", ManualOrderKind::limit_buy, 5, kLivePrice + 0.01, "buy", 0},
        {"a sale", ManualOrderKind::limit_sell, 4, kLivePrice - 0.01, "sell", 10},
    };
    for (const Phase phase : {Phase::before_send, Phase::at_booking}) {
        for (const Order& order : orders) {
            for (const rlim_t room : {rlim_t{0}, rlim_t{3000}, rlim_t{12000}}) {
                const std::string shown = std::string(phase == Phase::before_send ? "before a send" : "at a booking") +
                                          ", " + order.name + ", room " + std::to_string(room);
                SCOPED_TRACE(shown);
                LiveDeskOnAFolder desk(order.held_before);
                seed_old_claims(desk.folder.data());
                desk.open_desk();
                {
                    std::optional<testing::FileSizeLimit> full;
                    if (phase == Phase::before_send) full.emplace(room);
                    desk.trade(order.kind, order.shares, order.price);
                    if (!full) full.emplace(room);
                    fill_the_order(desk.book, order);
                    static_cast<void>(desk.engine->sync().sync());
                    // Killed on the full disk: what the desk writes as it
                    // goes down fails as the rest did.
                    desk.engine.reset();
                }
                const bool sent = !desk.book.executions().empty();
                desk.open_desk();
                ASSERT_TRUE(desk.engine->sync().sync());
                ASSERT_TRUE(desk.engine->sync().sync());
                const std::string data = desk.folder.data();
                const auto executions = desk.book.executions();
                const std::int32_t bought = journaled_shares(data, "buy");
                const std::int32_t sold = journaled_shares(data, "sell");
                std::cout << shown << ": " << (sent ? "sent" : "not sent") << "; journaled " << bought
                          << " bought of " << shares_of(executions, "buy") << ", " << sold << " sold of "
                          << shares_of(executions, "sell") << "; the row holds "
                          << desk.engine->symbol_row(kLiveTicker)->qty << ", the broker "
                          << desk.book.held(kLiveTicker) << std::endl;
                EXPECT_EQ(bought, shares_of(executions, "buy"));
                EXPECT_EQ(sold, shares_of(executions, "sell"));
                EXPECT_EQ(desk.engine->symbol_row(kLiveTicker)->qty, desk.book.held(kLiveTicker));
                EXPECT_EQ(desk.engine->books().day_trades(true).size(), executions.size());
                double settling = 0;
                for (const CashSettlement& settlement : desk.engine->books().pending_settlements()) {
                    settling += settlement.dollars;
                }
                EXPECT_NEAR(settling, sold * (kLivePrice - 0.01), 1e-6);
            }
        }
    }
}

}  // namespace
}  // namespace kestrune
