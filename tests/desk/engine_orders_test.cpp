/*
 * Tests two barriers in the order router: a desk lock supplied as a callback, and the refusal to
 * send while the desk is not armed.
 */
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "desk/desk_fixture.h"

namespace kestrune {
namespace {

using testing::DeskFolder;

TEST(EngineDeskLock, OpenWithoutAGateAndClosedWhenTheGateThrows) {
    DeskFolder folder;
    auto engine = folder.make_engine();
    EXPECT_EQ(engine->router().desk_lock_reason(), "");
    engine->router().set_desk_lock([] { return std::string("desk handed to the online host"); });
    EXPECT_EQ(engine->router().desk_lock_reason(), "desk handed to the online host");
    // A gate that throws counts as closed, with a fixed reason in place of the exception's text.
    // The lambda needs its return type spelled out because its body returns nothing.
    engine->router().set_desk_lock([]() -> std::string { throw std::runtime_error("lease state unreadable"); });
    EXPECT_EQ(engine->router().desk_lock_reason(), "desk lock check failed");
    engine->router().set_desk_lock([] { return std::string(); });
    EXPECT_EQ(engine->router().desk_lock_reason(), "");
}

TEST(EngineSendOrder, DisarmedDeskSendsNothing) {
    DeskFolder folder;
    auto engine = folder.make_engine();
    SymbolState row;
    row.symbol = "AAPL";
    OrderRequest request;
    request.symbol = "AAPL";
    request.quantity = 10;
    request.limit_price = 10;
    std::string message;
    // The refusal comes back through `message`, and the row keeps no order id that a later sync
    // could follow.
    engine->router().send(row, request, 0.5, &message);
    EXPECT_EQ(message, "Start trading first");
    EXPECT_FALSE(row.working);
    EXPECT_TRUE(row.pending_order_id.empty());
    EXPECT_TRUE(row.pending_client_id.empty());
}

}  // namespace
}  // namespace kestrune
