/*
 * Checks the waiting line for manual orders and the texts made from their results. A request
 * enters together with its "queued" result, gets the next id, and leaves when take_all() drains
 * the line, while results stay behind in a list of limited length. The remaining tests pin the log
 * line, the journal object and the kind names.
 */
#include "orders/manual_order_queue.h"

#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace kestrune {
namespace {

// Kind 0 is a limit buy. The id is left unset, since enqueue() hands it out.
ManualOrderRequest request_for(const std::string& symbol, std::int32_t kind = 0) {
    ManualOrderRequest request;
    request.symbol = symbol;
    request.kind = kind;
    request.qty = 1;
    request.price = 10;
    return request;
}

ManualOrderResult queued_result(const std::string& symbol) {
    ManualOrderResult result;
    result.symbol = symbol;
    result.status = "queued";
    return result;
}

// Each of the twenty needs its own ticker, or the one-per-ticker rule would refuse it before the
// limit is reached. Ids start at 1 and follow the order of arrival, and draining returns the
// requests in that order.
TEST(ManualOrderQueue, TwentyWaitAtMostAndOnePerTicker) {
    ManualOrderQueue queue;
    for (int i = 0; i < 20; ++i) {
        const std::string symbol = "T" + std::to_string(i);
        std::int64_t id = 0;
        EXPECT_EQ(queue.enqueue(request_for(symbol), queued_result(symbol), id), "") << i;
        EXPECT_EQ(id, i + 1);
    }
    // No real id is -1, so finding it unchanged proves that a refusal leaves the caller's variable
    // alone.
    std::int64_t id = -1;
    EXPECT_EQ(queue.enqueue(request_for("MSFT"), queued_result("MSFT"), id),
              "Too many manual orders waiting \u2014 try again in a moment");
    EXPECT_EQ(id, -1) << "a refused request takes no id";
    EXPECT_EQ(queue.waiting(), 20U);

    const std::vector<ManualOrderRequest> taken = queue.take_all();
    ASSERT_EQ(taken.size(), 20U);
    EXPECT_EQ(taken.front().symbol, "T0");
    EXPECT_EQ(taken.back().symbol, "T19");
    EXPECT_EQ(taken.back().id, 20);
    EXPECT_EQ(queue.waiting(), 0U);

    EXPECT_EQ(queue.enqueue(request_for("MSFT", 0), queued_result("MSFT"), id), "");
    // 21 and not 22, because the refused request above used up no number.
    EXPECT_EQ(id, 21) << "ids keep counting after a drain";
    EXPECT_EQ(queue.enqueue(request_for("MSFT", 3), queued_result("MSFT"), id),
              "A manual order for MSFT is already on its way")
        << "even with another kind";
}

// The queued entry and 60 recorded ones make 61, so the 11 oldest fall out: the queued one and ids
// 100 to 109. That leaves 110 to 159.
TEST(ManualOrderQueue, QueuedIsListedWithTheRequestAndResultsKeepTheNewest50) {
    ManualOrderQueue queue;
    std::int64_t id = 0;
    ASSERT_EQ(queue.enqueue(request_for("AAPL"), queued_result("AAPL"), id), "");
    std::vector<ManualOrderResult> results = queue.results();
    ASSERT_EQ(results.size(), 1U);
    EXPECT_EQ(results[0].id, id);
    EXPECT_EQ(results[0].status, "queued");

    for (int i = 0; i < 60; ++i) {
        ManualOrderResult result;
        result.id = 100 + i;
        result.status = "done";
        queue.record(result);
    }
    results = queue.results();
    ASSERT_EQ(results.size(), 50U);
    EXPECT_EQ(results.front().id, 110) << "oldest first, the oldest dropped";
    EXPECT_EQ(results.back().id, 159);
}

// Quantity and price appear in the log line only when they are set, and the dash only when a
// message follows it.
TEST(ManualOrderQueue, LogLineAndJournalObject) {
    ManualOrderResult result;
    result.id = 7;
    result.symbol = "AAPL";
    result.kind = "limit_buy";
    result.side = "buy";
    result.book = "swing";
    result.status = "working";
    result.message = "Buy 10 @ 187.50 working (L7)";
    result.qty = 10;
    result.price = 187.5;
    EXPECT_EQ(manual_result_log_line(result),
              "MANUAL limit_buy working 10 @ 187.50 [paper] \u2014 Buy 10 @ 187.50 working (L7)");
    result.live = true;
    result.qty = 0;
    result.price = 0;
    result.message.clear();
    EXPECT_EQ(manual_result_log_line(result), "MANUAL limit_buy working [live]");

    // Taken with both figures at zero: the journal must still write qty as an integer and price as
    // a floating-point number, so that readers see one type per field.
    const nlohmann::json value = manual_result_journal_json(result);
    EXPECT_EQ(value["id"], 7);
    EXPECT_EQ(value["order_kind"], "limit_buy");
    EXPECT_EQ(value["reason"], "manual");
    EXPECT_TRUE(value["live"].get<bool>());
    EXPECT_TRUE(value["qty"].is_number_integer());
    EXPECT_TRUE(value["price"].is_number_float());
}

// The numbers are those carried in a request's kind, so reordering them would change what a
// request means. Values on either side of the range give "unknown".
TEST(ManualOrderQueue, KindTexts) {
    EXPECT_EQ(manual_kind_text(0), "limit_buy");
    EXPECT_EQ(manual_kind_text(1), "limit_sell");
    EXPECT_EQ(manual_kind_text(2), "stop_loss");
    EXPECT_EQ(manual_kind_text(3), "cancel");
    EXPECT_EQ(manual_kind_text(4), "hand_to_bot");
    EXPECT_EQ(manual_kind_text(5), "unknown");
    EXPECT_EQ(manual_kind_text(-1), "unknown");
}

}  // namespace
}  // namespace kestrune
