#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "desk/fault_matrix_harness.h"
#include "foundation/log.h"

// The trader's steps on a live desk over either fake broker, as the
// executed-shares tables take them.
namespace kestrune::executed_shares {

// The newest working order of the side and type at the broker.
inline std::optional<testing::BrokerBook::Listed> working(const fault_matrix::MatrixDesk& desk, const std::string& side,
                                                          const std::string& type) {
    std::optional<testing::BrokerBook::Listed> found;
    for (const testing::BrokerBook::Listed& order : desk.book->working_orders()) {
        if (order.side == side && order.type == type) found = order;
    }
    return found;
}

// A broker sync, then the desk's pass: what a trader sees between two syncs.
inline void sync_and_pass(fault_matrix::MatrixDesk& desk) {
    static_cast<void>(desk.engine->sync().sync());
    desk.engine->tick_once();
}

// How many lines holding `text` the desk logged for this desk's folder.
inline int times_logged(const fault_matrix::MatrixDesk& desk, const std::string& text) {
    int lines = 0;
    for (const LogEntry& entry : Log::instance().snapshot()) {
        lines += entry.folder == desk.folder.data() && entry.text.find(text) != std::string::npos ? 1 : 0;
    }
    return lines;
}

inline void settle(fault_matrix::MatrixDesk& desk) {
    for (int sync = 0; sync < 3; ++sync) static_cast<void>(desk.engine->sync().sync());
}

// Shares the working sells at the broker would still sell.
inline std::int32_t selling(const fault_matrix::MatrixDesk& desk) {
    std::int32_t shares = 0;
    for (const testing::BrokerBook::Listed& order : desk.book->working_orders()) {
        if (order.side == "sell") shares += order.remaining;
    }
    return shares;
}

inline std::string last_result(fault_matrix::MatrixDesk& desk, std::string* message = nullptr) {
    const std::vector<ManualOrderResult> results = desk.engine->manual_orders().results();
    if (results.empty()) return "";
    if (message != nullptr) *message = results.back().message;
    return results.back().status;
}

// The trader holds `lot` shares bought at the ask, under the trader's stop
// for them @ 99.
inline void hold_under_a_stop(fault_matrix::MatrixDesk& desk, std::int32_t lot) {
    desk.enqueue(testing::manual(desk.ticker, ManualOrderKind::limit_buy, lot, desk.price + 0.01));
    desk.engine->tick_once();
    const std::optional<testing::BrokerBook::Listed> entry = working(desk, "buy", "limit");
    ASSERT_TRUE(entry);
    ASSERT_TRUE(desk.book->fill(entry->id, lot));
    settle(desk);
    ASSERT_EQ(desk.held(), lot);
    desk.enqueue(testing::manual(desk.ticker, ManualOrderKind::stop_loss, lot, 99));
    desk.engine->tick_once();
    ASSERT_EQ(last_result(desk), "done");
    ASSERT_TRUE(working(desk, "sell", "stop"));
}

inline void hold_five_under_a_stop(fault_matrix::MatrixDesk& desk) { hold_under_a_stop(desk, 5); }

// On top of that lot the trader's add-on buy of 4 works at the ask; empty
// when it does not.
inline std::optional<testing::BrokerBook::Listed> add_four_on_top(fault_matrix::MatrixDesk& desk) {
    desk.enqueue(testing::manual(desk.ticker, ManualOrderKind::limit_buy, 4, desk.price + 0.01));
    desk.engine->tick_once();
    return working(desk, "buy", "limit");
}

}  // namespace kestrune::executed_shares
